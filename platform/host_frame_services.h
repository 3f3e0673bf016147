// Host services for mods, menus and renderers: the host pause stack, the
// overlay and heads-up draw hooks, the input sink and capture flag, the
// classification of video-setting changes, Windows command-line quoting,
// relaunching the program in place, and the menu registration.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The live video settings, in this order.
struct PsxHostVideoSettings {
    int32_t fullscreen_mode;  // 0 windowed, 1 borderless, 2 exclusive
    int32_t frame_generation;
    int32_t renderer;  // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;
    int32_t internal_scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersample_milli;
};

struct PsxMenuHost;

// The in-game menu's provider record; only version 1 is accepted. `context`
// goes back as the first argument of every call.
struct PsxMenuProvider {
    int32_t version;
    const char* name;
    void* context;
    int (*attach)(void* ctx, void* window, void* gl_context, const PsxMenuHost* host);
    int (*event)(void* ctx, const void* sdl_event);  // 1: consumed
    int (*is_open)(void* ctx);
    void (*set_open)(void* ctx, int open);
    void (*draw)(void* ctx, int width, int height);
    void (*detach)(void* ctx);
};

typedef bool (*PsxHostPauseRefuseFn)(void);
bool psx_host_pause_push(const char* name);
void psx_host_pause_pop(void);
int psx_host_pause_depth(void);
const char* psx_host_pause_reason(void);
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseFn fn);

// The on-screen display layer the OpenGL presenters put over the picture
// (menu/osd.h composes it): the host enters it when it starts them; without
// one there is nothing to draw. The layer is 0xAARRGGBB, row-major.
struct PsxHostOsdLayer {
    int (*needs_present)(void);
    void (*compose_layer)(uint32_t* layer, int width, int height);
    void (*present_done)(void);
    // Its pieces, for a presenter that places them itself: the message and
    // status panel, the volume bar, a full-window menu panel and the
    // recording badge; 0 when a piece is not shown.
    int (*piece[4])(const uint32_t** pixels, int* width, int* height);
    // The rewind strip (its image and how far it has slid up, 0..1); 0 when
    // it is not shown.
    int (*rewind_strip)(const uint32_t** pixels, int* width, int* height, float* slide);
};
void psx_host_set_osd_layer(const PsxHostOsdLayer* layer);  // null removes it
int psx_host_osd_needs_present(void);
void psx_host_osd_compose_layer(uint32_t* layer, int width, int height);
void psx_host_osd_present_done(void);
int psx_host_osd_piece(int piece, const uint32_t** pixels, int* width, int* height);  // piece 0..3
int psx_host_osd_rewind_strip(const uint32_t** pixels, int* width, int* height, float* slide);

typedef void (*PsxHostOverlayDrawFn)(int width, int height, void* user);
typedef int (*PsxHostHudDrawFn)(int width, int height, void* user);
void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void* user);
bool psx_host_overlay_has_draw(void);
void psx_host_overlay_draw(int width, int height);
void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void* user);
int psx_host_hud_draw(int width, int height);

// `event` is the host's window-system event (opaque here).
typedef int (*PsxHostInputSinkFn)(const void* event, void* user);
void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* user);
bool psx_host_input_sink_dispatch(const void* event);
void psx_host_set_ui_capture(bool on);
bool psx_host_ui_capture_active(void);

uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b);
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b);
uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* a, const PsxHostVideoSettings* b,
                                             int live_ok);

size_t psx_win_cmdline_quote(const char* arg, char* out, size_t size);
char* psx_win_cmdline_join(int argc, const char* const* argv);  // the caller frees it
void psx_relaunch_self(int argc, char** argv);
void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count);
// The same with the new process's environment given ("NAME=value" entries,
// null-terminated): what the new process is handed, this one's own
// environment untouched.
void psx_relaunch_self_in(int argc, char** argv, const char* const* extra, int extra_count, char* const* envp);

bool psx_menu_set_provider(const PsxMenuProvider* p);
const PsxMenuProvider* psx_menu_provider(void);
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops(void);

}  // extern "C"
