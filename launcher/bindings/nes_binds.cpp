/*
 * Keeps one copy in memory of the NES keyboard, light-gun and camera settings and mirrors each
 * change to the ini file. The first call to any of the getters or setters loads the file, which
 * first fills in the defaults and then lets the file's lines override them. Setters change memory
 * first and then write the matching line, so a change that cannot be written still serves for the
 * session. Key codes are SDL scancodes in memory and key names in the file, with 0 standing for
 * unbound. The state is plain file-level data without a lock.
 */
#include "launcher/bindings/nes_binds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/ini_text.h"
#include "launcher/model/settings_file.h"
#include "platform/sdl/sdl_library.h"

namespace {

// The index in this table is the button number used throughout: the defaults, s_nes_keys and the
// exported calls share its order, so a reorder must touch both default tables too.
const char* const kNesKbKeyName[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int32_t kNesDefaultsP1[kNesButtons] = {82, 81, 80, 79, 29, 27, 40, 49};
const int32_t kNesDefaultsP2[kNesButtons] = {26, 22, 4, 7, 14, 15, 49, 229};
const char* const kNesCameraKeyName[kNesCameraKeys] = {"look_up",   "look_down", "look_left",      "look_right",
                                                       "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                                       "sprite_smaller", "sprite_larger", "reset", "toggle"};
const int32_t kNesCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

// One flag for the whole state, not one per path.
bool s_nes_loaded = false;
int32_t s_nes_keys[4][kNesButtons];
int32_t s_nes_mouse = 1, s_nes_crosshair = 1;
int32_t s_nes_camera[kNesCameraKeys];
// Marks the camera keys the file itself named, so that the load can tell a missing line from one
// that unbinds the key.
bool s_nes_camera_set[kNesCameraKeys];

// A null or empty path falls back to a name relative to the working directory.
const char* nes_path(const char* path) { return path && *path ? path : "keybinds.ini"; }

// Players 3 and 4 have no default keys: all their buttons start at 0, unbound.
void nes_player_defaults(int p) {
    for (int b = 0; b < kNesButtons; ++b) s_nes_keys[p][b] = p == 0 ? kNesDefaultsP1[b] : p == 1 ? kNesDefaultsP2[b] : 0;
}

// The range check comes before SDL is asked. Code 0, a code outside the range and a key SDL has no
// name for all become "None", which nes_kb_name_to_scancode turns back into 0.
std::string nes_key_name(int32_t code) {
    const char* name = code > 0 && code < SDL_NUM_SCANCODES
                           ? fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(code))
                           : nullptr;
    return name && *name ? name : "None";
}

// The result lets callers that write several lines stop at the first failure, so an unwritable
// file gives one message rather than one per key.
bool nes_kv(const char* path, const char* section, const char* key, const std::string& value) {
    if (launcher_ini_kv_write(nes_path(path), section, key, value.c_str())) return true;
    std::fprintf(stderr, "[Bindings] could not write %s\n", nes_path(path));
    return false;
}

// Builds the text from the current state, so the defaults must be in place before the call.
std::string nes_default_file() {
    std::string out =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    static const int kFileOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right
    // Just the first two players get a section in a new file; the other two start unbound.
    for (int p = 0; p < 2; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (const int b : kFileOrder) out += std::string(kNesKbKeyName[b]) + " = " + nes_key_name(s_nes_keys[p][b]) + "\n";
        out += "\n";
    }
    out += "[zapper]\n"
           "# Mouse as the Zapper light gun (default on for Zapper games):\n"
           "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    out += std::string("mouse = ") + (s_nes_mouse ? "true" : "false") + "\n";
    out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    out += std::string("crosshair = ") + (s_nes_crosshair ? "true" : "false") + "\n\n";
    out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kNesCameraKeys; ++i)
        out += std::string(kNesCameraKeyName[i]) + " = " + nes_key_name(s_nes_camera[i]) + "\n";
    // Fixed text for the game to read: the loader below treats the gamepad sections as unknown and
    // skips their lines.
    out += "\n"
           "# Gamepad bindings (SDL game-controller button names).\n"
           "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
           "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
           "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
           "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
           "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
           "\n";
    for (int g = 1; g <= 2; ++g)
        out += "[gamepad" + std::to_string(g) +
               "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
               "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return out;
}

void nes_load(const char* path) {
    // Defaults go in before any line is read, so a key the file leaves out keeps its default and
    // all the early returns below leave usable state.
    for (int p = 0; p < 4; ++p) nes_player_defaults(p);
    s_nes_mouse = s_nes_crosshair = 1;
    std::memcpy(s_nes_camera, kNesCameraDefaults, sizeof s_nes_camera);
    std::memset(s_nes_camera_set, 0, sizeof s_nes_camera_set);
    // Set before the file is touched: a file that cannot be read or created is not tried again on
    // every later call.
    s_nes_loaded = true;
    const char* file = nes_path(path);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        std::string error;
        if (!FennrelV4::replace_file_atomically(file, nes_default_file(), &error))
            std::fprintf(stderr, "[Bindings] could not write %s: %s\n", file, error.c_str());
        return;
    }
    if (!std::filesystem::is_regular_file(file, ec)) {
        std::fprintf(stderr, "[Bindings] %s is not a file; the defaults serve\n", file);
        return;
    }
    std::istringstream in = fennrel::launcher_bindings::ini_stream(file);
    // Sections: 0..3 a player, 4 the zapper, 5 the camera, -1 anything else.
    int section = -1;
    std::string raw;
    while (in && std::getline(in, raw)) {
        // The cut comes before the trim and the split, so whatever lies past 255 bytes is lost,
        // even in a comment.
        if (raw.size() > 255) raw.resize(255);
        const std::string line = fennrel::launcher_bindings::ini_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // An unknown header has to end the previous section, or its keys would land there. The
            // match is exact and case-sensitive: "[Player1]" is unknown, although key names below
            // may be in any case.
            section = -1;
            for (int p = 0; p < 4; ++p)
                if (line == "[player" + std::to_string(p + 1) + "]") section = p;
            if (line == "[zapper]") section = 4;
            if (line == "[camera]") section = 5;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section < 0) continue;
        std::string key = fennrel::launcher_bindings::ini_trim(std::string_view(line).substr(0, eq));
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = fennrel::launcher_bindings::ini_trim(std::string_view(line).substr(eq + 1));
        if (section < 4) {
            // Under [player1], "START = enter" gives key "start", index 6, and the alias code 40,
            // so s_nes_keys[0][6] becomes 40. A repeated key takes its last value, and a name
            // nobody knows unbinds the button instead of keeping the default.
            for (int b = 0; b < kNesButtons; ++b)
                if (key == kNesKbKeyName[b]) s_nes_keys[section][b] = nes_kb_name_to_scancode(value.c_str());
        } else if (section == 4) {
            for (char& c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
            // Anything but these three words, an empty value included, switches the setting off.
            const int32_t on = value == "true" || value == "1" || value == "yes";
            if (key == "mouse") s_nes_mouse = on;
            if (key == "crosshair") s_nes_crosshair = on;
        } else {
            for (int i = 0; i < kNesCameraKeys; ++i)
                if (key == kNesCameraKeyName[i]) {
                    s_nes_camera[i] = nes_kb_name_to_scancode(value.c_str());
                    // Set even when the value is "None", so a key the player unbound is not given
                    // its default again.
                    s_nes_camera_set[i] = true;
                }
        }
    }
    // Adds the camera keys an existing file lacks, with their defaults, so that the player can
    // find and edit them there.
    for (int i = 0; i < kNesCameraKeys; ++i)
        if (!s_nes_camera_set[i] && !nes_kv(file, "camera", kNesCameraKeyName[i], nes_key_name(s_nes_camera[i]))) break;
}

