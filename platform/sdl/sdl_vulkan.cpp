/*
 * Wraps SDL's Vulkan calls through the function table that sdl() returns, turning their results
 * into plain integers and pointers. The Vulkan entries of that table can be null, so they are
 * tested before use and a missing one is reported as failure. The window comes first, since the
 * extension query and the surface creation both take it; the surface also needs an instance made
 * by the caller.
 */
#include "platform/sdl/sdl_vulkan.h"

#include "platform/sdl/lsan_quiet.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_video.h"

using fennrel::platform::sdl;

extern "C" {

SDL_Window* psx_sdl_create_vulkan_window(const char* title, int32_t width, int32_t height, int32_t resizable) {
    fennrel::platform::LsanQuiet quiet;  // what the loader keeps at load
    Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (resizable) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window = sdl().SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    psx_sdl_watch_window_loss(window);
    return window;
}

int32_t psx_sdl_vulkan_load(void) {
    fennrel::platform::LsanQuiet quiet;
    // The null path lets SDL pick the platform's default Vulkan loader.
    return sdl().SDL_Vulkan_LoadLibrary ? sdl().SDL_Vulkan_LoadLibrary(nullptr) : -1;
}

void psx_sdl_vulkan_unload(void) {
    if (sdl().SDL_Vulkan_UnloadLibrary) sdl().SDL_Vulkan_UnloadLibrary();
}

void* psx_sdl_vulkan_get_instance_proc_addr(void) {
    return sdl().SDL_Vulkan_GetVkGetInstanceProcAddr ? sdl().SDL_Vulkan_GetVkGetInstanceProcAddr() : nullptr;
}

int32_t psx_sdl_vulkan_instance_extensions(SDL_Window* window, uint32_t* count, const char** names) {
    if (!window || !count || !sdl().SDL_Vulkan_GetInstanceExtensions) return 0;
    unsigned n = *count;
    const SDL_bool ok = sdl().SDL_Vulkan_GetInstanceExtensions(window, &n, names);
    *count = n;
    return ok ? 1 : 0;
}

int32_t psx_sdl_vulkan_create_surface(SDL_Window* window, void* instance, uint64_t* surface) {
    if (!window || !instance || !surface || !sdl().SDL_Vulkan_CreateSurface) return 0;
    fennrel::platform::LsanQuiet quiet;
    // Starts as a null handle, so the caller's value is defined even when SDL fails; the early
    // return above leaves it untouched.
    VkSurfaceKHR s{};
    const SDL_bool ok = sdl().SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(instance), &s);
    *surface = uint64_t(s);
    return ok ? 1 : 0;
}

}  // extern "C"
