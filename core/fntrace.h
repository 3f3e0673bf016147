// Function trace: the game-start mark the machine core keys its guards on.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

int fntrace_is_game_started(void);
void fntrace_mark_game_started(CPUState* cpu);  // once; also takes the low-RAM entry copy
void fntrace_reset_for_boot(void);

}  // extern "C"
