// Dynamic resolution in a run on the OpenGL renderer: the controllers set
// up with a floor and a ceiling, one sample each vertical blank, holds over
// known disturbances (movies, fast forward, game entry, window resizes,
// state loads), the chosen level applied to the renderer, the trace file
// (PSX_DYNRES_TRACE) and the queries of the debug server. Emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The run's choice: automatic resolution wanted, and the floor's resolution
// code (0: 720 lines). Set by the renderer's start before dynres_setup.
void dynres_configure(bool wanted, int32_t floor_code);
// (Re)initialises both controllers from the run's choice and the
// renderer's ceiling; prints the start line.
void dynres_setup(void);
// Applies a level to the renderer (nothing when it is the current scale).
void dynres_apply_level(int32_t level);
// The vertical blank's sample (after the frame's work); `fast_forward`: the
// frame ran ahead.
void dynres_vblank(bool fast_forward);
// A state load: the controllers hold for 2 s ("savestate load").
void dynres_note_state_load(void);
// Ticks the host's pacer waited this frame (taken out of the busy time).
void dynres_note_pacer_wait(uint64_t ticks);
// 1 while dynamic resolution runs.
int32_t dynres_running(void);
// The current controller's last window load (0 while off).
double dynres_load(void);

void psx_dynres_summary(int32_t* enabled, int32_t* level, int32_t* floor, int32_t* ceiling);
// -1 when dynamic resolution is off; else forces the current controller to
// `level` (0 releases the force), applies it and answers the level.
int32_t psx_dynres_force(int32_t level);
// The status as JSON members (no braces); the characters written.
size_t psx_dynres_status_json(char* buffer, size_t size);

// The floor scale for a resolution code (a multiple -(100 + n), -1 the
// display's lines, a number of lines) with `reference` lines per scale
// step, the display's pixel height and the lines cap (0 none); 0 when the
// code names no floor.
int32_t dynres_floor_scale(int32_t code, int32_t reference, int32_t display_lines, int32_t lines_cap);

// What the glue asks of the renderer; the OpenGL renderer's by default
// (tests stand in their own; null restores the default).
struct DynresRendererOps {
    int32_t (*ceiling)(void);
    int32_t (*current_scale)(void);
    int32_t (*step_now)(int32_t scale);
    int32_t (*render_thread_active)(void);
};
void dynres_set_renderer_ops(const DynresRendererOps* ops);
// The hold reason now ("" none) and the current controller's last decision.
const char* dynres_hold_reason(void);
const char* dynres_last_reason(void);

}  // extern "C"
