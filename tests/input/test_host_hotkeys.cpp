// The host hotkey map: config.ini's [KeyMap] over the built-in defaults,
// event and held matching with exact modifier classes, and labels.
#include <gtest/gtest.h>

#include "../config/temp_tree.h"
#include "platform/input/hotkey_map.h"

namespace {

// Left and right Ctrl have separate bits, so a test can hold one side only.
constexpr uint16_t kLCtrl = 0x0040, kRCtrl = 0x0080, kLShift = 0x0001, kLAlt = 0x0100;
// Function keys carry their scancode in the keycode with bit 30 set: F11 is 57 + 11 = 68, the
// number the event checks pass beside it. The formula holds for F1 to F12, whose scancodes are
// consecutive.
constexpr int32_t kF(int n) { return 0x40000000 | (57 + n); }

std::string label(uint32_t action) {
    char buf[32];
    return host_keymap_label(action, buf, sizeof buf);
}

TEST(HostHotkeys, DefaultsMatchEventsWithExactModifiers) {
    // A null path gives the built-in defaults. The map is shared process state, so each test loads
    // its own before checking anything.
    host_keymap_load(nullptr);
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, kF(11), 68, 0));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, '\r', 40, kLAlt));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, 'f', 9, kLCtrl));
    // Shift on top of Ctrl+F must spoil the match: modifiers are compared for equality, not as a
    // minimum set.
    EXPECT_FALSE(host_keymap_match_event(kHostKeyFullscreen, 'f', 9, kLCtrl | kLShift));
    // Right Ctrl + F10 is MouseCapture; F10 alone is OpenLauncher only.
    EXPECT_TRUE(host_keymap_match_event(kHostKeyMouseCapture, kF(10), 67, kRCtrl));
    EXPECT_FALSE(host_keymap_match_event(kHostKeyMouseCapture, kF(10), 67, 0));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyOpenLauncher, kF(10), 67, 0));
    EXPECT_FALSE(host_keymap_match_event(kHostKeyOpenLauncher, kF(10), 67, kRCtrl));
    // GUI and lock bits do not count as modifiers.
    EXPECT_TRUE(host_keymap_match(kHostKeyTurbo, '\t', 0x0400 | 0x2000));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyVolumeUp, 0x40000057, 87, 0));
    EXPECT_FALSE(host_keymap_match_event(18, kF(11), 68, 0));

    // The held check reads an array indexed by scancode (57 + 5 = 62) and takes the modifiers
    // separately. One held key therefore means save or load depending on Shift alone.
    uint8_t keys[512] = {};
    keys[62] = 1;  // F5
    EXPECT_TRUE(host_keymap_down(kHostKeyQuickSave, keys, 0));
    EXPECT_FALSE(host_keymap_down(kHostKeyQuickLoad, keys, 0));
    EXPECT_TRUE(host_keymap_down(kHostKeyQuickLoad, keys, kLShift));
    EXPECT_EQ(label(kHostKeyQuickLoad), "Shift+F5");
    EXPECT_EQ(label(kHostKeyMouseCapture), "Ctrl+F10");
    EXPECT_EQ(label(kHostKeyVolumeUp), "KEYPAD +");
}

TEST(HostHotkeys, KeyMapSectionOverridesAndUnbinds) {
    fennrel_test::TempTree t;
    // The keymap header is indented and in lower case, and its lines still count.
    const auto ini = t.write("config.ini",
                             "[Video]\nFullscreen = F2\n"
                             "  [keymap]\n"
                             "Fullscreen = ctrl+shift+f, F11\n"
                             "rewind = None\n"
                             "Turbo = A, B, C, D, E\n"
                             "Scanlines = /\n"
                             "CaptureMark = NoSuchKey\n"
                             "QuickSave = F2\nQuickSave = F3\n"
                             "[ KeyMap ]\nVolumeUp = F4\n");
    // The capture must start before the load, since the warning is printed while the file is being
    // parsed.
    testing::internal::CaptureStderr();
    host_keymap_load(ini.c_str());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("host_keymap: unknown key 'NoSuchKey'"), std::string::npos);

    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, 'f', 9, kLCtrl | kLShift));
    EXPECT_TRUE(host_keymap_match_event(kHostKeyFullscreen, kF(11), 68, 0));
    // Ctrl+F is a default; a line in the file replaces the whole default list rather than adding
    // to it.
    EXPECT_FALSE(host_keymap_match_event(kHostKeyFullscreen, 'f', 9, kLCtrl));
    // With several keys bound, the label shows the first one listed.
    EXPECT_EQ(label(kHostKeyFullscreen), "Ctrl+Shift+F");

    EXPECT_FALSE(host_keymap_match_event(kHostKeyRewind, kF(8), 65, 0));
    EXPECT_EQ(label(kHostKeyRewind), "");

    // An action holds four keys: A to D are taken, the fifth is dropped, and the default Tab is
    // gone as well.
    EXPECT_TRUE(host_keymap_match(kHostKeyTurbo, 'd', 0));
    EXPECT_FALSE(host_keymap_match(kHostKeyTurbo, 'e', 0));
    EXPECT_FALSE(host_keymap_match(kHostKeyTurbo, '\t', 0));
    EXPECT_EQ(label(kHostKeyScanlines), "SLASH");
    // An unknown key alone leaves the action explicitly unbound.
    EXPECT_FALSE(host_keymap_match(kHostKeyCaptureMark, 'm', kLCtrl));
    // The later line wins.
    EXPECT_FALSE(host_keymap_match(kHostKeyQuickSave, kF(2), 0));
    EXPECT_TRUE(host_keymap_match(kHostKeyQuickSave, kF(3), 0));
    // A header with spaces inside the brackets ends the keymap.
    EXPECT_FALSE(host_keymap_match(kHostKeyVolumeUp, kF(4), 0));
    // The line under the spaced header was skipped, so the default keypad key remains.
    EXPECT_TRUE(host_keymap_match(kHostKeyVolumeUp, 0x40000057, 0));
}

TEST(HostHotkeys, LabelBufferEdges) {
    host_keymap_load("/nonexistent/config.ini");
    // Even without a buffer the result is an empty string, not null, so callers can print it
    // directly.
    EXPECT_STREQ(host_keymap_label(0, nullptr, 10), "");
    char small[4];
    // Four bytes leave room for three characters of "Ctrl+F10" and the terminator.
    EXPECT_STREQ(host_keymap_label(kHostKeyMouseCapture, small, sizeof small), "Ctr");
    EXPECT_EQ(label(99), "");
}

}  // namespace
