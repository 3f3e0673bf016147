/*
 * Maps host scancodes and mouse buttons to the controls of five pads and a light gun, and keeps
 * those bindings in an INI file. One static Tables object holds the state: init picks the path and
 * fills the tables from the file, the setters change them in memory, and save writes them back.
 * The query calls take a key array and pass a player's codes through code_counts, so reading a
 * control can also clear its suppression mark. Callers number players from 1, the tables from 0.
 */
#include "host/input/keybinds.h"

#include "core/checked_file.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/settings/atomic_file.h"
#include "platform/input/host_input.h"
#include "platform/process.h"
#include "platform/input/text.h"
#include "platform/input/keys.h"
#include "platform/input/ini_lines.h"
#include "platform/input/keybinds_ini_syntax.h"
#include "core/start_init.h"

namespace {

constexpr int kPlayers = 5;
constexpr int kInputs = 24;
constexpr int kGunconInputs = 5;
// One past the last code: 513 to 517 are mouse buttons 1 to 5. Code 512 belongs to neither range
// and never reads as down.
constexpr uint32_t kCodeLimit = 518;
constexpr uint32_t kMouseFirst = 513;

struct ButtonInfo {
    const char* name;
    const char* label;
    uint16_t mask;
};
// The order is a contract: s_default_binds uses the same rows, rows 0 to 3 are the d-pad, rows 0
// to 15 have a bit in the pad word, and rows 16 to 23 are stick directions with mask 0 that
// psx_keybinds_sticks names by number.
constexpr ButtonInfo s_buttons[kInputs] = {
    {"up", "Up", 0x0010}, {"down", "Down", 0x0040}, {"left", "Left", 0x0080}, {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000}, {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000}, {"l1", "L1", 0x0400}, {"r1", "R1", 0x0800}, {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200}, {"l3", "L3 (stick)", 0x0002}, {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008}, {"select", "Select", 0x0001}, {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0}, {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0}, {"rs_down", "R-Stick Down", 0}, {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// Rows 16 to 19 repeat the codes of rows 0 to 3, so the same four keys drive the d-pad and the
// left stick until one is rebound. The right stick starts unbound.
constexpr uint32_t s_default_binds[kInputs] = {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21,
                                               23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

constexpr const char* s_guncon_names[kGunconInputs] = {"trigger", "a", "b", "no_light", "offscreen_shot"};

// The names with their lengths, so the reader's look-up of a key compares
// lengths before bytes (a bindings file has some 120 keys).
constexpr std::array<std::string_view, kInputs> kButtonNames = [] {
    std::array<std::string_view, kInputs> out{};
    for (int i = 0; i < kInputs; ++i) out[size_t(i)] = s_buttons[i].name;
    return out;
}();
constexpr std::array<std::string_view, kGunconInputs> kGunconNames = [] {
    std::array<std::string_view, kGunconInputs> out{};
    for (int i = 0; i < kGunconInputs; ++i) out[size_t(i)] = s_guncon_names[i];
    return out;
}();
// Rows follow s_guncon_names as primary and secondary: the trigger is 513, mouse button 1, with no
// second control, while a takes mouse button 3 or scancode 4.
constexpr uint32_t s_guncon_defaults[kGunconInputs][2] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};

struct Tables {
    uint32_t primary[kPlayers][kInputs];
    uint32_t alternate[kPlayers][kInputs] = {};
    // While session_set is true for a player, these codes replace both of the saved bindings;
    // ini_text does not write them.
    uint32_t session[kPlayers][kInputs] = {};
    bool session_set[kPlayers] = {};
    uint32_t guncon[kGunconInputs][2];
    uint8_t suppressed[kPlayers][kCodeLimit] = {};
    std::string path;

    // Constant: the tables are data of the program, not written by a
    // start-up initialiser of every run.
    constexpr Tables() : primary{}, guncon{} {
        for (auto& p : primary)
            for (uint32_t i = 0; i < kInputs; ++i) p[i] = s_default_binds[i];
        for (uint32_t i = 0; i < kGunconInputs; ++i) {
            guncon[i][0] = s_guncon_defaults[i][0];
            guncon[i][1] = s_guncon_defaults[i][1];
        }
    }
};
FENNREL_CONSTINIT_STRING Tables s;

bool valid_player(int player) { return player >= 1 && player <= kPlayers; }

bool code_down(const uint8_t* keys, uint32_t code) {
    if (code >= 1 && code <= 511) return keys[code] != 0;
    if (code >= kMouseFirst && code < kCodeLimit)
        return (fennrel::platform::host_mouse_buttons() >> (code - kMouseFirst)) & 1u;
    return false;
}

// A consumed control counts only once it has been released and pressed again.
bool code_counts(const uint8_t* keys, int p, uint32_t code) {
    const bool down = code_down(keys, code);
    if (code < kCodeLimit && s.suppressed[p][code]) {
        // The read that sees the control up clears the mark but still returns false; the next
        // press is the first that counts.
        if (!down) s.suppressed[p][code] = 0;
        return false;
    }
    return down;
}

bool held(const uint8_t* keys, int player, int input) {
    const int p = player - 1;
    const uint32_t primary = s.session_set[p] ? s.session[p][input] : s.primary[p][input];
    const uint32_t alternate = s.session_set[p] ? 0 : s.alternate[p][input];
    // Both codes are read before they are combined. A short-circuit would skip the alternate while
    // the primary is down, and its suppression mark would miss a release.
    const bool a = code_counts(keys, p, primary);
    const bool b = code_counts(keys, p, alternate);
    return a || b;
}


// The launcher's Controls page reads the same names (platform/input/keybinds_ini_syntax.h).
uint32_t name_to_scancode(const std::string& name) {
    return static_cast<uint32_t>(fennrel::platform::keybinds_ini_key_code(name));
}

std::string code_name(uint32_t code) {
    if (code == 0) return "None";
    if (code >= kMouseFirst && code < kCodeLimit) return "Mouse" + std::to_string(code - kMouseFirst + 1);
    const char* n = fennrel::platform::key_scancode_name(static_cast<int>(code));
    return (n && *n) ? n : "None";
}

void append_line(std::string& out, const std::string& name, uint32_t a, uint32_t b, int width) {
    char buf[256];
    if (b)
        std::snprintf(buf, sizeof buf, "%-*s = %s, %s\n", width, name.c_str(), code_name(a).c_str(), code_name(b).c_str());
    else
        std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, name.c_str(), code_name(a).c_str());
    out += buf;
}

std::string ini_text() {
    std::string out =
        "# Fennrel Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    for (int p = 0; p < kPlayers; ++p) {
        out += "[player" + std::to_string(p + 1) + "]\n";
        for (int i = 0; i < kInputs; ++i) append_line(out, s_buttons[i].name, s.primary[p][i], s.alternate[p][i], 9);
        out += "\n";
    }
    out +=
        "[guncon]\n"
        "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
        "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
        "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
        "# offscreen_shot: held, no light AND trigger (one key for a reload shot).\n";
    for (int g = 0; g < kGunconInputs; ++g) append_line(out, s_guncon_names[g], s.guncon[g][0], s.guncon[g][1], 14);
    out += "\n";
    return out;
}

void write_ini(const std::string& path) {
    // Written whole to a temporary file and renamed, so an interrupted save
    // never leaves the player with half a bindings file.
    if (!FennrelV4::replace_file_atomically(path, ini_text())) return;
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
}

void read_ini(const std::string& text) {
    // The gun rows go back to defaults before parsing, so a row the file leaves out does not keep
    // an earlier value. Pad rows left out keep what the table already holds.
    std::memcpy(s.guncon, s_guncon_defaults, sizeof s.guncon);
    // The lines as the launcher's Controls page reads them
    // (platform/input/keybinds_ini_syntax.h).
    int player = -1;  // 0..4 a player section, 5 the GunCon section, -1 nothing
    fennrel::platform::for_each_ini_line(text, [&](std::string_view raw) {
        const fennrel::platform::KeybindsIniLine l = fennrel::platform::keybinds_ini_line(raw);
        if (l.kind == fennrel::platform::KeybindsIniLine::section_line) {
            // [player3] selects row 2, [guncon] the extra index 5, and a section with another name
            // gives -1, so its pairs are skipped until a known section begins.
            player = valid_player(l.player) ? l.player - 1 : l.section == "guncon" ? kPlayers : -1;
            return;
        }
        if (l.kind != fennrel::platform::KeybindsIniLine::pair || player < 0) return;
        const uint32_t first = name_to_scancode(l.first);
        const uint32_t second = l.second.empty() ? 0 : name_to_scancode(l.second);
        if (player == kPlayers) {
            // Unknown keys match no row and are ignored; when a key is repeated in a section, the
            // last line wins.
            for (int g = 0; g < kGunconInputs; ++g)
                if (l.key == kGunconNames[size_t(g)]) s.guncon[g][0] = first, s.guncon[g][1] = second;
            return;
        }
        for (int i = 0; i < kInputs; ++i)
            if (l.key == kButtonNames[size_t(i)]) s.primary[player][i] = first, s.alternate[player][i] = second;
    });
    // A player whose primaries are all 0 gets the default map back, so clearing a whole section
    // does not last past the next load. Alternates are not counted: a section that binds only
    // those gets default primaries beside them.
    for (auto& p : s.primary) {
        bool any = false;
        for (uint32_t c : p) any |= c != 0;
        if (!any) std::memcpy(p, s_default_binds, sizeof p);
    }
}

// Accepts a folder or a file path and puts keybinds.ini in that folder: "saves/" gives
// saves/keybinds.ini, and "games/disc.cue" gives games/keybinds.ini because the file name is
// dropped. Null, empty or a bare file name leads to the working directory.
std::string choose_path(const char* path) {
    const std::string name = "keybinds.ini";
    if (!path || !*path) return name;
    const std::string p = path;
    const char last = p.back();
    std::string folder;
    std::error_code ec;
    if (last == '/' || last == '\\') {
        folder = p;
    } else if (std::filesystem::is_directory(p, ec)) {
        // A folder named without a trailing separator gets one before the file name.
        folder = p + "/";
    } else {
        const size_t sep = p.find_last_of("/\\");
        if (sep != std::string::npos) folder = p.substr(0, sep + 1);
    }
    std::string full = folder + name;
    if (full.size() > 1023) full.resize(1023);
    return full;
}

}  // namespace

