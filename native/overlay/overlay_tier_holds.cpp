// Tier holds: while a holder keeps the loaded tiers still, the witness
// records any candidate, shard or native entry that changes anyway.
#include "native/overlay/overlay_loader.h"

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

// The address test matters only when s_frame_count is a weak symbol that nothing linked defines;
// frames then read as 0 instead of faulting.
uint64_t frame_now() { return &s_frame_count ? s_frame_count : 0; }

// A hold is active while either counter is nonzero. The two slots are reported as replay (0) and
// netplay (1), and they share one interval and one saved execution flag.
bool hold_active() {
    const OverlayTierWitness& w = L().w;
    return w.holders[0] || w.holders[1];
}

// Stops at the 64-bit maximum instead of wrapping to 0, and raises the witness's overflow flag so
// that a reader knows the count is no longer exact.
void sat_inc(uint64_t& v) {
    if (v == ~0ull)
        L().w.overflow = 1;
    else
        ++v;
}

OverlayTierSnapshot snapshot_now() {
    const Loader& l = L();
    return {frame_now(), psx_get_cycle_count(), uint32_t(l.cands.size()), uint32_t(l.st.loaded_shards),
            l.st.calls_total};
}

// Compares the tiers with the snapshot taken when the hold began and ORs what changed into
// violations. If the candidate count went from 12 to 13 and native entries from 500 to 501, bits
// is 2 | 8 = 10. Without a hold there is no valid baseline, so it returns early.
void witness_update(uint32_t address) {
    Loader& l = L();
    if (!hold_active()) return;
    const OverlayTierSnapshot now = snapshot_now();
    uint32_t bits = 0;
    if (l.native_exec) bits |= 1;
    if (now.candidates != l.w.begin.candidates) bits |= 2;
    if (now.dlls != l.w.begin.dlls) bits |= 4;
    if (now.native_entries != l.w.begin.native_entries) bits |= 8;
    // Only the first violation is stamped, with the time it was noticed, which may be later than
    // the change itself. This test must come before the OR below, which makes violations nonzero.
    if (bits && !l.w.violations) {
        l.w.first_violation_frame = now.frame;
        l.w.first_violation_cycle = now.cycle;
        l.w.first_violation_pc = address;
    }
    l.w.violations |= bits;
}

}  // namespace overlay_internal

extern "C" {

// Returns 1 when the hold was taken, and 0 for a bad index or a counter already at its maximum.
// Holds nest, and each successful one needs its own release with the same index.
int overlay_loader_tier_hold(int index) {
    Loader& l = L();
    if (index < 0 || index >= 2) return 0;
    if (l.w.holders[index] == 0xFFFFFFFFu) {
        l.w.overflow = 1;
        return 0;
    }
    // Only the first holder opens an interval. A second one must not save native_exec again, since
    // it is already forced off and the setting from before the hold would be lost.
    if (!hold_active()) {
        l.saved_exec = l.native_exec ? 1 : 0;
        l.w.begin = snapshot_now();
        sat_inc(l.w.intervals);
        l.native_exec = false;
    }
    ++l.w.holders[index];
    // This has to follow the increment, because witness_update does nothing until a holder is
    // counted.
    witness_update(0);
    return 1;
}

// Gives back one hold; a release without a matching hold is ignored. With one replay and one
// netplay hold, the first release leaves native execution off and the second restores it.
void overlay_loader_tier_release(int index) {
    Loader& l = L();
    if (index < 0 || index >= 2 || l.w.holders[index] == 0) return;
    // The last check runs before the decrement, as it would be skipped once the count reached 0.
    witness_update(0);
    --l.w.holders[index];
    if (!hold_active()) {
        l.w.end = snapshot_now();
        l.native_exec = l.saved_exec != 0;
    }
}

void overlay_loader_tier_witness(OverlayTierWitness* out) {
    if (!out) return;
    Loader& l = L();
    // Checks first, so that a change since the last check is already in the copy handed out.
    witness_update(0);
    OverlayTierWitness w = l.w;
    w.native_exec = l.native_exec ? 1 : 0;
    w.load_frozen = uint32_t(overlay_loader_load_frozen());
    w.candidates = uint32_t(l.cands.size());
    w.dlls = l.st.loaded_shards;
    w.native_entries = l.st.calls_total;
    // During a hold, end is the present moment, set in the copy only. Otherwise it stays as the
    // last release left it.
    if (hold_active()) w.end = snapshot_now();
    *out = w;
}

// Writes the whole document or nothing: if the text and its terminator do not fit, the buffer
// becomes an empty string and the result is 0. A text of 900 characters needs a size of at least
// 901.
int overlay_loader_tier_witness_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    OverlayTierWitness w;
    overlay_loader_tier_witness(&w);
    std::string id;
    // The id goes into the JSON without escaping, so one character outside letters, digits and
    // "-.:_" empties it, as does a length above 96.
    if (const char* v = psx_getenv("PSX_TIER_WITNESS_ID"); v && std::strlen(v) < 97) {
        id = v;
        for (char c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ':' && c != '_') {
                id.clear();
                break;
            }
    }
    auto snap = [](const OverlayTierSnapshot& s) {
        char b[200];
        std::snprintf(b, sizeof b, "{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu}",
                      (unsigned long long)s.frame, (unsigned long long)s.cycle, s.candidates, s.dlls,
                      (unsigned long long)s.native_entries);
        return std::string(b);
    };
    char head[1024];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"%s\","
                  "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%u,"
                  "\"dlls\":%u,\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,"
                  "\"blocked_admissions\":%llu,\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,"
                  "\"blocked_flag_changes\":%llu,",
                  id.c_str(), w.holders[0], w.holders[1], w.native_exec, w.load_frozen, w.candidates, w.dlls,
                  (unsigned long long)w.native_entries, (unsigned long long)w.intervals,
                  (unsigned long long)w.admission_checks, (unsigned long long)w.blocked_admissions,
                  (unsigned long long)w.dispatch_checks, (unsigned long long)w.blocked_dispatches,
                  (unsigned long long)w.blocked_flag_changes);
    char tail[300];
    std::snprintf(tail, sizeof tail,
                  ",\"violations\":%u,\"first_violation\":{\"frame\":%llu,\"cycle\":%llu,\"pc\":%u},\"overflow\":%u}",
                  w.violations, (unsigned long long)w.first_violation_frame,
                  (unsigned long long)w.first_violation_cycle, w.first_violation_pc, w.overflow);
    const std::string s = std::string(head) + "\"begin\":" + snap(w.begin) + ",\"end\":" + snap(w.end) + tail;
    if (s.size() + 1 > size_t(size)) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return int(s.size());
}

}  // extern "C"
