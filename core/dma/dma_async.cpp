// Transfers that take guest time: MDEC in and out, CD-ROM reads into RAM and
// GPU block writes. They move words only while the device on the other side
// is ready, at a fixed cost in cycles per word, and complete with their last
// word.
#include <algorithm>
#include <cstring>

#include "core/clock/clock.h"
#include "core/bus/dirty_ram.h"
#include "core/dma/dma.h"
#include "core/fresh_zero.h"
#include "core/dma/dma_internal.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/hooks.h"
#include "gpu/gpu_device.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"

namespace fennrel_dma {
namespace {

constexpr uint32_t kMdecBlock = 32;

alignas(kPsxFreshPage) CdromDmaHistoryEntry s_history[CDROM_DMA_HISTORY_SIZE];
uint64_t s_history_count = 0;
CdromDmaHistoryEntry* s_open_history = nullptr;

uint32_t mdec_cost(int ch) { return ch == 0 ? kMdecInCost : kMdecOutCost; }
bool mdec_ready(int ch) { return ch == 0 ? mdec_dma_write_ready() != 0 : mdec_dma_read_ready() != 0; }
// Channel 0 only takes words from RAM, channel 1 only gives words to RAM.
bool mdec_wrong_direction(int ch) {
    const bool from_ram = chcr(ch) & kChcrFromRam;
    return ch == 0 ? !from_ram : from_ram;
}
uint32_t step_of(int ch) { return (chcr(ch) & kChcrDecrement) ? uint32_t(-4) : 4u; }
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }
bool in_capture_excluded_window(uint32_t a) { return a >= 0x1C0000u && a <= 0x1FFFFFu; }

void mdec_end(int ch, bool complete) {
    AsyncXfer& x = g.xfer[ch == 0 ? kXferMdecIn : kXferMdecOut];
    const uint32_t moved = x.total - x.remaining;
    if (ch == 0)
        mdec_debug_dma_in_end(madr(0), moved);
    else
        mdec_debug_dma_out_end(madr(1), moved);
    x = AsyncXfer{};
    g.delayed[ch] = Delayed{};
    if (complete) complete_transfer(ch);
}

void history_open() {
    CdromDmaHistoryEntry& e = s_history[s_history_count % CDROM_DMA_HISTORY_SIZE];
    e = CdromDmaHistoryEntry{};
    e.seq = s_history_count++;
    e.start_cycle = psx_get_cycle_count();
    e.madr = madr(3);
    e.bcr = bcr(3);
    e.chcr = chcr(3);
    e.dpcr = g.dpcr;
    e.dicr = dicr_computed();
    e.i_stat = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.total_words = g.xfer[kXferCdrom].total;
    e.start_address = g.xfer[kXferCdrom].extra;
    e.lba = cdrom_get_setloc_lba();
    e.decrement = (chcr(3) & kChcrDecrement) ? 1 : 0;
    e.cd_setloc_lba = e.lba;
    e.cd_data_ready = cdrom_dma_ready() ? 1 : 0;
    e.cd_sector_words = cdrom_dma_sector_word_count();
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    e.cd_sector_size = cd.sector_size;
    e.cd_read_pos_start = cd.sector_read_pos;
    e.cd_mode = cd.mode;
    e.cd_available_start = uint32_t(cd.sector_available);
    s_open_history = &e;
}

void history_word(uint32_t word) {
    CdromDmaHistoryEntry* e = s_open_history;
    if (!e) return;
    if (e->moved_words < 16) e->first_words[e->moved_words] = word;
    std::memmove(e->last_words, e->last_words + 1, sizeof e->last_words - 4);
    e->last_words[15] = word;
    ++e->moved_words;
}

void history_close(uint32_t how) {
    if (!s_open_history) return;
    s_open_history->end_cycle = psx_get_cycle_count();
    s_open_history->closed = how;
    s_open_history->dicr_end = dicr_computed();
    s_open_history->i_stat_end = i_stat;
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    s_open_history->cd_read_pos_end = cd.sector_read_pos;
    s_open_history->cd_available_end = uint32_t(cd.sector_available);
    s_open_history = nullptr;
}

void cdrom_finish() {
    AsyncXfer& x = g.xfer[kXferCdrom];
    const uint32_t start = x.extra;
    const uint32_t length = uint32_t(std::min<uint64_t>(uint64_t(x.total) * 4, g_psx_ram_size - std::min(start, g_psx_ram_size)));
    if (!(chcr(3) & kChcrDecrement) && x.total && !in_capture_excluded_window(start)) {
        const int32_t lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_log_add(lba, start, length);
        g_psx_core_hooks.overlay_capture_on_dma(start, length, g_psx_ram + start);
    }
    x = AsyncXfer{};
    history_close(1);
    complete_transfer(3);
}

}  // namespace

void cdrom_history_reset() {
    psx_clear_fresh(s_history, sizeof s_history);
    s_history_count = 0;
    s_open_history = nullptr;
}

