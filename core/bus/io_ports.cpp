/*
 * Decodes loads and stores to the hardware register block at 0x1F801000 and passes them to the
 * device that owns the address. Reads run from the mmio_read functions through port_read to
 * decode_read, writes through port_write to decode_write; both port functions bring the devices up
 * to date before decoding. The memory-control words, the RAM-size word and the interrupt-mask
 * trace are kept here, while i_stat and i_mask are shared with the interrupt code. Ranges are
 * compared with the unmasked address, so callers pass 0x1F80xxxx; one that still carries segment
 * bits matches no range and ends as open bus.
 */
#include "core/bus/io_ports.h"

#include <cstring>

#include "core/le_bytes.h"

#include "core/clock/clock.h"
#include "core/clock/irq_status_sync.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/timers/timers.h"
#include "core/hooks.h"
#include "gpu/gpu_device.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"

using psx_le::get32;
using psx_le::put32;

extern "C" {

uint64_t g_mmio_access_count = 0;
uint64_t g_shadow_mmio_hits = 0;
uint32_t g_shadow_mmio_watch = 0;
// Counts accesses no device takes, which includes a width the register refuses, such as a halfword
// read of 0x1F801810, as well as unmapped addresses.
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;
uint64_t g_io_last_read_cycle = 0;

}  // extern "C"

namespace {

// Plain storage for 0x1F801000 to 0x1F80103F, indexed by word offset: 0x1F801014 is entry 5.
uint32_t s_memctrl[16];
uint32_t s_ram_size_word = 0;

// Ring of the latest mask writes. s_imask_next is the slot to fill next and wraps; s_imask_total
// does not wrap with it, so comparing it with IMASK_TRACE_SIZE tells whether old entries have been
// overwritten.
ImaskTraceEntry imask_trace[IMASK_TRACE_SIZE];
uint32_t s_imask_next = 0;
uint32_t s_imask_total = 0;
uint32_t s_imask_bit7_set = 0;
uint32_t s_imask_bit7_clear = 0;

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Shift of the lane or byte an access of width `w` touches inside its word.
inline uint32_t lane_shift(uint32_t a, unsigned w) { return w == 2 ? (a & 2) * 8 : w == 1 ? (a & 3) * 8 : 0; }
// Bits of the aligned word that the access covers: a byte at offset 1 gives 0xFF00, a halfword at
// offset 2 gives 0xFFFF0000.
inline uint32_t lane_mask(uint32_t a, unsigned w) {
    return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu) << lane_shift(a, w);
}
// Moves the addressed lane down to bit 0 and zero-extends it; sign extension is left to the
// caller.
inline uint32_t lane_of(uint32_t word, uint32_t a, unsigned w) {
    return w == 4 ? word : (word >> lane_shift(a, w)) & (w == 2 ? 0xFFFFu : 0xFFu);
}

inline uint32_t open_read() {
    ++g_io_openbus_reads;
    return 0;
}
inline void open_write() { ++g_io_openbus_writes; }

