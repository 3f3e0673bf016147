// OpenGL through SDL: the context attributes, windows that can carry a GL
// context, the context itself, entry-point lookup, swap and swap interval.
// Nothing here links libGL: SDL loads the GL library when the first GL
// window is created, so a run that never asks for OpenGL maps none.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

// Asks SDL for an OpenGL 3.3 core-profile context with double buffering and
// an 8-bit stencil buffer (for the next context created).
void configure_core_gl_context_attributes(void);
// A window with the OpenGL flag; `hidden` keeps it unmapped. Null on failure
// (psx_sdl_error says why).
SDL_Window* psx_sdl_create_gl_window(const char* title, int32_t width, int32_t height, int32_t resizable,
                                     int32_t hidden);
// The context (an opaque SDL_GLContext), or null (psx_sdl_error says why).
void* psx_sdl_gl_create_context(SDL_Window* window);
// A second context on `window` that shares objects with the current one (SDL's
// share-with-current attribute set for its creation only); it is current
// afterwards. Null on failure.
void* psx_sdl_gl_create_shared_context(SDL_Window* window);
// 0 on success.
int32_t psx_sdl_gl_make_current(SDL_Window* window, void* context);
void psx_sdl_gl_delete_context(void* context);
void* psx_sdl_gl_proc_address(const char* name);
void psx_sdl_gl_swap_window(SDL_Window* window);
// 0 on success, -1 when the driver refuses the interval.
int32_t psx_sdl_gl_set_swap_interval(int32_t interval);
// The current interval; -2 when SDL cannot tell.
int32_t psx_sdl_gl_swap_interval(void);

// Leak checking paused (1) and resumed (0) around the renderer's bring-up
// and teardown: the GL driver keeps what it allocates for its compiler and
// window-system state, and the leak checker cannot name it.
void psx_sdl_gl_quiet(int32_t on);

}  // extern "C"
