/*
 * Keeps 16-bit texture images from mods in numbered banks and works out which bank a triangle
 * packet refers to. Mods define banks ahead of time, or a resolver defines one when its pixels are
 * first requested. Packet memory handed out here is remembered as regions, and the registered
 * hooks accept bank numbers and precision data only from packets inside them. A session reset
 * clears banks, regions, batching and resolver together.
 */
#include "render/texture_banks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/clock/clock.h"
#include "core/hooks.h"
#include "render/gl_renderer.h"

namespace {

// Owns a malloc block of width * height * 2 bytes; null pixels mark an empty bank.
struct Bank {
    uint16_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
};

constexpr uint64_t kMaxBytes = 0x10000000;  // 256 MiB

// Indexed directly by bank number and never resized, so references stay valid while a resolver
// adds banks. Index 0 means no bank.
std::vector<Bank>& banks() {
    static std::vector<Bank> table(65536);
    return table;
}
// Bytes held by all banks. Each free must subtract what the define added, or the size cap drifts.
uint64_t g_total = 0;
uint32_t g_batching = 0;
PSXModTextureBankResolver g_resolver = nullptr;
// Set while the resolver runs. It stops nested resolving and blocks forgetting or resetting banks
// meanwhile.
bool g_resolving = false;

struct PacketRegion {
    uint32_t start = 0, length = 0;
};
constexpr uint32_t kMaxRegions = 16;
PacketRegion g_regions[kMaxRegions];
uint32_t g_region_count = 0;

constexpr uint32_t kPrecisionMagic = 0x48545031u;  // "1PTH"

void free_all_banks() {
    // The renderer drops its references before the pixels are freed.
    gl_renderer_forget_texture_bank_range(1, 65535);
    for (Bank& b : banks()) {
        if (!b.pixels) continue;
        g_total -= uint64_t(b.width) * b.height * 2;
        std::free(b.pixels);
        b = Bank{};
    }
}

float word_float(uint32_t address) {
    const uint32_t w = psx_read_word(address);
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

}  // namespace

extern "C" {

int32_t psx_mod_define_texture_bank(int32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
    if (height == 0 || height > 512 || width == 0 || width > 1024 || bank <= 0 || bank > 65535 || !pixels) return 0;
    Bank& b = banks()[size_t(bank)];
    const size_t bytes = size_t(width) * height * 2;
    // A filled bank cannot be replaced: identical contents succeed, anything else fails until the
    // bank is forgotten.
    if (b.pixels)
        return b.width == width && b.height == height && std::memcmp(b.pixels, pixels, bytes) == 0 ? 1 : 0;
    // The largest bank is 1024 * 512 * 2 bytes, or 1 MiB, so 256 of those reach the cap.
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
    if (!banks()[size_t(bank)].pixels && g_resolver && !g_resolving) {
        g_resolving = true;
        // Its result is ignored; success shows in whether the bank now has pixels.
        g_resolver(bank, width, height);
        g_resolving = false;
    }
    const Bank& b = banks()[size_t(bank)];
    *width = b.width;
    *height = b.height;
    return b.pixels;
}

int32_t psx_mod_forget_texture_bank_range(int32_t first, int32_t count) {
    // Added in 64 bits to avoid overflow. First 65535 with count 1 gives 65536 and is allowed.
    if (first <= 0 || count <= 0 || int64_t(first) + count > 65536 || g_resolving) return 0;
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

void psx_mod_set_texture_bank_resolver(PSXModTextureBankResolver resolver) { g_resolver = resolver; }

int32_t mod_texture_banks_begin_session(int32_t reset) {
    if (!reset) return 1;
    // Banks must not vanish under a running resolver or render pass.
    if (g_resolving || g_psx_render_pass_active) return 0;
    free_all_banks();
    for (PacketRegion& r : g_regions) r = PacketRegion{};
    g_region_count = 0;
    g_batching = 0;
    g_resolver = nullptr;
    return 1;
}

int32_t mod_texture_banks_reset_session(void) { return mod_texture_banks_begin_session(1); }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
    if (g_psx_core_hooks.mod_host_output_scope()) return 0;
    // Checked before allocating, so memory that could not be recorded is never taken.
    if (length < 40 || g_region_count >= kMaxRegions) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (!address) return 0;
    // Masking the top three bits makes 0x80001000 and 0xA0001000 the same region start.
    g_regions[g_region_count++] = {address & 0x1FFFFFFFu, length};
    return address;
}

int32_t mod_texture_packet_bank(uint32_t packet_address, const uint32_t* words, uint32_t count) {
    // Accepts nine-word shaded textured triangles, commands 0x34 to 0x37.
    if (!words || count != 9 || (words[0] >> 26) != 13) return 0;
    const uint32_t physical = packet_address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < g_region_count; ++i) {
        const PacketRegion& r = g_regions[i];
        // All 36 bytes must lie inside the region; subtracting avoids wraparound. Top bytes of 1
        // in word 6 and 2 in word 3 give bank 258.
        if (physical < r.start || r.length < 36 || physical - r.start > r.length - 36) continue;
        // Byte 15 is the top byte of word 3 (the second colour), byte 27 of word 6.
        return int32_t((words[6] >> 24) << 8 | (words[3] >> 24));
    }
    return 0;
}

int32_t mod_texture_packet_precision(uint32_t packet_address, float weights[3], float coordinates[6]) {
    if (!weights || !coordinates) return 0;
    const uint32_t physical = packet_address & 0x1FFFFFFFu;
    const PacketRegion* region = nullptr;
    for (uint32_t i = 0; i < g_region_count && !region; ++i) {
        const PacketRegion& r = g_regions[i];
        // The packet takes 36 bytes, then come a marker word, three weights and six coordinates,
        // 76 in all.
        if (r.length >= 80 && physical >= r.start && physical - r.start <= r.length - 76) region = &r;
    }
    if (!region) return 0;
    if (psx_read_word(packet_address + 36) != kPrecisionMagic) return 0;
    // Collected locally so that a rejected value leaves the caller's arrays untouched.
    float w[3], c[6];
    for (int i = 0; i < 3; ++i) {
        w[i] = word_float(packet_address + 40 + 4 * uint32_t(i));
        if (!std::isfinite(w[i]) || !(w[i] > 0.0f) || w[i] > 1.0f) return 0;
    }
    for (int i = 0; i < 6; ++i) {
        c[i] = word_float(packet_address + 52 + 4 * uint32_t(i));
        if (!std::isfinite(c[i]) || std::fabs(c[i]) > 2048.0f) return 0;
    }
    std::memcpy(weights, w, sizeof w);
    std::memcpy(coordinates, c, sizeof c);
    return 1;
}

void mod_texture_banks_register_hooks(void) {
    g_psx_core_hooks.mod_texture_packet_bank = mod_texture_packet_bank;
    g_psx_core_hooks.mod_texture_packet_precision = mod_texture_packet_precision;
}

int32_t mod_texture_bank_batchable(int32_t uses_bank, int32_t check_mask, int32_t blend) {
    if (check_mask) return 0;
    // Blend values below 2 and exactly 3 can batch; 2 cannot.
    return uses_bank && g_batching && (blend < 2 || blend == 3) ? 1 : 0;
}

}  // extern "C"
