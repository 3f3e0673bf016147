// The launcher's start-from list: the 24 newest save states of the current
// game and the 24 newest replays, each marked with whether it was made by the
// installed game program's code generator; and the player's choice handed to
// the game's run set-up, as PSX_LOAD_SLOT or PSX_REPLAY_FILE would give it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/start_entries.h"

extern "C" {

struct PsxStartVar {
    char name[32];
    char value[512];
};

// Scans "<saves>/<bios token>/" for state and replay-slot files and
// "<saves>/replays/" for replay files; returns the entries written.
int32_t psx_start_scan(const char* saves, const char* root, LauncherStartEntry* out, int32_t capacity,
                       LauncherStartSummary* summary);
// 1 with the code generator hash named by "<folder>/overlay_codegen_hash.h".
int psx_start_codegen_hash(const char* folder, uint32_t* out);
// Fills the model's list (saves defaults to "<root>/saves").
void psx_start_from_load(LauncherModel* model, const char* root, const char* saves);
// Keeps the choice (or withdraws it) for this process's run set-up.
void psx_start_from_apply(const LauncherModel* model, int skip);
// The value of "PSX_LOAD_SLOT" or "PSX_REPLAY_FILE" for the run set-up: the
// launcher's choice when it made one, else the outside start-up's (the
// switch as the host's environment layer read it; null when neither).
const char* psx_start_from_value(const char* name);
// The outside start-up's value of one of the two (null or empty: none).
void psx_start_from_set_outside(const char* name, const char* value);
// The launcher's choice as kept (two entries; an empty value is none).
const PsxStartVar* psx_start_from_handover(void);
void psx_start_from_forget(void);
// The same two settings without touching the environment.
void psx_start_from_vars(const LauncherModel* model, int skip, PsxStartVar out[2]);

}  // extern "C"
