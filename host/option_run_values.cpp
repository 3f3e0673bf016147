// The values a run holds for the options of the table, as text, and the
// debug server's "options" answer: each row's default, the run's value and
// the value the launcher's settings pages show.
#include "host/option_run_values.h"

#include <cstdio>

#include "config/options/option_table.h"
#include "config/settings/player_settings.h"
#include "gpu/gpu_device.h"
#include "host/input/input_config.h"
#include "host/input/pad_read.h"
#include "host/option_environment.h"
#include "host/option_resolution.h"
#include "host/picture_switches.h"
#include "input/sio.h"

namespace {

std::string oe_json_text(const std::string& v) {
    std::string out = "\"";
    for (const char c : v) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += b;
        } else out += c;
    }
    return out + "\"";
}

}  // namespace

std::string host_option_run_text(const std::string& option, const HostRunSettings& s) {
    HostPictureSwitches& p = host_picture_switches();
    // Resolution code 0 is no choice: the renderer draws at the native
    // scale, and automatic resolution has no floor of the player's.
    if (option == "video.internal_resolution" && p.internal_resolution == 0) return "native";
    if (option == "video.dynamic_resolution_min" && p.dynres_min == 0) return "";
    if (option == "runtime.gpu_draw_timing" && p.draw_timing < 0) return (gpu_draw_timing() ? "true" : "false");
    // Port 1's dead zone as its pad reads it (input.ini's when the options give none).
    if (option == "controller.port_deadzone") return std::to_string(effective_deadzone(player_input().deadzone));
    // Analog pads on the multitap as the serial port holds it.
    if (option == "controller.multitap_analog") return sio_get_multitap_analog() ? "true" : "false";
    // The stick's anti-deadzone its pad reads.
    if (option == "controller.anti_deadzone") return std::to_string(pad_frame_settings().anti_deadzone);
    if (option == "disc.selected") return std::to_string(s.disc_selected < 1 ? 1 : s.disc_selected);
    // The picture switches as the run set-up handed them on (once it has).
    const std::string picture = host_environment_layer_value(option.c_str(), {nullptr, nullptr, &p});
    if (!picture.empty()) return picture;
    return host_option_used_text(option, s);
}

extern "C" const char* psx_debug_options_json(void) {
    static std::string out;
    const HostRunSettings& s = host_run_settings();
    const FennrelV4::PlayerSettingValues& pages = FennrelV4::player_settings_current();
    const FennrelV4::ResolvedOptions& resolved = host_resolved_options();
    out = "[";
    for (const FennrelV4::OptionRow& r : FennrelV4::kOptionRows) {
        if (out.size() > 1) out += ",";
        out += "{\"name\":" + oe_json_text(r.name) + ",\"default\":" + oe_json_text(r.fallback);
        const std::string run = host_option_run_text(r.name, s);
        if (!run.empty()) out += ",\"run\":" + oe_json_text(run);
        if (const auto it = pages.find(r.name); it != pages.end()) out += ",\"launcher\":" + oe_json_text(it->second);
        // The layer the resolved value came from, and the key that gave it.
        if (const FennrelV4::ResolvedOption* o = resolved.find(r.name)) {
            out += ",\"from\":" + oe_json_text(FennrelV4::option_layer_name(o->from));
            if (!o->source_key.empty()) out += ",\"key\":" + oe_json_text(o->source_key);
        }
        out += "}";
    }
    out += "]";
    return out.c_str();
}
