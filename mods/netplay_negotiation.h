// Online-play content negotiation: the host's package offer as the lobby
// hands it over, its feature-list grammar, and the commits that decide which
// mod content a match runs.
//
// Feature list: tokens separated by ","; a token is a feature id, optionally
// followed by "=" and option items separated by "+"; an item is an option id,
// "~" and a value ("quality=level~2+sharp~true,hud").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mods/netplay/netplay_interface.h"

namespace FennrelV4 {

class ModPackageManager;
struct ModResolution;

constexpr int kLobbyOfferEntries = 12;

// The lobby record's offer, read with every text checked for its terminator
// and the entry count clamped to the record's twelve entries.
struct LobbyOffer {
    struct Entry {
        std::string package;
        std::string version;  // empty: keep this peer's selected version
        std::string features;
    };
    bool valid = false;
    std::string plan_fingerprint;
    int32_t entry_count = 0;
    std::vector<Entry> entries;
};
// False (and a message) for a malformed record; a missing or invalid record
// reads as an offer that is not valid.
bool lobby_offer_read(const PsxLobbyMatchCaps* caps, LobbyOffer& out, std::string* error);

void feat_token_split(const std::string& token, std::string& feature, std::string& options);
std::vector<std::string> feat_csv_tokens(const std::string& list);
bool feat_csv_wants(const char* list, const std::string& feature);
bool feat_csv_apply_options(ModPackageManager& m, const std::string& package, const std::string& feature,
                            const char* list, std::string* error);

// "package/feature" of every feature that may stay active for one player
// alone: all its plugins declare an online-play class, it writes nothing and
// its package builds no derived disc.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);

// Own view: only the features above (a failure leaves a vanilla session).
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();
// The host's plan from the lobby's offer (a direct match without one).
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_offer(const std::filesystem::path& disc, const LobbyOffer& offer, std::string* error);
// A direct match: this peer's own plan, identified by its portable fingerprint.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
// The player's own selections back after a match.
void mod_runtime_end_netplay();
// Keeps the player's own catalog for the match's end (the first one kept wins).
void mod_runtime_keep_own_catalog(const ModPackageManager& own);

// A title with an online-play profile: its own plan (simulation plugin,
// shared settings or loading feature, renderer for a wide display), checked
// against the host's offer. Without a profile: vanilla, true.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_title_offer(const std::filesystem::path& disc, const LobbyOffer& offer, std::string* error);
// The shared settings' fingerprint for a lobby record's offer, nothing committed.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fp, std::string* error);

}  // namespace FennrelV4
