/*
 * Reads the gamepad mapping from input.ini beside the executable, or writes a default file there
 * when none exists, and keeps the result in static maps that the rest of the host looks up.
 * load_input_config first puts the built-in map in force and then lets the file replace single
 * entries, so a missing or unreadable file still leaves a working mapping. A section for one
 * device GUID gets its own full map, which controller_map_for prefers over the default one.
 * set_player_device turns a device name into player 1's kind and GUID, and load_host_keymap picks
 * which config.ini the hotkeys come from.
 */
#include "host/input/input_config.h"
#include "platform/process.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "platform/input/hotkey_map.h"
#include "platform/input/ini_lines.h"
#include "platform/input/input_ini_syntax.h"
#include "platform/input/input_sources.h"
#include "host/input/keybinds.h"
#include "platform/input/text.h"
#include "platform/platform.h"
#include "core/start_init.h"

namespace {

namespace fs = std::filesystem;
using fennrel::input::trim_copy;
const auto& lower = fennrel::input::lower_copy;

// One mapping entry: its input.ini key, the pad bits it presses, the d-pad bits it stands for in
// digital mode, and its default source in input.ini's own syntax.
struct EntryInfo {
    const char* name;
    uint16_t mask;
    uint16_t dpad;
    const char* source;
};
// The order fixes each entry's index in every ControllerMap. All the names must be filled in,
// since the lookups compare them as C strings. The right-stick entries have both masks at 0: they
// hold sources but press no pad bit.
constexpr EntryInfo kEntries[kControllerMapEntries] = {
    {"up", 0x0010, 0, "dpup"}, {"down", 0x0040, 0, "dpdown"}, {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"}, {"cross", 0x4000, 0, "a"}, {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"}, {"triangle", 0x1000, 0, "y"}, {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"}, {"l2", 0x0100, 0, "lefttrigger"}, {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"}, {"r3", 0x0004, 0, "rightstick"}, {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"}, {"ls_up", 0, 0x0010, "lefty-"}, {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"}, {"ls_right", 0, 0x0020, "leftx+"}, {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"}, {"rs_left", 0, 0, "rightx-"}, {"rs_right", 0, 0, "rightx+"},
};

// ControllerMap is a plain array, which cannot be assigned or copied as a value; the struct lets
// it be the value of a std::map.
struct GuidMap {
    ControllerMap map;
};

FENNREL_CONSTINIT_STRING ControllerMap s_default_map;
// Keyed by the GUID text after "mapping." in the section name. controller_map_for searches with
// the player's GUID in lower case, so a key is found only in that form.
std::map<std::string, GuidMap> s_guid_maps;
PlayerInput s_player;
int32_t s_global_deadzone = 3277;
bool s_mapping_enabled = true;

void reset_map(ControllerMap& map) {
    for (int i = 0; i < kControllerMapEntries; ++i)
        map[i] = PsxButtonMap{kEntries[i].mask, kEntries[i].name, parse_source_list(kEntries[i].source), kEntries[i].dpad};
}

// Replaces the entry's whole source list instead of adding to it, so a value without one usable
// source leaves the button with none. A key that names no entry changes nothing.
void apply_to(ControllerMap& map, const std::string& key, const std::string& value) {
    for (auto& e : map)
        if (key == e.name) e.sources = parse_source_list(value);
}

}  // namespace

// The folder of the running executable: argv[0]'s folder when it names one,
// else what the system tells; "" means the working folder.
static std::string exe_folder(const char* argv0) {
    // "./game" has the parent "." and is used as given; a bare "game", as when found through the
    // search path, has none, so the system is asked.
    const fs::path given(argv0 ? argv0 : "");
    if (given.has_parent_path()) return given.parent_path().string();
    const fs::path exe(fennrel::platform::executable_path());
    return exe.has_parent_path() ? exe.parent_path().string() : std::string();
}

// An empty folder gives the bare name, which then resolves against the working folder.
static std::string in_folder(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : (fs::path(folder) / name).string();
}

// Must end with the [mapping] header, because default_input_ini appends the entry lines straight
// after it.
static const char kDefaultInputIni[] =
    "; Fennrel input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n";

PlayerInput& player_input() { return s_player; }
int32_t& global_deadzone() { return s_global_deadzone; }
bool input_mapping_enabled() { return s_mapping_enabled; }
const ControllerMap& default_controller_map() { return s_default_map; }

// Unknown pieces are dropped without a word here; read_input_ini makes its own pass over the value
// to name them.
std::vector<PsxButtonSource> parse_source_list(const std::string& text) {
    // The launcher's binding store reads the same names (platform/input/input_sources.h).
    std::vector<PsxButtonSource> out;
    fennrel::platform::for_each_source_piece(text, [&](std::string_view piece) {
        fennrel::platform::InputSource got;
        if (fennrel::platform::input_source_piece(piece, got) == fennrel::platform::InputSourcePiece::source)
            out.push_back({got.kind, got.index});
    });
    return out;
}

void apply_sources_to_map(ControllerMap& map, const std::string& entry, const std::string& text) {
    for (auto& e : map)
        if (entry == e.name) e.sources = parse_source_list(text);
}

// The pointer leads into the static maps. load_input_config clears the per-device ones, so a
// pointer must not be kept across a reload.
const PsxButtonMap* controller_map_for(const PlayerInput& player) {
    if (player.guid[0]) {
        auto it = s_guid_maps.find(lower(player.guid));
        if (it != s_guid_maps.end()) return it->second.map;
    }
    return s_default_map;
}

// One line naming a value the reader cannot use and what it does instead.
static void name_bad_value(const std::string& path, int line, const std::string& section, const std::string& key,
                           const std::string& what) {
    std::printf("[Input] %s line %d: [%s] %s: %s\n", path.c_str(), line, section.c_str(), key.c_str(), what.c_str());
}

static bool is_map_entry(const std::string& key) {
    for (const auto& e : kEntries)
        if (key == e.name) return true;
    return false;
}

// The keys the launcher's binding store keeps in a pad's own section
// (launcher/bindings/pad_binds.cpp), which the game has no use for; they
// pass unnamed in [mapping] too, where older files may hold them.
static bool is_launcher_pad_key(const std::string& key) {
    return key == "deadzone" || key == "name_custom" || key == "name";
}

// A key no reader knows (a misspelled button, most likely): named once per
// file with the line it first stands on, cut for display; the rest of the
// file still applies.
static void name_unknown_key(const std::string& path, int line, const std::string& section, const std::string& key) {
    constexpr size_t kShown = 64;
    const std::string shown = key.size() > kShown ? key.substr(0, kShown) + "..." : key;
    std::fprintf(stderr, "[Input] %s line %d: [%s] \"%s\" is no button of the mapping; the line is passed over\n",
                 path.c_str(), line, section.c_str(), shown.c_str());
}

// Applies the file line by line to the maps already in force. Nothing here stops the reading: a
// bad value or key is named and the next line is taken.
static void read_input_ini(const std::string& text, const std::string& path) {
    // Lines as the launcher's reader takes them: split at '\n' only, so that
    // a NUL byte is a character of its line like any other.
    std::string section;
    // The map that pairs now write to; null outside the mapping sections, where pairs other than
    // those of [controller] are ignored.
    ControllerMap* target = nullptr;
    int line = 0;
    // Holds the key alone, without its section, so a misspelling repeated in several device
    // sections is named once.
    std::set<std::string> unknown_named;
    fennrel::platform::for_each_ini_line(text, [&](std::string_view raw) {
        const fennrel::platform::InputIniLine l = fennrel::platform::input_ini_line(raw);
        ++line;
        if (l.kind == fennrel::platform::InputIniLine::section_line) {
            section = l.section;
            target = nullptr;
            if (section == "mapping") {
                target = &s_default_map;
            } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
                // A device's map starts as a copy of the default map as it stands at this line. A
                // [mapping] pair further up is inherited, while one further down changes only the
                // default map. A section that appears again goes on with its existing map.
                auto [it, fresh] = s_guid_maps.try_emplace(section.substr(8));
                if (fresh)
                    for (int i = 0; i < kControllerMapEntries; ++i) it->second.map[i] = s_default_map[i];
                target = &it->second.map;
            }
            return;
        }
        if (l.kind != fennrel::platform::InputIniLine::pair) return;
        const std::string& key = l.key;
        const std::string& value = l.value;
        if (section == "controller") {
            const std::string v = lower(value);
            if (key == "enabled") {
                if (v == "1" || v == "on" || v == "yes" || v == "true") s_mapping_enabled = true;
                else if (v == "0" || v == "no" || v == "off" || v == "false") s_mapping_enabled = false;
                else
                    name_bad_value(path, line, section, key,
                                   "\"" + value + "\" is not true or false; the line is passed over");
            } else if (key == "deadzone") {
                // Read as its leading digits, as it always was; a value that
                // is not a whole number in range is named with what serves.
                char* end = nullptr;
                // strtol sets errno only on failure, so an old ERANGE would otherwise make a good
                // number look out of range.
                errno = 0;
                const long dz = std::strtol(value.c_str(), &end, 10);
                // Out-of-range numbers are held to the nearest end and text without digits reads
                // as 0: "40000" gives 32767, "3000x" gives 3000 and "abc" gives 0, each of them
                // also named below.
                s_global_deadzone = static_cast<int32_t>(dz < 0 ? 0 : dz > 32767 ? 32767 : dz);
                // strtol stops at a NUL byte as if the text ended there, so "3000" followed by NUL
                // and more text would pass the *end test; the find catches it.
                const bool whole = end != value.c_str() && *end == '\0' && value.find('\0') == std::string::npos;
                if (!whole || errno == ERANGE || dz < 0 || dz > 32767)
                    name_bad_value(path, line, section, key,
                                   "\"" + value + "\" is not a whole number in 0..32767; " +
                                       std::to_string(s_global_deadzone) + " serves");
            }
        } else if (target) {
            // This pass only reports. apply_to below parses the value again and keeps the good
            // pieces, so one bad name does not cost the entry its other sources.
            if (is_map_entry(key))
                fennrel::platform::for_each_source_piece(value, [&](std::string_view piece) {
                    fennrel::platform::InputSource unused;
                    if (fennrel::platform::input_source_piece(piece, unused) ==
                        fennrel::platform::InputSourcePiece::unknown)
                        name_bad_value(path, line, section, key,
                                       "\"" + std::string(piece) + "\" names no gamepad source; it is passed over");
                });
            else if (!is_launcher_pad_key(key) && unknown_named.insert(key).second)
                name_unknown_key(path, line, section, key);
            apply_to(*target, key, value);
        }
    });
    // Done after the last line because "enabled" may stand below the mappings. The entries keep
    // their names and masks and lose only their sources, so lookups still return a full map in
    // which nothing can be pressed.
    if (!s_mapping_enabled) {
        for (auto& e : s_default_map) e.sources.clear();
        for (auto& [guid, m] : s_guid_maps)
            for (auto& e : m.map) e.sources.clear();
    }
}

