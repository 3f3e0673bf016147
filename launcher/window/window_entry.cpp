#include "launcher/window/window_entry.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/entry.h"
#include "launcher/model/model.h"
#include "launcher/window/platform_window.h"
#include "launcher/window/screens.h"
#include "state/start_from.h"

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
    launcher_model_init(&model, settings, info, media_path);
    launcher_model_refresh_bios_status(&model);
    if (launcher_model_start_from_available(&model)) psx_start_from_load(&model, aux_path ? aux_path : ".", nullptr);
    launcher_boot_timing_mark("vui:model+binds_ready");
    const LauncherTheme theme = launcher_theme_by_name(info ? info->system_id : nullptr);
    const int32_t action = launcher_backend_run(&platform, &model, &theme);
    if (ini_folder && platform.logical_width >= 200 && platform.logical_width <= 16384 &&
        platform.logical_height >= 200 && platform.logical_height <= 16384)
        launcher_window_ini_write(ini_folder, platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("vui:platform_closed");
    if (model.regional_take) return handoff(LAUNCHER_REGIONAL_TOOK);
    launcher_model_commit(&model, settings);
    if (settings && action != 1 && action != 3) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    if (launcher_model_start_from_available(&model)) {
        const bool clear = !(action == 1 && !(settings && settings->netplay_launch.valid));
        psx_start_from_apply(&model, clear ? 1 : 0);
    }
    if (action != 1 && action != 3) return handoff(LAUNCHER_CLOSED);
    const char* effective = launcher_model_effective_rom_path(&model);
    if (out_path && out_size)
        std::snprintf(out_path, out_size, "%s", effective && *effective ? effective : media_path ? media_path : "");
    if (action == 1) return handoff(LAUNCHER_START);
    if (model.built_exe[0]) marl_launcher_set_relaunch_exe(model.built_exe);
    return handoff(LAUNCHER_RELAUNCH);
}
