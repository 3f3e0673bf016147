/*
 * Looks up, rewrites and names SNES button assignments in an INI config file. Reads go through
 * snes_find_value, which scans the file's lines on each call, so no copy is kept here between
 * calls and no call has to come first. Writes go through snes_write, which sets one key and
 * reports a failure on stderr. Lists are stored in config order, and kSnesUiToGamepadConfig
 * translates from the controller page's order. A captured pad source becomes a token in
 * snes_gamepad_token, and two lookup tables turn tokens into labels or SDL names.
 */
#include "launcher/bindings/snes_pad.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/bindings/ini_text.h"
#include "launcher/model/settings_file.h"

namespace {

using fennrel::launcher_bindings::ini_iequal;
using fennrel::launcher_bindings::ini_trim;

// In config order. Position 6 is the SNES a button, on the right of the pad, so its token is "B",
// the right face button under Xbox labels.
const char* const kSnesDefaultTokens[kSnesPadButtons] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                         "Back",   "Start",    "B",        "A",
                                                         "Y",      "X",        "Lb",       "Rb"};
// Indexed by page position, giving the config position. Each of 0..11 must appear once, or one
// button would show twice and another not at all. The last two cross over: page 10 (start) is
// config 5, page 11 (select) is config 4.
const int32_t kSnesUiToGamepadConfig[kSnesPadButtons] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by SDL gamepad button code, so the order is SDL's: 0 is the bottom face button, 9 the
// left shoulder, 11 d-pad up.
const char* const kSnesButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                           "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

const char* snes_path(const char* config_path) { return config_path && *config_path ? config_path : "config.ini"; }

// The file's lines with their ends trimmed; empty lines are left out. A file
// that is not there (or not a file) has none.
std::vector<std::string> snes_lines(const char* config_path) {
    std::vector<std::string> lines;
    std::istringstream in = fennrel::launcher_bindings::ini_stream(snes_path(config_path));
    std::string line;
    while (in && std::getline(in, line)) {
        std::string t = ini_trim(line);
        // Dropping empty lines lets snes_find_value look at line[0] without a length check.
        if (!t.empty()) lines.push_back(std::move(t));
    }
    return lines;
}

// Text after the first "]" is ignored, and the name is not trimmed. A line with "[" but no "]" is
// no header, so it does not end the section being read.
bool snes_section_line(const std::string& line, std::string* name) {
    if (line.size() < 2 || line[0] != '[') return false;
    const size_t close = line.find(']');
    if (close == std::string::npos) return false;
    *name = line.substr(1, close - 1);
    return true;
}

// The value of `key` in the first section named `section` (compared without
// regard to case), or false.
bool snes_find_value(const char* config_path, std::string_view section, std::string_view key, bool trim_key_start,
                     std::string* value) {
    bool inside = false;
    for (const std::string& line : snes_lines(config_path)) {
        if (line[0] == '#' || line[0] == ';') continue;
        std::string name;
        if (snes_section_line(line, &name)) {
            // The next header ends the search, even one that repeats the name, so keys in a second
            // copy of a section are not found.
            if (inside) return false;
            inside = ini_iequal(name, section);
            continue;
        }
        if (!inside) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = trim_key_start ? ini_trim(std::string_view(line).substr(0, eq))
                                             : ini_trim(std::string_view(line).substr(0, eq), " \t");
        if (!ini_iequal(k, key)) continue;
        *value = line.substr(eq + 1);
        // The first matching key wins. The value is all that follows the first "=", blanks
        // included ("Name= a=b" gives " a=b"), so callers trim it.
        return true;
    }
    return false;
}

bool snes_write(const char* config_path, const char* section, const char* key, const std::string& value) {
    if (launcher_ini_kv_write(snes_path(config_path), section, key, value.c_str())) return true;
    std::fprintf(stderr, "[Bindings] could not write %s\n", snes_path(config_path));
    return false;
}

}  // namespace

