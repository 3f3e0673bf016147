/*
 * Keeps two independent binding tables in memory, each backed by its own ini file: keys and
 * gamepad sources for four Genesis players, and two key slots for each GB action. A table is
 * loaded by its init or by the first get, set or reset, and after that the getters answer from
 * memory whatever path they are given. A setter changes the table and then rewrites the file at
 * the path of that call, replacing its own lines and leaving the rest in place. The GB table also
 * holds a key on one entry at most, while the Genesis table allows repeats.
 */
#include "launcher/bindings/genesis_gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/ini_text.h"
#include "platform/sdl/sdl_library.h"

namespace {

using fennrel::launcher_bindings::ini_trim;

// Kind 0 is unbound, 1 a gamepad button, 2 a gamepad axis. The direction is -1 or 1 for an axis
// and 0 for the other kinds.
struct GenPad {
    int32_t kind, code, direction;
};

// The place in this list is the button number used by the tables below. The names also form the
// file's keys, such as "key.Up" and "pad.Up", and are compared with their case.
const char* const kGenKeyName[kGenButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                              "C",  "Start", "X",   "Y",     "Z", "Mode"};
const int32_t kGenDefaultKeyP1[kGenButtons] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int32_t kGenDefaultKeyP2[kGenButtons] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const int32_t kGenDefaultPad[kGenButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// Set by gen_load; until then the tables hold zeros, which is why the public functions call
// gen_ensure before they touch them.
bool s_gen_loaded = false;
int32_t s_gen_keys[4][kGenButtons];
GenPad s_gen_pads[4][kGenButtons];

const char* gen_path(const char* path) { return path && *path ? path : "settings.ini"; }

// Players 0 and 1 have keys of their own, and players 2 and 3 start with none (0). The gamepad
// layout is the same for all four.
void gen_player_defaults(int p) {
    for (int b = 0; b < kGenButtons; ++b) {
        s_gen_keys[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
        s_gen_pads[p][b] = {1, kGenDefaultPad[b], 0};
    }
}

// The file's lines without their ends; none when it is missing. `writable`
// is false when the file is there but refused (a folder, a FIFO, past the
// cap): the writers then leave it as it is.
std::vector<std::string> gg_read_lines(const char* path, bool& writable) {
    std::vector<std::string> lines;
    std::string text;
    writable = fennrel::launcher_bindings::ini_writable(fennrel::launcher_bindings::ini_read(path, text));
    std::istringstream in(std::move(text));
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Each line gets a plain newline, so a file with CR LF ends comes out with LF alone.
bool gg_write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    std::string error;
    if (FennrelV4::replace_file_atomically(path, out, &error)) return true;
    std::fprintf(stderr, "[Bindings] could not write %s: %s\n", path, error.c_str());
    return false;
}

// True when `line`, after spaces and tabs, is `key`, optional spaces and
// tabs, then "=".
bool gg_key_line(const std::string& line, const std::string& key) {
    // The next character after the key that is no space or tab must be "=", so a longer name with
    // the same start is no match: "key.X" finds "key.X = 4" but not "key.X2 = 4".
    const size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line.compare(a, key.size(), key) != 0) return false;
    const size_t e = line.find_first_not_of(" \t", a + key.size());
    return e != std::string::npos && line[e] == '=';
}

bool gg_section_line(const std::string& line) {
    const size_t a = line.find_first_not_of(" \t");
    return a != std::string::npos && line[a] == '[';
}

// The text form that gen_load parses: code 4 with direction -1 becomes "axis:4:-". The two must
// change together.
std::string gen_pad_value(const GenPad& p) {
    char v[48];
    if (p.kind == 1) std::snprintf(v, sizeof v, "button:%d", int(p.code));
    else if (p.kind == 2) std::snprintf(v, sizeof v, "axis:%d:%c", int(p.code), p.direction < 0 ? '-' : '+');
    else std::snprintf(v, sizeof v, "none");
    return v;
}

void gen_load(const char* path) {
    // Defaults go in first, so a button the file does not name keeps its default. The flag is set
    // before the file is read, so a file that yields no lines is not tried again at each call.
    for (int p = 0; p < 4; ++p) gen_player_defaults(p);
    s_gen_loaded = true;
    std::istringstream in = fennrel::launcher_bindings::ini_stream(gen_path(path));
    int player = -1;
    std::string raw;
    while (in && std::getline(in, raw)) {
        if (raw.size() > 511) raw.resize(511);
        const std::string line = ini_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            // A section that is none of input.p1 to input.p4 leaves -1, and its lines are skipped
            // until the next header.
            player = -1;
            for (int p = 0; p < 4; ++p)
                if (name == "input.p" + std::to_string(p + 1)) player = p;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        const std::string key = ini_trim(std::string_view(line).substr(0, eq));
        const std::string value = ini_trim(std::string_view(line).substr(eq + 1));
        if (key.rfind("key.", 0) == 0) {
            const int b = gen_button_by_name(key.c_str() + 4);
            // Text that does not start with a number gives 0, which is unbound. Of two lines for
            // one button the later wins.
            if (b >= 0) s_gen_keys[player][b] = int32_t(std::strtol(value.c_str(), nullptr, 10));
        } else if (key.rfind("pad.", 0) == 0) {
            const int b = gen_button_by_name(key.c_str() + 4);
            if (b < 0) continue;
            // Starts as unbound, so "none" and any form not known below clear the default.
            GenPad pad = {0, 0, 0};
            if (value.rfind("button:", 0) == 0) {
                pad = {1, int32_t(std::strtol(value.c_str() + 7, nullptr, 10)), 0};
            } else if (value.rfind("axis:", 0) == 0) {
                // The direction is the character after the last colon: in "axis:4:-" that is "-",
                // giving -1, while strtol stops at the second colon and gives 4. Without a
                // direction, as in "axis:4", the character is "4" and the axis counts as positive.
                const size_t last = value.rfind(':');
                const bool minus = last + 1 < value.size() && value[last + 1] == '-';
                pad = {2, int32_t(std::strtol(value.c_str() + 5, nullptr, 10)), minus ? -1 : 1};
            }
            s_gen_pads[player][b] = pad;
        }
    }
}

// The path matters only for the first load; a call with another path later does not read that
// file.
void gen_ensure(const char* path) {
    if (!s_gen_loaded) gen_load(path);
}

// Writes one player's section and leaves the other lines where they are. An existing entry is
// replaced in place, a missing one is added to the section, and a missing section goes to the end
// of the file.
void gen_write_player(const char* path, int p) {
    const char* file = gen_path(path);
    bool writable = true;
    std::vector<std::string> lines = gg_read_lines(file, writable);
    if (!writable) return;
    const std::string header = "[input.p" + std::to_string(p + 1) + "]";
    std::vector<std::pair<std::string, std::string>> want;  // key, whole line
    for (int b = 0; b < kGenButtons; ++b)
        want.emplace_back(std::string("key.") + kGenKeyName[b],
                          std::string("key.") + kGenKeyName[b] + " = " + std::to_string(s_gen_keys[p][b]));
    for (int b = 0; b < kGenButtons; ++b)
        want.emplace_back(std::string("pad.") + kGenKeyName[b],
                          std::string("pad.") + kGenKeyName[b] + " = " + gen_pad_value(s_gen_pads[p][b]));
    // lines.size() stands for "not found". The header is compared with its closing bracket, so
    // "[input.p1]" does not match "[input.p10]".
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); ++i) {
        const size_t a = lines[i].find_first_not_of(" \t");
        if (a != std::string::npos && lines[i].compare(a, header.size(), header) == 0) head = i;
    }
    if (head == lines.size()) {
        // One blank line separates the new section from the text before it, unless the file is
        // empty or already ends with a blank line.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto& w : want) lines.push_back(w.second);
        gg_write_lines(file, lines);
        return;
    }
    for (const auto& w : want) {
        // The end of the section is looked up again for each entry, because the inserts and erases
        // of earlier entries move it.
        size_t end = head + 1;
        while (end < lines.size() && !gg_section_line(lines[end])) ++end;
        size_t hit = end;
        for (size_t i = head + 1; i < end && hit == end; ++i)
            if (gg_key_line(lines[i], w.first)) hit = i;
        // `hit` stays at `end` when the key has no line yet. Repeats are erased from the back, so
        // the indexes still to be checked do not shift.
        if (hit < end) {
            lines[hit] = w.second;
            // A later line of the same key would win when the file is read:
            // it goes, so the value written is the value read back.
            for (size_t i = end; i-- > hit + 1;)
                if (gg_key_line(lines[i], w.first)) lines.erase(lines.begin() + std::ptrdiff_t(i));
            continue;
        }
        // The new line goes behind the last line with text, so blank lines before the next section
        // stay there. With the header at 0, entries at 1 to 3, a blank at 4 and the next header at
        // 5, it is inserted at 4. In an empty section it follows the header.
        size_t after = head;
        for (size_t i = head + 1; i < end; ++i)
            if (lines[i].find_first_not_of(" \t") != std::string::npos) after = i;
        lines.insert(lines.begin() + std::ptrdiff_t(after + 1), w.second);
    }
    gg_write_lines(file, lines);
}

