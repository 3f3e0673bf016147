// Texture pack images: formats told by their signatures, sizes refused from
// the header alone (per side, pixel count, the caller's budget), and
// decoding to RGBA from PNG, JPEG and WebP.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "replace/hd/texture_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
// 67108864 is 64 * 1024 * 1024 bytes, the decoded size of a 4096 x 4096 image at 4 bytes per
// pixel.
constexpr uint64_t k64MiB = 67108864;

// Most significant byte first, the order PNG uses: 300 (0x12C) becomes 00 00 01 2C.
void put_be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data, so `start` is taken after the length is written. For the 13 bytes of an
// IHDR the CRC runs over 17 bytes and the chunk takes 25.
void chunk(Bytes& b, const char* type, const Bytes& data) {
    put_be32(b, uint32_t(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put_be32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
}

// A PNG that holds only its header (IHDR, an empty IDAT, IEND): probing
// needs no more.
Bytes png_header_only(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    // The last three zeros are the compression, filter and interlace methods; with width and
    // height they make up the 13 bytes an IHDR must have.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    chunk(b, "IHDR", ihdr);
    chunk(b, "IDAT", {});
    chunk(b, "IEND", {});
    return b;
}

// Smooth ramps (a lossy coder keeps them close), opaque (JPEG keeps no alpha).
Bytes rgba_pattern(uint32_t w, uint32_t h) {
    // The bytes wrap once x reaches 32 or y reaches 16, which would put sharp edges into the
    // ramps. At 24 x 10 the highest values are 184, 144 and 128, so nothing wraps.
    Bytes p;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.insert(p.end(), {uint8_t(x * 8), uint8_t(y * 16), uint8_t((x + y) * 4), 255});
    return p;
}

Bytes png_of(uint32_t w, uint32_t h, const Bytes& rgba) {
    png_image img;
    // libpng's simplified API wants the struct zeroed and its version set before the first call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, this call only reports through `size` how many bytes are needed; the second
    // call writes them. The row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

Bytes jpeg_of(uint32_t w, uint32_t h, const Bytes& rgba) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal libjpeg error, so no error return is
    // checked in this function.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes jpeg_mem_dest allocate and grow its own memory, which the
    // caller must release with free().
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    // The four-component input order is a libjpeg-turbo extension. The colour space has to be set
    // before jpeg_set_defaults, which derives the file's own colour space from it.
    c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        // jpeg_write_scanlines moves next_scanline on, which both picks the row and ends the loop.
        // The cast is there because JSAMPROW is not const; the row is only read.
        JSAMPROW row = const_cast<uint8_t*>(rgba.data()) + size_t(c.next_scanline) * w * 4;
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing flushes the last data and updates `mem` and `size`, so the copy has to come after
    // it.
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

Bytes webp_of(uint32_t w, uint32_t h, const Bytes& rgba) {
    uint8_t* out = nullptr;
    // Lossless, so that the decoded pixels can be compared byte for byte. On failure it returns 0
    // and the result is an empty vector.
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &out);
    Bytes b(out, out + n);
    WebPFree(out);
    return b;
}

// A WebP whose extended header says it is animated.
Bytes animated_webp(uint32_t w, uint32_t h) {
    // The four zeros after RIFF hold the place of the size, filled in at the end. The VP8X payload
    // is 10 bytes: four of flags, with 0x02 the animation bit, and six of canvas size.
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0};
    // The canvas sides are stored less one, as 24-bit little-endian numbers: 16 becomes 0F 00 00.
    for (uint32_t v : {w - 1, h - 1})
        for (int s = 0; s < 24; s += 8) b.push_back(uint8_t(v >> s));
    const Bytes anim = {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), anim.begin(), anim.end());
    // The RIFF size leaves out its own 8-byte header: 24 + 6 + 14 = 44 bytes in all, so 36 is
    // stored.
    const uint32_t riff = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(riff >> (8 * i));
    return b;
}

// Folds result and message into one string, so that one comparison checks both: "ok" on success,
// else the error text.
std::string probe_error(const Bytes& b, uint64_t budget = k64MiB) {
    TextureImageProbe p{};
    std::string e;
    const bool ok = texture_image_probe(b.data(), b.size(), budget, &p, &e);
    return ok ? "ok" : e;
}

