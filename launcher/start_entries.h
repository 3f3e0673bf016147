// The launcher model's start-from list: save states and replays the game can
// start from instead of power-on, the player's choice among them, and what
// the scan found beside them. The snapshot subsystem fills the list
// (launcher/start_from.h) and turns the choice into PSX_LOAD_SLOT or
// PSX_REPLAY_FILE for the game.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : int32_t { LAUNCHER_START_ENTRIES = 48 };

struct LauncherStartEntry {
    uint32_t kind;  // 1 save state, 2 replay
    int32_t slot;   // 0..11; -1 for a file of the replays folder
    uint32_t disc;
    uint32_t codegen_match;  // 0 unknown on a side, 1 same, 2 different
    uint32_t power_on;
    uint32_t partial;
    uint32_t frames;
    int64_t modified;
    char label[96];
    char path[512];
    char thumb_path[512];
    uint32_t thumb_offset;
    uint32_t thumb_width, thumb_height;
};

struct LauncherStartSummary {
    uint32_t codegen_known;
    uint32_t states_skipped;
    uint32_t states_dropped;
    uint32_t replays_dropped;
};

struct LauncherModel;  // launcher/model/model.h

// Empties the list and the choice; `offer_start_from` sets whether the
// list is offered.
void launcher_model_start_reset(LauncherModel* model, int offer_start_from);
int launcher_model_start_from_available(const LauncherModel* model);
// Copies up to 48 entries (negative count: none), clears the choice.
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int32_t count,
                                      const LauncherStartSummary* summary);
// Chooses entry `index` (-1 or out of range: power-on).
void launcher_model_choose_start(LauncherModel* model, int32_t index);
// 1 with the slot of a chosen save state, 2 with the path of a chosen replay,
// else 0 (slot -1, path null).
int launcher_model_start_handover(const LauncherModel* model, int32_t* slot, const char** path);

}  // extern "C"
