/*
 * Draws the save state, replay and runtime settings pages into one 640 x 480 pixel buffer, and
 * passes slot saves and loads on as requests. Setters store what the pages show in a shared panel
 * and clear its valid flag when something changed; the overlay request then redraws the buffer and
 * returns a pointer to it. The panel is made on first need, and setters given the values a new
 * panel would hold return without making it. Notice texts and the replay callback live outside the
 * panel, so they can be set before it exists.
 */
#include "menu/savestate_menu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "mods/netplay/netplay_interface.h"
#include "platform/input/hotkey_map.h"
#include "present/host_font.h"
#include "present/osd_notice.h"
#include "menu/runtime_ui/runtime_ui.h"
#include "menu/savestate_notices.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"

namespace {

// Slots are numbered from 0 in the code and from 1 on screen.
constexpr int kW = 640, kH = 480, kSlots = 12;
constexpr int kThumbW = 128, kThumbH = 96;
constexpr uint32_t kBackground = 0xFF0F1118u, kAccent = 0xFFFFD24Du, kBright = 0xFFE2E5EBu, kSoft = 0xFFB2B8C2u,
                   kDim = 0xFF7F8796u, kKey = 0xFFB8BDC8u, kBand = 0xFF171B25u;

// State behind the pages. The defaults are a contract: setters and getters answer for a panel not
// yet made as if it held them, so a changed default must be changed there too. The thumbnails take
// 12 x 128 x 96 x 4 bytes, 576 KiB, and have no initialiser so that construction leaves their
// pages alone.
struct Panel {
    bool open = false;
    int slot = 0;
    bool replays = false;
    bool runtime_open = false;
    bool route_swapped = false;
    bool route_available = false;
    MarlRuntimeUi* runtime_ui = nullptr;
    // False means the pixels no longer match the state and the next overlay request must redraw.
    bool valid = false;
    std::vector<uint32_t> pixels;
    uint32_t thumbs[kSlots][kThumbW * kThumbH];
    bool thumb_ok[kSlots] = {};
    char titles[kSlots][97] = {};
    // Counts the slot change notes; it only grows, and a menu reset leaves it as it is.
    uint64_t stale_marks = 0;
};

// Kept apart from the panel: every session sets them, and a run that never
// opens the menu then never makes the panel.
std::atomic<PsxReplaySlotInfoFn> s_replay_info{nullptr};
char s_notice[96];
char s_unavailable[96];
std::atomic<Panel*> s_panel{nullptr};

Panel* make_panel() {
    void* mem = std::calloc(1, sizeof(Panel));
    if (!mem) throw std::bad_alloc();
    // Written without parentheses on purpose of the language rule: Panel() would zero the whole
    // object first and touch every thumbnail page.
    return new (mem) Panel;
}

Panel& panel() {
    // Lives until exit; read by the presenters. Made in zeroed memory that
    // calloc takes fresh from the system, so the large thumbnail arrays stay
    // untouched pages until a thumbnail is drawn (value-initialising them
    // cost every run a few hundred page faults at start).
    Panel* p = s_panel.load(std::memory_order_acquire);
    if (p) return *p;
    Panel* made = make_panel();
    // When another thread has won, the failed exchange loads its pointer into p, which is returned
    // below. The loser's panel was built in calloc memory, so it is destroyed and freed by hand
    // rather than deleted.
    if (s_panel.compare_exchange_strong(p, made, std::memory_order_acq_rel)) return *made;
    made->~Panel();  // another thread made it first
    std::free(made);
    return *p;
}

// The panel when it has been made, else null: what a fresh panel would
// hold is answered without making it, and setting a field to the value a
// fresh panel holds needs no panel (a headless run sets the session's
// defaults at every start and never draws the menu).
Panel* made_panel() { return s_panel.load(std::memory_order_acquire); }

// Cuts the text to 95 bytes before comparing, so a longer text set again matches its stored form
// and causes no redraw. Null counts as empty.
void set_text(char (&dst)[96], const char* text) {
    char tmp[96];
    std::snprintf(tmp, sizeof tmp, "%s", text ? text : "");
    if (std::strcmp(tmp, dst) == 0) return;
    std::memcpy(dst, tmp, sizeof tmp);
    if (Panel* p = made_panel()) p->valid = false;
}

FennrelMenu::HostCanvas canvas() {
    Panel& p = panel();
    // Sized before data() is taken. Later calls ask for the same size, so the buffer stays where
    // it is and pointers already handed out remain valid.
    p.pixels.resize(size_t(kW) * kH);
    return FennrelMenu::HostCanvas{p.pixels.data(), kW, kH, 425, 0xFF171B25u};
}

std::string key_label(uint32_t action, const char* fallback) {
    char label[32];
    host_keymap_label(action, label, sizeof label);
    return label[0] ? label : fallback;
}

// Shows the attached runtime menu if there is one, else a built-in page with the controller route.
// The runtime menu writes straight to the panel's pixels, the same memory the canvas draws on.
void draw_runtime_page(FennrelMenu::HostCanvas& c) {
    Panel& p = panel();
    c.fill_rect(0, 0, kW, kH, kBackground);
    if (p.runtime_ui) {
        // The stride is in bytes: 640 pixels of 4 bytes make 2560.
        marl_runtime_ui_render_argb8888(p.runtime_ui, p.pixels.data(), kW, kH, kW * 4);
        return;
    }
    char text[64];
    c.fill_rect(0, 0, kW, 54, kBand);
    c.draw_text(24, 16, "RUNTIME SETTINGS", kAccent, 2);
    std::snprintf(text, sizeof text, "%s MENU", key_label(kHostKeyRuntimeMenu, "F1").c_str());
    c.draw_text(480, 20, text, kKey, 1);
    c.draw_text(44, 96, "CONTROLLER ROUTE", kBright, 1);
    c.fill_rect(36, 124, 568, 96, 0xFF202631u);
    c.stroke_rect(36, 124, 568, 96, p.route_available ? kAccent : 0xFF596171u);
    c.draw_text(58, 146, "HOST CONTROLLER 1", kSoft, 1);
    c.draw_text(58, 174, "CONNECTED TO", kDim, 1);
    if (p.route_available) c.draw_text(360, 158, p.route_swapped ? "PORT 2" : "PORT 1", kAccent, 2);
    else c.draw_text(296, 158, "UNAVAILABLE", 0xFFFF6B6Bu, 2);
    // Unavailability is tested first, so a swapped flag is not shown while the route is disabled.
    const char* desc = !p.route_available ? "DISABLED DURING NETPLAY OR MULTITAP"
                       : p.route_swapped  ? "SWAPPED MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2"
                                          : "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1";
    c.draw_text(58, 236, desc, p.route_available ? kBright : kKey, 1);
    std::snprintf(text, sizeof text, "%s QUICK SWAP", key_label(kHostKeySwapControllerPorts, "F6").c_str());
    c.draw_text(58, 284, text, kSoft, 1);
    c.draw_text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kBright, 1);
    c.draw_text(58, 344, "ESC / BACK  RESUME GAME", kBright, 1);
    c.draw_text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kDim, 1);
}

