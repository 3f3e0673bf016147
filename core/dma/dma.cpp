// DMA controller registers, channel starts, the immediate copies, completion,
// delayed completions, deadlines and the snapshot section.
#include "core/dma/dma.h"
#include "core/fresh_zero.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/clock/clock.h"
#include "core/bus/dirty_ram.h"
#include "core/dma/dma_internal.h"
#include "core/dma/dma_reference.h"
#include "core/snapshot_refusal.h"
#include "core/env_switch.h"
#include "core/bus/io_ports.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"

namespace fennrel_dma {

// Reset state; dma_init returns to it.
Controller g = [] {
    Controller c{};
    c.dpcr = 0x07654321u;
    return c;
}();

namespace {

alignas(kPsxFreshPage) DmaTraceEntry s_trace[DMA_TRACE_SIZE];
uint64_t s_trace_count = 0;

struct CdLogEntry {
    int32_t lba;
    uint32_t address;
    uint32_t length;
};
CdLogEntry s_cd_log[CD_DMA_LOG_SIZE];
// Counts every entry ever added; its remainder by the ring size gives the slot, so old entries are
// overwritten.
uint64_t s_cd_log_total = 0;

// Bits 0-5, 15 (force) and 16-23 (enables, master) hold what is written;
// bit 6 and bits 7-14 read 0 on the console.
constexpr uint32_t kDicrWritable = 0x00FF803Fu;
// Kept out of the writable mask, because a 1 written to a flag acknowledges it instead of storing
// it.
constexpr uint32_t kDicrFlags = 0x7F000000u;

// Channel -1 marks an event of the whole controller. The DICR and I_STAT "after" values are taken
// here, so a caller must capture the "before" values first, make its change, and only then call
// this.
void trace(uint32_t kind, int32_t ch, uint32_t address, uint32_t value, uint32_t mask, uint32_t dicr_before,
           uint32_t istat_before, uint32_t words) {
    DmaTraceEntry& e = s_trace[s_trace_count % DMA_TRACE_SIZE];
    e = DmaTraceEntry{};
    e.seq = s_trace_count++;
    e.guest_cycle = psx_get_cycle_count();
    e.kind = kind;
    e.channel = ch;
    e.address = address;
    e.value = value;
    e.mask = mask;
    if (ch >= 0) {
        e.madr = madr(ch);
        e.bcr = bcr(ch);
        e.chcr = chcr(ch);
    }
    e.dpcr = g.dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_computed();
    e.istat_before = istat_before;
    e.istat_now = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.words = words;
    e.initiator_pc = g_dma_initiator_pc;
}

// Wraps an address into RAM and drops the low two bits. With a RAM mask of 0x1FFFFF, 0x80200006
// becomes 0x4.
uint32_t ram_addr(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFCu; }

void dma_store(uint32_t address, uint32_t value) { psx_write_word(address, value); }
uint32_t dma_load(uint32_t address) { return psx_read_word_raw(address); }

// The data has already moved when this is called; only the completion waits. Zero cycles completes
// at once, so a pending record never starts with a zero count, a rule the snapshot check relies
// on.
void start_delayed(int ch, uint32_t words, uint32_t cycles) {
    if (!cycles) {
        complete_transfer(ch);
        return;
    }
    g.delayed[ch] = Delayed{1, words, cycles};
}

// Channel 2 to RAM: only block mode moves words (a zero field gives none).
uint32_t copy_gpu_to_ram() {
    if (sync_mode(2) != 1) return 0;
    // BCR 0x00020010 gives 16 words times 2 blocks, or 32. Two 16-bit factors cannot overflow the
    // 32-bit product.
    const uint32_t words = (bcr(2) & 0xFFFFu) * (bcr(2) >> 16);
    // Adding uint32_t(-4) subtracts 4 modulo 2^32. A step down from address 0 is brought back by
    // ram_addr to the last word under the mask.
    const uint32_t step = (chcr(2) & kChcrDecrement) ? uint32_t(-4) : 4u;
    uint32_t a = ram_addr(madr(2));
    for (uint32_t i = 0; i < words; ++i) {
        dma_store(a, gpu_read_gpuread());
        a = ram_addr(a + step);
    }
    // MADR ends one step beyond the last word moved, in the direction of travel.
    madr(2) = a;
    note_blocks_left(2, 0);
    return words;
}

void copy_spu(uint32_t words) {
    const bool from_ram = chcr(4) & kChcrFromRam;
    const uint32_t step = (chcr(4) & kChcrDecrement) ? uint32_t(-4) : 4u;
    // Kept apart from the moving address because the audio trace reports where the transfer began.
    const uint32_t start = ram_addr(madr(4));
    uint32_t a = start;
    for (uint32_t i = 0; i < words; ++i) {
        if (from_ram)
            spu_dma_write(dma_load(a));
        else
            dma_store(a, spu_dma_read());
        a = ram_addr(a + step);
    }
    audio_trace_event(from_ram ? 8 : 11, words, start);
    // A one-burst transfer leaves MADR as the guest wrote it; the other modes leave it one step
    // past the last word.
    if (!one_burst(4)) madr(4) = a;
    note_blocks_left(4, 0);
}

void copy_pio(uint32_t words) {
    const uint32_t step = (chcr(5) & kChcrDecrement) ? uint32_t(-4) : 4u;
    uint32_t a = ram_addr(madr(5));
    const bool to_ram = !(chcr(5) & kChcrFromRam);
    for (uint32_t i = 0; i < words; ++i) {
        // No device supplies data on this channel, so RAM receives zeros. From RAM, only the
        // address moves.
        if (to_ram) dma_store(a, 0);
        a = ram_addr(a + step);
    }
    if (!one_burst(5)) madr(5) = a;
}

// Ordering-table clear: each entry points at the one below it, the last one
// holds the end marker. MADR stays where it was.
void clear_ordering_table() {
    const uint32_t n = block_size(6);
    uint32_t a = ram_addr(madr(6));
    for (uint32_t i = 0; i < n; ++i) {
        // With three entries from 0x100, 0x100 holds 0xFC, 0xFC holds 0xF8 and 0xF8 holds
        // 0xFFFFFF. The link keeps 24 bits, while the walking address wraps at the RAM mask.
        const uint32_t below = (a - 4) & 0xFFFFFCu;
        dma_store(a, i + 1 == n ? 0xFFFFFFu : below);
        a = ram_addr(a - 4);
    }
}

uint32_t transfer_words(int ch) {
    uint32_t words = block_words(ch);
    // A zero block size on channel 3 means that the CD-ROM side decides the length.
    if (ch == 3 && (bcr(3) & 0xFFFFu) == 0) words = cdrom_dma_sector_word_count();
    // Bounds block mode, where two guest fields are multiplied, and every CD-ROM length. The
    // message carries the registers because the emulation halts there.
    if ((sync_mode(ch) == 1 || ch == 3) && words > kMaxTransferWords) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                      ch, words, madr(ch), bcr(ch), chcr(ch));
        psx_core_fatal_halt(msg);
    }
    return words;
}

