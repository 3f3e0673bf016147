/*
 * Recognises a guest loop that only waits and moves the clock over many of its iterations in one
 * step. psx_idle_note_check is called with the loop's PC and compares registers, stores, port
 * accesses and cycles with the previous visit. Once enough iterations look alike, try_skip
 * advances time towards the next event that the guest could notice and lowers the loop's counter
 * to fit. The file-level state describes one loop at a time, so a note that does not fit the armed
 * loop drops it and starts over.
 */
#include "core/clock/idle_skip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dma/dma.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/bus/io_ports.h"
#include "core/irq/irq.h"
#include "core/cpu/ls_shadow.h"
#include "core/bus/memory.h"
#include "core/timers/timers.h"
#include "core/irq/vblank.h"
#include "core/hooks.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"

extern "C" {
// Here and in g_idle_skip_ext, -1 means undecided: the value is settled by the start-up or else at
// first use.
int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
}

namespace {

constexpr int32_t kNoStore = -1;
// Differs from kNoCounter in effect: a loop that changes no register may be skipped, while
// kNoCounter rules the iteration out. Both are negative, so they cannot clash with a register
// number.
constexpr int32_t kNoRegisterChanged = -1;
constexpr int32_t kNoCounter = -2;
constexpr uint32_t kMaxRepeat = 999999;

// Settings.
uint8_t s_audited_only = 0;
uint32_t s_sites[PSX_IDLE_MAX_COUNTER_SITES];
uint32_t s_site_count = 0;
PsxIdleHostWriter s_writer = nullptr;
uint32_t s_dummy_enable = 0, s_dummy_addr = 0xFFFFFFFFu, s_dummy_val = 0;
uint32_t* s_track_enable = &s_dummy_enable;
uint32_t* s_track_addr = &s_dummy_addr;
uint32_t* s_track_val = &s_dummy_val;
bool s_tracker_installed = false;

// Tracking state.
uint32_t s_armed = 0;
bool s_valid = false;
uint32_t s_snap_gpr[32];
uint32_t s_snap_hi = 0, s_snap_lo = 0;
uint64_t s_last_cycle = 0;
uint64_t s_last_stores = 0;
uint64_t s_last_ports = 0;
int32_t s_prev_store_addr = kNoStore;
int32_t s_prev_store_val = 0;
uint32_t s_snap_interleaves = 0;
// The recorded pattern.
uint32_t s_pat_length = 0;
int32_t s_pat_counter = kNoCounter;
int32_t s_pat_delta = 0;
bool s_pat_store = false;
uint32_t s_pat_interleaves = 0;
uint32_t s_repeat = 0;
uint32_t s_interleaves = 0;

int32_t s_idle_switch = -1;  // the player's start-up choice; -1 none

bool enabled_switch() {
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = s_idle_switch > 0 ? 1 : 0;
    return g_idle_skip_enabled > 0;
}

bool ext_switch() {
    if (g_idle_skip_ext < 0) g_idle_skip_ext = psx_env_starts("PSX_IDLE_SKIP_EXT", '1') ? 1 : 0;
    return g_idle_skip_ext > 0;
}

bool is_counter_site(uint32_t pc) {
    for (uint32_t i = 0; i < s_site_count; ++i)
        if (s_sites[i] == pc) return true;
    return false;
}

// Outside audited-only mode the tracker's flag is left as it is.
void tracker_off_if_audited() {
    if (s_audited_only) *s_track_enable = 0;
}

void drop_pattern() {
    s_repeat = 0;
    s_pat_length = 0;
    s_pat_counter = kNoCounter;
    s_pat_delta = 0;
    s_pat_store = false;
}

// Armed PC, valid flag, interleaves, the pattern and the repeat count.
void forget_loop() {
    // PC 0 can stand for no loop because psx_idle_note_check refuses to arm it.
    s_armed = 0;
    s_valid = false;
    s_interleaves = 0;
    s_snap_interleaves = 0;
    drop_pattern();
}

// Sets the baseline from which the next note measures the iteration's length, stores and port
// accesses.
void note_counts() {
    s_last_cycle = psx_get_cycle_count();
    s_last_stores = g_guest_store_count;
    s_last_ports = g_mmio_access_count;
}

void take_snapshot(const CPUState* cpu) {
    std::memcpy(s_snap_gpr, cpu->gpr, sizeof s_snap_gpr);
    s_snap_hi = cpu->hi;
    s_snap_lo = cpu->lo;
}

// Starts watching a PC without a snapshot, which the next visit takes. s_repeat may stay as it is:
// a pattern length of 0 matches no iteration, so the first comparison sets the count to 1.
void rearm(uint32_t pc) {
    s_armed = pc;
    s_pat_length = 0;
    s_pat_delta = 0;
    s_pat_store = false;
    s_valid = false;
    s_prev_store_addr = kNoStore;
    s_pat_counter = kNoCounter;
    s_interleaves = 0;
    s_snap_interleaves = 0;
    note_counts();
}

// Word-aligned guest address in main RAM or the scratchpad.
bool trackable_store_address(uint32_t address) {
    // Refusing 0xFFFFFFFF also keeps real addresses apart from kNoStore, which has the same bits
    // once cast.
    if (address == 0xFFFFFFFFu || (address & 3u) || address >= 0xC0000000u) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    return phys < PSX_RAM_BUFFER_BYTES || (phys >= 0x1F800000u && phys < 0x1F800000u + PSX_SCRATCHPAD_BYTES);
}

// The register that counted down by one since the snapshot, or -1 (nothing
// changed) or -2 (no counter).
int32_t find_counter(const CPUState* cpu) {
    // A changed multiply result means the loop computes something, so it is no plain wait.
    if (cpu->hi != s_snap_hi || cpu->lo != s_snap_lo) return kNoCounter;
    int32_t which = kNoRegisterChanged;
    for (uint32_t r = 1; r < 32; ++r) {
        if (cpu->gpr[r] == s_snap_gpr[r]) continue;
        // A second changed register rules the loop out.
        if (which != kNoRegisterChanged) return kNoCounter;
        which = int32_t(r);
    }
    if (which == kNoRegisterChanged) return kNoRegisterChanged;
    // Only a step of minus one counts; a register that counts up gives kNoCounter.
    return cpu->gpr[which] == s_snap_gpr[which] - 1u ? which : kNoCounter;
}

// Takes the nearest of the event sources. The result is at least 1, so try_skip can subtract 1
// from it without wrapping.
uint32_t cycles_to_observable_event() {
    const uint32_t mask = i_mask;
    uint32_t e = interrupts_cycles_to_vblank();
    if (e == 0) {
        // Due, unless a memory-card transfer holds it back: then it comes
        // at the end of the hold at the soonest. The port's next event may
        // end the transfer (the edge then comes at once) or move the hold's
        // end, so the wait stops there too.
        e = interrupts_cycles_to_vblank_walk();
        // Asks with all mask bits set, because the port's event matters to the hold even if the
        // guest masks its interrupt.
        if (e != 0) e = std::min(e, sio_cycles_to_irq(0xFFFFFFFFu));
    }
    e = std::min(e, timers_cycles_to_irq(mask));
    e = std::min(e, cdrom_cycles_to_irq(mask));
    e = std::min(e, dma_cycles_to_deliverable_irq(mask));
    e = std::min(e, sio_cycles_to_irq(mask));
    if (mask & (1u << PSX_IRQ_SPU)) e = std::min(e, psx_spu_sample_event_cycles_to_next());
    return e < 1 ? 1 : e;
}

// Moves time forward over k iterations of the recognised loop. Returns true
// when it did.
bool try_skip(CPUState* cpu, uint32_t pc, uint32_t length, int32_t counter, bool store_mode, int32_t store_addr,
              int32_t store_val, uint32_t interleaves) {
    uint64_t e = cycles_to_observable_event();
    if (store_mode || interleaves) {
        // The event distance counts from the last device walk.
        const uint64_t since = psx_get_cycle_count() - psx_devices_cycle();
        if (since >= e) return false;
        e -= since;
    }
    // The event falls within the next iteration, so the guest runs it normally.
    if (length >= e) return false;
    // Interleaved loops stop short of the event, others run up to or just past it, by less than
    // one iteration. With e = 1000 and length = 30 that is 33 iterations (990 cycles) against 34
    // (1020).
    uint64_t k = interleaves ? (e - 1) / length : (e + length - 1) / length;
    if (counter >= 0) {
        const uint32_t v = cpu->gpr[counter];
        // Leaves the counter at 1 or more, so the guest itself runs the pass that ends the loop. A
        // counter of 5 allows 4 iterations; 1 or 0 allows none.
        k = std::min<uint64_t>(k, v ? v - 1u : 0u);
    }
    // The same rule for a counter in memory, where values below 2 allow no skip.
    if (store_mode) k = std::min<uint64_t>(k, store_val >= 2 ? uint64_t(store_val - 1) : 0u);
    // A distance over the maximum is refused outright, not shortened.
    if (k == 0 || k * length > PSX_IDLE_MAX_SKIP_CYCLES) return false;

    if (counter >= 0) cpu->gpr[counter] -= uint32_t(k);
    if (store_mode && s_writer) s_writer(uint32_t(store_addr), uint32_t(store_val) - uint32_t(k));
    const uint32_t skipped = uint32_t(k * length);
    ++g_idle_skip_count;
    g_idle_skip_cycles += skipped;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = length;
    psx_advance_cycles(skipped);

    // The pattern is kept but its count restarts, so four more matching iterations are needed
    // before the next skip.
    s_repeat = 0;
    // The baseline is taken after the counter and the clock have moved; otherwise the next
    // comparison would see the whole jump as one iteration.
    take_snapshot(cpu);
    s_valid = true;
    s_prev_store_addr = store_mode ? store_addr : kNoStore;
    s_prev_store_val = store_val - int32_t(k);
    note_counts();
    return true;
}

}  // namespace

