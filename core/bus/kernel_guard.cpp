/*
 * Keeps one cached verdict per row of the kernel body table. A row starts unchecked, turns clean
 * or dirty when a dispatch query first compares its RAM body with the ROM, and returns to
 * unchecked when a reported write hits it. The first dispatch query also fixes the configuration
 * from the environment and the BIOS image, and that choice holds until the boot reset. The bus
 * reports single stores and host code reports ranges; neither drops a verdict unless the mode is
 * on.
 */
#include "core/bus/kernel_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fresh_zero.h"
#include "core/env_switch.h"
#include "core/bus/memory.h"
#include "gpu/gpu_device.h"

namespace {

constexpr uint32_t kRomBytes = 524288;

int s_state = -1;
const char* s_off_reason = "";
// RAM address a in the window pairs with ROM offset s_rom_off + (a - s_ram_lo).
uint32_t s_ram_lo = 0, s_len = 0, s_rom_off = 0;
const PsxBiosPatchRange* s_ranges = nullptr;
uint32_t s_range_count = 0;
bool s_paranoid = false;
// Indexed by the row number from find_row, so it runs parallel to psx_bios_kernel_bodies.
alignas(kPsxFreshPage) uint8_t kbless_state[PSX_KBLESS_MAX_ENTRIES];  // 0 unchecked, 1 clean, 2 dirty

uint64_t s_allowed, s_first_cmp, s_invalidated, s_skipped;
uint64_t s_par_recmp, s_par_bytes, s_par_clean_diff, s_par_dirty_equal;

void decide() {
    s_state = psx_env_starts("PSX_KERNEL_BLESS", '0') ? 0 : 1;
    s_off_reason = s_state ? "" : "PSX_KERNEL_BLESS=0";
    // Runs even with the mode switched off. Past this check a row number from find_row fits
    // kbless_state.
    if (psx_bios_kernel_body_count > PSX_KBLESS_MAX_ENTRIES) {
        std::fprintf(stderr,
                     "FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                     psx_bios_kernel_body_count, unsigned(PSX_KBLESS_MAX_ENTRIES));
        std::exit(1);
    }
    s_ram_lo = psx_bios_image.kbless_ram_lo;
    // An inverted window becomes length 0 here; a plain unsigned subtraction would wrap to a huge
    // length.
    s_len = psx_bios_image.kbless_ram_hi > s_ram_lo ? psx_bios_image.kbless_ram_hi - s_ram_lo : 0;
    s_rom_off = psx_bios_image.kbless_rom_off;
    s_ranges = psx_bios_kernel_patch_ranges;
    // With the ranges switched off, patched bytes are compared too, so a body the kernel has
    // patched turns dirty.
    s_range_count = psx_env_starts("PSX_KERNEL_PATCH_RANGES", '0') ? 0 : psx_bios_kernel_patch_range_count;
    if (!s_ranges) s_range_count = 0;
    const bool diag = psx_env_starts("PSX_KERNEL_BLESS_SOURCE_DIAG", '1');
    // Tested only while still on, so an earlier off reason is kept.
    if (s_state && source_gpu_runtime_active() && !diag) {
        s_state = 0;
        s_off_reason = "source mode";
    }
    if (s_len == 0) {
        if (s_state) {
            s_state = 0;
            s_off_reason = "image has no bless window";
        }
    } else if (s_state && psx_env_starts("PSX_KERNEL_BLESS_PARANOID", '1')) {
        s_paranoid = true;
        std::fprintf(stderr,
                     "fennrel: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n");
    }
    // The 64-bit sum cannot wrap: offset 0x70000 plus length 0x10000 is 0x80000, exactly the ROM
    // size, and passes; one byte more ends the run.
    if (s_len && uint64_t(s_rom_off) + s_len > kRomBytes) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_rom_off, s_len, kRomBytes);
        std::exit(1);
    }
    if (s_state)
        std::printf("fennrel: kernel bless: on%s\n",
                    source_gpu_runtime_active() && diag
                        ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a qualified configuration)"
                        : "");
    else
        std::printf("fennrel: kernel bless: off (%s)\n", s_off_reason);
    std::fflush(stdout);
}

// Binary search of the body rows by key; -1 when absent.
int find_row(uint32_t key) {
    const PsxBiosKernelBody* rows = psx_bios_kernel_bodies;
    if (!rows) return -1;
    uint32_t lo = 0, hi = psx_bios_kernel_body_count;
    // Lower-bound search, so rows must be sorted by ascending key. With keys 10, 20, 30 and a
    // search for 20, [0,3) narrows to [0,1), then to [1,1), giving row 1.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (rows[mid].key < key) lo = mid + 1;
        else hi = mid;
    }
    return (lo < psx_bios_kernel_body_count && rows[lo].key == key) ? int(lo) : -1;
}

