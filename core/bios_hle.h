// BIOS call emulation switches, the BIOS-call hook and the system-call entry.
// This is the resident part the backends and the interpreter call into: the
// host-side event services and the guest-thread models hang off the same
// entry points.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// The hook backends offer each kernel call to (vector 0xA0/0xB0/0xC0, or the
// shell entry): 1 = the host did the call (return to RA with v0 set),
// 0 = run the BIOS code. Null while both emulation features are off.
typedef int (*PsxBiosHleHook)(CPUState* cpu, uint32_t vector);
extern PsxBiosHleHook g_psx_bios_hle_hook;

void psx_bios_hle_configure(int events, int boot_skip);
int bios_hle_dispatch(CPUState* cpu, uint32_t vector);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
const char* psx_bios_hle_backend_name(void);

// SYSCALL service. 0: handled, execution continues after the SYSCALL (PC
// left at 0). 1: execution continues at the CPU's PC.
int psx_syscall(CPUState* cpu, uint32_t code);

}  // extern "C"
