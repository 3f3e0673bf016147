/*
 * Recognises an image by its leading bytes, reads its size from the header and decodes it into one
 * RGBA buffer. Decoding starts with the probe, so the size limits and the caller's budget are
 * checked before pixel memory is allocated. PNG and WebP go straight to their libraries, while
 * JPEG goes through one reader that serves both steps. Failures inside the libraries are turned
 * into false and a short text, and no state is kept between calls.
 */
#include "replace/hd/texture_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace {

constexpr size_t kEncodedMax = 67108864;
constexpr uint32_t kSideMax = 8192;
// The tighter limit for large squares: 8192 x 8192 passes the side limit but has 67108864 pixels,
// while 4096 x 4096 meets this one exactly.
constexpr uint64_t kPixelsMax = 16777216;

enum Format : uint32_t { kPng = 0, kJpeg = 1, kWebp = 2, kUnknown = 3 };

// Goes by content alone, and checks the length before each comparison so that short input is not
// read past its end. Bytes 4 to 7 of a WebP file hold the RIFF size and are skipped.
Format sniff(const uint8_t* d, size_t n) {
    static const uint8_t kPngSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(d, kPngSig, 8) == 0) return kPng;
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) return kJpeg;
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return kWebp;
    return kUnknown;
}

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the caller's setjmp. The frames between hold no objects
// with destructors.
struct JpegError {
    // Must stay the first member: libjpeg knows only the address of mgr, and jpeg_error_exit casts
    // it back to the whole JpegError to reach the jump buffer.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void jpeg_error_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// This and the next handler replace libjpeg's defaults, which print to standard error.
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_no_output(j_common_ptr) {}

// The JPEG's size (header only), or its pixels as RGBA when `out` is given
// (`out` holds width * height * 4 bytes). False on any error.
bool jpeg_read(const uint8_t* data, size_t length, uint32_t* width, uint32_t* height, uint8_t* out) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Fills in all the default handlers, so the overrides have to come after it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.emit_message = jpeg_quiet;
    err.mgr.output_message = jpeg_no_output;
    // Declared before the jump point: changed after it, read after a jump.
    volatile bool created = false;
    // Set before the decoder is created because creation can itself report an error. The flag then
    // tells whether there is anything to destroy.
    if (setjmp(err.jump)) {
        if (created) jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    *width = cinfo.image_width;
    *height = cinfo.image_height;
    if (out) {
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        // The rows below are placed by the header's width at 4 bytes per pixel, so another output
        // size or component count would write outside the buffer.
        if (cinfo.output_width != *width || cinfo.output_height != *height || cinfo.output_components != 4) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        while (cinfo.output_scanline < cinfo.output_height) {
            // libjpeg advances output_scanline as it delivers rows, which both moves this pointer
            // and ends the loop.
            JSAMPROW row = out + size_t(cinfo.output_scanline) * *width * 4;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Returns false so that callers can set the text and leave in one statement; a null error is
// allowed.
bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t length, uint64_t byte_budget, TextureImageProbe* probe,
                         std::string* error) {
    if (probe) *probe = TextureImageProbe{};
    if (error) error->clear();
    if (!data || length == 0) return fail(error, "texture image is empty");
    if (length > kEncodedMax) return fail(error, "texture image exceeds 64 MiB encoded limit");
    const Format format = sniff(data, length);
    uint32_t w = 0, h = 0;
    switch (format) {
    case kPng: {
        png_image image;
        // The simplified PNG interface expects a zeroed record with its version set before the
        // first call.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, data, length)) {
            png_image_free(&image);
            return fail(error, "malformed PNG texture image header");
        }
        w = image.width;
        h = image.height;
        png_image_free(&image);
        break;
    }
    case kJpeg:
        if (!jpeg_read(data, length, &w, &h, nullptr)) return fail(error, "malformed JPEG texture image header");
        break;
    case kWebp: {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, length, &features) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
        w = uint32_t(features.width);
        h = uint32_t(features.height);
        break;
    }
    default:
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || w > kSideMax || h < 1 || h > kSideMax)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    // Widened before multiplying, so the product cannot wrap. A 2048 x 1024 image has 2097152
    // pixels and needs a budget of 8388608 bytes.
    const uint64_t pixels = uint64_t(w) * h;
    if (pixels > kPixelsMax || pixels * 4 > byte_budget)
        return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    if (probe) *probe = TextureImageProbe{w, h, uint32_t(format)};
    return true;
}

// The caller's image is reset first and filled only after the payload has decoded, so a failure
// leaves it empty.
bool texture_image_decode(const uint8_t* data, size_t length, uint64_t byte_budget, DecodedTextureImage* image,
                          std::string* error) {
    if (image) *image = DecodedTextureImage{};
    if (error) error->clear();
    TextureImageProbe probe{};
    if (!texture_image_probe(data, length, byte_budget, &probe, error)) return false;
    // Without an image to fill, true means only that the header and the limits are in order; the
    // payload has not been decoded.
    if (!image) return true;
    std::vector<uint8_t> pixels;
    try {
        pixels.assign(size_t(probe.width) * probe.height * 4, 0);
    } catch (const std::bad_alloc&) {
        return fail(error, "texture image allocation failed");
    }
    const size_t stride = size_t(probe.width) * 4;
    bool ok = false;
    if (probe.format == kWebp) {
        ok = WebPDecodeRGBAInto(data, length, pixels.data(), pixels.size(), int(stride)) != nullptr;
        if (!ok) return fail(error, "malformed WebP texture image payload");
    } else if (probe.format == kPng) {
        png_image png;
        std::memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory(&png, data, length)) {
            if (png.width != probe.width || png.height != probe.height) {
                png_image_free(&png);
                return fail(error, "texture dimensions changed during decode");
            }
            png.format = PNG_FORMAT_RGBA;
            // The last argument is the colour map, which RGBA output does not use, and the null
            // background requests no compositing.
            ok = png_image_finish_read(&png, nullptr, pixels.data(), png_int_32(stride), nullptr) != 0;
        }
        png_image_free(&png);
    } else {
        uint32_t w = 0, h = 0;
        ok = jpeg_read(data, length, &w, &h, pixels.data());
        if (ok && (w != probe.width || h != probe.height)) return fail(error, "texture dimensions changed during decode");
    }
    if (!ok) return fail(error, "malformed PNG/JPEG texture image payload");
    image->width = probe.width;
    image->height = probe.height;
    image->pixels = std::move(pixels);
    return true;
}
