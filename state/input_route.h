// Input routes: a file of per-frame pad input ("PSXRTI1" digital, "PSXRTI2"
// DualShock, "PSXRTI3" with extensions) that plays into the console's ports
// from a run's first frame. Start-up admits the route named by
// PSX_INPUT_ROUTE_FILE (the file is read whole and checked before the guest
// runs); the frame work then runs the route's boundary (console events,
// markers with their RAM checkpoints) and takes the route's pad word once per
// vertical blank. Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/replay_format.h"

extern "C" {

// 1 admitted, 0 refused (the reason went to standard error, nothing armed).
int input_route_session_admit(const char* path);
// The frame boundary: -1 to go on, else the status the run ends with.
int input_route_session_boundary(void);
// The route's pad word for this frame, or -1 when no route is loaded.
int32_t input_route_session_release_override(void);
// How the serial-port glue applies a route word.
int input_route_session_release_dualshock(uint16_t word);
int input_route_session_owns_ports(void);
int input_route_session_release_port2(uint16_t* out);
int input_route_session_port_count(void);
int input_route_session_armed(void);
int input_route_session_preserves_ports_on_refresh(void);
// Recording routes is not part of this product: these refuse or do nothing.
int input_route_session_recording(void);
int input_route_session_record_begin(const char* path);
int input_route_session_request_marker(void);
int input_route_session_record_status(char* buffer, size_t size);

// The identity check after admission: a route that carries an identity is
// refused (this build carries no pin), with one line per differing field.
int input_route_session_verify_identity(int call_emulation, int boot_skip);

// Console events: the roster of disc images that events insert (disc N is
// paths[N - 1]) and the function that runs an event.
typedef int (*RouteEventExecutor)(uint32_t kind, uint32_t disc, const char* path, char* error, size_t size);
int input_route_session_set_disc_roster(const char* const* paths, uint32_t count);
void input_route_session_set_event_executor(RouteEventExecutor executor);

// Port 1 connected, no multitap, analog off with centred sticks, nothing
// pressed; configuration-capable as asked.
void input_route_admit_cold_p1(int analog_capable);

// Back to an empty session (tests; the process allows one admission).
void input_route_session_reset_for_tests(void);
}
