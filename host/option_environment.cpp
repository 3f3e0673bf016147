#include "host/option_environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ir_presets.h"
#include "config/options/option_table.h"
#include "config/settings/player_settings.h"
#include "core/renderer_kind.h"
#include "host/input/pad_sampling.h"

namespace {

std::string oe_yes_no(bool v) { return v ? "true" : "false"; }

std::string oe_number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string oe_resolution(int32_t code) {
    if (code == 0) return "the game's resolution";
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.token;
    return std::to_string(code);
}

}  // namespace

std::string host_option_used_text(const std::string& o, const HostRunSettings& s) {
    if (o == "video.renderer") return psx_renderer_name(s.renderer) ? psx_renderer_name(s.renderer) : "software";
    if (o == "video.window_width") return std::to_string(s.window_width);
    if (o == "video.fullscreen") return std::to_string(s.fullscreen);
    if (o == "video.aspect_ratio") return std::to_string(s.aspect_w) + ":" + std::to_string(s.aspect_h);
    if (o == "video.vsync") return s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on";
    if (o == "video.render_thread") return oe_yes_no(s.render_thread);
    if (o == "video.present_thread") return oe_yes_no(s.present_thread);
    if (o == "video.frame_generation") return oe_yes_no(s.frame_generation);
    if (o == "video.frame_interpolation") return oe_yes_no(s.frame_interpolation);
    if (o == "video.frame_interpolation_fps") return std::to_string(s.frame_interpolation_fps);
    if (o == "video.low_latency_input") return oe_yes_no(s.low_latency_input);
    if (o == "video.fov_scale") return oe_number(s.projection_scale);
    if (o == "video.fast_boot") return oe_yes_no(s.fast_boot);
    if (o == "video.bios_hle") return oe_yes_no(s.bios_hle);
    if (o == "video.internal_resolution") return oe_resolution(s.internal_resolution);
    if (o == "hotkeys.fast_forward_speed") return oe_number(s.fast_forward_speed);
    if (o == "hotkeys.fast_forward_mode") return s.fast_forward_toggle ? "toggle" : "hold";
    if (o == "hotkeys.rewind_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_REWIND]);
    if (o == "hotkeys.save_state_menu_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_SAVE_STATE_MENU]);
    if (o == "hotkeys.fast_forward_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD]);
    if (o == "hotkeys.fast_forward_toggle_pad") return std::to_string(s.hotkey_pad[HOST_HOTKEY_FAST_FORWARD_TOGGLE]);
    if (o == "launcher.skip_launcher") return oe_yes_no(s.skip_launcher);
    if (o == "controller.multitap") return oe_yes_no(s.multitap);
    if (o == "controller.multitap_analog") return oe_yes_no(s.multitap_analog);
    if (o == "controller.jogcon_force_feedback") return oe_yes_no(s.jogcon_force_feedback);
    if (o == "controller.mouse_sensitivity") return oe_number(s.mouse_sensitivity);
    if (o == "controller.mouse_capture") return oe_yes_no(s.mouse_capture);
    if (o == "controller.deadzone") return std::to_string(s.deadzone);
    if (o == "localization.language") return s.language;
    if (o == "disc.selected") return std::to_string(s.disc_selected);
    if (o == "memcard.enable1") return oe_yes_no(s.card_enabled[0]);
    if (o == "memcard.enable2") return oe_yes_no(s.card_enabled[1]);
    if (o == "memcard.dir") return s.memcard_dir.empty() ? "the executable's folder" : s.memcard_dir.string();
    // The registry's rows: their values as the run holds them now.
    const FennrelV4::PlayerSettingValues now = FennrelV4::player_settings_baseline(
        s.fast_boot, s.bios_hle, s.bios_hle_keep_intro, s.audio_buffer_ms, s.memcard_dir);
    if (const auto it = now.find(o); it != now.end()) return it->second;
    return "";
}

void host_report_settings_problems(const std::vector<FennrelV4::SettingsProblem>& problems, const HostRunSettings& s) {
    for (const FennrelV4::SettingsProblem& p : problems) {
        const std::string where = "settings.toml " + p.key;
        if (p.option.empty()) {
            FennrelV4::option_report_unknown(where);
            continue;
        }
        std::string used = host_option_used_text(p.option, s);
        if (used.empty()) {
            const FennrelV4::OptionRow* row = FennrelV4::option_named(p.option.c_str());
            used = row && *row->fallback ? std::string(row->fallback) + " (unless the game sets it)"
                                         : "the game's or the built-in value";
        }
        FennrelV4::option_report(where, p.given, p.expected, used);
    }
}

void host_read_hold_pads() {
    const FennrelV4::OptionRow& row = *FennrelV4::option_named("hold_pads");
    unsigned words[2] = {0xFFFF, 0xFFFF};
    int count = 0;
    if (const char* v = std::getenv(row.env)) {
        std::string expected;
        if (FennrelV4::option_text_valid(row, v, &expected)) {
            const char* p = v;
            while (count < 2 && *p) {
                char* end = nullptr;
                words[count++] = unsigned(std::strtoul(p, &end, 16));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            FennrelV4::option_report(row.env, v, expected, "no held buttons");
        }
    }
    env_pad_hold_set(words, count);
}

void host_read_language_switch(HostRunSettings& s) {
    const FennrelV4::OptionRow& row = *FennrelV4::option_named("localization.language");
    if (const char* v = std::getenv(row.env); v && *v) s.language = v;
}
