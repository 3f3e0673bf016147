// Vulkan through SDL: windows that can carry a Vulkan surface, the Vulkan
// loader SDL opens (nothing links libvulkan), the instance extensions the
// window system needs and the surface itself.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

// A window with the Vulkan flag; null on failure (psx_sdl_error says why).
SDL_Window* psx_sdl_create_vulkan_window(const char* title, int32_t width, int32_t height, int32_t resizable);
// Loads the Vulkan loader (0 on success).
int32_t psx_sdl_vulkan_load(void);
void psx_sdl_vulkan_unload(void);
// vkGetInstanceProcAddr as a plain pointer, or null.
void* psx_sdl_vulkan_get_instance_proc_addr(void);
// The instance extensions the window needs: the count first (names null),
// then the names. 0 on failure.
int32_t psx_sdl_vulkan_instance_extensions(SDL_Window* window, uint32_t* count, const char** names);
// Creates the surface for an instance (handles passed as 64-bit values);
// 0 on failure.
int32_t psx_sdl_vulkan_create_surface(SDL_Window* window, void* instance, uint64_t* surface);
// (The window's pixel size and SDL's performance counter: sdl_video.h.)

}  // extern "C"
