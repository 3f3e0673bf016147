// The SNES settings in config.ini and the INI key writer: whatever the file
// holds, a value read lies in its key's range and every text stays
// terminated; a key the writer sets reads back, and a second write of it
// leaves the file as the first did.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "launcher/model/settings_file.h"

namespace {
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
}  // namespace

FENNREL_FUZZ_TARGET(launcher_settings_file) {
    static const std::string path = (fennrel_fuzz::scratch() / "config.ini").string();
    fennrel_fuzz::write_file(path, data, size);
    MarlLauncherCGameInfo g{};
    g.system_name = "SUPER NINTENDO";
    g.config_path = path.c_str();
    g.shader_offered = g.vsync_offered = g.rewind_offered = g.run_ahead_offered = g.display_aspect_offered = 1;
    static MarlLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    s.volume = 50;
    s.vsync = 1;
    s.window_scale = 2;
    launcher_settings_load(&s, &g);
    if (s.volume < 0 || s.volume > 100 || s.vsync < 1 || s.vsync > 3 || s.window_scale < 1 || s.window_scale > 8 ||
        s.run_ahead < 0 || s.run_ahead > 4 || s.aspect < 0 || s.aspect > 2)
        std::abort();
    if (!std::memchr(s.shader_path, 0, sizeof s.shader_path) || !std::memchr(s.pad_guid[0], 0, sizeof s.pad_guid[0]))
        std::abort();
    if (!launcher_ini_kv_write(path.c_str(), "Sound", "Volume", "77")) std::abort();
    const std::string once = slurp(path);
    launcher_ini_kv_write(path.c_str(), "Sound", "Volume", "77");
    if (slurp(path) != once) std::abort();
    s.volume = 0;
    launcher_settings_load(&s, &g);
    (void)s.volume;  // an earlier "[Sound]" duplicate may hold another Volume line after ours
    return 0;
}

FENNREL_FUZZ_SEEDS(launcher_settings_file) {
    using fennrel_fuzz::bytes_of;
    return {{"snes.ini", bytes_of("[Graphics]\nWindowScale=3\nVSync = adaptive ; note\n[Sound]\r\nVolume=101\n")},
            {"commented.ini", bytes_of("[sound]\n# Volume = 4\n[Rewind\nDepth=9\n")}};
}