// Built from kEntries, so the written file spells out the same mapping that reset_map puts in
// force.
static std::string default_input_ini() {
    std::string out = kDefaultInputIni;
    for (const auto& e : kEntries) out += std::string(e.name) + " = " + e.source + "\n";
    return out;
}

void load_input_config(const char* argv0) {
    // Has to come before the reading: the file changes only the entries it names, and without the
    // reset the others would keep what an earlier load gave them.
    reset_map(s_default_map);
    s_guid_maps.clear();
    s_mapping_enabled = true;
    const std::string path = in_folder(exe_folder(argv0), "input.ini");
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::string text;
        const psx_file::Outcome got = psx_file::read_capped(path, psx_file::kIniCap, text);
        if (got.ok()) {
            read_input_ini(text, path);
            std::printf("[Input] Loaded %s (%zu gamepad profile%s)\n", path.c_str(), s_guid_maps.size(),
                        s_guid_maps.size() == 1 ? "" : "s");
        } else {
            std::printf("[Input] could not read %s (%s); the default mapping serves\n", path.c_str(),
                        got.reason().c_str());
        }
    } else {
        // A new file goes in whole or not at all; a failure leaves the defaults in force.
        FennrelV4::replace_file_atomically(path, default_input_ini());
    }
    psx_keybinds_init(argv0);
}

