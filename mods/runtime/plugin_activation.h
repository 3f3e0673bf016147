// Bringing the committed plan's plugins to life for one session and driving
// them while the game runs: activation (session resets, armed function
// overrides, the plugins' activation callbacks, the hook tables), the
// vertical-blank callbacks, the disc request, the PCM overlay and the
// trampoline of package-armed overrides.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Once per session, after the commit and before the guest runs. Its only
// failure is an override that cannot be armed (mod_runtime_activation_error).
void mod_runtime_activate_plugins(void);
// The activation error, or null; valid until the next activation.
const char* mod_runtime_activation_error(void);
// Once per presented frame: the disc the game asks for through its plugin
// (1-based, 0 for none), with the provider's act-now flag in *active.
int mod_runtime_disc_request(int* active);
// From an activation callback only: the plugin's disc request provider,
// which returns the disc wanted and sets *active when the change should be
// made now. A null provider clears it at any time.
void psx_mod_set_disc_request_provider(int (*provider)(int* active));

}  // extern "C"

namespace FennrelV4 {

// The trampoline handed to a package-armed override: runs `fn` as plugin
// code of the plan entry with the CPU state.
int invoke_package_override(CPUState* cpu, int (*fn)(CPUState*), const void* plan_entry);

}  // namespace FennrelV4