extern "C" {

void snes_gamepad_read_config_order(const char* config_path, int32_t index, char (*out)[kSnesTokenSize]) {
    // Defaults go in first, so a missing key or a short list leaves the rest in place: "A, B"
    // changes positions 0 and 1 only.
    for (int i = 0; i < kSnesPadButtons; ++i) std::snprintf(out[i], kSnesTokenSize, "%s", kSnesDefaultTokens[i]);
    std::string value;
    if (!snes_find_value(config_path, "GamepadMap", index == 0 ? "Controls" : "ControlsP2", false, &value)) return;
    // A trailing "#" comment has to go before the split, or it would end up in a token.
    value = value.substr(0, value.find('#'));
    size_t at = 0;
    for (int i = 0; i < kSnesPadButtons; ++i) {
        const size_t comma = value.find(',', at);
        std::string_view raw = std::string_view(value).substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // A token ends at a NUL byte, before it is trimmed: "Lb \0x" is "Lb".
        raw = raw.substr(0, raw.find('\0'));
        std::string entry = ini_trim(raw);
        // A token past 47 characters keeps its first 47, trimmed again: one
        // cut after a blank would end in it, and read back differently.
        if (entry.size() > 47) entry = ini_trim(std::string_view(entry).substr(0, 47));
        // An empty entry is stored too, replacing the default with unbound: "A,,B" leaves position
        // 1 empty.
        std::snprintf(out[i], kSnesTokenSize, "%.47s", entry.c_str());
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
}

bool snes_gamepad_write_config_order(const char* config_path, int32_t index, const char* const* tokens) {
    std::string joined;
    for (int i = 0; i < kSnesPadButtons; ++i) {
        // The separator is written even beside an empty or null token, so later tokens keep their
        // positions.
        if (i) joined += ", ";
        // A token never holds a line end or a comma: it would split the list
        // or the file.
        for (const char* c = tokens[i]; c && *c; ++c)
            if (*c != '\n' && *c != '\r' && *c != ',') joined += *c;
    }
    // Twelve tokens of 47 characters and eleven separators make 586, so only tokens longer than
    // the reader keeps can reach this cap.
    if (joined.size() > 767) joined.resize(767);
    return snes_write(config_path, "GamepadMap", index == 0 ? "Controls" : "ControlsP2", joined);
}

void snes_gamepad_read_controls(const char* config_path, int32_t index, char (*out)[kSnesTokenSize]) {
    char order[kSnesPadButtons][kSnesTokenSize];
    snes_gamepad_read_config_order(config_path, index, order);
    // With the defaults, out[4] (page a) takes order[6], "B".
    for (int i = 0; i < kSnesPadButtons; ++i) std::memcpy(out[i], order[kSnesUiToGamepadConfig[i]], kSnesTokenSize);
}

bool snes_gamepad_reset_player(const char* config_path, int32_t index) {
    return snes_gamepad_write_config_order(config_path, index, kSnesDefaultTokens);
}

// The buffer must hold 32 bytes. A null token counts as empty, and a token without a row, such as
// "A", is its own label.
void snes_gamepad_label(const char* token, char* out) {
    static const struct {
        const char* token;
        const char* label;
    } kSnesLabels[] = {{"", "(unbound)"},          {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"},
                       {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"}, {"Back", "Back"},
                       {"Guide", "Guide"},         {"Start", "Start"},     {"L1", "L1"},
                       {"Lb", "L1"},               {"R1", "R1"},           {"Rb", "R1"},
                       {"L2", "L2"},               {"R2", "R2"},           {"L3", "L3"},
                       {"R3", "R3"}};
    const char* t = token ? token : "";
    for (const auto& l : kSnesLabels)
        if (ini_iequal(t, l.token)) {
            std::snprintf(out, 32, "%s", l.label);
            return;
        }
    std::snprintf(out, 32, "%.31s", t);
}

int32_t snes_profile_get(const char* config_path, const char* guid, const char* key, char* out, int32_t size) {
    if (out && size > 0) out[0] = '\0';
    if (!guid || !*guid || !key || !out || size <= 0) return 0;
    std::string section = std::string("Controller.") + guid;
    // The prefix takes 11 characters, leaving 84 for the GUID; SDL's 32-digit text fits whole.
    if (section.size() > 95) section.resize(95);
    std::string value;
    if (!snes_find_value(config_path, section, key, true, &value)) return 0;
    // Unlike the button lists, "#" is kept here, so a name like "Pad #2" comes back whole.
    value = ini_trim(value, " \t\r\n");
    std::snprintf(out, size_t(size), "%.*s", int(size - 1), value.c_str());
    return out[0] != '\0';
}

const char* snes_gamepad_token(int32_t kind, int32_t code, int32_t direction) {
    // Empty and null differ: "" is a token that unbinds, null means the source cannot be bound.
    if (kind == 0) return "";
    if (kind == 1) return code >= 0 && code <= 14 ? kSnesButtonTokens[code] : nullptr;
    // Direction 0 counts as positive; a negative one falls through to null.
    if (kind == 2 && direction >= 0) return code == 4 ? "L2" : code == 5 ? "R2" : nullptr;
    return nullptr;
}

int32_t vui_snes_pad_binds_index_from_ui(int32_t ui) {
    return ui >= 0 && ui < kSnesPadButtons ? kSnesUiToGamepadConfig[ui] : -1;
}

// Case is ignored, and "L1" and "Lb" both give "leftshoulder", so the result does not tell which
// spelling the file held.
const char* vui_snes_pad_binds_legacy_token(const char* token) {
    static const struct {
        const char* token;
        const char* sdl;
    } kLegacyToken[] = {{"DpadUp", "dpup"},  {"DpadDown", "dpdown"}, {"DpadLeft", "dpleft"},
                        {"DpadRight", "dpright"}, {"A", "a"},        {"B", "b"},
                        {"X", "x"},          {"Y", "y"},             {"Back", "back"},
                        {"Start", "start"},  {"Guide", "guide"},     {"L1", "leftshoulder"},
                        {"Lb", "leftshoulder"}, {"R1", "rightshoulder"}, {"Rb", "rightshoulder"},
                        {"L2", "lefttrigger"}, {"R2", "righttrigger"}, {"L3", "leftstick"},
                        {"R3", "rightstick"}};
    if (!token) return nullptr;
    const size_t n = std::strlen(token);
    if (n < 1 || n > 23) return nullptr;
    for (const auto& l : kLegacyToken)
        if (ini_iequal(token, l.token)) return l.sdl;
    return nullptr;
}

}  // extern "C"
