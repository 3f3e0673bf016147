#include "platform/sdl/sdl_video.h"
#include "platform/sdl/sdl_input.h"
#include "platform/input/host_event.h"

#include <dlfcn.h>
#include <time.h>

#include "platform/sdl/lsan_quiet.h"
#include "platform/sdl/sdl_library.h"

#include <atomic>
#include <cmath>
#include <cstring>

using fennrel::platform::sdl;

namespace {

// A window destroyed from outside (another client's XDestroyWindow) makes
// the next request on it fail; Xlib's default handler would end the process
// with status 1 on that error. The window's own errors are taken as its
// close instead: the next event drain answers "close", and the run ends as
// when the player closes it. Other errors go to the handler that was there.
struct XErrorReport {  // Xlib's XErrorEvent
    // Xlib hands x_error a pointer to its own struct, so order and types here must match Xlib's
    // field for field.
    int type;
    void* display;
    unsigned long resourceid;
    unsigned long serial;
    unsigned char error_code, request_code, minor_code;
};
using XErrorHandlerFn = int (*)(void*, XErrorReport*);
// The caller fills in the version before SDL_GetWindowWMInfo, which uses it to decide whether it
// can answer; info.x11 means something only when subsystem is kSysWmX11.
struct WmInfo {  // SDL_SysWMinfo, as far as its X11 member
    uint8_t major, minor, patch;
    int subsystem;
    union {
        struct {
            void* display;
            unsigned long window;
        } x11;
        // Pads the union to the size SDL gives its own, so whichever member SDL fills stays inside
        // this struct.
        uint8_t dummy[64];
    } info;
};
constexpr unsigned char kBadWindow = 3, kBadDrawable = 9;
constexpr int kSysWmX11 = 2;

// Set by x_error and cleared only by watch_window_loss, so a loss stays reported until a window is
// watched anew. Atomic because Xlib runs the handler on whichever thread meets the error.
std::atomic<bool> g_window_lost{false};
// 0 while the X window id is not known; x_error then judges by error code instead.
std::atomic<unsigned long> g_window_xid{0};
// The handler found in place when x_error was first installed; null makes x_error swallow errors
// that are not the window's.
XErrorHandlerFn g_previous_x_handler = nullptr;

// With a known id, only errors naming that id count as the window's loss. With id 0, a BadWindow
// or BadDrawable on any nonzero resource counts, since the window cannot be told apart. Everything
// else, a null report included, goes on to the previous handler.
int x_error(void* display, XErrorReport* e) {
    const unsigned long mine = g_window_xid.load();
    const bool ours = e && e->resourceid != 0 &&
                      (e->resourceid == mine || (mine == 0 && (e->error_code == kBadWindow || e->error_code == kBadDrawable)));
    if (ours) {
        g_window_lost = true;
        // Returning to Xlib, rather than passing the error on, is what keeps the process running;
        // Xlib ignores the value itself.
        return 0;
    }
    return g_previous_x_handler ? g_previous_x_handler(display, e) : 0;
}

// Does nothing for a null window or off X11. Otherwise it forgets an earlier loss, notes the
// window's X id if SDL tells it, and installs x_error for the whole process.
void watch_window_loss(SDL_Window* window) {
    if (!window || std::strcmp(psx_sdl_video_driver(), "x11") != 0) return;
    g_window_lost = false;
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so this finds the
    // copies SDL is using and never loads another.
    void* sdl_lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!sdl_lib) sdl_lib = ::dlopen("libSDL2.so", RTLD_NOW | RTLD_NOLOAD);
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    using WmInfoFn = SDL_bool (*)(SDL_Window*, WmInfo*);
    if (auto wm_info = sdl_lib ? reinterpret_cast<WmInfoFn>(::dlsym(sdl_lib, "SDL_GetWindowWMInfo")) : nullptr) {
        WmInfo info{};
        info.major = SDL_MAJOR_VERSION;
        info.minor = SDL_MINOR_VERSION;
        info.patch = SDL_PATCHLEVEL;
        if (wm_info(window, &info) && info.subsystem == kSysWmX11) g_window_xid = info.info.x11.window;
    }
    using SetHandlerFn = XErrorHandlerFn (*)(XErrorHandlerFn);
    auto set = reinterpret_cast<SetHandlerFn>(::dlsym(x11, "XSetErrorHandler"));
    if (!set) return;
    const XErrorHandlerFn was = set(x_error);
    // On a second call Xlib returns x_error itself as the old handler. Storing that would make
    // x_error call itself without end on the first foreign error, so the earlier one is kept.
    if (was != x_error) g_previous_x_handler = was;
}

