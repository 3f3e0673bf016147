/*
 * Fills one shared table of OpenGL function pointers through SDL on first use and hands out that
 * same table until it is reset.
 */
#include "launcher/window/gl_calls.h"

#include "platform/sdl/sdl_gl.h"

namespace fennrel::launcher_window {

namespace {

GlCalls g_calls;
bool g_loaded = false;

template <class F>
void look_up(F& fn, const char* name) {
    fn = reinterpret_cast<F>(psx_sdl_gl_proc_address(name));
}

}  // namespace

const GlCalls& gl() {
    // The flag, not the pointers, decides, so a name that came back null isn't looked up again
    // before gl_reset.
    if (!g_loaded) {
        look_up(g_calls.GenTextures, "glGenTextures");
        look_up(g_calls.DeleteTextures, "glDeleteTextures");
        look_up(g_calls.BindTexture, "glBindTexture");
        look_up(g_calls.TexParameteri, "glTexParameteri");
        look_up(g_calls.PixelStorei, "glPixelStorei");
        look_up(g_calls.TexImage2D, "glTexImage2D");
        look_up(g_calls.GetIntegerv, "glGetIntegerv");
        look_up(g_calls.Viewport, "glViewport");
        look_up(g_calls.ClearColor, "glClearColor");
        look_up(g_calls.Clear, "glClear");
        look_up(g_calls.ReadPixels, "glReadPixels");
        look_up(g_calls.ReadBuffer, "glReadBuffer");
        look_up(g_calls.Finish, "glFinish");
        g_loaded = true;
    }
    return g_calls;
}

// The next gl() looks every name up again; references handed out earlier show the same table.
void gl_reset() {
    g_calls = GlCalls{};
    g_loaded = false;
}

}  // namespace fennrel::launcher_window