// Reloads titles and pictures of all slots at each redraw. Replays and states share the same
// arrays, so switching between them must be followed by a redraw before the contents are used.
void read_slots() {
    Panel& p = panel();
    for (int s = 0; s < kSlots; ++s) {
        p.titles[s][0] = 0;
        if (p.replays) {
            int64_t mtime = 0;
            // Marks the picture as absent. If the callback succeeds but leaves this pixel alone,
            // its alpha stays 0 and the row falls back to a placeholder.
            p.thumbs[s][0] = 0;
            p.thumb_ok[s] = psx_savestate_menu_replay_info(s, p.titles[s], sizeof p.titles[s], &mtime, p.thumbs[s]) &&
                            (p.thumbs[s][0] >> 24) != 0;
        } else {
            p.thumb_ok[s] = savestate_read_thumb(s, p.thumbs[s], kThumbW, kThumbH) != 0;
        }
    }
}

// Why a slot cannot load, in the row's text column: wrapped at blanks into
// three lines of at most 36 characters (the last one shorter, clear of the
// row's SELECT), an ellipsis when more remains (the load names it whole).
void draw_reason(FennrelMenu::HostCanvas& c, int x, int y, const char* why) {
    const size_t n = std::strlen(why);
    size_t at = 0;
    for (int line = 0; line < 3 && at < n; ++line) {
        const size_t width = line < 2 ? 36 : 24;
        size_t end = std::min(n, at + width);
        if (end < n) {
            // Steps back to the last blank that fits. A word longer than the line has none, so it
            // is cut at the full width.
            size_t blank = end;
            while (blank > at && why[blank] != ' ') --blank;
            if (blank > at) end = blank;
        }
        std::string part(why + at, end - at);
        at = end;
        while (at < n && why[at] == ' ') ++at;
        // The ellipsis counts towards the width: 21 characters and three dots fill the 24 of the
        // last line.
        if (line == 2 && at < n) part = part.substr(0, std::min(part.size(), width - 3)) + "...";
        c.draw_text_full(x, y + 12 * line, part.c_str(), 0xFFB8BFCCu, 1);
    }
}

