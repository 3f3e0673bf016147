// settings.toml: whatever the file holds, reading never throws, and what was
// read survives a save and a second read (the writer's own rules aside:
// format 2, no turbo_loads line, mouse sensitivity to three decimals).
#include <cstdio>
#include <cstdlib>

#include "config/settings/settings_write.h"
#include "config/settings/user_settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

using namespace FennrelV4;

FENNREL_FUZZ_TARGET(settings_toml) {
    const std::filesystem::path path = fennrel_fuzz::scratch() / "settings.toml";
    fennrel_fuzz::write_file(path, data, size);
    const UserSettings first = load_user_settings(path);
    if (first.syntax_error || first.read_error) return 0;

    UserSettings want = first;
    want.settings_format = 2;
    want.boot_lines_ignored = false;
    want.has_turbo_loads = false, want.turbo_loads = false;
    // The dead zones come back as read: every port's and each port's own
    // (the reader has already given the ports without one every port's).
    const auto folder = path.parent_path();
    want.bios_path = relative_to_folder(want.bios_path, folder, {});
    want.disc_path = relative_to_folder(want.disc_path, folder, {});
    want.memcard_dir = relative_to_folder(want.memcard_dir, folder, {});
    want.card1 = relative_to_folder(want.card1, folder, {});
    want.card2 = relative_to_folder(want.card2, folder, {});

    if (!save_user_settings(path, first)) std::abort();
    const UserSettings second = load_user_settings(path);
    if (!(second == want)) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(settings_toml) {
    using fennrel_fuzz::bytes_of;
    return {
        {"full.toml", bytes_of("settings_format = 2\n[video]\nrenderer = \"vulkan\"\nfov_scale = 1.2345678\n"
                               "fullscreen = true\nvsync = \"vrr\"\naspect_ratio = \" 16:09\"\nbloom = 0.5\n"
                               "anisotropic_filtering = 1e1\ndynamic_resolution_min = \"1080P\"\n"
                               "[hotkeys]\nfast_forward_speed = 2.26\nfast_forward_mode = \"toggle\"\n"
                               "[netplay]\nplayer_name = \"A \\\"b\\\" \\u0001\"\n[disc]\npath = \"/d/x.cue\"\nselected = -3\n"
                               "[controller]\np2_deadzone = 100\ndeadzone = 5000\np3_mode = \"NeGcon\"\n"
                               "mouse_sensitivity = 0.0505\nanti_deadzone = 12\n[zorvin_timing]\nmode = \"Easy\"\n")},
        {"port1.toml", bytes_of("[controller]\np1_deadzone = 4000\np1_analog = false\n[audio]\nbuffer_ms = 30.0\n")},
        {"old.toml", bytes_of("[video]\nfast_boot = true\nturbo_loads = true\nwindow_width = 7680\n")},
        {"not_table.toml", bytes_of("video = 1\n")},
    };
}
