// Kernel code guard: decides per kernel function whether native code compiled
// from the BIOS ROM may stand in for the kernel's RAM copy. A function's RAM
// body is compared with the ROM (outside the kernel's own patch ranges) the
// first time it is asked for; any write into the kernel window drops the
// cached verdicts.
#pragma once

#include <cstdint>

#include "core/bios/bios_backend.h"

extern "C" {

enum { PSX_KBLESS_MAX_ENTRIES = 0x4000 };

// 1 when the kernel function entered at key may run natively now.
int psx_kernel_bless_dispatchable(uint32_t key);
// 1 when RAM[start, end) differs from the ROM outside the patch ranges.
int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t ram_lo, uint32_t rom_off, uint32_t start,
                         uint32_t end, uint64_t* skipped);
int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, uint32_t count, uint32_t address);
int psx_kernel_patch_range_ends_at(uint32_t address);

// Host code that writes guest RAM directly reports the range here.
void psx_kernel_bless_note_range(uint32_t start, uint32_t length);
// Bus store path: a guest store into RAM below 0x10000.
void psx_kernel_bless_note_store(uint32_t physical_address);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

// Row count, clean rows, dirty rows, dispatches allowed, first comparisons,
// invalidations, patch range count, patch ranges skipped.
void psx_kernel_bless_stats(uint64_t out[8]);
// Paranoid flag, re-comparisons, bytes re-compared, clean-but-different, dirty-but-equal.
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);
int psx_kernel_bless_table_fits(uint32_t* out_rows, uint32_t* out_capacity);
int psx_kernel_bless_state(void);  // -1 undecided, 0 off, 1 on
const char* psx_kernel_bless_off_reason(void);

}  // extern "C"
