/*
 * Keeps one display text per hotkey in g_text and one config path in g_config, and turns key
 * presses into combination text and back. reload_hotkey_display fills the texts from the defaults
 * and then from the file; the set functions build a list with format_hotkey and hand it to
 * write_list, which updates the file and g_text together. Slots are not stored apart but split out
 * of the text on each call. launcher_binds_set_config_path only stores the path, so
 * reload_hotkey_display has to follow it before the texts match the new file.
 */
#include "launcher/bindings/hotkeys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/input/keymap_file.h"
#include "platform/input/keys.h"
#include "launcher/bindings/ini_text.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_file.h"
#include "platform/sdl/sdl_library.h"

namespace {

constexpr int kHotkeys = 27;
// Each mask holds the left and the right bit of SDL's modifier state, so either key of a pair
// counts. format_hotkey tests for a shared bit, while hotkey_token returns the whole mask.
constexpr uint32_t kCtrl = 0x00C0, kAlt = 0x0300, kShift = 0x0003;

// The position in this table is the hotkey index for callers, kHotkeyDef, g_text and the bits of
// the reset mask, so the tables must keep the same order.
const char* const kHotkeyKey[kHotkeys] = {
    "Fullscreen",   "Reset",        "Pause",         "PauseDimmed",   "Turbo",        "WindowBigger",
    "WindowSmaller", "VolumeUp",    "VolumeDown",    "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",  "SolarLive",    "Rewind",        "SaveStateMenu", "OpenLauncher", "TurboToggle",
    "QuickSave",    "QuickLoad",    "Scanlines",     "ReplayRecord",  "AnalogMode",   "RuntimeMenu",
    "SwapControllerPorts", "MouseCapture", "CaptureMark"};

// An empty default leaves the text empty until the file has a line for that key; a reset writes it
// as "None".
const char* const kHotkeyDef[kHotkeys] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",   "Tab",     "",         "",    "Keypad +", "Keypad -",
    "F",          "R",      "",        "",    "",        "F8",       "F7",  "Ctrl+L",   "F9",
    "F5",         "Shift+F5", "F6",    "F12", "F3",      "F1",       "Ctrl+F6", "Ctrl+F10", "Ctrl+M"};

// For psx, index 0 (Fullscreen) and index 16 (OpenLauncher) differ from the table. A null model or
// profile gets the common defaults.
const char* default_of(const LauncherModel* m, int i) {
    const bool psx = m && m->profile && std::strcmp(m->profile->id, "psx") == 0;
    if (psx && i == 0) return "F11,Alt+Return,Ctrl+F";
    if (psx && i == 16) return "Ctrl+L,F10";
    return kHotkeyDef[i];
}

char g_text[kHotkeys][260];
char g_config[1024] = "config.ini";

bool blank(char c) { return c == ' ' || c == '\t'; }
size_t lead(const std::string& l) {
    size_t i = 0;
    while (i < l.size() && blank(l[i])) ++i;
    return i;
}
bool ieq(std::string_view a, std::string_view b) { return fennrel::launcher_bindings::ini_iequal(a, b); }
std::string hotkey_trim(std::string_view t, std::string_view chars = " \t") {
    return fennrel::launcher_bindings::ini_trim(t, chars);
}

void set_text(int i, const char* text) { std::snprintf(g_text[i], sizeof g_text[i], "%s", text); }

// True when the game's hotkey map reads the token ("Ctrl+F5", "PLUS"): the
// same modifier words and key names, so the page never offers or shows a
// key a run would refuse as unknown.
bool game_reads(const std::string& token) {
    std::string t = hotkey_trim(token);
    // Passes repeat until one strips nothing, so the order of modifiers does not matter:
    // "Shift+Ctrl+F5" loses "Shift+" in the first pass and "Ctrl+" in the second.
    for (bool more = true; more;) {
        more = false;
        for (const char* prefix : {"Ctrl+", "Alt+", "Shift+"}) {
            const size_t n = std::strlen(prefix);
            if (t.size() > n && ieq(std::string_view(t).substr(0, n), prefix)) {
                t.erase(0, n);
                more = true;
            }
        }
    }
    t = fennrel::input::keymap_key_from_word(hotkey_trim(t));
    return !t.empty() && fennrel::platform::key_from_name(t.c_str()) != 0;
}

