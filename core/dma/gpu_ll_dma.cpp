// GPU linked-list DMA: channel 2 in linked-list mode walks an ordering table
// one word per guest cycle into GP0, advanced by the device service, while
// the CPU is held until the walk finishes, stalls or the GPU queue fills.
#include "core/dma/gpu_ll_dma.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/dma/dma_internal.h"
#include "core/irq/interrupts.h"
#include "core/cpu/ls_shadow.h"
#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/diag/device_rings.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "core/fresh_zero.h"

namespace {

constexpr uint32_t kNodeBudget = 0x40000u;
constexpr uint32_t kHoldNodeLimit = 0x80000u;

void end_walk(GpuLLState* s, const GpuLLOps* ops, void* ctx) {
    s->active = 0;
    s->phase = 0;
    s->wait = 0;
    ops->complete(ctx, s->aborted);
}

// One phase action; the state's wait says when the next one is due.
void step(GpuLLState* s, const GpuLLOps* ops, void* ctx) {
    switch (s->phase) {
        case 1: {
            s->node = ops->resolve_address(ctx, s->node);
            const uint32_t header = ops->read_word(ctx, s->node);
            ops->observe_header(ctx, s->node, header);
            s->words = header >> 24;
            s->index = 0;
            s->next = header & 0xFFFFFFu;
            ++s->nodes;
            ++s->moved;
            if (s->words) {
                s->phase = 2;
                s->accepted = 1;
                s->wait = 0;  // the node begins in the same cycle
                return;
            }
            ++s->rank;
            s->accepted = ops->begin_node(ctx, s->node, 0) ? 1 : 0;
            if (psx_mod_gpu_dma_list_end(s->next)) {
                end_walk(s, ops, ctx);
                return;
            }
            s->node = ops->resolve_address(ctx, s->next);
            s->wait = 1;
            return;
        }
        case 2:
            s->accepted = ops->begin_node(ctx, s->node, s->words) ? 1 : 0;
            s->phase = 3;
            s->wait = 1;
            return;
        case 3: {
            if (s->index < s->words) {
                const uint32_t a = ops->resolve_address(ctx, s->node + 4 + 4 * s->index);
                if (s->accepted) ops->emit_word(ctx, a, ops->read_word(ctx, a));
                ++s->index;
                ++s->moved;
            }
            s->wait = 1;
            if (s->index >= s->words) {
                if (psx_mod_gpu_dma_list_end(s->next)) {
                    end_walk(s, ops, ctx);
                    return;
                }
                s->phase = 1;
                s->node = ops->resolve_address(ctx, s->next);
            }
            return;
        }
        default:
            s->aborted = 1;
            end_walk(s, ops, ctx);
            return;
    }
}

struct Stats {
    GpuOtStats rec;
    uint32_t reads_since_start;
};
Stats s_stats;

alignas(kPsxFreshPage) GpuHoldEntry s_hold_ring[GPU_HOLD_RING_SIZE];
uint64_t s_hold_totals[8];
uint64_t s_hold_count = 0;

uint32_t sat32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

void record_hold(uint64_t start_cycle, uint32_t words, uint32_t iterations, uint64_t host_us) {
    const uint64_t held = psx_get_cycle_count() - start_cycle;
    GpuHoldEntry& e = s_hold_ring[s_hold_count % GPU_HOLD_RING_SIZE];
    e = GpuHoldEntry{};
    e.seq = s_hold_count++;
    e.start_cycle = start_cycle;
    e.cycles = sat32(held);
    e.words = words;
    e.iterations = iterations;
    e.host_us = sat32(host_us);
    e.host_frame = uint32_t(g_vblank_raise_count);
    e.store_pc = g_debug_last_store_pc;
    e.madr2 = fennrel_dma::madr(2);
    e.in_exception = g_psx_in_exception ? 1 : 0;
    e.still_active = fennrel_dma::g.ll.active;
    s_hold_totals[0] += 1;
    s_hold_totals[1] += held;
    s_hold_totals[2] += host_us;
    s_hold_totals[3] += words;
    s_hold_totals[4] += iterations;
    if (g_psx_in_exception) {
        s_hold_totals[5] += 1;
        s_hold_totals[6] += held;
        s_hold_totals[7] += host_us;
    }
}

bool walk_enabled() {
    using namespace fennrel_dma;
    return g.ll.active && (chcr(2) & kChcrStart) && channel_enabled(2);
}

bool guest_time_may_move() { return !psx_in_device_service && !g_ls_replay_active && !g_psx_guest_time_frozen; }

void force_service_now() {
    psx_next_service_cycle = psx_cycle_count;
    g_psx_cycle_fast_limit = 0;
}

// Guest time moves on, one walker step at a time, with the CPU held.
void hold_cpu() {
    using namespace fennrel_dma;
    if (!guest_time_may_move()) return;
    const auto host_start = std::chrono::steady_clock::now();
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint32_t words_before = g.ll.moved;
    uint32_t iterations = 0;
    while (walk_enabled() && g.ll.nodes < kHoldNodeLimit) {
        if (g.ll.phase == 3 && !gpu_queue_has_space()) break;
        const uint32_t before = g.ll.moved;
        psx_cyc_take_and_commit(dma_gpu_ll_cycles_to_event(&g.ll));
        psx_devices_service_to_now();
        ++iterations;
        if (g.ll.moved == before) break;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - host_start);
    record_hold(start_cycle, g.ll.moved - words_before, iterations, uint64_t(std::max<int64_t>(0, us.count())));
}

}  // namespace

