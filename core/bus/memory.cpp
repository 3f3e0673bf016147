#include "core/bus/memory.h"
#include "core/checked_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "core/clock/clock.h"
#include "core/clock/poll_skip.h"
#include "core/dma/dma.h"
#include "core/bus/dirty_ram.h"
#include "core/env_switch.h"
#include "core/fresh_zero.h"
#include "core/diag/device_rings.h"
#include "core/diag/fntrace.h"
#include "core/bus/kernel_guard.h"
#include "core/bios/bios_backend.h"
#include "core/cpu/icache.h"
#include "core/cpu/traps.h"
#include "core/irq/interrupts.h"
#include "core/bus/io_ports.h"
#include "core/irq/irq.h"
#include "core/cpu/ls_shadow.h"
#include "core/bus/mod_memory.h"
#include "core/hooks.h"
#include "gpu/gpu_device.h"

#if __has_include("geometry/pgxp.h")
#include "geometry/pgxp.h"
#define FENNREL_HAVE_PGXP 1
#endif

namespace {

alignas(kPsxFreshPage) uint8_t ram[PSX_RAM_BUFFER_BYTES];  // page-aligned: its first 64 KiB are mapped at once
alignas(64) uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];
alignas(64) uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
alignas(64) uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
alignas(64) uint8_t bios_rom[PSX_BIOS_BYTES];  // the boot ROM when its bytes are copied in
// The boot ROM the bus reads: bios_rom, or an image that lasts as long as the
// process (the program's own), read where it lies: no 512 KiB copy and no
// page of fresh memory touched for it.
const uint8_t*& s_rom = g_psx_rom_view;

uint32_t cache_control = 0;
uint32_t* s_sr = nullptr;
bool s_ram_8mb_requested = false;
uint32_t s_bios_sum = 0;
uint32_t s_bios_crc = 0;
bool s_bios_loaded = false;  // the sum and the CRC-32 are those of the ROM at s_rom
int s_shadow_op = 0;  // a load-store shadow operation is under way

uint8_t low_ram_shadow[16];
uint8_t low_ram_at_entry[16];
bool low_ram_at_entry_valid = false;
int s_low_ram_view_old = 0;
uint8_t* s_low_ram_view = nullptr;  // RAM copy with the shadow bytes in front

int s_card_evcb_protect = -1;

constexpr uint32_t kScratchBase = 0x1F800000u;
constexpr uint32_t kIoBase = 0x1F801000u;
constexpr uint32_t kIoEnd = 0x1F804000u;
constexpr uint32_t kBiosBase = 0x1FC00000u;
constexpr uint32_t kModBase = 0x1F000000u;
constexpr uint32_t kGpuDmaBase = 0x00800000u;

inline bool source_mode() { return source_gpu_runtime_active() != 0; }
inline bool dma_executing() { return g_dma_exec_depth != 0; }

// Little-endian load/store of W bytes at `off` in a buffer whose offsets wrap
// at `wrap_mask`; an access that would run past the end wraps byte by byte.
template <unsigned W>
inline uint32_t load_le(const uint8_t* buf, uint32_t off, uint32_t wrap_mask) {
    if (((off + W - 1) & wrap_mask) == off + W - 1) {
        uint32_t v = 0;
        std::memcpy(&v, buf + off, W);
        return v;
    }
    uint32_t v = 0;
    for (unsigned k = 0; k < W; ++k) v |= uint32_t(buf[(off + k) & wrap_mask]) << (8 * k);
    return v;
}

template <unsigned W>
inline void store_le(uint8_t* buf, uint32_t off, uint32_t wrap_mask, uint32_t v) {
    if (((off + W - 1) & wrap_mask) == off + W - 1) {
        std::memcpy(buf + off, &v, W);
        return;
    }
    for (unsigned k = 0; k < W; ++k) buf[(off + k) & wrap_mask] = uint8_t(v >> (8 * k));
}

