#include "core/bus/dirty_ram.h"

#include <cstdlib>
#include <cstring>
#include "core/fresh_zero.h"

#include <algorithm>

#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/cpu/interpreter.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "core/bus/text_source.h"

namespace {
constexpr uint32_t kWords = DIRTY_RAM_BITMAP_WORDS;
uint32_t s_dirty[kWords];
uint32_t s_modified[kWords];
uint32_t s_diverged[kWords];
uint32_t s_foreign[kWords];
uint32_t s_watch[kWords];
// The watched words, one bit per word of RAM: the words the watched ranges
// cover (a watched page's other words hold no code any function was built
// from).
alignas(kPsxFreshPage) uint32_t s_watch_words[DIRTY_RAM_PC_BITMAP_WORDS];
alignas(kPsxFreshPage) uint32_t overlay_page_gen[DIRTY_RAM_PAGES];
uint32_t s_text_lo = 0, s_text_hi = 0;
uint8_t* s_text = nullptr;
uint32_t s_foreign_count = 0;
uint64_t s_native_blocked = 0;
uint32_t s_diverged_pages = 0;
uint64_t s_exact_mismatches = 0;
uint32_t s_mismatch[5];

inline bool test_bit(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
inline void set_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// -1 until read; then 0 or 1. A value counts when non-empty and not starting with "0".
int env_flag(const char* name, int& cache) {
    if (cache < 0) cache = psx_env_on(name) ? 1 : 0;
    return cache;
}
int s_force_interp = -1, s_shellwin_interp = -1;
inline bool force_interp() { return env_flag("PSX_FORCE_INTERP", s_force_interp) != 0; }

// The pages a range covers, clipped to RAM; false when it covers none.
bool page_span(uint32_t first, uint32_t length, uint32_t& p0, uint32_t& p1) {
    if (!length || first >= g_psx_ram_size) return false;
    const uint64_t last = std::min<uint64_t>(uint64_t(first) + length - 1, g_psx_ram_size - 1);
    p0 = first >> 12;
    p1 = uint32_t(last >> 12);
    return true;
}

inline uint32_t ram_offset(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    if (!(p & 0x1F800000u)) p &= g_psx_ram_mask;
    return p;
}

// Clears one page's 128-byte slice of a per-PC table with eight 16-byte
// stores. Code that stores beside itself (data in its own text page) comes
// here at every store; a string instruction's start-up cost, which the
// compiler picks for a plain memset of this size, is most of the work there.
inline void clear_slice(uint32_t* slice) {
    typedef uint32_t Lane __attribute__((vector_size(16), aligned(4), may_alias));
    const Lane zero = {0, 0, 0, 0};
    Lane* lanes = reinterpret_cast<Lane*>(slice);
    // (The empty statement keeps the stores from being merged back into a
    // memset call or string instruction.)
    for (int i = 0; i < 8; ++i) {
        lanes[i] = zero;
        __asm__ volatile("" : : "r"(lanes + i) : "memory");
    }
}

void clear_exec_slices(uint32_t page) {
    // 1,024 words per page: 32 bitmap words in each per-PC table.
    const uint32_t w0 = page * 32;
    clear_slice(&g_dirty_ram_exec_pc_bitmap[w0]);
    clear_slice(&g_dirty_ram_dispatch_pc_bitmap[w0]);
    for (auto& seg : g_dirty_ram_dispatch_seg_bitmap) clear_slice(&seg[w0]);
    clear_bit(g_dirty_ram_exec_page_bitmap, page);
    psx_interp_forget_marks();
}

// Whether a store of `width` bytes at RAM offset `address` touches a word
// that one of the per-PC tables marks (it ran, or was entered by the
// dirty-RAM dispatch). Only then do the page's marks go: data stored beside
// code (a program's variables in its own text page) leaves what is known
// about that code alone, so code that keeps storing there does not lose its
// marks at every store and mark its words again. Every run of known code is
// made of marked words, so no run can hold a word this leaves unmarked.
inline bool store_touches_marked_word(uint32_t address, uint32_t width) {
    const uint32_t end = std::min<uint32_t>(address + (width ? width - 1 : 0), g_psx_ram_size - 1);
    const uint32_t first = address >> 2, last = end >> 2;
    for (uint32_t w = first; w <= last; ++w) {
        const uint32_t i = w >> 5;
        const uint32_t marks = g_dirty_ram_exec_pc_bitmap[i] | g_dirty_ram_dispatch_pc_bitmap[i] |
                               g_dirty_ram_dispatch_seg_bitmap[0][i] | g_dirty_ram_dispatch_seg_bitmap[1][i] |
                               g_dirty_ram_dispatch_seg_bitmap[2][i];
        if ((marks >> (w & 31)) & 1u) return true;
    }
    return false;
}

// Whether a store of `width` bytes at RAM offset `address` touches a word
// a watched range covers.
inline bool store_touches_watched_word(uint32_t address, uint32_t width) {
    const uint32_t end = std::min<uint32_t>(address + (width ? width - 1 : 0), g_psx_ram_size - 1);
    for (uint32_t w = address >> 2; w <= end >> 2; ++w)
        if (test_bit(s_watch_words, w)) return true;
    return false;
}

void mark_diverged(uint32_t page) {
    if (!test_bit(s_diverged, page)) {
        set_bit(s_diverged, page);
        ++s_diverged_pages;
    }
}

}  // namespace

extern "C" {

uint32_t g_dirty_ram_code_gen = 0;
uint32_t g_text_image_lo = 0x10000u;
alignas(kPsxFreshPage) uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
alignas(kPsxFreshPage) uint32_t g_dirty_ram_dispatch_seg_bitmap[3][DIRTY_RAM_PC_BITMAP_WORDS];

void dirty_ram_note_kernel_store(uint32_t phys) {
    if (phys >= 0x10000u || phys >= g_psx_ram_size) return;
    const uint32_t page = phys >> 12;
    if (!test_bit(s_dirty, page)) {
        set_bit(s_dirty, page);
        ++g_dirty_ram_code_gen;
    }
}

int dirty_ram_is_dirty(uint32_t address) {
    const uint32_t off = ram_offset(address);
    if (off >= g_psx_ram_size) return 0;
    if (off >= 0x10000u && force_interp()) return 1;
    if (off >= 0x30000u && off <= 0x5AFFFu && env_flag("PSX_SHELLWIN_INTERP", s_shellwin_interp)) return 1;
    if (off >= g_overlay_region_floor) return 1;
    if (off >= 0x10000u && off < g_text_image_lo) return 1;
    return test_bit(s_dirty, off >> 12);
}

int dirty_ram_is_dirty_noting(uint32_t address, DirtyRamPageMemo* memo) {
    if (!dirty_ram_is_dirty(address)) return 0;
    // The answer holds for the whole page while the region bounds lie on
    // page edges (the switches behind force_interp and the shell window are
    // read once per boot, and a boot moves the generation on).
    if (((g_overlay_region_floor | g_text_image_lo) & 0xFFFu) == 0) {
        memo->page = (address & 0x1FFFFFFFu) >> 12;
        memo->gen = g_dirty_ram_code_gen;
    }
    return 1;
}

void dirty_ram_mark_executable_range(uint32_t first, uint32_t length) {
    uint32_t p0, p1;
    if (!page_span(first & 0x1FFFFFFFu, length, p0, p1)) return;
    for (uint32_t p = p0; p <= p1; ++p) set_bit(s_dirty, p);
    ++g_dirty_ram_code_gen;
}

void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000u) return;
    const uint32_t lo = std::max(g_text_image_lo, 0x10000u);
    const uint32_t hi = std::min(g_overlay_region_floor, g_psx_ram_size);
    if (lo >= hi) return;
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) clear_bit(s_dirty, p);
    ++g_dirty_ram_code_gen;  // pages found dirty before may be clean now
}