// X11 leaves fullscreen to the window manager: SDL asks it through the
// root window (_NET_WM_STATE) and takes the window for the display's size at
// once. With no manager running (a bare X server: a kiosk, a test display)
// nobody answers, the X window keeps its windowed place and size, and the
// picture, laid out for the whole display, is cut by it. There the window
// is put over the display and raised as a manager would do it, and given
// back its windowed place when fullscreen ends.
struct XWindowAttributesView {  // Xlib's XWindowAttributes
    // XGetWindowAttributes writes through this layout, so every field has to stay, in Xlib's
    // order, even those not read here. Used are the place and size, root and all_event_masks.
    int x, y, width, height, border_width, depth;
    void* visual;
    unsigned long root;
    int c_class, bit_gravity, win_gravity, backing_store;
    unsigned long backing_planes, backing_pixel;
    int save_under;
    unsigned long colormap;
    int map_installed, map_state;
    long all_event_masks, your_event_mask, do_not_propagate_mask;
    int override_redirect;
    void* screen;
};
constexpr long kSubstructureRedirectMask = 1L << 20;

// Filled by bare_x11 and usable only when that returned true. The display is SDL's own connection,
// borrowed: it must not be closed here.
struct BareX11 {
    using AttributesFn = int (*)(void*, unsigned long, XWindowAttributesView*);
    using MoveResizeFn = int (*)(void*, unsigned long, int, int, unsigned int, unsigned int);
    using WindowFn = int (*)(void*, unsigned long);
    using DisplayFn = int (*)(void*);
    void* display = nullptr;
    unsigned long window = 0;
    AttributesFn attributes = nullptr;
    MoveResizeFn move_resize = nullptr;
    WindowFn raise = nullptr;
    DisplayFn flush = nullptr;
};

// The X11 display and window of `window` and the Xlib calls this needs;
// false on another video driver.
bool bare_x11(SDL_Window* window, BareX11* x) {
    if (!window || std::strcmp(psx_sdl_video_driver(), "x11") != 0) return false;
    void* sdl_lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!sdl_lib) sdl_lib = ::dlopen("libSDL2.so", RTLD_NOW | RTLD_NOLOAD);
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    // Unlike watch_window_loss, which can do with Xlib alone, this needs both libraries: SDL for
    // the window's id and Xlib for the calls on it.
    if (!sdl_lib || !x11) return false;
    using WmInfoFn = SDL_bool (*)(SDL_Window*, WmInfo*);
    auto wm_info = reinterpret_cast<WmInfoFn>(::dlsym(sdl_lib, "SDL_GetWindowWMInfo"));
    x->attributes = reinterpret_cast<BareX11::AttributesFn>(::dlsym(x11, "XGetWindowAttributes"));
    x->move_resize = reinterpret_cast<BareX11::MoveResizeFn>(::dlsym(x11, "XMoveResizeWindow"));
    x->raise = reinterpret_cast<BareX11::WindowFn>(::dlsym(x11, "XRaiseWindow"));
    x->flush = reinterpret_cast<BareX11::DisplayFn>(::dlsym(x11, "XFlush"));
    // All or nothing: callers use the pointers without checking them one by one.
    if (!wm_info || !x->attributes || !x->move_resize || !x->raise || !x->flush) return false;
    WmInfo info{};
    info.major = SDL_MAJOR_VERSION;
    info.minor = SDL_MINOR_VERSION;
    info.patch = SDL_PATCHLEVEL;
    if (!wm_info(window, &info) || info.subsystem != kSysWmX11 || !info.info.x11.display) return false;
    x->display = info.info.x11.display;
    x->window = info.info.x11.window;
    return true;
}

// Whether a window manager runs on the window's screen: one holds the
// root window's substructure redirection (only one client can).
bool has_window_manager(const BareX11& x, const XWindowAttributesView& own) {
    XWindowAttributesView root{};
    // If the root window cannot be read, a manager is assumed, and the window is left as SDL put
    // it.
    if (!x.attributes(x.display, own.root, &root)) return true;
    // all_event_masks joins what all clients selected on the root window, so another client's
    // redirect bit shows up here too.
    return (root.all_event_masks & kSubstructureRedirectMask) != 0;
}

