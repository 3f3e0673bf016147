/*
 * Keeps a bit or counter for each 4 KiB page of guest RAM. Stores feed three separate records:
 * dirty pages, pages whose bytes differ from the registered text image, and write counts of
 * watched pages. Changes to the dirty set raise g_dirty_ram_code_gen, so an answer cached under an
 * older value can be recognised as stale.
 */
#include "core/dirty_ram.h"

#include <cstring>

#include <algorithm>

#include "core/memory.h"
#include "native/native_services.h"

namespace {
constexpr uint32_t kWords = 64;  // 2,048 pages of 4 KiB: 8 MiB
uint32_t s_dirty[kWords];
uint32_t s_modified[kWords];
uint32_t s_diverged[kWords];
uint32_t s_watch[kWords];
uint32_t s_page_gen[kWords * 32];
uint32_t s_text_lo = 0, s_text_hi = 0;
const uint8_t* s_text = nullptr;

inline bool test_bit(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
inline void set_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }
}  // namespace

extern "C" {

uint32_t g_dirty_ram_code_gen = 0;
uint32_t g_text_image_lo = 0x10000u;

void dirty_ram_note_kernel_store(uint32_t phys) {
    if (phys >= 0x10000u || phys >= g_psx_ram_size) return;
    const uint32_t page = phys >> 12;
    // The generation moves when a page first turns dirty, so repeated stores to one page leave
    // cached answers valid.
    if (!test_bit(s_dirty, page)) {
        set_bit(s_dirty, page);
        ++g_dirty_ram_code_gen;
    }
}

int dirty_ram_is_dirty(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu & g_psx_ram_mask;
    // This range and the one from the overlay floor up count as dirty whatever their bits say.
    // While g_text_image_lo has its initial 0x10000, this range is empty.
    if (phys >= 0x10000u && phys < g_text_image_lo) return 1;
    if (phys >= g_overlay_region_floor) return 1;
    return test_bit(s_dirty, phys >> 12);
}

void dirty_ram_mark_executable_range(uint32_t first, uint32_t length) {
    if (!length) return;
    const uint32_t lo = first & 0x1FFFFFFFu;
    if (lo >= g_psx_ram_size) return;
    // The 64-bit sum cannot wrap, and hi - 1 keeps an exact page end out of the next page: 0x10FFC
    // with length 8 gives hi 0x11004 and marks pages 0x10 and 0x11.
    const uint64_t hi = std::min<uint64_t>(uint64_t(lo) + length, g_psx_ram_size);
    for (uint32_t p = lo >> 12; p <= uint32_t((hi - 1) >> 12); ++p) set_bit(s_dirty, p);
    ++g_dirty_ram_code_gen;
}

uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kWords ? s_dirty[i] : 0; }

void dirty_ram_reset_for_boot(void) {
    std::memset(s_dirty, 0, sizeof s_dirty);
    std::memset(s_modified, 0, sizeof s_modified);
    std::memset(s_diverged, 0, sizeof s_diverged);
    std::memset(s_page_gen, 0, sizeof s_page_gen);
    ++g_dirty_ram_code_gen;
}

void dirty_ram_register_text_image(uint32_t base, const uint8_t* bytes, uint32_t size) {
    if (!bytes || !size || base >= g_psx_ram_size) return;
    s_text = bytes;
    s_text_lo = base;
    s_text_hi = base + std::min(size, g_psx_ram_size - base);
    std::memset(s_modified, 0, sizeof s_modified);
    std::memset(s_diverged, 0, sizeof s_diverged);
}

int dirty_ram_text_image_registered(void) { return s_text != nullptr; }

void dirty_ram_text_note_store(uint32_t phys, uint32_t value, uint32_t width) {
    if (!s_text || phys < s_text_lo || uint64_t(phys) + width > s_text_hi) return;
    const uint8_t* img = s_text + (phys - s_text_lo);
    for (uint32_t k = 0; k < width; ++k) {
        // Byte k of the value is compared with image byte k, lowest byte first. Writing the old
        // bytes back later does not clear the bit.
        if (img[k] != uint8_t(value >> (8 * k))) {
            set_bit(s_modified, phys >> 12);
            return;
        }
    }
}

uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kWords ? s_modified[i] : 0; }

void overlay_watch_set_range(uint32_t first, uint32_t length) {
    const uint32_t lo = first & 0x1FFFFFFFu;
    if (!length || lo >= g_psx_ram_size) return;
    const uint64_t hi = std::min<uint64_t>(uint64_t(lo) + length, g_psx_ram_size);
    for (uint32_t p = lo >> 12; p <= uint32_t((hi - 1) >> 12); ++p) set_bit(s_watch, p);
}

void overlay_watch_clear_range(uint32_t first, uint32_t length) {
    const uint32_t lo = first & 0x1FFFFFFFu;
    if (!length || lo >= g_psx_ram_size) return;
    const uint64_t hi = std::min<uint64_t>(uint64_t(lo) + length, g_psx_ram_size);
    for (uint32_t p = lo >> 12; p <= uint32_t((hi - 1) >> 12); ++p) clear_bit(s_watch, p);
}

// No segment bits are stripped, so this needs a physical address. Four bytes at 0x1FFE touch pages
// 1 and 2; width 0 counts as one byte.
void overlay_watch_note_write(uint32_t address, uint32_t width) {
    const uint32_t first = address >> 12, last = (address + (width ? width - 1 : 0)) >> 12;
    for (uint32_t p = first; p <= last && p < kWords * 32; ++p)
        if (test_bit(s_watch, p)) ++s_page_gen[p];
}

uint32_t overlay_watch_pagegen_sum(uint32_t first, uint32_t length) {
    const uint32_t lo = first & 0x1FFFFFFFu;
    if (!length || lo >= g_psx_ram_size) return 0;
    const uint64_t hi = std::min<uint64_t>(uint64_t(lo) + length, g_psx_ram_size);
    uint32_t sum = 0;
    // Unwatched pages add their old count, as clearing a watch does not reset it.
    for (uint32_t p = lo >> 12; p <= uint32_t((hi - 1) >> 12); ++p) sum += s_page_gen[p];
    return sum;
}

}  // extern "C"
