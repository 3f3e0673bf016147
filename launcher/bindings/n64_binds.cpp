/*
 * Holds the N64 bindings for keyboard and shared pad in one table, s_n64, indexed by device, input
 * and slot, and mirrors it in a text file. The first get, set or reset loads the table, defaults
 * first and the file's lines over them; each accepted change then rewrites the whole file from the
 * table. A failed write is reported on standard error and the change stays in memory. The
 * vui_n64_pad_binds functions are separate: they serve the per-controller file by passing
 * kN64PadLayout to the shared pad code and do not touch s_n64.
 */
#include "launcher/bindings/n64_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/ini_text.h"
#include "launcher/bindings/pad_binds.h"
#include "platform/sdl/sdl_library.h"

namespace {

// `kind` is an index into kN64Field, from 0 for unbound to 7, and `code` is the scancode, button
// or axis number. The direction of an axis is part of the kind, so {4, 3} is "axis-:3".
struct N64Bind {
    int32_t kind, code;
};

// These names are the file format and are matched exactly, case included. Their order is the input
// index shared by both default tables and by the two pad tables further down.
const char* const kN64InputKey[kN64Inputs] = {"A",         "B",          "Z",          "START",     "DPAD_UP",
                                              "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",         "R",
                                              "C_UP",      "C_DOWN",     "C_LEFT",     "C_RIGHT",   "STICK_UP",
                                              "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kN64DeviceName[2] = {"kb", "pad"};
// The position is the `kind` value. Reordering the names would change the meaning of the default
// tables and of the cases in vui_n64_binds_label.
const char* const kN64Field[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr N64Bind kN64None = {0, -1};
// Every input has a bound slot 0 here and in the pad table. n64_save relies on that to write a
// slot-0 line for each input, bound or not.
const N64Bind kN64DefaultsKb[kN64Inputs][2] = {
    {{1, 27}, kN64None}, {{1, 29}, kN64None}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kN64None},
    {{1, 81}, kN64None}, {{1, 80}, kN64None}, {{1, 79}, kN64None}, {{1, 20}, kN64None}, {{1, 8}, kN64None},
    {{1, 12}, kN64None}, {{1, 14}, kN64None}, {{1, 13}, kN64None}, {{1, 15}, kN64None}, {{1, 26}, kN64None},
    {{1, 22}, kN64None}, {{1, 4}, kN64None},  {{1, 7}, kN64None}};
const N64Bind kN64DefaultsPad[kN64Inputs][2] = {
    {{2, 0}, kN64None},  {{2, 1}, kN64None},  {{3, 4}, {3, 5}},   {{2, 6}, kN64None},  {{2, 11}, kN64None},
    {{2, 12}, kN64None}, {{2, 13}, kN64None}, {{2, 14}, kN64None}, {{2, 9}, kN64None},  {{2, 10}, kN64None},
    {{4, 3}, kN64None},  {{3, 3}, kN64None},  {{4, 2}, kN64None},  {{3, 2}, kN64None},  {{4, 1}, kN64None},
    {{3, 1}, kN64None},  {{4, 0}, kN64None},  {{3, 0}, kN64None}};

const char kN64CfgHeader[] =
    "# Fennrel N64 input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// Set by the first load, even when the file is missing, so the defaults then serve without another
// attempt to read it.
bool s_n64_loaded = false;
N64Bind s_n64[2][kN64Inputs][2];

void n64_defaults(int device) {
    std::memcpy(s_n64[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_n64[device]);
}

const char* n64_path(const char* path) { return path && *path ? path : "input.cfg"; }

// Accepts a whole decimal number only: "12a" fails because parsing stops before the end. `out` is
// written only on success.
bool n64_decimal(const std::string& text, int32_t* out) {
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    *out = int32_t(v);
    return true;
}

// Takes a line such as "pad.START.0=button:6" apart into device 1, input 3, slot 0 and binding {2,
// 6}. Nothing is trimmed, so a space before the "=" makes the slot "0 " and the line is ignored. A
// line that does not parse changes nothing, and the earlier value or default stays.
void n64_read_line(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string lhs = line.substr(0, eq), value = line.substr(eq + 1);
    const size_t dot1 = lhs.find('.'), dot2 = lhs.rfind('.');
    // Equal positions mean a single dot, which cannot separate the three parts.
    if (dot1 == std::string::npos || dot1 == dot2) return;
    const std::string dev = lhs.substr(0, dot1), input = lhs.substr(dot1 + 1, dot2 - dot1 - 1), slot = lhs.substr(dot2 + 1);
    int device = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int index = -1;
    for (int i = 0; i < kN64Inputs; ++i)
        if (input == kN64InputKey[i]) index = i;
    if (device < 0 || index < 0 || (slot != "0" && slot != "1")) return;
    N64Bind b = kN64None;
    if (value != "none") {
        const size_t colon = value.find(':');
        if (colon == std::string::npos) return;
        const std::string field = value.substr(0, colon);
        int kind = -1;
        // Starts at 1 because "none" takes no code; "none:5" is therefore rejected.
        for (int k = 1; k < 8; ++k)
            if (field == kN64Field[k]) kind = k;
        int32_t code = 0;
        if (kind < 0 || !n64_decimal(value.substr(colon + 1), &code)) return;
        b = {kind, code};
    }
    const int s = slot == "1" ? 1 : 0;
    // For keyboard Z the defaults are 225 and 44. A file with only "kb.Z.0=key:44" must end with
    // 44 alone, so the default in slot 1 has to go as well; a "kb.Z.1" line after it fills that
    // slot again.
    s_n64[device][index][s] = b;
    // A slot-0 line starts the input afresh: its slot 1 must follow it.
    if (s == 0) s_n64[device][index][1] = kN64None;
}

// Discards the table in memory, including changes that could not be written. Defaults go in first
// because the file may lack lines for some inputs.
void n64_load(const char* path) {
    n64_defaults(0);
    n64_defaults(1);
    s_n64_loaded = true;
    std::istringstream in = fennrel::launcher_bindings::ini_stream(n64_path(path));
    std::string line;
    // A missing or refused file gives a stream that has already failed, so the loop is skipped and
    // the defaults stand.
    while (in && std::getline(in, line)) {
        if (line.size() > 255) line.resize(255);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        n64_read_line(line);
    }
}

// The path matters only for the first load. After that the table is kept, and only
// vui_n64_binds_init reads a file again.
void n64_ensure(const char* path) {
    if (!s_n64_loaded) n64_load(path);
}

// Builds the file from the header and the table alone, so comments or unknown lines added by hand
// are not carried over.
void n64_save(const char* path) {
    // A folder, FIFO or device in the file's place is left alone.
    if (psx_file::Outcome kind; !psx_file::replaceable(n64_path(path), psx_file::kIniCap, kind)) {
        std::fprintf(stderr, "[Bindings] %s is not written (%s)\n", n64_path(path), kind.reason().c_str());
        return;
    }
    std::string out = kN64CfgHeader;
    char row[96];
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const N64Bind b = s_n64[d][i][s];
                const N64Bind def = (d == 0 ? kN64DefaultsKb : kN64DefaultsPad)[i][s];
                // An unbound input whose default is bound is written as
                // "none": with no line at all the next read would bind the
                // default again and the player's unbinding would be lost.
                if (b.kind == 0 && def.kind == 0) continue;
                // The setter stores any kind it is given, so one outside 1 to 7 is written as
                // "none" here instead of indexing past kN64Field.
                if (b.kind <= 0 || b.kind > 7)
                    std::snprintf(row, sizeof row, "%s.%s.%d=none\n", kN64DeviceName[d], kN64InputKey[i], s);
                else
                    std::snprintf(row, sizeof row, "%s.%s.%d=%s:%d\n", kN64DeviceName[d], kN64InputKey[i], s,
                                  kN64Field[b.kind], int(b.code));
                out += row;
            }
    std::string error;
    if (!FennrelV4::replace_file_atomically(n64_path(path), out, &error))
        std::fprintf(stderr, "[Bindings] could not write %s: %s\n", n64_path(path), error.c_str());
}

bool n64_in_range(int32_t device, int32_t input, int32_t slot) {
    return device >= 0 && device <= 1 && input >= 0 && input < kN64Inputs && slot >= 0 && slot <= 1;
}

const char* const kN64PadKeyName[kN64Inputs] = {"a",        "b",         "z",          "start",     "dpad_up",
                                                "dpad_down", "dpad_left", "dpad_right", "l",         "r",
                                                "c_up",     "c_down",    "c_left",     "c_right",   "stick_up",
                                                "stick_down", "stick_left", "stick_right"};
// Default sources for the per-controller file, in the order of kN64PadKeyName. The sign after an
// axis name is its direction. Z has one source here, while kN64DefaultsPad gives it two.
const char* const kN64PadDefaults[kN64Inputs] = {"a",       "b",       "lefttrigger+", "start",        "dpup",
                                                 "dpdown",  "dpleft",  "dpright",      "leftshoulder", "rightshoulder",
                                                 "righty-", "righty+", "rightx-",      "rightx+",      "lefty-",
                                                 "lefty+",  "leftx-",  "leftx+"};
const char kN64Seed[] =
    "; Fennrel N64 input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

}  // namespace

extern "C" {

// The initialiser goes by position, so it must follow the field order of VuiPadBindLayout. Both
// name tables need kN64Inputs entries, the count passed with them.
const VuiPadBindLayout kN64PadLayout = {kN64PadKeyName, kN64PadDefaults, kN64Inputs, 4, 15, 0, kN64Seed, nullptr, 4};

void vui_n64_binds_init(const char* path) { n64_load(path); }

// An index out of range reads as unbound, kind 0 and code -1. Either output pointer may be null.
void vui_n64_binds_get(const char* path, int32_t device, int32_t input, int32_t slot, int32_t* kind, int32_t* code) {
    n64_ensure(path);
    const N64Bind b = n64_in_range(device, input, slot) ? s_n64[device][input][slot] : kN64None;
    if (kind) *kind = b.kind;
    if (code) *code = b.code;
}

// Kind 0 drops the given code and stores -1, so unbound entries look alike. Setting slot 0 leaves
// slot 1 as it is, unlike reading a slot-0 line from the file.
void vui_n64_binds_set(const char* path, int32_t device, int32_t input, int32_t slot, int32_t kind, int32_t code) {
    n64_ensure(path);
    if (!n64_in_range(device, input, slot)) return;
    s_n64[device][input][slot] = kind == 0 ? kN64None : N64Bind{kind, code};
    n64_save(path);
}

// Only the chosen device returns to its defaults, but the file is rewritten for both.
void vui_n64_binds_reset_device(const char* path, int32_t device) {
    n64_ensure(path);
    if (device < 0 || device > 1) return;
    n64_defaults(device);
    n64_save(path);
}

// Text longer than `size` is cut and still terminated. Kind 4 with code 3, the pad default of
// C_UP, gives "R-Stick Up".
void vui_n64_binds_label(int32_t kind, int32_t code, char* out, int32_t size) {
    if (!out || size <= 0) return;
    static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                             "Start", "L3", "R3",     "LB",         "RB",         "D-Pad Up",
                                             "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    // Entries 4 and 5 are the triggers, which have the same name in both directions.
    static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    const size_t n = size_t(size);
    switch (kind) {
        case 1: {
            // Scancode 0, one past SDL's range and one SDL has no name for all fall back to the
            // number, as in "Key 0".
            const char* name = code > 0 && code < SDL_NUM_SCANCODES
                                   ? fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(code))
                                   : nullptr;
            if (name && *name) std::snprintf(out, n, "%s", name);
            else std::snprintf(out, n, "Key %d", int(code));
            return;
        }
        case 2: std::snprintf(out, n, "%s", code >= 0 && code <= 14 ? kButtons[code] : "Button"); return;
        case 3: std::snprintf(out, n, "%s", code >= 0 && code <= 5 ? kAxisPlus[code] : "Axis+"); return;
        case 4: std::snprintf(out, n, "%s", code >= 0 && code <= 5 ? kAxisMinus[code] : "Axis-"); return;
        // Kinds 5 to 7 show the raw number, since the name tables above cover only kinds 2 to 4.
        case 5: std::snprintf(out, n, "Btn %d", int(code)); return;
        case 6: std::snprintf(out, n, "Axis %d+", int(code)); return;
        case 7: std::snprintf(out, n, "Axis %d-", int(code)); return;
        default: std::snprintf(out, n, "\xE2\x80\x94"); return;
    }
}

// The per-controller file is input.ini, apart from the input.cfg that n64_path falls back to.
void vui_n64_pad_binds_path(const char* keybinds_path, char* out, int32_t size) {
    vui_pad_binds_sibling_path(keybinds_path, "input.ini", out, size);
}
void vui_n64_pad_binds_source(const char* path, const char* guid, int32_t input, char* out, int32_t size) {
    vui_pad_binds_label(&kN64PadLayout, path, guid, input, out, size);
}
void vui_n64_pad_binds_init(const char* path) { vui_pad_binds_init(&kN64PadLayout, path); }
// The axis direction is an argument of its own here, whereas vui_n64_binds_set has it within the
// kind.
void vui_n64_pad_binds_set(const char* path, const char* guid, int32_t input, int32_t kind, int32_t code,
                           int32_t direction) {
    vui_pad_binds_set(&kN64PadLayout, path, guid, input, kind, code, direction);
}
void vui_n64_pad_binds_reset(const char* path, const char* guid) { vui_pad_binds_reset(&kN64PadLayout, path, guid); }
void vui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int32_t deadzone) {
    vui_pad_binds_remember(&kN64PadLayout, path, guid, name, deadzone);
}
void vui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int32_t custom,
                                    int32_t deadzone) {
    vui_pad_binds_save_profile(&kN64PadLayout, path, guid, name, custom, deadzone);
}
void vui_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
    vui_pad_binds_rename(&kN64PadLayout, path, guid, name);
}
void vui_n64_pad_binds_delete(const char* path, const char* guid) { vui_pad_binds_delete(&kN64PadLayout, path, guid); }
int32_t vui_n64_pad_binds_known_count(const char* path) { return vui_pad_binds_known_count(&kN64PadLayout, path); }
int32_t vui_n64_pad_binds_known_at(const char* path, int32_t index, char* guid, int32_t guid_size, char* name,
                                   int32_t name_size) {
    return vui_pad_binds_known_at(&kN64PadLayout, path, index, guid, guid_size, name, name_size);
}
void vui_n64_pad_binds_name(const char* path, const char* guid, char* out, int32_t size) {
    vui_pad_binds_name(&kN64PadLayout, path, guid, out, size);
}
int32_t vui_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
    return vui_pad_binds_name_is_custom(&kN64PadLayout, path, guid);
}
int32_t vui_n64_pad_binds_deadzone(const char* path, const char* guid) {
    return vui_pad_binds_deadzone(&kN64PadLayout, path, guid);
}

}  // extern "C"
