// What save states and rewind report to the host after a save or a load,
// or a refusal. The interface belongs to the save states that report
// through it; the in-game menu carries the reports out
// (menu/savestate_notices.cpp: the notice, the input guard, the host work
// after a load).
#pragma once

extern "C" {
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* reason);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
}  // extern "C"