void mdec_start(int ch) {
    AsyncXfer& x = g.xfer[ch == 0 ? kXferMdecIn : kXferMdecOut];
    if (x.active) return;
    x = AsyncXfer{1, 1, block_words(ch), block_words(ch), 0, 0};
    if (ch == 0)
        mdec_debug_dma_in_start(madr(0), x.total);
    else
        mdec_debug_dma_out_start(madr(1), x.total);
}

void mdec_advance(int ch, uint32_t n) {
    AsyncXfer& x = g.xfer[ch == 0 ? kXferMdecIn : kXferMdecOut];
    if (!x.active || !(chcr(ch) & kChcrStart) || !channel_enabled(ch)) return;
    if (mdec_wrong_direction(ch)) {
        mdec_end(ch, true);
        return;
    }
    if (!mdec_ready(ch)) return;
    const uint32_t cost = mdec_cost(ch);
    // Credit beyond what the rest of the transfer costs moves nothing more;
    // capping it keeps a stalled transfer from banking time without end.
    x.credit = uint32_t(std::min<uint64_t>(saturating_add(x.credit, n), uint64_t(x.remaining) * cost));
    const uint32_t allowed = std::min(x.credit / cost, x.remaining);
    if (allowed < std::min(x.remaining, kMdecBlock)) return;

    const CurrentScope scope = enter_channel(ch);
    const uint32_t step = step_of(ch);
    uint32_t a = madr(ch) & g_psx_ram_mask & 0x7FFFFCu;
    uint32_t moved = 0;
    if (ch == 0 && step == 4) {
        while (moved < allowed && mdec_dma_write_ready()) {
            const uint32_t room = (g_psx_ram_size - a) / 4;
            const uint32_t count = std::min(allowed - moved, room);
            const uint32_t taken = std::min(count, mdec_dma_write_words(reinterpret_cast<const uint32_t*>(g_psx_ram + a), count));
            if (!taken) break;
            moved += taken;
            a = (a + 4 * taken) & g_psx_ram_mask & 0x7FFFFCu;
        }
    } else if (ch == 0) {
        while (moved < allowed && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word_raw(a));
            a = (a + step) & g_psx_ram_mask & 0x7FFFFCu;
            ++moved;
        }
    } else {
        while (moved < allowed && mdec_dma_read_ready()) {
            psx_write_word(a, mdec_dma_read_word());
            a = (a + step) & g_psx_ram_mask & 0x7FFFFCu;
            ++moved;
        }
    }
    leave_channel(scope);
    x.credit -= moved * cost;
    x.remaining -= moved;
    madr(ch) = a;
    note_blocks_left(ch, x.remaining);
    if (!x.remaining) {
        // MADR is the cursor while the words move (a save state holds it
        // there); one burst puts the start address back at its end.
        if (one_burst(ch)) madr(ch) = (a - x.total * step) & g_psx_ram_mask & 0x7FFFFCu;
        mdec_end(ch, true);
    }
}

void gpu_block_start() {
    const uint32_t words = block_words(2);
    g.xfer[kXferGpu] = AsyncXfer{1, 1, words, words, 0, 0};
}

void gpu_block_advance(uint32_t n) {
    AsyncXfer& x = g.xfer[kXferGpu];
    if (!x.active || !channel_enabled(2) || !(chcr(2) & kChcrStart)) return;
    const CurrentScope scope = enter_channel(2);
    const uint32_t step = step_of(2);
    uint32_t moved = 0;
    while (moved < n && gpu_queue_has_space()) {
        const uint32_t a = madr(2) & 0x1FFFFCu;
        const uint32_t w = psx_read_word_raw(a);
        gpu_set_gp0_source(a);
        gpu_write_gp0(w);
        madr(2) = (a + step) & 0x1FFFFCu;
        ++moved;
        if (--x.remaining == 0) {
            // As for the MDEC: one burst leaves MADR at its start.
            if (one_burst(2)) madr(2) = (madr(2) - x.total * step) & 0x1FFFFCu;
            x = AsyncXfer{};
            leave_channel(scope);
            complete_transfer(2);
            return;
        }
    }
    note_blocks_left(2, x.remaining);
    leave_channel(scope);
}

void cdrom_start() {
    AsyncXfer& x = g.xfer[kXferCdrom];
    if (x.active) return;
    uint32_t words = block_words(3);
    if ((bcr(3) & 0xFFFFu) == 0) words = cdrom_dma_sector_word_count();
    x = AsyncXfer{1, 0, words, words, 0, madr(3) & g_psx_ram_mask & 0x7FFFFCu};
    history_open();
    if (!words) cdrom_finish();
}