inline uint32_t ram_word_at(uint32_t off) { return load_le<4>(ram, off & g_psx_ram_mask, g_psx_ram_mask); }

template <unsigned W>
constexpr uint32_t all_ones() {
    return W == 4 ? 0xFFFFFFFFu : (W == 2 ? 0xFFFFu : 0xFFu);
}

void invalidate_precision_word(uint32_t phys) {
#ifdef FENNREL_HAVE_PGXP
    pgxp_invalidate_word(phys);
#else
    (void)phys;
#endif
}

template <unsigned W>
uint32_t read_raw(uint32_t address) {
    if (address >= 0xC0000000u) {
        if (W == 4 && address == PSX_CACHE_CONTROL_ADDR) return cache_control;
        ++g_kseg2_ignored_reads;
        return 0;
    }
    uint32_t p = address & 0x1FFFFFFFu;
    if (!(p & 0x1F800000u)) {
        p &= g_psx_ram_mask;
        const uint32_t v = load_le<W>(ram, p, g_psx_ram_mask);
        if (W == 4 && g_ram_read_watch_active) g_psx_core_hooks.debug_trace_ram_read_watch(p, v);
        return v;
    }
    if (p < 0x01000000u) {
        const uint32_t off = p - kGpuDmaBase;
        if (g_mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_BYTES && uint64_t(off) + W <= g_mod_gpu_dma_memory_used)
            return load_le<W>(mod_gpu_dma_memory, off, 0xFFFFFFFFu);
        return 0;
    }
    if (p >= kModBase) {
        const uint32_t off = p - kModBase;
        if (g_mod_memory_used <= PSX_MOD_MEMORY_BYTES && uint64_t(off) + W <= g_mod_memory_used)
            return load_le<W>(mod_memory, off, 0xFFFFFFFFu);
        if (p < kScratchBase) return source_mode() ? 0 : all_ones<W>();
    }
    if (p < kScratchBase + PSX_SCRATCHPAD_BYTES && p >= kScratchBase)
        return load_le<W>(scratchpad, p - kScratchBase, PSX_SCRATCHPAD_BYTES - 1);
    if (p >= kIoBase && p < kIoEnd) {
        if (W == 4) return mmio_read32(p);
        if (W == 2) return mmio_read16(p);
        return mmio_read8(p);
    }
    if (p >= kBiosBase && p < kBiosBase + PSX_BIOS_BYTES)
        return load_le<W>(s_rom, p - kBiosBase, PSX_BIOS_BYTES - 1);
    return 0;
}

bool card_event_guard(uint32_t p, uint32_t value) {
    if (s_card_evcb_protect < 0) s_card_evcb_protect = psx_env_is("PSX_VARN_CARD_EVCB_PROTECT", "1") ? 1 : 0;
    if (!s_card_evcb_protect || value != 0x2000u) return false;
    // The block is read around the store: it must lie wholly inside RAM.
    if (p < 4 || p > 0x7FFFF7u || uint64_t(p) + 12 > g_psx_ram_size) return false;
    if (!scph1001_relocated_store(0x00001CE4u, 0xBFC117E4u)) return false;
    if (ram_word_at(p) != 0x4000u || ram_word_at(p - 4) != 0xF0000011u || ram_word_at(p + 8) != 0x2000u)
        return false;
    const uint32_t event_kind = ram_word_at(p + 4);
    return event_kind == 0x4u || event_kind == 0x100u || event_kind == 0x200u || event_kind == 0x2000u ||
           event_kind == 0x8000u;
}