// A pending line survives only where a 1 is written, so zeros acknowledge. Bits outside `mask` or
// outside PSX_IRQ_LINE_MASK are kept whatever was written. With i_stat at 5, a full-mask write of
// 0xFFFFFFFE leaves 4 and counts one vblank acknowledge, as bit 0 fell. The CP0 pending bit is
// refreshed last because it depends on the new i_stat.
void istat_acknowledge(uint32_t shifted, uint32_t mask) {
    const uint32_t old = i_stat;
    i_stat = old & (shifted | ~mask | ~PSX_IRQ_LINE_MASK);
    if ((old & 1) && !(i_stat & 1)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

// Byte accesses to the serial ports. The data register answers on its
// first byte only; every other register is 16 bits wide, and a byte reaches
// the half of the register it addresses (a byte written replaces that half,
// the other half is kept). CTRL's acknowledge and reset bits are actions,
// not state: a write to CTRL's high byte never repeats them.
constexpr uint32_t kSioCtrlActions = 0x0050u;

uint32_t sio_read_byte(uint32_t a) {
    if (in(a, 0x1F801040u, 0x1F801043u)) return a == 0x1F801040u ? sio_read(a) & 0xFFu : 0u;
    return (sio_read(a & ~1u) >> ((a & 1u) * 8)) & 0xFFu;
}

void sio_write_byte(uint32_t a, uint32_t v) {
    v &= 0xFFu;
    if (in(a, 0x1F801040u, 0x1F801043u)) {
        if (a == 0x1F801040u) sio_write(a, v);
        return;
    }
    const uint32_t reg = a & ~1u;
    const uint32_t off = reg & 0x1Fu;
    // Only these offsets accept byte writes; a byte aimed at any other register is dropped without
    // reading or writing the device.
    if (off != 0x08u && off != 0x0Au && off != 0x0Eu && off != 0x18u && off != 0x1Au && off != 0x1Eu) return;
    uint32_t kept = sio_read(reg) & 0xFFFFu;
    // The kept half comes from a read of the register, so action bits that read back as 1 would
    // fire again. If CTRL reads 0x1013, writing 0x20 to its high byte sends 0x2003. A write to the
    // low byte still delivers its own action bits, since that half comes from `v`.
    if (off == 0x0Au || off == 0x1Au) kept &= ~kSioCtrlActions;
    sio_write(reg, (a & 1u) ? (kept & 0x00FFu) | (v << 8) : (kept & 0xFF00u) | v);
}

uint32_t decode_read(uint32_t a, unsigned w) {
    if (in(a, 0x1F801000u, 0x1F80103Fu)) return lane_of(s_memctrl[(a - 0x1F801000u) >> 2], a, w);
    if (in(a, 0x1F801040u, 0x1F80104Fu)) return w == 1 ? sio_read_byte(a) : sio_read(a);
    if (in(a, 0x1F801050u, 0x1F80105Fu)) return w == 1 ? open_read() : sio_read(a);
    if (in(a, 0x1F801060u, 0x1F801063u)) {
        // A word access must name the register's exact address; narrower ones may start at any
        // lane inside it.
        if (w == 4 && a != 0x1F801060u) return open_read();
        return lane_of(s_ram_size_word, a, w);
    }
    if (in(a, 0x1F801070u, 0x1F801073u)) {
        if (w == 4 && a != 0x1F801070u) return open_read();
        // Runs before i_stat is sampled, so a line it raises already shows in this read. A render
        // pass skips it and reads i_stat as it stands.
        if (!g_psx_render_pass_active) sio_tick(0);
        return lane_of(i_stat, a, w);
    }
    if (in(a, 0x1F801074u, 0x1F801077u)) {
        if (w == 4 && a != 0x1F801074u) return open_read();
        return lane_of(i_mask, a, w);
    }
    if (in(a, 0x1F801080u, 0x1F8010FFu)) return w == 4 ? dma_read(a) : lane_of(dma_read(a & ~3u), a, w);
    if (in(a, 0x1F801100u, 0x1F80112Fu)) return w == 1 ? open_read() : timers_read(a);
    if (in(a, 0x1F801800u, 0x1F80180Fu)) {
        // The data port alone takes halfword reads: two bytes of the data
        // FIFO, the first in the low half. The controller's other ports
        // answer none.
        if (w == 2 && (a & 3u) == 2u) {
            // The two FIFO reads are separate statements because C++ leaves the operand order of |
            // unspecified. Bytes 0x34 then 0x12 give 0x1234; swapped calls would exchange the
            // halves.
            const uint32_t lo = cdrom_read(0x1F801802u);
            return lo | cdrom_read(0x1F801802u) << 8;
        }
        // The mask folds the 16-byte window onto four ports: 0x1F80180E becomes 0x1F801802.
        return w == 2 ? open_read() : cdrom_read(a & 0x1F801803u);
    }
    if (in(a, 0x1F801810u, 0x1F801813u)) return w == 4 ? gpu_read_gpuread() : open_read();
    if (in(a, 0x1F801814u, 0x1F801817u)) return w == 4 ? gpu_read_gpustat() : open_read();
    if (in(a, 0x1F801820u, 0x1F801827u)) return w == 4 ? mdec_read(a) : lane_of(mdec_read(a & ~3u), a, w);
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) {
        if (w == 1) return open_read();
        if (w == 2) return spu_read(a);
        // The SPU sits on a 16-bit bus: a word is two halfword reads.
        return (spu_read(a) & 0xFFFFu) | (spu_read(a + 2) << 16);
    }
    // Expansion region 2 with nothing fitted: the bus floats high.
    if (in(a, 0x1F802000u, 0x1F802FFFu)) return w == 4 ? 0xFFFFFFFFu : w == 2 ? open_read() | 0xFFFFu : 0xFFu;
    return open_read();
}

// The source key has to be set before the word is sent. It is the port address by default; when
// the relocated-store check matches, it is derived from the address 4 below gpr[4] instead.
void gp0_write(uint32_t value) {
    uint32_t key = 0x1F801810u;
    if (debug_cpu_ptr && scph1001_relocated_store(0x80050B1Cu, 0xBFC38B1Cu))
        key = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
    gpu_set_gp0_source(key);
    gpu_write_gp0(value);
}

// A byte or halfword store of the CPU to a register on the 32-bit bus: the
// CPU drives the whole data bus with its register shifted to the addressed
// lane, and the register takes all 32 bits as a word store would. Devices
// on the 8- and 16-bit buses (serial ports, CD-ROM, SPU) take their own
// lanes below. Returns whether the address was such a register.
bool cpu_sub_word_store(uint32_t a, uint32_t data, unsigned w) {
    // Lanes below the addressed one become zero and those above carry the register's higher bits:
    // a byte store of 0x12345678 at offset 1 yields 0x34567800.
    const uint32_t word = data << lane_shift(a, w), reg = a & ~3u;
    if (in(a, 0x1F801000u, 0x1F80103Fu)) {
        s_memctrl[(reg - 0x1F801000u) >> 2] = word;
        return true;
    }
    if (in(a, 0x1F801060u, 0x1F801063u)) {
        s_ram_size_word = word;
        return true;
    }
    if (in(a, 0x1F801070u, 0x1F801073u)) {
        // The full mask makes the zero lanes count too: a byte store at 0x1F801071 has bits 0 to 7
        // clear, so it acknowledges those lines as well.
        istat_acknowledge(word, 0xFFFFFFFFu);
        return true;
    }
    if (in(a, 0x1F801074u, 0x1F801077u)) {
        interrupt_write_mask_masked(word, 0xFFFFFFFFu, w * 8);
        return true;
    }
    if (in(a, 0x1F801080u, 0x1F8010FFu)) {
        dma_write(reg, word);
        return true;
    }
    if (in(a, 0x1F801100u, 0x1F80112Fu)) {
        timers_write(reg, word);
        return true;
    }
    if (in(a, 0x1F801810u, 0x1F801813u)) {
        gp0_write(word);
        return true;
    }
    if (in(a, 0x1F801814u, 0x1F801817u)) {
        gpu_write_gp1(word);
        return true;
    }
    if (in(a, 0x1F801820u, 0x1F801827u)) {
        mdec_write(reg, word);
        return true;
    }
    return false;
}

// `v` is the value already cut to the access width; `cpu_data`, when given, points to the whole
// source register. With it, a narrow store to a 32-bit register is finished by cpu_sub_word_store.
// Without it, the code below merges just the addressed lanes, so the same address and width can
// leave different register contents depending on the entry point used.
void decode_write(uint32_t a, uint32_t v, unsigned w, const uint32_t* cpu_data = nullptr) {
    if (cpu_data && w != 4 && cpu_sub_word_store(a, *cpu_data, w)) return;
    const uint32_t sh = lane_shift(a, w), mask = lane_mask(a, w);
    const uint32_t shifted = (v << sh) & mask;
    if (in(a, 0x1F801000u, 0x1F80103Fu)) {
        uint32_t& word = s_memctrl[(a - 0x1F801000u) >> 2];
        word = (word & ~mask) | shifted;
        return;
    }
    if (in(a, 0x1F801040u, 0x1F80105Fu)) return w == 1 ? sio_write_byte(a, v) : sio_write(a, v);
    if (in(a, 0x1F801060u, 0x1F801063u)) {
        if (w == 4 && a != 0x1F801060u) return open_write();
        s_ram_size_word = (s_ram_size_word & ~mask) | shifted;
        return;
    }
    if (in(a, 0x1F801070u, 0x1F801073u)) {
        if (w == 4 && a != 0x1F801070u) return open_write();
        return istat_acknowledge(shifted, mask);
    }
    if (in(a, 0x1F801074u, 0x1F801077u)) {
        if (w == 4 && a != 0x1F801074u) return open_write();
        return interrupt_write_mask_masked(shifted, mask, w * 8);
    }
    if (in(a, 0x1F801080u, 0x1F8010FFu)) {
        if (w == 4) return dma_write(a, v);
        // Unlike the timer and MDEC paths, no read-back happens here: the lanes and their mask go
        // to the DMA code, which can tell written bits from untouched ones.
        return dma_write_masked(a & ~3u, shifted, mask);
    }
    if (in(a, 0x1F801100u, 0x1F80112Fu)) {
        if (w != 1) return timers_write(a, v);
        const uint32_t aligned = a & ~3u;
        // A byte write reads the aligned word, replaces one lane and writes all 32 bits back, so
        // the other three bytes are rewritten with what the read returned.
        return timers_write(aligned, (timers_read(aligned) & ~mask) | shifted);
    }
    if (in(a, 0x1F801800u, 0x1F80180Fu)) {
        if (w == 2) return open_write();
        return cdrom_write(a & 0x1F801803u, v);
    }
    if (in(a, 0x1F801810u, 0x1F801813u)) return w == 4 ? gp0_write(v) : open_write();
    if (in(a, 0x1F801814u, 0x1F801817u)) return w == 4 ? gpu_write_gp1(v) : open_write();
    if (in(a, 0x1F801820u, 0x1F801827u)) {
        if (w == 4) return mdec_write(a, v);
        const uint32_t reg = a & ~3u;
        return mdec_write(reg, (mdec_read(reg) & ~mask) | shifted);
    }
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) {
        if (w == 1) return open_write();
        if (w == 2) return spu_write(a, v);
        // The SPU sits on a 16-bit bus: a word is two halfword writes, the
        // low half at the address first.
        spu_write(a, v & 0xFFFFu);
        return spu_write(a + 2, v >> 16);
    }
    if (in(a, 0x1F802000u, 0x1F802FFFu)) {
        if (w == 2) open_write();
        return;
    }
    open_write();
}