extern "C" {

int psx_idle_skip_is_enabled(void) {
    // These modes override the switch, whatever it says.
    if (g_psx_core_hooks.netplay_active() || g_psx_core_hooks.selfcheck_enabled()) return 0;
    return enabled_switch() ? 1 : 0;
}

// Without stores, port accesses or interleaved notes, a steady loop is armed on its first note,
// snapshotted on the second, recorded as a pattern on the third and skipped on the sixth.
void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    // 1. Switched off.
    if (g_ls_replay_active || g_idle_note_suppress > 0) return;
    if (g_psx_core_hooks.netplay_active() || g_psx_core_hooks.selfcheck_enabled() || !enabled_switch()) {
        tracker_off_if_audited();
        return;
    }
    // 2. Audited-only mode looks at listed sites alone.
    if (s_audited_only && !is_counter_site(pc)) {
        forget_loop();
        *s_track_enable = 0;
        return;
    }
    // 3. Places where guest time must not jump.
    if (pc == 0 || g_psx_in_exception || g_psx_call_bail || g_ls_mode != 0) {
        // Disarming makes the loop prove itself from the start once normal execution resumes.
        s_armed = 0;
        s_repeat = 0;
        s_valid = false;
        tracker_off_if_audited();
        return;
    }
    // 4. Store tracking and interleaved notes at other PCs.
    const bool tracking = ext_switch() && s_writer != nullptr && s_tracker_installed;
    *s_track_enable = tracking ? 1 : 0;
    // Tests the armed PC when there is one, so that notes from other PCs inside a listed loop's
    // body are judged by that loop.
    const bool counter_site = tracking && s_site_count && is_counter_site(s_armed ? s_armed : pc);
    const bool port_accessed = g_mmio_access_count != s_last_ports;
    // Such a note is counted and does not disturb the armed loop. At the limit, or after a port
    // access, it falls through and the new PC gets armed instead.
    if (counter_site && s_armed && pc != s_armed && s_interleaves < PSX_IDLE_MAX_INTERLEAVES && !port_accessed) {
        ++s_interleaves;
        return;
    }
    const uint32_t interleaves = s_interleaves;

    // 5. Stores since the last note.
    int32_t store_addr = kNoStore;
    int32_t store_val = 0;
    const uint64_t stores = g_guest_store_count - s_last_stores;
    if (stores != 0) {
        // One aligned store at a listed site may be the loop's counter. Any other store changes
        // memory in a way the skip could not reproduce, so watching starts again.
        if (stores == 1 && counter_site && trackable_store_address(*s_track_addr)) {
            store_addr = int32_t(*s_track_addr);
            store_val = int32_t(*s_track_val);
        } else {
            rearm(pc);
            return;
        }
    }

    // 6. Compare one more iteration with the snapshot.
    if (pc == s_armed && s_valid && !port_accessed) {
        const int32_t counter = find_counter(cpu);
        bool drop = false;
        bool store_mode = false;
        if (store_addr == kNoStore) {
            // An iteration without a store cannot follow one that had a store.
            drop = s_prev_store_addr != kNoStore || counter == kNoCounter;
        } else {
            // The store must hit the same address with a value one lower, for example 6 after 7,
            // and leave at least 2. If a register counted down too, it must hold the stored value.
            drop = store_addr != s_prev_store_addr || store_val < 2 ||
                   uint32_t(store_val) != uint32_t(s_prev_store_val) - 1u ||
                   (counter >= 0 && cpu->gpr[counter] != uint32_t(store_val)) || counter == kNoCounter;
            store_mode = !drop;
        }
        const uint32_t length = uint32_t(psx_get_cycle_count() - s_last_cycle);
        bool allow = false;
        if (!drop && length >= 1 && length <= PSX_IDLE_MAX_ITERATION_CYCLES) {
            const int32_t delta = counter >= 0 ? -1 : 0;
            if (length == s_pat_length && counter == s_pat_counter && delta == s_pat_delta &&
                store_mode == s_pat_store && interleaves == s_pat_interleaves) {
                const uint32_t before = s_repeat;
                if (s_repeat < kMaxRepeat) ++s_repeat;
                // Tests the count before this iteration: the first match recorded it as 1, so
                // permission comes with the fourth equal iteration.
                allow = before >= 3;
            } else {
                s_pat_length = length;
                s_pat_counter = counter;
                s_pat_delta = delta;
                s_pat_store = store_mode;
                s_pat_interleaves = interleaves;
                s_repeat = 1;
            }
        } else {
            drop_pattern();
        }
        take_snapshot(cpu);
        s_prev_store_addr = store_addr;
        s_prev_store_val = store_val;
        s_snap_interleaves = interleaves;
        s_interleaves = 0;
        note_counts();
        // Interleaved notes mean other code ran inside the iteration, so only a counter in memory
        // is accepted as proof of a wait.
        if (allow && interleaves && !store_mode) allow = false;
        // 7. The skip (9: skips and refusals end here).
        if (allow) try_skip(cpu, pc, length, counter, store_mode, store_addr, store_val, interleaves);
        return;
    }

    // 8. The first iteration after arming: take the snapshot.
    if (pc == s_armed && !port_accessed && !s_valid) {
        // There is nothing to compare with yet. The cycles since arming are not used as a length,
        // because note_counts sets a new baseline here.
        take_snapshot(cpu);
        s_valid = true;
        s_snap_interleaves = interleaves;
        s_interleaves = 0;
        s_prev_store_val = store_val;
        s_prev_store_addr = store_addr;
        drop_pattern();
        note_counts();
        return;
    }

    // 10. Anything else: watch this PC from now on.
    rearm(pc);
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer) { s_writer = writer; }

