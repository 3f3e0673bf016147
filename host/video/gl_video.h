// The OpenGL renderer in a run: the choice of an OpenGL game window, the
// renderer's start on it (or on a hidden window for --headless-opengl) with
// the fall-back to the software picture, the per-frame present through it,
// and its teardown.
#pragma once

#include <cstdint>

extern "C" {

// Whether the game window is to carry an OpenGL context (set before the
// window opens).
void host_gl_window_wanted(int32_t on);
int32_t host_gl_window_is_wanted(void);
// Run set-up after the window opened: starts the OpenGL renderer when the
// run asked for it. Answers -1 to go on, or an exit status (a hidden
// OpenGL run that cannot get its context ends with 1).
int32_t host_gl_start(bool headless_opengl);
// Whether frames are presented through OpenGL.
int32_t host_gl_presenting(void);
// The frame's present through OpenGL; false when OpenGL does not present.
bool host_gl_present_frame(void);
// Teardown: the renderer first (its last drawing read back into VRAM), then
// a hidden window of its own.
void host_gl_stop(void);

}  // extern "C"
