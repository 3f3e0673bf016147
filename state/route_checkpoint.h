// The input route's progress as a machine state carries it, on its own so
// that what saves and probes that progress need not take in the whole route
// (state/input_route.cpp implements it).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The route's progress as a machine state carries it.
struct RouteSessionCheckpoint {
    uint32_t active;
    uint32_t owns_ports;
    uint32_t present;
    uint32_t input_frame;
    uint32_t marker_cursor;
    uint32_t event_ordinal;
    uint32_t all_matched;
    uint32_t exit_after_markers;
};
int input_route_session_checkpoint_get(RouteSessionCheckpoint* out);
int input_route_session_checkpoint_validate(const RouteSessionCheckpoint* in);
// Also puts the receipts written up to that point back in place: one line per
// event already run (`text` of `length` bytes).
int input_route_session_checkpoint_restore(const RouteSessionCheckpoint* in, const char* text, size_t length);
int input_route_session_checkpoint_flush(void);

}  // extern "C"