// The windowed place of a window this file put over the display itself.
struct BareFullscreen {
    // A null window means no place is stored. There is a single slot, so one window at a time can
    // be remembered.
    SDL_Window* window = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
};
BareFullscreen g_bare_fullscreen;

// After SDL's fullscreen request: without a window manager, the X window
// over the whole display `index`.
void cover_display_without_manager(SDL_Window* window, int index) {
    BareX11 x;
    XWindowAttributesView own{};
    // The order matters: bare_x11 fills x, which the attributes call needs, and that call fills
    // own, whose root has_window_manager reads.
    if (!bare_x11(window, &x) || !x.attributes(x.display, x.window, &own) || has_window_manager(x, own)) return;
    SDL_Rect r;
    if (sdl().SDL_GetDisplayBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0) return;
    // Stored only on the first cover. Say a 1280x720 window at (100, 50) goes to mode 1 and then
    // straight to mode 2 on a 1920x1080 display: by the second call own is already 1920x1080, and
    // saving it would lose the place to return to.
    if (g_bare_fullscreen.window != window) g_bare_fullscreen = {window, own.x, own.y, own.width, own.height};
    x.move_resize(x.display, x.window, r.x, r.y, unsigned(r.w), unsigned(r.h));
    x.raise(x.display, x.window);
    // Xlib buffers requests; the flush sends the move and raise now instead of with some later
    // call.
    x.flush(x.display);
}

// After SDL's windowed request: a window put over the display here goes
// back where it was.
void restore_place_without_manager(SDL_Window* window) {
    if (g_bare_fullscreen.window != window) return;
    const BareFullscreen was = g_bare_fullscreen;
    // Emptied before anything can fail, so the next fullscreen stores a fresh place even if this
    // restore does not go through.
    g_bare_fullscreen = {};
    BareX11 x;
    if (!bare_x11(window, &x) || was.w <= 0 || was.h <= 0) return;
    x.move_resize(x.display, x.window, was.x, was.y, unsigned(was.w), unsigned(was.h));
    x.flush(x.display);
}

}  // namespace

