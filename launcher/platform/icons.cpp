// Icon files: the square fit, the ICO and PNG writers and the memory-card
// save icon reader.
#include "launcher/platform/icons.h"
#include "core/checked_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fennrel::launcher_platform {

namespace {

// Fits an RGBA picture into a square and writes it as an ICO or PNG, and finds a save icon on a
// memory-card image. Both writers build the whole file in a byte vector, drawing each square with
// launcher_icon_square, and hand it to icon_save, which goes through a temporary file. ICO fields
// are appended low byte first, PNG fields high byte first, so the put helpers aren't
// interchangeable. The card reader normalises product codes before comparing them, then decodes
// the matching save's palette and pixels. Failures return 0.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put32be(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Rounds half up, then clamps before the cast: 127.5 becomes 128, and 255.2 stays 255.
uint8_t channel(double v) {
    const double r = std::floor(v + 0.5);
    return uint8_t(std::clamp(r, 0.0, 255.0));
}

constexpr int kIcoSides[4] = {16, 32, 48, 256};

// Header, 32-bit pixels and a 1-bit mask whose rows are padded to 4 bytes. For 16: 40 + 1024 + 64
// = 1128. The directory relies on this matching what the image loop appends.
size_t ico_image_bytes(int s) { return 40 + size_t(s) * size_t(s) * 4 + size_t(s) * size_t((s + 31) / 32 * 4); }

}  // namespace

// The value is inverted on entry and on exit, so passing an earlier result as crc continues the
// checksum over the next piece of data.
uint32_t icon_crc32(const uint8_t* data, size_t n, uint32_t crc) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A zero length skips fwrite and yields an empty file, so bytes isn't touched then.
int icon_save(const char* path, const uint8_t* bytes, size_t length) {
    if (!path || !*path || std::strlen(path) >= 1100) return 0;
    const std::string part = std::string(path) + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return 0;
    const bool wrote = length == 0 || std::fwrite(bytes, 1, length, f) == length;
    const bool flushed = std::fflush(f) == 0;
    // Buffered data can still fail to reach the disk here, so the close result counts as much as
    // the write. It runs even after a failed write, so the handle is released on each path.
    const bool closed = std::fclose(f) == 0;
    // The rename replaces an old file in one step: the old icon stays
    // until the new one is whole (no remove-and-retry).
    if (!wrote || !flushed || !closed || std::rename(part.c_str(), path) != 0) {
        std::remove(part.c_str());
        return 0;
    }
    return 1;
}

// Drops punctuation and spaces, so "ABCD-123.45" becomes "ABCD12345" and returns 9. The scan ends
// at n or at a zero byte. A sixteenth letter or digit empties out rather than truncating, since a
// shortened code could match the wrong game.
int icon_plain_code(const char* text, size_t n, char* out) {
    if (!out) return 0;
    out[0] = '\0';
    if (!text) return 0;
    int len = 0;
    for (size_t i = 0; i < n && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c)) continue;
        if (len == 15) {
            out[0] = '\0';
            return 0;
        }
        out[len++] = char(std::toupper(c));
    }
    out[len] = '\0';
    return len;
}

// Only the serials are normalised here; code must already have come through icon_plain_code. Null
// entries, and serials that normalise to 0, never match.
int icon_code_listed(const char* code, const char* const* serials, int32_t count) {
    if (!code || !*code || !serials) return 0;
    for (int32_t i = 0; i < count; ++i) {
        char c[16];
        if (serials[i] && icon_plain_code(serials[i], std::strlen(serials[i]), c) > 0 && std::strcmp(c, code) == 0)
            return 1;
    }
    return 0;
}

