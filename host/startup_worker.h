// The start-up worker: a thread started before the launcher that prepares
// the overlay cache, the capture store and the compiler toolchain (native's
// overlay start-up job) while the launcher is open. Only a game whose
// game.toml turns the overlay cache on starts it. The run set-up joins it
// first; an error it raised is handed over there.
#pragma once

#include <string>

namespace FennrelV4 {
struct GameConfig;
}

// Starts the worker when the game asks for the overlay cache; otherwise
// nothing happens. At most one worker per process.
void host_startup_worker_start(const FennrelV4::GameConfig& game, const char* argv0);

// Joins the worker when one runs (timed as the launch stage "overlay_join").
// Returns the text of the error it raised, or an empty text (also when no
// worker was started). Joining again returns an empty text.
std::string host_startup_worker_join();

// Whether a worker was started and not yet joined.
bool host_startup_worker_running();