// Draws one row with its top edge at t. It relies on read_slots having filled the titles and
// thumbnails for the current page.
void draw_slot_row(FennrelMenu::HostCanvas& c, int slot, int t, bool selected) {
    Panel& p = panel();
    c.fill_rect(28, t, 584, 108, selected ? 0xFF2B2830u : 0xFF191D27u);
    c.stroke_rect(28, t, 584, 108, selected ? kAccent : 0xFF303746u);
    const uint32_t label_colour = selected ? kAccent : kBright;
    char text[64];
    std::snprintf(text, sizeof text, p.replays ? "REPLAY %02d" : "SLOT %02d", slot + 1);
    c.draw_text(46, t + 18, text, label_colour, 1);
    bool has_replay = false;
    int64_t mtime = 0;
    bool have_time = false;
    // A state slot as its load would find it: a file removed since it was
    // saved is an empty slot (its picture no longer stands for anything), a
    // file cut or damaged says why it cannot load.
    int check = 1;
    char why[320] = {};
    if (p.replays) {
        char title[97];
        // The null makes the lookup use its own scratch buffer, leaving the picture loaded by
        // read_slots untouched.
        uint32_t* thumb = nullptr;
        has_replay = psx_savestate_menu_replay_info(slot, title, sizeof title, &mtime, thumb) != 0;
        have_time = has_replay && mtime > 0;
    } else {
        check = savestate_slot_check(slot, why, sizeof why);
        have_time = check > 0 && savestate_slot_mtime(slot, &mtime) != 0;
    }
    // A slot that cannot load still shows its picture; an empty one does not, even if a thumbnail
    // was read.
    if (p.thumb_ok[slot] && check >= 0) {
        // Nearest sampling from 128 x 96 to 136 x 102. Integer division keeps the last pixel
        // inside the source: column 135 reads 127 and row 101 reads 95. The alpha is forced to
        // opaque.
        for (int y = 0; y < 102; ++y)
            for (int x = 0; x < 136; ++x)
                c.put(146 + x, t + 3 + y, p.thumbs[slot][(y * kThumbH / 102) * kThumbW + x * kThumbW / 136] | 0xFF000000u);
    } else {
        c.fill_rect(146, t + 3, 136, 102, 0xFF242A35u);
        c.stroke_rect(146, t + 3, 136, 102, 0xFF3A4352u);
        if (p.replays && has_replay) {
            // A disc of radius 12 (12 x 12 = 144) at the centre of the frame stands for a replay
            // without a picture.
            for (int dy = -12; dy <= 12; ++dy)
                for (int dx = -12; dx <= 12; ++dx)
                    if (dx * dx + dy * dy <= 144) c.put(214 + dx, t + 54 + dy, 0xFFE8262Au);
        } else {
            c.draw_text(197, t + 46, p.replays ? "---" : "NEW", 0xFF707887u, 1);
        }
    }
    if (p.replays) {
        char shown[64];
        psx_savestate_menu_printable_title(p.titles[slot], shown, sizeof shown);
        c.draw_text(306, t + 22, shown, label_colour, 1);
    }
    if (check == 0) {
        c.draw_text(306, t + 42, "CANNOT LOAD", 0xFFFF6B6Bu, 1);
        draw_reason(c, 306, t + 56, why);
    } else if (have_time) {
        const std::time_t tt = std::time_t(mtime);
        std::tm tm{};
        localtime_r(&tt, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    } else {
        std::snprintf(text, sizeof text, "%s", p.replays ? "EMPTY" : "NEW SLOT");
    }
    // With check 0 the buffer still holds the slot label, and the reason already takes this place.
    if (check != 0) c.draw_text(306, t + 42, text, selected ? 0xFFFFFFFFu : kSoft, 1);
    if (selected) c.draw_text(524, t + 82, "SELECT", kAccent, 1);
}

void draw_slot_page(FennrelMenu::HostCanvas& c) {
    Panel& p = panel();
    // Must come before the rows, which draw from what it loads.
    read_slots();
    c.fill_rect(0, 0, kW, 60, kBand);
    c.draw_text(24, 14, p.replays ? "REPLAYS" : "SAVE STATES", kAccent, 2);
    c.draw_text(330, 42, p.replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", kDim, 1);
    char text[64];
    std::snprintf(text, sizeof text, "%s MENU", key_label(kHostKeySaveStateMenu, "F7").c_str());
    c.draw_text(330, 16, text, kKey, 1);
    // The first visible slot as numbered on screen. The clamp keeps the selection in the middle
    // where it can: slot 5 shows indices 4 to 6, slot 0 shows 0 to 2 and slot 11 shows 9 to 11.
    // The upper bound 10 is kSlots - 2 and must follow it.
    const int first = std::clamp(p.slot, 1, 10);
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first, first + 2, kSlots);
    c.draw_text(24, 42, text, kDim, 1);
    for (int i = 0; i < 3; ++i) {
        const int slot = first - 1 + i;
        draw_slot_row(c, slot, 58 + 114 * i, slot == p.slot);
    }
    c.fill_rect(0, 410, kW, 70, kBand);
    c.draw_psx_button(32, 'd');
    c.draw_text(56, 428, "SLOT", kBright, 1);
    c.draw_psx_button(132, 'x');
    c.draw_text(156, 428, p.replays ? "PLAY" : "LOAD", kBright, 1);
    c.draw_psx_button(230, 's');
    c.draw_text(254, 428, p.replays ? "EXPORT" : "SAVE", kBright, 1);
    if (p.replays) {
        c.draw_psx_button(352, 't');
        c.draw_text(376, 428, "DELETE", kBright, 1);
        c.draw_psx_button(470, 'o');
        c.draw_text(494, 428, "BACK", kBright, 1);
    } else {
        c.draw_psx_button(352, 'o');
        c.draw_text(376, 428, "BACK", kBright, 1);
    }
    // One line serves three texts: the unavailable reason wins on the states page, then the
    // notice, then the key help.
    if (!p.replays && s_unavailable[0]) {
        c.draw_text(32, 454, s_unavailable, kAccent, 1);
    } else if (s_notice[0]) {
        c.fill_rect(0, 446, kW, 24, 0xFF3A3218u);
        c.draw_text(32, 454, s_notice, kAccent, 1);
    } else {
        c.draw_text(32, 454,
                    p.replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC"
                              : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
                    kKey, 1);
    }
}

}  // namespace

