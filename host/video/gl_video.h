// The OpenGL renderer in a run: the choice of an OpenGL game window, the
// renderer's start on it (or on a hidden window for --headless-opengl) with
// the fall-back to the software picture, the per-frame present through it,
// and its teardown.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

// Run set-up after the game window (or none) opened: starts the OpenGL
// renderer on it when the run asked for it. Answers -1 to go on, or an exit status (a hidden
// OpenGL run that cannot get its context ends with 1).
int32_t host_gl_start(bool headless_opengl, SDL_Window* window);
// Enters the on-screen display (menu/osd.h) as the layer the OpenGL and
// Vulkan presenters draw over the picture; their starts call it.
void host_video_enter_osd_layer(void);
// Once a guest frame, after the frame's present: at the first frame of a
// run whose settings ask for the render thread, its start (with the present
// thread when asked) and its line; then the render thread's frame boundary.
void host_gl_frame_work(void);
// Teardown: the renderer first (its last drawing read back into VRAM), then
// a hidden window of its own.
void host_gl_stop(void);

}  // extern "C"