// Word stores the kernel makes after the game has started that would undo
// state the game depends on.
bool write_guarded(uint32_t p, uint32_t value) {
    if (p <= 15 && !source_mode()) {
        if (scph1001_relocated_store(0x00000F00u, 0xBFC10A00u)) return true;
        if (p == 0) {
            const uint32_t pc = g_debug_last_store_pc;
            if (pc == 0xBFC04E90u || pc == 0xBFC04EF0u || pc == 0xBFC05164u || pc == 0xBFC0D634u) return true;
            if (scph1001_relocated_store(0x80056EB4u, 0xBFC3EEB4u) ||
                scph1001_relocated_store(0x800585E4u, 0xBFC405E4u) ||
                scph1001_relocated_store(0x80058788u, 0xBFC40788u) ||
                scph1001_relocated_store(0x80059C50u, 0xBFC41C50u))
                return true;
        }
    }
    return card_event_guard(p, value);
}

// The whole source register of the CPU's byte or halfword store in
// progress (null for any other store): an I/O register on the 32-bit bus
// sees all of it.
const uint32_t* s_cpu_store_data = nullptr;

template <unsigned W>
void write_raw(uint32_t address, uint32_t value) {
    ++g_guest_store_count;
    if (g_psx_track_last_store) {
        if (W == 4) {
            g_guest_last_store_addr = address;
            g_guest_last_store_val = value;
        } else {
            g_guest_last_store_addr = 0xFFFFFFFFu;
        }
    }
    if (s_sr && (*s_sr & 0x10000u) && !dma_executing() && g_host_store_depth == 0) {
        // Cache isolated: the store goes to the cache, never to memory.
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        psx_icache_isc_store(cache_control, address, value);
        if ((cache_control & 0x81u) == 0x80u) store_le<W>(scratchpad, address & 0x3FFu, 0x3FFu, value);
        return;
    }
    if (address >= 0xC0000000u) {
        if (W == 4 && address == PSX_CACHE_CONTROL_ADDR)
            cache_control = value;
        else
            ++g_kseg2_ignored_writes;
        return;
    }
    uint32_t p = address & 0x1FFFFFFFu;
    const bool is_ram = !(p & 0x1F800000u);
    if (is_ram) p &= g_psx_ram_mask;
    // Only the low 16 bytes and the card event value are ever refused.
    if (W == 4 && is_ram && (p <= 15 || value == 0x2000u) && fntrace_is_game_started() && write_guarded(p, value))
        return;

    if (!is_ram) {
        if (p < 0x01000000u) {
            const uint32_t off = p - kGpuDmaBase;
            if (g_mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_BYTES && uint64_t(off) + W <= g_mod_gpu_dma_memory_used)
                store_le<W>(mod_gpu_dma_memory, off, 0xFFFFFFFFu, value);
            return;
        }
        if (p >= kModBase) {
            const uint32_t off = p - kModBase;
            if (g_mod_memory_used <= PSX_MOD_MEMORY_BYTES && uint64_t(off) + W <= g_mod_memory_used) {
                store_le<W>(mod_memory, off, 0xFFFFFFFFu, value);
                return;
            }
        }
        if (p >= kScratchBase && p < kScratchBase + PSX_SCRATCHPAD_BYTES) {
            if (dma_executing() || g_host_store_depth > 0) invalidate_precision_word(p);
            store_le<W>(scratchpad, p - kScratchBase, PSX_SCRATCHPAD_BYTES - 1, value);
            return;
        }
        if (p >= kIoBase && p < kIoEnd) {
            if (W != 4 && s_cpu_store_data) mmio_write_cpu_store(p, *s_cpu_store_data, W);
            else if (W == 4) mmio_write32(p, value);
            else if (W == 2) mmio_write16(p, value);
            else mmio_write8(p, value);
        }
        return;  // expansion region 1, BIOS ROM and unmapped addresses
    }

    if (__builtin_expect(g_psx_store_probes_armed != 0, 0)) {
        const uint32_t pc = (dma_executing() && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        parity_trace_note_write(p, W, pc);
        card_data_writes_check(p, value, W);
        if (g_psx_store_watch) g_psx_store_watch(p, load_le<W>(ram, p, g_psx_ram_mask), value, W);
    }
    if (p < 0x10000u) {
        dirty_ram_note_kernel_store(p);
        psx_kernel_bless_note_store(p);
    }
    dirty_ram_text_note_store(p, value, W);
    overlay_watch_note_write(p, W);
    if (dma_executing() || g_host_store_depth > 0) invalidate_precision_word(p);
    if (W == 4 && p == PSX_D44_WORD) d44_note(ram_word_at(p), value);
    // Bit 0 asks only for the kernel's RAM: other stores skip the call.
    if (__builtin_expect(g_debug_ram_store_trace != 0, 0) &&
        (p < 0x10000u || (g_debug_ram_store_trace & PSX_RAM_STORE_TRACE_ALL) != 0))
        g_psx_core_hooks.debug_trace_ram_store(p, load_le<W>(ram, p, g_psx_ram_mask), value, W);
    store_le<W>(ram, p, g_psx_ram_mask, value);
    if (p <= 15)
        for (unsigned k = 0; k < W && p + k <= 15; ++k) low_ram_shadow[p + k] = uint8_t(value >> (8 * k));
}

template <unsigned W>
inline uint32_t hooked_read(uint32_t address) {
    if (g_ls_mode == 2) return ls_read_hook(address, W, 0);
    if (g_ds_recording && !dma_executing() && !g_psx_in_exception) g_psx_core_hooks.ds_note_read(address, W);
    if (g_ls_mode == 1 && !s_shadow_op && g_ls_suppress_record <= 0 && !dma_executing()) {
        s_shadow_op = 1;
        const uint32_t v = read_raw<W>(address);
        s_shadow_op = 0;
        if (!g_psx_in_exception) ls_read_hook(address, W, v);
        return v;
    }
    return read_raw<W>(address);
}

// A store while a render pass, load-store shadowing or the data-shard
// recorder watches the bus: out of line, so that the common store below
// sets up no frame for these.
template <unsigned W>
__attribute__((noinline, cold)) void hooked_write_watched(uint32_t address, uint32_t value) {
    if (g_psx_render_pass_active) {
        render_pass_store(address, value, W);
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(address, W, value);
        return;
    }
    if (g_ds_recording) {
        if (dma_executing())
            g_psx_core_hooks.ds_note_dma_write(address, value);
        else if (!g_psx_in_exception)
            g_psx_core_hooks.ds_note_write(address, W);
    }
    if (g_ls_mode == 1 && !s_shadow_op && g_ls_suppress_record <= 0 && !dma_executing()) {
        if (!g_psx_in_exception) ls_write_hook(address, W, value);
        s_shadow_op = 1;
        write_raw<W>(address, value);
        s_shadow_op = 0;
        return;
    }
    write_raw<W>(address, value);
}

template <unsigned W>
inline void hooked_write(uint32_t address, uint32_t value) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(address, value);
    if (__builtin_expect((g_psx_render_pass_active | uint32_t(g_ls_mode) | uint32_t(g_ds_recording)) != 0, 0)) {
        hooked_write_watched<W>(address, value);
        return;
    }
    write_raw<W>(address, value);
}

