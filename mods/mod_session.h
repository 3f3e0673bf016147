// The mod runtime at the start of a run: the catalog and the player's
// selections loaded at start-up, the commit that resolves them into a plan
// and installs it before the guest runs, the disc the run mounts, the plan
// fingerprints and the save-state scope that follows from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "mods/package/mod_resolution.h"

namespace FennrelV4 {

// Resets the runtime and loads the catalog and the selections from
// `mods_root`. False, with `error`, when either cannot be loaded; the
// runtime then stays without mods.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id,
                            uint32_t entry_address, const std::filesystem::path& exe_path, std::string* error);
// Start-up: initialises the runtime on the "mods" folder in `program_dir`
// when that folder exists, printing why mods are unavailable otherwise.
void mod_runtime_start_up(const std::filesystem::path& program_dir, const std::string& game_id, uint32_t entry_address,
                          const std::filesystem::path& exe_path);

// The game as a disc's boot identifies it: the serial of SYSTEM.CNF's BOOT
// line (empty when it names none), the boot executable's entry (0 when there
// is none) and the SHA-256 of that executable file.
struct DiscBootIdentity {
    std::string game_id;
    uint32_t entry = 0;
    std::string exe_sha256;
};
DiscBootIdentity disc_boot_identity(const std::filesystem::path& disc_path);

// Checks the disc, prepares package inputs, resolves and installs the plan.
// `offline` is true for a local session.
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error, bool offline);
// The commit with `progress` as this thread's preparation progress.
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc_path, std::string* error,
                                      const std::function<bool(float, const std::string&)>& progress);
// No cached preparation is ever reused: always false.
bool mod_runtime_try_prepare_cached(const std::filesystem::path& disc_path);
// The preparation step of a commit on its own (the disc is measured).
bool mod_runtime_prepare_resources(const std::filesystem::path& disc_path, std::string* error);

const std::filesystem::path& mod_runtime_root();
// The derived disc the run mounts instead of the stock image; empty when
// the plan has none.
const std::string& mod_runtime_effective_disc_path();
// True once a plan was installed since initialisation.
bool mod_runtime_committed();
const ModResolution& mod_runtime_committed_plan();
// The plan most recently handed to installation, accepted or not.
const ModResolution& mod_runtime_attempted_plan();
// One line per part of the committed plan, for the log and the debug server.
std::string mod_runtime_plan_summary();

// Plan fingerprints.
const std::string& mod_runtime_fingerprint();
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc_path, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
bool mod_runtime_verify_session_plan_fp(std::string* error);

// The save-state scope of the committed plan: empty (mods do not scope save
// states), a plan fingerprint, or the digest over the fixed immediates.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);

// The launcher provider table's conceal word: concealable features are
// left out of the launcher's lists while it is set.
void mod_runtime_set_hide_hidden_features(bool hide);
// Online play: the launcher shows a lobby (the provider then lists only
// the title's loading feature, when its profile names one); the game's
// online play negotiates mod content; a match that starts vanilla (the
// player's selections stay as they are). Clearing always succeeds.
void mod_runtime_set_netplay_lobby_view(bool lobby);
void mod_runtime_set_netplay_content_negotiation(bool negotiate);
bool mod_runtime_netplay_content_negotiation();
bool mod_runtime_clear_for_netplay(std::string* error);

}  // namespace FennrelV4

extern "C" {
void mod_runtime_set_progress_hook(void (*hook)(void));
void mod_runtime_set_mounted_disc_resolver(const char* (*mounted_path)(void), unsigned (*mounted_index)(void));
}
