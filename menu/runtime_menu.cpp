/*
 * Runs the built-in game menu: a disc row, an insert row and a resume row, shown and navigated by
 * the marl_runtime_ui model. Input goes to the model, which calls back into the small functions
 * here to read or change the chosen disc and to run an action. Choosing a disc only records the
 * number; mounting happens on insert, through the disc tray, whose result decides whether the menu
 * closes or stays open with a message. psx_runtime_menu_init has to run before the menu can open,
 * and again after a shutdown.
 */
#include "menu/runtime_menu.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "menu/disc_tray.h"
#include "mods/netplay/netplay_interface.h"
#include "media/cdrom/cdrom.h"
#include "menu/runtime_ui/runtime_ui.h"
#include "menu/savestate_menu.h"

namespace {

constexpr int kW = 640, kH = 480;

// Not const: init writes the disc count into the first row's upper limit, so the disc row must
// stay at index 0. The callbacks recognise rows by their id strings.
MarlRuntimeUiItem s_items[3] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.", MARL_RUNTIME_UI_RANGE,
     1, 1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     MARL_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", MARL_RUNTIME_UI_ACTION, 0, 0, 0,
     nullptr, 0, nullptr},
};

struct RuntimeMenu {
    MarlRuntimeUi* menu = nullptr;
    // The disc the player has picked in the menu, which can differ from the mounted one until
    // insert succeeds.
    int selected = 0;
    // Whether this menu may open at all; turning it off also closes it.
    bool fallback = true;
    char subtitle[64] = {};
    char status[128] = {};
    std::vector<uint32_t> image;
};

RuntimeMenu& rm() {
    static RuntimeMenu* m = new RuntimeMenu();  // lives until exit
    return *m;
}

int disc_count() { return psx_disc_tray_disc_count(); }
bool netplay() { return psx_netplay_active() != 0; }

int get_value(void*, const MarlRuntimeUiItem*, int* out) {
    *out = rm().selected;
    return 1;
}
int set_value(void*, const MarlRuntimeUiItem*, int v) { return psx_runtime_menu_select_disc(v); }
int action(void*, const MarlRuntimeUiItem* item) {
    // Insert is the only id singled out; any other action row, here just resume, closes the menu.
    if (std::strcmp(item->id, "media.insert") == 0) psx_runtime_menu_insert();
    else psx_runtime_menu_close();
    return 0;
}
int enabled(void*, const MarlRuntimeUiItem* item) {
    // The prefix covers both disc rows: without a roster or during online play they are off, while
    // resume stays available.
    if (std::strncmp(item->id, "media.", 6) == 0) return disc_count() >= 1 && !netplay();
    return 1;
}

}  // namespace

