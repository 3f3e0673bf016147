// The boot snapshot: a machine snapshot taken the moment the game starts.
#pragma once

#include "core/cpu/cpu_state.h"

extern "C" {

// When a boot snapshot has been requested, saves it now and clears the
// request. No request can be made in this build yet, so nothing happens.
void boot_state_trigger_capture(CPUState* cpu);

}  // extern "C"