// A different path on a later call does not reload; vui_nes_binds_init does.
void nes_ensure(const char* path) {
    if (!s_nes_loaded) nes_load(path);
}

}  // namespace

extern "C" {

int32_t nes_kb_name_to_scancode(const char* name) {
    if (!name || !*name) return 0;
    // SDL's own names win; the aliases serve only for spellings SDL does not know, such as
    // "lshift", which gives 225.
    const SDL_Scancode sc = fennrel::platform::sdl().SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    std::string cut = std::string(name).substr(0, 31);
    for (char& c : cut) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        int32_t code;
    } kNesAliases[] = {{"enter", 40},   {"return", 40}, {"tab", 43},    {"space", 44},     {"lshift", 225},
                       {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41},
                       {"esc", 41},     {"backspace", 42}};
    for (const auto& a : kNesAliases)
        if (cut == a.name) return a.code;
    return 0;
}

// Reads the file again even when already loaded, which drops changes that never reached it.
void vui_nes_binds_init(const char* path) { nes_load(path); }

int32_t vui_nes_binds_get(const char* path, int32_t player, int32_t button) {
    nes_ensure(path);
    // An index out of range gives 0, the same answer as an unbound button.
    return player >= 0 && player < 4 && button >= 0 && button < kNesButtons ? s_nes_keys[player][button] : 0;
}

