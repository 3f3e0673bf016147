// The snapshot layer's entries in the machine core's hook table.
#include "core/hooks.h"
#include "state/boot_state.h"
#include "state/snapshot_polls.h"

extern "C" {

void state_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.savestate_poll = savestate_poll;
    h.rewind_poll = psx_rewind_poll;
    h.selfcheck_enabled = psx_selfcheck_enabled;
    h.selfcheck_poll = psx_selfcheck_poll;
    h.boundary_inner = cpu_boundary_inner;
    h.boot_state_trigger_capture = boot_state_trigger_capture;
}

}  // extern "C"