// Starts a channel whose start bit is set. Channels 5 and 6 finish within this call; channel 4 and
// channel 2 to RAM move their data now and complete after a delay. Channels 0 and 1, channel 3 to
// RAM and channel 2 from RAM are handed to their own engines.
void try_execute(int ch) {
    if (!(chcr(ch) & kChcrStart)) return;
    if (ref_any() && ref_start(ch)) return;
    if (!channel_enabled(ch)) return;  // stays requested; a DPCR write does not start it
    // Only the trigger goes now; the start bit stays set as the busy sign until the transfer
    // completes.
    chcr(ch) &= ~kChcrTrigger;
    const uint32_t words = transfer_words(ch);

    trace('S', ch, 0x1F801088u + 16u * uint32_t(ch), chcr(ch), 0xFFFFFFFFu, dicr_computed(), i_stat, words);
    event_ring_record_aux(5, uint32_t(ch), chcr(ch));
    event_ring_record_aux(9, uint32_t(ch) + 1, words);
    // The start comes from a register write, so the last store PC names the guest instruction
    // behind it.
    g_dma_initiator_pc = g_debug_last_store_pc;
    // From here on each path must leave the scope exactly once, or the execution depth and
    // current-channel values stay wrong for later transfers.
    const CurrentScope scope = enter_channel(ch);

    const bool from_ram = chcr(ch) & kChcrFromRam;
    switch (ch) {
        case 0:
        case 1: mdec_start(ch); break;
        case 2:
            if (from_ram && sync_mode(2) == 2) {
                leave_channel(scope);
                ll_channel_start();  // may hold the CPU; the scope is already left
                return;
            }
            if (from_ram) {
                gpu_block_start();
            } else {
                const uint32_t copied = copy_gpu_to_ram();
                // One cycle per word: 32 words complete 32 cycles later, and a copy of no words
                // completes now.
                start_delayed(2, copied, copied);
            }
            break;
        case 3:
            // A CD-ROM transfer out of RAM is dropped: the busy bits clear, but no completion flag
            // is set and no interrupt raised.
            if (from_ram)
                chcr(3) &= ~(kChcrStart | kChcrTrigger);
            else
                cdrom_start();
            break;
        case 4:
            copy_spu(words);
            start_delayed(4, words, words * kSpuWordCycles);
            break;
        case 5:
            copy_pio(words);
            complete_transfer(5);
            break;
        case 6:
            clear_ordering_table();
            complete_transfer(6);
            break;
        default: {
            char msg[120];
            std::snprintf(msg, sizeof msg, "DMA ch%d: transfer triggered but not implemented (CHCR=0x%08X)", ch,
                          chcr(ch));
            psx_core_fatal_halt(msg);
        }
    }
    leave_channel(scope);
}

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t before = dicr_computed();
    const uint32_t istat_before = i_stat;
    const uint32_t m = mask & kDicrWritable;
    uint32_t v = (g.dicr & ~m) | (value & m);
    // The acknowledgement uses the masked value, so a write that does not cover the top byte
    // clears no flag. Writing 0x08880000 over the same stored value leaves 0x00880000: channel 3's
    // flag goes, its enable and the master bit stay.
    v &= ~((value & mask) & kDicrFlags);
    g.dicr = v;
    const uint32_t after = dicr_computed();
    // A control write can raise the interrupt too, for example when it turns on the enable of a
    // channel whose flag is standing.
    if (!(before >> 31) && (after >> 31)) psx_irq_raise(PSX_IRQ_DMA, (g.dicr >> 24) & 0x7Fu);
    trace('W', -1, 0x1F8010F4u, value, mask, before, istat_before, 0);
}