// A store made by host code on the guest's behalf.
template <unsigned W>
inline void host_write(uint32_t address, uint32_t value) {
    ++g_host_store_depth;
    hooked_write<W>(address, value);
    --g_host_store_depth;
}

}  // namespace

extern "C" {

uint8_t* g_psx_ram = ram;
const uint8_t* g_psx_rom_view = bios_rom;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint32_t g_psx_track_last_store = 0;
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
int32_t g_host_store_depth = 0;
uint32_t g_mod_memory_used = 0;
uint32_t g_mod_gpu_dma_memory_used = 0;

uint32_t psx_read_word_raw(uint32_t a) { return read_raw<4>(a); }
uint32_t psx_read_half_raw(uint32_t a) { return read_raw<2>(a); }
uint32_t psx_read_byte_raw(uint32_t a) { return read_raw<1>(a); }
void psx_write_word_raw(uint32_t a, uint32_t v) { write_raw<4>(a, v); }

void psx_write_word_run_raw(uint32_t a, uint32_t v, int32_t step, uint32_t count) {
    if (!count) return;
    const uint32_t p0 = a & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint32_t span = (count - 1) * uint32_t(step < 0 ? -step : step);
    const uint32_t lo = step < 0 ? p0 - span : p0, hi = (step < 0 ? p0 : p0 + span) + 3;
    uint32_t text_lo = 0, text_hi = 0;
    dirty_ram_text_image_range(&text_lo, &text_hi);
    // Anything that looks at each store on its own takes the stores one by
    // one: the cache isolated, a store that could be refused, an armed
    // trace, the kernel's marks, the text image, a DMA or host store, a run
    // that wraps.
    const bool one_by_one = (s_sr && (*s_sr & 0x10000u)) || dma_executing() || g_host_store_depth > 0 ||
                            a >= 0xC0000000u || ((a & 0x1FFFFFFFu) & 0x1F800000u) || fntrace_is_game_started() ||
                            g_psx_store_probes_armed != 0 || psx_kernel_bless_state() == 1 ||
                            g_debug_ram_store_trace != 0 || (text_lo < text_hi && lo < text_hi && text_lo <= hi) ||
                            hi >= g_psx_ram_size || (step < 0 ? p0 < span : false) || (step & 3) || step == 0;
    if (one_by_one) {
        for (uint32_t j = 0; j < count; ++j) write_raw<4>(a + j * uint32_t(step), v);
        return;
    }
    g_guest_store_count += count;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = a + (count - 1) * uint32_t(step);
        g_guest_last_store_val = v;
    }
    // The kernel's pages note their first store once each, in the order the
    // stores reach them; the D44 word and the low shadow as single stores.
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t p = p0 + j * uint32_t(step);
        if (p < 0x10000u && (j == 0 || ((p ^ (p - uint32_t(step))) >> 12) != 0)) dirty_ram_note_kernel_store(p);
        if (p == PSX_D44_WORD) d44_note(ram_word_at(p), v);
        std::memcpy(ram + p, &v, 4);
        if (p <= 15)
            for (unsigned k = 0; k < 4 && p + k <= 15; ++k) low_ram_shadow[p + k] = uint8_t(v >> (8 * k));
    }
}
void psx_write_half_raw(uint32_t a, uint32_t v) { write_raw<2>(a, v & 0xFFFFu); }
void psx_write_byte_raw(uint32_t a, uint32_t v) { write_raw<1>(a, v & 0xFFu); }