// The watch value is added without a branch, so it has to be 0 or 1 for the hit total to be a
// count.
inline void count_access() {
    ++g_mmio_access_count;
    g_shadow_mmio_hits += g_shadow_mmio_watch;
}

uint32_t port_read(uint32_t a, unsigned w) {
    // A refused read returns before the sync and the counters, so it leaves device state and
    // g_io_last_read_cycle untouched.
    if (g_psx_render_pass_active && !g_psx_core_hooks.render_pass_read_allowed(a, w)) return 0;
    // The sync must precede decode_read so that the value reflects the current cycle. Interrupt
    // status and the first serial port have narrower syncs of their own; all other addresses take
    // the general one.
    if ((a & ~3u) == 0x1F801070u)
        psx_devices_irq_status_sync();
    else if ((a & ~0xFu) == 0x1F801040u)
        psx_devices_serial_read_sync();
    else
        psx_devices_mmio_sync();
    count_access();
    const uint32_t v = decode_read(a, w);
    const uint64_t now = psx_get_cycle_count();
    g_io_last_read_cycle = now;
    // A read that continues the trace's open run joins it here; any other
    // goes to the recorder.
    PsxMmioReadRun& run = g_psx_mmio_read_run;
    // Every field must match, including the exact cycle, or the read is not a repeat. With
    // next_cycle 1000, stride 12 and room 5, a matching read at cycle 1000 leaves room 4, one more
    // pending and next_cycle 1012, and skips the trace hook. Room 0 means no run can be joined.
    if (run.room != 0 && now == run.next_cycle && (a & 0x1FFFFFFFu) == run.address && v == run.value &&
        w == run.width && g_debug_current_func_addr == run.func && g_vblank_raise_count == run.vblank) {
        --run.room;
        ++run.pending;
        run.next_cycle = now + run.stride;
        return v;
    }
    if (__builtin_expect(g_debug_mmio_trace != 0, 0)) g_psx_core_hooks.debug_trace_mmio_read(a, v, w);
    return v;
}

