// Function-entry hook and the machine core's diagnostic rings; the game-start
// mark the machine core keys its guards on.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// The hook at every guest function entry.
void fntrace_record(CPUState* cpu, uint32_t pc);

// Game start: the entry (physical; 0 = not set) and the started flag.
void fntrace_set_game_range(uint32_t entry);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc);
int fntrace_is_game_started(void);
void fntrace_mark_game_started(CPUState* cpu);  // once
void fntrace_restore_game_started(int flag);
void fntrace_reset_for_boot(void);

// PC publication ring: who last named a resume PC, and why.
void psx_publish_note(uint32_t site, uint32_t pc, uint32_t detail);

}  // extern "C"
