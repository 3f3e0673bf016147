// What the debug server injects into the controllers, read once per frame by
// the host's pad sampling (on the emulation thread): per-port pad-word
// overrides (held for a number of samples or until cleared), the stick,
// trigger, pad type and connection overrides, a layer standing in for the
// host controller, and the debug input route's current step.
#pragma once

#include <cstdint>

extern "C" {
// Port 1's word for this sample (active low), or -1 for none. Each call is
// one pad sample: a held count runs down and a playing route advances.
int32_t debug_server_get_input_override(void);
// Port 2's word for this sample, or -1.
int32_t debug_server_get_input_override_port2(void);
// 1 and the four stick bytes (LX, LY, RX, RY) while the axis override is on.
int debug_server_get_axis_override(uint8_t out[4]);
// 1 and the two trigger bytes (left, right) while the trigger override is on.
int debug_server_get_trigger_override(uint8_t out[2]);
// -1 automatic, else 0 digital, 1 analog, 2 JogCon.
int32_t debug_server_get_pad_type_override(void);
// Port 0 or 1: -1 automatic, 0 disconnected, 1 connected.
int32_t debug_server_get_pad_connected_override(int port);
// 1 and the host layer's values while it stands in for the host controller.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t sticks[4], uint8_t triggers[2]);
int debug_server_turbo_enabled(void);
// The save-state loader's note after each load: a route waiting for a load
// starts over, an armed fingerprint reset happens.
void debug_server_note_savestate_loaded(void);
// Port 1's held word, its countdown and the stick override cleared (a
// preloaded route takes the port over).
void debug_server_clear_port1_hold(void);
// Everything above back to its start (server start, tests).
void debug_server_input_reset(void);

// A look at the injection state without taking a sample (pad_status).
struct DebugInputPeek {
    int32_t port1, port1_frames, pad_type, port2, port2_frames;
    uint8_t axes[4];
    int32_t axes_valid;
    int32_t host_on;
    uint16_t host_buttons;
    uint8_t host_axes[4];
    uint8_t host_lt, host_rt;
};
void debug_server_peek_input(DebugInputPeek* out);
}
