// Dispatch: from a guest target to a native run, through the exact and
// range candidates, the miss cache and the lazy loads.
#include "native/overlay/overlay_loader.h"
#include "core/diag/device_rings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/diag/host_span.h"
#include "core/checksums.h"
#include "mods/netplay/netplay_interface.h"
#include "native/native_services.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/shadow_diff.h"

#include "native/overlay/loader_state.h"

using namespace overlay_internal;

namespace overlay_internal {

// ---- Dispatch ----

bool miss_cache_hit(uint32_t t) {
    const Loader& l = L();
    const MissSlot& s = l.miss_cache[(t >> 2) % kMissSlots];
    return s.address == t && s.code_gen == g_dirty_ram_code_gen && s.write_gen == l.write_gen &&
           s.load_gen == l.load_gen;
}

void miss_cache_store(uint32_t t) {
    Loader& l = L();
    l.miss_cache[(t >> 2) % kMissSlots] = {t, g_dirty_ram_code_gen, l.write_gen, l.load_gen};
}

int miss(uint32_t t, int reason) {
    Loader& l = L();
    const uint32_t phys = t & kPhysMask;
    ++l.st.miss[phys < kKernelTop ? 1 : 0][reason];
    if (seg_of(t) != 0x80000000u) ++l.dc.alias_misses;
    return 0;
}

uint32_t frame_low() { return uint32_t(frame_now()); }

// Instructions counted while native code ran (the count every backend adds
// to): those of the finished stretches, and where the one under way began.
// A stretch ends where native code hands a call to the interpreter (the
// callee is interpreted) and starts again when it comes back or when
// interpreted code calls native code. (An escape out of native code ends it
// too: see overlay_native_stretch_escaped.)
uint64_t s_native_insns = 0;
uint64_t s_native_from = 0;
bool s_in_native = false;

// Native code starts running; the state before, to give back to native_left.
bool native_entered() {
    const bool was = s_in_native;
    if (!was) {
        s_native_from = g_dirty_ram_insns_run;
        s_in_native = true;
    }
    return was;
}
void native_left(bool was) {
    if (was) return;
    s_native_insns += g_dirty_ram_insns_run - s_native_from;
    s_in_native = false;
}

// The dispatch-return interrupt pump (PSX_OVERLAY_IRQ_POST_PUMP).
void post_pump(CPUState* cpu) {
    Loader& l = L();
    if (!l.post_pump || psx_overlay_shadow_diff_active()) return;
    if (!overlay_ci_budget_allows()) {
        ++l.dc.post_pump_skipped;
        return;
    }
    if (cpu->pc != 0)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

int native_run(CPUState* cpu, int index, uint32_t t, bool range_hit) {
    Loader& l = L();
    // What the run needs of the candidate, taken before it runs (a load the
    // code makes may move the table): not the whole record with its ranges,
    // which every call between native functions would copy.
    struct Taken {
        uint32_t entry, crc;
        int32_t owner;
        OverlayShardFn fn;
    };
    const OverlayCandidate& rec = l.cands[size_t(index)];
    const Taken c = {rec.entry, rec.crc, rec.owner, rec.fn};
    l.ring[size_t(l.ring_seq % OVERLAY_NATIVE_RING)] = {range_hit ? t : c.entry, c.crc, frame_low(), 0};
    const uint64_t seq = ++l.ring_seq;
    const uint32_t saved_inprogress = l.inprogress;
    l.inprogress = c.entry;
    g_overlay_native_inprogress = c.entry;
    ++l.st.calls_total;
    if (l.perf_diag) {
        OverlayHotEntry& h = l.hot[((c.entry >> 2) * 177u) % OVERLAY_HOT_SLOTS];
        if (h.address == c.entry) {
            ++h.count;
        } else {
            h.address = c.entry;
            h.count = 1;
        }
    }
    const bool was_native = native_entered();
    const bool pushed = l.depth < OVERLAY_NEST_CAP;
    if (pushed) l.nest[l.depth++] = index;
    ++l.st.native_calls;
    const bool kernel = (t & kPhysMask) < kKernelTop;
    if (kernel) ++l.st.kernel_native_calls;
    const PsxOverlayFlushFn prev = g_overlay_flush_pending_cycles;
    if (prev) prev(0, 0);
    g_overlay_flush_pending_cycles =
        c.owner >= 0 && c.owner < int(l.owners.size()) ? l.owners[size_t(c.owner)] : nullptr;
    const uint32_t phase = g_exec_phase;
    g_exec_phase = 2;
    psx_interp_enter();
    // Code built for interior entries starts where the CPU's pc says when
    // that lies inside it, so in that mode the pc always names the target:
    // an entry call never resumes at a stale pc.
    if (range_hit || g_psx_cps_mode) cpu->pc = t;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    g_exec_phase = phase;
    g_overlay_flush_pending_cycles = prev;
    post_pump(cpu);
    if (pushed && l.depth > 0) --l.depth;
    native_left(was_native);
    if (l.ring_seq - seq < OVERLAY_NATIVE_RING) l.ring[size_t((seq - 1) % OVERLAY_NATIVE_RING)].returned = 1;
    l.inprogress = saved_inprogress;
    g_overlay_native_inprogress = saved_inprogress;
    if (l.bad_entry) {
        l.bad_entry = false;
        --l.st.native_calls;
        if (kernel) --l.st.kernel_native_calls;
        return miss(t, OVERLAY_MISS_BAD_ENTRY);
    }
    if (seg_of(t) != 0x80000000u) ++l.dc.alias_runs;
    return 1;
}

bool has_lazy_entry(uint32_t t);

bool in_window(uint32_t t) {
    const uint32_t phys = t & kPhysMask;
    if (phys <= 0xFFFFu || phys >= g_overlay_region_floor || dirty_ram_is_dirty(t)) return true;
    // A rewritten page of the main image: only exact entries of indexed
    // shards, and only up to the page's load limit.
    return phys < kRamTop && text_modified(phys) && !page_given_up(phys) &&
           L().page_loads[phys >> 12] < load_limit() && L().init && has_lazy_entry(t);
}

bool has_lazy_entry(uint32_t t) {
    const auto it = L().lazy_by_entry.find(t);
    return it != L().lazy_by_entry.end() && !it->second.empty();
}

bool has_exact_candidate(uint32_t seg, uint32_t phys) {
    const Loader& l = L();
    const auto it = l.exact.find(phys);
    if (it == l.exact.end()) return false;
    for (int i = it->second; i >= 0; i = l.cands[size_t(i)].next)
        if (l.cands[size_t(i)].segment == seg) return true;
    return false;
}


// A diff-selected candidate whose call would be shadowed now.
bool diff_wants(int index, uint32_t phys) { return phys >= kKernelTop && overlay_shadow_wants(index); }

bool probe_watches(uint32_t phys) { return L().probe_on && L().probe.address == phys; }

void probe_decide(uint32_t phys, int decision) {
    if (probe_watches(phys)) L().probe.decision = decision;
}

int hold_refusal(uint32_t address) {
    Loader& l = L();
    witness_update(address);
    sat_inc(l.w.dispatch_checks);
    sat_inc(l.w.blocked_dispatches);
    return OVERLAY_MISS_REFUSED;
}

int exact_hit(CPUState* cpu, int i, uint32_t t) {
    Loader& l = L();
    const OverlayCandidate& c = l.cands[size_t(i)];
    const uint32_t phys = t & kPhysMask;
    if (c.diverged) return miss(t, OVERLAY_MISS_DIVERGED);
    if (diff_wants(i, phys)) {
        if (psx_get_in_exception()) {
            ++l.dc.interior_gated;
            overlay_shadow_note_interior_gated();
            return miss(t, OVERLAY_MISS_DIFF_GATED);
        }
        const int r = overlay_shadow_run(cpu, i, t);
        if (r && seg_of(t) != 0x80000000u) ++l.dc.alias_runs;
        return r;
    }
    if (!l.native_exec || overlay_native_blocked(c.entry)) {
        ++l.st.would_run_refusals;
        return miss(t, OVERLAY_MISS_REFUSED);
    }
    if (hold_active()) return miss(t, hold_refusal(t));
    // A function whose code runs word by word costs natively about what it
    // costs interpreted, and the host code of a first run is cold: its first
    // reach is the interpreter's, every later one native. (The interpreter
    // leaves what the native code would: only the time differs.)
    if (__builtin_expect(c.interpret_first && !c.reached, 0)) {
        l.cands[size_t(i)].reached = true;
        ++l.dc.first_reach_interpreted;
        return 0;
    }
    return native_run(cpu, i, t, false);
}

int range_hit(CPUState* cpu, int i, uint32_t t) {
    Loader& l = L();
    const OverlayCandidate& c = l.cands[size_t(i)];
    const uint32_t phys = t & kPhysMask;
    if (c.diverged) {
        probe_decide(phys, 3);
        return miss(t, OVERLAY_MISS_DIVERGED);
    }
    if (!(psx_overlay_shadow_diff_active() && overlay_shadow_current() == i)) {
        if (overlay_loader_diff_mode() && phys >= kKernelTop && cand_selected_for_diff(i) &&
            (overlay_shadow_diff_addr() != 0 || c.diff_passes <= 31)) {
            probe_decide(phys, 5);
            ++l.dc.interior_gated;
            overlay_shadow_note_interior_gated();
            return miss(t, OVERLAY_MISS_DIFF_GATED);
        }
        if (!l.native_exec || overlay_native_blocked(c.entry) || overlay_native_blocked(t)) {
            probe_decide(phys, 4);
            ++l.st.would_run_refusals;
            return miss(t, OVERLAY_MISS_REFUSED);
        }
    }
    probe_decide(phys, 2);
    if (hold_active()) return miss(t, hold_refusal(t));
    ++l.dc.range_hits;
    return native_run(cpu, i, t, true);
}

// Validation of an interior candidate: a taken-out one is hashed again even
// with unchanged pages. A mismatch of a valid one takes it out: only
// remembering the pages' sum would let the next exact call take the fast
// path into code whose bytes changed.
bool validate_interior(int index) {
    const OverlayCandidate& c = L().cands[size_t(index)];
    if (c.state == 2) return false;
    return validate(index, true, c.state == 0);
}

}  // namespace overlay_internal

extern "C" {

int overlay_loader_dispatch_listens_at(uint32_t address) {
    const Loader& l = L();
    if (!l.init || (l.cands.empty() && l.index.empty())) return 0;
    const uint32_t phys = address & kPhysMask;
    if (phys >= kRamTop || l.lazy_overflow) return 1;
    // The page holds an entry of a candidate or of an indexed shard, lies in
    // the ranges of one, or a shard of the cache was made for its region:
    // an offer there may run native code. Anywhere else every offer ends as
    // a miss.
    const uint32_t page = phys >> 12;
    if (!l.range_pages[page].empty() || !l.lazy_pages[page].empty()) return 1;
    for (uint32_t w = page * 32; w < page * 32 + 32; ++w)
        if (l.exact_bits[w]) return 1;
    if (!l.index.empty()) {
        const uint32_t region = region_start(phys);
        for (const CacheEntry& e : l.index)
            if ((e.region & kPhysMask) == region) return 1;
    }
    return 0;
}

int overlay_loader_dispatch(CPUState* cpu, uint32_t t) {
    Loader& l = L();
    if (!l.init) return 0;
    const uint32_t phys = t & kPhysMask;
    const uint32_t seg = seg_of(t);
    if (page_given_up(phys)) return miss(t, OVERLAY_MISS_PAGE_GIVEN_UP);
    if (hold_active()) return miss(t, hold_refusal(phys));
    if (!seg_ok(seg)) return miss(t, OVERLAY_MISS_NO_CODE);
    const bool window = in_window(t);
    if (window && miss_cache_hit(t)) return miss(t, OVERLAY_MISS_KNOWN);
    const bool interior = g_psx_cps_mode != 0;
    bool may_load = true, failed = false;
    for (;;) {
        bool tried = false, loaded = false;
        // Exact entries: higher tier first, newest first within a tier.
        bool any = false;
        const auto it = l.exact.find(phys);
        if (it != l.exact.end()) {
            for (int i = it->second; i >= 0; i = l.cands[size_t(i)].next) {
                if (l.cands[size_t(i)].segment != seg) continue;
                any = true;
                if (l.cands[size_t(i)].state == 2) continue;
                if (validate(i, false, true)) return exact_hit(cpu, i, t);
            }
        }
        if (any) {
            failed = true;
        } else if (window && may_load) {
            // In interior-entry mode a covering candidate stands in for a
            // load, unless it diverged and a shard has this exact entry.
            bool load = true;
            if (interior) {
                const int rc = overlay_find_by_range(seg, phys);
                if (rc >= 0) load = has_lazy_entry(t) && l.cands[size_t(rc)].diverged;
            }
            if (load) {
                tried = true;
                loaded = try_load_region(seg, phys) != 0;
            }
        }
        if (!loaded && interior) {
            const int c = overlay_find_by_range(seg, phys);
            OverlayCpsProbe& p = l.probe;
            const bool watched = probe_watches(phys);
            if (watched) {
                ++p.hits;
                p.covering = 0;
                for (int i : l.range_pages[phys >> 12]) {
                    const OverlayCandidate& k = l.cands[size_t(i)];
                    if (k.state == 2) continue;
                    for (int r = 0; r < k.range_count; ++r)
                        if (phys >= k.range_start[r] && phys < k.range_start[r] + k.range_len[r]) {
                            ++p.covering;
                            break;
                        }
                }
                p.index = c;
                p.entry = c >= 0 ? l.cands[size_t(c)].entry : 0;
                p.ranges = c >= 0 ? l.cands[size_t(c)].range_count : -1;
                p.validation = -1;
                p.decision = c >= 0 ? -1 : 0;
            }
            if (c >= 0) {
                const bool ok = validate_interior(c);
                if (watched) p.validation = ok ? 1 : 0;
                if (ok) return range_hit(cpu, c, t);
                if (watched) p.decision = 1;
                failed = true;
            }
        }
        if (!loaded && !tried && may_load && window) loaded = try_load_region(seg, phys) != 0;
        if (!loaded) break;
        after_load(phys);
        may_load = false;
    }
    if (window) {
        miss_cache_store(t);
        return miss(t, failed ? OVERLAY_MISS_FAILED_CANDIDATE : OVERLAY_MISS_NO_CANDIDATE);
    }
    if (main_image_page(phys) && text_modified(phys) && !page_given_up(phys) &&
        l.page_loads[phys >> 12] >= load_limit() && has_lazy_entry(t))
        return miss(t, OVERLAY_MISS_PAGE_LOAD_LIMIT);
    return miss(t, OVERLAY_MISS_NO_CODE);
}

// The callee's first word is a block edge: the interpreter's run loop takes
// interrupts there, after the call's delay slot, before the callee's first
// word. Native code taking the call takes the same edge first; else an
// interrupt that became deliverable in the slot (or once the delivery pacing
// ran out there) waited for the callee's first edge of its own, some words
// and cycles on. An edge already checked at this cycle (a dispatch entry) is
// not checked again. True when the handler left for elsewhere or a bail
// unwinds: the CPU's pc is then where the guest goes on.
static bool entry_edge_left(CPUState* cpu, uint32_t target) {
    if (!((((i_stat & i_mask) | (cpu->cop0[PSX_COP0_CAUSE] & 0x300u)) != 0) && (cpu->cop0[PSX_COP0_SR] & 1u)))
        return false;
    if (psx_interrupts_checked_at_current_cycle(target)) return false;
    const uint32_t pc = cpu->pc;  // the caller's "returned normally" mark
    const uint64_t before = g_irq_deliver_count;
    cpu->pc = target;
    psx_check_interrupts_at(cpu, target);
    psx_interp_refresh_special();
    if (g_irq_deliver_count != before && (cpu->pc != target || g_psx_call_bail)) return true;
    cpu->pc = pc;
    return false;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    Loader& l = L();
    if (!l.init || !l.native_exec || !seg_ok(seg_of(target))) return 0;
    if (!has_exact_candidate(seg_of(target), target & kPhysMask) && !has_lazy_entry(target)) return 0;
    if (entry_edge_left(cpu, target)) return 1;
    const bool defer = overlay_unit_defer_enabled() != 0;
    if (defer) ++g_call_unit_depth;
    const int r = overlay_loader_dispatch(cpu, target);
    if (defer) --g_call_unit_depth;
    return r ? 1 : 0;
}

void overlay_loader_note_code_write(void) {
    Loader& l = L();
    if (++l.write_gen == 0) {
        std::fill(l.miss_cache.begin(), l.miss_cache.end(), MissSlot{});
        l.write_gen = 1;
    }
}

void overlay_loader_clear_lazy_miss(void) {
    raise_load_gen();
    L().lazy_regions.clear();
}

void overlay_loader_set_irq_post_pump(int on) {
    L().post_pump = on != 0;
    overlay_ci_forget_last_check();
}

void overlay_loader_get_dispatch_counters(OverlayDispatchCounters* out) {
    if (out) *out = L().dc;
}

void overlay_loader_page_counts(uint32_t phys, int* loads, int* takeouts) {
    const uint32_t p = (phys & kPhysMask) >> 12;
    if (loads) *loads = p < kPages ? L().page_loads[p] : 0;
    if (takeouts) *takeouts = p < kPages ? L().page_takeouts[p] : 0;
}

int overlay_loader_modtext_load_limit(void) { return load_limit(); }

uint64_t overlay_loader_native_ring_seq(void) { return L().ring_seq; }
uint64_t overlay_loader_native_insns(void) {
    return s_native_insns + (s_in_native ? g_dirty_ram_insns_run - s_native_from : 0);
}
int overlay_native_stretch_pause(void) {
    if (!s_in_native) return 0;
    native_left(false);
    return 1;
}
void overlay_native_stretch_resume(int paused) {
    if (paused) native_entered();
}
void overlay_native_stretch_escaped(void) { s_in_native = false; }

int overlay_loader_native_ring_get(uint64_t seq, OverlayNativeRingRecord* out) {
    const Loader& l = L();
    if (seq == 0 || seq > l.ring_seq || l.ring_seq - seq >= OVERLAY_NATIVE_RING) return 0;
    const auto& r = l.ring[size_t((seq - 1) % OVERLAY_NATIVE_RING)];
    if (out) *out = {r.address, r.crc, r.frame, r.returned, seq};
    return 1;
}

int overlay_loader_hot_table(OverlayHotEntry* out, int capacity) {
    int n = 0;
    for (const OverlayHotEntry& h : L().hot) {
        if (!h.count) continue;
        if (out && n < capacity) out[n] = h;
        ++n;
    }
    return n;
}

int overlay_loader_lazy_regions(uint32_t* out, int capacity) {
    const std::vector<uint32_t>& v = L().lazy_regions;
    for (int i = 0; out && i < capacity && size_t(i) < v.size(); ++i) out[i] = v[size_t(i)];
    return int(v.size());
}

}  // extern "C"

namespace {

// A store into the code of a function still running natively: that function
// is never entered natively again. Kept out of line: the scan below runs on
// every store into a watched page and almost never finds one.
[[gnu::noinline, gnu::cold]] void blacklist_self_modified(Loader& l, int from, uint32_t address, uint32_t size) {
    const uint32_t a = address & kPhysMask;
    for (int d = from; d < l.depth; ++d) {
        OverlayCandidate& c = l.cands[size_t(l.nest[d])];
        bool hit = false;
        for (int r = 0; r < c.range_count; ++r)
            if (a < c.range_start[r] + c.range_len[r] && c.range_start[r] < a + size) hit = true;
        if (!hit || c.state == 2) continue;
        if (c.state == 0 && l.registered) --l.registered;
        c.state = 2;
        ++l.st.blacklisted;
        l.selfmod_pc = g_debug_last_store_pc;
        l.selfmod_address = address;
        l.selfmod_size = size;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
    }
}

}  // namespace

extern "C" {

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    Loader& l = L();
    const uint32_t a = address & kPhysMask;
    const OverlayCandidate* cands = l.cands.data();
    for (int d = 0; d < l.depth; ++d) {
        const OverlayCandidate& c = cands[l.nest[d]];
        if (c.state == 2 || a >= c.hull_hi || c.hull_lo >= a + size) continue;
        for (int r = 0; r < c.range_count; ++r)
            if (a < c.range_start[r] + c.range_len[r] && c.range_start[r] < a + size)
                return blacklist_self_modified(l, d, address, size);
    }
}

void overlay_loader_selfmod_last(uint32_t* pc, uint32_t* address, uint32_t* size) {
    if (pc) *pc = L().selfmod_pc;
    if (address) *address = L().selfmod_address;
    if (size) *size = L().selfmod_size;
}

void overlay_loader_resync_validation_after_restore(void) {
    for (OverlayCandidate& c : L().cands) c.val_gen = int32_t(uint32_t(c.val_gen) - 0x80000000u);
}

void psx_native_bad_entry(CPUState*, uint32_t address, uint32_t detail) {
    Loader& l = L();
    l.bad_entry = true;
    l.bad_address = address;
    l.bad_detail = detail;
    ++l.bad_count;
}

void overlay_loader_bad_entry_stats(uint32_t* address, uint32_t* detail, uint64_t* count) {
    if (address) *address = L().bad_address;
    if (detail) *detail = L().bad_detail;
    if (count) *count = L().bad_count;
}

void overlay_loader_get_stats(OverlayLoaderStats* out) {
    if (!out) return;
    Loader& l = L();
    l.st.candidates = uint32_t(l.cands.size());
    l.st.registered = l.registered;
    *out = l.st;
}

void overlay_loader_get_miss_reasons(OverlayMissReasons* out) {
    if (!out) return;
    *out = OverlayMissReasons{};
    for (int r = 0; r < OVERLAY_MISS_REASON_COUNT; ++r) out->count[r] = L().st.miss[0][r] + L().st.miss[1][r];
}

}  // extern "C"
