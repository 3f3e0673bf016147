// What save states, rewind and the rollback self-check tell the host: the
// result of a save or load, a refusal, and the host work after a load; and
// the input guard that keeps the button which confirmed a load from reaching
// the game.
#pragma once

#include <cstdint>

#include "state/savestate_frontend.h"

extern "C" {

// After a state load: arms the input guard (host/input/input_guard.h: the
// local mouse reset, pad input held back for 90 ms, and while buttons stay
// pressed up to 700 ms) through the hook the host enters at start-up; nothing
// without one.
void psx_frontend_arm_input_guard(void);
void psx_frontend_set_input_guard_arm(void (*arm)(void));


// Loads counted by the two after-load hooks (the frame work reads them).
uint64_t psx_frontend_savestate_load_count(void);
uint64_t psx_frontend_rb_load_count(void);
// The host frame work's own resynchronisation after a load (null: none).
void psx_frontend_set_after_load_hook(void (*hook)(int rollback));
// The host's note of a finished save (slot 0-based; null: none).
void psx_frontend_set_after_save_hook(void (*hook)(int slot));
// Vertical blanks the post-load probe still runs (0: off).
uint32_t psx_frontend_post_load_probe_left(void);

}  // extern "C"