void set_player_device(const char* name, int32_t pad_mode) {
    PlayerInput& p = s_player;
    p.pad_mode = pad_mode;
    // Cleared first, so that the plain names, "auto" among them, leave no GUID behind and
    // controller_map_for falls to the default map.
    p.guid[0] = 0;
    const std::string trimmed = trim_copy(name ? name : "");
    const std::string l = lower(trimmed);
    if (l.empty() || l == "none") p.kind = kDeviceNone;
    else if (l == "keyboard") p.kind = kDeviceKeyboard;
    else if (l == "mouse") p.kind = kDeviceMouse;
    else if (l == "guncon") p.kind = kDeviceGuncon;
    else if (l == "auto" || l == "gamepad" || l == "controller") p.kind = kDeviceGamepad;
    else {
        // A name that is none of the known words is taken as the GUID of one gamepad, in its given
        // case. Text beyond the 39 characters that fit in the record is cut.
        p.kind = kDeviceGamepad;
        std::snprintf(p.guid, sizeof p.guid, "%s", trimmed.c_str());
    }
}

// Looks for the fragments anywhere in the lower-cased name, so "Racing Wheel" matches through
// "wheel". New fragments must be written in lower case or they can never match. A null or empty
// name is no wheel.
extern "C" int psx_controller_name_is_wheel(const char* name) {
    if (!name || !*name) return 0;
    const std::string l = lower(name);
    static const char* const kFragments[] = {"wheel", "g29", "g920", "g923", "g27", "g25", "driving force", "t150",
                                             "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec", "moza"};
    for (const char* frag : kFragments)
        if (l.find(frag) != std::string::npos) return 1;
    return 0;
}

void load_host_keymap(const char* argv0) {
    // The first of the two places that holds a regular file is read; an
    // entry that is there but is not one (a folder, a FIFO, a device) is
    // named and passed over, never opened.
    const std::string beside = in_folder(exe_folder(argv0), "config.ini");
    std::error_code ec;
    // When the program is started from its own folder both candidates are the same file; the loop
    // then stops after the first, so a refusal is not printed twice. The comparison is of
    // normalised text and does not follow symbolic links.
    const bool one_place = fs::absolute(beside, ec).lexically_normal() == fs::absolute("config.ini", ec).lexically_normal();
    for (const std::string& path : {beside, std::string("config.ini")}) {
        const psx_file::Outcome kind = psx_file::classify(path);
        if (kind.ok()) return host_keymap_load(path.c_str());
        // A missing file is the ordinary case and passes in silence; only an entry that exists but
        // is refused is named.
        if (kind.refusal != psx_file::Refusal::missing)
            std::printf("[KeyMap] %s is not read (%s); the default hotkeys serve\n", path.c_str(),
                        kind.reason().c_str());
        if (one_place) break;
    }
    // Reached only when neither place held a file that could be read.
    host_keymap_load(nullptr);
}
