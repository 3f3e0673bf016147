// Backdrop classification is not tracked yet: no primitive counts as backdrop,
// so stretching never applies even while it is switched on.
#include "geometry/ws_backdrop.h"

extern "C" {

int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

int32_t psx_ws_prim_in_backdrop(void) { return 0; }

}  // extern "C"
