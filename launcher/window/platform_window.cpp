/*
 * Opens, measures, presents and closes the launcher's SDL window with its OpenGL 3.3 context, and
 * turns picture files into textures for it. Opening runs in a fixed order: SDL, window, context,
 * GL function table, then final size and place from the measured scale. Picture loading goes from
 * capped file read through size checks, RGBA decoding and an optional colour key to the upload.
 * Texture calls depend on the GL table, which is filled on open and cleared on close; without it
 * they create and delete nothing.
 */
#include "launcher/window/platform_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "core/checked_file.h"
#include "launcher/launcher_common.h"
#include "platform/sdl/lsan_quiet.h"
#include "render/gl/gl_api.h"
#include "platform/sdl/sdl_gl.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_video.h"

using fennrel::platform::sdl;

namespace {

// When false, closing leaves SDL running for whoever uses it next. It also governs the failed
// window, context and GL table paths of launcher_platform_open.
bool g_quit_sdl = true;

// 16777216 pixels is 4096 x 4096, or 64 MiB once decoded to four bytes each. The cap below limits
// the file's own bytes instead, which can be far fewer than the decoded ones.
constexpr long long kMostPixels = 16777216;
constexpr uint64_t kPictureCap = 64u << 20;

// Bounds forced through the environment win over the display's. Before a window exists, or when
// its display is unknown, the first display is asked.
bool usable_area(SDL_Window* window, SDL_Rect* r) {
    int32_t w = 0, h = 0;
    if (launcher_platform_forced_bounds(&w, &h)) {
        *r = SDL_Rect{0, 0, w, h};
        return true;
    }
    const int display = window ? sdl().SDL_GetWindowDisplayIndex(window) : 0;
    return sdl().SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, r) == 0;
}

void shut_sdl() {
    if (g_quit_sdl) sdl().SDL_Quit();
}

LauncherTexture upload(const uint8_t* pixels, int32_t width, int32_t height) {
    LauncherTexture t{0, 0, 0};
    // Without the window's context (the table is empty) there is no texture.
    const auto& g = glr::gl;
    if (!g.GenTextures) return t;
    GLuint name = 0;
    g.GenTextures(1, &name);
    if (!name) return t;
    g.BindTexture(GL_TEXTURE_2D, name);
    g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them is set.
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Leaves no texture bound, so later GL code cannot change this one by accident.
    g.BindTexture(GL_TEXTURE_2D, 0);
    return LauncherTexture{name, width, height};
}

// A picture's bytes: only a regular file of at most 64 MiB is read (a FIFO
// in its place would hold the launcher up before its window shows). Any
// other entry is named once; a missing picture is drawn without.
bool read_picture(const char* path, std::string& bytes) {
    const psx_file::Outcome got = psx_file::read_capped(path, kPictureCap, bytes);
    if (got.ok()) return true;
    // Kept for the whole run, so a picture that is asked for again and again puts one line in the
    // log. A missing file is not logged at all.
    static std::vector<std::string> named;
    if (got.refusal != psx_file::Refusal::missing && std::find(named.begin(), named.end(), path) == named.end()) {
        named.emplace_back(path);
        std::fprintf(stderr, "[launcher] picture %s is not read (%s)\n", path, got.reason().c_str());
    }
    return false;
}

uint8_t* decode_rgba(const std::string& bytes, int32_t* out_width, int32_t* out_height) {
    // The decoder takes its length as an int, so larger buffers are refused before the cast could
    // change the number.
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return nullptr;
    int w = 0, h = 0, comp = 0;
    // The final 4 asks for RGBA whatever the file holds, so each pixel takes four bytes in the
    // result.
    uint8_t* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &comp, 4);
    if (!pixels) return nullptr;
    if (w < 1 || h < 1) {
        stbi_image_free(pixels);
        return nullptr;
    }
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
    return pixels;
}

// A negative tolerance means no colour key. Every failure gives the same empty texture with name
// 0, so callers need a single test.
LauncherTexture load(const char* path, int32_t tolerance) {
    LauncherTexture none{0, 0, 0};
    if (!path || !*path) return none;
    std::string bytes;
    if (!read_picture(path, bytes) || bytes.empty() || bytes.size() > size_t(INT32_MAX)) return none;
    int w = 0, h = 0, comp = 0;
    // Reads the header alone, so the limits are applied before memory for the pixels is taken. A
    // small file can declare a huge picture.
    const int ok =
        stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &comp);
    // The product is taken as long long because two large ints could overflow. 5000 x 4000 is
    // 20000000 and refused, while 4096 x 4096 just passes.
    if (!ok || w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMostPixels) return none;
    int most = 0;
    // Without a GL table the limit stays 0 and this test is skipped; upload then returns the empty
    // texture.
    if (glr::gl.GetIntegerv) glr::gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    if (most > 0 && (w > most || h > most)) return none;
    int32_t iw = 0, ih = 0;
    uint8_t* pixels = decode_rgba(bytes, &iw, &ih);
    if (!pixels) return none;
    launcher_image_colorkey(pixels, iw, ih, tolerance);
    const LauncherTexture t = upload(pixels, iw, ih);
    // glTexImage2D has copied the pixels by now, so the decoded buffer can go.
    launcher_image_free(pixels);
    return t;
}

}  // namespace

