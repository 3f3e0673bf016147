/*
 * Wraps SDL's OpenGL calls in plain C functions. The attributes come first, then the window, then
 * a context, which has to be current before GL is used or the window is swapped. Leak checking is
 * paused around the window, context and swap calls, where the driver may allocate memory that it
 * keeps.
 */
#include "platform/sdl/sdl_gl.h"

#include "platform/sdl/lsan_quiet.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_video.h"

using fennrel::platform::sdl;

extern "C" {

void configure_core_gl_context_attributes(void) {
    // SDL reads these when it creates the window and its context, so this has to run before both.
    sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    sdl().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    sdl().SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

SDL_Window* psx_sdl_create_gl_window(const char* title, int32_t width, int32_t height, int32_t resizable,
                                     int32_t hidden) {
    fennrel::platform::LsanQuiet quiet;  // what the GL driver keeps at load
    // With high DPI allowed, the drawable can have more pixels than the width and height asked
    // for.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    SDL_Window* window = sdl().SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    psx_sdl_watch_window_loss(window);
    return window;
}

void* psx_sdl_gl_create_context(SDL_Window* window) {
    if (!window) return nullptr;
    fennrel::platform::LsanQuiet quiet;
    return sdl().SDL_GL_CreateContext(window);
}

void* psx_sdl_gl_create_shared_context(SDL_Window* window) {
    if (!window) return nullptr;
    fennrel::platform::LsanQuiet quiet;
    // SDL shares with the context current on this thread, so the one to share with has to be
    // current here.
    sdl().SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    void* c = sdl().SDL_GL_CreateContext(window);
    // The attribute applies to later creations as well; left at 1, the next plain context would
    // share too.
    sdl().SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return c;
}

// A null context releases the current one.
int32_t psx_sdl_gl_make_current(SDL_Window* window, void* context) {
    fennrel::platform::LsanQuiet quiet;
    return sdl().SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) == 0 ? 0 : -1;
}

void psx_sdl_gl_delete_context(void* context) {
    fennrel::platform::LsanQuiet quiet;
    if (context) sdl().SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

void* psx_sdl_gl_proc_address(const char* name) { return name ? sdl().SDL_GL_GetProcAddress(name) : nullptr; }

void psx_sdl_gl_swap_window(SDL_Window* window) {
    fennrel::platform::LsanQuiet quiet;
    if (window) sdl().SDL_GL_SwapWindow(window);
}

int32_t psx_sdl_gl_set_swap_interval(int32_t interval) {
    return sdl().SDL_GL_SetSwapInterval(interval) == 0 ? 0 : -1;
}

int32_t psx_sdl_gl_swap_interval(void) { return sdl().SDL_GL_GetSwapInterval(); }

void psx_sdl_gl_quiet(int32_t on) {
    // Both functions are weak symbols, null when no leak checker is linked in. The checker counts
    // pauses per thread, so a pause needs its resume on the same thread.
    if (on && __lsan_disable) __lsan_disable();
    if (!on && __lsan_enable) __lsan_enable();
}

}  // extern "C"
