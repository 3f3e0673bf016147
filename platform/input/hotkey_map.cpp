/*
 * Keeps one table of key bindings, indexed by action number, and answers from it whether a key
 * event matches, whether a bound key is held, and what label to print. host_keymap_load fills the
 * table and has to run before the match queries, which find nothing in an empty one. Lines of the
 * file replace whole entries first, and the built-in list then fills what the file left alone. The
 * queries compare modifiers by class, then the key by keycode, scancode or either. The table is
 * shared and takes no lock, so a load must not overlap a query on another thread.
 */
#include "platform/input/hotkey_map.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/input/keymap_file.h"
#include "platform/input/text.h"
#include "platform/input/keys.h"

namespace {

using fennrel::platform::kKeyModAlt;
using fennrel::platform::kKeyModCtrl;
using fennrel::platform::kKeyModShift;

struct KeyBinding {
    int32_t keycode;
    int32_t scancode;
    uint32_t mods;
};
static_assert(sizeof(KeyBinding) == 12);

struct KeyAction {
    KeyBinding binds[4];
    // Entries of binds in use, filled from the front; the slots after them are zero and must not
    // be matched.
    uint32_t count;
    // 1 when the file named the action but left it no usable key, as "Turbo = None" does. It keeps
    // the defaults from coming back.
    uint32_t unbound;
};

KeyAction s_actions[kHostKeyActionCount];

// Indexed by HostKeyAction, so the order must follow the enum. These are also the key names in the
// file, matched in any letter case.
const char* const kActionNames[kHostKeyActionCount] = {
    "Fullscreen", "Turbo", "VolumeUp", "VolumeDown", "DisplayPerf", "Rewind",
    "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark", "OpenLauncher",
    "MouseCapture", "ReplayRecord", "RuntimeMenu", "SwapControllerPorts",
    "AnalogMode", "QuickSave", "QuickLoad",
};

// A default binding: the key's scancode and modifiers; its keycode comes from
// the US layout when the table is loaded.
struct DefaultKey {
    int sc;
    uint32_t mods;
};
constexpr DefaultKey key(int sc, uint32_t mods = 0) { return {sc, mods}; }

struct DefaultBinds {
    DefaultKey binds[3];
    uint32_t count;
};
// Rows follow the enum too. Each count must equal the keys listed in its row, since the unlisted
// ones are zero-filled, and may not pass the four slots of KeyAction::binds.
constexpr DefaultBinds kDefaults[kHostKeyActionCount] = {
    {{key(68), key(40, kKeyModAlt), key(9, kKeyModCtrl)}, 3},  // F11; Alt+Return; Ctrl+F
    {{key(43)}, 1},                                           // Tab
    {{key(87)}, 1},                                           // keypad plus
    {{key(86)}, 1},                                           // keypad minus
    {{key(9)}, 1},                                            // F
    {{key(65)}, 1},                                           // F8
    {{key(64)}, 1},                                           // F7
    {{key(63)}, 1},                                           // F6
    {{key(66)}, 1},                                           // F9
    {{key(16, kKeyModCtrl)}, 1},                              // Ctrl+M
    {{key(15, kKeyModCtrl), key(67)}, 2},                     // Ctrl+L; F10
    {{key(67, kKeyModCtrl)}, 1},                              // Ctrl+F10
    {{key(69)}, 1},                                           // F12
    {{key(58)}, 1},                                           // F1
    {{key(63, kKeyModCtrl)}, 1},                              // Ctrl+F6
    {{key(60)}, 1},                                           // F3
    {{key(62)}, 1},                                           // F5
    {{key(62, kKeyModShift)}, 1},                             // Shift+F5
};


bool starts_ci(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// Appends to `a`, so the caller clears it first.
void parse_value(KeyAction& a, const std::string& value) {
    for (std::string item : fennrel::input::keymap_split_list(value)) {
        uint32_t mods = 0;
        // Passes repeat until one strips nothing, which lets prefixes come in any order:
        // "Alt+Ctrl+X" loses "Alt+" in the first pass and "Ctrl+" in the second.
        for (bool more = true; more;) {
            more = false;
            static const struct { const char* p; uint32_t bits; } kPrefixes[] = {
                {"Shift+", kKeyModShift}, {"Ctrl+", kKeyModCtrl}, {"Alt+", kKeyModAlt}};
            for (const auto& pr : kPrefixes) {
                if (starts_ci(item, pr.p)) {
                    mods |= pr.bits;
                    item = item.substr(std::strlen(pr.p));
                    more = true;
                }
            }
        }
        // The word for the comma is turned back only now, after the list was split; a bare comma
        // would have been taken as a separator.
        item = fennrel::input::keymap_key_from_word(fennrel::input::trim_copy(item));
        const int32_t keycode = fennrel::platform::key_from_name(item.c_str());
        // A bad name costs only its own item. If no item is left, the action ends up unbound, not
        // on its defaults.
        if (keycode == 0) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", item.c_str());
            continue;
        }
        // Combinations past the fourth are dropped, but the loop goes on so that unknown names
        // among them are still reported.
        if (a.count >= 4) continue;
        a.binds[a.count++] = {keycode, fennrel::platform::key_scancode_from_name(item.c_str()), mods};
    }
}

// The file through the reader the launcher shares (platform/input/keymap_file.h).
void read_file(const char* path) {
    const fennrel::input::KeyMapText text = fennrel::input::keymap_read_file(path);
    for (const std::string& p : text.problems) std::fprintf(stderr, "host_keymap: %s: %s\n", path, p.c_str());
    for (const fennrel::input::KeyMapLine& line : text.lines) {
        for (uint32_t i = 0; i < kHostKeyActionCount; ++i) {
            if (!ieq(line.key.c_str(), kActionNames[i])) continue;
            KeyAction& a = s_actions[i];
            // Starting from an empty entry makes a later line replace an earlier one instead of
            // adding to it.
            a = KeyAction{};
            parse_value(a, line.value);
            a.unbound = a.count == 0;
            break;
        }
    }
}

// The three modifier classes a binding or an event carries; GUI and locks do not count.
uint32_t mod_classes(uint32_t mods) {
    // Any bit shared with a mask sets the whole class, so Ctrl with Shift gives 1 | 4 = 5
    // whichever bits of the masks were set.
    return ((mods & kKeyModCtrl) ? 1u : 0u) | ((mods & kKeyModAlt) ? 2u : 0u) | ((mods & kKeyModShift) ? 4u : 0u);
}

// Words for punctuation in labels. Without them '[' (0x5B) and the other characters above 0x5A
// would come out as '?' in host_keymap_label.
const char* char_word(char c) {
    switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
    }
}

}  // namespace