// Reads the first 256 bytes of block (palette at 96, pixels at 128) and writes 1024 bytes to out.
void icon_decode_frame(const uint8_t* block, uint8_t* out) {
    uint8_t pal[16][4];
    for (int i = 0; i < 16; ++i) {
        const uint16_t v = uint16_t(block[96 + 2 * i] | (block[97 + 2 * i] << 8));
        // Widens 5 bits to 8 by repeating the top bits, so 31 gives 255 and 16 gives 132.
        const auto x = [](int c) { return uint8_t((c << 3) | (c >> 2)); };
        // Transparency depends on the colour value, not the palette index: any entry equal to 0 is
        // clear, while 0x8000 decodes to opaque black.
        if (v == 0) {
            std::memset(pal[i], 0, 4);
        } else {
            pal[i][0] = x(v & 31);
            pal[i][1] = x((v >> 5) & 31);
            pal[i][2] = x((v >> 10) & 31);
            pal[i][3] = 255;
        }
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t b = block[128 + y * 8 + x / 2];
            // The low nibble is the left pixel: 0x21 draws colour 1, then colour 2.
            const int idx = x % 2 ? b >> 4 : b & 15;
            std::memcpy(out + (y * 16 + x) * 4, pal[idx], 4);
        }
}

}  // namespace fennrel::launcher_platform

using namespace fennrel::launcher_platform;

