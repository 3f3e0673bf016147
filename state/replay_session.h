// The replay session: records port 1's pad frame by frame from an anchor
// snapshot (or from power-on, with the memory cards) into a replay file, and
// plays such a file back, comparing state digests on the way and RAM and the
// cycle count at the end, with a verdict. One per process, main thread only;
// the frame work calls replay_session_boundary once per vertical blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "state/replay_format.h"

extern "C" {

enum ReplayState : int {
    REPLAY_IDLE = 0,
    REPLAY_ARMED = 1,
    REPLAY_RECORDING = 2,
    REPLAY_LOADING = 3,
    REPLAY_PLAYING = 4,
};
enum ReplayResult : int {
    REPLAY_INCOMPLETE = 0,
    REPLAY_IN_SYNC = 1,
    REPLAY_DIVERGED = 2,
    REPLAY_STOPPED_BY_INPUT = 3,
    REPLAY_FAILED = 4,
};

int replay_session_state(void);
int replay_session_last_result(void);
int replay_session_owns_p1(void);
int replay_session_rec_visible(uint64_t milliseconds);
int replay_session_first_divergence(uint32_t* frame, uint32_t* parts);
uint32_t replay_session_digests_checked(void);

int replay_session_record_to(const char* path);
int replay_session_record_power_on(const char* path);
int replay_session_toggle_record(void);
// 1 when the session decides port 1 this frame (outputs filled).
int replay_session_boundary(uint16_t buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]);
void replay_session_shutdown(void);
// The guest program has ended, so no frame boundary comes again: a recording
// is saved with the machine's end state as its end checkpoint, a playback
// whose frames were all played is compared with its end (its verdict and
// "replay_end:" line), an anchor still awaited is given up.
void replay_session_program_ended(void);

void replay_session_set_verdict_path(const char* path);
int replay_session_play_file(const char* path);
int replay_session_play_slot(int slot);
// A replay asked for that cannot start at all (the program ended before its
// first frame): refused with `reason` as a failed playback of `path` (its
// line, its verdict), 1 when the session was idle to take it.
int replay_session_refuse_file(const char* path, const char* reason);

// Slots and files.
int replay_session_slot_path(int slot, char* buffer, size_t size);
int replay_session_slot_exists(int slot);
int replay_session_next_free_slot(void);
int replay_session_delete_slot(int slot);
int replay_session_slot_info(int slot, char* name, size_t size, uint32_t* pixels);
int replay_session_rename_slot(int slot, const char* name);
int replay_session_export_slot(int slot, char* out, size_t size);
int replay_session_partial_path(const char* path, char* buffer, size_t size);
int replay_session_boot_path(const char* folder, const char* title, time_t when, char* out, size_t size);
// The export file name of a replay name (without folder and extension).
void replay_export_file_name(const char* name, char* out, size_t size);

// "core,av" of a parts mask, "none" without bits.
void replay_digest_parts_text(uint32_t mask, char* out, size_t size);
// A live sample at rest: no button, every stick byte 80..176.
int replay_sample_at_rest(uint16_t buttons, const uint8_t sticks[4]);

}  // extern "C"

#include <string>
// A JSON string of `text`: quotes and backslashes escaped, bytes below 0x20
// as \u00XX, and bytes that are not valid UTF-8 as \ufffd.
void replay_json_string(std::string& out, const char* text);
