/*
 * Keeps the key codes of two players in one table, moves them to and from keybinds.ini, and turns
 * a keyboard state into a pad mask. The table starts with the defaults; init picks the path, then
 * reads the file over the table, or writes the file when it is missing. Setting or resetting a key
 * changes only the table, so a save must follow for the change to last. A save builds the two
 * players' sections from the table and carries the other sections over from the old file.
 */
#include "launcher/bindings/generic_keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "config/settings/atomic_file.h"
#include "launcher/bindings/ini_text.h"
#include "launcher/model/model.h"
#include "platform/sdl/sdl_library.h"

namespace {

constexpr int kGenericRows = 16;

// The place in this list is the row number, and the defaults, the mask bits and s_binds are
// indexed by it. The names are also the keys of the file, so after a renaming the reader would
// skip the old lines.
const char* const kGenericButtons[kGenericRows] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                   "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
const int32_t kGenericDefaults[kGenericRows] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// The mask bit of each row (l2, r2, l3 and r3 have none).
const int32_t kGenericMask[kGenericRows] = {0x008, 0x800, 0x004, 0x400, 0x002, 0x001, 0x100, 0x200,
                                            0x080, 0x040, 0x020, 0x010, 0,     0,     0,     0};
// Row numbers in display order: the directions (rows 8 to 11) come first, then the buttons. The
// GBA list leaves out rows 2 and 3, which are x and y.
const int32_t kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
const int32_t kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char kGenericHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

char s_ini_path[512] = "keybinds.ini";
int32_t s_binds[2 * kGenericRows];

// Fills both tables during static initialization, so the getters give the defaults even before an
// init.
struct GenericDefaultsInit {
    GenericDefaultsInit() {
        for (int p = 0; p < 2; ++p) std::memcpy(s_binds + p * kGenericRows, kGenericDefaults, sizeof kGenericDefaults);
    }
} s_generic_defaults_init;

int generic_table(int32_t player) { return player == 2 ? 1 : 0; }

// SDL's own names are tried first, then the short aliases in lower case: "Left Shift" is found by
// SDL, "LSHIFT" by its alias, both giving 225. A name neither knows, "None" included, becomes 0
// and leaves the button unbound.
int32_t generic_name_to_code(const std::string& name) {
    if (name.empty()) return 0;
    const SDL_Scancode sc = fennrel::platform::sdl().SDL_GetScancodeFromName(name.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    std::string cut = name.substr(0, 31);
    for (char& c : cut) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* name;
        int32_t code;
    } kGenericAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},   {"space", 44},     {"lshift", 225},
                           {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41},
                           {"esc", 41},    {"backspace", 42}};
    for (const auto& a : kGenericAliases)
        if (cut == a.name) return a.code;
    return 0;
}

// Changes only the rows the file names: a row without a line keeps what the table held, and of two
// lines for one row the later wins. A line with an empty value unbinds its row.
void generic_read(std::istream& in) {
    int table = -1;
    std::string raw;
    while (std::getline(in, raw)) {
        if (raw.size() > 255) raw.resize(255);
        const std::string line = fennrel::launcher_bindings::ini_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // Section names must match exactly, while keys are lowered before the comparison. Any
            // other section sets -1, which keeps its lines out of the table and guards the index
            // below.
            table = line == "[player1]" ? 0 : line == "[player2]" ? 1 : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (table < 0 || eq == std::string::npos) continue;
        std::string key = fennrel::launcher_bindings::ini_trim(std::string_view(line).substr(0, eq));
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (int row = 0; row < kGenericRows; ++row)
            if (key == kGenericButtons[row])
                s_binds[table * kGenericRows + row] =
                    generic_name_to_code(fennrel::launcher_bindings::ini_trim(std::string_view(line).substr(eq + 1)));
    }
}

// The sections the two players' are not (another program's, a third
// player's), with their comments and blank lines, as the old file has them.
// False when the file is there but refused: it is then not replaced.
bool generic_foreign_text(std::string& kept) {
    std::string text;
    if (!fennrel::launcher_bindings::ini_writable(fennrel::launcher_bindings::ini_read(s_ini_path, text))) return false;
    std::istringstream in(std::move(text));
    std::string line;
    // Nothing before the first foreign section is kept. That drops the old header comment, which
    // generic_write puts in anew; keeping it would add one more copy at each save.
    bool keeping = false;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = fennrel::launcher_bindings::ini_trim(line);
        if (!t.empty() && t[0] == '[') keeping = t != "[player1]" && t != "[player2]";
        if (keeping) kept += line + "\n";
    }
    return true;
}

