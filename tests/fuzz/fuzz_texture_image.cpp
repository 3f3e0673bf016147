// Texture pack images: any bytes probe and decode to an image within the
// limits or to a message; a decoded image is exactly what the probe said.
#include <png.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "replace/hd/texture_image.h"

FENNREL_FUZZ_TARGET(texture_image) {
    constexpr uint64_t kBudget = 4u << 20;  // keeps each input's work small
    TextureImageProbe probe{};
    std::string error;
    const bool probed = texture_image_probe(data, size, kBudget, &probe, &error);
    if (probed != error.empty()) std::abort();  // a message exactly when refused
    DecodedTextureImage image;
    if (texture_image_decode(data, size, kBudget, &image, &error)) {
        if (!probed || image.width != probe.width || image.height != probe.height ||
            image.pixels.size() != size_t(image.width) * image.height * 4)
            std::abort();
    } else if (!image.pixels.empty() || error.empty()) {
        std::abort();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(texture_image) {
    uint8_t rgba[8 * 8 * 4];
    for (size_t i = 0; i < sizeof rgba; ++i) rgba[i] = uint8_t(i * 5);
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = 8;
    img.height = 8;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t n = 0;
    png_image_write_to_memory(&img, nullptr, &n, 0, rgba, 0, nullptr);
    fennrel_fuzz::Bytes png(n);
    png_image_write_to_memory(&img, png.data(), &n, 0, rgba, 0, nullptr);
    png.resize(n);
    uint8_t* out = nullptr;
    const size_t wn = WebPEncodeLosslessRGBA(rgba, 8, 8, 32, &out);
    fennrel_fuzz::Bytes webp(out, out + wn);
    WebPFree(out);
    return {{"rgba.png", png}, {"rgba.webp", webp}};
}
