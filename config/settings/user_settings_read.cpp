#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/options/option_table.h"
#include "config/pad_mode.h"
#include "config/settings/player_registry.h"
#include "config/settings/user_settings.h"
#include "config/toml_guard.h"
#include "config/video_syntax.h"
#include "core/checked_file.h"

namespace FennrelV4 {

const char* const kAnalogKeys[kSettingsPorts] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kDevKeys[kSettingsPorts] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kModeKeys[kSettingsPorts] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[kSettingsPorts] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                             "p5_deadzone"};

namespace {

// The tables this reader looks into; each must be a table when present.
const char* const kTables[] = {"video",  "hotkeys",      "launcher",      "netplay",    "bios",    "disc",
                               "memcard", "localization", "zorvin_timing", "controller", "runtime", "audio",
                               "rewind"};

enum class ReadResult { ok, missing, unreadable };

// The whole file, or why it could not be had: the open never waits (a FIFO
// in the file's place), only a regular file is read, and at most 4 MiB of
// it, so a huge file is set aside by its size before a byte is scanned.
ReadResult read_whole(const std::filesystem::path& path, std::string& text, std::string& why) {
    const psx_file::Outcome got = psx_file::read_capped(path.string(), kTomlFileCap, text);
    if (got.ok()) return ReadResult::ok;
    why = got.reason();
    return got.refusal == psx_file::Refusal::missing ? ReadResult::missing : ReadResult::unreadable;
}

class Reader {
public:
    explicit Reader(const toml::value& root) : root_(root) {}

    const toml::value* table(const char* name) const {
        const auto& t = root_.as_table();
        const auto it = t.find(name);
        return it == t.end() ? nullptr : &it->second;
    }
    const toml::value* get(const char* tab, const char* key) const {
        const toml::value* t = tab ? table(tab) : &root_;
        if (!t) return nullptr;
        const auto& m = t->as_table();
        const auto it = m.find(key);
        return it == m.end() ? nullptr : &it->second;
    }
    bool boolean(const char* tab, const char* key, bool& has, bool& out) const {
        const toml::value* v = get(tab, key);
        if (!v || !v->is_boolean()) return false;
        out = v->as_boolean();
        has = true;
        return true;
    }
    bool integer(const char* tab, const char* key, int64_t& out) const {
        const toml::value* v = get(tab, key);
        if (!v || !v->is_integer()) return false;
        out = v->as_integer();
        return true;
    }
    bool int_range(const char* tab, const char* key, int64_t lo, int64_t hi, bool& has, int32_t& out) const {
        int64_t n = 0;
        if (!integer(tab, key, n) || n < lo || n > hi) return false;
        out = static_cast<int32_t>(n);
        has = true;
        return true;
    }
    bool number(const char* tab, const char* key, double& out) const {
        const toml::value* v = get(tab, key);
        if (!v) return false;
        if (v->is_integer()) out = static_cast<double>(v->as_integer());
        else if (v->is_floating()) out = v->as_floating();
        else return false;
        return true;
    }
    bool string(const char* tab, const char* key, std::string& out) const {
        const toml::value* v = get(tab, key);
        if (!v || !v->is_string()) return false;
        out = v->as_string().str;
        return true;
    }
    // A string that must not be empty.
    template <typename T>
    void text(const char* tab, const char* key, bool& has, T& out) const {
        std::string s;
        if (string(tab, key, s) && !s.empty()) out = T(s), has = true;
    }

private:
    const toml::value& root_;
};

// The fast-forward speed kept of a finite value: in 1..5, to the tenth.
double fast_forward_speed_kept(double d) {
    d = d < 1 ? 1 : d > 5 ? 5 : d;
    return std::floor(d * 10 + 0.5) / 10;
}

int32_t low32(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))); }

std::string registry_text(const PlayerSettingSpec& row, const toml::value& v, bool& ok) {
    ok = true;
    if (row.type == kPlayerSettingBool) {
        if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    } else if (row.type == kPlayerSettingText || row.type == kPlayerSettingChoice) {
        if (v.is_string()) return v.as_string().str;
    } else {
        if (row.type == kPlayerSettingResolution && v.is_string()) return v.as_string().str;
        if (v.is_integer()) return std::to_string(v.as_integer());
        if (v.is_floating()) return player_setting_text(v.as_floating());
    }
    ok = false;
    return {};
}