extern "C" {

// Reads a size such as "1280x720"; both numbers must be at least 1. The outputs are written only
// on success, and both pointers must be valid.
bool launcher_platform_forced_bounds(int32_t* w, int32_t* h) {
    const char* v = std::getenv("KTL_FORCE_USABLE_BOUNDS");
    int a = 0, b = 0;
    if (!v || std::sscanf(v, "%dx%d", &a, &b) != 2 || a < 1 || b < 1) return false;
    *w = a;
    *h = b;
    return true;
}

float launcher_platform_forced_scale(void) {
    const char* v = std::getenv("KTL_FORCE_SCALE");
    if (!v || !*v) return 0;
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    // 0 stands for "not forced". The range is tested in negated form so that NaN fails it too; "2"
    // and "4" are accepted, "1" and "5" are not.
    if (end == v || !(s > 1.0 && s <= 4.0)) return 0;
    return float(s);
}

// Shrinks the wanted size to the usable area less 64 in each direction, keeping its proportions
// where the minimum sizes allow. Returns false and leaves the outputs untouched when nothing needs
// shrinking, so the caller fills them beforehand.
bool launcher_platform_first_fit(int32_t usable_w, int32_t usable_h, int32_t width, int32_t height, int32_t* out_w,
                                 int32_t* out_h) {
    if (width < 1 || height < 1 || usable_w < 65 || usable_h < 65) return false;
    if (width <= usable_w - 64 && height <= usable_h - 64) return false;
    const double sw = double(usable_w - 64) / width, sh = double(usable_h - 64) / height;
    // The smaller ratio makes both sides fit. For 1000 x 900 on 1280 x 720 the ratios are 1.216
    // and about 0.729, which gives a width of 728.
    const double s = sw < sh ? sw : sh;
    if (!(s > 0 && s < 1)) return false;
    int32_t w = int32_t(s * width), h = int32_t(s * height);
    // The minimum applies only where it fits: a usable width of 884 leaves exactly 820. The 728 of
    // the example above becomes 820, still under the 1216 available. The height follows the same
    // rule, with 664 leaving 600.
    if (usable_w > 883 && w < 820) w = 820;
    if (usable_h > 663 && h < 600) h = 600;
    if (w > usable_w - 64) w = usable_w - 64;
    if (h > usable_h - 64) h = usable_h - 64;
    *out_w = w > 0 ? w : width;
    *out_h = h > 0 ? h : height;
    return true;
}

// Returns 1 on success and 0 on failure, after undoing what had been created. The struct is zeroed
// first, so it must not hold an open window, whose handles would be lost.
int32_t launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height) {
    if (!p) return 0;
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("vui:platform_open:begin");
    {
        fennrel::platform::LsanQuiet quiet;
        // The program keeps its own main, and SDL must be told so before SDL_Init. The joystick
        // hint also has to be in place before the controllers are set up.
        sdl().SDL_SetMainReady();
        sdl().SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
        if (sdl().SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
            std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", sdl().SDL_GetError());
            return 0;
        }
    }
    // Without a display SDL falls back to its offscreen (or dummy) driver:
    // a launcher there could be neither seen nor closed, so unless the
    // player chose that driver the window counts as not opened.
    const char* driver = sdl().SDL_GetCurrentVideoDriver();
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    if (driver && (!requested || !*requested) &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "[launcher] no display (SDL video driver %s)\n", driver);
        // Shuts down just the subsystems started above, without a full SDL_Quit.
        sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR);
        return 0;
    }
    SDL_version v{};
    sdl().SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, sdl().SDL_GetRevision());
    // GL attributes are read when the window and context are created, so they must be set before
    // both.
    sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    sdl().SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    sdl().SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    sdl().SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // A hidden window takes both variables; one alone changes nothing.
    if (std::getenv("KTL_SCRIPT") && std::getenv("KTL_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;
    int32_t w = width, h = height;
    if (width >= 1 && height >= 1) {
        SDL_Rect area{};
        // No window exists yet, so this is measured on the first display and without a scale. w
        // and h keep the wanted size when it already fits.
        if (usable_area(nullptr, &area)) launcher_platform_first_fit(area.w, area.h, width, height, &w, &h);
    }
    std::fprintf(stderr, "[launcher] window %dx%d at open\n", int(w), int(h));
    {
        fennrel::platform::LsanQuiet quiet;
        p->window = sdl().SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_UNDEFINED,
                                           SDL_WINDOWPOS_UNDEFINED, w, h, flags);
    }
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", sdl().SDL_GetError());
        shut_sdl();
        return 0;
    }
    // Another client destroying the window becomes a close, not Xlib's exit.
    psx_sdl_watch_window_loss(p->window);
    p->gl_context = psx_sdl_gl_create_context(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", sdl().SDL_GetError());
        sdl().SDL_DestroyWindow(p->window);
        p->window = nullptr;
        shut_sdl();
        return 0;
    }
    // The context must be current before the table is loaded, because some platforms resolve GL
    // functions per context.
    psx_sdl_gl_make_current(p->window, p->gl_context);
    // The window's GL calls come from the same table the OpenGL renderer
    // uses, looked up through SDL. The launcher always closes before the
    // game's renderer comes up, which loads the table afresh for its own
    // context.
    const char* missing = nullptr;
    if (!glr::api_load(psx_sdl_gl_proc_address, &missing)) {
        std::fprintf(stderr, "[launcher] OpenGL call missing: %s\n", missing ? missing : "?");
        psx_sdl_gl_delete_context(p->gl_context);
        p->gl_context = nullptr;
        sdl().SDL_DestroyWindow(p->window);
        p->window = nullptr;
        shut_sdl();
        return 0;
    }
    // Swaps wait for the display's refresh, which paces launcher_platform_present where the driver
    // honours it.
    psx_sdl_gl_set_swap_interval(1);
    // The sizing below needs window_ratio, which can be known only once the window and its context
    // exist.
    launcher_platform_refresh_metrics(p);
    if (width >= 1 && height >= 1) {
        const float r = p->window_ratio > 0 ? p->window_ratio : 1.0f;
        // Begins again from the wanted size, not from the first fit. With a ratio of 2, 1280 x 720
        // becomes 2560 x 1440 window units.
        int tw = int(r * width), th = int(r * height);
        SDL_Rect area{};
        if (!usable_area(p->window, &area) || area.w <= 0 || area.h <= 0) {
            if (r != 1.0f) {
                sdl().SDL_SetWindowSize(p->window, tw, th);
                sdl().SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
                launcher_platform_refresh_metrics(p);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            // Some systems cannot report the borders; they then count as zero and do not stop the
            // sizing.
            if (sdl().SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right) != 0)
                top = left = bottom = right = 0;
            // A margin of 16 logical units on each side, so a ratio of 2 gives 64 in total. On a
            // 1920 x 1080 area with a 30-unit title bar and ratio 1, the room is 1888 x 1018.
            const int m = 2 * int(16 * r);
            const int room_w = area.w - m - (left + right), room_h = area.h - m - (top + bottom);
            bool maximise = false;
            if (room_w > 0 && room_h > 0 && (tw > room_w || th > room_h)) {
                if (tw > room_w) tw = room_w;
                if (th > room_h) th = room_h;
                maximise = true;
            }
            sdl().SDL_SetWindowSize(p->window, tw, th);
            const int dx = area.w - (left + right) - tw;
            // Centres the window in the space left: 1920 wide, no borders and a 1280 window leave
            // 640, so x moves in by 320. Negative space gives no shift, which keeps the left edge
            // inside the area.
            const int x = area.x + left + (dx < -1 ? 0 : (dx > 0 ? dx / 2 : 0));
            const int y0 = area.y + top, y1 = area.y + top + (area.h - (top + bottom) - th) / 2;
            // Taking the larger y keeps the title bar from going above the usable area when the
            // window is taller than the space.
            sdl().SDL_SetWindowPosition(p->window, x, y0 > y1 ? y0 : y1);
            // Comes after size and position, so the reduced size is there for the window to return
            // to when it is restored.
            if (maximise) sdl().SDL_MaximizeWindow(p->window);
            launcher_platform_refresh_metrics(p);
        }
    }
    launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
    return 1;
}