namespace fennrel_dma {

void ll_reset_stats() {
    s_stats = Stats{};
    psx_clear_fresh(s_hold_ring, sizeof s_hold_ring);
    std::memset(s_hold_totals, 0, sizeof s_hold_totals);
    s_hold_count = 0;
}

void ll_note_chcr_read() {
    ++s_stats.rec.chcr2_reads;
    if (g.ll.active) {
        ++s_stats.rec.chcr2_reads_active;
        ++s_stats.reads_since_start;
    }
}

void ll_channel_start() {
    GpuLLState& w = g.ll;
    const bool same_place = w.active && madr(2) == w.node;
    if (!same_place) {
        if (w.active) {
            ++s_stats.rec.ignored_restarts;
        } else if (madr(2) & 0x800000u) {
            // Started at the end marker (or outside RAM): an error completion.
            chcr(2) &= ~(kChcrStart | kChcrTrigger);
            force_dma_irq();
            return;
        } else {
            const uint32_t address = gpu_ll_resolve_address(nullptr, madr(2));
            gpu_ws_begin_linked_list();
            gpu_ws_prepass_linked_list(address);
            dma_gpu_ll_start(&w, address, kNodeBudget);
            gpu_timeline_note(4, address, 0);
            event_ring_record_aux(8, 2, chcr(2));
            ++s_stats.rec.starts;
            s_stats.rec.walk_start_cycle = psx_get_cycle_count();
            s_stats.reads_since_start = 0;
        }
    }
    force_service_now();
    if (g_psx_render_pass_active && w.active) {
        const CurrentScope scope = enter_channel(2);
        dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
        leave_channel(scope);
    }
    hold_cpu();
}

bool ll_chcr_write(uint32_t value, uint32_t mask) {
    GpuLLState& w = g.ll;
    const uint32_t cur = chcr(2);
    const uint32_t merged = (cur & ~mask) | (value & mask);
    if (!(mask & kChcrStart)) return false;
    const bool new_start = value & kChcrStart;
    if (!new_start && !(cur & kChcrStart)) {
        chcr(2) = merged;
        return true;
    }
    if (!new_start && channel_enabled(2) && w.phase == 3) {
        // Stopping in the middle of a node: the node is finished first.
        for (uint32_t rounds = 0; w.active && w.phase == 3 && rounds < 0x100000u; ++rounds) {
            if (!guest_time_may_move()) {
                const CurrentScope scope = enter_channel(2);
                dma_gpu_ll_advance(&w, w.words - std::min(w.index, w.words), &gpu_ll_ops, nullptr);
                leave_channel(scope);
                break;
            }
            uint32_t cycles = 1;
            if (!gpu_queue_has_space()) {
                cycles = gpu_queue_cycles_to_event();
                if (cycles == 0xFFFFFFFFu) {
                    chcr(2) = merged;
                    madr(2) = w.node;
                    force_service_now();
                    return true;
                }
                cycles = std::max<uint32_t>(cycles, 1);
            }
            psx_cyc_take_and_commit(cycles);
            psx_devices_service_to_now();
        }
        if (w.active && w.phase == 1) madr(2) = w.node;
        return false;
    }
    if (new_start && !(cur & kChcrStart)) {
        const bool again_here = ((merged >> 9) & 3u) == 2 && (merged & kChcrFromRam) && madr(2) == w.node;
        if (!again_here) ll_cancel();
    }
    return false;
}

void ll_advance(uint32_t n) {
    if (!walk_enabled()) return;
    const CurrentScope scope = enter_channel(2);
    while (n && walk_enabled()) {
        if (g.ll.phase == 3 && !gpu_queue_has_space()) break;
        const uint32_t cycles = std::min(n, dma_gpu_ll_cycles_to_event(&g.ll));
        dma_gpu_ll_advance(&g.ll, cycles, &gpu_ll_ops, nullptr);
        n -= cycles;
    }
    leave_channel(scope);
}

uint32_t ll_cycles_to_event() {
    if (!walk_enabled()) return 0xFFFFFFFFu;
    if (g.ll.phase == 3 && !gpu_queue_has_space()) return gpu_queue_cycles_to_event();
    return dma_gpu_ll_cycles_to_event(&g.ll);
}

void ll_cancel() {
    GpuLLState& w = g.ll;
    if (!w.active) return;
    GpuOtStats& r = s_stats.rec;
    GpuLLCancelRecord& c = r.cancels[r.cancel_count % 8];
    c.store_pc = g_debug_last_store_pc;
    c.chcr2 = chcr(2);
    c.nodes = w.nodes;
    c.words = w.moved;
    c.cycles = sat32(psx_get_cycle_count() - r.walk_start_cycle);
    c.chcr2_reads = s_stats.reads_since_start;
    ++r.cancel_count;
    ++r.cancellations;
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&w);
}