extern "C" {

// psx_sdl_create_window already does this for the windows it makes. Calling it also clears an
// earlier loss.
void psx_sdl_watch_window_loss(SDL_Window* window) { watch_window_loss(window); }
int32_t psx_sdl_window_lost(void) { return g_window_lost ? 1 : 0; }

int32_t psx_sdl_video_init(void) {
    // SDL counts subsystem starts. Skipping the repeat means many calls here still need just one
    // psx_sdl_video_quit.
    if (sdl().SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    fennrel::platform::LsanQuiet quiet;
    return sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 0 : -1;
}

void psx_sdl_video_quit(void) {
    if (sdl().SDL_WasInit(SDL_INIT_VIDEO)) sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Plain priority gives way to an environment variable of the same name; override priority beats
// it.
void psx_sdl_set_hint(const char* name, const char* value, int32_t override_priority) {
    if (!name || !value) return;
    if (override_priority) sdl().SDL_SetHintWithPriority(name, value, SDL_HINT_OVERRIDE);
    else sdl().SDL_SetHint(name, value);
}

const char* psx_sdl_error(void) { return sdl().SDL_GetError(); }

// Kind 2 is an error, 1 a warning, and any other value plain information. The box has no parent
// window, so it can be shown before one exists.
int32_t psx_sdl_message_box(int32_t kind, const char* title, const char* text) {
    const Uint32 flags = kind == 2   ? SDL_MESSAGEBOX_ERROR
                         : kind == 1 ? SDL_MESSAGEBOX_WARNING
                                     : SDL_MESSAGEBOX_INFORMATION;
    return sdl().SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0 ? 0 : -1;
}

// Empty rather than null when no video driver is running, which lets the X11 helpers above compare
// it with strcmp directly.
const char* psx_sdl_video_driver(void) {
    const char* d = sdl().SDL_GetCurrentVideoDriver();
    return d ? d : "";
}

// The clocks come from the system, not from SDL: a headless run reads them
// too and must not load the library for that.
uint64_t psx_sdl_performance_counter(void) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Nanoseconds, matching the frequency below: 5 s and 250 ns give 5000000250.
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}
uint64_t psx_sdl_performance_frequency(void) { return 1000000000u; }
uint64_t psx_sdl_ticks_ms(void) {
    // The origin is the first call, not the start of the process, so that call answers about 0. It
    // is taken before the second reading, which keeps the difference from going below zero.
    static const uint64_t first = psx_sdl_performance_counter();
    return (psx_sdl_performance_counter() - first) / 1000000u;
}

SDL_Window* psx_sdl_create_window(const char* title, int32_t width, int32_t height, int32_t resizable) {
    fennrel::platform::LsanQuiet quiet;
    // With high DPI allowed, the size in pixels can exceed the window size asked for;
    // psx_sdl_window_size and psx_sdl_window_pixel_size answer the two separately.
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    if (resizable) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window = sdl().SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    // A failed creation passes null here, which is ignored, and null is returned.
    watch_window_loss(window);
    return window;
}

void psx_sdl_destroy_window(SDL_Window* window) {
    if (window) sdl().SDL_DestroyWindow(window);
}

const char* psx_sdl_window_title(SDL_Window* window) { return window ? sdl().SDL_GetWindowTitle(window) : ""; }

void psx_sdl_set_window_title(SDL_Window* window, const char* title) {
    if (window && title) sdl().SDL_SetWindowTitle(window, title);
}

// A null window gives 0 x 0, and either output pointer may be null.
void psx_sdl_window_size(SDL_Window* window, int32_t* w, int32_t* h) {
    int a = 0, b = 0;
    if (window) sdl().SDL_GetWindowSize(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
}

void psx_sdl_set_window_size(SDL_Window* window, int32_t w, int32_t h) {
    if (window) sdl().SDL_SetWindowSize(window, w, h);
}

void psx_sdl_window_pixel_size(SDL_Window* window, int32_t* w, int32_t* h) {
    int a = 0, b = 0;
    if (window) sdl().SDL_GetWindowSizeInPixels(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
}

// A null window, or one SDL cannot place, is answered for display 0. On -1 the outputs are left
// untouched.
int32_t psx_sdl_window_display(SDL_Window* window, int32_t* display, double* refresh_hz, double* max_hz,
                               int32_t* pixel_height) {
    int index = window ? sdl().SDL_GetWindowDisplayIndex(window) : -1;
    if (index < 0) index = 0;
    SDL_DisplayMode mode;
    if (sdl().SDL_GetCurrentDisplayMode(index, &mode) != 0) return -1;
    double best = mode.refresh_rate;
    const int n = sdl().SDL_GetNumDisplayModes(index);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        // Only modes of the current resolution count towards the maximum. At 1920x1080 and 60 Hz,
        // a listed 1920x1080 at 144 Hz gives 144, while 1280x720 at 240 Hz is passed over.
        if (sdl().SDL_GetDisplayMode(index, i, &m) == 0 && m.w == mode.w && m.h == mode.h && m.refresh_rate > best)
            best = m.refresh_rate;
    }
    if (display) *display = index;
    // SDL reports 0 for an unknown rate, and that is handed on as 0.
    if (refresh_hz) *refresh_hz = mode.refresh_rate > 0 ? double(mode.refresh_rate) : 0.0;
    if (max_hz) *max_hz = best;
    if (pixel_height) *pixel_height = mode.h;
    return 0;
}

// Answers for display 0 whichever display the window is on, less what the desktop keeps for panels
// and docks.
int32_t psx_sdl_usable_bounds(int32_t* w, int32_t* h) {
    SDL_Rect r;
    if (sdl().SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return -1;
    if (w) *w = r.w;
    if (h) *h = r.h;
    return 0;
}

// Mode 0 is windowed, 1 covers the desktop at its present mode, and 2 switches the display mode;
// refresh_hz matters only for 2. SDL's request comes first each time, and the X11 placement
// follows only if it succeeded.
int32_t psx_sdl_window_set_fullscreen(SDL_Window* window, int32_t mode, double refresh_hz) {
    if (!window || mode < 0 || mode > 2) return -1;
    if (mode == 0) {
        if (sdl().SDL_SetWindowFullscreen(window, 0) != 0) return -1;
        restore_place_without_manager(window);
        return 0;
    }
    const int index = sdl().SDL_GetWindowDisplayIndex(window) < 0 ? 0 : sdl().SDL_GetWindowDisplayIndex(window);
    if (mode == 1) {
        if (sdl().SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
        cover_display_without_manager(window, index);
        return 0;
    }
    SDL_DisplayMode desktop, want, closest;
    if (sdl().SDL_GetDesktopDisplayMode(index, &desktop) != 0) return -1;
    want = desktop;
    // SDL holds whole rates, so 59.94 becomes 60. A rate of 0 or less keeps the desktop's.
    if (refresh_hz > 0) want.refresh_rate = int(std::lround(refresh_hz));
    // The closest mode may have another rate than the one wanted; null means no mode fits, and the
    // window is left as it was.
    if (!sdl().SDL_GetClosestDisplayMode(index, &want, &closest)) return -1;
    // Set before entering fullscreen because SDL switches to the mode stored on the window at that
    // moment.
    if (sdl().SDL_SetWindowDisplayMode(window, &closest) != 0) return -1;
    if (sdl().SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
    cover_display_without_manager(window, index);
    return 0;
}

void psx_sdl_show_cursor(int32_t on) { sdl().SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE); }
// SDL_QUERY reads the state without changing it.
int32_t psx_sdl_cursor_shown(void) { return sdl().SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0; }

void psx_sdl_set_window_icon(SDL_Window* window, const uint8_t* rgba, int32_t w, int32_t h) {
    if (!window || !rgba || w <= 0 || h <= 0) return;
    // The surface points into rgba rather than copying it, with rows of w * 4 bytes and no
    // padding. SDL_SetWindowIcon keeps its own copy, so the surface can be freed at once and the
    // caller's pixels are needed only until the return.
    SDL_Surface* s = sdl().SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    sdl().SDL_SetWindowIcon(window, s);
    sdl().SDL_FreeSurface(s);
}

// Only the bit of value 2 in flags is looked at (2 and 3 ask for vsync, 1 does not), and the last
// parameter is ignored. SDL picks the render driver. A refused vsync does not fail the call.
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int32_t flags, int32_t) {
    if (!window) return nullptr;
    fennrel::platform::LsanQuiet quiet;
    SDL_Renderer* r = sdl().SDL_CreateRenderer(window, -1, 0);
    if (r && (flags & 2)) sdl().SDL_RenderSetVSync(r, 1);
    return r;
}

void psx_sdl_destroy_renderer(SDL_Renderer* renderer) {
    if (renderer) sdl().SDL_DestroyRenderer(renderer);
}

int32_t psx_sdl_set_render_vsync(SDL_Renderer* renderer, int32_t on) {
    if (!renderer) return -1;
    return sdl().SDL_RenderSetVSync(renderer, on ? 1 : 0) == 0 ? 0 : -1;
}

// A size of 0 x 0 turns the logical size off, as psx_sdl_render_read_rgb does for its read.
int32_t psx_sdl_set_logical_presentation(SDL_Renderer* renderer, int32_t w, int32_t h) {
    if (!renderer) return -1;
    // SDL2's logical size letterboxes, as the newer letterbox presentation.
    return sdl().SDL_RenderSetLogicalSize(renderer, w, h) == 0 ? 0 : -1;
}

// The size is in output pixels, whatever logical size is set. On failure the outputs become 0, not
// left as they were.
int32_t psx_sdl_render_output_size(SDL_Renderer* renderer, int32_t* w, int32_t* h) {
    int a = 0, b = 0;
    const int rc = renderer ? sdl().SDL_GetRendererOutputSize(renderer, &a, &b) : -1;
    if (w) *w = a;
    if (h) *h = b;
    return rc == 0 ? 0 : -1;
}

void psx_sdl_render_clear_black(SDL_Renderer* renderer) {
    if (!renderer) return;
    // The black stays as the renderer's draw colour after the clear.
    sdl().SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    sdl().SDL_RenderClear(renderer);
}

// A null src takes the whole texture, and a null dst fills the whole render target. While a
// logical size is set, dst counts in its units, not in output pixels.
int32_t psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const PsxRect* src, const PsxRect* dst) {
    if (!renderer || !texture) return -1;
    SDL_Rect s, d;
    if (src) s = SDL_Rect{src->x, src->y, src->w, src->h};
    SDL_FRect fd;
    if (dst) {
        d = SDL_Rect{dst->x, dst->y, dst->w, dst->h};
        fd = SDL_FRect{float(d.x), float(d.y), float(d.w), float(d.h)};
    }
    return sdl().SDL_RenderCopyF(renderer, texture, src ? &s : nullptr, dst ? &fd : nullptr) == 0 ? 0 : -1;
}

void psx_sdl_render_present(SDL_Renderer* renderer) {
    if (renderer) sdl().SDL_RenderPresent(renderer);
}

// Reads the frame drawn so far, so call it before psx_sdl_render_present, after which the back
// buffer's content is undefined. On failure w and h stay untouched, though rgb may already have
// been resized.
bool psx_sdl_render_read_rgb(SDL_Renderer* renderer, std::vector<uint8_t>& rgb, int32_t* w, int32_t* h) {
    if (!renderer) return false;
    int ow = 0, oh = 0;
    if (sdl().SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return false;
    // SDL2 reads only the logical viewport: lift the logical size for the
    // read and put it back after.
    int lw = 0, lh = 0;
    sdl().SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (lw > 0 && lh > 0) sdl().SDL_RenderSetLogicalSize(renderer, 0, 0);
    sdl().SDL_RenderSetViewport(renderer, nullptr);
    // Three bytes a pixel with no row padding: 640 x 480 takes 921600 bytes in rows of 1920.
    rgb.assign(size_t(ow) * size_t(oh) * 3, 0);
    const int rc = sdl().SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), ow * 3);
    // Put back before the result is checked, so a failed read does not leave later drawing without
    // its logical size.
    if (lw > 0 && lh > 0) sdl().SDL_RenderSetLogicalSize(renderer, lw, lh);
    if (rc != 0) return false;
    if (w) *w = ow;
    if (h) *h = oh;
    return true;
}

SDL_Texture* psx_sdl_create_texture(SDL_Renderer* renderer, int32_t w, int32_t h) {
    if (!renderer || w <= 0 || h <= 0) return nullptr;
    // Pixels passed to psx_sdl_update_texture must be in this format, 4 bytes each.
    return sdl().SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
}

void psx_sdl_destroy_texture(SDL_Texture* texture) {
    if (texture) sdl().SDL_DestroyTexture(texture);
}

int32_t psx_sdl_set_texture_scale(SDL_Texture* texture, int32_t linear) {
    if (!texture) return -1;
    return sdl().SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest) == 0 ? 0 : -1;
}

// The pitch is the length of a source row in bytes, not pixels. A null rect updates the whole
// texture.
int32_t psx_sdl_update_texture(SDL_Texture* texture, const PsxRect* rect, const void* pixels, int32_t pitch) {
    if (!texture || !pixels) return -1;
    SDL_Rect r;
    if (rect) r = SDL_Rect{rect->x, rect->y, rect->w, rect->h};
    return sdl().SDL_UpdateTexture(texture, rect ? &r : nullptr, pixels, pitch) == 0 ? 0 : -1;
}

// With no sink the input code and the raw sink still get their events; only the translated ones
// are dropped. The answer is the drain's: 0 means close.
int32_t psx_sdl_pump_events(void) { return psx_sdl_drain_events(nullptr, nullptr); }

void psx_sdl_drop_pending_quits(void) {
    // Pumping first moves what the window system has waiting into the queue, so the flush catches
    // those quits too. Window close events are of another type and stay queued.
    sdl().SDL_PumpEvents();
    sdl().SDL_FlushEvent(SDL_QUIT);
}

void psx_sdl_update_gamepads(void) { sdl().SDL_GameControllerUpdate(); }

}  // extern "C"

