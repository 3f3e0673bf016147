// Rewind: a short history of raw machine snapshots taken every few frames,
// each with a small thumbnail, and a browser panel in which the player picks
// an earlier moment to continue from. Capture and load run at the guest's
// interrupt checks, at a safe resume PC.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/save_scope.h"
#include "state/title_block.h"

extern "C" {

// Drops every rewind snapshot and returns how many there were (0 while
// rewind is off).
int32_t psx_rewind_discard_history(void);

enum : uint32_t {
    PSX_REWIND_PANEL_W = 640,
    PSX_REWIND_PANEL_H = 176,
    PSX_REWIND_THUMB_RECORD = 4 + 128 * 96 * 4,  // tick, then the pixels
};

void psx_rewind_set_enabled(int flag);
void psx_rewind_set_interval(int frames);
void psx_rewind_set_depth(int count);
// Active values after snapping (the start-up switches laid over the
// settings on first use).
int psx_rewind_wanted(void);
uint32_t psx_rewind_interval(void);
uint32_t psx_rewind_depth(void);
uint32_t psx_rewind_fmv_interval(void);
// Forgets the settings and the decision over them (tests; the start-up
// switches stay).
void psx_rewind_reset_settings(void);
// What a run would take for these player's settings (on, buffer, interval),
// in place: the start-up switches (PSX_REWIND, PSX_REWIND_DEPTH,
// PSX_REWIND_INTERVAL) over them, the buffer and interval snapped to the
// values kept (config/options/rewind_steps.h). Leaves the run's own settings
// alone.
void psx_rewind_as_run_takes(int* enabled, int* depth, int* interval);
// The player's start-up choice over the rewind setting (1 on, 0 off, -1
// none), handed down by the host; a choice decides for the whole run.
void psx_rewind_set_switch(int choice);
// The player's start-up buffer and interval (PSX_REWIND_DEPTH,
// PSX_REWIND_INTERVAL as the environment layer took them; 0 none), handed
// down by the host; each wins over its setting for the whole run.
void psx_rewind_set_step_switches(int depth, int interval);

// Allocates the ring and the thumbnail store for the active depth when rewind
// is wanted, and resets the history.
void psx_rewind_configure(uint32_t bios, uint32_t entry);
void psx_rewind_shutdown(void);

int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
uint32_t psx_rewind_snap_count(void);
int psx_rewind_title_blocked(void);
// The tick (frame counter) of snapshot `index` (0 oldest), 0 when none.
uint32_t psx_rewind_snap_tick(uint32_t index);
uint32_t psx_rewind_frame_counter(void);
uint32_t psx_rewind_selection(void);

// Per vertical blank: counts the frame and asks for a capture when due.
void psx_rewind_note_frame(void);
// Asks for a load of the snapshot with this tick at the next poll (tools and
// tests; the browser's accept does the same).
void psx_rewind_request_load_tick(uint32_t tick);
int psx_rewind_capture_pending(void);
int psx_rewind_load_pending(void);

void psx_rewind_toggle(void);
void psx_rewind_move(int delta);
void psx_rewind_accept(void);
void psx_rewind_cancel(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint64_t now_ms);
// A press of one of the browser's keys (0 left, 1 right, 2 accept, 3 cancel)
// seen as a key-down event: it acts even when the key went up again before
// the next look at the held keys (a slow frame), and even when that key was
// held as the browser opened. The key counts as held from here on.
void psx_rewind_nav_press(int which, uint64_t now_ms);
void psx_rewind_present_tick(uint64_t now_ms);
float psx_rewind_slide(void);
int psx_rewind_needs_present(void);
// The 640 x 176 panel, 0xAARRGGBB; 0 and nulls while it is hidden.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

}  // extern "C"
