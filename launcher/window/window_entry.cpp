#include "launcher/window/window_entry.h"

#include <cstdio>

#include "launcher/bindings/bindings.h"
#include "launcher/launcher_common.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/entry.h"
#include "launcher/model/model.h"
#include "launcher/window/platform_window.h"
#include "launcher/window/screens.h"

namespace {

// The model is too large for a sanitizer build's stack: one home per
// process (the entry runs on the main thread only).
LauncherModel& window_model() {
    static LauncherModel* model = new LauncherModel;
    return *model;
}

int32_t handoff(int32_t code) {
    static const char* const kNames[] = {"play", "closed", "no window", "relaunch", "regional build"};
    std::fprintf(stderr, "[launcher] hand-off %d (%s)\n", int(code), kNames[code]);
    return code;
}

}  // namespace

int32_t launcher_window_run(const char* title, MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* info,
                            const char* aux_path, const char* media_path, char* out_path, size_t out_size,
                            int32_t width, int32_t height, const char* ini_folder) {
    launcher_platform_set_quit_sdl(!marl_launcher_preserve_sdl());
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return handoff(LAUNCHER_NO_WINDOW);
    launcher_platform_set_icon(&platform, info ? info->icon_path : nullptr);
    LauncherModel& model = window_model();
    // The entry's two calls around the frame loop: the settings file, the
    // model, its baseline, the start-from list and the theme before; the
    // commit, the settings file, the match block and the start-from choice
    // after (a running setup job is waited for first).
    LauncherEntryRun run{};
    launcher_entry_begin(&run, &model, settings, info, media_path, aux_path);
    launcher_model_refresh_bios_status(&model);
    launcher_binds_load(&model, info ? info->config_path : nullptr, info ? info->keybinds_path : nullptr);
    launcher_boot_timing_mark("vui:model+binds_ready");
    launcher_backend_run(&platform, &model, &run.theme);
    if (ini_folder && platform.logical_width >= 200 && platform.logical_width <= 16384 &&
        platform.logical_height >= 200 && platform.logical_height <= 16384)
        launcher_window_ini_write(ini_folder, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("vui:platform_closed");
    switch (launcher_entry_finish(&run, settings, info, media_path, out_path, out_size)) {
        case 0: return handoff(LAUNCHER_START);
        case 3: return handoff(LAUNCHER_RELAUNCH);
        case 4: return handoff(LAUNCHER_REGIONAL_TOOK);
        default: return handoff(LAUNCHER_CLOSED);
    }
}
