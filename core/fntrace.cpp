#include "core/fntrace.h"

#include "core/dirty_ram.h"
#include "core/memory.h"

namespace {
int s_game_started = 0;
}

extern "C" {

int fntrace_is_game_started(void) { return s_game_started; }

void fntrace_mark_game_started(CPUState*) {
    if (s_game_started) return;
    s_game_started = 1;
    memory_note_game_entry();
}

void fntrace_reset_for_boot(void) { s_game_started = 0; }

}  // extern "C"
