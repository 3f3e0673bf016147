/*
 * Keeps one runtime menu and translates between its rows and the functions a PsxMenuHost supplies.
 * A row's id decides its path: ids listed in kLook become session numbers passed to the host, the
 * rest are handled by name in the cb_ callbacks. SDL events and numeric codes turn into menu
 * inputs, the menu calls back to read, change or run a row, and settings that need a restart are
 * collected until the menu closes. p_attach has to succeed before there is a menu to open, draw or
 * feed. The state lives in a single Provider, and entry points take vui_psx::lock() before they
 * touch the menu.
 */
#include "menu/runtime_ui/console_menu_provider.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "menu/menu_host_table.h"
#include "menu/runtime_ui/imgui_frame.h"
#include "platform/sdl/sdl_video.h"

namespace {

const char* const kPorts[] = {"Port 1", "Port 2"};
// A choice row's value is an index into its label array, so the array, the row's max and its count
// change together: eight labels here go with max 7 and count 8 in s_console.
const char* const kResolutions[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x", "Auto"};
const char* const kAntialiasing[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothing[] = {"Game default", "Smooth", "Sharp"};
const char* const kTextureFiltering[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDithering[] = {"Off (true colour)", "Console", "Fine"};

constexpr uint32_t T = MARL_RUNTIME_UI_TOGGLE, R = MARL_RUNTIME_UI_RANGE, C = MARL_RUNTIME_UI_CHOICE,
                   A = MARL_RUNTIME_UI_ACTION;

// The console items; "media.disc"'s upper bound follows the host at attach.
constexpr size_t kConsoleItems = 16, kPlainItems = 4;  // all, and those without session operations
// Order matters in this table. p_attach offers just the first kPlainItems rows to a host without
// session operations, so rows that need a session number come after them, and it writes the disc
// bound through index 2, so "media.disc" has to stay third.
MarlRuntimeUiItem s_console[kConsoleItems] = {
    {"graphics.render_thread", "Graphics", "Render thread", "Use a second CPU thread; restarts when this menu closes.",
     T, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.smooth_motion", "Graphics", "Smooth motion",
     "Extra in-between frames up to the display's refresh rate. Needs Render thread; applies at once with it.", T, 0,
     1, 1, nullptr, 0, nullptr},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", R, 1, 1, 1, nullptr, 0,
     nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.", A, 0, 0, 0,
     nullptr, 0, nullptr},
    {"media.reinsert", "Disc", "Reinsert current disc", "Open and close the lid with the same disc.", A, 0, 0, 0,
     nullptr, 0, nullptr},
    {"input.controller_port", "Input", "Controller 1 port",
     "Move controller 1 to console port 2 or back, as if the plug were moved. Some games ask for it.", C, 0, 1, 1,
     kPorts, 2, nullptr},
    {"system.restart_game", "System", "Restart game",
     "Reset the console: the game starts again from its boot screen. Unsaved progress is lost.", A, 0, 0, 0, nullptr,
     0, nullptr},
    {"graphics.internal_resolution", "Graphics", "Internal resolution",
     "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU. Auto follows the display.", C, 0,
     7, 1, kResolutions, 8, nullptr},
    {"graphics.pgxp", "Graphics", "PGXP precision",
     "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a quick restart.", T, 0, 1, 1,
     nullptr, 0, nullptr},
    {"graphics.antialiasing", "Graphics", "Antialiasing", "Smooth jagged edges of the finished picture.", C, 0, 2, 1,
     kAntialiasing, 3, nullptr},
    {"graphics.crt_filter", "Graphics", "CRT filter",
     "A period TV look (colour and scanlines). Applies with a quick restart.", T, 0, 1, 1, nullptr, 0, nullptr},
    {"display.scanlines", "Display", "Scanlines", "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
     T, 0, 1, 1, nullptr, 0, nullptr},
    {"display.smoothing", "Display", "Smoothing",
     "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard edges.", C, 0, 2, 1, kSmoothing,
     3, nullptr},
    {"display.texture_filtering", "Display", "Texture filtering",
     "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.", C, 0, 3, 1, kTextureFiltering, 4,
     nullptr},
    {"display.dithering", "Display", "Dithering",
     "The console's dither pattern. Off shows true colour; Fine dithers at the internal resolution.", C, 0, 2, 1,
     kDithering, 3, nullptr},
    {"display.vsync", "Display", "Vsync", "Wait for the display: no tearing. Off lowers latency. Applies with a quick restart.",
     T, 0, 1, 1, nullptr, 0, nullptr},
};

struct Look {
    const char* id;
    int session;
};
// Maps row ids to the host's session numbers. Numbers start at 1 because session_of uses 0 for
// "not a session row", and they must stay below 16 because they also index Provider::notes. Two
// ids here, "display.window_scale" and "audio.volume", have no row in s_console.
const Look kLook[] = {{"display.window_scale", 1},       {"audio.volume", 2},        {"input.controller_port", 3},
                      {"media.reinsert", 4},             {"system.restart_game", 5}, {"graphics.internal_resolution", 6},
                      {"graphics.pgxp", 7},              {"graphics.crt_filter", 8}, {"graphics.antialiasing", 9},
                      {"display.scanlines", 10},         {"display.smoothing", 11},  {"display.texture_filtering", 12},
                      {"display.vsync", 13},             {"display.dithering", 14}};

struct Provider {
    MarlRuntimeUi* menu = nullptr;
    const PsxMenuHost* host = nullptr;
    void* window = nullptr;
    float display_scale = 1.0f;
    // One bit per gamepad button now down, bit n for button n. It is kept up to date while the
    // menu is closed too, so that the opening chord can be recognised.
    uint32_t held_buttons = 0;
    // Working copy of the host's video settings: reloaded at each opening when the host has
    // video_get, edited by cb_set and handed over whole to video_apply.
    PsxHostVideoSettings video{};
    bool pause_in_menu = true;
    int selected_disc = 1;
    // Set when set_paused(1) reported success for this menu. The game is released only while this
    // is set, so a pause that the menu did not obtain is left alone.
    bool paused_by_menu = false;
    bool restart_armed = false;
    // Nonzero means closing the menu asks for a restart. The low three bits hold the latest
    // video_apply answer and bit 16 is set by session rows, so the two sources can change
    // independently.
    uint32_t pending_restart = 0;
    char subtitle[96] = {};
    char status[160] = {};
    char notes[16][160] = {};  // the hosts' notes of session rows, by session id
};

Provider& pv() {
    static Provider* p = new Provider();  // lives until exit
    return *p;
}

int session_of(const char* id) {
    for (const Look& l : kLook)
        if (std::strcmp(l.id, id) == 0) return l.session;
    return 0;
}

// The three functions are used together, so a host lacking one of them counts as having no
// sessions. session_note is optional and is tested separately.
bool has_sessions(const PsxMenuHost* h) { return h && h->session_get && h->session_set && h->session_enabled; }

// A host without disc_count counts as 0 discs, which disables both the disc selector and the
// insert row.
int host_disc_count() { return pv().host && pv().host->disc_count ? pv().host->disc_count() : 0; }
bool host_netplay() { return pv().host && pv().host->netplay_active && pv().host->netplay_active(); }

// Formats into the provider's own buffer, replacing the previous message; text beyond 159
// characters is cut.
void status(const char* fmt, ...) {
    Provider& p = pv();
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(p.status, sizeof p.status, fmt, ap);
    va_end(ap);
    marl_runtime_ui_set_status(p.menu, p.status);
}

bool is(const MarlRuntimeUiItem* it, const char* id) { return std::strcmp(it->id, id) == 0; }

// Returns 1 with *out filled, or 0 when the row has no value to show. The returns use the comma
// operator: the assignment happens first, then 1 is the result.
int cb_get(void*, const MarlRuntimeUiItem* it, int* out) {
    Provider& p = pv();
    if (const int s = session_of(it->id)) return has_sessions(p.host) ? p.host->session_get(s, out) : 0;
    if (is(it, "display.fullscreen")) {
        // The mode in force: the fullscreen key also works with the menu open.
        if (p.host && p.host->video_get) {
            PsxHostVideoSettings now{};
            p.host->video_get(&now);
            p.video.fullscreen_mode = now.fullscreen_mode;
        }
        return *out = p.video.fullscreen_mode, 1;
    }
    if (is(it, "graphics.render_thread")) return *out = p.video.render_thread, 1;
    if (is(it, "graphics.smooth_motion")) return *out = p.video.frame_generation, 1;
    if (is(it, "system.pause_in_menu")) return *out = p.pause_in_menu ? 1 : 0, 1;
    if (is(it, "media.disc")) return *out = p.selected_disc, 1;
    return 0;
}

// Returns 1 when the value was taken and 0 when it was refused. A session row is settled entirely
// by the host's answer: 0 refuses, 2 accepts but needs a restart, and other nonzero values are
// accepted at once.
int cb_set(void*, const MarlRuntimeUiItem* it, int v) {
    Provider& p = pv();
    const PsxMenuHost* h = p.host;
    if (const int s = session_of(it->id)) {
        const int r = has_sessions(h) ? h->session_set(s, v) : 0;
        if (r == 2) {
            p.pending_restart |= 1u << 16;
            status("Applies with a quick restart when you close the menu");
            return 1;
        }
        if (r) return 1;
        if (host_netplay()) status("Unavailable online");
        return 0;
    }
    if (is(it, "display.fullscreen") || is(it, "graphics.render_thread") || is(it, "graphics.smooth_motion")) {
        if (is(it, "display.fullscreen")) p.video.fullscreen_mode = v;
        else if (is(it, "graphics.render_thread")) p.video.render_thread = v != 0;
        else p.video.frame_generation = v != 0;
        // The new value is already in p.video here, so without video_apply it is simply kept and
        // shown. A negative answer leaves pending_restart as it was.
        if (h && h->video_apply) {
            const int r = h->video_apply(&p.video);
            if (r < 0) {
                status("Applies after the match");
            } else {
                // The video bits are replaced, not added, so undoing a change can cancel its
                // restart: pending 1 with answer 0 becomes 0. Bit 16 survives: pending 0x10001
                // with answer 0 becomes 0x10000, and the session row's restart still happens.
                p.pending_restart = (uint32_t(r) & 7u) | (p.pending_restart & (1u << 16));
                if (p.pending_restart) status("Applies with a quick restart when you close the menu");
                else if (is(it, "graphics.smooth_motion") && v && !p.video.render_thread)
                    status("Needs Render thread; kept for when it is on");
            }
        }
        return 1;
    }
    // Pause in menu is a choice of this run: every start holds the game
    // again, and the row says so when it changes.
    if (is(it, "system.pause_in_menu")) {
        p.pause_in_menu = v != 0;
        status("For this run only: each start holds the game again");
        // Turning the option on while the menu is open pauses at once, unless this menu already
        // holds the game. Turning it off releases the game only if the menu was the one holding
        // it.
        if (p.pause_in_menu && marl_runtime_ui_is_open(p.menu) && !p.paused_by_menu && h && h->set_paused) {
            p.paused_by_menu = h->set_paused(1) != 0;
        } else if ((!p.pause_in_menu || !marl_runtime_ui_is_open(p.menu)) && p.paused_by_menu) {
            if (h && h->set_paused) h->set_paused(0);
            p.paused_by_menu = false;
        }
        return 1;
    }
    if (is(it, "media.disc")) {
        // Disc numbers start at 1. The check asks the host for its present count instead of
        // relying on the row's max, which was fixed at attach.
        if (!h || !h->disc_count || v < 1 || v > h->disc_count()) return 0;
        p.selected_disc = v;
        return 1;
    }
    return 0;
}

int cb_action(void*, const MarlRuntimeUiItem* it) {
    Provider& p = pv();
    const PsxMenuHost* h = p.host;
    if (!h) return 0;
    // Restart takes two presses, and running another action in between disarms it, so the second
    // press has to follow the warning. Opening the menu disarms it as well.
    if (!is(it, "system.restart_game")) p.restart_armed = false;
    if (is(it, "system.restart_game")) {
        if (!has_sessions(h) || !h->session_enabled(5)) {
            status("Restart is unavailable online.");
        } else if (!p.restart_armed) {
            p.restart_armed = true;
            status("Press again to restart the game. Unsaved progress is lost.");
        } else {
            p.restart_armed = false;
            // Cleared before the close, because cb_visibility requests exit 2 by itself when
            // something is pending. Left set, the close could ask for the exit before session 5
            // had been set.
            p.pending_restart = 0;
            marl_runtime_ui_close(p.menu);
            h->session_set(5, 1);
            h->request_exit(2);
        }
    } else if (is(it, "system.resume")) {
        marl_runtime_ui_close(p.menu);
    } else if (is(it, "system.return_to_launcher")) {
        marl_runtime_ui_close(p.menu);
        h->request_exit(1);
    } else if (is(it, "system.quit")) {
        marl_runtime_ui_close(p.menu);
        h->request_exit(0);
    } else if (is(it, "media.reinsert")) {
        if (has_sessions(h) && h->session_set(4, 1)) marl_runtime_ui_close(p.menu);
        else status("Disc changes are unavailable in this game mode.");
    } else if (is(it, "media.insert")) {
        const int d = p.selected_disc;
        // The path is fetched only to confirm that the roster entry is filled in; the insertion
        // itself goes by disc number. With a roster of 2, disc 2 passes if its path is not empty,
        // while disc 3 ends in one of the messages below.
        const char* path = (h->disc_path && d >= 1) ? h->disc_path(d) : nullptr;
        if (!host_netplay() && d >= 1 && d <= host_disc_count() && path && *path && h->disc_insert) {
            // Answer 0 is success and closes the menu so the game can go on. On other answers the
            // menu stays open to show the reason.
            const int r = h->disc_insert(d);
            if (r == 0) marl_runtime_ui_close(p.menu);
            else if (r == 3) status("Disc changes are unavailable in this game mode.");
            else status("That disc could not be inserted.");
        } else if (host_disc_count() == 0) {
            status("No disc roster is configured for this game.");
        } else {
            status("No valid disc is selected, or disc changes are unavailable.");
        }
    }
    // Always "failed", so that the framework shows no "Done".
    return 0;
}

// Decides whether a row can be used now. Session rows are off when the host has no session
// operations; rows not named here are always on.
int cb_enabled(void*, const MarlRuntimeUiItem* it) {
    const PsxMenuHost* h = pv().host;
    if (const int s = session_of(it->id)) return has_sessions(h) && h->session_enabled(s) ? 1 : 0;
    if (is(it, "media.insert")) return host_disc_count() >= 1 && !host_netplay() && h && h->disc_insert ? 1 : 0;
    if (is(it, "media.disc")) return host_disc_count() >= 1 && !host_netplay() ? 1 : 0;
    // Offered while the renderer has a render thread (the host's answer 15).
    if (is(it, "graphics.render_thread") || is(it, "graphics.smooth_motion"))
        return !has_sessions(h) || h->session_enabled(15) ? 1 : 0;
    return 1;
}

// The help of each session row: the host's note while it has one (why the
// row shows what it does), else the row's own.
void refresh_notes() {
    Provider& p = pv();
    const PsxMenuHost* h = p.host;
    MarlRuntimeUi* ui = p.menu;
    if (!ui || !ui->std_items) return;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        MarlRuntimeUiItem& it = ui->std_items[i];
        const int s = session_of(it.id);
        const char* own = nullptr;
        // The original help text is looked up in s_console because the live row may still point at
        // a note from an earlier opening. Rows that are not in that table leave own null and keep
        // the help they have.
        for (const MarlRuntimeUiItem& c : s_console)
            if (std::strcmp(c.id, it.id) == 0) own = c.help;
        if (!s || !own) continue;
        const char* note = has_sessions(h) && h->session_note ? h->session_note(s) : nullptr;
        if (note && *note) {
            // The note is copied into storage that outlives this call, since the row keeps only a
            // pointer to it. Each session number has its own buffer, so notes do not overwrite one
            // another.
            std::snprintf(p.notes[s], sizeof p.notes[s], "%s", note);
            it.help = p.notes[s];
        } else {
            it.help = own;
        }
    }
}

// Runs the work tied to opening and closing. Opening reloads settings from the host and drops
// leftovers of the previous visit, then tries to pause; closing undoes that pause and afterwards
// requests any collected restart.
void cb_visibility(void*, int open) {
    Provider& p = pv();
    const PsxMenuHost* h = p.host;
    if (open) {
        refresh_notes();
        marl_runtime_ui_enter_section(p.menu, 0);
        marl_runtime_ui_leave_section(p.menu);
        if (h && h->video_get) h->video_get(&p.video);
        p.pending_restart = 0;
        p.restart_armed = false;
        // Without disc_mounted, disc 1 is assumed. The selector starts at the mounted disc, and an
        // answer below 1 is raised to 1 to stay inside the row's range.
        const int mounted = h && h->disc_mounted ? h->disc_mounted() : 1;
        p.selected_disc = mounted > 1 ? mounted : 1;
        if (host_disc_count() >= 1) std::snprintf(p.subtitle, sizeof p.subtitle, "Mounted: Disc %d", mounted);
        else std::snprintf(p.subtitle, sizeof p.subtitle, "No disc roster configured");
        p.paused_by_menu = false;
        if (p.pause_in_menu && h && h->set_paused) {
            // The host may refuse to pause. The refusal is remembered as "not paused by us", so
            // closing will not release anything.
            p.paused_by_menu = h->set_paused(1) != 0;
            if (!p.paused_by_menu) status("Online: the game keeps running");
        }
        return;
    }
    if (p.paused_by_menu && h && h->set_paused) h->set_paused(0);
    p.paused_by_menu = false;
    if (p.pending_restart && h) {
        // Reset before the request, so one visit to the menu leads to at most one restart request
        // from here.
        p.pending_restart = 0;
        h->request_exit(2);
    }
}

// Closes before destroying, so that cb_visibility can still release a paused game. The pointer is
// nulled because the other functions take a null menu to mean "none".
void close_and_destroy() {
    Provider& p = pv();
    if (p.menu) marl_runtime_ui_close(p.menu);
    marl_runtime_ui_destroy(p.menu);
    p.menu = nullptr;
}

int p_attach(void*, void* window, void*, const PsxMenuHost* host) {
    std::lock_guard<std::mutex> g(vui_psx::lock());
    Provider& p = pv();
    // A missing host or another interface version is turned down before any state changes, so an
    // existing menu stays as it was.
    if (!host || host->version != 1) return 0;
    p.window = window;
    const float scale = psx_sdl_window_display_scale(static_cast<SDL_Window*>(window));
    p.display_scale = scale > 0 ? scale : 1.0f;
    p.host = host;
    close_and_destroy();
    const int discs = host->disc_count ? host->disc_count() : 1;
    // Writes the shared table before the menu is created from it. The bound never falls below the
    // row's minimum of 1: 3 discs give a range of 1 to 3, and 0 discs give 1 to 1.
    s_console[2].max = discs > 1 ? discs : 1;
    const bool sessions = has_sessions(host);
    MarlRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    // This is the provider's buffer, not a finished text; cb_visibility rewrites it in place at
    // each opening.
    d.base.subtitle = p.subtitle;
    d.base.theme = "psx";
    d.base.accept_label = "Enter / Cross";
    d.base.back_label = "Esc / Circle";
    d.base.get = cb_get;
    d.base.set = cb_set;
    d.base.action = cb_action;
    d.base.enabled = cb_enabled;
    d.base.visibility = cb_visibility;
    d.standard = (1ull << 0) | (1ull << 12) | (1ull << 17) | (1ull << 18) | (1ull << 20);
    if (sessions) d.standard |= (1ull << 1) | (1ull << 11);
    d.window_scale_max = 4;
    d.extra_items = s_console;
    d.extra_count = sessions ? kConsoleItems : kPlainItems;
    p.menu = marl_runtime_ui_create_standard(&d);
    if (!p.menu) {
        // Without a menu the host is forgotten too, so a failed attach leaves nothing half
        // connected.
        p.host = nullptr;
        return 0;
    }
    return 1;
}

void p_detach(void*) {
    // Has to come before the lock below: release_gl takes the same mutex, which is not recursive,
    // and would deadlock if called with it held. The menu's OpenGL context should be current,
    // because shutting down the ImGui backend makes GL calls.
    vui_psx::release_gl();
    std::lock_guard<std::mutex> g(vui_psx::lock());
    close_and_destroy();
    // Cleared last, because closing the menu above still needs the host to release the pause.
    pv().host = nullptr;
}

int p_is_open(void*) {
    std::lock_guard<std::mutex> g(vui_psx::lock());
    return marl_runtime_ui_is_open(pv().menu);
}

void p_set_open(void*, int open) {
    std::lock_guard<std::mutex> g(vui_psx::lock());
    if (open) marl_runtime_ui_open(pv().menu);
    else marl_runtime_ui_close(pv().menu);
}

// No lock here or in p_draw, since the functions they call take it themselves.
int p_event(void*, const void* event) { return vui_psx::sdl_event(event); }
void p_draw(void*, int width, int height) { vui_psx::draw(width, height); }

const PsxMenuProvider kProvider = {1, "marl-ui", nullptr, p_attach, p_event, p_is_open, p_set_open, p_draw, p_detach};

// SDL keycodes and gamepad buttons the provider reads.
constexpr int32_t kF10 = 0x40000043, kBackspace = 8, kEscape = 27, kReturn = 13, kSpace = 32, kPadEnter = 0x40000058,
                  kRight = 0x4000004F, kLeft = 0x40000050, kDown = 0x40000051, kUp = 0x40000052;
// Button numbers double as bit positions in held_buttons, so a button used in the chord must be
// below 32.
constexpr int kSouth = 0, kEast = 1, kBack = 4, kLeftStick = 7, kDpadUp = 11, kDpadDown = 12, kDpadLeft = 13,
              kDpadRight = 14;

}  // namespace

extern "C" {

const PsxMenuProvider* marl_ui_psx_menu_provider(void) { return &kProvider; }

// Returns 1 only when the image was drawn. The lock is held for the whole rendering, so the menu
// cannot be destroyed or changed by another thread halfway through.
int marl_ui_psx_menu_draw_image(uint32_t* pixels, int width, int height, int stride) {
    std::lock_guard<std::mutex> g(vui_psx::lock());
    MarlRuntimeUi* ui = pv().menu;
    if (!ui || !pixels || width <= 0 || height <= 0 || !marl_runtime_ui_is_open(ui)) return 0;
    marl_runtime_ui_render_argb8888(ui, pixels, width, height, stride);
    return 1;
}

void marl_ui_psx_menu_input(int code) {
    std::lock_guard<std::mutex> g(vui_psx::lock());
    vui_psx::input(code);
}

}  // extern "C"

namespace vui_psx {

// A plain, non-recursive mutex. set_window, sdl_event, draw and release_gl take it and must not be
// called with it held, while input and model expect the caller to hold it. The cb_ callbacks run
// inside menu calls made under the lock, so neither they nor the host functions they call may
// enter a function that locks again.
std::mutex& lock() {
    static std::mutex* m = new std::mutex();  // lives until exit
    return *m;
}

MarlRuntimeUi* model() { return pv().menu; }

void input(int code) {
    MarlRuntimeUi* ui = pv().menu;
    if (!ui) return;
    if (code == 0) {
        if (marl_runtime_ui_is_open(ui)) marl_runtime_ui_close(ui);
        else marl_runtime_ui_open(ui);
        return;
    }
    // Sent as a fresh press, never as a repeat. Key repeats therefore bypass this function and go
    // to the menu directly from sdl_event.
    marl_runtime_ui_handle_input(ui, code, 1, 0);
}

void set_window(void* window) {
    std::lock_guard<std::mutex> g(lock());
    pv().window = window;
}

// Returns 1 when the event was consumed by the menu and 0 when the caller should go on handling
// it.
int sdl_event(const void* event) {
    PsxSdlEventInfo e;
    const int kind = psx_sdl_event_info(event, &e);
    Provider& p = pv();
    // A scale change only refreshes the factor used by draw; an unusable answer falls back to 1.
    // It returns 0 so that other handlers see the event as well.
    if (kind == kPsxSdlScaleChange) {
        const float s = psx_sdl_window_display_scale(static_cast<SDL_Window*>(p.window));
        p.display_scale = s > 0 ? s : 1.0f;
        return 0;
    }
    std::lock_guard<std::mutex> g(lock());
    MarlRuntimeUi* ui = p.menu;
    if (!ui) return 0;
    const bool open = marl_runtime_ui_is_open(ui) != 0;
    if (kind == kPsxSdlPadButtonDown || kind == kPsxSdlPadButtonUp) {
        const uint32_t before = p.held_buttons;
        // A button number outside 0..31 gives an empty mask, which avoids an invalid shift and
        // leaves the held set unchanged.
        const uint32_t bit = e.button >= 0 && e.button < 32 ? 1u << e.button : 0;
        if (kind == kPsxSdlPadButtonDown) p.held_buttons |= bit;
        else p.held_buttons &= ~bit;
        const uint32_t chord = (1u << kBack) | (1u << kLeftStick);
        // Toggles only on the press that completes the chord. The mask is 0x90: with 0x10 held,
        // pressing button 7 gives 0x90 and toggles. Pressing button 0 next gives 0x91, but before
        // already contained 0x90, so nothing toggles twice.
        if (kind == kPsxSdlPadButtonDown && (p.held_buttons & chord) == chord && (before & chord) != chord) {
            input(0);
            return 1;
        }
        if (!open) return 0;
        // Releases act only through the held mask updated above; they are consumed so that the
        // game does not see them while the menu is open.
        if (kind == kPsxSdlPadButtonUp) return 1;
        int code = -1;
        switch (e.button) {
        case kSouth: code = MARL_RUNTIME_UI_INPUT_ACCEPT; break;
        case kEast: code = MARL_RUNTIME_UI_INPUT_BACK; break;
        case kDpadUp: code = MARL_RUNTIME_UI_INPUT_UP; break;
        case kDpadDown: code = MARL_RUNTIME_UI_INPUT_DOWN; break;
        case kDpadLeft: code = MARL_RUNTIME_UI_INPUT_LEFT; break;
        case kDpadRight: code = MARL_RUNTIME_UI_INPUT_RIGHT; break;
        default: break;
        }
        if (code >= 0) marl_runtime_ui_handle_input(ui, code, 1, 0);
        return 1;
    }
    if (kind == kPsxSdlKeyDown) {
        if ((e.key == kF10 || (e.key == 'l' && (e.mods & 0x00C0))) ) {
            // Auto-repeat is consumed without toggling; otherwise holding the key would open and
            // close the menu over and over.
            if (!e.repeat) input(0);
            return 1;
        }
        if (!open) return 0;
        int code = -1;
        if (e.key == kBackspace || e.key == kEscape) code = MARL_RUNTIME_UI_INPUT_BACK;
        else if (e.key == kReturn || e.key == kSpace || e.key == kPadEnter) code = MARL_RUNTIME_UI_INPUT_ACCEPT;
        else if (e.key == kRight) code = MARL_RUNTIME_UI_INPUT_RIGHT;
        else if (e.key == kLeft) code = MARL_RUNTIME_UI_INPUT_LEFT;
        else if (e.key == kDown) code = MARL_RUNTIME_UI_INPUT_DOWN;
        else if (e.key == kUp) code = MARL_RUNTIME_UI_INPUT_UP;
        if (code >= 0) marl_runtime_ui_handle_input(ui, code, 1, e.repeat ? 1 : 0);
        // Keys with no menu meaning are consumed too, so typing in the open menu does not reach
        // the game.
        return 1;
    }
    if (!open) return 0;
    // The remaining input kinds are swallowed while the menu is open, although they do nothing in
    // it. Other events, such as those about the window, pass through.
    return kind == kPsxSdlKeyUp || kind == kPsxSdlTextInput || kind == kPsxSdlMouseButton ||
                   kind == kPsxSdlMouseWheel || kind == kPsxSdlPadAxis
               ? 1
               : 0;
}

void draw(int width, int height) {
    std::lock_guard<std::mutex> g(lock());
    MarlRuntimeUi* ui = pv().menu;
    // Checked under the lock, so the menu found open here is still the same one when it is drawn.
    if (!ui || !marl_runtime_ui_is_open(ui) || width <= 0 || height <= 0) return;
    fennrel::menu_imgui::provider_draw(ui, width, height, pv().display_scale);
}

// Frees the ImGui side only and leaves the menu itself alone. provider_draw builds its context
// again if a later frame needs it.
void release_gl() {
    std::lock_guard<std::mutex> g(lock());
    fennrel::menu_imgui::provider_release();
}

}  // namespace vui_psx
