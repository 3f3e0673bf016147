// The test plugin of the menu provider program check: at activation it
// registers an in-game menu provider that draws through OpenGL, as a mod's
// menu page does: while open, an orange panel over the middle half of the
// window with a blue square in it (scissored clears, so the picture is the
// same on every driver).
#include <cstdio>

#include "mods/plugin_api/plugin_api.h"
#include "platform/host_frame_services.h"
#include "platform/sdl/sdl_gl.h"

namespace {

constexpr unsigned kScissorTest = 0x0C11, kColorBufferBit = 0x4000;

struct Page {
    bool open = false;
    bool told = false;
    void (*enable)(unsigned) = nullptr;
    void (*disable)(unsigned) = nullptr;
    void (*scissor)(int, int, int, int) = nullptr;
    void (*clear_color)(float, float, float, float) = nullptr;
    void (*clear)(unsigned) = nullptr;
} g_page;

template <typename F>
void load(F& f, const char* name) {
    f = reinterpret_cast<F>(psx_sdl_gl_proc_address(name));
}

int page_attach(void*, void* window, void* gl_context, const PsxMenuHost*) {
    load(g_page.enable, "glEnable");
    load(g_page.disable, "glDisable");
    load(g_page.scissor, "glScissor");
    load(g_page.clear_color, "glClearColor");
    load(g_page.clear, "glClear");
    std::printf("test menu page: attached (window %d, OpenGL context %d)\n", window ? 1 : 0, gl_context ? 1 : 0);
    std::fflush(stdout);
    return g_page.enable && g_page.disable && g_page.scissor && g_page.clear_color && g_page.clear ? 1 : 0;
}

int page_event(void*, const void*) { return 0; }
int page_is_open(void*) { return g_page.open ? 1 : 0; }
void page_set_open(void*, int open) { g_page.open = open != 0; }

void fill(int x, int y, int w, int h, float r, float g, float b) {
    g_page.scissor(x, y, w, h);
    g_page.clear_color(r, g, b, 1.0f);
    g_page.clear(kColorBufferBit);
}

void page_draw(void*, int width, int height) {
    if (!g_page.open || width <= 0 || height <= 0) return;
    g_page.enable(kScissorTest);
    fill(width / 4, height / 4, width / 2, height / 2, 1.0f, 0.5f, 0.0f);
    fill(width * 3 / 8, height * 3 / 8, width / 4, height / 4, 0.0f, 0.0f, 1.0f);
    g_page.disable(kScissorTest);
    if (!g_page.told) {
        std::printf("test menu page: drawn at %dx%d\n", width, height);
        std::fflush(stdout);
        g_page.told = true;
    }
}

void page_detach(void*) {}

const PsxMenuProvider kPage = {1, "test menu page", nullptr, page_attach, page_event, page_is_open,
                               page_set_open, page_draw, page_detach};

void menu_page_activate() {
    std::printf("test plugin: menu provider registered=%d\n", psx_menu_set_provider(&kPage) ? 1 : 0);
    std::fflush(stdout);
}

}  // namespace

__attribute__((constructor(300))) static void register_menu_page_test_plugin() {
    psx_mod_register_activation_plugin("test.menu-page", menu_page_activate);
}