bool body_differs(const PsxBiosKernelBody& b) {
    return psx_kernel_patch_cmp(s_ranges, s_range_count, memory_get_ram_ptr(), memory_get_bios_ptr(), s_ram_lo,
                                s_rom_off, b.body_start, b.body_end, &s_skipped) != 0;
}

// Compares RAM[a, b) with the ROM copy; spans outside the window or the ROM count as different.
bool span_differs(const uint8_t* ram, const uint8_t* rom, uint32_t ram_lo, uint32_t rom_off, uint32_t a,
                  uint32_t b) {
    if (a >= b) return false;
    if (a < ram_lo) return true;
    // With ram_lo 0x500 and rom_off 0x10000, RAM 0x520 is compared with ROM offset 0x10020.
    const uint64_t rom_at = uint64_t(rom_off) + (a - ram_lo);
    if (uint64_t(b) > PSX_RAM_BUFFER_BYTES || rom_at + (b - a) > kRomBytes) return true;
    return std::memcmp(ram + a, rom + rom_at, b - a) != 0;
}

void reset_judged_rows() {
    const uint32_t n = psx_bios_kernel_body_count < PSX_KBLESS_MAX_ENTRIES ? psx_bios_kernel_body_count
                                                                           : uint32_t(PSX_KBLESS_MAX_ENTRIES);
    for (uint32_t i = 0; i < n; ++i)
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            ++s_invalidated;
        }
}

}  // namespace

extern "C" {

// Compares the gaps between patch ranges, which must be in ascending order because the walk stops
// at the first range starting at or past end. For body [0x100,0x200) and range [0x140,0x150), it
// compares [0x100,0x140) and then [0x150,0x200). Null ranges mean the whole body is compared; an
// empty body counts as equal.
int psx_kernel_patch_cmp(const PsxBiosPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t ram_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skipped) {
    uint32_t c = start;
    for (uint32_t i = 0; ranges && i < count && c < end; ++i) {
        const PsxBiosPatchRange& r = ranges[i];
        if (r.end <= c) continue;
        if (r.start >= end) break;
        // A range that starts before c leaves an empty span, which counts as equal.
        if (span_differs(ram, rom, ram_lo, rom_off, c, r.start)) return 1;
        if (skipped) ++*skipped;
        // Clamped so that a patch running past the body leaves no tail to compare.
        c = r.end < end ? r.end : end;
    }
    return (c < end && span_differs(ram, rom, ram_lo, rom_off, c, end)) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxBiosPatchRange* ranges, uint32_t count, uint32_t address) {
    for (uint32_t i = 0; ranges && i < count; ++i)
        if (ranges[i].end == address) return 1;
    return 0;
}

// Before the configuration is fixed this reads the image's own table; afterwards it reads the list
// in force, which may be empty.
int psx_kernel_patch_range_ends_at(uint32_t address) {
    const uint32_t n = s_state < 0 ? psx_bios_kernel_patch_range_count : s_range_count;
    const PsxBiosPatchRange* r = s_state < 0 ? psx_bios_kernel_patch_ranges : s_ranges;
    return psx_kernel_patch_ends_at(r, n, address);
}

int psx_kernel_bless_dispatchable(uint32_t key) {
    if (s_state < 0) decide();
    if (s_state != 1) return 0;
    // One unsigned test covers both sides: a key below the window wraps to a huge value and fails
    // as well.
    if (key - s_ram_lo >= s_len) return 0;
    const int row = find_row(key);
    if (row < 0) return 0;
    const PsxBiosKernelBody& b = psx_bios_kernel_bodies[row];
    uint8_t& v = kbless_state[row];
    // Rows not yet judged skip this and get their normal first comparison below.
    if (s_paranoid && v) {
        ++s_par_recmp;
        s_par_bytes += b.body_end > b.body_start ? b.body_end - b.body_start : 0;
        const bool differs = body_differs(b);
        // RAM changed without a report reaching this row. It is demoted and refused at once; only
        // the first 16 cases are printed, but all are counted.
        if (v == 1 && differs) {
            if (s_par_clean_diff++ < 16)
                std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                             b.key, b.body_start, b.body_end);
            v = 2;
            return 0;
        }
        // Only counted: the row stays dirty and is refused below.
        if (v == 2 && !differs) ++s_par_dirty_equal;
    }
    // A dirty row is refused without comparing again until an invalidation makes it unchecked.
    if (v == 2) return 0;
    if (v == 0) {
        ++s_first_cmp;
        if (body_differs(b)) {
            v = 2;
            return 0;
        }
        v = 1;
    }
    ++s_allowed;
    return 1;
}

