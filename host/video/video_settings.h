// The running game's picture settings: the settings record the menus, the
// debug server and plugins exchange, the internal resolution (presets,
// parsing, the scale it resolves to, supersampling), the display aspect
// (fixed, or following the window), the window's fullscreen modes and its
// first size.
#pragma once

#include <cstdint>

#include "platform/host_frame_services.h"  // PsxHostVideoSettings

struct SDL_Window;

// The game window the settings act on (fullscreen, size, adaptive aspect):
// the presenter hands it over when it opens it and takes it back when it
// closes it; null without a window.
SDL_Window* host_game_window(void);
void host_game_window_set(SDL_Window* window);
// The presenter's logical area follows the aspect: `listener` gets the new
// logical width and height at every change of the aspect (the session's
// logical_width is set before).
void psx_video_on_logical_size(void (*listener)(int32_t width, int32_t height));

extern "C" {


struct PsxWindowFullscreen {
    int32_t mode;
    int32_t x, y, w, h;
    int32_t maximized, bordered, resizable, cursor_visible;
};

// Session video state.
struct PsxVideoSession {
    int32_t ir_request;       // resolution code; 0 none
    int32_t ir_auto;
    int32_t internal_scale;   // 1 by default
    int32_t supersample;      // 1000 by default
    int32_t reference_lines;  // 240
    int32_t lines_cap;        // 0 none
    int32_t ss_threshold;     // 0 none
    int32_t aspect_num, aspect_den;  // 4:3
    int32_t adaptive_aspect;
    int32_t adaptive_max_num, adaptive_max_den;  // 16:9
    int32_t logical_width;    // 640
    int32_t native_wide;      // on
    int32_t bilinear;         // host look: linear filtering of the picture
    int32_t scanlines;
    double scanline_strength;
    int32_t renderer;         // 0 software (the only one this build presents with)
    int32_t headless;
    PsxWindowFullscreen fullscreen;
};
PsxVideoSession* psx_video_session(void);

// Supersample text in thousandths (1.5 -> 1500, 2.25x -> 2250); 0 when it is
// not a value of 1000..4000.
int32_t psx_ss_parse_milli(const char* text);
const char* psx_ir_label_for(int32_t value);
// The supersample factor (in thousandths) a display of `display_lines`
// takes: none (1000) on a display at least `off_at_lines` tall (0: never off).
int32_t psx_video_supersample_on_display(int32_t supersample, int32_t off_at_lines, int32_t display_lines);
int32_t psx_resolve_internal_scale_ss_cap(int32_t request, int32_t reference_lines, int32_t display_lines,
                                          int32_t max_scale, int32_t supersample, int32_t lines_cap);

// First window size for the aspect, from the primary display's usable
// bounds (usable_w/usable_h <= 0: none known).
void clamp_window_aspect_in(int32_t* width, int32_t* height, int32_t num, int32_t den, int32_t usable_w,
                            int32_t usable_h);
void clamp_window_aspect(int32_t* width, int32_t* height, int32_t num, int32_t den);

// A fixed display aspect: 1 applied, 0 rejected (terms 1..99, not narrower
// than 4:3). adaptive = 1 hands the request to the mod layer.
int32_t psx_debug_display_aspect(uint32_t num, uint32_t den, int32_t adaptive);
// The run's display aspect from the player's settings (settings.toml or
// game.toml `aspect_ratio`), before the window opens: num:den kept as given
// when it lies between 4:3 and 32:9, else 4:3. Answers the aspect kept.
void host_video_set_run_aspect(int32_t num, int32_t den, int32_t* num_out, int32_t* den_out);
// The adaptive aspect of a w x h window with a maximum of max_num:max_den.
void adaptive_display_aspect(int32_t w, int32_t h, int32_t max_num, int32_t max_den, int32_t* num, int32_t* den);
// Frame work step: follows the window when adaptive aspect is on. Answers
// whether the aspect changed.
bool adaptive_aspect_frame_step(SDL_Window* window);
int32_t psx_debug_window_size(int32_t w, int32_t h);

int32_t psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int32_t mode);

void psx_video_current(PsxHostVideoSettings* out);
uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted);
void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* restart_pending);
// Keeps the internal resolution (a resolution code) in settings.toml, the
// file replaced whole by temporary file and rename: 1 when saved, 0 when
// there is no settings file or it could not be read or written (a line
// says why).
int32_t psx_video_persist_resolution(int32_t internal_resolution);
// The same for the internal resolution and the supersample factor (in
// thousandths) together, in one write; kPsxVideoKeep leaves a key as it is.
enum { kPsxVideoKeep = -0x7FFFFFFF };
int32_t psx_video_persist(int32_t internal_resolution, int32_t supersample_milli);
// The internal-resolution request (the code, -2 automatic), the reference
// lines per scale step, the scale it resolved to and the window's size (0
// without a window).
void psx_video_resolution_request(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale,
                                  int32_t* window_w, int32_t* window_h);
void psx_video_set_scanlines(int32_t on, double strength);
int32_t psx_video_get_scanlines(double* strength);
// The native-wide switch (on by default): wide aspects draw into a wider
// target rather than squashing the projection. A change refreshes the
// widescreen projection.
void psx_ws_set_native_wide(int32_t on);
int32_t psx_ws_get_native_wide(void);
// The game's widescreen presentation values, handed to every widescreen
// configuration the projection refresh makes.
void host_video_set_widescreen_presentation(uint32_t sprite_anchor_addr, int32_t hud_sprt_squash);
// The run's projection (field-of-view) scale, in (0, 8]; 1 is the console's.
// Every projection refresh hands it to the GTE; this one refreshes now.
void host_video_set_projection_scale(double scale);
// Frame work: once the game has started, the 4:3 latch of the start-up
// comes off and the player's aspect and mode reach the GTE and the
// widescreen machinery.
void host_video_widescreen_frame_step(void);
// 1 while the projection is held at 4:3 until the game starts.
int32_t host_video_widescreen_latched(void);

// 1 when the renderer in use changes its internal scale while the game
// runs: the OpenGL renderer outside its high-resolution window and
// dual-raster modes, and the Vulkan renderer; the software renderer draws
// at 1x.
int32_t host_internal_resolution_live_capable(void);
// A new internal resolution (a resolution code) while the game runs on the
// OpenGL or Vulkan renderer: 1 when its scale is in place ("fennrel:
// internal scale Nx (live)"), 0 when the renderer cannot change its scale
// live.
int32_t host_internal_resolution_live(int32_t code);
// Called after each live change of the internal scale (null: none).
void host_video_on_live_scale(void (*listener)(void));
// The plugins' resolution applier: their latest request, live.
int host_resolution_apply_live(void);

// Applies the session's resolution request to the internal scale, with the
// display's pixel height; answers the scale.
int32_t apply_internal_resolution(int32_t display_lines);
// The internal scale the chosen resolution asks for on a display of
// `display_lines`, up to `cap` (the OpenGL renderer draws beyond 4x); the
// session's current scale when nothing is chosen.
int32_t host_video_internal_scale_request(int32_t display_lines, int32_t cap);

}  // extern "C"