// Writes have no render-pass check and always take the general sync. The trace hook runs before
// the device sees the value and receives the cut lane, not the full CPU register.
void port_write(uint32_t a, uint32_t v, unsigned w, const uint32_t* cpu_data = nullptr) {
    psx_devices_mmio_sync();
    count_access();
    if (__builtin_expect(g_debug_mmio_trace != 0, 0)) g_psx_core_hooks.debug_trace_mmio_write(a, v);
    decode_write(a, v, w, cpu_data);
}

}  // namespace

extern "C" {

uint32_t mmio_read32(uint32_t address) { return port_read(address, 4); }
uint32_t mmio_read16(uint32_t address) { return port_read(address, 2); }
uint32_t mmio_read8(uint32_t address) { return port_read(address, 1); }
void mmio_write32(uint32_t address, uint32_t value) { port_write(address, value, 4); }
void mmio_write16(uint32_t address, uint32_t value) { port_write(address, value & 0xFFFFu, 2); }
void mmio_write8(uint32_t address, uint32_t value) { port_write(address, value & 0xFFu, 1); }
// For widths 1 and 2 only: any width other than 2 is cut to a byte, so word stores belong in
// mmio_write32. The pointer to `data` is used only during the call.
void mmio_write_cpu_store(uint32_t address, uint32_t data, uint32_t width) {
    const uint32_t lane = width == 2 ? data & 0xFFFFu : data & 0xFFu;
    port_write(address, lane, width, &data);
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lanes, uint32_t width) {
    const uint32_t old = i_mask;
    const uint32_t now = ((old & ~lanes) | (value & lanes)) & PSX_IRQ_LINE_MASK;
    i_mask = now;
    ImaskTraceEntry& e = imask_trace[s_imask_next];
    e.old_mask = old;
    e.new_mask = now;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width = uint8_t(width);
    e.line7_enabled = (now & 0x80) && !(old & 0x80);
    e.line7_disabled = (old & 0x80) && !(now & 0x80);
    e.in_exception = uint8_t(psx_get_in_exception());
    if (e.line7_enabled) ++s_imask_bit7_set;
    if (e.line7_disabled) ++s_imask_bit7_clear;
    s_imask_next = (s_imask_next + 1) % IMASK_TRACE_SIZE;
    ++s_imask_total;
    // Both calls follow the store to i_mask, so they work with the new mask.
    sio_card_handoff_on_imask(old, now);
    psx_irq_refresh_cause_ip2();
}

// Takes the lane-merging path, without a CPU register value; any width other than 2 or 4 is
// treated as a byte.
void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 2)
        mmio_write16(address, value & 0xFFFFu);
    else if (width == 4)
        mmio_write32(address, value);
    else
        mmio_write8(address, value & 0xFFu);
}

