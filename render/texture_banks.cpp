#include "render/texture_banks.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl_renderer.h"

namespace {

struct Bank {
    uint16_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
};

constexpr uint64_t kMaxBytes = 0x10000000;  // 256 MiB

std::vector<Bank>& banks() {
    static std::vector<Bank> table(65536);
    return table;
}
uint64_t g_total = 0;
uint32_t g_batching = 0;

}  // namespace

extern "C" {

int32_t psx_mod_define_texture_bank(int32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
    if (height == 0 || height > 512 || width == 0 || width > 1024 || bank <= 0 || bank > 65535 || !pixels) return 0;
    Bank& b = banks()[size_t(bank)];
    const size_t bytes = size_t(width) * height * 2;
    if (b.pixels)
        return b.width == width && b.height == height && std::memcmp(b.pixels, pixels, bytes) == 0 ? 1 : 0;
    if (g_total + bytes > kMaxBytes) return 0;
    b.pixels = static_cast<uint16_t*>(std::malloc(bytes));
    if (!b.pixels) return 0;
    std::memcpy(b.pixels, pixels, bytes);
    b.width = width;
    b.height = height;
    g_total += bytes;
    return 1;
}

const uint16_t* mod_texture_bank_pixels(int32_t bank, uint32_t* width, uint32_t* height) {
    if (bank <= 0 || bank > 65535 || !width || !height) return nullptr;
    const Bank& b = banks()[size_t(bank)];
    *width = b.width;
    *height = b.height;
    return b.pixels;
}

int32_t psx_mod_forget_texture_bank_range(int32_t first, int32_t count) {
    if (first <= 0 || count <= 0 || int64_t(first) + count > 65536) return 0;
    gl_renderer_forget_texture_bank_range(first, count);
    for (int32_t i = first; i < first + count; ++i) {
        Bank& b = banks()[size_t(i)];
        if (!b.pixels) continue;
        g_total -= uint64_t(b.width) * b.height * 2;
        std::free(b.pixels);
        b = Bank{};
    }
    return 1;
}

void psx_mod_set_texture_bank_batching(int32_t enabled) { g_batching = enabled ? 1 : 0; }

int32_t mod_texture_bank_batchable(int32_t uses_bank, int32_t check_mask, int32_t blend) {
    if (check_mask) return 0;
    return uses_bank && g_batching && (blend < 2 || blend == 3) ? 1 : 0;
}

}  // extern "C"
