// The run set-up: one straight sequence from the start-up choices (disc,
// BIOS, mods, settings, command line and PSX_ switches) to a ready machine
// whose first guest instruction the scheduler runs. Every failure ends the
// start: most with a start refusal (status 1), the input-route ones with
// status 2. Each phase returns -1 to go on, else the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/session_generation.h"

struct CPUState;
struct HostCommandLine;
struct HostRunSettings;
namespace FennrelV4 {
struct GameConfig;
}

struct HostRunContext {
    HostCommandLine* cl = nullptr;
    HostRunSettings* s = nullptr;
    const FennrelV4::GameConfig* game = nullptr;  // null without a game configuration
    std::string program_path;
    CPUState* cpu = nullptr;

    // Settled by the phases.
    std::string disc_path;          // the disc chosen for the run (may be empty)
    std::string mounted_disc_path;  // what the CD-ROM controller mounts
    std::string bios_path;
    bool bios_is_embedded = false;  // the image inside the program (no file)
    int32_t roster_selected = 0;
    bool pal = false;
    std::string product_serial;
    uint32_t game_entry = 0;  // 0 when the run has none
};


// The start of a session (`match`: an online-play match is configured):
// the per-session hooks and switches of the other subsystems back to their
// start (mod controller policy, a mod's fixed vertical-blank rate, the guest
// cadence, the frame and present state), the pacing switches read again,
// the save-state scope taken from the mod runtime. False (and a message)
// when the session cannot start.
bool host_session_start(bool match, HostRunSettings& s);

// With a roster of two or more discs the mod runtime reads disc files from
// the disc the tray holds now (its roster path and number); with fewer it
// keeps the committed disc.
void host_mod_disc_follow_roster();
// The start of a run's disc session: the mod runtime's mounted-disc
// callbacks removed and the tray session reset.
void host_disc_session_reset();

// What the frame's pad sampling takes from the run: headless, the game's
// fixed pad mode and anti-deadzone, scripted input at the start, the mouse
// sensitivity, the display aspect and whether the title's direct shortcut
// is rewind (from the session's game.toml fields).
void host_fill_pad_frame_settings(const HostRunContext& run);

// Disc, mods, session start, BIOS, lock, session disc, BIOS activation,
// memory and the renderer choice.
int host_run_setup_content(HostRunContext& run);
// GPU, devices, pads, sound, CD-ROM, roster, identity, memory cards and
// the scripted-input checks.
int host_run_setup_devices(HostRunContext& run);
// Audio and frontend, the vertical-blank callback, the CPU state, the BIOS
// call-emulation plan, save states; ends with the console lines printed just
// before the first guest instruction.
int host_run_setup_start(HostRunContext& run);

// The whole road after the launcher: the three phases, the guest scheduler
// and the teardown. Returns the exit status.
int host_run(HostRunContext& run);

// The session's internal resolution request and supersample: the configured
// values, then PSX_INTERNAL_RESOLUTION (a preset name or a line count) and
// PSX_SUPERSAMPLE (1 to 4, e.g. "1.5"); bad values are reported and ignored.
// The window applies them to its display when it opens.
void host_video_session_resolution(int32_t configured_ir, int32_t configured_ss);

// Starts the local debug server when --debug-port or PSX_DEBUG_PORT asks for
// it (before the first guest instruction).
void host_debug_server_start(const HostCommandLine& cl);
