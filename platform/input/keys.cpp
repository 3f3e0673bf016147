/*
 * Translates between key names, scancodes and keycodes through one table that is built on the
 * first call and then only read. Look-ups by name search the bucket of the name's first letter and
 * give a scancode; look-ups by scancode index the table directly. Keycodes are worked out from the
 * scancode: letters, digits, punctuation and a few control keys become their character, and other
 * named keys keep the scancode with bit 30 set. Unknown input gives 0 or an empty string, never
 * null.
 */
#include "platform/input/keys.h"

#include <strings.h>

#include <cstdio>

namespace fennrel::platform {
namespace {

constexpr int kScancodeCount = 512;
constexpr int32_t kScancodeMask = 0x40000000;

// Holds the names and an index over them. Entries of names point into arrays of the same object,
// so a copy would still point into the old one; use it by reference, as table() hands it out.
struct NameTable {
    const char* names[kScancodeCount] = {};
    char letters[26][2] = {};
    char digits[10][2] = {};
    // Sized for the longest text and its terminator: "F24" needs 4 bytes here, "Keypad 1" needs 9
    // below.
    char fkeys[24][4] = {};
    char keypad_digits[10][9] = {};

    NameTable() {
        for (int i = 0; i < 26; ++i) {
            letters[i][0] = static_cast<char>('A' + i);
            names[4 + i] = letters[i];
        }
        for (int i = 0; i < 10; ++i) {
            // The digit row runs 1 to 9 and then 0: i = 0 gives '1' at scancode 30, i = 9 gives
            // '0' at 39. The keypad repeats this from 89, so "Keypad 0" is 98.
            digits[i][0] = static_cast<char>('0' + (i + 1) % 10);
            names[30 + i] = digits[i];
            std::snprintf(keypad_digits[i], sizeof keypad_digits[i], "Keypad %d", (i + 1) % 10);
            names[89 + i] = keypad_digits[i];
        }
        for (int i = 0; i < 24; ++i) {
            std::snprintf(fkeys[i], sizeof fkeys[i], "F%d", i + 1);
            // The function keys lie in two runs: F12 (i = 11) is 69, F13 (i = 12) jumps to 104,
            // and F24 ends at 115.
            names[i < 12 ? 58 + i : 104 + (i - 12)] = fkeys[i];
        }
        static const struct { int code; const char* name; } kOthers[] = {
            {40, "Return"}, {41, "Escape"}, {42, "Backspace"}, {43, "Tab"}, {44, "Space"},
            {45, "-"}, {46, "="}, {47, "["}, {48, "]"}, {49, "\\"}, {50, "#"}, {51, ";"},
            {52, "'"}, {53, "`"}, {54, ","}, {55, "."}, {56, "/"}, {57, "CapsLock"},
            {70, "PrintScreen"}, {71, "ScrollLock"}, {72, "Pause"}, {73, "Insert"}, {74, "Home"},
            {75, "PageUp"}, {76, "Delete"}, {77, "End"}, {78, "PageDown"}, {79, "Right"},
            {80, "Left"}, {81, "Down"}, {82, "Up"}, {83, "Numlock"}, {84, "Keypad /"},
            {85, "Keypad *"}, {86, "Keypad -"}, {87, "Keypad +"}, {88, "Keypad Enter"},
            {99, "Keypad ."}, {101, "Application"}, {102, "Power"}, {103, "Keypad ="},
            {116, "Execute"}, {117, "Help"}, {118, "Menu"}, {119, "Select"}, {120, "Stop"},
            {121, "Again"}, {122, "Undo"}, {123, "Cut"}, {124, "Copy"}, {125, "Paste"},
            {126, "Find"}, {127, "Mute"}, {128, "VolumeUp"}, {129, "VolumeDown"},
            {224, "Left Ctrl"}, {225, "Left Shift"}, {226, "Left Alt"}, {227, "Left GUI"},
            {228, "Right Ctrl"}, {229, "Right Shift"}, {230, "Right Alt"}, {231, "Right GUI"},
            // The rest of the names SDL gives its keys, so that every key a
            // window reports, and the launcher binds, has a name here.
            {133, "Keypad ,"}, {134, "Keypad = (AS400)"}, {153, "AltErase"}, {154, "SysReq"}, {155, "Cancel"},
            {156, "Clear"}, {157, "Prior"}, {158, "Return"}, {159, "Separator"}, {160, "Out"}, {161, "Oper"},
            {162, "Clear / Again"}, {163, "CrSel"}, {164, "ExSel"}, {176, "Keypad 00"}, {177, "Keypad 000"},
            {178, "ThousandsSeparator"}, {179, "DecimalSeparator"}, {180, "CurrencyUnit"}, {181, "CurrencySubUnit"},
            {182, "Keypad ("}, {183, "Keypad )"}, {184, "Keypad {"}, {185, "Keypad }"}, {186, "Keypad Tab"},
            {187, "Keypad Backspace"}, {188, "Keypad A"}, {189, "Keypad B"}, {190, "Keypad C"}, {191, "Keypad D"},
            {192, "Keypad E"}, {193, "Keypad F"}, {194, "Keypad XOR"}, {195, "Keypad ^"}, {196, "Keypad %"},
            {197, "Keypad <"}, {198, "Keypad >"}, {199, "Keypad &"}, {200, "Keypad &&"}, {201, "Keypad |"},
            {202, "Keypad ||"}, {203, "Keypad :"}, {204, "Keypad #"}, {205, "Keypad Space"}, {206, "Keypad @"},
            {207, "Keypad !"}, {208, "Keypad MemStore"}, {209, "Keypad MemRecall"}, {210, "Keypad MemClear"},
            {211, "Keypad MemAdd"}, {212, "Keypad MemSubtract"}, {213, "Keypad MemMultiply"},
            {214, "Keypad MemDivide"}, {215, "Keypad +/-"}, {216, "Keypad Clear"}, {217, "Keypad ClearEntry"},
            {218, "Keypad Binary"}, {219, "Keypad Octal"}, {220, "Keypad Decimal"}, {221, "Keypad Hexadecimal"},
            {257, "ModeSwitch"}, {258, "AudioNext"}, {259, "AudioPrev"}, {260, "AudioStop"}, {261, "AudioPlay"},
            {262, "AudioMute"}, {263, "MediaSelect"}, {264, "WWW"}, {265, "Mail"}, {266, "Calculator"},
            {267, "Computer"}, {268, "AC Search"}, {269, "AC Home"}, {270, "AC Back"}, {271, "AC Forward"},
            {272, "AC Stop"}, {273, "AC Refresh"}, {274, "AC Bookmarks"}, {275, "BrightnessDown"},
            {276, "BrightnessUp"}, {277, "DisplaySwitch"}, {278, "KBDIllumToggle"}, {279, "KBDIllumDown"},
            {280, "KBDIllumUp"}, {281, "Eject"}, {282, "Sleep"}, {283, "App1"}, {284, "App2"}, {285, "AudioRewind"},
            {286, "AudioFastForward"}, {287, "SoftLeft"}, {288, "SoftRight"}, {289, "Call"}, {290, "EndCall"},
        };
        for (const auto& o : kOthers) names[o.code] = o.name;
        // The names by their first letter (either case), lowest scancode
        // first: a look-up reads the few names of its letter, not all 512
        // slots (the key bindings look up a hundred names at every start).
        int at[257] = {};
        // First pass of a counting sort: the count for letter c goes into at[c + 1], so that the
        // running sum below turns at[c] into the start of c's bucket.
        for (int sc = 1; sc < kScancodeCount; ++sc)
            if (names[sc]) ++at[fold(names[sc][0]) + 1];
        for (int c = 0; c < 256; ++c) at[c + 1] += at[c];
        // The starts are saved before the last pass, which moves at[c] to the end of its bucket
        // while filling it.
        for (int c = 0; c <= 256; ++c) first[c] = static_cast<uint16_t>(at[c]);
        // Rising scancodes keep a bucket in scancode order. "Return" names both 40 and 158, and
        // this order makes the look-up answer 40.
        for (int sc = 1; sc < kScancodeCount; ++sc)
            if (names[sc]) by_letter[at[fold(names[sc][0])]++] = static_cast<uint16_t>(sc);
    }
    // Lower-cases A to Z and leaves other bytes alone; unsigned char keeps the result usable as an
    // index from 0 to 255.
    static unsigned char fold(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
    }
    uint16_t first[257] = {};              // by_letter[first[c] .. first[c + 1]): names starting with c
    uint16_t by_letter[kScancodeCount] = {};
};

const NameTable& table() {
    static const NameTable t;
    return t;
}

}  // namespace

int key_scancode_from_name(const char* name) {
    if (!name || !*name) return 0;
    const NameTable& t = table();
    const unsigned char c = NameTable::fold(name[0]);
    // A bucket ends where the next one starts, so a letter with no names runs the loop zero times.
    // "right" folds to r, passes R (21) and Return (40), and matches Right at 79.
    for (int i = t.first[c]; i < t.first[c + 1]; ++i)
        if (strcasecmp(t.names[t.by_letter[i]], name) == 0) return t.by_letter[i];
    return 0;
}

const char* key_scancode_name(int scancode) {
    if (scancode <= 0 || scancode >= kScancodeCount) return "";
    // Gaps in the numbering hold null and are given out as "". The table lives as long as the
    // program, so callers may keep the pointer.
    const char* n = table().names[scancode];
    return n ? n : "";
}

int32_t key_from_scancode(int scancode) {
    // A scancode without a name counts as unknown even inside the range, so the masked result at
    // the end is reached by named keys only.
    if (scancode <= 0 || scancode >= kScancodeCount || !table().names[scancode]) return 0;
    if (scancode >= 4 && scancode <= 29) return 'a' + (scancode - 4);
    // 30 gives 1 % 10, so '1'; 39 gives 10 % 10, so '0'.
    if (scancode >= 30 && scancode <= 39) return '0' + (scancode - 29) % 10;
    switch (scancode) {
    case 40: return '\r';
    case 41: return 0x1B;
    case 42: return '\b';
    case 43: return '\t';
    case 44: return ' ';
    case 76: return 0x7F;
    default: break;
    }
    // The names of 45 to 56 are single characters and double as the keycode: 45 gives '-', 54
    // gives ','.
    if (scancode >= 45 && scancode <= 56) return static_cast<unsigned char>(table().names[scancode][0]);
    // 57 (CapsLock), for example, becomes 0x40000039; key_name strips the bit to get back to the
    // table.
    return scancode | kScancodeMask;
}

int32_t key_from_name(const char* name) {
    // An unknown name gives scancode 0, which key_from_scancode turns into keycode 0.
    return key_from_scancode(key_scancode_from_name(name));
}

const char* key_name(int32_t keycode) {
    // A negative keycode ends as "" on either path: with bit 30 set it is still negative after the
    // strip, otherwise the range check below rejects it.
    if (keycode & kScancodeMask) return key_scancode_name(keycode & ~kScancodeMask);
    switch (keycode) {
    case '\r': return "Return";
    case 0x1B: return "Escape";
    case '\b': return "Backspace";
    case '\t': return "Tab";
    case ' ': return "Space";
    case 0x7F: return "Delete";
    default: break;
    }
    if (keycode <= 0 || keycode >= 0x7F) return "";
    // Printable characters name themselves, letters upper-cased.
    static thread_local char one[2];
    // The buffer is one per thread, so the text lasts until that thread's next call for a
    // printable key; copy it to keep it. 'a' (97) gives "A" (65).
    one[0] = static_cast<char>(keycode >= 'a' && keycode <= 'z' ? keycode - 32 : keycode);
    one[1] = 0;
    return one;
}

}  // namespace fennrel::platform
