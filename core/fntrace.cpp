/*
 * Latches the first arrival at the configured entry address: the function-entry hook compares each
 * pc until the flag is set, and setting it through the mark runs memory_note_game_entry once.
 */
#include "core/fntrace.h"

#include "core/dirty_ram.h"
#include "core/memory.h"

namespace {
int s_game_started = 0;
uint32_t s_game_entry = 0;
}  // namespace

extern "C" {

void fntrace_record(CPUState* cpu, uint32_t pc) {
    if (!s_game_started && s_game_entry != 0) fntrace_maybe_mark_game_started(cpu, pc);
}

void fntrace_set_game_range(uint32_t entry) {
    // Dropping the top three bits makes address mirrors compare equal: 0x80010000 and 0xA0010000
    // both become 0x00010000.
    s_game_entry = entry & 0x1FFFFFFFu;
    s_game_started = 0;
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) {
    if (s_game_started || s_game_entry == 0) return;
    if ((pc & 0x1FFFFFFFu) == s_game_entry) fntrace_mark_game_started(cpu);
}

int fntrace_is_game_started(void) { return s_game_started; }

void fntrace_mark_game_started(CPUState*) {
    if (s_game_started) return;
    s_game_started = 1;
    memory_note_game_entry();
}

// Sets the flag alone; memory_note_game_entry does not run here.
void fntrace_restore_game_started(int flag) { s_game_started = flag ? 1 : 0; }

void fntrace_reset_for_boot(void) { s_game_started = 0; }

void psx_publish_note(uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
