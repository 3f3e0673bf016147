// Frame generation's pacing and protection arithmetic: how many host
// refreshes one real frame spans, how many in-between frames fit, when each
// is due, whether the guest keeps its pace, what a generated frame costs,
// and the breaker and ceiling that back generation off after trouble.
// Everything here is small, pure and allocation-free; times are seconds
// (doubles) unless a name says ns.
#pragma once

#include <cstdint>

struct FgBreaker {
    double open_until = -1e30;
    double backoff = 0;
    double last_end = -1e30;
    double base = 0, max = 0, window = 0;
    uint32_t trips = 0;
    const char* last_reason = nullptr;
};

struct FgCostModel {
    double estimate = 0;
    uint32_t samples = 0, cold = 0, probes = 0, cold_left = 0;
    uint32_t probing = 0;
    double over_since = -1, probe_start = 0;
    double interval = 0, interval_base = 0, interval_max = 0;
    uint32_t clamp = 0;
};

struct FgCeiling {
    int32_t current = 0, max = 0;
    double last = -1e30;
    double recovery = 0;
};

struct FgPaceNote {
    double due = 0;
    uint32_t started = 0;
};

int fg_slots(double interval, double refresh_hz);
double fg_plan_hz(double interval, double refresh_hz);
double fg_step_s(int n, double interval, double refresh_hz);
int fg_plan(int max_n, double interval, double plan_hz, double reserved, double per_frame, double fraction);
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step);
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t interval);
int fg_pace_note(FgPaceNote* note, double now, double period, double tolerance);

void fg_breaker_init(FgBreaker* b, double base, double max, double window);
void fg_breaker_trip(FgBreaker* b, const char* reason, double now);
int fg_breaker_open(const FgBreaker* b, double now);
// The breaker parameters of a method: redraw backs off 0.5 s up to 8 s
// within 2 s; reprojection, which costs little, 0.1 s up to 1 s within 1 s.
void fg_breaker_for_method(FgBreaker* b, int method);

void fg_cost_init(FgCostModel* m, double interval, double max);
void fg_cost_cold(FgCostModel* m, uint32_t n);
void fg_cost_add(FgCostModel* m, double sample, double budget);
double fg_cost_estimate(FgCostModel* m, double now, double budget);

void fg_ceiling_init(FgCeiling* c, int32_t max, double interval);
void fg_ceiling_trip(FgCeiling* c, int32_t n, double now);
int32_t fg_ceiling_get(FgCeiling* c, double now);