uint32_t psx_read_word(uint32_t a) { return hooked_read<4>(a); }
uint32_t psx_fetch_word(uint32_t a) {
    // (With neither the load-store shadow nor the data-shard recorder on,
    // the hooked read is the decoder's, which finds a ROM word here.)
    const uint32_t off = (a & 0x1FFFFFFFu) - kBiosBase;
    if (__builtin_expect(a < 0xC0000000u && off < PSX_BIOS_BYTES && (g_ls_mode | g_ds_recording) == 0, 1))
        return load_le<4>(s_rom, off, PSX_BIOS_BYTES - 1);
    return hooked_read<4>(a);
}
uint32_t psx_read_half(uint32_t a) { return hooked_read<2>(a); }
uint32_t psx_read_byte(uint32_t a) { return hooked_read<1>(a); }
void psx_write_word(uint32_t a, uint32_t v) {
    // A store of the boot ROM's code that takes the hooked path (its
    // kernel-area fills) may be one of a store loop the clock moves forward.
    if (__builtin_expect(((g_debug_last_store_pc & 0x1FFFFFFFu) - kBiosBase) < PSX_BIOS_BYTES, 0) &&
        !g_overlay_flush_pending_cycles && psx_store_skip_at_store(debug_cpu_ptr, a, v))
        return;
    hooked_write<4>(a, v);
}
int psx_dma_ram_stores_plain(void) {
#ifdef FENNREL_HAVE_PGXP
    if (pgxp_active()) return 0;  // a DMA store invalidates the word's precise value
#endif
    return dma_executing() && !g_overlay_flush_pending_cycles &&
           (g_psx_render_pass_active | g_ls_mode | g_ds_recording | g_psx_track_last_store |
            g_psx_store_probes_armed | g_debug_ram_store_trace) == 0;
}

