// The backdrop stretch switches the software rasteriser reads; the
// classification of the primitive being drawn lives with the primitive tags.
#include "geometry/ws_backdrop.h"

extern "C" {

int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

}  // extern "C"