extern "C" {

// Clamps before comparing, so slot 99 becomes 11 and repeating it causes no redraw.
void psx_savestate_menu_set_state(int open, int slot) {
    const bool o = open != 0;
    const int s = std::clamp(slot, 0, kSlots - 1);
    if (!made_panel() && !o && s == 0) return;
    Panel& p = panel();
    if (o == p.open && s == p.slot) return;
    p.open = o;
    p.slot = s;
    p.valid = false;
}

void psx_savestate_menu_set_replays(int replays) {
    if (!made_panel() && replays == 0) return;
    Panel& p = panel();
    if (p.replays == (replays != 0)) return;
    p.replays = replays != 0;
    p.valid = false;
}

void psx_savestate_menu_set_notice(const char* text) { set_text(s_notice, text); }
void psx_savestate_menu_set_unavailable(const char* text) { set_text(s_unavailable, text); }

// Makes the panel if needed, as the count has to be kept even before the menu is first opened. The
// redraw reads the slots again.
void psx_savestate_menu_note_slots_changed(void) {
    ++panel().stale_marks;
    panel().valid = false;
}

uint64_t psx_savestate_menu_slots_changed_count(void) {
    const Panel* p = made_panel();
    return p ? p->stale_marks : 0;
}

// Flags are compared as booleans, so 1 and 2 count as the same state.
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available) {
    if (!made_panel() && !open && !swapped && !available) return;
    Panel& p = panel();
    if (p.runtime_open == (open != 0) && p.route_swapped == (swapped != 0) && p.route_available == (available != 0))
        return;
    p.runtime_open = open != 0;
    p.route_swapped = swapped != 0;
    p.route_available = available != 0;
    p.valid = false;
}