void psx_idle_skip_set_store_tracker(uint32_t* enable_flag, uint32_t* address, uint32_t* value) {
    s_tracker_installed = enable_flag != nullptr;
    s_track_enable = enable_flag ? enable_flag : &s_dummy_enable;
    s_track_addr = address ? address : &s_dummy_addr;
    s_track_val = value ? value : &s_dummy_val;
}

// Copies the list, so the caller's array need not outlive the call. Null or a negative count
// empties it, and entries beyond the table's size are dropped.
void psx_idle_skip_set_store_counter_sites(const uint32_t* pcs, int count) {
    if (!pcs || count < 0) count = 0;
    s_site_count = uint32_t(std::min<int>(count, int(PSX_IDLE_MAX_COUNTER_SITES)));
    for (uint32_t i = 0; i < s_site_count; ++i) s_sites[i] = pcs[i];
}

void psx_idle_skip_set_audited_only(int flag) {
    s_audited_only = flag ? 1 : 0;
    forget_loop();
    tracker_off_if_audited();
}

uint32_t psx_idle_cycles_to_next_observable_event(void) { return cycles_to_observable_event(); }

// A restore may move the clock either way, so a length measured across it would be meaningless.
// With no PC armed, the next note that passes the early checks takes all baselines afresh.
void psx_idle_skip_resync_after_restore(void) {
    forget_loop();
    tracker_off_if_audited();
    s_last_cycle = psx_cycle_count;
}