// The list as a run binds it: the tokens the game reads, in order.
std::string game_list(const std::string& value) {
    std::string out;
    for (const std::string& piece : fennrel::input::keymap_split_list(value)) {
        if (!game_reads(piece)) continue;
        if (!out.empty()) out += ",";
        out += piece;
    }
    return out;
}

// An empty list is stored as the word "None" because a key with no line would show its default
// again at the next reload.
void write_list(int index, const std::string& list) {
    launcher_ini_kv_write(g_config, "KeyMap", kHotkeyKey[index], list.empty() ? "None" : list.c_str());
    set_text(index, list.empty() ? "(unbound)" : list.c_str());
}

}  // namespace

extern "C" {

void launcher_binds_set_config_path(const char* path) {
    std::snprintf(g_config, sizeof g_config, "%s", path && *path ? path : "config.ini");
}

// The pointer leads into g_text, so a later set or reload changes the text behind it.
const char* launcher_binds_hotkey_text(int32_t index) {
    return index >= 0 && index < kHotkeys ? g_text[index] : "";
}

const char* launcher_binds_hotkey_key(int32_t index) {
    return index >= 0 && index < kHotkeys ? kHotkeyKey[index] : nullptr;
}

void reload_hotkey_display(LauncherModel* model) {
    for (int i = 0; i < kHotkeys; ++i) set_text(i, default_of(model, i));
    // The reader the game's hotkey map uses: the page shows what a run binds.
    const fennrel::input::KeyMapText text = fennrel::input::keymap_read_file(g_config);
    for (const fennrel::input::KeyMapLine& l : text.lines) {
        for (int i = 0; i < kHotkeys; ++i) {
            if (!ieq(l.key, kHotkeyKey[i])) continue;
            // Keys the game does not know bind nothing there: not shown.
            const std::string bound = game_list(l.value);
            // When a key occurs on several lines, the last one wins, since each match overwrites
            // the text.
            set_text(i, bound.empty() ? "(unbound)" : bound.c_str());
        }
    }
}

// Every refusal leaves `out` empty, which is how the set functions tell a key that cannot be
// bound. Key 0 also gives an empty text, and they take that as a request to unbind.
void format_hotkey(int32_t key, uint32_t modifiers, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const char* name = key != 0 ? fennrel::platform::sdl().SDL_GetKeyName(SDL_Keycode(key)) : nullptr;
    if (!name || !*name) return;
    // A key whose name would not read back inside a list has a word instead.
    const std::string word = fennrel::input::keymap_key_word(name);
    // A key the game's map has no name for ("(", "SoftLeft") is not offered.
    if (!game_reads(word)) return;
    // Modifiers come out in a fixed order: F5 with modifiers 0x0041 gives "Ctrl+Shift+F5". The cap
    // of 64 matches the size of one slot text.
    std::snprintf(out, std::min<size_t>(size, 64), "%s%s%s%s", modifiers & kCtrl ? "Ctrl+" : "",
                  modifiers & kAlt ? "Alt+" : "", modifiers & kShift ? "Shift+" : "", word.c_str());
}

// Reads one combination, not a list. "Ctrl+Shift+F5" gives modifiers 0x00C3, the full masks, so
// left and right keys compare equal. When no key is recognised the result is 0 and `key` receives
// SDLK_UNKNOWN.
int32_t hotkey_token(const char* text, int32_t* key, uint32_t* modifiers) {
    char cut[64];
    std::snprintf(cut, sizeof cut, "%s", text ? text : "");
    std::string t = cut;
    t.erase(0, lead(t));
    uint32_t mods = 0;
    for (bool more = true; more;) {
        more = false;
        for (const auto& [prefix, bits] : {std::pair<const char*, uint32_t>{"Ctrl+", kCtrl}, {"Alt+", kAlt},
                                           {"Shift+", kShift}}) {
            const size_t n = std::strlen(prefix);
            if (t.size() >= n && ieq(t.substr(0, n), prefix)) {
                t.erase(0, n);
                mods |= bits;
                more = true;
            }
        }
    }
    t = fennrel::input::keymap_key_from_word(hotkey_trim(t));
    const SDL_Keycode k = t.empty() ? SDLK_UNKNOWN : fennrel::platform::sdl().SDL_GetKeyFromName(t.c_str());
    if (key) *key = int32_t(k);
    if (modifiers) *modifiers = mods;
    return k != SDLK_UNKNOWN ? 1 : 0;
}

// Compares meaning rather than spelling, so case and modifier order are ignored. A text without a
// known key equals nothing, not even itself.
int32_t launcher_binds_hotkeys_equal(const char* a, const char* b) {
    int32_t ka = 0, kb = 0;
    uint32_t ma = 0, mb = 0;
    return hotkey_token(a, &ka, &ma) && hotkey_token(b, &kb, &mb) && ka == kb && ma == mb ? 1 : 0;
}

int32_t launcher_binds_hotkey_slots(LauncherModel* model, int32_t index, char (*out)[64]) {
    if (!model || index < 0 || index >= kHotkeys) return 0;
    int32_t n = 0;
    for (const std::string& piece : fennrel::input::keymap_split_list(g_text[index])) {
        if (n == 4) break;
        if (out) std::snprintf(out[n], 64, "%s", piece.c_str());
        ++n;
    }
    return n;
}

void launcher_binds_set_hotkey(LauncherModel* model, int32_t index, int32_t key, uint32_t modifiers) {
    if (!model || index < 0 || index >= kHotkeys) return;
    char combo[64];
    format_hotkey(key, modifiers, combo, sizeof combo);
    if (key != 0 && !combo[0]) return;  // a key the game cannot bind: the binding stays
    write_list(index, combo);
}

void launcher_binds_set_hotkey_slot(LauncherModel* model, int32_t index, int32_t slot, int32_t key,
                                    uint32_t modifiers) {
    if (!model || index < 0 || index >= kHotkeys) return;
    char current[4][64];
    const int32_t count = launcher_binds_hotkey_slots(model, index, current);
    // `slot` may equal `count`, which appends. A larger one is refused, as the loop below would
    // then read entries of `current` that were never filled.
    if (slot < 0 || slot > 3 || slot > count) return;
    char combo[64];
    format_hotkey(key, modifiers, combo, sizeof combo);
    if (key != 0 && !combo[0]) return;  // a key the game cannot bind: the binding stays
    std::string list;
    for (int32_t i = 0; i <= std::max(count - 1, slot); ++i) {
        const char* entry = i == slot ? combo : current[i];
        // Skipping the empty entry closes the gap: clearing slot 0 of "F5,F6" leaves "F6", which
        // becomes slot 0.
        if (!*entry) continue;
        if (!list.empty()) list += ",";
        list += entry;
    }
    // The limit is what g_text can hold beside its terminator. Four entries of 63 characters and
    // three commas come to 255, so the list stays below it.
    if (list.size() > 259) list.resize(259);
    write_list(index, list);
}

// Bit n selects hotkey n, so mask 0x5 resets hotkeys 0 and 2. Only the file is written in the
// loop; the closing reload brings g_text into line with it.
void launcher_binds_reset_hotkeys(LauncherModel* model, uint32_t mask) {
    if (!model) return;
    launcher_model_cancel_hk_capture(model);
    for (int i = 0; i < kHotkeys; ++i)
        if (mask & (1u << i)) {
            const char* d = default_of(model, i);
            launcher_ini_kv_write(g_config, "KeyMap", kHotkeyKey[i], *d ? d : "None");
        }
    reload_hotkey_display(model);
}

}  // extern "C"