extern "C" {

MarlRuntimeUi* psx_runtime_menu_init(void) {
    RuntimeMenu& m = rm();
    marl_runtime_ui_destroy(m.menu);
    m.menu = nullptr;
    m.selected = 0;
    m.fallback = true;
    m.subtitle[0] = 0;
    const int n = disc_count();
    // Kept at 1 or more so the row's range, which starts at 1, is never reversed. The limit is
    // taken only here, while psx_runtime_menu_select_disc checks the current count.
    s_items[0].max = n >= 1 ? n : 1;
    MarlRuntimeUiDesc d{};
    d.title = "Game menu";
    d.subtitle = m.subtitle;
    d.items = s_items;
    d.item_count = 3;
    d.get = get_value;
    d.set = set_value;
    d.action = action;
    d.enabled = enabled;
    d.theme = "psx";
    d.accept_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    m.menu = marl_runtime_ui_create(&d);
    return m.menu;
}

// Returns 0 and changes nothing when there is no model, the menu is turned off or online play is
// running.
int psx_runtime_menu_open(void) {
    RuntimeMenu& m = rm();
    if (!m.menu || !m.fallback || netplay()) return 0;
    const int mounted = psx_disc_tray_mounted_disc();
    m.selected = mounted;
    if (mounted > 0) std::snprintf(m.subtitle, sizeof m.subtitle, "Mounted: Disc %d", mounted);
    else std::snprintf(m.subtitle, sizeof m.subtitle, "%s",
                       disc_count() > 0 ? "No disc inserted" : "No disc roster configured");
    // Nothing mounted: the choice starts at disc 1, the lowest value the row allows. The subtitle
    // was already written from the real state.
    if (m.selected <= 0) m.selected = 1;
    marl_runtime_ui_open(m.menu);
    // Drops the failure text that an earlier visit may have left.
    marl_runtime_ui_set_status(m.menu, nullptr);
    return 1;
}

void psx_runtime_menu_close(void) { marl_runtime_ui_close(rm().menu); }

int psx_runtime_menu_is_open(void) { return marl_runtime_ui_is_open(rm().menu); }

void psx_runtime_menu_input(int code, int repeat) {
    if (code < 0 || code > 6 || !rm().menu) return;
    marl_runtime_ui_handle_input(rm().menu, code, 1, repeat);
}

// Also the disc row's setter, so a refused value returns 0 and leaves the previous choice in
// place.
int psx_runtime_menu_select_disc(int disc) {
    RuntimeMenu& m = rm();
    if (!marl_runtime_ui_is_open(m.menu) || disc < 1 || disc > disc_count() || netplay()) return 0;
    m.selected = disc;
    return 1;
}

int psx_runtime_menu_insert(void) {
    RuntimeMenu& m = rm();
    if (!marl_runtime_ui_is_open(m.menu)) return 0;
    // Origin 1 is logged as "menu". The tray makes the roster, range and online play checks again,
    // so they are not repeated here.
    const int r = psx_disc_tray_cycle(m.selected, 1);
    if (r == 0) {
        std::printf("fennrel: runtime menu disc %d inserted\n", m.selected);
        std::fflush(stdout);
        psx_runtime_menu_close();
        return 1;
    }
    // The mounted disc is asked for again after the failure; the subtitle is rewritten only if the
    // drive now reports none.
    if (psx_disc_tray_mounted_disc() <= 0) std::snprintf(m.subtitle, sizeof m.subtitle, "No disc inserted");
    std::snprintf(m.status, sizeof m.status, "%s",
                  r == 4 ? "Could not open that disc. Check its image files and try again."
                         : "Disc changes are unavailable in this game mode.");
    marl_runtime_ui_set_status(m.menu, m.status);
    return 0;
}

int psx_runtime_menu_selected_disc(void) { return rm().selected; }

MarlRuntimeUi* psx_runtime_menu_model(void) { return rm().menu; }

void psx_runtime_menu_set_fallback_enabled(int on) {
    rm().fallback = on != 0;
    if (!on) psx_runtime_menu_close();
}

int psx_runtime_menu_fallback_enabled(void) { return rm().fallback ? 1 : 0; }

int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
    RuntimeMenu& m = rm();
    if (!marl_runtime_ui_is_open(m.menu)) return 0;
    // Repainted from an opaque background on each call, so nothing of the last picture remains.
    // The pixels stay valid until the next call that draws.
    m.image.assign(size_t(kW) * kH, 0xFF10151Cu);
    marl_runtime_ui_render_argb8888(m.menu, m.image.data(), kW, kH, kW * 4);
    if (pixels) *pixels = m.image.data();
    if (w) *w = kW;
    if (h) *h = kH;
    return 1;
}

// One panel at a time: this menu wins, and the save-state menu is asked only when it is closed.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
    if (psx_runtime_menu_overlay_image(pixels, w, h)) return 1;
    return psx_savestate_menu_overlay_image(pixels, w, h);
}

// Puts the choice and the fallback switch back to their starting values; with no model left, open
// refuses until the next init.
void psx_runtime_menu_shutdown(void) {
    RuntimeMenu& m = rm();
    marl_runtime_ui_destroy(m.menu);
    m.menu = nullptr;
    m.selected = 0;
    m.fallback = true;
}

}  // extern "C"
