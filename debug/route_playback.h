// The debug route: an input route file preloaded before the first frame
// that drives the pads one word a frame. PSXRTI1 and PSXRTI3 digital routes
// (one pad or two), PSXRTI2 and PSXRTI3 DualShock routes. While one is
// preloaded it takes precedence over the debug server's held words and its
// appended route. Emulation thread only.
#pragma once

#include <cstdint>

extern "C" {
// 1 preloaded; 0 refused, with "input route rejected: <reason>" on standard
// error and nothing armed. Only before the first frame, and only once.
int debug_server_preload_input_route(const char* path);
// Why the last preload was refused ("" after a success).
const char* debug_server_preload_refusal(void);
int debug_server_route_preloaded(void);
// Port 1's word for this frame (the serial port asks once a frame), or -1
// when no route is preloaded.
int32_t debug_server_route_port1_word(void);
// A preloaded DualShock route puts the word with its sticks and Analog
// button into port 1: 1, else 0.
int debug_server_apply_dualshock_input(uint16_t word);
// A digital route owns the ports as an admitted one does.
int debug_server_route_owns_ports(void);
// 1 and port 2's current word for a two-pad route, else 0.
int debug_server_route_port2(uint16_t* out);
// The frames of the route taken so far.
uint32_t debug_server_input_route_consumed(void);
// Puts an active one-pad route at `frame` (as if that many frames were
// taken): 1, or 0 when there is nothing to seek (no route, a two-pad one,
// one that is spent, or one the capture observer watches).
int debug_server_seek_input_route(uint32_t frame);
// The step cursor, the frames left in the step and the step count; 1 while
// the route still has words.
int debug_server_route_position(uint32_t* cursor, uint32_t* remaining, uint32_t* steps);
void debug_server_route_reset_for_tests(void);
}
