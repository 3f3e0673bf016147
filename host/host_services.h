// Host-session services: the online-play hooks (online play is not part of
// this build) and the registration of every layer in the core's hook table.
// Path resolution, BIOS image lookup (config/host_paths.h) and the start-up
// option values (config/host_option_values.h) come with it.
#pragma once

#include <cstdint>

#include "config/host_option_values.h"
#include "config/host_paths.h"
#include "core/cpu/cpu_state.h"

extern "C" {

// Online play is not part of this build.
int psx_netplay_active(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_pc);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);

// Enters the host session's online-play entries into the machine core's hook
// table.
void host_register_core_hooks(void);
// Enters the host's audio output, turbo audio sink and disc tray for the
// debug server's device commands.
void host_register_debug_device_hooks(void);

// Registers every layer's entries in the machine core's hook table: the
// program calls it first thing, before anything runs guest code; tests that
// drive the machine call it too. Calling it again changes nothing.
void fennrel_register_core_hooks(void);

}  // extern "C"
