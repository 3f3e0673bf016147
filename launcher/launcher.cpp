#include "launcher/launcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_setup.h"
#include "launcher/model/entry.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/native_pickers.h"
#include "launcher/window/window_entry.h"
#include "launcher/model/settings_file.h"
#include "launcher/start_from.h"

namespace {

bool g_preserve_sdl = false;
int (*g_tick_hook)(void) = nullptr;
std::string& saves_folder() {
    static std::string* folder = new std::string();
    return *folder;
}

void copy_text(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The rows a script may press ("press=NAME"), as the player clicks them:
// through the model's operation, so a row the game does not offer does
// nothing, and the record takes the row's field back.
struct ScriptRow {
    const char* name;
    void (*press)(LauncherModel*, int);
    int32_t MarlLauncherCSettings::*field;
};
constexpr ScriptRow kScriptRows[] = {
    {"rewind", launcher_model_toggle_rewind_enabled, &MarlLauncherCSettings::rewind_enabled},
    {"rewind_depth", launcher_model_cycle_rewind_depth, &MarlLauncherCSettings::rewind_depth},
    {"rewind_interval", launcher_model_cycle_rewind_interval, &MarlLauncherCSettings::rewind_interval},
};

// The model lives for one entry call; it is far too large for the stack of
// a sanitizer build, so it has one home per process (the entry runs on the
// main thread only).
LauncherModel& entry_model() {
    static LauncherModel* model = new LauncherModel;
    return *model;
}

// The unattended answer: "CODE[;bios=PATH][;disc=PATH][;saves=DIR][;start=N][;press=ROW]".
int32_t scripted_answer(const char* script, MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* info,
                        const char* exe_dir, const char* media_path, char* out, size_t out_size) {
    const std::string text(script);
    const int32_t code = int32_t(std::atoi(text.c_str()));
    if (code < LAUNCHER_START || code > LAUNCHER_REGIONAL_TOOK) return LAUNCHER_NO_WINDOW;
    std::string disc = media_path ? media_path : "";
    std::string saves = marl_launcher_saves_folder(exe_dir ? exe_dir : ".");
    int32_t start = -1;
    std::vector<const ScriptRow*> presses;
    size_t at = text.find(';');
    while (at != std::string::npos) {
        const size_t next = text.find(';', at + 1);
        const std::string item = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (item.rfind("bios=", 0) == 0 && settings)
            copy_text(settings->bios_path, sizeof settings->bios_path, item.substr(5));
        if (item.rfind("disc=", 0) == 0) disc = item.substr(5);
        if (item.rfind("saves=", 0) == 0) saves = item.substr(6);
        if (item.rfind("start=", 0) == 0) start = int32_t(std::atoi(item.c_str() + 6));
        if (item.rfind("press=", 0) == 0) {
            const ScriptRow* row = nullptr;
            for (const ScriptRow& r : kScriptRows)
                if (item.compare(6, std::string::npos, r.name) == 0) row = &r;
            if (row) presses.push_back(row);
            else std::fprintf(stderr, "fennrel: launcher script: no row \"%s\" to press\n", item.c_str() + 6);
        }
        at = next;
    }
    // The model is built as the window would build it, so the script sees
    // the same start-from list; the caller's record stays as the script left
    // it (its presses are the only rows it changes).
    LauncherModel& model = entry_model();
    // The entry's own settings file (a system that keeps one) is read into
    // the record before the model is built, and saved against the baseline.
    if (info && !info->resume_mode) launcher_settings_load(settings, info);
    launcher_model_init(&model, settings, info, disc.c_str());
    model.settings_file_in_use = launcher_settings_supported(info);
    const MarlLauncherCSettings baseline = model.settings;
    launcher_model_start_reset(&model, 1);
    psx_start_from_load(&model, exe_dir ? exe_dir : ".", saves.c_str());
    launcher_model_choose_start(&model, start);
    for (const ScriptRow* row : presses) {
        row->press(&model, 0);
        if (settings) settings->*row->field = model.settings.*row->field;
    }
    if (start >= 0) {
        std::printf("fennrel: launcher start-from: %d entries, chosen %d (%s)\n", int(model.entry_count),
                    int(model.chosen), model.chosen >= 0 ? model.entries[model.chosen].label : "power-on");
        std::fflush(stdout);
    }
    launcher_model_wait_setup_job(&model);  // no job outlives the run
    launcher_settings_save(&model.settings, &baseline, info);
    psx_start_from_apply(&model, code == LAUNCHER_START ? 0 : 1);
    if (code == LAUNCHER_START || code == LAUNCHER_RELAUNCH) copy_text(out, out_size, disc);
    return code;
}

}  // namespace

extern "C" {

int32_t marl_launcher_run_window(const char* title, MarlLauncherCSettings* settings,
                                 const MarlLauncherCGameInfo* info, const char* aux_path, const char* media_path,
                                 char* out_path, size_t out_size) {
    marl_launcher_set_relaunch_exe(nullptr);
    if (launcher_file_picker_selftest()) return LAUNCHER_NO_WINDOW;
    if (const char* launch = std::getenv("MARL_NETPLAY_LAUNCH"); launch && *launch)
        return launcher_netplay_launch_road(launch, settings, info, media_path, out_path, out_size);
    launcher_boot_timing_mark("vui:run_window:enter");
    int32_t width = 1100, height = 880;
    std::string folder;
    bool has_ini = false;
    if (info && info->config_path && info->config_path[0]) {
        has_ini = launcher_window_ini_folder(info->config_path, folder);
        if (has_ini) launcher_window_ini_read(folder.c_str(), &width, &height);
    }
    // The unattended answer comes before any window.
    if (const char* script = std::getenv("MARL_LAUNCHER_SCRIPT"); script && *script)
        return scripted_answer(script, settings, info, aux_path, media_path, out_path, out_size);
    // The window; without a display or an OpenGL 3.3 context it answers 2.
    return launcher_window_run(title, settings, info, aux_path, media_path, out_path, out_size, width, height,
                               has_ini ? folder.c_str() : nullptr);
}

void marl_launcher_set_tick_hook(int (*hook)(void)) { g_tick_hook = hook; }
int marl_launcher_tick_says_close(void) { return g_tick_hook && g_tick_hook() ? 1 : 0; }

void marl_launcher_set_saves_folder(const char* folder) { saves_folder() = folder ? folder : ""; }
const char* marl_launcher_saves_folder(const char* fallback) {
    return saves_folder().empty() ? fallback : saves_folder().c_str();
}

void marl_launcher_set_preserve_sdl(bool preserve) { g_preserve_sdl = preserve; }
bool marl_launcher_preserve_sdl(void) { return g_preserve_sdl; }

const char* launcher_i18n_language(void) { return "en"; }
const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

void launcher_boot_timing_mark(const char* label) {
    using clock = std::chrono::steady_clock;
    static const bool on = [] {
        const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
        if (!v || !*v) v = std::getenv("KTL_BOOT_TIMING");
        return v && v[0] && v[0] != '0';
    }();
    if (!on) return;
    static const clock::time_point first = clock::now();
    static clock::time_point last = first;
    const clock::time_point now = clock::now();
    const double since_last = std::chrono::duration<double, std::milli>(now - last).count();
    const double total = std::chrono::duration<double, std::milli>(now - first).count();
    last = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_last, total,
                 label && *label ? label : "?");
    std::fflush(stderr);
}

}  // extern "C"
