// The rewind buffers and snapshot intervals a run keeps, and how a number
// from settings.toml, a switch or the launcher is taken as one of them. The
// defaults are the option table's (rewind.depth, rewind.interval); the run
// (state/rewind.cpp), the launcher's Rewind rows and a rewind mod's options
// all read the steps from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/options/option_table.h"

namespace FennrelV4 {

inline constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};    // snapshots kept
inline constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};   // frames between snapshots
inline constexpr int32_t kRewindDefaultDepth = int32_t(option_default_number("rewind.depth"));
inline constexpr int32_t kRewindDefaultInterval = int32_t(option_default_number("rewind.interval"));
// The numbers a settings file or the launcher may give (the option table's
// range); the run takes each as its nearest step.
inline constexpr int32_t kRewindDepthMin = int32_t(kOptionRows[option_row_index("rewind.depth")].min);
inline constexpr int32_t kRewindDepthMax = int32_t(kOptionRows[option_row_index("rewind.depth")].max);
inline constexpr int32_t kRewindIntervalMin = int32_t(kOptionRows[option_row_index("rewind.interval")].min);
inline constexpr int32_t kRewindIntervalMax = int32_t(kOptionRows[option_row_index("rewind.interval")].max);

template <size_t N>
constexpr bool rewind_is_step(int64_t v, const int32_t (&steps)[N]) {
    for (int32_t s : steps)
        if (s == v) return true;
    return false;
}

// The step nearest `v`; of two as near, the smaller.
template <size_t N>
constexpr int32_t rewind_nearest_step(int64_t v, const int32_t (&steps)[N]) {
    int32_t best = steps[0];
    for (int32_t s : steps) {
        const int64_t d = v > s ? v - s : s - v, db = v > best ? v - best : best - v;
        if (d < db) best = s;
    }
    return best;
}

static_assert(rewind_is_step(kRewindDefaultDepth, kRewindDepths), "rewind.depth's default is a buffer kept");
static_assert(rewind_is_step(kRewindDefaultInterval, kRewindIntervals), "rewind.interval's default is an interval kept");

// Whether a row's help names these steps as "the nearest of 1, 4, 8, 12 and
// 15": the rewind rows' help (`--help`, docs/configuration.md) says what the
// run keeps.
template <size_t N>
consteval bool rewind_help_names_steps(const char* help, const int32_t (&steps)[N]) {
    char want[96] = "the nearest of ";
    size_t n = 15;
    for (size_t i = 0; i < N; ++i) {
        const char* joint = i == 0 ? "" : i + 1 == N ? " and " : ", ";
        while (*joint) want[n++] = *joint++;
        char digits[12] = {};
        size_t d = 0;
        for (int32_t v = steps[i]; v > 0 || d == 0; v /= 10) digits[d++] = char('0' + v % 10);
        while (d) want[n++] = digits[--d];
    }
    for (const char* at = help; *at; ++at) {
        size_t k = 0;
        while (k < n && at[k] == want[k]) ++k;
        if (k == n) return true;
    }
    return false;
}
static_assert(rewind_help_names_steps(kOptionRows[option_row_index("rewind.depth")].help, kRewindDepths),
              "rewind.depth's help names the buffers kept");
static_assert(rewind_help_names_steps(kOptionRows[option_row_index("rewind.interval")].help, kRewindIntervals),
              "rewind.interval's help names the intervals kept");

// A buffer or interval as a run takes it: the nearest step, and the default
// for a number that is not above 0 (no value).
constexpr int32_t rewind_depth_kept(int64_t v) {
    return rewind_nearest_step(v > 0 ? v : kRewindDefaultDepth, kRewindDepths);
}
constexpr int32_t rewind_interval_kept(int64_t v) {
    return rewind_nearest_step(v > 0 ? v : kRewindDefaultInterval, kRewindIntervals);
}

}  // namespace FennrelV4
