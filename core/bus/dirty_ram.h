// Per-page RAM state that decides whether a guest PC may run compiled code:
// the dirty-page bitmap (code loaded or written at run time), the text image
// (the bytes the compiled game code was built from) with its modified,
// diverged and foreign page bitmaps, and the overlay watch with its per-page
// write generations. Pages are 4 KiB; every bitmap has 64 words (8 MiB).
#pragma once

#include <cstdint>

extern "C" {

enum { DIRTY_RAM_BITMAP_WORDS = 64, DIRTY_RAM_PAGES = 2048 };

extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_text_image_lo;

// Per-PC bitmaps of the dirty-RAM dispatch (one bit per RAM word): PCs
// dispatched, and the same split by segment (KUSEG, KSEG0, KSEG1).
enum { DIRTY_RAM_PC_BITMAP_WORDS = 65536 };
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_PC_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][DIRTY_RAM_PC_BITMAP_WORDS];

// Dirty pages.
void dirty_ram_note_kernel_store(uint32_t physical_address);  // store below 0x10000
int dirty_ram_is_dirty(uint32_t address);
// The page a caller last found dirty, in the dirty pages' generation then
// (g_dirty_ram_code_gen moves whenever a page's state changes): while the
// generation holds, any address of that page is dirty without a new look.
// A memo starts as {0xFFFFFFFF, 0}.
struct DirtyRamPageMemo {
    uint32_t page, gen;
};
int dirty_ram_is_dirty_noting(uint32_t address, DirtyRamPageMemo* memo);
inline int dirty_ram_is_dirty_memo(uint32_t address, DirtyRamPageMemo* memo) {
    if (((address & 0x1FFFFFFFu) >> 12) == memo->page && memo->gen == g_dirty_ram_code_gen) return 1;
    return dirty_ram_is_dirty_noting(address, memo);
}
void dirty_ram_mark_executable_range(uint32_t first, uint32_t length);
void dirty_ram_clear_image_baseline(void);
const uint32_t* dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
void dirty_ram_reset_for_boot(void);

// Text image. The image buffer belongs to the caller and must outlive the
// registration; blessing rewritten text copies the new bytes into it.
void dirty_ram_register_text_image(uint32_t base, uint8_t* bytes, uint32_t size);
int dirty_ram_text_image_registered(void);
// Drops the registration (its buffer is about to go).
void dirty_ram_forget_text_image(void);
int dirty_ram_text_image_range(uint32_t* out_lo, uint32_t* out_hi);
// Store path: sets the page's modified bit when the store changes the image's bytes.
void dirty_ram_text_note_store(uint32_t physical_address, uint32_t value, uint32_t width);
int dirty_ram_text_native_ok(uint32_t address);
struct DirtyRamRange {
    uint32_t address;
    uint32_t length;
};
int dirty_ram_text_native_ok_ranges(const DirtyRamRange* ranges, uint32_t count);
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
// Compares a source image placed at RAM offset `offset` with the text image and
// fills the foreign-page bitmap; returns the foreign page count.
uint32_t dirty_ram_text_note_source_image(const uint8_t* bytes, uint32_t length, uint32_t offset,
                                          uint32_t* out_first_foreign);
uint32_t dirty_ram_text_foreign_pages(void);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t i);
// Record: range start, range length, first differing address, RAM byte, image byte.
void dirty_ram_text_exact_mismatch_stats(uint64_t* out_count, uint32_t out_record[5]);
void dirty_ram_text_guard_resync_after_restore(void);

// Overlay watch.
void overlay_watch_set_range(uint32_t first, uint32_t length);
void overlay_watch_clear_range(uint32_t first, uint32_t length);
void overlay_watch_note_write(uint32_t address, uint32_t width);
// The watched pages, one bit per 4 KiB page of RAM (DIRTY_RAM_BITMAP_WORDS
// words): a store to one of them takes the bus's whole path.
const uint32_t* overlay_watch_page_bitmap(void);
uint32_t overlay_watch_pagegen_sum(uint32_t first, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);

}  // extern "C"

static_assert(sizeof(DirtyRamRange) == 8);
