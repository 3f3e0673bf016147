/*
 * Builds a picture in two heap buffers, first the rows with their filter bytes, then the zlib
 * stream that wraps them, and sends each part through the chunk writer, which adds length and
 * checksum. The in-memory encoder runs the same writer over a memory stream. Single writes go
 * unchecked: the stream's error flag is read once at the end.
 */
#include "debug/server/png_writer.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t g_crc_table[256];
bool g_crc_ready = false;

// One CRC register runs through the four type bytes and on into the data; the chunk's length field
// is not covered.
uint32_t crc32_png(const uint8_t* type, const uint8_t* data, uint32_t length) {
    if (!g_crc_ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            g_crc_table[n] = c;
        }
        g_crc_ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) c = g_crc_table[(c ^ type[i]) & 0xFF] ^ (c >> 8);
    for (uint32_t i = 0; i < length; ++i) c = g_crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

extern "C" void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, 8, file);
    if (data && length) std::fwrite(data, 1, length, file);
    uint8_t crc[4];
    put_be32(crc, crc32_png(head + 4, data, data ? length : 0));
    std::fwrite(crc, 1, 4, file);
}

extern "C" int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::fwrite(kSignature, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (rows use filter 0)
    ihdr[12] = 0;  // no interlace
    png_chunk(file, "IHDR", ihdr, 13);
    const size_t row = size_t(width) * 3 + 1;
    const size_t raw_len = row * height;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_len ? raw_len : 1));
    // The signature and IHDR are already in the stream here, so after a 0 the caller holds a
    // partial PNG to discard.
    if (!raw) return 0;
    // A stored block holds at most 65535 bytes. The extra one covers the remainder, or the single
    // empty block of a picture without rows. A 2 x 2 picture has 7-byte rows, so 14 raw bytes, 1
    // block and 14 + 5 + 6 = 25 bytes.
    const size_t blocks = raw_len / 65535 + 1;
    const size_t z_len = raw_len + 5 * blocks + 6;
    uint8_t* z = static_cast<uint8_t*>(std::malloc(z_len));
    if (!z) {
        std::free(raw);
        return 0;
    }
    for (uint32_t y = 0; y < height; ++y) {
        raw[y * row] = 0;
        std::memcpy(raw + y * row + 1, rgb + size_t(y) * width * 3, size_t(width) * 3);
    }
    size_t pos = 0;
    z[pos++] = 0x78;
    z[pos++] = 0x01;
    size_t done = 0;
    do {
        const size_t n = raw_len - done < 65535 ? raw_len - done : 65535;
        const bool last = done + n == raw_len;
        z[pos++] = last ? 1 : 0;
        // Length and its complement go low byte first, unlike the chunk fields: 14 gives 0E 00 F1
        // FF.
        z[pos++] = uint8_t(n);
        z[pos++] = uint8_t(n >> 8);
        z[pos++] = uint8_t(~n);
        z[pos++] = uint8_t(~n >> 8);
        std::memcpy(z + pos, raw + done, n);
        pos += n;
        done += n;
    } while (done < raw_len);
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < raw_len;) {
        // 5552 bytes is the longest run that cannot overflow the 32-bit Adler sums before the
        // modulo.
        const size_t run = raw_len - i < 5552 ? raw_len - i : 5552;
        for (size_t k = 0; k < run; ++k) {
            a += raw[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += run;
    }
    put_be32(z + pos, (b << 16) | a);
    pos += 4;
    png_chunk(file, "IDAT", z, uint32_t(pos));
    png_chunk(file, "IEND", nullptr, 0);
    std::free(z);
    std::free(raw);
    return std::ferror(file) ? 0 : 1;
}

std::string png_encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height) {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    if (!f) return {};
    const int ok = png_write_rgb(f, rgb, width, height);
    // The memory stream's pointer and size are final only after the close, so the copy waits for
    // it.
    const bool closed = std::fclose(f) == 0;
    std::string out;
    if (ok && closed && data) out.assign(data, size);
    std::free(data);
    return out;
}
