// What the launcher's entry and its window share: the hand-off codes, the
// SDL switch, the boot-timing marks and the text lookup (defined with the
// entry, launcher/launcher.cpp). The window's files include this rather
// than the entry's header, which itself opens the window.
#pragma once

#include <cstdint>

extern "C" {

// Hand-off codes of marl_launcher_run_window.
enum LauncherHandoff : int32_t {
    LAUNCHER_START = 0,
    LAUNCHER_CLOSED = 1,
    LAUNCHER_NO_WINDOW = 2,
    LAUNCHER_RELAUNCH = 3,
    LAUNCHER_REGIONAL_TOOK = 4,
};

// With true, closing the launcher window leaves SDL running.
void marl_launcher_set_preserve_sdl(bool preserve);
bool marl_launcher_preserve_sdl(void);

// A host check made once a launcher frame (the host's exit timer): when it
// answers non-zero the launcher closes as when the player closes it. Null
// (the default) never closes it.
void marl_launcher_set_tick_hook(int (*hook)(void));
int marl_launcher_tick_says_close(void);

// The folder the game keeps its save states and replays in (the memory-card
// folder), where the start-from list is read; null or empty (the default):
// the launcher's own folder.
void marl_launcher_set_saves_folder(const char* folder);
const char* marl_launcher_saves_folder(const char* fallback);

// "[boot-timing] +%7.1f ms  total %7.1f ms  %s" on standard error when
// PSX_LAUNCHER_BOOT_TIMING (else KTL_BOOT_TIMING) is on; read once.
void launcher_boot_timing_mark(const char* label);

const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);

}  // extern "C"