void write_chcr(int ch, uint32_t value, uint32_t mask) {
    // A start or stop changes when DMA work is next due: plan the deadline afresh.
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
    value &= chcr_writable(ch);
    // Channel 6 always runs downwards, whatever direction the guest writes.
    if (ch == 6) value |= kChcrDecrement;
    // A running linked list sees the write first; a nonzero answer means it has dealt with it, and
    // nothing is stored here.
    if (ch == 2 && g.ll.active && ll_chcr_write(value, mask)) return;
    chcr(ch) = (chcr(ch) & ~mask) | (value & mask);
    // A partial write that does not cover the start bit changes the register but neither starts
    // nor stops the channel.
    if (!(mask & kChcrStart)) return;
    if (value & kChcrStart)
        try_execute(ch);
    else
        cancel_async_transfer(ch);
}

// These helpers advance the caller's pointer, so the fields are packed without padding, and the
// reader must take them in the writer's order and widths.
void put8(uint8_t*& p, uint8_t v) { *p++ = v; }
void put32(uint8_t*& p, uint32_t v) {
    psx_le::put32(p, v);
    p += 4;
}
uint8_t get8(const uint8_t*& p) { return *p++; }
uint32_t get32(const uint8_t*& p) {
    const uint32_t v = psx_le::get32(p);
    p += 4;
    return v;
}

}  // namespace

// Bit 31: the force bit, or the master enable with a flag whose channel
// enable is still on (a flag left standing after its enable is cleared
// raises nothing; turning the enable back on brings a new edge).
uint32_t dicr_computed() {
    // Shifting by 24 and 16 lines each flag up with its own enable. A stored 0x04840000 has
    // channel 2's flag and enable plus the master bit, and reads as 0x84840000.
    const uint32_t flags = (g.dicr >> 24) & (g.dicr >> 16) & 0x7Fu;
    const bool hit = (g.dicr & kDicrForce) || ((g.dicr & kDicrMaster) && flags);
    return (g.dicr & 0x7FFFFFFFu) | (hit ? 0x80000000u : 0u);
}

// Common end of a transfer: clears the busy bits, sets the channel's flag if allowed and raises
// the interrupt on a rising bit 31. The old DICR must be read before any flag changes, or that
// edge is lost.
void complete_transfer(int ch) {
    const uint32_t before = dicr_computed();
    const uint32_t istat_before = i_stat;
    chcr(ch) &= ~(kChcrStart | kChcrTrigger);
    note_blocks_left(ch, 0);
    // The reference timing flags a completion whenever the channel's enable
    // is set; the interrupt still waits for the master enable.
    if ((g.dicr & (1u << (16 + ch))) && ((g.dicr & kDicrMaster) || ref_any())) g.dicr |= 1u << (24 + ch);
    const uint32_t after = dicr_computed();
    // If channel 4's flag already holds bit 31 high, channel 6 finishing sets a second flag but
    // raises no second interrupt. Bit 31 has to fall before another edge can occur.
    if (!(before >> 31) && (after >> 31)) psx_irq_raise(PSX_IRQ_DMA, (g.dicr >> 24) & 0x7Fu);
    trace('C', ch, 0x1F801088u + 16u * uint32_t(ch), chcr(ch), 0, before, istat_before, 0);
    event_ring_record_aux(6, uint32_t(ch), chcr(ch));
    event_ring_record_aux(10, uint32_t(ch) + 1, chcr(ch));
}

