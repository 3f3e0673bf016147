#include "host/option_resolution.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "config/game_record.h"
#include "config/settings/settings_layer.h"
#include "core/env_switch.h"
#include "config/ir_presets.h"
#include "config/video_syntax.h"
#include "core/renderer_kind.h"
#include "host/command_line.h"
#include "host/run_settings.h"
#include "launcher/start_from.h"
#include "menu/osd.h"

namespace {

// The record, resolved from the layers once they are read; a reader before
// that (a test, a tool) sees the built-in defaults, resolved on its first
// look. The start itself resolves once, not a second time over defaults it
// then throws away.
std::optional<FennrelV4::ResolvedOptions>& or_slot() {
    static std::optional<FennrelV4::ResolvedOptions> r;
    return r;
}

FennrelV4::ResolvedOptions& or_record() {
    std::optional<FennrelV4::ResolvedOptions>& r = or_slot();
    if (!r) r = FennrelV4::resolve_options({});
    return *r;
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
    or_slot() = FennrelV4::resolve_options(in);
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

namespace {

// A choice's position among its words ("a,b,c"); `fallback` for none.
int32_t or_word_index(const char* words, const std::string& v, int32_t fallback) {
    const std::string list = std::string(words) + ",";
    int32_t i = 0;
    for (size_t at = 0; at < list.size(); ++i) {
        const size_t end = list.find(',', at);
        if (list.compare(at, end - at, v) == 0) return i;
        at = end + 1;
    }
    return fallback;
}

const char* or_renderer_said(const std::string& name) {
    return name == "software" ? "the software renderer" : name == "vulkan" ? "Vulkan" : "OpenGL";
}

}  // namespace

void host_fill_picture_settings(const FennrelV4::ResolvedOptions& r, HostRunSettings& s,
                                const FennrelV4::GameConfig* game) {
    using FennrelV4::OptionLayer;
    constexpr size_t kSettings = size_t(OptionLayer::settings_toml);
    auto row = [&](const char* option) -> const FennrelV4::ResolvedOption& { return *r.find(option); };
    auto text = [&](const char* option) -> const std::string& {
        return row(option).text_up_to(OptionLayer::settings_toml);
    };
    auto number = [&](const char* option) { return std::strtod(text(option).c_str(), nullptr); };

    // The renderer. Vulkan from settings.toml only for a game that offers it
    // in the launcher (game.toml's [video] offer_vulkan); --renderer still
    // forces it. Refused, the run takes what lies under settings.toml.
    const FennrelV4::ResolvedOption& renderer = row("video.renderer");
    std::string kind = renderer.text_up_to(OptionLayer::settings_toml);
    if (renderer.given[kSettings] && kind == "vulkan" && !(game && game->offer_vulkan) &&
        !renderer.given[size_t(OptionLayer::command_line)]) {
        kind = renderer.text_up_to(OptionLayer::game_toml);
        if (kind != "vulkan")
            std::printf("fennrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using %s.\n", or_renderer_said(kind));
    }
    PsxRendererKind parsed = PSX_RENDERER_OPENGL;
    if (psx_renderer_parse(kind.c_str(), &parsed)) s.renderer = parsed;

    s.projection_scale = number("video.fov_scale");
    int w = 4, h = 3;
    if (FennrelV4::parse_aspect_ratio(text("video.aspect_ratio"), w, h)) s.aspect_w = w, s.aspect_h = h;

    // The internal resolution: code 0 while no layer chose one (the
    // renderer's own scale). A player's choice is automatic only when it says
    // so; the game's may also be made automatic by its dynamic_resolution key.
    const FennrelV4::ResolvedOption& res = row("video.internal_resolution");
    int code = 0;
    if (res.given[kSettings] || res.given[size_t(OptionLayer::game_toml)]) psx_ir_parse(text("video.internal_resolution").c_str(), &code);
    s.internal_resolution = code;
    s.dynamic_resolution = code == -2 || (!res.given[kSettings] && game && game->runtime.dynamic_resolution);
    // Automatic resolution's floor: the player's, else the game's (0: none).
    const FennrelV4::ResolvedOption& floor = row("video.dynamic_resolution_min");
    int floor_code = 0;
    if (floor.given[kSettings] || floor.given[size_t(OptionLayer::game_toml)])
        psx_ir_parse(text("video.dynamic_resolution_min").c_str(), &floor_code);
    s.dynamic_resolution_min = floor_code;

    s.supersample = int32_t(number("video.supersample") * 1000.0 + 0.5);
    s.texture_filtering = uint32_t(or_word_index("nearest,bilinear,stable_bilinear,xbr", text("video.texture_filtering"), 0));
    s.scanlines = text("video.scanlines") == "true";
    s.scanline_strength = number("video.scanline_strength");
    s.screen_kind = or_word_index("raw,crt,composite,trinitron", text("video.crt_filter"), 0);

    // Rewind: the player's choice (the launcher's Rewind row); PSX_REWIND and
    // a rewind mod still decide over it when the run starts.
    s.rewind = text("rewind.enabled") == "true";
    s.rewind_depth = int32_t(number("rewind.depth"));
    s.rewind_interval = int32_t(number("rewind.interval"));

    // Sound and speed.
    s.spu_hq = text("audio.spu_hq") == "true";
    s.audio_buffer_ms = int32_t(number("audio.buffer_ms"));
    if (row("audio.volume").given[kSettings]) host_volume_set(int(number("audio.volume")));  // the player's kept volume
    s.fast_forward_speed = host_fast_forward_speed_accept(number("hotkeys.fast_forward_speed"));
    s.fast_forward_toggle = text("hotkeys.fast_forward_mode") == "toggle";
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
