#include "menu/runtime_ui/imgui_frame.h"

#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "menu/runtime_ui/imgui_compat.h"
#include "platform/sdl/sdl_gl.h"

namespace fennrel::menu_imgui {

namespace {

struct Frame {
    ImGuiContext* context = nullptr;
    bool backend = false;
    bool objects = false;  // the backend made its objects (font texture included)
    std::chrono::steady_clock::time_point last{};
    bool have_last = false;
};

Frame& frame() {
    static Frame* f = new Frame();  // lives until exit
    return *f;
}

// The GL error flags of the current context (glGetError through SDL's
// lookup): the ones raised before the menu draws belong to whoever drew
// before it and are cleared; the ones raised by the menu's own drawing are
// said on standard error (each code once per run), so a menu frame that
// leaves GL in error shows in the run's output.
using GlGetErrorFn = unsigned (*)();
GlGetErrorFn gl_get_error() {
    static GlGetErrorFn fn = reinterpret_cast<GlGetErrorFn>(psx_sdl_gl_proc_address("glGetError"));
    return fn;
}
void clear_gl_errors() {
    if (GlGetErrorFn fn = gl_get_error())
        for (int i = 0; i < 16 && fn() != 0; ++i) {
        }
}
unsigned s_gl_errors = 0;
void report_gl_errors() {
    GlGetErrorFn fn = gl_get_error();
    if (!fn) return;
    static unsigned said[8] = {};
    for (int i = 0; i < 16; ++i) {
        const unsigned e = fn();
        if (e == 0) return;
        ++s_gl_errors;
        bool seen = false;
        for (unsigned& s : said) {
            if (s == e) seen = true;
            if (s == e || s == 0) {
                s = e;
                break;
            }
        }
        if (!seen) std::fprintf(stderr, "fennrel: in-game menu: GL error 0x%04X after drawing the menu\n", e);
    }
}

}  // namespace

float ui_scale(int width, int height, float display_scale) {
    const float d = std::isfinite(display_scale) && display_scale > 0 ? display_scale : 1.0f;
    const float fit480 = std::min(height / 480.0f, width / 640.0f);
    const float fit720 = std::min(height / 720.0f, width / 1280.0f);
    return std::max(0.1f, std::min(fit480, std::max(d, fit720)));
}

void provider_draw(MarlRuntimeUi* ui, int width, int height, float display_scale) {
    Frame& f = frame();
    ImGuiContext* caller = ImGui::GetCurrentContext();
    if (!f.context) {
        f.context = ImGui::CreateContext();
        ImGui::SetCurrentContext(f.context);
        ImGui::GetIO().IniFilename = nullptr;  // no settings file
    }
    ImGui::SetCurrentContext(f.context);
    if (!f.backend) {
        if (!ImGui_ImplOpenGL3_Init()) {
            ImGui::SetCurrentContext(caller);
            return;
        }
        f.backend = true;
    }
    ImGuiIO& io = ImGui::GetIO();
    const float s = ui_scale(width, height, display_scale);
    io.DisplaySize = ImVec2(width / s, height / s);
    const float previous = io.DisplayFramebufferScale.x;
    io.DisplayFramebufferScale = ImVec2(s, s);
    if (io.Fonts->Fonts.empty() || std::fabs(s - previous) > 0.001f) {
        build_font(io, s);
        // The atlas was rebuilt at the new scale (a window or fullscreen
        // change): its texture is made again here, since the backend makes
        // it only with its other objects, at the first frame.
        if (f.objects) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            if (!ImGui_ImplOpenGL3_CreateFontsTexture()) {
                ImGui::SetCurrentContext(caller);
                return;
            }
        }
    }
    mouse_absent(io);
    const auto now = std::chrono::steady_clock::now();
    const double dt = f.have_last ? std::chrono::duration<double>(now - f.last).count() : 0.0;
    io.DeltaTime = dt > 0 ? float(dt) : 1.0f / 60.0f;
    f.last = now;
    f.have_last = true;
    clear_gl_errors();
    ImGui_ImplOpenGL3_NewFrame();
    f.objects = true;
    ImGui::NewFrame();
    marl_runtime_ui_render_imgui(ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    report_gl_errors();
    ImGui::SetCurrentContext(caller);
}

unsigned gl_error_count() { return s_gl_errors; }

void provider_release() {
    Frame& f = frame();
    if (!f.context) return;
    ImGuiContext* caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(f.context);
    if (f.backend) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(f.context);
    ImGui::SetCurrentContext(caller == f.context ? nullptr : caller);
    f = Frame{};
}

}  // namespace fennrel::menu_imgui