void force_dma_irq() {
    const uint32_t before = dicr_computed();
    // The force bit remains in DICR after the call and keeps bit 31 high, so a repeated call
    // raises nothing until it is cleared.
    g.dicr |= kDicrForce;
    if (!(before >> 31)) psx_irq_raise(PSX_IRQ_DMA, (g.dicr >> 24) & 0x7Fu);
}

// Publishes the running channel for code reached by the transfer's stores, and hands back the
// previous values so that scopes can nest. MADR and BCR are copies from the start and do not
// follow the transfer.
CurrentScope enter_channel(int ch) {
    const CurrentScope s{g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr};
    g_dma_cur_ch = ch;
    g_dma_cur_madr = madr(ch);
    g_dma_cur_bcr = bcr(ch);
    ++g_dma_exec_depth;
    return s;
}

void leave_channel(const CurrentScope& s) {
    --g_dma_exec_depth;
    g_dma_cur_ch = s.ch;
    g_dma_cur_madr = s.madr;
    g_dma_cur_bcr = s.bcr;
}

void cd_log_add(int32_t lba, uint32_t address, uint32_t length) {
    s_cd_log[s_cd_log_total % CD_DMA_LOG_SIZE] = CdLogEntry{lba, address, length};
    ++s_cd_log_total;
}

void trace_reset() {
    psx_clear_fresh(s_trace, sizeof s_trace);
    s_trace_count = 0;
}

}  // namespace fennrel_dma

using namespace fennrel_dma;

extern "C" {

uint32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

void dma_init(void) {
    g = Controller{};
    // The selection must precede the DPCR line, since the reset value depends on whether reference
    // timing is on.
    ref_select();
    g.dpcr = ref_any() ? 0u : 0x07654321u;
    g.dicr = 0;
    g_dma_exec_depth = 0;
    g_dma_initiator_pc = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = g_dma_cur_bcr = 0;
    trace_reset();
    cdrom_history_reset();
    ll_reset_stats();
}

uint32_t dma_read(uint32_t addr) {
    if (addr == 0x1F8010F0u) return g.dpcr;
    if (addr == 0x1F8010F4u) return dicr_computed();
    if (addr >= 0x1F801080u && addr < 0x1F8010F0u) {
        const int ch = int((addr - 0x1F801080u) >> 4);
        switch (addr & 0xFu) {
            case 0x0: return madr(ch);
            case 0x4: return bcr(ch);
            case 0x8:
                // The linked-list code is told of each guest read of this register.
                if (ch == 2) ll_note_chcr_read();
                // After a reset the stored value lacks the decrement bit, so it is added on
                // reading as well as on writing.
                return chcr(ch) | (ch == 6 ? kChcrDecrement : 0u);
            case 0xC: return ref_any() ? chcr(ch) | (ch == 6 ? kChcrDecrement : 0u) : 0;
            default: break;
        }
    }
    ++g_io_openbus_reads;
    return 0;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

}  // extern "C"

namespace {
void write_registers(uint32_t addr, uint32_t value, uint32_t mask);
}

extern "C" {

// Without reference timing a write goes straight to the register code. With it, the write is
// bracketed by the before and after calls, and CHCR has its own path.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    if (!ref_any()) {
        write_registers(addr, value, mask);
        return;
    }
    ref_before_write();
    // Offset 0xC writes reach CHCR as well under the reference timing.
    const bool chcr_write =
        addr >= 0x1F801080u && addr < 0x1F8010F0u && ((addr & 0xFu) == 0x8u || (addr & 0xFu) == 0xCu);
    if (chcr_write) {
        const int ch = int((addr - 0x1F801080u) >> 4);
        // This path bypasses write_chcr, so it must make the same request for a fresh deadline
        // itself.
        psx_next_service_cycle = 0;
        g_psx_cycle_fast_limit = 0;
        // A zero answer leaves the start to the ordinary code. Otherwise the write was taken over,
        // and only a cleared start bit needs work here, namely cancelling.
        if (!ref_write_chcr(ch, value, mask))
            try_execute(ch);
        else if (!(chcr(ch) & kChcrStart))
            cancel_async_transfer(ch);
    } else {
        write_registers(addr, value, mask);
    }
    ref_after_write();
}

}  // extern "C"

namespace {
void write_registers(uint32_t addr, uint32_t value, uint32_t mask) {
    if (addr == 0x1F8010F0u) {
        g.dpcr = (g.dpcr & ~mask) | (value & mask);
        return;
    }
    if (addr == 0x1F8010F4u) {
        write_dicr(value, mask);
        return;
    }
    if (addr >= 0x1F801080u && addr < 0x1F8010F0u) {
        const int ch = int((addr - 0x1F801080u) >> 4);
        switch (addr & 0xFu) {
            case 0x0: madr(ch) = ((madr(ch) & ~mask) | (value & mask)) & 0xFFFFFFu; return;
            case 0x4: bcr(ch) = (bcr(ch) & ~mask) | (value & mask); return;
            case 0x8: write_chcr(ch, value, mask); return;
            // Ignored without being counted as an open-bus write, unlike odd offsets and addresses
            // beyond DICR.
            case 0xC: return;
            default: break;
        }
    }
    ++g_io_openbus_writes;
}
}  // namespace