void psx_idle_skip_clock_reset(void) {
    forget_loop();
    note_counts();
}

void psx_idle_skip_set_switch(int32_t on) { s_idle_switch = on < 0 ? -1 : on ? 1 : 0; }

void psx_idle_skip_startup(const PsxIdleSkipSettings* settings) {
    const PsxIdleSkipSettings none{};
    const PsxIdleSkipSettings& s = settings ? *settings : none;

    // The player's switch wins when it is 0 or 1; at -1 the settings decide.
    g_idle_skip_enabled = (s_idle_switch >= 0 ? s_idle_switch > 0 : s.idle_skip != 0) ? 1 : 0;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    const bool ext_env = std::getenv("PSX_IDLE_SKIP_EXT") != nullptr;
    // The variable's mere presence overrides the settings, so a value that does not start with '1'
    // turns store counters off.
    g_idle_skip_ext = (ext_env ? psx_env_starts("PSX_IDLE_SKIP_EXT", '1') : s.store_counters != 0) ? 1 : 0;
    psx_idle_skip_set_store_counter_sites(s.counter_sites, s.counter_site_count);

    // This build selects no wait family of its own.
    std::printf("fennrel: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                s_idle_switch >= 0 ? " (environment override)" : "");
    if (g_idle_skip_enabled && g_idle_skip_ext) {
        const size_t listed = s.counter_sites && s.counter_site_count > 0 ? size_t(s.counter_site_count) : 0;
        std::printf("fennrel: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    ext_env ? " (environment override)" : "", listed,
                    listed == 0 ? " -- none listed, so nothing is skipped" : "");
    }
}

}  // extern "C"