void generic_write() {
    std::string foreign;
    // The old file is read before it is replaced, since its foreign sections are held nowhere
    // else.
    if (!generic_foreign_text(foreign)) return;
    std::string out = kGenericHeader;
    char row[160];
    for (int p = 0; p < 2; ++p) {
        std::snprintf(row, sizeof row, "[player%d]\n", p + 1);
        out += row;
        for (int r = 0; r < kGenericRows; ++r) {
            // A code outside SDL's range, or one SDL has no name for, is written as None and so
            // reads back as 0. Row 7 with code 229 gives "select  = Right Shift".
            const int32_t code = s_binds[p * kGenericRows + r];
            const char* name = code > 0 && code < SDL_NUM_SCANCODES
                                   ? fennrel::platform::sdl().SDL_GetScancodeName(SDL_Scancode(code))
                                   : nullptr;
            std::snprintf(row, sizeof row, "%-7s = %s\n", kGenericButtons[r], name && *name ? name : "None");
            out += row;
        }
        out += "\n";
    }
    // Another program's sections stay (the file is shared with the games).
    out += foreign;
    std::string error;
    if (!FennrelV4::replace_file_atomically(s_ini_path, out, &error)) {
        std::fprintf(stderr, "[Keybinds] could not write %s: %s\n", s_ini_path, error.c_str());
        return;
    }
    std::printf("[Keybinds] Wrote %s\n", s_ini_path);
}

}  // namespace

extern "C" {

void marlui_keybinds_init(const char* path) {
    const char* sep = nullptr;
    for (const char* p = path; p && *p; ++p)
        if (*p == '/' || *p == '\\') sep = p;
    // Length of the folder with its separator: "data/config.ini" gives 5, and the file becomes
    // "data/keybinds.ini". The limit of 498 leaves room for the 12 characters of the name and the
    // terminator (498 + 13 = 511 of 512 bytes); a longer folder falls back to the working folder
    // rather than to a cut path.
    const size_t folder = sep ? size_t(sep - path) + 1 : 0;
    if (sep && folder <= 498) std::snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", int(folder), path);
    else std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    // A folder, FIFO or device under that name is neither read nor
    // replaced (the reader names it); a missing file is written.
    std::string text;
    const psx_file::Outcome got = fennrel::launcher_bindings::ini_read(s_ini_path, text);
    if (got.ok()) {
        std::istringstream in(std::move(text));
        generic_read(in);
        std::printf("[Keybinds] Loaded %s\n", s_ini_path);
        return;
    }
    if (got.refusal == psx_file::Refusal::missing) generic_write();
}

const char* marlui_keybinds_path(void) { return s_ini_path; }
// Points into the live table, so later changes show through it; row r of player 2 is at 16 + r.
const int32_t* marlui_keybinds_get(void) { return s_binds; }
int32_t marlui_keybinds_button_count(void) { return kGenericRows; }

const char* marlui_keybinds_button_name(int32_t row) {
    return row >= 0 && row < kGenericRows ? kGenericButtons[row] : "?";
}

int32_t marlui_keybinds_get_button(int32_t player, int32_t row) {
    if (row < 0 || row >= kGenericRows) return 0;
    return s_binds[generic_table(player) * kGenericRows + row];
}

// The code is stored as given; generic_write and marlui_keybinds_read_player test its range before
// they use it.
void marlui_keybinds_set_button(int32_t player, int32_t row, int32_t code) {
    if (row < 0 || row >= kGenericRows) return;
    s_binds[generic_table(player) * kGenericRows + row] = code;
}

void marlui_keybinds_reset_player(int32_t player) {
    std::memcpy(s_binds + generic_table(player) * kGenericRows, kGenericDefaults, sizeof kGenericDefaults);
}

void marlui_keybinds_save(void) { generic_write(); }

// `keys` needs SDL_NUM_SCANCODES entries, as it is indexed by scancode. With the defaults, holding
// 27 (a) and 82 (up) gives 0x008 | 0x080 = 0x088.
int32_t marlui_keybinds_read_player(const uint8_t* keys, int32_t player) {
    if (!keys) return 0;
    int32_t mask = 0;
    for (int r = 0; r < kGenericRows; ++r) {
        const int32_t code = marlui_keybinds_get_button(player, r);
        if (code > 0 && code < SDL_NUM_SCANCODES && keys[code]) mask |= kGenericMask[r];
    }
    return mask;
}

// A null model, or one without a profile, gets the 12-row list; `count` may be null.
const int32_t* active_kb_index(const LauncherModel* model, int32_t* count) {
    const bool gba = model && model->profile && std::strcmp(model->profile->id, "gba") == 0;
    if (count) *count = gba ? 10 : 12;
    return gba ? kGbaKbIndex : kKbIndexSnes;
}

}  // extern "C"