const uint32_t* dirty_ram_get_bitmap(void) { return s_dirty; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kWords ? s_dirty[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> 12) + 31) >> 5; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
    std::memset(s_dirty, 0, sizeof s_dirty);
    const uint32_t count = std::min(n, dirty_ram_get_bitmap_word_count());
    if (words) std::memcpy(s_dirty, words, count * sizeof(uint32_t));
    ++g_dirty_ram_code_gen;
}

void dirty_ram_reset_for_boot(void) {
    dirty_ram_dispatch_reset_for_boot();
    s_force_interp = s_shellwin_interp = -1;  // a new boot reads its switches again
    std::memset(s_dirty, 0, sizeof s_dirty);
    std::memset(s_modified, 0, sizeof s_modified);
    std::memset(s_diverged, 0, sizeof s_diverged);
    s_diverged_pages = 0;
    std::memset(s_watch, 0, sizeof s_watch);
    psx_clear_fresh(s_watch_words, sizeof s_watch_words);
    psx_clear_fresh(overlay_page_gen, sizeof overlay_page_gen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    psx_clear_fresh(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    psx_interp_forget_marks();
    psx_clear_fresh(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    psx_clear_fresh(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    ++g_dirty_ram_code_gen;
}

void dirty_ram_register_text_image(uint32_t base, uint8_t* bytes, uint32_t size) {
    if (!bytes || !size || base >= g_psx_ram_size) return;
    s_text = bytes;
    s_text_lo = base;
    s_text_hi = base + std::min(size, g_psx_ram_size - base);
    std::memset(s_modified, 0, sizeof s_modified);
    std::memset(s_diverged, 0, sizeof s_diverged);
    std::memset(s_foreign, 0, sizeof s_foreign);
    s_foreign_count = 0;
    s_native_blocked = 0;
    s_diverged_pages = 0;
    s_exact_mismatches = 0;
    std::memset(s_mismatch, 0, sizeof s_mismatch);
    psx_interp_text_image_changed();
}

int dirty_ram_text_image_registered(void) { return s_text != nullptr; }

void dirty_ram_forget_text_image(void) {
    if (!s_text) return;
    s_text = nullptr;
    s_text_lo = s_text_hi = 0;
    std::memset(s_modified, 0, sizeof s_modified);
    std::memset(s_diverged, 0, sizeof s_diverged);
    std::memset(s_foreign, 0, sizeof s_foreign);
    s_foreign_count = 0;
    s_diverged_pages = 0;
    psx_interp_text_image_changed();
}

int dirty_ram_text_image_range(uint32_t* out_lo, uint32_t* out_hi) {
    if (out_lo) *out_lo = s_text ? s_text_lo : 0;
    if (out_hi) *out_hi = s_text ? s_text_hi : 0;
    return s_text != nullptr;
}

void dirty_ram_text_note_store(uint32_t phys, uint32_t value, uint32_t width) {
    if (!s_text || phys < s_text_lo || phys >= s_text_hi) return;
    const uint8_t* img = s_text + (phys - s_text_lo);
    for (uint32_t k = 0; k < width && phys + k < s_text_hi; ++k) {
        if (img[k] != uint8_t(value >> (8 * k))) {
            set_bit(s_modified, (phys + k) >> 12);
            return;
        }
    }
}

int dirty_ram_text_native_ok(uint32_t address) {
    if (force_interp() && address > 0xFFFFu) return 0;
    if (!s_text || address < s_text_lo || address >= s_text_hi) return !dirty_ram_is_dirty(address);
    const uint32_t page = address >> 12;
    if ((s_foreign_count && test_bit(s_foreign, page)) || test_bit(s_diverged, page)) {
        ++s_native_blocked;
        return 0;
    }
    if (test_bit(s_modified, page) || test_bit(s_dirty, page)) {
        const uint32_t n = std::min(s_text_hi - address, 256u);
        if (std::memcmp(memory_get_ram_ptr() + address, s_text + (address - s_text_lo), n) != 0) {
            mark_diverged(page);
            ++s_native_blocked;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const DirtyRamRange* ranges, uint32_t count) {
    if (!ranges || !count || !s_text || force_interp()) return 0;
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = ranges[i].address, n = ranges[i].length;
        if (!n || a < s_text_lo || a >= s_text_hi || n > s_text_hi - a) {
            ++s_native_blocked;
            return 0;
        }
        const uint32_t p0 = a >> 12, p1 = (a + n - 1) >> 12;
        bool compare = false;
        for (uint32_t p = p0; p <= p1; ++p) {
            if (s_foreign_count && test_bit(s_foreign, p)) {
                ++s_native_blocked;
                return 0;
            }
            if (test_bit(s_modified, p) || test_bit(s_dirty, p)) compare = true;
        }
        if (!compare) continue;
        const uint8_t* img = s_text + (a - s_text_lo);
        if (std::memcmp(ram + a, img, n) == 0) continue;
        uint32_t k = 0;
        while (ram[a + k] == img[k]) ++k;
        s_mismatch[0] = a;
        s_mismatch[1] = n;
        s_mismatch[2] = a + k;
        s_mismatch[3] = ram[a + k];
        s_mismatch[4] = img[k];
        ++s_exact_mismatches;
        ++s_native_blocked;
        return 0;
    }
    return 1;
}

void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (!s_text || !bytes || !length) return;
    const uint64_t end = std::min<uint64_t>(uint64_t(address) + length, s_text_hi);
    const uint32_t lo = std::max(address, s_text_lo);
    if (lo >= end) return;
    const uint32_t n = uint32_t(end - lo);
    const uint8_t* src = bytes + (lo - address);
    uint8_t* img = s_text + (lo - s_text_lo);
    if (std::memcmp(img, src, n) == 0) return;
    std::memmove(img, src, n);
    for (uint32_t p = lo >> 12; p <= uint32_t((end - 1) >> 12); ++p)
        if (test_bit(s_diverged, p)) {
            clear_bit(s_diverged, p);
            if (s_diverged_pages) --s_diverged_pages;
        }
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* bytes, uint32_t length, uint32_t offset,
                                          uint32_t* out_first_foreign) {
    std::memset(s_foreign, 0, sizeof s_foreign);
    if (out_first_foreign) *out_first_foreign = 0;
    if (length >= g_psx_ram_size) {
        s_foreign_count = 0;
        return 0;
    }
    s_foreign_count = psx_text_source_mismatch(bytes, length, offset, s_text_lo, s_text_hi, s_text, s_foreign,
                                               kWords, out_first_foreign);
    return s_foreign_count;
}

uint32_t dirty_ram_text_foreign_pages(void) { return s_foreign_count; }
uint64_t dirty_ram_text_native_blocked(void) { return s_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return s_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kWords ? s_modified[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kWords ? s_diverged[i] : 0; }
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t i) { return i < kWords ? s_foreign[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(uint64_t* out_count, uint32_t out_record[5]) {
    if (out_count) *out_count = s_exact_mismatches;
    if (out_record) std::memcpy(out_record, s_mismatch, sizeof s_mismatch);
}

void dirty_ram_text_guard_resync_after_restore(void) {
    std::memset(s_modified, 0, sizeof s_modified);
    std::memset(s_diverged, 0, sizeof s_diverged);
    s_diverged_pages = 0;
    if (!s_text) return;
    const uint32_t hi = std::min(s_text_hi, g_psx_ram_size);
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t a = s_text_lo; a < hi;) {
        const uint32_t next = std::min((a & ~0xFFFu) + 0x1000u, hi);
        if (std::memcmp(ram + a, s_text + (a - s_text_lo), next - a) != 0) set_bit(s_modified, a >> 12);
        a = next;
    }
}

void overlay_watch_set_range(uint32_t first, uint32_t length) {
    uint32_t p0, p1;
    first &= 0x1FFFFFFFu;
    if (!page_span(first, length, p0, p1)) return;
    for (uint32_t p = p0; p <= p1; ++p) set_bit(s_watch, p);
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(first) + length - 1, g_psx_ram_size - 1));
    for (uint32_t w = first >> 2; w <= last >> 2; ++w) set_bit(s_watch_words, w);
}

// A page no longer watched forgets all its words.
void overlay_watch_clear_range(uint32_t first, uint32_t length) {
    uint32_t p0, p1;
    if (!page_span(first & 0x1FFFFFFFu, length, p0, p1)) return;
    for (uint32_t p = p0; p <= p1; ++p) {
        clear_bit(s_watch, p);
        std::memset(&s_watch_words[p * 32], 0, 32 * sizeof(uint32_t));
    }
}

void overlay_watch_note_write(uint32_t address, uint32_t width) {
    if (address >= g_psx_ram_size) return;
    const uint32_t page = address >> 12;
    if (test_bit(g_dirty_ram_exec_page_bitmap, page) && store_touches_marked_word(address, width))
        clear_exec_slices(page);
    // Only a store into a word a watched range covers can change what a
    // function was built from: data stored beside code in a watched page
    // (a program's variables in its own text page) leaves the page's
    // generation, and so every validation made of it, alone.
    if (test_bit(s_watch, page) && store_touches_watched_word(address, width)) {
        ++overlay_page_gen[page];
        g_psx_core_hooks.overlay_note_code_write();
        g_psx_core_hooks.overlay_active_write_check(address, width);
    }
}

const uint32_t* overlay_watch_page_bitmap(void) { return s_watch; }

uint32_t overlay_watch_pagegen_sum(uint32_t first, uint32_t length) {
    uint32_t p0, p1;
    if (!page_span(first & 0x1FFFFFFFu, length, p0, p1)) return 0;
    uint32_t sum = 0;
    for (uint32_t p = p0; p <= p1; ++p) sum += overlay_page_gen[p];
    return sum;
}

void overlay_watch_invalidate_after_ram_restore(void) {
    for (auto& g : overlay_page_gen) ++g;
    g_psx_core_hooks.overlay_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    g_psx_core_hooks.overlay_resync_after_restore();
}

}  // extern "C"
