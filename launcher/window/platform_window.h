// The launcher's platform window: SDL (through platform/sdl's loaded
// table) with a resizable OpenGL 3.3 core window fitted to the screen, its
// logical and pixel metrics, the icon, buffer swaps, and images loaded into
// RGBA pixels and GL textures for the launcher's artwork.
#pragma once

#include <cstdint>

struct SDL_Window;

extern "C" {

struct LauncherPlatform {
    SDL_Window* window;
    void* gl_context;
    int32_t logical_width, logical_height;
    int32_t pixel_width, pixel_height;
    float ui_scale;
    float window_ratio;
    uint8_t quit_requested;
};

struct LauncherTexture {
    uint32_t texture;
    int32_t width, height;
};

int32_t launcher_platform_open(LauncherPlatform* platform, const char* title, int32_t width, int32_t height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* icon_path);
int32_t launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_set_quit_sdl(bool quit);

// The first fit of a wanted size into a usable area (both sides at least 65
// and the wanted size more than the area less 64 on a side): true with the
// fitted size, false when the wanted size stays.
bool launcher_platform_first_fit(int32_t usable_w, int32_t usable_h, int32_t width, int32_t height, int32_t* out_w,
                                 int32_t* out_h);
// KTL_FORCE_USABLE_BOUNDS ("%dx%d", both at least 1): true with the area.
bool launcher_platform_forced_bounds(int32_t* w, int32_t* h);
// KTL_FORCE_SCALE: a decimal above 1 and at most 4, else 0.
float launcher_platform_forced_scale(void);

uint8_t* launcher_image_load_rgba(const char* path, int32_t* out_width, int32_t* out_height);
uint8_t* launcher_image_free(uint8_t* pixels);
// Keys out (alpha 0) every pixel whose R, G and B each lie within
// `tolerance` of the top-left pixel's; a negative tolerance keys nothing.
void launcher_image_colorkey(uint8_t* pixels, int32_t width, int32_t height, int32_t tolerance);
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int32_t tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t* pixels, int32_t width, int32_t height);
void launcher_texture_free(LauncherTexture* texture);

}  // extern "C"
