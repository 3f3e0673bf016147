// The colour and size record of the launcher and of the in-game menus: 16
// colours (red, green, blue, alpha; 0..1) followed by 16 numbers, M0..M14
// floats and M15 an integer flag (the launcher's scanline overlay).
#pragma once

#include <cstdint>

extern "C" {

struct LauncherTheme {
    float colors[16][4];
    float metrics[15];  // M0..M14
    int32_t flag;       // M15
};
static_assert(sizeof(LauncherTheme) == 16 * 16 + 15 * 4 + 4, "LauncherTheme is 16 colours and 16 numbers");

// A palette by name (first letters, case-insensitive): ps, gba, gbc, gb,
// genesis, nds, n64, nes; anything else, or null, the fallback palette.
LauncherTheme launcher_theme_by_name(const char* name);
LauncherTheme launcher_theme_n64(void);
LauncherTheme launcher_theme_nes(void);
LauncherTheme launcher_theme_gbc(void);
LauncherTheme launcher_theme_gb(void);
LauncherTheme launcher_theme_genesis(void);

}  // extern "C"
