#include "mods/mod_runtime.h"

// The disc services live with the runtime record (mods/runtime/mod_disc.cpp).

extern "C" {

// The counter runs also while no plan is committed; with no plugin in any
// plan of this build there is no callback to call.
static uint64_t s_vblanks = 0;

void mod_runtime_on_vblank(void) { ++s_vblanks; }

uint64_t mod_runtime_vblank_count(void) { return s_vblanks; }

}
