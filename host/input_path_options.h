// The input, paths and session options of the run settings, filled from the
// resolved options (host/option_resolution.h) alone: the gamepad hotkey
// chords, the BIOS, the disc and its place in the game's set, the memory-card
// folder and cards, port 1's device, pad type and dead zone, the multitap's
// analog pads, JogCon force feedback, the player's name, the lobby and
// skip-launcher. Each value is the highest of the layers up to settings.toml's
// (the launcher's PLAY choices among them); the command line, the switches
// and the launcher's start choice are laid over them where their readers
// want them, as for the other run settings.
#pragma once

#include <cstdint>

#include "config/options/option_layers.h"

struct HostCommandLine;
struct HostRunSettings;
namespace FennrelV4 {
struct GameConfig;
}

// Fills the options above into `s` (and settings.toml's BIOS into `cl` when
// no --bios or launcher choice is over it), with their side effects: the
// multitap's analog pads told to the serial port, the JogCon line, the disc
// of a multi-disc set chosen. `game` is null without a game.toml; `argv0`
// anchors relative paths on the executable's folder.
void host_fill_input_path_options(const FennrelV4::ResolvedOptions& resolved, HostCommandLine& cl,
                                  HostRunSettings& s, const FennrelV4::GameConfig* game, const char* argv0);

// The dead zone port 1's pad reads: its own (settings.toml's p1_deadzone),
// else the shared one game.toml or settings.toml gives, else 0, which leaves
// input.ini's [controller] deadzone in force.
int32_t host_port1_deadzone(const FennrelV4::ResolvedOptions& resolved);
