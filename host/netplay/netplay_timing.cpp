/*
 * Measures where the time of an online match goes, in one static state that is used without a
 * lock. The barrier's entry and admission calls alternate and split time into work and waiting,
 * while netplay_note_present collects the gaps between presents. netplay_timing_take_fps_suffix
 * turns the totals into text and starts them afresh.
 */
#include "host/netplay/netplay_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mods/netplay/netplay_interface.h"
#include "render/frame_pacing.h"

namespace {

struct NetplayTimingState {
    int on = -1;  // -1: not read yet
    NetplayTimingTotals totals;
    uint64_t last_admit = 0;  // 0: no admission yet
    uint64_t last_present = 0;
};

NetplayTimingState& netplay_timing_state() {
    static NetplayTimingState s;
    return s;
}

uint64_t netplay_ticks_to_ms(uint64_t ticks) {
    const uint64_t f = psx_host_frequency();
    // Multiplies before dividing to keep the fraction: 25000 ticks at 1000000 per second give 25
    // ms. An unknown frequency of 0 gives 0 instead of a division by zero.
    return f ? ticks * 1000u / f : 0;
}

}  // namespace

bool netplay_timing_on() {
    NetplayTimingState& s = netplay_timing_state();
    if (s.on < 0) {
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        s.on = v && *v && v[0] != '0' ? 1 : 0;
    }
    return s.on != 0;
}

void netplay_timing_set_for_tests(int on) {
    netplay_timing_state().on = on < 0 ? -1 : on != 0;
}

void netplay_timing_barrier_enter(uint64_t now) {
    NetplayTimingState& s = netplay_timing_state();
    // The first entry has no admission to measure from and counts no frame. The stamp is not
    // cleared here, so each entry needs its admission before the next one, or the same span is
    // added twice.
    if (s.last_admit != 0 && s.last_admit <= now) {
        s.totals.between_ticks += now - s.last_admit;
        ++s.totals.frames;
    }
}

void netplay_timing_barrier_admitted(uint64_t entered, uint64_t now) {
    NetplayTimingState& s = netplay_timing_state();
    if (now >= entered) s.totals.wait_ticks += now - entered;
    // 0 means "no admission yet", so a counter that reads 0 is stored as 1.
    s.last_admit = now ? now : 1;
}

void netplay_timing_note_gap(uint32_t ms) {
    NetplayTimingTotals& t = netplay_timing_state().totals;
    // Once the list is full, further gaps are dropped until the totals are cleared.
    if (t.gap_count < sizeof t.gaps / sizeof t.gaps[0]) t.gaps[t.gap_count++] = ms;
}

const NetplayTimingTotals& netplay_timing_totals() { return netplay_timing_state().totals; }

void netplay_timing_clear() {
    NetplayTimingState& s = netplay_timing_state();
    s.totals = NetplayTimingTotals{};
    s.last_admit = 0;
    s.last_present = 0;
}

// Sorts a copy, so the caller's list keeps its order. For 20 gaps the percentile index is 95 * 19
// / 100 = 18, the second largest, and the maximum is at 19.
void netplay_gap_percentile(const uint32_t* gaps, uint32_t count, uint32_t* p95, uint32_t* max) {
    uint32_t sorted[128];
    const uint32_t n = std::min<uint32_t>(count, 128);
    if (gaps) std::copy(gaps, gaps + n, sorted);
    std::sort(sorted, sorted + (gaps ? n : 0));
    const bool any = gaps && n > 0;
    if (p95) *p95 = any ? sorted[uint64_t(95) * (n - 1) / 100] : 0;
    if (max) *max = any ? sorted[n - 1] : 0;
}

size_t netplay_timing_take_fps_suffix(char* out, size_t size, uint64_t frequency, uint64_t replay_ticks) {
    if (out && size) out[0] = '\0';
    NetplayTimingState& s = netplay_timing_state();
    NetplayTimingTotals& t = s.totals;
    if (!out || size == 0 || t.frames == 0) return 0;
    const double f = double(frequency ? frequency : 1);
    const double frames = double(t.frames);
    uint32_t p95 = 0, max = 0;
    netplay_gap_percentile(t.gaps, t.gap_count, &p95, &max);
    // With 1000000 ticks per second, 500000 work ticks over 50 frames print as 10.00 ms/f, and 5
    // replayed ticks over them as 10%.
    const int n = std::snprintf(out, size,
                                " | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% present_gap_p95=%u ms max=%u ms (n=%llu)",
                                double(t.between_ticks) * 1000.0 / f / frames, double(t.wait_ticks) * 1000.0 / f / frames,
                                double(replay_ticks) * 100.0 / frames, p95, max,
                                static_cast<unsigned long long>(t.frames));
    // The counters start again; the last admission stays the start of the
    // next frame's work.
    const uint64_t last_admit = s.last_admit, last_present = s.last_present;
    t = NetplayTimingTotals{};
    s.last_admit = last_admit;
    s.last_present = last_present;
    // snprintf answers the length the full text would have had, so a cut text is reported as the
    // size - 1 characters really stored.
    return n > 0 ? std::min(size_t(n), size - 1) : 0;
}

extern "C" {

void netplay_note_present(void) {
    if (!netplay_timing_on() || !psx_netplay_active()) return;
    NetplayTimingState& s = netplay_timing_state();
    const uint64_t now = psx_host_counter();
    // The first present only sets the stamp, as there is nothing to measure from.
    if (s.last_present != 0 && now >= s.last_present)
        netplay_timing_note_gap(uint32_t(netplay_ticks_to_ms(now - s.last_present)));
    s.last_present = now ? now : 1;
}

}  // extern "C"
