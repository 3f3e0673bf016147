#include "core/bios_hle.h"

#include "core/bios_backend.h"

extern "C" {
PsxBiosHleHook g_psx_bios_hle_hook = nullptr;
}

namespace {
int s_events_on = 0;
int s_boot_skip_on = 0;
int s_boot_skip_done = 0;
}  // namespace

extern "C" void psx_bios_hle_configure(int events, int boot_skip) {
    s_events_on = (events && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
    s_boot_skip_on = (boot_skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
    s_boot_skip_done = 0;
    g_psx_bios_hle_hook = (s_events_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

// Every call is left to the BIOS code until the host event services exist.
extern "C" int bios_hle_dispatch(CPUState* cpu, uint32_t vector) {
    (void)cpu;
    (void)vector;
    return 0;
}

extern "C" int psx_bios_hle_enabled(void) { return s_events_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
extern "C" const char* psx_bios_hle_backend_name(void) {
    return s_events_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

// The console's own behaviour: a system-call exception (code 8) entered at
// the guest's exception vector, with EPC at the SYSCALL.
extern "C" int psx_syscall(CPUState* cpu, uint32_t code) {
    (void)code;
    if (cpu->delay_reg != 0) cpu->gpr[cpu->delay_reg] = cpu->delay_value;
    cpu->delay_reg = 0;
    cpu->delay_active = 0;
    cpu->gpr[0] = 0;
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_EPC] = cpu->pc;
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u;
    cpu->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    return 1;
}
