// Freeze dumps: a JSON file beside the last-run report with the machine's
// liveness counters, the recent frame history and the CPU, written once per
// process at a fatal halt or on a crash signal ("wedge_kind" 4, "fatal").
// Built in preallocated storage and written with the atomic file writer, so
// the crash handler can write it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// The first part of the dump's file name (at most 31 characters; default
// "psx-runtime"). An empty or null name changes nothing.
void freeze_heartbeat_start(const char* backend);
// Pauses (true) or resumes the freeze classification while the host holds
// the guest on purpose (a pause loop, a match waiting for its peers), so
// that the wait is not taken for a freeze.
void freeze_heartbeat_set_paused(bool paused);
// Whether the classification is paused now.
bool freeze_heartbeat_paused(void);
// Writes the fatal dump, once per process; later calls do nothing. The
// reason is not part of the file.
void freeze_heartbeat_fatal_dump(const char* reason);
// "psx_freeze_dump_%s_%lld_%u.json": 1 when it fitted in the buffer.
int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long seconds, uint32_t sequence);
// Writes the frame history (up to `limit` of the newest frames) as a JSON
// array into `out`; the length written (0 when it does not fit).
size_t debug_server_freeze_dump_frame_history_json(char* out, size_t size, uint32_t limit);
// Tests: the dump may be written again.
void freeze_dump_reset_for_tests(void);
}