void psx_dma_ram_store_word(uint32_t p, uint32_t v, int plain) {
    // The low words have shadows of their own; the card event value may be
    // refused once the game runs.
    if (!plain || v == 0x2000u || p <= 15u || (p & 3u) || p >= g_psx_ram_size) {
        psx_write_word(p, v);
        return;
    }
    // The store loop watch sees the store as psx_write_word shows it (a
    // DMA store never starts a skip, but may use up a refused loop's count).
    if (((g_debug_last_store_pc & 0x1FFFFFFFu) - kBiosBase) < PSX_BIOS_BYTES) psx_store_skip_note_unskippable();
    // What the bus's store does for such a word in RAM, in its order.
    ++g_guest_store_count;
    if (p < 0x10000u) {
        dirty_ram_note_kernel_store(p);
        psx_kernel_bless_note_store(p);
    }
    dirty_ram_text_note_store(p, v, 4);
    overlay_watch_note_write(p, 4);
    if (p == PSX_D44_WORD) d44_note(ram_word_at(p), v);
    std::memcpy(ram + p, &v, 4);
}

// `v` may hold the CPU's whole source register: memory takes its low byte or
// half, an I/O register on the 32-bit bus all of it.
extern "C++" template <int N>
inline void cpu_sub_word_store(uint32_t a, uint32_t v) {
    constexpr uint32_t mask = N == 1 ? 0xFFu : 0xFFFFu;
    if (__builtin_expect(((a & 0x1FFFFFFFu) - kIoBase) < kIoEnd - kIoBase && a < 0xC0000000u, 0)) {
        s_cpu_store_data = &v;
        hooked_write<N>(a, v & mask);
        s_cpu_store_data = nullptr;
        return;
    }
    hooked_write<N>(a, v & mask);
}
void psx_write_half(uint32_t a, uint32_t v) { cpu_sub_word_store<2>(a, v); }
void psx_write_byte(uint32_t a, uint32_t v) { cpu_sub_word_store<1>(a, v); }

uint32_t psx_guest_read_word(uint32_t a) { return hooked_read<4>(a); }
uint32_t psx_guest_read_half(uint32_t a) { return hooked_read<2>(a); }
uint32_t psx_guest_read_byte(uint32_t a) { return hooked_read<1>(a); }

void psx_host_write_word(uint32_t a, uint32_t v) { host_write<4>(a, v); }
void psx_host_write_half(uint32_t a, uint32_t v) { host_write<2>(a, v & 0xFFFFu); }
void psx_host_write_byte(uint32_t a, uint32_t v) { host_write<1>(a, v & 0xFFu); }

int psx_peek_word(uint32_t address, uint32_t* out) {
    if ((address & 3) || address > 0xBFFFFFFFu) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    uint32_t v;
    if (!(p & 0x1F800000u))
        v = load_le<4>(ram, p & g_psx_ram_mask, g_psx_ram_mask);
    else if (p >= kScratchBase && p < kScratchBase + PSX_SCRATCHPAD_BYTES)
        v = load_le<4>(scratchpad, p - kScratchBase, PSX_SCRATCHPAD_BYTES - 1);
    else if (p >= kBiosBase && p < kBiosBase + PSX_BIOS_BYTES)
        v = load_le<4>(s_rom, p - kBiosBase, PSX_BIOS_BYTES - 1);
    else
        return 0;
    if (out) *out = v;
    return 1;
}

