#include "replace/text_xlate.h"

#include "core/hooks.h"

// The translation tables are not loaded in this build, so there is nothing
// to replace yet. Once they are, this hook looks at the argument registers
// a0..a3 on entry to a guest function and points any that name a known
// string at its translation, placed below the guest stack pointer.
extern "C" void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
    (void)cpu;
    (void)pc;
}

extern "C" void replace_register_core_hooks(void) { g_psx_core_hooks.text_xlate_on_dispatch = text_xlate_on_dispatch; }
