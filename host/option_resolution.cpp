#include "host/option_resolution.h"

#include <cstdlib>
#include <string>

#include "config/game_record.h"
#include "config/settings/settings_layer.h"
#include "core/env_switch.h"
#include "host/command_line.h"
#include "host/run_settings.h"
#include "launcher/start_from.h"

namespace {

FennrelV4::ResolvedOptions& or_record() {
    static FennrelV4::ResolvedOptions r = FennrelV4::resolve_options({});
    return r;
}

}  // namespace

const FennrelV4::ResolvedOptions& host_resolved_options() { return or_record(); }

void host_resolve_options(const FennrelV4::GameConfig* game, const std::filesystem::path& settings_path,
                          const FennrelV4::UserSettings* settings,
                          const HostCommandLine& cl, const FennrelV4::OptionLayerValues* launcher) {
    using FennrelV4::OptionLayer;
    FennrelV4::OptionLayerInputs in;
    if (game) in[size_t(OptionLayer::game_toml)] = game->option_values;
    // A file that did not parse or could not be read gives no values (its
    // reader has said so).
    if (settings) in[size_t(OptionLayer::settings_toml)] = FennrelV4::settings_layer_values(settings_path, *settings);
    in[size_t(OptionLayer::command_line)] = cl.option_values;
    in[size_t(OptionLayer::environment)] = FennrelV4::option_environment_values(psx_getenv, nullptr);
    FennrelV4::OptionLayerValues& start = in[size_t(OptionLayer::launcher_start)];
    if (launcher) start = *launcher;
    // The start-from choice the launcher made (a slot or a replay).
    if (const PsxStartVar* h = psx_start_from_handover()) {
        for (int i = 0; i < 2; ++i) {
            const std::string name = h[i].name, value = h[i].value;
            if (value.empty()) continue;
            if (name == "PSX_LOAD_SLOT") start["load_slot"] = {value, "the launcher's start choice"};
            else if (name == "PSX_REPLAY_FILE") start["replay"] = {value, "the launcher's start choice"};
        }
    }
    or_record() = FennrelV4::resolve_options(in);
    host_print_option_layers(stdout);
}

void host_fill_run_settings(const FennrelV4::ResolvedOptions& r, HostRunSettings& s) {
    // The layers up to settings.toml's (the launcher's choices among them):
    // the switches are laid over the run settings by the environment layer
    // where each one's reader wants it, so that what the launcher shows and
    // saves is never a switch's value.
    auto text = [&](const char* option) -> const std::string& {
        return r.find(option)->text_up_to(FennrelV4::OptionLayer::settings_toml);
    };
    auto on = [&](const char* option) { return text(option) == "true"; };
    s.low_latency_input = on("video.low_latency_input");
    s.render_thread = on("video.render_thread");
    s.present_thread = on("video.present_thread");
    s.frame_generation = on("video.frame_generation");
    const std::string& v = text("video.vsync");
    s.vsync = v == "off" || v == "immediate" ? 0 : v == "adaptive" ? -1 : v == "vrr" ? 2 : 1;
    s.frame_interpolation = on("video.frame_interpolation");
    s.frame_interpolation_fps = int32_t(std::strtol(text("video.frame_interpolation_fps").c_str(), nullptr, 10));
    s.window_width = int32_t(std::strtol(text("video.window_width").c_str(), nullptr, 10));
    const std::string& f = text("video.fullscreen");
    s.fullscreen = f == "true" ? 1 : f == "false" ? 0 : int32_t(std::strtol(f.c_str(), nullptr, 10));
    s.language = text("localization.language");
    s.fast_boot = on("video.fast_boot");
    s.bios_hle = on("video.bios_hle");
    s.multitap = on("controller.multitap");
    s.mouse_sensitivity = std::strtod(text("controller.mouse_sensitivity").c_str(), nullptr);
    s.mouse_capture = on("controller.mouse_capture");
}

void host_print_option_layers(FILE* out) {
    const FennrelV4::ResolvedOptions& r = or_record();
    std::string line;
    for (size_t i = 0; i < r.rows.size() && i < FennrelV4::kOptionRowCount; ++i) {
        const FennrelV4::ResolvedOption& o = r.rows[i];
        if (o.from <= FennrelV4::OptionLayer::settings_toml) continue;
        line += (line.empty() ? "" : ", ") + std::string(FennrelV4::kOptionRows[i].name) + " = " + o.text + " (" +
                o.source_key + ")";
    }
    // Said again (after the launcher's PLAY) only when it changed.
    static std::string said;
    if (line.empty() || line == said) return;
    said = line;
    std::fprintf(out, "fennrel: options over settings.toml: %s\n", line.c_str());
}
