#include "state/boot_state.h"

extern "C" void boot_state_trigger_capture(CPUState* cpu) { (void)cpu; }