namespace {
// No transfer, walk or delayed completion is under way: every step of the
// catch-up and of the next-event search starts by finding its own one idle,
// so with none of them the device service asks nothing of the controller
// (it is asked at every service, mostly with nothing to do).
bool nothing_under_way() {
    using namespace fennrel_dma;
    if (g.xfer[kXferMdecIn].active | g.xfer[kXferMdecOut].active | g.xfer[kXferCdrom].active |
        g.xfer[kXferGpu].active | g.ll.active)
        return false;
    // Reference timing can have work of its own while all the native records are idle, so it is
    // asked separately.
    if (ref_any() && (ref_rows_running() || ref_mdec_model())) return false;
    for (const Delayed& d : g.delayed)
        if (d.pending) return false;
    return true;
}
}  // namespace

extern "C" {

// Passes elapsed cycles to each engine and then counts down the delayed completions. With 32
// cycles pending, an advance of 20 leaves 12, and a further 12 completes the channel.
void dma_advance(uint32_t n) {
    if (!n || nothing_under_way()) return;
    if (ref_any()) ref_service(psx_get_cycle_count());
    mdec_advance(0, n);
    mdec_advance(1, n);
    ll_advance(n);
    gpu_block_advance(n);
    cdrom_advance_xfer(n);
    for (int ch = 0; ch < 7; ++ch) {
        Delayed& d = g.delayed[ch];
        if (!d.pending) continue;
        if (n >= d.cycles) {
            // The record is emptied first, so the completion and anything it sets off find no
            // pending entry for this channel.
            d = Delayed{};
            complete_transfer(ch);
        } else {
            d.cycles -= n;
        }
    }
}

// Gives the shortest distance to any change in the controller, whether or not it causes an
// interrupt; 0xFFFFFFFF means that nothing is due.
uint32_t dma_cycles_to_internal_event(void) {
    if (nothing_under_way()) return 0xFFFFFFFFu;
    uint32_t best = async_cycles_to_event(false, 0x7Fu);
    best = std::min(best, ll_cycles_to_event());
    if (ref_any()) best = std::min(best, ref_cycles_to_edge());
    for (const Delayed& d : g.delayed)
        if (d.pending) best = std::min(best, std::max<uint32_t>(d.cycles, 1));
    return best;
}

}  // extern "C"

namespace {
// Bit n of `channels` admits channel n, so a caller can leave out channels whose completion does
// not matter to it.
uint32_t cycles_to_irq_filtered(uint32_t channels) {
    if (nothing_under_way()) return 0xFFFFFFFFu;
    uint32_t best = async_cycles_to_event(true, channels);
    // Bit 2 of the mask: linked lists run only on channel 2.
    if (channels & 4u) best = std::min(best, ll_cycles_to_event());
    if (ref_any()) best = std::min(best, ref_cycles_to_irq(channels));
    for (int ch = 0; ch < 7; ++ch) {
        const Delayed& d = g.delayed[ch];
        if (d.pending && (channels & (1u << ch))) best = std::min(best, std::max<uint32_t>(d.cycles, 1));
    }
    return best;
}
}  // namespace

