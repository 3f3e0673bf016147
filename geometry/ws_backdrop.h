// Backdrop stretching of the widescreen machinery, as the software rasteriser
// reads it when it draws into a wide buffer.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero turns backdrop stretching on.
extern int32_t g_ws_bd_stretch_on;
// Stretch factor in percent when 1 or more; otherwise wide width / native width.
extern int32_t g_ws_bd_stretch_pct;
// Non-zero when the primitive now being drawn belongs to the widened 2D backdrop.
int32_t psx_ws_prim_in_backdrop(void);

}  // extern "C"
