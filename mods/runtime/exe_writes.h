// The committed plan's writes into the main executable, applied when the
// game's entry is first dispatched (mod_runtime_on_dispatch, declared with
// the core services) and checked and put back after every save-state load
// (mod_runtime_on_savestate_loaded, with the snapshot services).
#pragma once

// Which packages take part in the plan (mod_runtime_snapshot_package_active)
// is declared with the snapshot services that ask it.
#include "mods/mod_snapshot.h"