extern "C" {

uint32_t dma_cycles_to_irq(uint32_t imask) {
    // With the DMA bit masked in I_MASK, no completion can reach the CPU. The DICR enables are not
    // considered here, so the answer may be earlier than a real interrupt.
    if (!(imask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
    return cycles_to_irq_filtered(0x7Fu);
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t imask) {
    // The stricter form: it also needs the DICR master enable and counts only channels whose own
    // enable is set.
    if (!(imask & (1u << PSX_IRQ_DMA)) || !(g.dicr & kDicrMaster)) return 0xFFFFFFFFu;
    const uint32_t channels = (g.dicr >> 16) & 0x7Fu;
    if (!channels) return 0xFFFFFFFFu;
    return cycles_to_irq_filtered(channels);
}

uint32_t dma_get_dpcr(void) { return g.dpcr; }
uint32_t dma_get_dicr(void) { return dicr_computed(); }

// Reports start bits, so a channel that was requested while disabled in DPCR also counts as busy.
uint32_t dma_channels_busy_mask(void) {
    uint32_t m = 0;
    for (int ch = 0; ch < 7; ++ch)
        if (chcr(ch) & kChcrStart) m |= 1u << ch;
    return m;
}

int dma_cdrom_transfer_active(void) {
    // Only a transfer into RAM counts, and a record left active does not count once its start bit
    // or DPCR enable is off.
    return g.xfer[kXferCdrom].active && (chcr(3) & kChcrStart) && channel_enabled(3) && !(chcr(3) & kChcrFromRam);
}

int dma_gpu_linked_list_active(void) { return g.ll.active ? 1 : 0; }
int dma_src_active(void) { return ref_any() ? 1 : 0; }
uint32_t dma_cpu_read_penalty(void) { return ref_any() ? ref_read_wait() : 0; }
void dma_cpu_read_wait_boundary(void) {
    if (ref_any()) ref_publish_wait();
}

// This and the next two entry points lead to the same reference service and do nothing under
// native timing.
void dma_source_gpu_service_at(uint64_t cycle) {
    if (ref_any()) ref_serve_exact(cycle);
}
void dma_source_gpu_service_at_exact(uint64_t cycle) {
    if (ref_any()) ref_serve_exact(cycle);
}
void dma_source_mdec_service_at_exact(uint64_t cycle) {
    if (ref_any()) ref_serve_exact(cycle);
}
int dma_source_transfer_active(void) { return ref_any() && ref_rows_running() ? 1 : 0; }
uint32_t dma_source_transfer_active_mask(void) { return ref_any() ? ref_active_mask() : 0; }
int dma_cpu_source_halted(void) { return ref_any() && ref_cpu_halted() ? 1 : 0; }
void dma_source_dma_live(int* upload, int* ll, int* spu) { ref_live(upload, ll, spu); }
uint32_t dsm_flags(void) { return ref_flags(); }

uint32_t dma_src_wire_bytes(void) { return uint32_t(kRefWireBytes); }
void dma_src_wire_write(uint8_t* buf) {
    if (buf) ref_wire_write(buf);
}
// The last argument separates the two uses: false only checks the bytes, true takes them over as
// well.
int dma_src_wire_validate(const uint8_t* buf, size_t size) { return ref_wire_check(buf, size, false) ? 1 : 0; }
int dma_src_wire_read(const uint8_t* buf, size_t size) { return ref_wire_check(buf, size, true) ? 1 : 0; }
int dma_src_perturb(const char* name) { return ref_perturb(name) ? 1 : 0; }

// Copies host data into guest RAM as if channel 3 had done it, without touching the channel's
// registers. Answers 0 for a misaligned address or length, for missing data, or for a range past
// the end of RAM. An empty copy succeeds without effect.
int dma_host_cdrom_write(uint32_t addr, const void* data, uint32_t len, int32_t lba) {
    if ((addr & 3u) || (len & 3u) || (!data && len)) return 0;
    const uint32_t a = addr & g_psx_ram_mask;
    // The sum is made in 64 bits, so a huge length cannot wrap round and pass the test.
    if (uint64_t(a) + len > g_psx_ram_size) return 0;
    if (!len) return 1;
    const CurrentScope s = enter_channel(3);
    // Replaces the values enter_channel took from the registers, which do not describe this copy.
    g_dma_cur_madr = a;
    g_dma_cur_bcr = len / 4;
    // The start address alone decides whether the capture hooks and the CD log take part.
    const bool excluded = a >= 0x1C0000u && a <= 0x1FFFFFu;
    // Called before the loop, while RAM still holds the old contents; the later hook gets the new
    // ones.
    if (!excluded) g_psx_core_hooks.overlay_capture_before_dma(a, len);
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (uint32_t off = 0; off < len; off += 4) {
        uint32_t w;
        // memcpy is used because the host buffer need not be word-aligned.
        std::memcpy(&w, src + off, 4);
        dma_store(a + off, w);
    }
    // Marked after the loop, when the whole range holds its new contents.
    dirty_ram_mark_executable_range(a, len);
    if (!excluded) {
        if (lba >= 0) cd_log_add(lba, a, len);
        g_psx_core_hooks.overlay_capture_on_dma(a, len, g_psx_ram + a);
    }
    leave_channel(s);
    return 1;
}

uint64_t cd_dma_log_get_total(void) { return s_cd_log_total; }

void cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* address, uint32_t* length) {
    // Only the newest CD_DMA_LOG_SIZE entries survive. With five more than that logged, index 5 is
    // the oldest kept; index 4 answers -1, 0, 0, as does an index not yet reached.
    const bool kept = index < s_cd_log_total && s_cd_log_total - index <= CD_DMA_LOG_SIZE;
    const CdLogEntry e = kept ? s_cd_log[index % CD_DMA_LOG_SIZE] : CdLogEntry{-1, 0, 0};
    if (lba) *lba = e.lba;
    if (address) *address = e.address;
    if (length) *length = e.length;
}

void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    *out = DmaDebugState{};
    out->dpcr = g.dpcr;
    out->dicr = dicr_computed();
    // Maps a channel number to its transfer record, whose order differs; channels 4 to 6 have
    // none.
    const int xfer_of[7] = {kXferMdecIn, kXferMdecOut, kXferGpu, kXferCdrom, -1, -1, -1};
    for (int ch = 0; ch < 7; ++ch) {
        DmaDebugChannel& c = out->ch[ch];
        c.madr = madr(ch);
        c.bcr = bcr(ch);
        c.chcr = chcr(ch);
        const int x = xfer_of[ch];
        if (x >= 0 && g.xfer[x].active) {
            c.busy = 1;
            c.remaining = g.xfer[x].remaining;
            c.progress = g.xfer[x].credit;
        } else if (ch == 2 && g.ll.active) {
            c.busy = 1;
            // The minimum keeps the subtraction from wrapping below zero.
            c.remaining = g.ll.words - std::min(g.ll.index, g.ll.words);
            c.progress = g.ll.moved;
        } else if (g.delayed[ch].pending) {
            c.busy = 1;
            c.remaining = g.delayed[ch].words;
            // `progress` depends on the source: the transfer's credit, the list's moved count or,
            // here, the cycles still to wait.
            c.progress = g.delayed[ch].cycles;
        }
    }
}

// Hands out the live ring, not a copy. The result counts all entries ever made, so the newest is
// at (count - 1) % DMA_TRACE_SIZE, and 0 means an empty ring.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
    if (ring) *ring = s_trace;
    return s_trace_count;
}