// Must run again after each size change, because the fields are snapshots. A null or closed window
// leaves them as they are.
void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    sdl().SDL_GetWindowSize(p->window, &w, &h);
    sdl().SDL_GL_GetDrawableSize(p->window, &pw, &ph);
    p->pixel_width = pw;
    p->pixel_height = ph;
    // SDL 2 has no display scale of its own: the drawable over the window.
    float scale = w > 0 && pw > 0 ? float(pw) / float(w) : 1.0f;
    if (!(scale > 0)) scale = 1.0f;
    if (const float forced = launcher_platform_forced_scale(); forced > 0) scale = forced;
    p->logical_width = w;
    p->logical_height = h;
    p->ui_scale = scale;
    p->window_ratio = 1.0f;
    // Drawable and window match in size, so a scale above 1 can only be a forced one, and the
    // logical size has to be divided here. On a high-density display, 1280 units over 2560 pixels,
    // the window size is logical already.
    if (scale > 1.0f && w >= 1 && pw == w) {
        const int lw = int(pw / scale), lh = int(ph / scale);
        p->logical_width = lw;
        p->logical_height = lh;
        // Uses the truncated width, so the ratio matches the logical size in use: 1001 at scale 2
        // gives 500 and a ratio of 2.002.
        if (lw >= 1) p->window_ratio = float(w) / float(lw);
    }
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* icon_path) {
    if (!p || !p->window || !icon_path || !*icon_path) return;
    int32_t w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(icon_path, &w, &h);
    if (!pixels) return;
    // The surface borrows the pixels without copying them, so they must stay allocated until it is
    // freed.
    SDL_Surface* s =
        sdl().SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, 4 * w, SDL_PIXELFORMAT_ABGR8888);  // bytes R,G,B,A
    if (s) {
        sdl().SDL_SetWindowIcon(p->window, s);
        // SDL keeps its own copy of the icon, so the surface can be freed at once.
        sdl().SDL_FreeSurface(s);
    }
    launcher_image_free(pixels);
}