TEST(TextureImage, ProbeLimits) {
    const std::string budget = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
    const std::string side = "texture image dimensions exceed 8192 pixels per side";
    // Both limits are inclusive. 4096 x 4096 x 4 is exactly the budget, and one more column adds
    // 16384 bytes. 8193 x 1 needs only 32772 bytes, so the side limit alone refuses it.
    EXPECT_EQ(probe_error(png_header_only(4096, 4096)), "ok");
    EXPECT_EQ(probe_error(png_header_only(4097, 4096)), budget);
    EXPECT_EQ(probe_error(png_header_only(8192, 1)), "ok");
    EXPECT_EQ(probe_error(png_header_only(8193, 1)), side);
    // 64 x 64 x 4 is 16384 bytes: a budget of 16383 refuses the image and 16384 takes it. The
    // message text stays the same whatever budget was passed.
    EXPECT_EQ(probe_error(png_header_only(64, 64), 64 * 64 * 4 - 1), budget);  // the caller's smaller budget
    EXPECT_EQ(probe_error(png_header_only(64, 64), 64 * 64 * 4), "ok");
    // 7 bytes that start like a PNG are no PNG.
    EXPECT_EQ(probe_error({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), "texture image must be PNG, JPEG, or WebP");
    EXPECT_EQ(probe_error({'G', 'I', 'F', '8', '9', 'a'}), "texture image must be PNG, JPEG, or WebP");
    EXPECT_EQ(probe_error({0xFF}), "texture image must be PNG, JPEG, or WebP");
    EXPECT_EQ(probe_error({}), "texture image is empty");
    // These three bytes are enough to be taken for a JPEG, so the error names that format; the
    // single 0xFF above is not.
    EXPECT_EQ(probe_error({0xFF, 0xD8, 0xFF}), "malformed JPEG texture image header");
    Bytes bad_png = png_header_only(8, 8);
    // Byte 20 is the top byte of the height, after 8 of signature, 4 of length, 4 of type and 4 of
    // width. The height now reads 16777224, yet the expected error is the damaged header, not the
    // side limit.
    bad_png[20] ^= 1;  // the IHDR's CRC no longer holds
    EXPECT_EQ(probe_error(bad_png), "malformed PNG texture image header");
    EXPECT_EQ(probe_error({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}), "malformed WebP texture image header");
    EXPECT_EQ(probe_error(animated_webp(16, 16)), "animated WebP texture images are unsupported");
    TextureImageProbe p{};
    // Filled beforehand to show that a successful probe clears the message.
    std::string e = "stale";
    // Both temporaries live until the probe returns, and their lengths agree because the header's
    // size does not depend on the dimensions.
    ASSERT_TRUE(texture_image_probe(png_header_only(300, 200).data(), png_header_only(300, 200).size(), k64MiB, &p, &e));
    EXPECT_EQ(p.width, 300u);
    EXPECT_EQ(p.height, 200u);
    EXPECT_EQ(p.format, 0u);
    EXPECT_TRUE(e.empty());
}

TEST(TextureImage, DecodesEachFormatToRgba) {
    const uint32_t w = 24, h = 10;
    const Bytes rgba = rgba_pattern(w, h);
    struct Case {
        const char* what;
        Bytes file;
        uint32_t format;
        // True where encoding is lossless and the pixels must come back unchanged.
        bool exact;
    };
    const Case cases[] = {{"png", png_of(w, h, rgba), 0, true},
                          {"jpeg", jpeg_of(w, h, rgba), 1, false},
                          {"webp", webp_of(w, h, rgba), 2, true}};
    for (const Case& c : cases) {
        TextureImageProbe p{};
        std::string e;
        ASSERT_TRUE(texture_image_probe(c.file.data(), c.file.size(), k64MiB, &p, &e)) << c.what << ": " << e;
        EXPECT_EQ(p.format, c.format) << c.what;
        DecodedTextureImage img;
        ASSERT_TRUE(texture_image_decode(c.file.data(), c.file.size(), k64MiB, &img, &e)) << c.what << ": " << e;
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        // Has to stop the test on a mismatch: the loop below indexes both buffers up to this size,
        // 24 x 10 x 4 = 960 bytes.
        ASSERT_EQ(img.pixels.size(), rgba.size()) << c.what;
        if (c.exact) {
            EXPECT_EQ(img.pixels, rgba) << c.what;
        } else {
            int worst = 0;  // lossy: close, and opaque
            for (size_t i = 0; i < rgba.size(); ++i) worst = std::max(worst, std::abs(int(img.pixels[i]) - int(rgba[i])));
            EXPECT_LT(worst, 24) << c.what;
        }
    }
    // A payload cut short after a sound header: an error, an empty image.
    Bytes cut = png_of(w, h, rgba);
    // The IEND chunk is the last 12 bytes, so cutting 20 also damages the chunk before it.
    cut.resize(cut.size() - 20);
    DecodedTextureImage img;
    // A leftover value, so that the width of 0 checked below proves the failed decode reset the
    // image.
    img.width = 5;
    std::string e;
    EXPECT_FALSE(texture_image_decode(cut.data(), cut.size(), k64MiB, &img, &e));
    EXPECT_EQ(e, "malformed PNG/JPEG texture image payload");
    EXPECT_EQ(img.width, 0u);
    EXPECT_TRUE(img.pixels.empty());
    Bytes webp_cut = webp_of(w, h, rgba);
    webp_cut.resize(webp_cut.size() - 8);
    EXPECT_FALSE(texture_image_decode(webp_cut.data(), webp_cut.size(), k64MiB, &img, &e));
    EXPECT_EQ(e, "malformed WebP texture image payload");
    // The budget applies to decoding as to probing.
    const Bytes small = png_of(w, h, rgba);
    // The image needs 960 bytes decoded, well over the 100 allowed here.
    EXPECT_FALSE(texture_image_decode(small.data(), small.size(), 100, &img, &e));
    EXPECT_EQ(e, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
}

}  // namespace