void cdrom_advance_xfer(uint32_t n) {
    AsyncXfer& x = g.xfer[kXferCdrom];
    if (!x.active || !(chcr(3) & kChcrStart) || (chcr(3) & kChcrFromRam) || !channel_enabled(3)) return;
    if (!cdrom_dma_ready()) return;
    x.credit = std::min(saturating_add(x.credit, n), x.remaining);
    if (!x.started) {
        x.started = 1;
        if (!in_capture_excluded_window(x.extra))
            g_psx_core_hooks.overlay_capture_before_dma(x.extra, uint32_t(std::min<uint64_t>(uint64_t(x.total) * 4, g_psx_ram_size - x.extra)));
    }
    const CurrentScope scope = enter_channel(3);
    const uint32_t step = step_of(3);
    // The words go on from where the last call stopped. One burst (sync mode
    // 0 without chopping, as the libraries read a sector) leaves MADR at its
    // start; the other modes move it along.
    uint32_t a = (x.extra + (x.total - x.remaining) * step) & g_psx_ram_mask & 0x7FFFFCu;
    const bool madr_moves = !one_burst(3);
    uint32_t moved = 0;
    // The words land in RAM that may later run: each page they reach is
    // marked once per call (marking it again changes nothing). Whether the
    // stores need the bus's whole path is asked once: nothing between two
    // words here changes the answer.
    const int plain = psx_dma_ram_stores_plain();
    uint32_t marked_page = ~0u;
    while (moved < x.credit && x.remaining && cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        psx_dma_ram_store_word(a, w, plain);
        if ((a >> 12) != marked_page) {
            dirty_ram_mark_executable_range(a, 4);
            marked_page = a >> 12;
        }
        history_word(w);
        a = (a + step) & g_psx_ram_mask & 0x7FFFFCu;
        --x.remaining;
        ++moved;
    }
    leave_channel(scope);
    x.credit -= moved;
    if (madr_moves) madr(3) = a;
    if (!x.remaining) cdrom_finish();
}

void cancel_async_transfer(int ch) {
    switch (ch) {
        case 0:
        case 1: {
            AsyncXfer& x = g.xfer[ch == 0 ? kXferMdecIn : kXferMdecOut];
            if (x.active) mdec_end(ch, false);
            break;
        }
        case 2:
            g.xfer[kXferGpu] = AsyncXfer{};
            ll_cancel();
            break;
        case 3:
            if (g.xfer[kXferCdrom].active) history_close(2);
            g.xfer[kXferCdrom] = AsyncXfer{};
            break;
        default: break;
    }
    g.delayed[ch] = Delayed{};
}

// Cycles to the next moment an asynchronous transfer needs service. For
// interrupts, a lower bound of the cycles to its completion instead; only the
// channels in `channels` count.
uint32_t async_cycles_to_event(bool for_irq, uint32_t channels) {
    uint32_t best = 0xFFFFFFFFu;
    for (int ch = 0; ch < 2; ++ch) {
        const AsyncXfer& x = g.xfer[ch == 0 ? kXferMdecIn : kXferMdecOut];
        if (!(channels & (1u << ch)) || !x.active || !(chcr(ch) & kChcrStart) || !channel_enabled(ch)) continue;
        if (mdec_wrong_direction(ch)) {
            best = 1;
            continue;
        }
        if (!mdec_ready(ch)) continue;
        const uint64_t words = for_irq ? x.remaining : std::min(x.remaining, kMdecBlock);
        const uint64_t need = words * mdec_cost(ch);
        best = std::min<uint64_t>(best, need > x.credit ? std::max<uint64_t>(need - x.credit, 1) : 1);
    }
    const AsyncXfer& gx = g.xfer[kXferGpu];
    if ((channels & 4u) && gx.active && (chcr(2) & kChcrStart) && channel_enabled(2)) {
        if (gpu_queue_has_space())
            best = std::min(best, for_irq ? std::max<uint32_t>(gx.remaining, 1) : 1u);
        else
            best = std::min(best, gpu_queue_cycles_to_event());
    }
    const AsyncXfer& cx = g.xfer[kXferCdrom];
    if ((channels & 8u) && cx.active && (chcr(3) & kChcrStart) && channel_enabled(3)) {
        if (chcr(3) & kChcrFromRam) {
            best = 1;
        } else if (cdrom_dma_ready()) {
            // A word a cycle while the controller has data: stepping to the
            // last word at once moves the same words, banks the same credit
            // where the data runs out, and completes on the same cycle, as
            // stepping word by word would (nothing looks in between; the
            // controller's own events bound the step).
            const uint32_t left = cx.remaining > cx.credit ? cx.remaining - cx.credit : 1;
            best = std::min(best, left);
        }
    }
    return best;
}

}  // namespace fennrel_dma

extern "C" {

uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** ring) {
    if (ring) *ring = fennrel_dma::s_history;
    return fennrel_dma::s_history_count;
}

void dma_debug_clear_cdrom_history(void) { fennrel_dma::cdrom_history_reset(); }

}  // extern "C"
