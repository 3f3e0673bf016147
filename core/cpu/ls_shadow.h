// Load-store shadow: records the guest accesses of a native run so that the
// run can be replayed on the interpreter and compared. The bus consults it on
// every hooked access.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_ls_mode;            // 0 off, 1 record, 2 replay
extern uint32_t g_ls_replay_active;   // 1 during a replay: the clock charges nothing
extern int32_t g_ls_suppress_record;  // > 0: the bus records nothing

// Record mode: notes the access. Replay mode: returns the recorded value.
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);
int ls_shadow_recording_unreplayable(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);

}  // extern "C"