extern "C" {

int ieq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void host_keymap_load(const char* path) {
    for (auto& a : s_actions) a = KeyAction{};
    if (path && *path) read_file(path);
    for (uint32_t i = 0; i < kHostKeyActionCount; ++i) {
        KeyAction& a = s_actions[i];
        // Both tests are needed: count alone would give an action the user unbound its defaults
        // again.
        if (a.count || a.unbound) continue;
        for (uint32_t b = 0; b < kDefaults[i].count; ++b) {
            const DefaultKey& d = kDefaults[i].binds[b];
            a.binds[b] = {fennrel::platform::key_from_scancode(d.sc), d.sc, d.mods};
        }
        a.count = kDefaults[i].count;
    }
}

int host_keymap_match_event(uint32_t action, int32_t keycode, int scancode, uint16_t mods) {
    if (action >= kHostKeyActionCount) return 0;
    const KeyAction& a = s_actions[action];
    for (uint32_t i = 0; i < a.count; ++i) {
        const KeyBinding& b = a.binds[i];
        // Classes must be equal, not just included. Ctrl+F10 therefore fires action 11 and not
        // action 10, whose second default is plain F10.
        if (mod_classes(b.mods) != mod_classes(mods)) continue;
        // Either code is enough, so a default still matches by key position when the layout gives
        // that key another keycode. A scancode of 0 is never compared.
        if (keycode == b.keycode || (scancode > 0 && scancode == b.scancode)) return 1;
    }
    return 0;
}

int host_keymap_match(uint32_t action, int32_t keycode, uint16_t mods) {
    if (action >= kHostKeyActionCount) return 0;
    const KeyAction& a = s_actions[action];
    for (uint32_t i = 0; i < a.count; ++i)
        if (mod_classes(a.binds[i].mods) == mod_classes(mods) && keycode == a.binds[i].keycode) return 1;
    return 0;
}

int host_keymap_down(uint32_t action, const uint8_t* keys, uint16_t mods) {
    if (action >= kHostKeyActionCount || !keys) return 0;
    const KeyAction& a = s_actions[action];
    for (uint32_t i = 0; i < a.count; ++i) {
        const KeyBinding& b = a.binds[i];
        if (mod_classes(b.mods) != mod_classes(mods)) continue;
        // The range check keeps the index inside the 512 entries of `keys`, and leaves out 0 as no
        // key.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode]) return 1;
    }
    return 0;
}

const char* host_keymap_label(uint32_t action, char* buf, size_t size) {
    if (!buf || size == 0) return "";
    buf[0] = 0;
    if (action >= kHostKeyActionCount) return buf;
    const KeyAction& a = s_actions[action];
    std::string label;
    if (a.count == 0) {
        // A zero count without the unbound mark means the table was not loaded yet. Three actions
        // then show the text of their first default, the others nothing.
        if (!a.unbound) label = action == 5 ? "F8" : action == 6 ? "F7" : action == 11 ? "Ctrl+F10" : "";
    } else {
        const KeyBinding& b = a.binds[0];
        const uint32_t cls = mod_classes(b.mods);
        if (cls & 1) label += "Ctrl+";
        if (cls & 2) label += "Alt+";
        if (cls & 4) label += "Shift+";
        const char* name = fennrel::platform::key_name(b.keycode);
        std::string key = (name && *name) ? name : "?";
        if (key.size() == 1 && char_word(key[0])) key = char_word(key[0]);
        for (char& c : key) {
            // Labels keep to 0x20 through 0x5A: 'a' becomes 'A', and each byte of a multi-byte
            // character becomes '?'.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x5A) c = '?';
        }
        label += key;
    }
    // A label too long for `buf` is cut to size - 1 characters and still terminated.
    std::snprintf(buf, size, "%s", label.c_str());
    return buf;
}

}  // extern "C"