int32_t launcher_platform_present(LauncherPlatform* p) {
    if (!p || !p->window) return 0;
    psx_sdl_gl_swap_window(p->window);
    return 1;
}

// Accepts a struct whose open failed, since its handles are null by then. The context goes before
// its window, and a null p still shuts SDL down.
void launcher_platform_close(LauncherPlatform* p) {
    if (p) {
        if (p->gl_context) psx_sdl_gl_delete_context(p->gl_context);
        p->gl_context = nullptr;
        // Empties the table so that a texture call after closing finds no function to call instead
        // of using a dead context.
        glr::api_clear();
        // A window another client destroyed is left to SDL as it is: its
        // destroy would wait for an unmap the X server can no longer send.
        // The run ends after such a close, so nothing is kept alive for long.
        if (p->window && !psx_sdl_window_lost()) {
            fennrel::platform::LsanQuiet quiet;
            sdl().SDL_DestroyWindow(p->window);
        }
        p->window = nullptr;
    }
    // The game's own window asks for its context afresh.
    if (fennrel::platform::sdl_loaded()) sdl().SDL_GL_ResetAttributes();
    if (fennrel::platform::sdl_loaded()) shut_sdl();
}

// Takes effect at the next shutdown, so it must be called before launcher_platform_close.
void launcher_platform_set_quit_sdl(bool quit) { g_quit_sdl = quit; }

// The caller owns the pixels and releases them with launcher_image_free. Either size pointer may
// be null, and sizes are written only on success.
uint8_t* launcher_image_load_rgba(const char* path, int32_t* out_width, int32_t* out_height) {
    if (!path || !*path) return nullptr;
    std::string bytes;
    if (!read_picture(path, bytes)) return nullptr;
    return decode_rgba(bytes, out_width, out_height);
}

// Gives back null so that the caller can clear its pointer in the same statement.
uint8_t* launcher_image_free(uint8_t* pixels) {
    if (pixels) stbi_image_free(pixels);
    return nullptr;
}

// Makes every pixel close to the top-left one transparent, wherever it lies in the picture. Each
// channel is compared by itself: with key 255,0,255 and tolerance 8, 250,4,255 goes and 240,0,255
// stays. The colour bytes are kept and only alpha changes.
void launcher_image_colorkey(uint8_t* px, int32_t width, int32_t height, int32_t tolerance) {
    if (!px || tolerance < 0 || width < 1 || height < 1) return;
    const int kr = px[0], kg = px[1], kb = px[2];
    // Widened before multiplying, so a large picture does not overflow a 32-bit product.
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* q = px + i * 4;
        if (std::abs(q[0] - kr) <= tolerance && std::abs(q[1] - kg) <= tolerance && std::abs(q[2] - kb) <= tolerance)
            q[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char* path) { return load(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int32_t tolerance) {
    // A negative tolerance would switch the key off in load, so it is raised to 0, which still
    // removes exact matches.
    return load(path, tolerance < 0 ? 0 : tolerance);
}

// Expects width x height x 4 bytes with no padding between rows. The pixels stay the caller's and
// can be freed on return.
LauncherTexture launcher_texture_from_rgba(const uint8_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width < 1 || height < 1) return LauncherTexture{0, 0, 0};
    return upload(pixels, width, height);
}

void launcher_texture_free(LauncherTexture* t) {
    if (!t || !t->texture) return;
    if (glr::gl.DeleteTextures) glr::gl.DeleteTextures(1, &t->texture);
    // Clearing the name makes a second free do nothing. It is cleared even with no GL table, when
    // the texture has gone with its context.
    t->texture = 0;
}

}  // extern "C"