extern "C" {

// The canvas must hold s * s * 4 bytes. It is cleared before the source is checked, so a missing
// or empty picture leaves it transparent.
void launcher_icon_square(const uint8_t* src, int32_t w, int32_t h, int32_t s, int nearest, uint8_t* canvas) {
    if (s <= 0 || !canvas) return;
    std::memset(canvas, 0, size_t(s) * size_t(s) * 4);
    if (!src || w <= 0 || h <= 0) return;
    int64_t sw, sh;
    // The longer side fills the square and the other is rounded in 64-bit arithmetic: 320 x 240
    // into 256 gives 256 x 192, with 32 clear rows above.
    if (w < h) {
        sw = (int64_t(s) * w + h / 2) / h;
        sh = s;
    } else {
        sw = s;
        sh = (int64_t(s) * h + w / 2) / w;
    }
    // A very thin picture can round to 0, as 1000 x 1 into 16 does; one pixel keeps it visible and
    // the divisions below valid.
    sw = std::max<int64_t>(sw, 1);
    sh = std::max<int64_t>(sh, 1);
    const int64_t left = (s - sw) / 2, top = (s - sh) / 2;
    const bool shrink = sw < w || sh < h;
    for (int64_t y = 0; y < sh; ++y)
        for (int64_t x = 0; x < sw; ++x) {
            uint8_t* d = canvas + ((top + y) * s + (left + x)) * 4;
            if (nearest) {
                // Samples at the target pixel's centre, which stays below w and h. Shrinking 4
                // columns to 2 picks columns 1 and 3.
                const int64_t sx = int64_t(w) * (2 * x + 1) / (2 * sw), sy = int64_t(h) * (2 * y + 1) / (2 * sh);
                std::memcpy(d, src + (sy * w + sx) * 4, 4);
                continue;
            }
            double acc[3] = {0, 0, 0}, alpha = 0, weight = 0;
            // Colour is weighted by alpha, so hidden colours in transparent pixels don't bleed
            // into edges. Equal parts opaque red and clear green give pure red with alpha 128.
            auto take = [&](int64_t px, int64_t py, double wgt) {
                const uint8_t* p = src + (py * w + px) * 4;
                const double a = p[3];
                for (int c = 0; c < 3; ++c) acc[c] += wgt * a * p[c];
                alpha += wgt * a;
                weight += wgt;
            };
            if (shrink) {
                // The target pixel's footprint in the source; each source pixel counts by its
                // overlap. From 3 columns to 2, the first target covers 0 to 1.5: column 0 weighs
                // 1, column 1 weighs 0.5.
                const double x0 = double(x) * w / sw, x1 = double(x + 1) * w / sw;
                const double y0 = double(y) * h / sh, y1 = double(y + 1) * h / sh;
                for (int64_t py = int64_t(y0); py < h && double(py) < y1; ++py) {
                    const double cy = std::min(y1, double(py + 1)) - std::max(y0, double(py));
                    if (cy <= 0) continue;
                    for (int64_t px = int64_t(x0); px < w && double(px) < x1; ++px) {
                        const double cx = std::min(x1, double(px + 1)) - std::max(x0, double(px));
                        if (cx > 0) take(px, py, cx * cy);
                    }
                }
            } else {
                // Maps pixel centres, clamped at the borders. From 2 columns to 4, target 1 lands
                // on 0.25 and mixes 75% of column 0 with 25% of column 1.
                const double fx = std::clamp((x + 0.5) * w / sw - 0.5, 0.0, double(w - 1));
                const double fy = std::clamp((y + 0.5) * h / sh - 0.5, 0.0, double(h - 1));
                const int64_t ix = int64_t(fx), iy = int64_t(fy);
                const int64_t jx = std::min<int64_t>(ix + 1, w - 1), jy = std::min<int64_t>(iy + 1, h - 1);
                const double ax = fx - ix, ay = fy - iy;
                take(ix, iy, (1 - ax) * (1 - ay));
                take(jx, iy, ax * (1 - ay));
                take(ix, jy, (1 - ax) * ay);
                take(jx, jy, ax * ay);
            }
            if (alpha <= 0 || weight <= 0) continue;  // transparent black
            for (int c = 0; c < 3; ++c) d[c] = channel(acc[c] / alpha);
            d[3] = channel(alpha / weight);
        }
}

int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int32_t width, int32_t height, int nearest) {
    if (!path || !*path || !rgba || width < 1 || height < 1) return 0;
    std::vector<uint8_t> b;
    b.reserve(285478);
    put16(b, 0);
    put16(b, 1);
    put16(b, 4);
    // Image data starts after the 6-byte header and four 16-byte entries, at 70; the following
    // images start at 1198, 5462 and 15102.
    uint32_t offset = 6 + 4 * 16;
    for (int s : kIcoSides) {
        // The size field is one byte, so 256 is stored as 0.
        b.push_back(uint8_t(s == 256 ? 0 : s));
        b.push_back(uint8_t(s == 256 ? 0 : s));
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, 32);
        put32(b, uint32_t(ico_image_bytes(s)));
        put32(b, offset);
        offset += uint32_t(ico_image_bytes(s));
    }
    std::vector<uint8_t> canvas;
    for (int s : kIcoSides) {
        canvas.assign(size_t(s) * s * 4, 0);
        // Each size is fitted from the original picture, so scaling losses don't add up.
        launcher_icon_square(rgba, width, height, s, nearest, canvas.data());
        const uint32_t mask_row = uint32_t((s + 31) / 32 * 4);
        put32(b, 40);
        put32(b, uint32_t(s));
        // The height is doubled because it covers the colour rows and the mask rows.
        put32(b, uint32_t(2 * s));
        put16(b, 1);
        put16(b, 32);
        put32(b, 0);
        put32(b, uint32_t(s * s * 4 + s * mask_row));
        for (int i = 0; i < 4; ++i) put32(b, 0);
        // Rows go bottom-up and pixels as BGRA, as the bitmap format expects.
        for (int y = s - 1; y >= 0; --y)
            for (int x = 0; x < s; ++x) {
                const uint8_t* p = &canvas[(size_t(y) * s + x) * 4];
                b.insert(b.end(), {p[2], p[1], p[0], p[3]});
            }
        for (int y = s - 1; y >= 0; --y) {
            const size_t at = b.size();
            b.resize(at + mask_row, 0);
            // A set bit marks a fully transparent pixel, leftmost in the top bit: x = 10 sets 0x20
            // in byte 1.
            for (int x = 0; x < s; ++x)
                if (canvas[(size_t(y) * s + x) * 4 + 3] == 0) b[at + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return icon_save(path, b.data(), b.size());
}

int launcher_icon_write_png(const char* path, const uint8_t* rgba, int32_t width, int32_t height, int32_t side,
                            int nearest) {
    if (!path || !*path || !rgba || width < 1 || height < 1 || side < 1 || side > 1024) return 0;
    std::vector<uint8_t> canvas(size_t(side) * side * 4);
    launcher_icon_square(rgba, width, height, side, nearest, canvas.data());
    std::vector<uint8_t> raw;
    raw.reserve(size_t(side) * (size_t(side) * 4 + 1));
    for (int y = 0; y < side; ++y) {
        // Each row starts with its filter type; 0 means the bytes are unfiltered.
        raw.push_back(0);
        raw.insert(raw.end(), canvas.begin() + ptrdiff_t(size_t(y) * side * 4),
                   canvas.begin() + ptrdiff_t(size_t(y + 1) * side * 4));
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    do {
        // A stored block's length has 16 bits, so longer data is split. Side 256 gives 262400 raw
        // bytes: four full blocks and one of 260, which alone carries the final flag.
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        z.push_back(at + n == raw.size() ? 1 : 0);
        put16(z, uint32_t(n));
        put16(z, uint32_t(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
        at += n;
    } while (at < raw.size());
    // The Adler-32 checksum closing the zlib stream covers the raw rows, not the block headers.
    uint32_t a = 1, bsum = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        bsum = (bsum + a) % 65521;
    }
    put32be(z, (bsum << 16) | a);
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length counts the data alone, while the CRC covers type and data. An index marks the
    // start because the vector may reallocate as it grows.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        put32be(f, uint32_t(data.size()));
        const size_t start = f.size();
        f.insert(f.end(), type, type + 4);
        f.insert(f.end(), data.begin(), data.end());
        put32be(f, icon_crc32(&f[start], f.size() - start));
    };
    std::vector<uint8_t> ihdr;
    put32be(ihdr, uint32_t(side));
    put32be(ihdr, uint32_t(side));
    // 8 bits per channel, colour type 6 (RGBA), default compression and filtering, no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return icon_save(path, f.data(), f.size());
}

// Writes out and slot only when a save is found; slot may be null.
int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int32_t count, uint8_t* out,
                               int32_t* slot) {
    if (!card_path || !*card_path || !serials || count < 1 || !out) return 0;
    // Only a regular file is read (never a pipe or device): opened without
    // waiting, its size is the opened file's.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(card_path, 0, kind);
    if (!f) return 0;
    const off_t size = off_t(kind.size);
    if (size != 131072 && size != 131136 && size != 134976) {
        std::fclose(f);
        return 0;
    }
    std::vector<uint8_t> card(131072);
    // The card is the last 131072 bytes, so 0, 64 or 3904 leading bytes are skipped, depending on
    // the accepted size.
    const bool read = std::fseek(f, long(size - 131072), SEEK_SET) == 0 && std::fread(card.data(), 1, card.size(), f) == card.size();
    std::fclose(f);
    if (!read || card[0] != 'M' || card[1] != 'C') return 0;
    for (int k = 1; k <= 15; ++k) {
        // Directory entry k, 128 bytes long, goes with the 8192-byte block k; block 0 holds the
        // directory itself.
        const uint8_t* e = &card[size_t(128 * k)];
        if (e[0] != 0x51 || e[1] || e[2] || e[3]) continue;
        // Bytes 10 to 21 must contain no zero, so the ten product characters copied from byte 12
        // are all present.
        if (std::memchr(e + 10, 0, 12)) continue;
        char product[11] = {};
        std::memcpy(product, e + 12, 10);
        char code[16];
        if (icon_plain_code(product, 10, code) <= 0 || !icon_code_listed(code, serials, count)) continue;
        const uint8_t* block = &card[size_t(8192 * k)];
        // A matching save without a usable icon header is passed over, and the search goes on with
        // later entries.
        if (block[0] != 'S' || block[1] != 'C' || block[2] < 0x11 || block[2] > 0x13) continue;
        icon_decode_frame(block, out);
        if (slot) *slot = k;
        return 1;
    }
    return 0;
}

}  // extern "C"
