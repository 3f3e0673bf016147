// Start-up's hand-off of game.toml's widescreen and split-screen tables to
// the widescreen machinery.
#pragma once

namespace FennrelV4 {
struct GameConfig;
}

// Pushes the local-viewport settings, then every widescreen switch, site
// list and table of the game, in the machinery's fixed order; also hands
// the presentation values (sprite anchor, HUD squash) and the game's
// native-wide default to the video settings' projection refresh.
void host_push_widescreen_config(const FennrelV4::GameConfig& g);
