// The menu host's side that the OpenGL start calls: it says whether OpenGL
// runs on the game window and gives the context the in-game menu draws with.
// Kept apart from host/menu_host.h, which the frame services and presenters
// include, so the OpenGL start reaches the menu host without an include
// circle through the presenter.
#pragma once

extern "C" {

// Who says whether the OpenGL renderer runs (its backend installs it).
void psx_menu_host_set_gl_probe(int (*running)(void), void* (*gl_context)(void));
// Back to the detached start state.
void psx_menu_host_reset(void);

}  // extern "C"
