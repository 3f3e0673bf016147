// The launcher's SDL 2 platform glue for Dear ImGui, over platform/sdl's
// loaded table: events into ImGui's input, the frame's display size and
// mouse, clipboard and the gamepad navigation inputs from the launcher's
// own pad poll (with the held-at-start lock: a button already held when
// gamepad navigation starts does nothing until it is released).
#pragma once

#include <cstdint>

#include <SDL.h>

struct LauncherPlatform;

namespace fennrel::launcher_window {

void imgui_sdl_init(SDL_Window* window);
void imgui_sdl_shutdown();
// One event into ImGui (positions already in logical units).
void imgui_sdl_event(const SDL_Event& e);
// Display size and framebuffer scale, time step, mouse position.
void imgui_sdl_new_frame(LauncherPlatform* platform);
// The navigation inputs of the pads held in `mask` (SDL game-controller
// button bits, the sticks' directions in bits 26..29) while gamepad
// navigation is on; `lock` locks every button held now.
void imgui_sdl_pad_nav(uint32_t mask, bool on, bool lock);
// Whether a key (SDL scancode) went down since the last frame.
bool imgui_sdl_key_pressed(SDL_Scancode key);
// A gamepad button pressed since the last frame (not locked).
bool imgui_sdl_pad_pressed(int button);
// Clears the per-frame presses (after drawing).
void imgui_sdl_end_frame();

}  // namespace fennrel::launcher_window
