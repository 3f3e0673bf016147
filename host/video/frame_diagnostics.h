// Diagnostics of the frame work, off unless switched on from the
// environment: the periodic frame report (PSX_FRAME_REPORT_MS) and the FPS
// telemetry in the window title, the on-screen status and "[FPS]" lines
// (PSX_FPS_TELEMETRY). They only observe and print.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

// Runs once per frame from the frame work, before the frame's own work.
void frame_diagnostics_tick(uint64_t frame_count, SDL_Window* window, bool headless);
// While a menu holds the game: the frame report goes on at its interval,
// with the frame count where it stands.
void frame_diagnostics_held_tick(void);
// Pacer wait ticks of this frame (the report's emulation-busy share).
void frame_diagnostics_note_pacer_wait(uint64_t ticks);
// The frame-rate readout on or off (the first use starts from
// PSX_FPS_TELEMETRY); turning it off gives the window its title back.
// Answers the new state.
int fps_telemetry_toggle(SDL_Window* window);

}  // extern "C"