namespace {
int (*s_raw_sink)(const void*) = nullptr;
}

extern "C" {

// Holds one sink at a time, and null removes it. The pointer it gets is the drain's local
// SDL_Event, valid only during the call; a nonzero answer keeps the event from the translated
// sink.
void psx_sdl_set_raw_event_sink(int (*sink)(const void* event)) { s_raw_sink = sink; }

// Empties the queue and answers 1 to go on or 0 to close. A close does not end the loop, so events
// queued behind it are still delivered.
int32_t psx_sdl_drain_events(PsxHostEventSink sink, void* user) {
    int32_t keep = 1;
    SDL_Event e;
    while (sdl().SDL_PollEvent(&e)) {
        if (psx_sdl_input_event(&e)) continue;  // consumed by the input code (a captured mouse's click, Escape)
        // A close of the window counts before the in-game menu sees the
        // event: a match's wait drops bare quit requests, and the window's
        // own close event is then what says the player closed it.
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) keep = 0;
        // A quit request is never offered to the raw sink, so that sink cannot swallow it.
        if (s_raw_sink && e.type != SDL_QUIT && s_raw_sink(&e)) continue;  // the in-game menu's
        if (e.type == SDL_QUIT) keep = 0;
        fennrel::platform::HostEvent h;
        // Events with no translated form are skipped. h is reused in the stack frame, so a sink
        // that wants to keep it must copy it.
        if (sink && psx_sdl_translate_event(&e, &h)) sink(&h, user);
    }
    if (g_window_lost) keep = 0;  // destroyed from outside: a close
    return keep;
}

