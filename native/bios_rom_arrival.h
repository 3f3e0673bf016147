// Interpreted code arriving in the boot ROM while a backend module is the
// active backend: the interpreted backend's vector hook hands such arrivals
// to the module (native/bios_module.cpp implements these), which runs its
// native code from there when it has a function at that address.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Interpreted code arrived in the boot ROM at physical `phys` while a
// module is the active backend (the interpreter's vector hook): 1 when the
// module ran its native code from there (the CPU's pc is where control left
// it), 0 when the module has no function there and the interpreter runs the
// ROM code (counted).
int psx_bios_module_rom_arrival(CPUState* cpu, uint32_t phys);
// ROM arrivals of the active module's run so far that its native code did
// not take, and the address of the latest (what the generator could not
// prove to be a function entry).
uint64_t psx_bios_module_rom_interpreted(uint32_t* last_phys);
// A kernel entry taken by the interpreted backend (a kernel call vector, a
// dispatch, a call from native code): counted while the built-in boot ROM's
// module waits to be loaded, which it is at the entry its wait names.
void psx_bios_module_note_kernel_entry(void);

}  // extern "C"
