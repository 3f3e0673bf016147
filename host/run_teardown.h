// The end of a run: the teardown before the process exits, the exit trace
// file written when the guest scheduler returns, and the final lines.
#pragma once

#include <cstdio>

struct CPUState;

extern "C" {
// Orderly teardown before the process exits: the recording badge, the local
// mouse, online play, rewind, memory cards, the overlay work, the audio
// device and the player's gamepad. Each step is skipped when its resource
// does not exist. At most once. Windows are left to the caller.
void shutdown_runtime(void);
// An exit from the frame work (window closed, exit timer, stop signal):
// names `origin` as the exit origin (when not null), runs shutdown_runtime,
// flushes both streams and exits with status 0.
[[noreturn]] void host_exit_from_frame(const char* origin);
// The same with another exit status (the replay control's end statuses).
[[noreturn]] void host_exit_from_frame_status(const char* origin, int status);
// A SIGINT, SIGTERM or SIGUSR1 noted by the handler ends the run here, on
// the calling (main) thread, through host_exit_from_frame. Nothing happens
// without one.
void host_exit_on_stop_signal(void);
// Tears the game session down but keeps the process for the launcher's
// lobby: online play, rewind, memory cards, and the lobby told this side is
// not ready. Leaves every flag it owns cleared.
void teardown_game_session_keep_lobby(void);
}

// Whether this run's match was handed over from the launcher's lobby.
bool& host_match_from_lobby();

// Writes "psx_cps_exit_trace.json" (or `path`): the final PC, RA and SP,
// the tail of the function-entry trace and 40 stack words around SP read
// through the CPU state's read-word entry point. False when the file cannot
// be opened (nothing is written then).
bool host_write_exit_trace(const CPUState& cpu, const char* path = "psx_cps_exit_trace.json");
// The same text to an open stream.
void host_format_exit_trace(const CPUState& cpu, FILE* out);

// What the entry does when the guest scheduler returned: the lobby path when
// a return to the lobby was asked for by a match from the lobby; else the
// exit trace, PSX_EXIT_HALT, the completion lines and shutdown_runtime.
// Returns the exit status (0).
int host_run_completed(const CPUState& cpu);
