/*
 * Keeps one dirty bit for each VRAM row in eight 64-bit words shared by the whole process, without
 * a lock. Switching tracking on marks every row, and the bits are counted only once
 * gpu_vram_dirty_clear has given them a clean start. Until then the queries report all 512 rows.
 */
#include "gpu/device/vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/env_switch.h"

extern "C" {
int32_t g_psx_vram_dirty_tracking = 0;
}

namespace {
uint64_t g_bits[8];
uint8_t g_clean_base = 0;  // 1 when the bitmap counts from a clear
int32_t g_verify = -1;

void fill_bits(uint64_t v) {
    for (uint64_t& w : g_bits) w = v;
}
void set_all_dirty() {
    fill_bits(~uint64_t{0});
    g_clean_base = 0;
}
inline void set_row(int32_t row) {
    // Rows wrap at 512, so 512 lands on row 0 and -1 on row 511. Row 70 is bit 6 of word 1.
    uint32_t r = static_cast<uint32_t>(row) & 511u;
    g_bits[r >> 6] |= uint64_t{1} << (r & 63u);
}
}  // namespace

extern "C" {

void gpu_vram_dirty_set_tracking(int32_t on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        set_all_dirty();
    } else {
        g_psx_vram_dirty_tracking = 0;
        fill_bits(0);
        g_clean_base = 1;
    }
}

int32_t gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int32_t row) { set_row(row); }

void gpu_vram_dirty_mark_rows(int32_t first, int32_t count) {
    if (count <= 0 || !g_psx_vram_dirty_tracking) return;
    if (count > 511) {
        set_all_dirty();
        return;
    }
    for (int32_t i = 0; i < count; ++i) set_row(first + i);
}

void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking) set_all_dirty();
}

void gpu_vram_dirty_mark_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    (void)x;
    // The bitmap has no columns: w only rules out an empty rectangle, and whole rows are marked.
    if (w < 1 || h < 1 || !g_psx_vram_dirty_tracking) return;
    if (h > 511) {
        set_all_dirty();
        return;
    }
    for (int32_t i = 0; i < h; ++i) set_row(y + i);
}

void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    fill_bits(0);
    g_clean_base = 1;
}

int32_t gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || !g_clean_base) return 1;
    for (uint64_t w : g_bits)
        if (w) return 1;
    return 0;
}

int32_t gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || !g_clean_base) return 512;
    int32_t n = 0;
    for (uint64_t w : g_bits) n += std::popcount(w);
    return n;
}

// Points at the live words, so later marks and clears show through it. It skips the tracking and
// clean-start tests that the other queries make.
const uint64_t* gpu_vram_dirty_mask(void) { return g_bits; }

int32_t gpu_vram_dirty_verify_enabled(void) {
    if (g_verify < 0) g_verify = psx_env_on("PSX_NET_VRAM_DIRTY_VERIFY") ? 1 : 0;
    return g_verify;
}

}  // extern "C"