// Stores the pointer without taking ownership here. The menu must outlive its use by the page, so
// detach it with null or a reset before destroying it.
void psx_savestate_menu_set_runtime_ui(MarlRuntimeUi* ui) {
    if (!made_panel() && !ui) return;
    if (panel().runtime_ui == ui) return;
    panel().runtime_ui = ui;
    panel().valid = false;
}

void psx_savestate_menu_note_runtime_changed(void) {
    if (Panel* p = made_panel()) p->valid = false;
}

int psx_savestate_menu_needs_present(void) {
    const Panel* p = made_panel();
    return p && (p->open || p->runtime_open) ? 1 : 0;
}

// Each output may be null. The unavailable flag comes from the text, so it is right even without a
// panel.
void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable) {
    const Panel* p = made_panel();
    if (open) *open = p && p->open ? 1 : 0;
    if (slot) *slot = p ? p->slot : 0;
    if (unavailable) *unavailable = s_unavailable[0] ? 1 : 0;
}

// Returns 1 with the panel's own buffer, which the next redraw overwrites, or 0 with a null
// pointer and zero sizes when no page is open.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h) {
    if (!psx_savestate_menu_needs_present()) {
        if (pixels) *pixels = nullptr;
        if (w) *w = 0;
        if (h) *h = 0;
        return 0;
    }
    Panel& p = panel();
    // The runtime settings page with a menu is drawn anew on every request.
    if (!p.valid || (p.runtime_open && p.runtime_ui)) {
        FennrelMenu::HostCanvas c = canvas();
        c.fill_rect(0, 0, kW, kH, kBackground);
        // The runtime settings page wins when both pages are open.
        if (p.runtime_open) draw_runtime_page(c);
        else draw_slot_page(c);
        p.valid = true;
    }
    if (pixels) *pixels = p.pixels.data();
    if (w) *w = kW;
    if (h) *h = kH;
    return 1;
}

