// Backdrop stretching of the widescreen machinery, as the software rasteriser
// reads it when it draws into a wide buffer.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero turns backdrop stretching on.
extern int32_t g_ws_bd_stretch_on;
// Stretch factor in percent when 1 or more; otherwise wide width / native width.
extern int32_t g_ws_bd_stretch_pct;
// The frame-phase threshold and mode a tool sets beside the stretch (24 and 1
// at start); kept for the tools, the classifier of this build reads neither.
extern int32_t g_ws_bd_phase_thresh;
extern int32_t g_ws_bd_phase_mode;
// Non-zero when the primitive now being drawn belongs to the widened 2D backdrop.
int32_t psx_ws_prim_in_backdrop(void);

// What the backdrop stretch did, for the debug server: primitives classified
// and those found in the backdrop (running counts), the wide target's key,
// its native and wide widths and its margin as the renderer last stretched
// (the backdrop table's bounds are core/cpu/ws_hooks.h's).
extern uint32_t g_bdg_applied, g_bdg_prims;
extern uint32_t g_bdg_cur, g_bdg_base, g_bdg_w;
extern int32_t g_bdg_off;
// The lowest and highest packet source address of the frame.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// The debug gate's settings (mode 0 off).
void psx_ws_dbg_gate_get(int32_t* mode, uint32_t* lo, uint32_t* hi, uint32_t* clut);

}  // extern "C"