// GB.
const char* const kGbActionName[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Slot 0 and slot 1 of each action, 0 for an empty slot. No code appears twice, as gb_load expects
// one holder for each key.
const int32_t kGbDefaults[kGbActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};
bool s_gb_loaded = false;
int32_t s_gb_keys[kGbActions][2];

const char* gb_path(const char* path) { return path && *path ? path : "runtime_prefs.ini"; }

// Action 4 in slot 1 gives "keyboard.a.1". Reader and writer both build the key here, so they
// agree on its form.
std::string gb_key(int action, int slot) { return "keyboard." + std::string(kGbActionName[action]) + "." + std::to_string(slot); }

// Empties each other entry that holds the code. 0 is left out because many entries may be empty at
// once.
void gb_take_key(int32_t code, int action, int slot) {
    if (code == 0) return;
    for (int a = 0; a < kGbActions; ++a)
        for (int s = 0; s < 2; ++s)
            if ((a != action || s != slot) && s_gb_keys[a][s] == code) s_gb_keys[a][s] = 0;
}

void gb_load(const char* path) {
    // Entries the file does not name keep these defaults, which can then clash with keys the file
    // assigns; the loop at the end settles that.
    std::memcpy(s_gb_keys, kGbDefaults, sizeof s_gb_keys);
    s_gb_loaded = true;
    std::istringstream in = fennrel::launcher_bindings::ini_stream(gb_path(path));
    std::string raw;
    while (in && std::getline(in, raw)) {
        if (raw.size() > 255) raw.resize(255);
        const size_t a = raw.find_first_not_of(" \t");
        if (a == std::string::npos || raw[a] == '#' || raw[a] == ';') continue;
        // Sections are not tracked: a header without "=" is passed over, and a key counts wherever
        // it stands in the file.
        const size_t eq = raw.find('=', a);
        if (eq == std::string::npos) continue;
        const std::string key = ini_trim(std::string_view(raw).substr(a, eq - a));
        const std::string value = ini_trim(std::string_view(raw).substr(eq + 1));
        for (int act = 0; act < kGbActions; ++act)
            for (int s = 0; s < 2; ++s) {
                if (key != gb_key(act, s)) continue;
                if (value == "none") {
                    s_gb_keys[act][s] = 0;
                } else if (value.rfind("key:", 0) == 0) {
                    char* end = nullptr;
                    // The number must have a digit and nothing after it: "key:29" is taken, while
                    // "key:29x" and "key:512" leave the entry as it was.
                    const long v = std::strtol(value.c_str() + 4, &end, 10);
                    // A key code is a scancode below 512; anything else is named and left.
                    if (end != value.c_str() + 4 && *end == '\0' && v >= 0 && v < 512) s_gb_keys[act][s] = int32_t(v);
                    else std::fprintf(stderr, "[Bindings] %s: %s is not a key code\n", gb_path(path), value.c_str());
                }
            }
    }
    // No key on two entries: a key moved off its default wins, then slot 0,
    // then the lower action.
    for (int act = 0; act < kGbActions; ++act)
        for (int s = 0; s < 2; ++s) {
            const int32_t code = s_gb_keys[act][s];
            if (code == 0) continue;
            // The entry at act and s holds the code itself, so a winner is found each time.
            // Example: the file gives a slot 0 the key 82, which is also the default of up. Up is
            // found first but sits on its default; a has moved from 29, so it wins and up slot 0
            // becomes 0.
            int wa = -1, ws = -1;
            bool wmoved = false;
            // The slot is the outer loop, and a later holder replaces the first only if it moved
            // and the winner did not. This gives slot 0 and then the lower action their preference
            // among equals.
            for (int s2 = 0; s2 < 2; ++s2)
                for (int a2 = 0; a2 < kGbActions; ++a2) {
                    if (s_gb_keys[a2][s2] != code) continue;
                    const bool moved = code != kGbDefaults[a2][s2];
                    if (wa < 0 || (moved && !wmoved)) {
                        wa = a2, ws = s2, wmoved = moved;
                    }
                }
            gb_take_key(code, wa, ws);
        }
}

void gb_ensure(const char* path) {
    if (!s_gb_loaded) gb_load(path);
}

void gb_write_prefs(const char* path) {
    // A null path means no file: the change stays in memory. An empty path still goes to
    // runtime_prefs.ini through gb_path.
    if (!path) return;
    const char* file = gb_path(path);
    bool writable = true;
    std::vector<std::string> lines = gg_read_lines(file, writable);
    if (!writable) return;
    for (int act = 0; act < kGbActions; ++act)
        for (int s = 0; s < 2; ++s) {
            const std::string key = gb_key(act, s);
            // For example "keyboard.up.0=key:82", or "keyboard.up.0=none" for an empty slot.
            const std::string line = key + (s_gb_keys[act][s] ? "=key:" + std::to_string(s_gb_keys[act][s]) : "=none");
            // The first line of the key takes the value; later ones (the
            // reader would take the last) go.
            bool done = false;
            // The index moves on only when the line stays, since an erase brings the next line to
            // the same place.
            for (size_t i = 0; i < lines.size();) {
                if (!gg_key_line(lines[i], key)) {
                    ++i;
                } else if (!done) {
                    lines[i++] = line;
                    done = true;
                } else {
                    lines.erase(lines.begin() + std::ptrdiff_t(i));
                }
            }
            // The end of the file will do, as gb_load takes the key in any section.
            if (!done) lines.push_back(line);
        }
    gg_write_lines(file, lines);
}

}  // namespace

