// The Vulkan renderer in a run: its start on the game window (made with the
// Vulkan flag), the fall-back to the software picture when Vulkan cannot be
// brought up, and its teardown.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

// Run set-up after the game window opened: starts the Vulkan renderer on it
// when the run asked for it; on failure the run goes on with the software
// picture on the same window.
void host_vk_start(SDL_Window* window);
// Teardown: the renderer's objects go before the window.
void host_vk_stop(void);

}  // extern "C"