int memory_peek_instruction_word(uint32_t address, uint32_t* out) {
    if (!out || (address & 3) || address >= 0xC0000000u) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < g_psx_ram_size) {
        *out = load_le<4>(ram, p, 0xFFFFFFFFu);
        return 1;
    }
    if (p >= kBiosBase && p < kBiosBase + PSX_BIOS_BYTES) {
        *out = load_le<4>(s_rom, p - kBiosBase, 0xFFFFFFFFu);
        return 1;
    }
    return 0;
}

uint32_t psx_peek_word_untraced(uint32_t address) { return read_raw<4>(address); }

void psx_ram_apply_size_request(void) {
    g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1;
}

int psx_mod_set_main_ram_8mb(int flag) {
    s_ram_8mb_requested = flag != 0;
    return 1;
}

void psx_ram_reset_size_request(void) { s_ram_8mb_requested = false; }

}  // extern "C"

namespace {

// What every boot clears: RAM, the bitmaps, scratchpad and the interrupt lines.
void reset_for_boot() {
    s_card_evcb_protect = -1;  // read again at this boot's first look
    psx_ram_apply_size_request();
    psx_clear_fresh(ram, sizeof ram);
    // Every boot clears the kernel's first 64 KiB word by word and then
    // fills its tables there: those pages are mapped in one go.
    psx_populate_for_write(ram, 0x10000u);
    psx_icache_attach_ram(ram, g_psx_ram_size);
    std::memset(low_ram_shadow, 0, sizeof low_ram_shadow);
    low_ram_at_entry_valid = false;
    std::memset(scratchpad, 0, sizeof scratchpad);
    io_ports_reset_memory_control();
    i_stat = 0;
    i_mask = 0;
    psx_irq_refresh_cause_ip2();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    psx_traps_reset_for_boot();
    fntrace_reset_for_boot();  // RAM is cleared: no game has started
}

// The ROM's `got` bytes are at s_rom: a short image ends the run; the word
// sum and CRC-32 are taken as given, or summed here.
void take_rom(const char* name, size_t got, const uint32_t* crc, const uint32_t* wordsum) {
    if (got < PSX_BIOS_BYTES) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", name ? name : "(null)", got, 524288);
        std::exit(1);
    }
    if (wordsum) {
        s_bios_sum = *wordsum;
    } else {
        uint32_t sum = 0;
        for (uint32_t off = 0; off < PSX_BIOS_BYTES; off += 4) sum += load_le<4>(s_rom, off, 0xFFFFFFFFu);
        s_bios_sum = sum;
    }
    s_bios_crc = crc ? *crc : uint32_t(crc32(crc32(0L, Z_NULL, 0), s_rom, PSX_BIOS_BYTES));
    s_bios_loaded = true;
}

}  // namespace

extern "C" {

void memory_init(const char* bios_path) {
    reset_for_boot();
    // Never waits on a FIFO and reads a regular file only: the file opened
    // is the one checked.
    psx_file::Outcome kind;
    std::FILE* f = psx_file::fopen_regular(bios_path ? bios_path : "", 0, kind);
    if (!f) {
        if (bios_path && kind.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "FATAL: cannot open BIOS file: %s (%s)\n", bios_path, kind.reason().c_str());
        else
            std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path ? bios_path : "(null)");
        std::exit(1);
    }
    s_bios_loaded = false;
    s_rom = bios_rom;
    const size_t got = std::fread(bios_rom, 1, sizeof bios_rom, f);
    std::fclose(f);
    take_rom(bios_path, got, nullptr, nullptr);
}

void memory_init_image(const char* name, const uint8_t* image, size_t size, const uint32_t* crc,
                       const uint32_t* wordsum, int lasting) {
    reset_for_boot();
    s_bios_loaded = false;
    const size_t got = image ? (size < sizeof bios_rom ? size : sizeof bios_rom) : 0;
    if (lasting && got == PSX_BIOS_BYTES) {
        s_rom = image;
    } else {
        s_rom = bios_rom;
        if (got) std::memcpy(bios_rom, image, got);
    }
    take_rom(name, got, crc, wordsum);
}