void dma_debug_clear_trace(void) { trace_reset(); }

}  // extern "C"

namespace {
bool full_tail() { return ref_any() && (ref_flags() != 0); }
}  // namespace

extern "C" {

// The size follows the timing selected now, so a snapshot written under a selection with other
// tails fails the length check.
uint32_t dma_snapshot_bytes(void) {
    return DMA_SNAPSHOT_BYTES + (ref_mdec_model() ? uint32_t(kMdecTailBytes) : 0u) +
           (full_tail() ? uint32_t(kFullTailBytes) : 0u);
}

// Layout: 21 channel registers, DPCR and DICR fill bytes 0 to 91, four 18-byte transfer records
// run to 163, the list state to 207, and seven 9-byte delayed records to 270. The validator uses
// these offsets directly, so both must change together.
void dma_snapshot_write(uint8_t* buf) {
    uint8_t* p = buf;
    for (int ch = 0; ch < 7; ++ch)
        for (int r = 0; r < 3; ++r) put32(p, g.regs[ch][r]);
    put32(p, g.dpcr);
    // Bit 31 is derived from the others, so it is not stored.
    put32(p, g.dicr & 0x7FFFFFFFu);
    for (const AsyncXfer& x : g.xfer) {
        put8(p, x.active);
        put8(p, x.started);
        put32(p, x.total);
        put32(p, x.remaining);
        put32(p, x.credit);
        put32(p, x.extra);
    }
    // Copied as raw memory, which makes the structure's layout part of the snapshot format.
    std::memcpy(p, &g.ll, sizeof g.ll);
    p += sizeof g.ll;
    for (const Delayed& d : g.delayed) {
        put8(p, d.pending);
        put32(p, d.words);
        put32(p, d.cycles);
    }
    if (ref_mdec_model()) {
        ref_mdec_tail_write(p);
        p += kMdecTailBytes;
    }
    if (full_tail()) ref_full_tail_write(p);
}

int dma_snapshot_validate(const uint8_t* buf, size_t size) {
    if (!buf || size != dma_snapshot_bytes()) return psx_snapshot_bad_field("length %zu", size);
    // Invariants every state this controller produces keeps; anything else
    // would make a restored transfer run away. Every stored count is bounded
    // by what a transfer can reach: a start accepts at most kMaxTransferWords
    // words, and the credit never exceeds what the remaining words cost.
    const uint8_t* p = buf + 92;
    for (int i = 0; i < 4; ++i) {
        const uint8_t active = get8(p), started = get8(p);
        const uint32_t total = get32(p), remaining = get32(p), credit = get32(p), extra = get32(p);
        // An idle record must be all zero, so stale counts cannot come back with a later start.
        if (!active) {
            if (started || total || remaining || credit || extra)
                return psx_snapshot_bad_field("transfer %d of an idle channel", i);
            continue;
        }
        if (active > 1 || started > 1) return psx_snapshot_bad_field("transfer %d flags", i);
        if (total > kMaxTransferWords || remaining > total) return psx_snapshot_bad_field("transfer %d words", i);
        switch (i) {
            case kXferMdecIn:
            case kXferMdecOut: {
                const uint32_t cost = i == kXferMdecIn ? kMdecInCost : kMdecOutCost;
                // The product is taken in 64 bits so that it cannot wrap and admit a credit that
                // is too large.
                if (uint64_t(credit) > uint64_t(remaining) * cost || extra)
                    return psx_snapshot_bad_field("transfer %d credit", i);
                break;
            }
            case kXferCdrom:  // extra: the start address in RAM
                if (credit > remaining) return psx_snapshot_bad_field("transfer %d credit", i);
                // The address must be word-aligned and lie inside RAM.
                if ((extra & 3u) || extra >= g_psx_ram_size) return psx_snapshot_bad_field("transfer %d address", i);
                break;
            default:  // the GPU block write keeps no credit
                if (credit || extra) return psx_snapshot_bad_field("transfer %d credit", i);
                break;
        }
    }
    GpuLLState ll;
    std::memcpy(&ll, buf + 164, sizeof ll);
    if (ll.active > 1 || ll.accepted > 1 || ll.aborted > 1 || ll.phase > 3)
        return psx_snapshot_bad_field("linked list state");
    if (ll.words > 255 || ll.index > ll.words || ll.wait > 1) return psx_snapshot_bad_field("linked list node");
    p = buf + 208;
    for (int ch = 0; ch < 7; ++ch) {
        const uint8_t pending = get8(p);
        const uint32_t words = get32(p), cycles = get32(p);
        if (pending > 1) return psx_snapshot_bad_field("channel %d pending", ch);
        // An idle entry must be empty. A pending one needs at least one cycle and at most the SPU
        // rate for its words, so a pending entry with no words is refused as well.
        if (!pending ? words || cycles
                     : words > kMaxTransferWords || cycles == 0 || uint64_t(cycles) > uint64_t(words) * kSpuWordCycles)
            return psx_snapshot_bad_field("channel %d pending cycles", ch);
    }
    // The offsets follow from the record sizes: 92 and 110 are the active flags of the first two
    // transfers, 18 bytes apart, and 208 + 9 * 4 is channel 4's pending flag.
    if (ref_any()) {
        // Under the reference timing the native records of its channels stay idle.
        if (ref_mdec_model() && (buf[92] || buf[110])) return psx_snapshot_bad_field("MDEC transfer under reference timing");
        if ((ref_flags() & 3u) >= 2 && ll.active) return psx_snapshot_bad_field("linked list under reference timing");
        if ((ref_flags() & kFlagSpu) && buf[208 + 9 * 4]) return psx_snapshot_bad_field("SPU completion under reference timing");
        size_t off = DMA_SNAPSHOT_BYTES;
        if (ref_mdec_model()) {
            if (!ref_mdec_tail_check(buf + off, false)) return 0;
            off += kMdecTailBytes;
        }
        if (full_tail() && !ref_full_tail_check(buf + off, false)) return 0;
    }
    return 1;
}

int dma_snapshot_read(const uint8_t* buf, size_t size) {
    // The whole buffer is checked before the first assignment, so a refused snapshot leaves the
    // running controller as it was.
    if (!dma_snapshot_validate(buf, size)) return 0;
    // Taken before the list state is overwritten, because the step after loading needs to know
    // whether a list was running.
    const bool was_active = g.ll.active;
    const uint8_t* p = buf;
    for (int ch = 0; ch < 7; ++ch)
        for (int r = 0; r < 3; ++r) g.regs[ch][r] = get32(p);
    // The validator does not look at the registers, so the 24-bit limit on MADR is applied again
    // here.
    for (int ch = 0; ch < 7; ++ch) madr(ch) &= 0xFFFFFFu;
    g.dpcr = get32(p);
    g.dicr = get32(p) & 0x7FFFFFFFu;
    for (AsyncXfer& x : g.xfer) {
        x.active = get8(p);
        x.started = get8(p);
        x.total = get32(p);
        x.remaining = get32(p);
        x.credit = get32(p);
        x.extra = get32(p);
    }
    std::memcpy(&g.ll, p, sizeof g.ll);
    p += sizeof g.ll;
    for (Delayed& d : g.delayed) {
        d.pending = get8(p);
        d.words = get32(p);
        d.cycles = get32(p);
    }
    ll_after_snapshot_load(was_active);
    size_t off = DMA_SNAPSHOT_BYTES;
    if (ref_mdec_model()) {
        // The result is not used: the same bytes have just passed this check in validation, and
        // this call takes them over.
        ref_mdec_tail_check(buf + off, true);
        off += kMdecTailBytes;
    }
    if (full_tail()) ref_full_tail_check(buf + off, true);
    return 1;
}

}  // extern "C"
