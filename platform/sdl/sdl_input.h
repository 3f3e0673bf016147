// The host input backend over SDL2: keyboard, mouse, gamepads, haptics and
// synthetic events for the input code (platform/input/host_input.h). The
// gamepad buttons and axes keep the newer SDL numbering; the buttons the
// older SDL lacks (misc2..misc6) read as released.
//
// Key and mouse-button state is followed through an SDL event watch, so
// events pushed by the debug server count like the window system's own.
// Whoever drains the event queue hands each event to psx_sdl_input_event,
// which answers whether the input code consumed it (the host must then not
// act on it); the input code enters its consumer with
// psx_sdl_set_input_consumer.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;
namespace fennrel::platform {
struct HostEvent;
}

extern "C" {

// Initialises SDL's event and game-controller subsystems and installs the
// backend bound to `window` (may be null: no window). 0 on success, -1 when
// SDL's event subsystem cannot start (nothing installed then).
int32_t psx_sdl_input_install(SDL_Window* window);
// Binds another window (or none).
void psx_sdl_input_set_window(SDL_Window* window);
// Closes the opened gamepads and restores the idle backend.
void psx_sdl_input_uninstall(void);
// The input code's consumer of translated events (1: consumed); null, the
// default, consumes nothing.
typedef int (*PsxSdlInputConsumer)(const fennrel::platform::HostEvent& event);
void psx_sdl_set_input_consumer(PsxSdlInputConsumer consumer);
// 1 when the input code consumed the event.
int32_t psx_sdl_input_event(const SDL_Event* event);
// The event as the input code sees it; 0 for events it has no form for.
int32_t psx_sdl_translate_event(const SDL_Event* event, fennrel::platform::HostEvent* out);
// Typed text on (1) or off (0): while on, the window system's text input
// events (composed by the keyboard layout and input method) arrive as
// kTextInput events.
void psx_sdl_text_input(int32_t on);

}  // extern "C"
