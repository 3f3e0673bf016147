// The versioned table of callbacks through which an in-game menu provider
// reaches the host (host/menu_host.h attaches the provider and fills it).
#pragma once

#include <cstdint>

#include "platform/host_frame_services.h"

struct MarlLauncherCGameInfo;
struct MarlLauncherCSettings;

extern "C" {
struct PsxMenuHost {
    uint32_t version;  // 1
    int (*set_paused)(int paused);
    int (*netplay_active)(void);
    void (*video_get)(PsxHostVideoSettings* out);
    int (*video_apply)(const PsxHostVideoSettings* s);
    int (*mod_set)(const char* mod, const char* feature, const char* option, const char* value);
    void (*reload_bindings)(void);
    void (*request_exit)(int kind);  // 0 quit, 1 to the launcher, 2 restart into the game
    int (*disc_count)(void);
    int (*disc_mounted)(void);
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);
    void (*launcher_game_info)(MarlLauncherCGameInfo* info);
    void (*launcher_settings_get)(MarlLauncherCSettings* s);
    int (*launcher_settings_apply)(const MarlLauncherCSettings* s);
    const char* assets_dir;
    int default_selection;
    int (*session_get)(int id, int* out);
    int (*session_set)(int id, int value);
    int (*session_enabled)(int id);
    // Why a session row shows what it shows when that is not the player's
    // choice (the row is then dimmed), or null; may itself be null.
    const char* (*session_note)(int id);
};
}  // extern "C"