extern "C" {

void psx_keybinds_init(const char* path) {
    s.path = choose_path(path);
    std::error_code ec;
    std::string text;
    if (!std::filesystem::exists(s.path, ec)) {
        write_ini(s.path);
    } else if (const psx_file::Outcome got = psx_file::read_capped(s.path, psx_file::kIniCap, text); got.ok()) {
        read_ini(text);
    } else {
        // A FIFO, device or folder in the file's place, or one past the
        // cap: never waited on, never written over; the built-in bindings
        // serve.
        std::printf("[Keybinds] could not read %s (%s); the default bindings serve\n", s.path.c_str(),
                    got.reason().c_str());
        return;
    }
    std::printf("[Keybinds] Loaded %s\n", s.path.c_str());
}

void psx_keybinds_save(void) { write_ini(s.path.empty() ? std::string("keybinds.ini") : s.path); }

const char* psx_keybinds_path(void) { return s.path.c_str(); }

const uint32_t (*psx_keybinds_get(void))[24] { return s.primary; }

int psx_keybinds_button_count(void) { return kInputs; }

const char* psx_keybinds_button_name(int index) {
    return index >= 0 && index < kInputs ? s_buttons[index].name : "?";
}

const char* psx_keybinds_button_label(int index) {
    return index >= 0 && index < kInputs ? s_buttons[index].label : "?";
}

uint32_t psx_keybinds_get_button(int player, int index) {
    if (!valid_player(player) || index < 0 || index >= kInputs) return 0;
    return s.primary[player - 1][index];
}

// Rebinding makes a control unique within the player: a non-zero code is first taken from the
// player's other inputs and from this input's own alternate. With the default map, setting input 0
// to 82 clears input 16, which shared it. Other players and the gun keep theirs, and nothing
// reaches the file until save.
void psx_keybinds_set_button(int player, int index, uint32_t code) {
    if (!valid_player(player) || index < 0 || index >= kInputs) return;
    const int p = player - 1;
    if (code != 0) {
        for (int i = 0; i < kInputs; ++i) {
            if (i != index && s.primary[p][i] == code) s.primary[p][i] = 0;
            if (s.alternate[p][i] == code) s.alternate[p][i] = 0;
        }
    }
    s.primary[p][index] = code;
}

uint32_t psx_keybinds_get_button_alt(int player, int index) {
    if (index < 0 || index >= kInputs) return 0;
    // Unlike the primary getter, a player out of range reads the row of player 1.
    return s.alternate[valid_player(player) ? player - 1 : 0][index];
}

void psx_keybinds_set_button_alt(int player, int index, uint32_t code) {
    if (index < 0 || index >= kInputs) return;
    const int p = valid_player(player) ? player - 1 : 0;
    if (valid_player(player) && code != 0) {
        for (int i = 0; i < kInputs; ++i) {
            // The input's own primary is included, so giving the alternate the same code moves it
            // there instead of binding it twice.
            if (s.primary[p][i] == code) s.primary[p][i] = 0;
            if (i != index && s.alternate[p][i] == code) s.alternate[p][i] = 0;
        }
    }
    s.alternate[p][index] = code;
}

// Both binding rows are reset in memory; a session override stays in force and the file is
// unchanged until a save.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s.primary[player - 1], s_default_binds, sizeof s_default_binds);
    std::memset(s.alternate[player - 1], 0, sizeof s.alternate[0]);
}

