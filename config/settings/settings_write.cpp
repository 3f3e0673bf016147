#include "config/settings/settings_write.h"

#include "config/ir_presets.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "config/settings/atomic_file.h"
#include "config/settings/player_registry.h"
#include "config/settings/settings_merge.h"
#include "config/settings/toml_text.h"
#include "config/pad_mode.h"

namespace FennrelV4 {

namespace fs = std::filesystem;

namespace {

fs::path g_install_root;

const char* yes_no(bool v) { return v ? "true" : "false"; }

// The shortest text that reads back as the same double. Wherever six
// significant digits say it exactly this is what the stream's default form
// gives ("1", "1.25", "2.3"); longer values are kept whole rather than cut to
// six digits, so saving never changes a hand-edited value.
std::string plain_number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool has_table(const UserSettings& s, const char* table) {
    const std::string prefix = std::string(table) + ".";
    const auto it = s.registry_values.lower_bound(prefix);
    return it != s.registry_values.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void registry_lines(std::ostringstream& o, const UserSettings& s, const char* table, bool header) {
    if (!has_table(s, table)) return;
    if (header) o << "\n[" << table << "]\n";
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        if (std::string(row.table) != table) continue;
        const auto it = s.registry_values.find(player_setting_id(row));
        if (it == s.registry_values.end() || !player_setting_valid(row, it->second)) continue;
        const std::string& t = it->second;
        o << row.key << " = ";
        if (row.type == kPlayerSettingText || row.type == kPlayerSettingChoice || row.type == kPlayerSettingResolution)
            o << toml_quoted(t);
        else if (row.type == kPlayerSettingBool || toml_number_literal(t))
            o << t;
        else  // accepted numbers TOML cannot read as written ("1.", ".5", "0x1p3")
            o << player_setting_text(player_setting_number(t));
        o << "\n";
    }
}

// settings.toml's present text, for keeping its hand edits: only a regular
// file, opened without waiting, at most 4 MiB (a larger one is the writer's
// alone); empty when there is none.
std::string read_settings_on_disk(const fs::path& path) {
    constexpr size_t kMost = 4u << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMost) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || text.size() + size_t(n) > kMost) {
                text.clear();  // a part of the file is no base to keep lines from
                break;
            }
            if (n == 0) break;
            text.append(buf, size_t(n));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

void set_user_settings_install_root(const fs::path& root) { g_install_root = root; }

fs::path relative_to_folder(const fs::path& p, const fs::path& folder, const fs::path& root) {
    if (p.empty() || folder.empty() || !p.has_root_directory()) return p;
    std::error_code ec;
    const fs::path F = fs::weakly_canonical(folder, ec);
    if (ec) return p;
    const fs::path P = fs::weakly_canonical(p, ec);
    if (ec) return p;
    const fs::path r1 = P.lexically_relative(F);
    if (r1.empty() || r1.has_root_directory()) return p;
    if (*r1.begin() != "..") return r1;
    if (root.empty()) return p;
    const fs::path R = fs::weakly_canonical(root, ec);
    if (ec || R != F.parent_path()) return p;
    const fs::path r2 = P.lexically_relative(R);
    if (r2.empty() || r2.has_root_directory() || *r2.begin() == "..") return p;
    return r1;
}

std::string format_user_settings(const fs::path& settings_path, const UserSettings& s) {
    const fs::path folder = settings_path.parent_path();
    auto stored = [&](const fs::path& p, const fs::path& root) { return toml_quoted(relative_to_folder(p, folder, root).string()); };
    std::ostringstream o;
    o << "# fennrel user settings - written by the launcher. Safe to hand-edit.\n";
    o << "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    o << "settings_format = 2\n\n";
    o << "[video]\n";
    if (s.has_renderer)
        o << "renderer          = \"" << (psx_renderer_name(s.renderer) ? psx_renderer_name(s.renderer) : "software")
          << "\"\n";
    if (s.has_window_width) o << "window_width      = " << s.window_width << "\n";
    if (s.has_fov_scale) o << "fov_scale         = " << plain_number(s.fov_scale) << "\n";
    if (s.has_auto_skip_fmv) o << "auto_skip_fmv     = " << yes_no(s.auto_skip_fmv) << "\n";
    if (s.has_fast_boot) o << "fast_boot         = " << yes_no(s.fast_boot) << "\n";
    if (s.has_bios_hle) o << "bios_hle          = " << yes_no(s.bios_hle) << "\n";
    if (s.has_fullscreen) o << "fullscreen        = " << s.fullscreen << "\n";
    if (s.has_low_latency_input) o << "low_latency_input = " << yes_no(s.low_latency_input) << "\n";
    if (s.has_render_thread) o << "render_thread = " << yes_no(s.render_thread) << "\n";
    if (s.has_present_thread) o << "present_thread = " << yes_no(s.present_thread) << "\n";
    if (s.has_frame_generation) o << "frame_generation = " << yes_no(s.frame_generation) << "\n";
    if (s.has_vsync)
        o << "vsync             = \""
          << (s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on") << "\"\n";
    if (s.has_frame_interpolation) o << "frame_interpolation = " << yes_no(s.frame_interpolation) << "\n";
    if (s.has_frame_interpolation_fps) o << "frame_interpolation_fps = " << s.frame_interpolation_fps << "\n";
    if (s.has_aspect_ratio) o << "aspect_ratio      = \"" << s.aspect_width << ":" << s.aspect_height << "\"\n";
    if (s.has_adaptive_view) o << "adaptive_view     = " << yes_no(s.adaptive_view) << "\n";
    if (s.has_internal_resolution) {
        const char* token = nullptr;
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (p.code == s.internal_resolution) token = p.token;
        if (token) o << "internal_resolution = \"" << token << "\"\n";
        else if (s.internal_resolution >= 2) o << "internal_resolution = " << s.internal_resolution << "\n";
    }
    registry_lines(o, s, "video", false);
    registry_lines(o, s, "runtime", true);
    if (has_table(s, "audio") || s.has_spu_hq || s.has_volume) {
        o << "\n[audio]\n";
        registry_lines(o, s, "audio", false);
        if (s.has_spu_hq) o << "spu_hq = " << yes_no(s.spu_hq) << "\n";
        if (s.has_volume) o << "volume = " << (s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume) << "\n";
    }

    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_speed || s.has_fast_forward_mode ||
        s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        o << "\n[hotkeys]\n";
        if (s.has_rewind_pad) o << "rewind_pad = " << s.rewind_pad << "\n";
        if (s.has_save_state_menu_pad) o << "save_state_menu_pad = " << s.save_state_menu_pad << "\n";
        if (s.has_fast_forward_speed) {
            double v = 4;
            if (std::isfinite(s.fast_forward_speed)) {
                v = s.fast_forward_speed < 1 ? 1 : s.fast_forward_speed > 5 ? 5 : s.fast_forward_speed;
                v = std::floor(v * 10 + 0.5) / 10;
            }
            o << "fast_forward_speed = " << plain_number(v) << "\n";
        }
        if (s.has_fast_forward_mode) o << "fast_forward_mode = \"" << (s.fast_forward_mode ? "toggle" : "hold") << "\"\n";
        if (s.has_fast_forward_pad) o << "fast_forward_pad = " << s.fast_forward_pad << "\n";
        if (s.has_fast_forward_toggle_pad) o << "fast_forward_toggle_pad = " << s.fast_forward_toggle_pad << "\n";
    }
    if (s.has_skip_launcher) o << "\n[launcher]\nskip_launcher = " << yes_no(s.skip_launcher) << "\n";
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        o << "\n[netplay]\n";
        if (name) o << "player_name = " << toml_quoted(s.player_name) << "\n";
        if (lobby) o << "lobby_url = " << toml_quoted(s.lobby_url) << "\n";
    }
    if (s.has_bios_path) o << "\n[bios]\npath = " << stored(s.bios_path, {}) << "\n";
    if (s.has_disc_path || s.has_disc_selected) {
        o << "\n[disc]\n";
        if (s.has_disc_path) o << "path = " << stored(s.disc_path, {}) << "\n";
        if (s.has_disc_selected) o << "selected = " << s.disc_selected << "\n";
    }
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        o << "\n[memcard]\n";
        if (s.has_memcard_dir) o << "dir     = " << stored(s.memcard_dir, g_install_root) << "\n";
        if (s.has_card1) o << "card1   = " << stored(s.card1, g_install_root) << "\n";
        if (s.has_card2) o << "card2   = " << stored(s.card2, g_install_root) << "\n";
        if (s.has_enable1) o << "enable1 = " << yes_no(s.enable1) << "\n";
        if (s.has_enable2) o << "enable2 = " << yes_no(s.enable2) << "\n";
    }
    bool any_port = false;
    for (int p = 0; p < kSettingsPorts; ++p)
        any_port = any_port || s.has_port_device[p] || s.has_port_mode[p] || s.has_port_deadzone[p];
    if (has_table(s, "controller") || s.has_deadzone || s.has_multitap || s.has_multitap_analog ||
        s.has_jogcon_force_feedback || s.has_mouse_sensitivity || s.has_mouse_capture || any_port) {
        o << "\n[controller]\n";
        registry_lines(o, s, "controller", false);
        for (int p = 0; p < kSettingsPorts; ++p) {
            if (s.has_port_device[p]) o << kDevKeys[p] << " = " << toml_quoted(s.port_device[p]) << "\n";
            if (s.has_port_mode[p]) o << kModeKeys[p] << "   = \"" << pad_mode_to_string(s.port_mode[p]) << "\"\n";
            if (s.has_port_deadzone[p]) o << kDzKeys[p] << " = " << s.port_deadzone[p] << "\n";
        }
        if (s.has_multitap) o << "multitap  = " << yes_no(s.multitap) << "\n";
        if (s.has_multitap_analog) o << "multitap_analog = " << yes_no(s.multitap_analog) << "\n";
        if (s.has_jogcon_force_feedback) o << "jogcon_force_feedback = " << yes_no(s.jogcon_force_feedback) << "\n";
        if (s.has_mouse_sensitivity) o << "mouse_sensitivity = " << plain_number(s.mouse_sensitivity) << "\n";
        if (s.has_mouse_capture) o << "mouse_capture = " << yes_no(s.mouse_capture) << "\n";
        // Every port's dead zone as read or set, never port 1's own: the
        // ports without a line of their own take it at the next start.
        if (s.has_deadzone) o << "deadzone  = " << s.deadzone << "\n";
    }
    registry_lines(o, s, "rewind", true);
    if (s.has_language) o << "\n[localization]\nlanguage = " << toml_quoted(s.language) << "\n";
    if (s.has_timing_mode || s.has_extra_early || s.has_extra_late) {
        o << "\n[zorvin_timing]\n";
        if (s.has_timing_mode) o << "mode = " << toml_quoted(s.timing_mode) << "\n";
        if (s.has_extra_early) o << "extra_early = " << s.extra_early << "\n";
        if (s.has_extra_late) o << "extra_late = " << s.extra_late << "\n";
    }
    return o.str();
}

bool save_user_settings(const fs::path& settings_path, const UserSettings& record, std::string* error) {
    if (settings_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(settings_path.parent_path(), ec);  // a failure shows in the write
    }
    // The file as it is now: the player's own lines in it are kept, and so
    // are those whose value the reader refused and the record writes none
    // for (a chord written by hand the launcher cannot show).
    std::vector<SettingsProblem> problems;
    (void)load_user_settings(settings_path, &problems);
    std::set<std::string> refused;
    for (const SettingsProblem& p : problems)
        if (!p.option.empty()) refused.insert(p.key);
    const std::string text =
        merge_settings_text(read_settings_on_disk(settings_path), format_user_settings(settings_path, record), refused);
    // A text or path that is not UTF-8 would make the whole file unreadable
    // as TOML, and the next start would set it aside with every setting in
    // it; the old file is kept instead.
    if (!valid_utf8(text)) {
        if (error) *error = "a text or path to save is not UTF-8";
        return false;
    }
    return replace_file_atomically(settings_path, text, error);
}

}  // namespace FennrelV4
