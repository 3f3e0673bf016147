// The accepted-update clock: a digital input route's words handed to the game
// at the moments the game accepts an input update, instead of one a frame.
// Input recorded against another machine whose frame timing differs replays
// without drifting.
//
// Set up by PSX_INPUT_UPDATE_CLOCK (twelve numbers, docs/input-routes.md) on
// a digital route admitted with a capture folder. While it is on, the route
// supplies a released pad every frame and the clock answers port 1's polls
// itself: the word the game has accepted last (A words so far) or the next
// one, decided by a gate word in guest RAM, an optional predictor and an
// optional list of measured decisions.
//
// What moves it on is the game's own input-update word (number 1 of the
// twelve): the first guest store to it starts the clock; a store while a
// decision is pending (the game was offered the next word) accepts that word
// (A + 1, the frame noted); the first store after a refresh start marks the
// refresh as seen. Every decision goes to "update-clock.jsonl" in the capture
// folder; any inconsistency ends the run with status 4, leaving the log, its
// failure line and "update-failure-access.jsonl" (the guest's latest stores
// to the watched addresses).
#pragma once

#include <cstdint>

#include "state/replay_format.h"

extern "C" {

// Reads the PSX_INPUT_UPDATE_* switches for a digital route of `step_count`
// steps and `frame_count` frames. 1 when no clock is asked for or it is
// configured; 0 refused, with the reason in input_update_clock_refusal().
int input_update_clock_configure(const RouteDigitalStep* steps, uint32_t step_count, uint32_t frame_count);
const char* input_update_clock_refusal(void);
int input_update_clock_enabled(void);
// Number 8: the last frame (the route observer's input end).
uint32_t input_update_clock_last_frame(void);
// Opens the log in `dir` (exclusively, never through a link) and arms the
// poll filter and the store watch. 0 with the reason in the refusal.
int input_update_clock_start(const char* dir);
// The host's frame count, told once a frame before the polls; runs the
// watchdog.
void input_update_clock_frame(uint64_t frame);

// The port's answer to a poll: for port index 0 with the clock on, the word
// the clock delivers; else `word`.
uint16_t input_update_clock_poll(uint32_t port, uint16_t word, int non_digital);
// The decision step of a refresh start: 1 with a word (0xFFFF for none), 0
// when the decision is inconsistent.
int input_update_poll(uint32_t frame, int open, uint16_t* out);
int input_update_set_contexts(const uint8_t* bytes, uint32_t count);
// A guest RAM store (physical address, value before, value stored, width).
void input_update_clock_note_store(uint32_t physical_address, uint32_t old_value, uint32_t value, uint32_t width);

struct UpdateClockView {
    uint32_t enabled, failed, started, pending;
    uint32_t accepted, words;
    uint32_t refresh;  // 0 idle, 1 started, 2 seen, 3 completed
    uint64_t last_accept_frame, decision_frame, refresh_frame;
    uint16_t last_word;
};
void input_update_clock_view(UpdateClockView* out);

// How a failure ends the run (reason): by default the route observer's end
// with status 4. Tests put in one that returns; the clock then stays failed.
typedef void (*UpdateClockFailFn)(const char* reason);
void input_update_clock_set_fail(UpdateClockFailFn fn);
// Off, unarmed and closed (a refused admission, tests).
void input_update_clock_reset(void);
}