// The word is active low: 0xFFFF means nothing is pressed, and holding Up alone clears 0x0010 to
// give 0xFFEF. Bad arguments give the same neutral word. Only the first 16 inputs are read, so the
// stick directions do not touch it.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0xFFFF;
    uint16_t word = 0xFFFF;
    for (int i = 0; i < 16; ++i)
        if (held(keys, player, i)) word = static_cast<uint16_t>(word & ~s_buttons[i].mask);
    return word;
}

void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t io[4]) {
    if (!keys || !io || !valid_player(player)) return;
    // Later rows overwrite earlier ones on the same axis: with left and right both held, 0 is
    // written and then 255, so right wins, and down wins over up likewise. An axis with no key
    // held keeps the caller's value.
    static const struct { int input; int axis; uint8_t value; } kOrder[] = {
        {18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
        {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255},
    };
    for (const auto& o : kOrder)
        if (held(keys, player, o.input)) io[o.axis] = o.value;
}

int psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    bool any = false;
    // All four directions are read without an early exit, so a mark on one of them is cleared once
    // its key is up.
    for (int i = 0; i < 4; ++i) any |= held(keys, player, i);
    return any;
}

int psx_keybinds_guncon_held(const uint8_t* keys, int index) {
    if (!keys || index < 0 || index >= kGunconInputs) return 0;
    // The gun has no player of its own, so it uses the suppression marks of player 1.
    const bool a = code_counts(keys, 0, s.guncon[index][0]);
    const bool b = code_counts(keys, 0, s.guncon[index][1]);
    return a || b;
}