// Takes the untyped pointer the raw sink receives. For null or anything but a key press it answers
// false and leaves the outputs alone.
bool psx_sdl_event_key_down(const void* event, int32_t* key, int32_t* scancode, uint16_t* mods, bool* repeat) {
    const auto* e = static_cast<const SDL_Event*>(event);
    if (!e || e->type != SDL_KEYDOWN) return false;
    if (key) *key = e->key.keysym.sym;
    if (scancode) *scancode = e->key.keysym.scancode;
    if (mods) *mods = e->key.keysym.mod;
    if (repeat) *repeat = e->key.repeat != 0;
    return true;
}

// out is reset before the event is looked at, so fields that do not belong to the event's kind
// hold their defaults, not values from an earlier call.
int32_t psx_sdl_event_info(const void* event, PsxSdlEventInfo* out) {
    const auto* e = static_cast<const SDL_Event*>(event);
    if (!out) return kPsxSdlOther;
    *out = PsxSdlEventInfo{};
    if (!e) return kPsxSdlOther;
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->kind = e->type == SDL_KEYDOWN ? kPsxSdlKeyDown : kPsxSdlKeyUp;
        out->key = e->key.keysym.sym;
        out->mods = e->key.keysym.mod;
        out->repeat = e->key.repeat != 0;
        break;
    case SDL_TEXTINPUT: out->kind = kPsxSdlTextInput; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: out->kind = kPsxSdlMouseButton; break;
    case SDL_MOUSEWHEEL: out->kind = kPsxSdlMouseWheel; break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        out->kind = e->type == SDL_CONTROLLERBUTTONDOWN ? kPsxSdlPadButtonDown : kPsxSdlPadButtonUp;
        out->button = e->cbutton.button;
        break;
    case SDL_CONTROLLERAXISMOTION: out->kind = kPsxSdlPadAxis; break;
    case SDL_WINDOWEVENT:
        // Both can change the ratio of pixels to window units, so the caller can ask
        // psx_sdl_window_display_scale again. Other window events keep the default kind.
        if (e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e->window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
            out->kind = kPsxSdlScaleChange;
        break;
    default: break;
    }
    return out->kind;
}

// Pixels per window unit, from the widths alone: a 1280 wide window with a 2560 pixel drawable
// gives 2.0. Without usable sizes it is 1.0, so a caller can multiply by it unchecked.
float psx_sdl_window_display_scale(SDL_Window* window) {
    if (!window) return 1.0f;
    int lw = 0, lh = 0, pw = 0, ph = 0;
    sdl().SDL_GetWindowSize(window, &lw, &lh);
    sdl().SDL_GL_GetDrawableSize(window, &pw, &ph);
    if (lw <= 0 || pw <= 0) return 1.0f;
    return float(pw) / float(lw);
}

// Answers 1 for both fullscreen modes of psx_sdl_window_set_fullscreen, going by SDL's flags
// rather than the X window's actual size.
int32_t psx_sdl_window_is_fullscreen(SDL_Window* window) {
    if (!window) return 0;
    return (sdl().SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) ? 1 : 0;
}

int32_t psx_sdl_set_texture_blend(SDL_Texture* texture, int32_t blend) {
    if (!texture) return -1;
    return sdl().SDL_SetTextureBlendMode(texture, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0 ? 0 : -1;
}

}  // extern "C"
