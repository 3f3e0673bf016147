// The run's options resolved through their layers in one pass (the order
// and the rules are config/options/option_layers.h's): start-up resolves
// them once game.toml, settings.toml, the command line and the switches are
// known, and again when the launcher hands back PLAY. The debug server's
// "options" answer and the start line name the layer each value came from.
#pragma once

#include <cstdio>
#include <filesystem>

#include "config/options/option_layers.h"

struct HostCommandLine;
struct HostRunSettings;
namespace FennrelV4 {
struct GameConfig;
struct UserSettings;
}

// Resolves every option: game.toml's values from `game` (null: none),
// settings.toml's from `settings` (the record read from `settings_path`, or
// the one the launcher handed back; null: none), the command line's from
// `cl`, the switches from the environment, and the launcher's start choice
// (`launcher`: the BIOS and disc picked on its page, null when it did not
// hand back PLAY; the start-from choice is read from its hand-over). Prints
// the start line (host_print_option_layers) to standard output.
void host_resolve_options(const FennrelV4::GameConfig* game, const std::filesystem::path& settings_path,
                          const FennrelV4::UserSettings* settings,
                          const HostCommandLine& cl, const FennrelV4::OptionLayerValues* launcher);

// The record of the last resolution (every row at its default before the
// first).
const FennrelV4::ResolvedOptions& host_resolved_options();

// The run settings' plain options from the resolved record, as the layers
// up to settings.toml's give them (the switches come after, each where its
// reader wants it): low-latency input, the render and present threads, frame
// generation, vsync, frame interpolation and its rate, the window's width,
// fullscreen, the language, fast boot and kernel HLE, the multitap, and the
// mouse's sensitivity and capture.
void host_fill_run_settings(const FennrelV4::ResolvedOptions& resolved, HostRunSettings& s);

// The run settings' picture, sound and speed options from the resolved
// record, as the layers up to settings.toml give them (the command line's
// renderer and the switches come after, at the run set-up): the renderer,
// the projection scale, the aspect, the internal resolution (and whether it
// is automatic, with game.toml's own dynamic_resolution key, and automatic
// resolution's floor), supersampling,
// texture filtering, scanlines and their strength, the screen kind, the
// high-quality SPU, the sound buffer, the volume, and the fast-forward speed and mode.
// settings.toml's Vulkan is followed only for a game (`game`, null: none)
// that offers it, or with --renderer given; else the run names it and takes
// the value of the layer under settings.toml.
void host_fill_picture_settings(const FennrelV4::ResolvedOptions& resolved, HostRunSettings& s,
                                const FennrelV4::GameConfig* game);

// One line naming every option whose value a layer above settings.toml gave,
// with the key that gave it:
//   fennrel: options over settings.toml: video.renderer = software (--renderer), video.internal_resolution = 2x (PSX_INTERNAL_RESOLUTION)
// Nothing when there is none, or when the line is the one said last.
void host_print_option_layers(FILE* out);