uint32_t psx_keybinds_guncon_get(int index, int secondary) {
    if (index < 0 || index >= kGunconInputs) return 0;
    return s.guncon[index][secondary ? 1 : 0];
}

const char* psx_keybinds_guncon_name(int index) {
    return index >= 0 && index < kGunconInputs ? s_guncon_names[index] : "?";
}

// Marks a control as used up, so held and the gun ignore it until code_counts sees it up or the
// release call lifts the mark. Code 0 is refused because it stands for unbound.
void psx_keybinds_suppress_control(int player, uint32_t code) {
    if (valid_player(player) && code >= 1 && code < kCodeLimit) s.suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, uint32_t code) {
    if (valid_player(player) && code >= 1 && code < kCodeLimit) s.suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, uint32_t code) {
    return valid_player(player) && code >= 1 && code < kCodeLimit && s.suppressed[player - 1][code];
}

// Copies the key state with the suppressed keys of player 1 shown as up. It covers scancodes only
// and leaves the marks in place. keys needs 512 bytes and must not overlap out, since memcpy does
// the copy.
void psx_keybinds_host_keys(const uint8_t* keys, uint8_t out[512]) {
    if (!out) return;
    if (!keys) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, keys, 512);
    for (int c = 1; c < 512; ++c)
        if (s.suppressed[0][c]) out[c] = 0;
}

int psx_keybinds_set_session_player(int player, const uint32_t codes[24]) {
    if (!valid_player(player) || !codes) return 0;
    // Codes are copied unchecked; one outside the known ranges simply never reads as down.
    std::memcpy(s.session[player - 1], codes, sizeof s.session[0]);
    s.session_set[player - 1] = true;
    return 1;
}

void psx_keybinds_clear_session_players(void) {
    for (bool& f : s.session_set) f = false;
}

}  // extern "C"
