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
#include <cstdio>

#include "state/replay_format.h"
#include "state/route_checkpoint.h"

extern "C" {

// 1 admitted, 0 refused (the reason went to standard error, nothing armed).
int input_route_session_admit(const char* path);
// Tells the observer what the port delivered for last frame's route word
// (also used by the debug server's preloaded route).
void input_route_report_port_delivery(bool dualshock);
// The frame boundary: -1 to go on, else the status the run ends with.
int input_route_session_boundary(void);
// The host's frame count, told before each boundary (the capture's rows).
void input_route_session_set_runtime_frame(uint64_t frame);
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

// What the drive looked like before and after an event: lid open, disc
// present (lid closed over a loaded image), sector and track counts.
struct RouteLidState {
    uint32_t lid_open;
    uint32_t disc_present;
    uint32_t sectors;
    uint32_t tracks;
};
// 1 with (input frame - 1, events run so far) while an active route has
// passed a boundary and has events left; else 0.
int input_route_session_event_position(uint32_t* frame, uint32_t* ordinal);
// The executor's account of one event. With PSX_INPUT_ROUTE_FULL_AUDIT=1 it
// becomes a line of "disc-events.jsonl" in the capture folder (0 when that
// cannot be written); without it nothing is written and the answer is 1.
int input_route_session_event_receipt(uint32_t kind, uint32_t disc, int32_t result, uint64_t runtime_frame,
                                      uint64_t cycle, const RouteLidState* before, const RouteLidState* after,
                                      const char* image_path, int32_t source_available, const char* reason);

// The receipts written so far (empty without a log).
const char* input_route_session_receipts_text(size_t* length);

// The cursor record in a machine state (its own section): a version word,
// the eight cursor words and the receipts written so far (u32 length, then
// the text). 0 bytes when no PSXRTI3 route was admitted, and nothing is saved.
uint32_t input_route_snapshot_bytes(void);
// 1 with the section written into `out` (`size` bytes, from _bytes).
int input_route_snapshot_write(uint8_t* out, uint32_t size);
// Everything the read checks, nothing changed: 1 when it may be read.
int input_route_snapshot_validate(const uint8_t* in, size_t size);
// Puts the cursor and the receipts back: 1, or 0 with nothing changed.
int input_route_snapshot_read(const uint8_t* in, size_t size);
// Why the last validate refused ("" after a success).
const char* input_route_snapshot_refusal(void);

// Port 1 connected, no multitap, analog off with centred sticks, nothing
// pressed; configuration-capable as asked.
void input_route_admit_cold_p1(int analog_capable);

// The diagnostic path's reader of a "PSXRTI3" route (from the file's current
// position): the steps go into whichever table its layout declares, `meta`
// says which. Markers and checkpoints are read and left aside; a route with
// console events is refused (only an admitted route runs them). Null, or the
// reason.
const char* input_route_session_read_v3_any(FILE* f, RouteMeta* meta, RouteDigitalStep* digital, RouteStep* dualshock,
                                            RouteTwoPortStep* two_port);

// Back to an empty session (tests; the process allows one admission).
void input_route_session_reset_for_tests(void);
}
