// The built-in demo's window word: whether the run that boots it (or loads a
// state of it) shows it in a window, where it spins until the window closes,
// or headless, where it ends after its reel.
#pragma once

extern "C" {
// The word set for this run's mode: at the boot and after every state
// load (run set-up owns it). Nothing for another program.
void host_demo_mark_window(void);
}
