#include "launcher/model/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_common.h"
#include "launcher/launcher_setup.h"
#include "launcher/model/settings_file.h"
#include "launcher/start_from.h"

namespace {

constexpr long kLaunchRecordMost = 4194304;

// "key=" at the start of the line, then a decimal 200..16384 followed only
// by spaces, tabs, carriage returns or line feeds.
bool ini_value(const char* line, const char* key, int32_t* out) {
    const size_t k = std::strlen(key);
    if (std::strncmp(line, key, k) != 0) return false;
    const char* p = line + k;
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 16384) return false;
    }
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    if (v < 200) return false;
    *out = int32_t(v);
    return true;
}

// The answer the process that handed the record over reads back: written
// whole beside the record and renamed into place, so a reader never finds
// half a line (nor an old answer cut by a full disk); never opened over a
// FIFO or a device.
void write_status(const char* record_path, bool ok, const char* why) {
    char path[1100];
    if (std::snprintf(path, sizeof path, "%s.status", record_path) >= int(sizeof path)) return;
    std::string error;
    if (!FennrelV4::replace_file_atomically(path, launcher_launch_status_json(ok, why), &error))
        std::fprintf(stderr, "netplay handoff: the answer %s was not written: %s\n", path, error.c_str());
}

int32_t refuse(const char* record_path, const std::string& why) {
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    write_status(record_path, false, why.c_str());
    return 1;
}

}  // namespace

bool launcher_window_ini_folder(const char* config_path, std::string& folder) {
    folder.clear();
    if (!config_path || !*config_path) return false;
    const char* cut = nullptr;
    for (const char* p = config_path; *p; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) folder.assign(config_path, size_t(cut - config_path) + 1);
    return folder.size() <= 1004;
}

bool launcher_window_ini_read(const char* folder, int32_t* width, int32_t* height) {
    const std::string path = std::string(folder ? folder : "") + "launcher-window.ini";
    // Never waits on a FIFO in the file's place; a folder, a device or a
    // file past the cap is named and the default size serves.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path, psx_file::kIniCap, text);
    if (!got.ok()) {
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "[launcher] could not read %s (%s); the default size serves\n", path.c_str(),
                         got.reason().c_str());
        return false;
    }
    int32_t w = 0, h = 0;
    bool has_w = false, has_h = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        // Only the first 255 bytes of a line are looked at, as before.
        const std::string line = text.substr(at, std::min<size_t>(nl - at, 255));
        at = nl + 1;
        struct Key {
            const char* name;
            int32_t* value;
            bool* has;
        };
        for (const Key& key : {Key{"logical_width=", &w, &has_w}, Key{"logical_height=", &h, &has_h}}) {
            if (std::strncmp(line.c_str(), key.name, std::strlen(key.name)) != 0) continue;
            *key.has = ini_value(line.c_str(), key.name, key.value);
            if (*key.has) continue;
            // A size the player left by hand that cannot be taken is named.
            std::string shown = line;
            while (!shown.empty() && (shown.back() == '\r' || shown.back() == ' ' || shown.back() == '\t')) shown.pop_back();
            std::fprintf(stderr, "[launcher] %s: \"%s\" is not a whole number 200..16384; the default size serves\n",
                         path.c_str(), shown.c_str());
        }
    }
    if (!has_w || !has_h) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool launcher_window_ini_write(const char* folder, int32_t width, int32_t height) {
    if (width < 200 || width > 16384 || height < 200 || height > 16384) return false;
    char text[160];
    std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                  int(width), int(height));
    std::string error;
    const std::string path = std::string(folder ? folder : "") + "launcher-window.ini";
    // A folder, FIFO or device in the file's place is left as it is.
    if (psx_file::Outcome kind; !psx_file::replaceable(path, psx_file::kIniCap, kind)) {
        std::fprintf(stderr, "[launcher] %s is not written (%s)\n", path.c_str(), kind.reason().c_str());
        return false;
    }
    if (FennrelV4::replace_file_atomically(path, text, &error)) return true;
    std::fprintf(stderr, "[launcher] cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
}

LauncherTheme launcher_entry_theme(const MarlLauncherCGameInfo* info) {
    return launcher_theme_by_name(info ? info->system_id : nullptr);
}

void launcher_entry_begin(LauncherEntryRun* run, LauncherModel* model, MarlLauncherCSettings* settings,
                          const MarlLauncherCGameInfo* info, const char* media_path, const char* base_path) {
    if (!run || !model) return;
    run->model = model;
    if (info && !info->resume_mode) launcher_settings_load(settings, info);
    launcher_model_init(model, settings, info, media_path);
    model->settings_file_in_use = launcher_settings_supported(info);
    run->baseline = model->settings;
    // The game keeps its save states and replays in the memory-card folder
    // the host names (<folder>/<bios>/state_*.pst, <folder>/replays), by
    // default beside the program: the list is read there, as the unattended
    // answer reads it.
    const char* base = base_path ? base_path : ".";
    if (launcher_model_start_from_available(model)) psx_start_from_load(model, base, marl_launcher_saves_folder(base));
    run->theme = launcher_entry_theme(info);
}