uint32_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set; }
void memory_reset_imask_trace(void) {
    std::memset(imask_trace, 0, sizeof imask_trace);
    s_imask_next = s_imask_total = s_imask_bit7_set = s_imask_bit7_clear = 0;
}
uint32_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear; }

// Returns the live ring, not a copy. Once the total reaches IMASK_TRACE_SIZE, the oldest entry is
// at the next index; before that it is at 0. Either output pointer may be null.
const ImaskTraceEntry* memory_get_imask_trace(uint32_t* out_next_index, uint32_t* out_total) {
    if (out_next_index) *out_next_index = s_imask_next;
    if (out_total) *out_total = s_imask_total;
    return imask_trace;
}

// Direct access to the storage: writes through this pointer bypass the device sync, the access
// counters and the trace.
uint32_t* io_ports_memory_control_words(void) { return s_memctrl; }
uint32_t* io_ports_ram_size_word(void) { return &s_ram_size_word; }

void io_ports_reset_memory_control(void) {
    for (auto& w : s_memctrl) w = 0;
    s_ram_size_word = 0;
}

uint32_t memory_control_snapshot_bytes(void) { return PSX_MEMORY_CONTROL_SECTION_BYTES; }

// Layout: sixteen control words at 0 to 63, the RAM-size word at 64 and the cache control, held by
// the memory code, at 68. The reader must use the same offsets.
void memory_control_snapshot_write(uint8_t* out) {
    for (int i = 0; i < 16; ++i) put32(out + 4 * i, s_memctrl[i]);
    put32(out + 64, s_ram_size_word);
    put32(out + 68, memory_get_cache_control());
}

int memory_control_snapshot_read(const uint8_t* in, size_t size) {
    // Checked before anything is assigned, so a rejected section leaves the current registers as
    // they were.
    if (!in || size != PSX_MEMORY_CONTROL_SECTION_BYTES) return 0;
    for (int i = 0; i < 16; ++i) s_memctrl[i] = get32(in + 4 * i);
    s_ram_size_word = get32(in + 64);
    memory_set_cache_control(get32(in + 68));
    return 1;
}

}  // extern "C"
