// Per-page RAM state written by the store path: the dirty-page bitmap, the
// text image with its modified bitmap, and the overlay watch.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_dirty_ram_code_gen;
extern uint32_t g_text_image_lo;

// Kernel-area store (address below 0x10000): marks its page dirty.
void dirty_ram_note_kernel_store(uint32_t physical_address);
int dirty_ram_is_dirty(uint32_t address);
void dirty_ram_mark_executable_range(uint32_t first, uint32_t length);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
void dirty_ram_reset_for_boot(void);

void dirty_ram_register_text_image(uint32_t base, const uint8_t* bytes, uint32_t size);
int dirty_ram_text_image_registered(void);
// Store path: sets the page's modified bit when the store changes the image's bytes.
void dirty_ram_text_note_store(uint32_t physical_address, uint32_t value, uint32_t width);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);

void overlay_watch_set_range(uint32_t first, uint32_t length);
void overlay_watch_clear_range(uint32_t first, uint32_t length);
void overlay_watch_note_write(uint32_t address, uint32_t width);
uint32_t overlay_watch_pagegen_sum(uint32_t first, uint32_t length);

}  // extern "C"
