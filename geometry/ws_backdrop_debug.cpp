// What the debug server reads and sets of the backdrop stretch beside its
// switches: the frame-phase threshold and mode, the stretch's record and
// the debug gate's settings. Kept apart from ws_backdrop.cpp, whose
// switches and classifier a test may stand in for as one unit.
#include "geometry/ws_backdrop.h"

#include "geometry/widescreen/ws_tags.h"

extern "C" {

int32_t g_ws_bd_phase_thresh = 24;
int32_t g_ws_bd_phase_mode = 1;
uint32_t g_bdg_applied = 0, g_bdg_prims = 0;
uint32_t g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0;
int32_t g_bdg_off = 0;

void psx_ws_dbg_gate_get(int32_t* mode, uint32_t* lo, uint32_t* hi, uint32_t* clut) {
    if (mode) *mode = ws::g_gate.mode;
    if (lo) *lo = ws::g_gate.lo;
    if (hi) *hi = ws::g_gate.hi;
    if (clut) *clut = ws::g_gate.clut;
}

}  // extern "C"
