// The host's own hotkeys (fullscreen, turbo, volume, rewind, quick save ...),
// read from the "KeyMap" section of config.ini over built-in defaults.
#pragma once

#include <cstddef>
#include <cstdint>

enum HostKeyAction : uint32_t {
    kHostKeyFullscreen = 0,
    kHostKeyTurbo,
    kHostKeyVolumeUp,
    kHostKeyVolumeDown,
    kHostKeyDisplayPerf,
    kHostKeyRewind,
    kHostKeySaveStateMenu,
    kHostKeyScanlines,
    kHostKeyTurboToggle,
    kHostKeyCaptureMark,
    kHostKeyOpenLauncher,
    kHostKeyMouseCapture,
    kHostKeyReplayRecord,
    kHostKeyRuntimeMenu,
    kHostKeySwapControllerPorts,
    kHostKeyAnalogMode,
    kHostKeyQuickSave,
    kHostKeyQuickLoad,
    kHostKeyActionCount
};

extern "C" {
// Clears the table, reads `path` when it opens (null or "" reads nothing),
// then gives every action neither bound nor marked unbound its defaults.
void host_keymap_load(const char* path);
// 1 when a binding of `action` matches the key event (keycode, or positive scancode).
int host_keymap_match_event(uint32_t action, int32_t keycode, int scancode, uint16_t mods);
// The same by keycode only.
int host_keymap_match(uint32_t action, int32_t keycode, uint16_t mods);
// 1 when a binding's key is held in `keys` (indexed by scancode, 512 entries).
int host_keymap_down(uint32_t action, const uint8_t* keys, uint16_t mods);
// Writes the label of the action's first binding ("Ctrl+F10", "SLASH" ...).
const char* host_keymap_label(uint32_t action, char* buf, size_t size);
// Case-insensitive equality of two non-null strings.
int ieq(const char* a, const char* b);
}