extern "C" {

// Compares with case and gives -1 for a null or unknown name.
int32_t gen_button_by_name(const char* name) {
    for (int b = 0; b < kGenButtons; ++b)
        if (name && std::strcmp(name, kGenKeyName[b]) == 0) return b;
    return -1;
}

// `out` must have room for 32 bytes. An axis shows SDL's name and its sign, such as "leftx-", or
// "axis-" when SDL has no name for the code.
void genesis_pad_label(int32_t kind, int32_t code, int32_t direction, char* out) {
    if (!out) return;
    if (kind == 2) {
        const char* n = fennrel::platform::sdl().SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        std::snprintf(out, 32, "%s%s", n && *n ? n : "axis", direction < 0 ? "-" : "+");
    } else if (kind == 1) {
        const char* n = fennrel::platform::sdl().SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        std::snprintf(out, 32, "%s", n && *n ? n : "(unbound)");
    } else {
        std::snprintf(out, 32, "(unbound)");
    }
}

// Reads the file even when a table is already loaded, and so replaces what is in memory;
// gen_ensure does not.
void vui_genesis_binds_init(const char* path) { gen_load(path); }

// Players count from 0 to 3 here, not from 1 as in the launcher_binds functions. An index out of
// range gives 0, the same as an unbound button.
int32_t vui_genesis_binds_get_key(const char* path, int32_t player, int32_t button) {
    gen_ensure(path);
    return player >= 0 && player < 4 && button >= 0 && button < kGenButtons ? s_gen_keys[player][button] : 0;
}

// Each output pointer may be null. An index out of range reports kind 0, unbound.
void vui_genesis_binds_get_pad(const char* path, int32_t player, int32_t button, int32_t* kind, int32_t* code,
                               int32_t* direction) {
    gen_ensure(path);
    const GenPad p = player >= 0 && player < 4 && button >= 0 && button < kGenButtons ? s_gen_pads[player][button]
                                                                                      : GenPad{0, 0, 0};
    if (kind) *kind = p.kind;
    if (code) *code = p.code;
    if (direction) *direction = p.direction;
}

void vui_genesis_binds_set_key(const char* path, int32_t player, int32_t button, int32_t code) {
    // The load has to come first: the write below stores the whole section of the player, and
    // without it the other buttons would go out as zeros.
    gen_ensure(path);
    if (player < 0 || player >= 4 || button < 0 || button >= kGenButtons) return;
    s_gen_keys[player][button] = code;
    gen_write_player(path, player);
}

void vui_genesis_binds_set_pad(const char* path, int32_t player, int32_t button, int32_t kind, int32_t code,
                               int32_t value) {
    gen_ensure(path);
    if (player < 0 || player >= 4 || button < 0 || button >= kGenButtons) return;
    // Only the sign of `value` counts, and only for an axis: -200 is stored as -1, and 0 or more
    // as 1. Any kind but 1 and 2 unbinds the button.
    s_gen_pads[player][button] = kind == 1 || kind == 2 ? GenPad{kind, code, kind == 2 ? (value < 0 ? -1 : 1) : 0}
                                                        : GenPad{0, 0, 0};
    gen_write_player(path, player);
}

void vui_genesis_binds_reset(const char* path, int32_t player) {
    gen_ensure(path);
    if (player < 0 || player >= 4) return;
    // Puts back both the keys and the gamepad sources of this player.
    gen_player_defaults(player);
    gen_write_player(path, player);
}

void vui_gb_binds_init(const char* path) { gb_load(path); }

int32_t vui_gb_binds_get_slot(const char* path, int32_t action, int32_t slot) {
    gb_ensure(path);
    return action >= 0 && action < kGbActions && slot >= 0 && slot < 2 ? s_gb_keys[action][slot] : 0;
}

int32_t vui_gb_binds_get(const char* path, int32_t action) { return vui_gb_binds_get_slot(path, action, 0); }

void vui_gb_binds_set_slot(const char* path, int32_t action, int32_t slot, int32_t code) {
    gb_ensure(path);
    // The range is the one gb_load accepts, so a stored code can be read back. Code 0 passes and
    // empties the slot.
    if (action < 0 || action >= kGbActions || slot < 0 || slot > 1 || code < 0 || code >= 512) return;
    // A key moves rather than being shared: giving 82 to a takes it away from up, and the write
    // below stores both changes.
    gb_take_key(code, action, slot);
    s_gb_keys[action][slot] = code;
    gb_write_prefs(path);
}

void vui_gb_binds_set(const char* path, int32_t action, int32_t code) { vui_gb_binds_set_slot(path, action, 0, code); }

void vui_gb_binds_reset(const char* path) {
    // Marks the table as loaded. Without this, a later getter could read the file over the
    // defaults when a null path kept them from being written.
    gb_ensure(path);
    std::memcpy(s_gb_keys, kGbDefaults, sizeof s_gb_keys);
    gb_write_prefs(path);
}

}  // extern "C"