int memory_bios_loaded(void) { return s_bios_loaded ? 1 : 0; }

uint8_t* memory_get_ram_ptr(void) { return ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return scratchpad; }
const uint8_t* memory_get_bios_ptr(void) { return s_rom; }
uint8_t* memory_get_mod_memory_ptr(void) { return mod_memory; }
uint8_t* memory_get_mod_gpu_dma_memory_ptr(void) { return mod_gpu_dma_memory; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u ? 1 : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_sum; }
uint32_t memory_get_bios_crc32(void) { return s_bios_crc; }
uint32_t memory_get_cache_control(void) { return cache_control; }
void memory_set_cache_control(uint32_t value) { cache_control = value; }

void memory_set_sr_ptr(uint32_t* sr) { s_sr = sr; }
uint32_t memory_get_sr(void) { return s_sr ? *s_sr : 0; }

int memory_store_hooks_live_beside_flush(void) {
    if (s_card_evcb_protect < 0) s_card_evcb_protect = psx_env_is("PSX_VARN_CARD_EVCB_PROTECT", "1") ? 1 : 0;
    return (s_sr && (*s_sr & 0x10000u)) || dma_executing() || g_host_store_depth != 0 || g_psx_track_last_store ||
           g_psx_render_pass_active || g_ls_mode || g_ds_recording || s_card_evcb_protect ||
           g_psx_store_probes_armed != 0 || (g_debug_ram_store_trace & PSX_RAM_STORE_TRACE_ALL) != 0;
}

int memory_store_hooks_live(void) {
    return g_overlay_flush_pending_cycles != nullptr || memory_store_hooks_live_beside_flush();
}

void memory_note_game_entry(void) {
    std::memcpy(low_ram_at_entry, ram, 16);
    low_ram_at_entry_valid = true;
    if (!source_mode()) std::memset(low_ram_shadow, 0, sizeof low_ram_shadow);
}

int memory_low_ram_at_entry(uint8_t* out16) {
    if (!low_ram_at_entry_valid) return 0;
    if (out16) std::memcpy(out16, low_ram_at_entry, 16);
    return 1;
}

void memory_set_low_ram_view_old(int flag) { s_low_ram_view_old = flag ? 1 : 0; }

const uint8_t* memory_low_ram_view(void) {
    if (!s_low_ram_view_old) return ram;
    if (!s_low_ram_view) {
        s_low_ram_view = static_cast<uint8_t*>(std::malloc(PSX_RAM_BUFFER_BYTES));
        if (!s_low_ram_view) return ram;
    }
    std::memcpy(s_low_ram_view, ram, g_psx_ram_size);
    std::memcpy(s_low_ram_view, low_ram_shadow, 16);
    return s_low_ram_view;
}

void memory_clear_low_boot_scratch(void) {
    std::memset(ram, 0, 16);
    std::memset(low_ram_shadow, 0, sizeof low_ram_shadow);
    // The kernel window may start in these bytes: its verdicts no longer hold.
    psx_kernel_bless_note_range(0, 16);
}

const uint8_t* memory_low_ram_shadow(void) { return low_ram_shadow; }

void memory_sync_low_ram_shadow(uint32_t start, uint32_t end) {
    for (uint32_t a = start; a < end && a < 16; ++a) low_ram_shadow[a] = ram[a];
}

int scph1001_relocated_store(uint32_t ram_code_address, uint32_t rom_code_address) {
    if (g_debug_last_store_pc != ram_code_address) return 0;
    // The identity is the active backend's image record: the code that runs
    // is the one it was built from.
    if (!psx_bios_active || psx_bios_image.crc32 != 0x37157331u) return 0;
    const uint32_t off = ram_code_address & 0x1FFFFFFFu;
    if (off > 0x7FFFFCu) return 0;
    return ram_word_at(off) == load_le<4>(s_rom, rom_code_address & 0x7FFFCu, 0xFFFFFFFFu);
}

}  // extern "C"