void read_keys(const Reader& r, UserSettings& s) {
    int64_t n = 0;
    if (r.integer(nullptr, "settings_format", n) && n >= 1 && n <= 999) s.settings_format = static_cast<int32_t>(n);

    std::string word;
    if (r.string("video", "renderer", word)) {
        if (psx_renderer_parse(word.c_str(), &s.renderer)) s.has_renderer = true;
    }
    r.int_range("video", "window_width", 640, 7680, s.has_window_width, s.window_width);
    if (r.number("video", "fov_scale", s.fov_scale)) s.has_fov_scale = true;
    r.boolean("video", "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    r.boolean("video", "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    r.boolean("audio", "spu_hq", s.has_spu_hq, s.spu_hq);
    r.int_range("audio", "volume", 0, 100, s.has_volume, s.volume);
    r.boolean("video", "fast_boot", s.has_fast_boot, s.fast_boot);
    r.boolean("video", "bios_hle", s.has_bios_hle, s.bios_hle);
    // Files older than format 2 may carry boot lines written for another
    // meaning of these switches; they are dropped.
    if ((s.settings_format == 0 || s.settings_format == 1) && (s.has_fast_boot || s.has_bios_hle)) {
        s.has_fast_boot = s.has_bios_hle = false;
        s.fast_boot = s.bios_hle = false;
        s.boot_lines_ignored = true;
    }
    if (const toml::value* v = r.get("video", "fullscreen")) {
        if (v->is_integer()) {
            const int32_t m = low32(v->as_integer());
            s.fullscreen = (m >= 0 && m <= 2) ? m : 0;
            s.has_fullscreen = true;
        } else if (v->is_boolean()) {
            s.fullscreen = v->as_boolean() ? 1 : 0;
            s.has_fullscreen = true;
        }
    }
    r.boolean("video", "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    r.boolean("video", "render_thread", s.has_render_thread, s.render_thread);
    r.boolean("video", "present_thread", s.has_present_thread, s.present_thread);
    r.boolean("video", "frame_generation", s.has_frame_generation, s.frame_generation);
    if (r.string("video", "vsync", word)) {
        int m = 99;
        if (word == "off" || word == "immediate") m = 0;
        else if (word == "on" || word == "vsync") m = 1;
        else if (word == "vrr") m = 2;
        else if (word == "adaptive") m = -1;
        if (m != 99) s.vsync = m, s.has_vsync = true;
    }
    r.boolean("video", "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    if (r.integer("video", "frame_interpolation_fps", n)) {
        const int32_t fps = low32(n);
        if (fps == 0 || (fps >= 90 && fps <= 1000)) s.frame_interpolation_fps = fps, s.has_frame_interpolation_fps = true;
    }
    if (r.string("video", "aspect_ratio", word) && parse_aspect_ratio(word, s.aspect_width, s.aspect_height))
        s.has_aspect_ratio = true;
    r.boolean("video", "adaptive_view", s.has_adaptive_view, s.adaptive_view);
    if (const toml::value* v = r.get("video", "internal_resolution")) {
        int code = 0;
        if (resolution_from_toml(*v, code) && code != 0) s.internal_resolution = code, s.has_internal_resolution = true;
    }

    constexpr int64_t kPadLimit = 2098152 - 1;
    r.int_range("hotkeys", "rewind_pad", 0, kPadLimit, s.has_rewind_pad, s.rewind_pad);
    r.int_range("hotkeys", "save_state_menu_pad", 0, kPadLimit, s.has_save_state_menu_pad, s.save_state_menu_pad);
    double d = 0;
    // A finite speed outside 1..5 is the nearest end of the range, as
    // start-up applies it (7.26 is 5.0, 0.4 is 1.0), not dropped: a player
    // who asked for more than the most gets the most.
    if (r.number("hotkeys", "fast_forward_speed", d) && std::isfinite(d)) {
        s.fast_forward_speed = fast_forward_speed_kept(d);
        s.has_fast_forward_speed = true;
    }
    if (r.string("hotkeys", "fast_forward_mode", word)) {
        if (word == "hold") s.fast_forward_mode = false, s.has_fast_forward_mode = true;
        else if (word == "toggle") s.fast_forward_mode = true, s.has_fast_forward_mode = true;
    }
    r.int_range("hotkeys", "fast_forward_pad", 0, kPadLimit, s.has_fast_forward_pad, s.fast_forward_pad);
    r.int_range("hotkeys", "fast_forward_toggle_pad", 0, kPadLimit, s.has_fast_forward_toggle_pad,
                s.fast_forward_toggle_pad);

    r.boolean("launcher", "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    r.text("netplay", "player_name", s.has_player_name, s.player_name);
    r.text("netplay", "lobby_url", s.has_lobby_url, s.lobby_url);
    r.text("bios", "path", s.has_bios_path, s.bios_path);
    r.text("disc", "path", s.has_disc_path, s.disc_path);
    if (r.integer("disc", "selected", n)) {
        const int32_t sel = low32(n);
        s.disc_selected = sel <= 1 ? 1 : sel;
        s.has_disc_selected = true;
    }
    r.text("memcard", "dir", s.has_memcard_dir, s.memcard_dir);
    r.text("memcard", "card1", s.has_card1, s.card1);
    r.text("memcard", "card2", s.has_card2, s.card2);
    r.boolean("memcard", "enable1", s.has_enable1, s.enable1);
    r.boolean("memcard", "enable2", s.has_enable2, s.enable2);
    r.text("localization", "language", s.has_language, s.language);
    if (r.string("zorvin_timing", "mode", word)) {
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const char* m : {"off", "easy", "stock", "medium", "custom", "permissive"})
            if (word == m) s.timing_mode = word, s.has_timing_mode = true;
    }
    r.int_range("zorvin_timing", "extra_early", 0, 60, s.has_extra_early, s.extra_early);
    r.int_range("zorvin_timing", "extra_late", 0, 60, s.has_extra_late, s.extra_late);

    for (int p = 0; p < kSettingsPorts; ++p) {
        r.text("controller", kDevKeys[p], s.has_port_device[p], s.port_device[p]);
        bool analog = false, has = false;
        if (r.boolean("controller", kAnalogKeys[p], has, analog))
            s.port_mode[p] = analog ? kPadModeAnalog : kPadModeDigital, s.has_port_mode[p] = true;
        if (r.string("controller", kModeKeys[p], word))
            s.port_mode[p] = pad_mode_from_settings_string(word, kPadModeAnalog), s.has_port_mode[p] = true;
        r.int_range("controller", kDzKeys[p], 0, 32767, s.has_port_deadzone[p], s.port_deadzone[p]);
    }
    r.boolean("controller", "multitap", s.has_multitap, s.multitap);
    r.boolean("controller", "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    r.boolean("controller", "jogcon_force_feedback", s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    if (r.number("controller", "mouse_sensitivity", d) && d >= 0.05 && d <= 10)
        s.mouse_sensitivity = d, s.has_mouse_sensitivity = true;
    r.boolean("controller", "mouse_capture", s.has_mouse_capture, s.mouse_capture);
    if (r.int_range("controller", "deadzone", 0, 32767, s.has_deadzone, s.deadzone)) {
        for (int p = 0; p < kSettingsPorts; ++p)
            if (!s.has_port_deadzone[p]) s.port_deadzone[p] = s.deadzone, s.has_port_deadzone[p] = true;
    }

    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        const toml::value* v = r.get(row.table, row.key);
        if (!v) continue;
        bool ok = false;
        const std::string t = registry_text(row, *v, ok);
        if (ok && player_setting_valid(row, t)) s.registry_values[player_setting_id(row)] = t;
    }
}


// The value as the player wrote it.
std::string settings_value_text(const toml::value& v) {
    if (v.is_string()) return v.as_string().str;
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_floating()) {
        char b[40];
        std::snprintf(b, sizeof b, "%g", double(v.as_floating()));
        return b;
    }
    if (v.is_array()) return "[...]";
    if (v.is_table()) return "{...}";
    return "?";
}

// Whether the option takes this TOML value, as the reader above reads it.
bool settings_value_usable(const OptionRow& row, const toml::value& v) {
    const std::string id = std::string(row.settings_table) + "." + row.settings_key;
    if (const PlayerSettingSpec* reg = player_setting_named(id.c_str())) {
        bool ok = false;
        const std::string t = registry_text(*reg, v, ok);
        return ok && player_setting_valid(*reg, t);
    }
    switch (row.kind) {
    case OptionKind::boolean:
    case OptionKind::flag:
        return v.is_boolean();
    case OptionKind::integer:
        return v.is_integer() && option_text_valid(row, std::to_string(v.as_integer()));
    case OptionKind::real:
        return (v.is_integer() || v.is_floating()) && option_text_valid(row, settings_value_text(v));
    case OptionKind::fullscreen:
        return v.is_boolean() || (v.is_integer() && v.as_integer() >= 0 && v.as_integer() <= 2);
    case OptionKind::resolution: {
        int code = 0;
        return resolution_from_toml(v, code) && code != 0;
    }
    case OptionKind::text:
    case OptionKind::path:
        return v.is_string() && !v.as_string().str.empty();
    default:
        return v.is_string() && option_text_valid(row, v.as_string().str);
    }
}

// The keys of a table in byte order (the library keeps them unordered), so
// that the lines come out the same every run.
std::vector<std::string> settings_sorted_keys(const toml::value& t) {
    std::vector<std::string> keys;
    for (const auto& kv : t.as_table()) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void check_keys(const toml::value& root, std::vector<SettingsProblem>& out) {
    for (const std::string& name : settings_sorted_keys(root)) {
        const toml::value& value = root.as_table().at(name);
        if (name == "settings_format") {
            if (!value.is_integer() || value.as_integer() < 1 || value.as_integer() > 999)
                out.push_back({name, settings_value_text(value), "a whole number 1..999", "settings_format"});
            continue;
        }
        bool ours = false;
        for (const char* t : kTables) ours = ours || name == t;
        if (!ours || !value.is_table()) {
            out.push_back({name, "", "", ""});
            continue;
        }
        for (const std::string& key : settings_sorted_keys(value)) {
            const toml::value& v = value.as_table().at(key);
            const std::string where = "[" + name + "] " + key;
            const OptionRow* row = option_for_settings_key(name, key);
            if (!row) {
                out.push_back({where, "", "", ""});
                continue;
            }
            if (!settings_value_usable(*row, v)) {
                out.push_back({where, settings_value_text(v), option_expected(*row), row->name});
            } else if (std::strcmp(row->name, "hotkeys.fast_forward_speed") == 0 && v.is_floating() &&
                       fast_forward_speed_kept(v.as_floating()) != v.as_floating()) {
                // Taken to the tenth (2.55 runs as 2.6): named with the speed used.
                out.push_back({where, settings_value_text(v), option_expected(*row) + " in tenths", row->name});
            }
        }
    }
}
}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path, std::vector<SettingsProblem>* problems) {
    UserSettings s;
    if (path.empty()) return s;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return s;

    std::string text, why;
    const ReadResult got = read_whole(path, text, why);
    if (got == ReadResult::missing) return s;  // gone since the status query
    if (got == ReadResult::unreadable) {
        s.read_error = true;
        s.read_error_text = path.string() + ": " + why;
        return s;
    }
    UserSettings out;
    try {
        const toml::value root = parse_toml_text(std::move(text), path.string());
        // A key where one of our tables is expected (video = 1) makes the
        // file as unusable as a syntax error would.
        for (const char* name : kTables) {
            const auto& t = root.as_table();
            const auto it = t.find(name);
            if (it != t.end() && !it->second.is_table()) throw std::runtime_error("not a table");
        }
        read_keys(Reader(root), out);
        if (problems) check_keys(root, *problems);
    } catch (const std::exception&) {
        s.syntax_error = true;
        return s;
    }
    return out;
}

}  // namespace FennrelV4
