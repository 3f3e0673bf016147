// The game window and its 2D renderer, written over SDL2 with the calls the
// host needs: windows, display modes, a renderer with letterboxed logical
// presentation, streaming textures, read-back of the output, events and
// the performance counter. The SDL types stay opaque to the callers.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
namespace fennrel::platform {
struct HostEvent;
}

extern "C" {

struct PsxRect {
    int32_t x, y, w, h;
};

// Initialises SDL's video subsystem; 0 on success, -1 otherwise (see
// psx_sdl_error).
int32_t psx_sdl_video_init(void);
// Shuts the video subsystem down again (nothing when it is not started).
void psx_sdl_video_quit(void);
// SDL_SetHint, or at override priority when `override_priority`.
void psx_sdl_set_hint(const char* name, const char* value, int32_t override_priority);
const char* psx_sdl_error(void);
// A modal message box without a parent window (kind 0 information, 1
// warning, 2 error); waits until the player closes it. 0 when shown, -1
// when it could not be (no display, no SDL: see psx_sdl_error).
int32_t psx_sdl_message_box(int32_t kind, const char* title, const char* text);
const char* psx_sdl_video_driver(void);
uint64_t psx_sdl_performance_counter(void);
uint64_t psx_sdl_performance_frequency(void);
uint64_t psx_sdl_ticks_ms(void);

SDL_Window* psx_sdl_create_window(const char* title, int32_t width, int32_t height, int32_t resizable);
// On X11: errors about `window` (destroyed by another client) no longer end
// the process; psx_sdl_window_lost() turns 1 and the event drain answers
// "close" from then on. The window makers call it; nothing elsewhere.
void psx_sdl_watch_window_loss(SDL_Window* window);
int32_t psx_sdl_window_lost(void);
void psx_sdl_destroy_window(SDL_Window* window);
const char* psx_sdl_window_title(SDL_Window* window);
void psx_sdl_set_window_title(SDL_Window* window, const char* title);
void psx_sdl_window_size(SDL_Window* window, int32_t* w, int32_t* h);
void psx_sdl_set_window_size(SDL_Window* window, int32_t w, int32_t h);
void psx_sdl_window_pixel_size(SDL_Window* window, int32_t* w, int32_t* h);
// The window's display (the primary one when it is not known): its index,
// its current refresh (0 unknown), the highest refresh of its modes of the
// same size, and its pixel height. 0 on success, -1 when nothing is known.
int32_t psx_sdl_window_display(SDL_Window* window, int32_t* display, double* refresh_hz, double* max_hz,
                               int32_t* pixel_height);
// Usable bounds of the primary display; 0 on success.
int32_t psx_sdl_usable_bounds(int32_t* w, int32_t* h);
// Fullscreen: 0 windowed, 1 desktop, 2 exclusive (the display's desktop
// mode, or its mode closest to `refresh_hz` when positive). 0 on success.
int32_t psx_sdl_window_set_fullscreen(SDL_Window* window, int32_t mode, double refresh_hz);
void psx_sdl_show_cursor(int32_t on);
int32_t psx_sdl_cursor_shown(void);
// Sets the window icon from 32-bit RGBA pixels (R first in memory).
void psx_sdl_set_window_icon(SDL_Window* window, const uint8_t* rgba, int32_t w, int32_t h);

// Flag bit 1 (value 2) asks for vsync.
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int32_t flags, int32_t ignored);
void psx_sdl_destroy_renderer(SDL_Renderer* renderer);
int32_t psx_sdl_set_render_vsync(SDL_Renderer* renderer, int32_t on);
int32_t psx_sdl_set_logical_presentation(SDL_Renderer* renderer, int32_t w, int32_t h);
int32_t psx_sdl_render_output_size(SDL_Renderer* renderer, int32_t* w, int32_t* h);
void psx_sdl_render_clear_black(SDL_Renderer* renderer);
int32_t psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const PsxRect* src, const PsxRect* dst);
void psx_sdl_render_present(SDL_Renderer* renderer);
// The whole output (not only the logical area) as tightly packed RGB rows.
bool psx_sdl_render_read_rgb(SDL_Renderer* renderer, std::vector<uint8_t>& rgb, int32_t* w, int32_t* h);

// ARGB8888 streaming texture.
SDL_Texture* psx_sdl_create_texture(SDL_Renderer* renderer, int32_t w, int32_t h);
void psx_sdl_destroy_texture(SDL_Texture* texture);
// 0 nearest, 1 linear.
int32_t psx_sdl_set_texture_scale(SDL_Texture* texture, int32_t linear);
// 1: the texture's alpha blends it over what is drawn (0: it replaces it).
int32_t psx_sdl_set_texture_blend(SDL_Texture* texture, int32_t blend);
int32_t psx_sdl_update_texture(SDL_Texture* texture, const PsxRect* rect, const void* pixels, int32_t pitch);

// Drains the event queue; answers 0 when the player asked to close the
// window, 1 otherwise.
int32_t psx_sdl_pump_events(void);
// Fetches what the window system has queued and throws away the quit
// requests among it, leaving every other event (a window's own close
// event among them) in the queue.
void psx_sdl_drop_pending_quits(void);
// Brings the open gamepads' buttons and sticks up to date.
void psx_sdl_update_gamepads(void);
// The same, handing every event the input code did not consume to `sink`
// (keys, gamepad buttons and hot-plugging, window events) as a HostEvent.
typedef void (*PsxHostEventSink)(const fennrel::platform::HostEvent* event, void* user);
int32_t psx_sdl_drain_events(PsxHostEventSink sink, void* user);
// Who sees every raw event before the host does (an in-game menu provider
// through the host's input sink); an event it answers non-zero for is
// consumed. Null: none.
void psx_sdl_set_raw_event_sink(int (*sink)(const void* event));
// A raw SDL event (opaque to the caller) read as a key-down: its keycode,
// scancode, modifiers and repeat flag. False for any other event.
bool psx_sdl_event_key_down(const void* event, int32_t* key, int32_t* scancode, uint16_t* mods, bool* repeat);
// What a menu needs to know of a raw SDL event.
enum PsxSdlEventKind : int32_t {
    kPsxSdlOther = 0,
    kPsxSdlKeyDown,
    kPsxSdlKeyUp,
    kPsxSdlTextInput,
    kPsxSdlMouseButton,
    kPsxSdlMouseWheel,
    kPsxSdlPadButtonDown,
    kPsxSdlPadButtonUp,
    kPsxSdlPadAxis,
    kPsxSdlScaleChange,  // the window's pixel size or display changed
};
struct PsxSdlEventInfo {
    int32_t kind;
    int32_t key;  // keycode
    uint16_t mods;
    bool repeat;
    int32_t button;  // gamepad button number
};
int32_t psx_sdl_event_info(const void* event, PsxSdlEventInfo* out);
// Pixel width over logical width of the window (1.0 without a window).
float psx_sdl_window_display_scale(SDL_Window* window);
// Whether the window is fullscreen now (either mode).
int32_t psx_sdl_window_is_fullscreen(SDL_Window* window);

}  // extern "C"
