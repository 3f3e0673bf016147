// The input-route observer: while a route plays with a capture folder
// (PSX_INPUT_ROUTE_CAPTURE_DIR), it checks that every route word reached the
// serial port exactly as supplied and leaves, in that folder, a checkpoint
// line with RAM and input hashes and a PNG of the picture every N frames
// (PSX_INPUT_ROUTE_CAPTURE_EVERY, default 300), "input-end.json" when the
// route's words are spent and "complete.json" at the end, where the run ends
// with status 0. Any deviation ends the run at once with status 3.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
// 1 started (or no capture folder asked for), 0 refused.
int input_route_observer_init(uint32_t input_end);
int input_route_observer_dualshock_init(uint32_t input_end);
// Digital pad on port 1: the word supplied, then what the port delivered.
void input_route_observer_input(uint16_t word);
void input_route_observer_applied(uint16_t buttons, int connected, int analog_mode);
// DualShock on port 1 (stick bytes in route order LY, LX, RY, RX).
void input_route_observer_dualshock_input(uint16_t buttons, const uint8_t sticks[4], uint8_t analog_button);
// Under the full audit (PSX_INPUT_ROUTE_FULL_AUDIT=1 on a DualShock route):
// the route frame the next word comes from, told before the word.
void input_route_observer_source_frame(uint32_t frame);
void input_route_observer_dualshock_applied(uint16_t buttons, const uint8_t sticks[4], uint8_t analog_button,
                                            int port2_neutral, int capable, int analog_mode);
// Once a frame, before the next word: input frame F and the host's frame.
void input_route_observer_boundary(uint32_t frame, uint64_t runtime_frame);
uint32_t input_route_observer_terminal_frame(void);
// 1 while a capture is open and has not reached its last frame (the frames
// delivered so far and that last frame), else 0: a guest that ends then
// leaves the capture incomplete.
int input_route_observer_incomplete(uint32_t* reached, uint32_t* last);
int input_route_observer_open(void);
// Back to closed (tests).
void input_route_observer_reset_for_tests(void);
// How the observer ends the run (origin, exit status): the host session's
// frame exit, entered at start-up. Without one, it flushes and exits.
typedef void (*InputRouteObserverExitFn)(const char* origin, int status);
void input_route_observer_set_exit(InputRouteObserverExitFn exit_fn);
// The capture folder of an open observer ("" when none): the route's other
// diagnostics (update clock, instruction histogram) leave their files there.
const char* input_route_observer_dir(void);
// Ends the run as the observer does (the frame exit, else flush and exit).
[[noreturn]] void input_route_observer_end_run(const char* origin, int status);
}

// The checkpoint frames: frame 0, the input end E, every `every` frames
// (every 60 at most after E), and E + tail.
bool route_observer_is_checkpoint(uint32_t frame, uint32_t input_end, uint32_t every, uint32_t tail);
// A PNG of 8-bit RGB rows (stored deflate blocks, no compression).
std::string route_png_rgb(const uint8_t* rgb, uint32_t width, uint32_t height);
