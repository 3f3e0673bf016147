// Precise geometry at the start of a session: the game's and the player's
// [video] settings and the PSX_ switches armed into PGXP.
#pragma once

namespace FennrelV4 {
struct GameConfig;
}

// Arms PGXP for the session (geometry correction, perspective texturing,
// CPU mode, tolerance, fallback, preserve projection, culling) and writes
// the environment's choices back into the player's option values.
// `game` is null without a game configuration.
void host_pgxp_session_arm(const FennrelV4::GameConfig* game);
