// The Vulkan renderer in a run: its start on the game window (made with the
// Vulkan flag), the fall-back to the software picture when Vulkan cannot be
// brought up, and its teardown.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

// Run set-up after the game window opened: starts the Vulkan renderer on it
// when the run asked for it and makes it the front's renderer (1). When it
// cannot start (0 after its failure line), the front's fallback rule picks
// the next renderer: OpenGL (the caller makes the window again for it) or
// the software picture on the same window.
int32_t host_vk_start(SDL_Window* window);
// Teardown: the renderer's objects go before the window.
void host_vk_stop(void);

}  // extern "C"