// The bus calls this before the bytes land in RAM, so the row is only marked unchecked; comparing
// here would judge the old contents.
void psx_kernel_bless_note_store(uint32_t p) {
    if (s_state != 1 || p >= 0x10000u || p - s_ram_lo >= s_len) return;
    const uint32_t n = psx_bios_kernel_body_count < PSX_KBLESS_MAX_ENTRIES ? psx_bios_kernel_body_count
                                                                           : uint32_t(PSX_KBLESS_MAX_ENTRIES);
    // No early exit, since one address may lie in several bodies.
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosKernelBody& b = psx_bios_kernel_bodies[i];
        if (kbless_state[i] && p >= b.body_start && p < b.body_end) {
            kbless_state[i] = 0;
            ++s_invalidated;
        }
    }
}

// The caller must write RAM first, because the low shadow is copied from it here.
void psx_kernel_bless_note_range(uint32_t start, uint32_t length) {
    const uint64_t end64 = uint64_t(start) + length;
    // Saturates instead of wrapping: start 0xFFFFFFF0 with length 0x20 ends at 0xFFFFFFFF.
    const uint32_t end = end64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end64);
    // Done in every mode, since the shadow of the first 16 bytes does not depend on verdicts.
    if (start <= 15) memory_sync_low_ram_shadow(start, end < 16 ? end : 16);
    if (s_state != 1 || !length) return;
    // Any overlap drops all judged rows, not just those the range touches.
    if (end > s_ram_lo && start < s_ram_lo + s_len) reset_judged_rows();
}

// Drops verdicts without adding to the invalidation count; configuration and counters stay.
void psx_kernel_bless_resync_after_restore(void) { std::memset(kbless_state, 0, sizeof kbless_state); }

void psx_kernel_bless_reset_for_boot(void) {
    // Makes the next dispatch query read the environment and image again.
    s_state = -1;
    s_off_reason = "";
    s_ram_lo = s_len = s_rom_off = 0;
    s_ranges = nullptr;
    s_range_count = 0;
    s_paranoid = false;
    psx_clear_fresh(kbless_state, sizeof kbless_state);
    s_allowed = s_first_cmp = s_invalidated = s_skipped = 0;
    s_par_recmp = s_par_bytes = s_par_clean_diff = s_par_dirty_equal = 0;
}

void psx_kernel_bless_stats(uint64_t out[8]) {
    // Clamped because statistics may be asked for before the table size has been checked; out[0]
    // still reports the full count.
    const uint32_t n = psx_bios_kernel_body_count < PSX_KBLESS_MAX_ENTRIES ? psx_bios_kernel_body_count
                                                                           : uint32_t(PSX_KBLESS_MAX_ENTRIES);
    uint64_t clean = 0, dirty = 0;
    for (uint32_t i = 0; i < n; ++i) {
        clean += kbless_state[i] == 1;
        dirty += kbless_state[i] == 2;
    }
    out[0] = psx_bios_kernel_body_count;
    out[1] = clean;
    out[2] = dirty;
    out[3] = s_allowed;
    out[4] = s_first_cmp;
    out[5] = s_invalidated;
    out[6] = s_state < 0 ? psx_bios_kernel_patch_range_count : s_range_count;
    out[7] = s_skipped;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
    out[0] = s_paranoid ? 1 : 0;
    out[1] = s_par_recmp;
    out[2] = s_par_bytes;
    out[3] = s_par_clean_diff;
    out[4] = s_par_dirty_equal;
}

// Lets a caller test the table size without the exit taken when the configuration is fixed.
int psx_kernel_bless_table_fits(uint32_t* out_rows, uint32_t* out_capacity) {
    if (out_rows) *out_rows = psx_bios_kernel_body_count;
    if (out_capacity) *out_capacity = PSX_KBLESS_MAX_ENTRIES;
    return psx_bios_kernel_body_count <= PSX_KBLESS_MAX_ENTRIES ? 1 : 0;
}

// Does not trigger the decision, so it gives -1 until the first dispatch query after a boot reset.
int psx_kernel_bless_state(void) { return s_state; }
const char* psx_kernel_bless_off_reason(void) { return s_off_reason; }

}  // extern "C"