void psx_savestate_menu_set_replay_info(PsxReplaySlotInfoFn fn) {
    s_replay_info.store(fn, std::memory_order_release);
    if (Panel* p = s_panel.load(std::memory_order_acquire)) p->valid = false;
}

// Clears title and time first, so a failed lookup leaves them empty; the thumbnail buffer is not
// cleared. Without a callback, or with a slot outside 0 to 11, it returns 0.
int psx_savestate_menu_replay_info(int slot, char* title, size_t title_size, int64_t* mtime, uint32_t* thumb) {
    if (title && title_size) title[0] = 0;
    if (mtime) *mtime = 0;
    PsxReplaySlotInfoFn fn = s_replay_info.load(std::memory_order_acquire);
    if (!fn || slot < 0 || slot >= kSlots) return 0;
    char buf[97] = {};
    // Gives the callback a full-size buffer to write to when the caller wants no picture.
    uint32_t scratch[kThumbW * kThumbH];
    int64_t t = 0;
    if (!fn(slot, buf, sizeof buf, &t, thumb ? thumb : scratch)) return 0;
    if (title && title_size) std::snprintf(title, title_size, "%s", buf);
    if (mtime) *mtime = t;
    return 1;
}

// Reduces UTF-8 to ASCII for display: a middle dot (C2 B7) becomes a hyphen, and another
// multi-byte character becomes one question mark, so C3 A9 gives a single "?".
void psx_savestate_menu_printable_title(const char* title, char* out, size_t size) {
    if (!out || size == 0) return;
    std::string s;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(title ? title : ""); *c;) {
        if (*c < 0x80) {
            s += char(*c++);
            continue;
        }
        if (c[0] == 0xC2 && c[1] == 0xB7) {
            s += '-';
            c += 2;
            continue;
        }
        // One "?" for the whole sequence: the lead byte and its continuations.
        ++c;
        while ((*c & 0xC0) == 0x80) ++c;
        s += '?';
    }
    // Cuts after the conversion, when one byte is one character: 40 characters become 34 and two
    // dots, 36 in all.
    if (s.size() > 36) s = s.substr(0, 34) + "..";
    std::snprintf(out, size, "%s", s.c_str());
}

// Returns 1 when the request was accepted, else 0. A slot out of range is refused silently; the
// mode, netplay and empty slot refusals put up a notice.
int savestate_submit_slot(int slot, int save) {
    if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT) return 0;
    if (!savestate_configured() || savestate_title_blocked()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return 0;
    }
    const bool netplay = psx_netplay_active() != 0;
    // Tested before the general netplay refusal, which would otherwise hide this message.
    if (slot == SAVESTATE_QUICK_SLOT && netplay) {
        host_osd_push("Use the Save states menu during netplay", 1800);
        return 0;
    }
    if (netplay) {
        // This build has no netplay session to ask for a shared save or load.
        host_osd_push("Save states are host-only in netplay", 1500);
        return 0;
    }
    if (save) return savestate_request_save(slot) ? 1 : 0;
    // A slot that is taken but has no existing state still goes to the load request instead of
    // being reported as empty. The input guard is armed before the load is requested.
    if (savestate_slot_exists(slot) || savestate_slot_taken(slot)) {
        psx_frontend_arm_input_guard();
        return savestate_request_load(slot) ? 1 : 0;
    }
    char text[32];
    if (slot == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "No quick save exists");
    else std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
    host_osd_push(text, 1200);
    return 0;
}

// Returns the panel to its defaults without freeing it. The replay callback and the slot change
// count are kept.
void psx_savestate_menu_reset(void) {
    s_notice[0] = s_unavailable[0] = 0;
    if (!made_panel()) return;  // a fresh panel holds the rest
    Panel& p = panel();
    p.open = false;
    p.slot = 0;
    p.replays = false;
    p.runtime_open = false;
    p.route_swapped = p.route_available = false;
    p.runtime_ui = nullptr;
    p.valid = false;
}

}  // extern "C"
