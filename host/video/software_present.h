// Software picture presentation: the displayed part of VRAM converted to
// 32-bit ARGB in a host buffer and drawn letterboxed into the window's 4:3
// (or configured) logical area through SDL's 2D renderer. Also the game
// window itself and the per-frame present step of the frame work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/gpu_device.h"
#include "host/video/video_settings.h"  // host_game_window
#include "platform/sdl/sdl_video.h"

// Whether SDL's video `driver` can show no window to anybody (its
// offscreen or dummy driver) when the player did not choose it through
// SDL_VIDEODRIVER (`requested`, the variable's value or null).
bool host_video_driver_is_displayless(const char* driver, const char* requested);
// The presenter's hooks for the cadence and the aspect.
void sw_present_set_vsync(bool on);
void sw_present_set_logical(int32_t width, int32_t height);

// The scanline rows of a picture of `lines` lines shown `rows` window rows
// high, as ARGB texels (black, the darkening as alpha), one per row; false
// when nothing is darkened (scanlines off in effect: no strength, or the
// picture is not magnified).
bool sw_scanline_rows(int32_t rows, int32_t lines, float strength, std::vector<uint32_t>& out);

extern "C" {

// Opens the game window (its first size from the aspect and the display,
// its title from host_window_set_title), applies the icon and the
// fullscreen mode and learns the display's refresh. 0 on success; -1 when
// there is no display (SDL cannot start, or gives only its offscreen or
// dummy driver, and the player chose no driver through SDL_VIDEODRIVER):
// the run goes on headless; -2 when the window cannot be opened otherwise:
// the start is refused with host_window_open_failure's message.
int32_t host_window_open(const char* argv0);
// After a renderer could not start on the window made for Vulkan and the
// renderer front gave way to OpenGL: that window goes and the game window
// is opened again for OpenGL (input follows it). As host_window_open.
int32_t host_window_reopen_for_opengl(const char* argv0);
void host_window_set_title(const char* title);
const char* host_window_open_failure(void);
void host_window_close(void);
// The window's first width (0: from the display) and fullscreen mode (0
// windowed, 1 desktop, 2 exclusive), from the settings; PSX_FULLSCREEN=0..2
// still decides the mode.
void host_window_set_first_geometry(int32_t width, int32_t fullscreen);
// The software presenter draws at 1x: the session's internal scale becomes
// 1, and a larger one asked for is named in the line that says so.
void host_software_picture_scale(void);
void psx_apply_window_icon(SDL_Window* window, const char* argv0);

// Whether the game window is to carry an OpenGL context (set before the
// window opens), and whether frames are presented through OpenGL.
void host_gl_window_wanted(int32_t on);
int32_t host_gl_window_is_wanted(void);
int32_t host_gl_presenting(void);
// The window is made for the Vulkan renderer (it carries a Vulkan surface).
void host_vk_window_wanted(int32_t on);
int32_t host_vk_window_is_wanted(void);
// The Vulkan renderer presents the frames.
int32_t host_vk_presenting(void);

int32_t ensure_sw_sdl_present(void);
SDL_Renderer* psx_sw_renderer(void);
int32_t ensure_sdl_pixel_buf_capacity(size_t pixels);
int32_t ensure_sdl_present_texture(int32_t width, int32_t height);
void software_present_with_telemetry(SDL_Renderer* renderer);
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, int32_t width);
// The game's trailing margin of 24-bit rows (0..64 columns blacked at the
// right); 0, the default, shows every column of the display range.
void host_video_set_depth24_trailing_margin(int32_t columns);

// Builds the CPU picture of the current display into `out` (rows of
// info->width pixels, or of the staged 24-bit width) and answers its size;
// false for a disabled or empty display.
bool build_cpu_picture(const GpuDisplayInfo* info, uint32_t* out, size_t capacity, int32_t* width, int32_t* lines);
// The destination of a picture of `lines` output lines in the logical area
// (`interlaced`: the lines count both fields of a 480-line display), `width`
// pixels wide where the usual horizontal range shows `full_width`.
PsxRect sw_present_destination(int32_t lines, int32_t scale, int32_t logical_width, bool stretched, bool interlaced,
                               int32_t width, int32_t full_width);

// The frame work's present step: a blank frame once for a disabled
// display, the CPU picture otherwise.
void host_present_frame(void);
// Re-presents the remembered frame (pauses, holds); false when none.
bool host_present_hold_last(void);
// During a match, the barrier's re-present of the last frame while it
// waits: at most once per pacer period (rounded to whole ms, 8 to 33 ms).
void netplay_hold_last_present_tick(void);
// Forgets the remembered frame and the blank and re-present flags.
void host_present_session_reset(void);
// A load asks the next frame to be presented even when blank.
void host_present_request_repeat(void);
// Presents a black frame with the on-screen display; 1 when presented.
int32_t host_present_blank(void);
// While the guest is held (pauses, menus): the last picture again, or the
// display as VRAM holds it when none is remembered, with the panels over
// it; 1 when presented.
int32_t host_present_held_display(void);
// The next presented picture is written to `path` as a PNG of the
// scanned-out pixels (before any scaling), and the player is told.
void host_present_request_scanout_shot(const char* path);

}  // extern "C"
