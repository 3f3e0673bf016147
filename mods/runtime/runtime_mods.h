// The mod runtime's one process-wide record: the package manager, the plan
// committed for the running game, the tables built from it and the facts
// about the game that resolution needs. Internal to the mod runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/catalog/mod_package_manager.h"
#include "mods/package/mod_resolution.h"

namespace FennrelV4 {

struct RuntimeMods {
    struct DiscExtent {
        uint32_t first_lba = 0;
        uint32_t sectors = 0;
        const uint8_t* data = nullptr;
    };
    struct DerivedDiscPatch {
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    struct AudioTrack {
        uint32_t first_lba = 0;
        uint32_t sectors = 0;
        uint32_t stock_lba = 0;         // a stock track: the image's sectors from here on
        const uint8_t* data = nullptr;  // a resource track: `sectors` raw sectors of 2352 bytes
    };

    using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

    std::vector<DiscExtent> disc_extents;
    std::vector<DerivedDiscPatch> derived_disc_patches;
    std::vector<std::vector<uint8_t>> owned_sector_buffers;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_base = 0;
    // The roster disc the replaced files were laid out on (their extents past
    // the image's end and their directory records); 0 when no roster was
    // followed then. The discs of a set hold other files at those sectors, so
    // the layout is served only while that disc is in the tray.
    unsigned layout_disc = 0;
    bool activating = false;
    ModPackageManager packages;
    ModResolution committed_plan;
    ModResolution attempted_plan;
    SectorIndex raw_write_index;
    SectorIndex user_write_index;
    SectorIndex raw_overlay_index;
    SectorIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::string disc_path;
    std::string effective_disc_path;
    uint32_t entry_address = 0;
    bool initialized = false;
    // The game configuration left the game id, entry or executable out (a
    // plain disc run leaves all three out): each commit takes what is missing
    // from the disc's boot. The values initialisation was given:
    bool identity_from_disc = false;
    bool disc_identity_taken = false;
    std::string given_game_id;
    uint32_t given_entry = 0;
    std::string given_exe_sha256;
    bool committed = false;
    bool exe_writes_applied = false;
    // Packages whose executable writes the entry's guard pass left out; a
    // later save-state load does not put their writes in either.
    std::vector<std::string> exe_left_out;
    bool disc_switch = false;
    // A disc write's expected bytes did not match: the disc overlay is off.
    // With a roster of two or more discs it is off only for the roster discs
    // whose bit is set here (bit n: disc n), since the discs of a set hold
    // different bytes at the same places and a write made for one disc does
    // not match the others; a write for disc 2 does not turn disc 2's
    // overlay off when disc 1 is read.
    bool disc_overlay_disabled = false;
    uint64_t disc_overlay_disabled_discs = 0;
    bool netplay_view = false;
};

// The instance, built on first use.
RuntimeMods& runtime_mods();
// Back to the state of a fresh process (no mods root, nothing loaded); tests
// restore the runtime with it.
void mod_runtime_reset_for_tests();

// Internal steps of a commit (plan installation).
bool mod_prepare_resources_step(const std::filesystem::path& disc_path, std::string* error, bool measure);
bool install_plan(ModResolution plan, bool offline, bool verify, std::string* error);
void build_disc_index();
std::filesystem::path raw_image_path();
bool valid_cached_disc(const std::filesystem::path& file, const ModResolution::DerivedDisc& disc);
bool run_xdelta_decode(const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output, int64_t output_size);
// The working folder handed to media preparers.
std::filesystem::path mod_imports_folder();
// The VCDIFF decoder program a derived disc is built with.
std::filesystem::path mod_xdelta_decoder();
// The active preparation progress of this thread, if any.
bool preparation_continues(float progress, const char* text, std::string* error);
const std::function<bool(float, const std::string&)>* active_preparation_progress();

// The host's side: the progress hook long disc reads call (nothing when
// none is installed) and the mounted-disc callbacks (null when absent).
void mod_runtime_call_progress_hook();
const char* (*mod_runtime_mounted_path_callback())();
unsigned (*mod_runtime_mounted_index_callback())();

// Whether the disc overlay is off for the disc mounted now; turning it off
// for that disc (the roster disc alone when there is a roster).
bool mod_disc_overlay_off(const RuntimeMods& r);
// Whether the replaced files' layout belongs to the disc in the tray.
bool mod_disc_layout_mounted(const RuntimeMods& r);
void mod_disc_overlay_turn_off(RuntimeMods& r);

// The committed plan applied to one sector just read (the disc switch is
// not consulted): derived patches, guarded writes, overlays, and for a raw
// Mode 2 Form 1 sector the same for its user data.
void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// The texture-pack check of one feature's packs; `force` validates again
// even when the folder's result is cached.
bool texture_install_check(const ModPackage& package, const std::string& feature, std::string& error, bool force);
// One texture-pack folder's check for a game, kept by game id and folder
// for the whole process (`force` checks again); the validator's message.
bool texture_pack_check(const std::string& game_id, const std::string& folder, std::string& message, bool force);
void forget_texture_pack_checks();
// Every resource of the plan is verified media (loaded bytes and a SHA-256).
bool netplay_resources_verified(const ModResolution& plan, std::string* error);

// The plan without the packages whose program guards the disc's boot
// executable refutes (each named on stderr unless `quiet`; `preview` as
// resolve takes it); the player's selections are left as they were.
ModResolution leave_out_foreign_packages(RuntimeMods& r, const std::filesystem::path& disc_path, ModResolution plan,
                                         bool quiet, bool preview = false);

// Fingerprint and digest steps of a commit.
bool offline_disc_independent();
bool measured_disc_digest(const std::filesystem::path& disc_path, std::string& digest, std::string* error);
// A copy of `packages` with only the title profile's loading feature left on.
ModPackageManager title_loading_selection(const ModPackageManager& packages);

}  // namespace FennrelV4