void vui_nes_binds_set(const char* path, int32_t player, int32_t button, int32_t code) {
    nes_ensure(path);
    if (player < 0 || player >= 4 || button < 0 || button >= kNesButtons) return;
    s_nes_keys[player][button] = code;
    const std::string section = "player" + std::to_string(player + 1);
    nes_kv(path, section.c_str(), kNesKbKeyName[button], nes_key_name(code));
}

// For players 3 and 4 a reset means unbinding all the buttons, written as "None".
void vui_nes_binds_reset(const char* path, int32_t player) {
    nes_ensure(path);
    if (player < 0 || player >= 4) return;
    nes_player_defaults(player);
    const std::string section = "player" + std::to_string(player + 1);
    for (int b = 0; b < kNesButtons; ++b)
        if (!nes_kv(path, section.c_str(), kNesKbKeyName[b], nes_key_name(s_nes_keys[player][b]))) break;
}

void vui_nes_zapper_get(const char* path, int32_t* mouse, int32_t* crosshair) {
    nes_ensure(path);
    // Either pointer may be null when the caller wants just one value.
    if (mouse) *mouse = s_nes_mouse;
    if (crosshair) *crosshair = s_nes_crosshair;
}

void vui_nes_zapper_set(const char* path, int32_t mouse, int32_t crosshair) {
    nes_ensure(path);
    s_nes_mouse = mouse != 0;
    s_nes_crosshair = crosshair != 0;
    // The second line is tried only after the first was written, which keeps a failure to one
    // message.
    if (nes_kv(path, "zapper", "mouse", s_nes_mouse ? "true" : "false"))
        nes_kv(path, "zapper", "crosshair", s_nes_crosshair ? "true" : "false");
}

int32_t vui_nes_camera_bind_get(const char* path, int32_t index) {
    nes_ensure(path);
    return index >= 0 && index < kNesCameraKeys ? s_nes_camera[index] : 0;
}

void vui_nes_camera_bind_set(const char* path, int32_t index, int32_t code) {
    nes_ensure(path);
    if (index < 0 || index >= kNesCameraKeys) return;
    s_nes_camera[index] = code;
    nes_kv(path, "camera", kNesCameraKeyName[index], nes_key_name(code));
}

void vui_nes_camera_bind_reset(const char* path) {
    nes_ensure(path);
    // Memory gets all the defaults at once; if a write then fails, the file may hold some new
    // lines and some old ones until a later write.
    std::memcpy(s_nes_camera, kNesCameraDefaults, sizeof s_nes_camera);
    for (int i = 0; i < kNesCameraKeys; ++i)
        if (!nes_kv(path, "camera", kNesCameraKeyName[i], nes_key_name(s_nes_camera[i]))) break;
}

}  // extern "C"
