// The committed plan's writes into the main executable, applied when the
// game's entry is first dispatched (mod_runtime_on_dispatch, declared with
// the core services) and checked and put back after every save-state load
// (mod_runtime_on_savestate_loaded, with the snapshot services).
#pragma once

namespace FennrelV4 {

// True when the package takes part in the committed plan (own-view online
// play counts no package).
bool mod_runtime_snapshot_package_active(const char* package_id);

}  // namespace FennrelV4