void ll_after_snapshot_load(bool was_active) {
    if (was_active) gpu_ws_end_linked_list();
    if (g.ll.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(g.ll.start);
        gpu_ws_restore_linked_list_rank(g.ll.rank);
    }
}

}  // namespace fennrel_dma

extern "C" {

uint32_t gpu_ll_resolve_address(void*, uint32_t address) { return psx_mod_gpu_dma_resolve_address(address); }
uint32_t gpu_ll_read_word(void*, uint32_t address) { return psx_read_word_raw(address); }
void gpu_ll_observe_header(void*, uint32_t address, uint32_t header) {
    gpu_ws_validate_linked_list_header(address, header);
}

int gpu_ll_begin_node(void*, uint32_t address, uint32_t words) {
    gpu_ws_validate_linked_list_node(address, words);
    gpu_set_gp0_linked_list_node(address, words);
    return 1;
}

void gpu_ll_emit_word(void*, uint32_t address, uint32_t word) {
    gpu_set_gp0_source(address);
    gpu_write_gp0(word);
}

void gpu_ll_complete(void*, int aborted) {
    using namespace fennrel_dma;
    const GpuLLState& w = g.ll;
    GpuOtStats& r = s_stats.rec;
    const uint32_t cycles = sat32(psx_get_cycle_count() - r.walk_start_cycle);
    ++r.completions;
    r.last_nodes = w.nodes;
    r.last_words = w.moved;
    r.last_cycles = cycles;
    r.max_nodes = std::max(r.max_nodes, w.nodes);
    r.max_words = std::max(r.max_words, w.moved);
    r.max_cycles = std::max(r.max_cycles, cycles);
    gpu_timeline_note(5, w.nodes, w.moved);
    madr(2) = aborted ? w.node : w.next;  // the address word that ended the list
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

const GpuLLOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                             gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

void dma_gpu_ll_start(GpuLLState* state, uint32_t address, uint32_t budget) {
    *state = GpuLLState{};
    state->active = 1;
    state->phase = 1;
    state->start = address;
    state->node = address;
    state->wait = 1;
    state->budget = budget;
    state->rank = -1;
}

void dma_gpu_ll_cancel(GpuLLState* state) { *state = GpuLLState{}; }

uint32_t dma_gpu_ll_cycles_to_event(const GpuLLState* state) {
    if (!state->active) return 0xFFFFFFFFu;
    return std::max<uint32_t>(state->wait, 1);
}

void dma_gpu_ll_advance(GpuLLState* state, uint32_t cycles, const GpuLLOps* ops, void* context) {
    const bool to_end = cycles == 0xFFFFFFFFu;
    while (state->active) {
        if (!to_end) {
            if (cycles < state->wait) {
                state->wait -= cycles;
                return;
            }
            cycles -= state->wait;
        }
        state->wait = 0;
        step(state, ops, context);
        if (!to_end && !cycles && state->wait) return;
    }
}

void dma_debug_get_gpu_ot_stats(GpuOtStats* record) {
    if (!record) return;
    *record = s_stats.rec;
    record->active = fennrel_dma::g.ll.active;
    record->initiator_pc = g_dma_initiator_pc;
}

uint64_t dma_debug_get_gpu_hold(uint64_t totals[8], const GpuHoldEntry** ring) {
    if (totals)
        for (int i = 0; i < 8; ++i) totals[i] = s_hold_totals[i];
    if (ring) *ring = s_hold_ring;
    return s_hold_count;
}

}  // extern "C"
