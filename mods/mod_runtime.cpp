#include "mods/mod_runtime.h"

// The disc services live with the runtime record (mods/runtime/mod_disc.cpp);
// the vertical-blank callbacks with plugin activation (mods/runtime/plugin_activation.cpp).