int32_t launcher_entry_finish(LauncherEntryRun* run, MarlLauncherCSettings* settings, const MarlLauncherCGameInfo* info,
                              const char* media_path, char* out_path, size_t out_size) {
    if (!run || !run->model) return 1;
    LauncherModel* m = run->model;
    launcher_model_wait_setup_job(m);  // no job thread outlives the model
    if (m->regional_take) return 4;
    const int32_t action = m->action;
    launcher_model_commit(m, settings);
    launcher_settings_save(&m->settings, &run->baseline, info);
    if (settings && action != 1 && action != 3) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    if (launcher_model_start_from_available(m))
        psx_start_from_apply(m, !(action == 1 && !(settings && settings->netplay_launch.valid)));
    if (action != 1 && action != 3) return 1;
    const char* effective = launcher_model_effective_rom_path(m);
    if (out_path && out_size)
        std::snprintf(out_path, out_size, "%s", effective[0] ? effective : media_path ? media_path : "");
    if (action == 1) return 0;
    if (m->built_exe[0]) marl_launcher_set_relaunch_exe(m->built_exe);
    return 3;
}

std::string launcher_launch_status_json(bool ok, const char* why) {
    if (ok) return "{\"ok\":true}\n";
    std::string line = "{\"ok\":false,\"why\":\"";
    for (const char* p = why ? why : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"') line += '\\', line += char(c);
        else if (c < '!') line += ' ';
        else line += char(c);
    }
    return line + "\"}\n";
}

int32_t launcher_netplay_launch_road(const char* value, MarlLauncherCSettings* settings,
                                     const MarlLauncherCGameInfo* info, const char* media_path, char* out_path,
                                     size_t out_size) {
    const std::string given = value ? value : "";  // `value` may be the variable's own text
    ::unsetenv("MARL_NETPLAY_LAUNCH");  // a relaunched process must not see it
    char record_path[1024];
    if (given.size() >= sizeof record_path) {
        // Never cut: the shorter path could be another record, read and
        // answered in its place. Nothing is read, and no answer is written
        // (it would go beside the shorter path too).
        std::fprintf(stderr, "netplay handoff: cannot read the launch record %s: its path is longer than %zu bytes\n",
                     given.c_str(), sizeof record_path - 1);
        return 1;
    }
    std::memcpy(record_path, given.c_str(), given.size() + 1);
    const MarlLauncherCNetplayCallbacks* cb = info ? info->netplay_callbacks : nullptr;
    if (!cb || !cb->launch_record_parse || !cb->launch_take)
        return refuse(record_path,
                      "this build of the game cannot start a match it did not negotiate itself; update the game");
    char reason[1600];  // room for the record's whole path in the messages below
    // A regular file only: a FIFO or a device in the record's place is
    // refused with its reason, never waited on.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(record_path, uint64_t(kLaunchRecordMost), text);
    if (got.refusal == psx_file::Refusal::too_large || (got.ok() && text.empty())) {
        std::snprintf(reason, sizeof reason, "the launch record %s is empty or too large", record_path);
        return refuse(record_path, reason);
    }
    if (!got.ok()) {
        std::snprintf(reason, sizeof reason, "cannot read the launch record %s: %s", record_path,
                      got.reason().c_str());
        return refuse(record_path, reason);
    }
    reason[0] = '\0';
    if (!cb->launch_record_parse(cb->user, text.data(), reason, sizeof reason)) {
        reason[sizeof reason - 1] = '\0';
        return refuse(record_path, reason[0] ? reason : "the game refused the launch record");
    }
    MarlLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    if (!cb->launch_take(cb->user, &launch) || launch.valid == 0) {
        const char* err = cb->last_error ? cb->last_error(cb->user) : nullptr;
        std::snprintf(reason, sizeof reason, "the game could not settle the match%s%s", err && *err ? ": " : "",
                      err && *err ? err : "");
        return refuse(record_path, reason);
    }
    if (const MarlLauncherCModProvider* p = info->mod_provider) {
        // Slot 24: clear the game's mods for an online match.
        auto commit_netplay = reinterpret_cast<int (*)(void*, const char*)>(p->slots_20_to_34[4]);
        if (commit_netplay && !commit_netplay(p->user_data, media_path ? media_path : ""))
            return refuse(record_path, "the game's mods could not be cleared for the match");
    }
    if (cb->launch_done) cb->launch_done(cb->user);
    if (settings) settings->netplay_launch = launch;
    if (out_path && out_size) std::snprintf(out_path, out_size, "%s", media_path ? media_path : "");
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session_id,
                 int(launch.slot));
    write_status(record_path, true, nullptr);
    return 0;
}
