// Waiting for the soft-exit note (SIGINT, SIGTERM, SIGUSR1) without looking
// at it over and over: the handler wakes the waiter when it makes the note.
#pragma once

// Waits until a soft-exit signal is received or `timeout_ms` passed; the
// signal received so far, 0 for none.
extern "C" int psx_soft_exit_wait(int timeout_ms);

// Called by the handler right after it makes the note, with the signal, in
// the handler's context: what it does must be safe there (an alarm armed, a
// flag set). Null for none.
extern "C" void psx_soft_exit_set_note_hook(void (*hook)(int sig));
