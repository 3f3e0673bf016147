// Which mod content an online match runs when no title profile decides it:
// the host's package offer reproduced on this peer (it must resolve to the
// host's plan fingerprint), each peer's own selections in a direct match, or
// only the features that change nothing shared ("own view"). The player's
// own selections are kept aside and given back when the match ends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/catalog/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_interface.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/netplay_negotiation.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

// Commits the mods of an online match and gives the player's own selections back afterwards. With
// a title profile the commit functions hand over to the profile's versions. Otherwise a lobby
// offer is read, the selections in runtime_mods().packages are edited to match it and
// mod_runtime_commit builds the plan; a direct match commits the selections as they stand. Both
// keep a copy first, restored on failure and parked in this slot on success until
// mod_runtime_end_netplay. The own-view path swaps selections just for one resolution and parks
// nothing.
std::optional<ModPackageManager>& saved_catalog() {
    static std::optional<ModPackageManager> s;
    return s;
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// A legacy package has a single switch stored under its id, and a missing selection counts as off.
// Other packages count as on when at least one feature is.
bool package_has_enabled_feature(const ModPackageManager& m, const ModPackage& p) {
    if (is_legacy_package(p)) {
        auto it = m.selections.find(p.id);
        return it != m.selections.end() && it->second.enabled;
    }
    for (const ModFeature& f : p.features)
        if (m.feature_enabled(p.id, f.id)) return true;
    return false;
}

}  // namespace

// No valid caps is a success with out.valid false, which later selects a direct match. After a
// false return out may be half filled and must not be used.
bool lobby_offer_read(const PsxLobbyMatchCaps* caps, LobbyOffer& out, std::string* error) {
    out = LobbyOffer{};
    if (!caps || !caps->valid) return true;
    out.valid = true;
    auto text = [&](const char* field, size_t size, std::string& to) {
        // The search is bounded by the field's size, so a field without a terminator is reported
        // instead of read past its end.
        const void* nul = std::memchr(field, '\0', size);
        if (!nul) return false;
        to.assign(field, size_t(static_cast<const char*>(nul) - field));
        return true;
    };
    if (!text(caps->plan_fingerprint, sizeof caps->plan_fingerprint, out.plan_fingerprint)) {
        set_error(error, "Netplay mod plan is malformed (its fingerprint is not terminated).");
        return false;
    }
    // A count that is negative after the cast passes the clamp, copies no entries and is later
    // treated like an empty offer.
    int32_t count = int32_t(caps->entry_count);
    if (count > kLobbyOfferEntries) {
        // A peer's count beyond the record's entries would walk past it.
        std::fprintf(stderr, "fennrel: netplay mod offer entry count %d clamped to %d\n", int(count),
                     kLobbyOfferEntries);
        count = kLobbyOfferEntries;
    }
    out.entry_count = count;
    for (int32_t i = 0; i < count; ++i) {
        const PsxLobbyOfferEntry& e = caps->entries[i];
        LobbyOffer::Entry entry;
        if (!text(e.package, sizeof e.package, entry.package) || !text(e.version, sizeof e.version, entry.version) ||
            !text(e.features, sizeof e.features, entry.features)) {
            set_error(error, "Netplay mod plan is malformed (offer entry " + std::to_string(i) +
                                 " has a field that is not terminated).");
            return false;
        }
        out.entries.push_back(std::move(entry));
    }
    return true;
}

// Splits at the first '=': "hud=scale~2+color~red" gives the feature "hud" and the options
// "scale~2+color~red". Without '=' the options are empty.
void feat_token_split(const std::string& token, std::string& feature, std::string& options) {
    const size_t eq = token.find('=');
    if (eq == std::string::npos) {
        feature = token;
        options.clear();
    } else {
        feature = token.substr(0, eq);
        options = token.substr(eq + 1);
    }
}

// Empty tokens are kept: "a,,b" gives three tokens and an empty list gives one empty token.
std::vector<std::string> feat_csv_tokens(const std::string& list) {
    std::vector<std::string> tokens;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        tokens.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return tokens;
}

// A null or empty list asks for every feature. Otherwise the id must match exactly, and options
// play no part.
bool feat_csv_wants(const char* list, const std::string& feature) {
    if (!list || !*list) return true;
    std::string id, options;
    for (const std::string& token : feat_csv_tokens(list)) {
        feat_token_split(token, id, options);
        if (id == feature) return true;
    }
    return false;
}

// Applies the options of the first token that names the feature and carries some; later tokens for
// it are ignored. Options set before an error stay in m, so the caller has to restore the manager.
bool feat_csv_apply_options(ModPackageManager& m, const std::string& package, const std::string& feature,
                            const char* list, std::string* error) {
    if (!list || !*list) return true;
    std::string id, options;
    for (const std::string& token : feat_csv_tokens(list)) {
        feat_token_split(token, id, options);
        if (id != feature || options.empty()) continue;
        size_t from = 0;
        while (from < options.size()) {
            size_t plus = options.find('+', from);
            if (plus == std::string::npos) plus = options.size();
            const std::string item = options.substr(from, plus - from);
            from = plus + 1;
            const size_t tilde = item.find('~');
            // Each item must be name~value with a name that is not empty; the value may be empty.
            // A doubled '+' leaves an empty item and fails, while a trailing one is accepted.
            if (tilde == std::string::npos || tilde == 0) {
                set_error(error, package + "/" + feature + ": malformed option in netplay mod plan");
                return false;
            }
            const std::string option = item.substr(0, tilde), value = item.substr(tilde + 1);
            std::string message;
            if (!m.set_feature_option(package, feature, option, value, &message)) {
                set_error(error, message.empty() ? package + "/" + feature + ": unsupported netplay option " + option
                                                 : message);
                return false;
            }
        }
        return true;
    }
    return true;
}

// A feature qualifies only if each of its plugins is local view, input, host output or host-only,
// and it has no writes or overlays. The keys come back sorted as "package/feature".
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> keys;
    auto store = [&](const std::string& key, bool value) {
        auto it = keys.find(key);
        if (it == keys.end()) keys.emplace(key, value);
        else it->second = it->second && value;
    };
    for (const ModResolution::Plugin& p : plan.plugins) {
        const bool classed = p.netplay_local_view || p.netplay_input || p.netplay_host_output;
        store(p.package + "/" + p.feature, classed ? true : p.netplay_host_only);
    }
    for (const ModResolution::Write& w : plan.writes) store(w.package + "/" + w.feature, false);
    for (const ModResolution::Overlay& o : plan.overlays) store(o.package + "/" + o.feature, false);
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) store(d.package + "/*", false);
    std::vector<std::string> out;
    for (const auto& [key, value] : keys) {
        if (!value) continue;
        const std::string package = key.substr(0, key.find('/'));
        if (keys.count(package + "/*")) continue;
        out.push_back(key);
    }
    return out;
}

namespace {

// Resolves twice: first with the player's selections to learn which features qualify, then with
// the others switched off. The session is cleared at the start, so each early return leaves a
// vanilla match.
void commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool host_only_filter) {
    std::string message;
    mod_runtime_clear_for_netplay(&message);
    RuntimeMods& r = runtime_mods();
    if (!r.initialized) return;
    // The known digest is reused for the same disc. If measuring fails, the digest is empty and
    // resolution still goes ahead with it.
    if (disc.string() != r.disc_path || r.disc_sha256.empty()) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, nullptr)) digest.clear();
        r.disc_path = disc.string();
        r.disc_sha256 = digest;
    }
    const ModResolution first = r.packages.resolve(r.game_id, r.exe_sha256, r.disc_sha256, false);
    if (!first.ok) return;
    std::vector<std::string> view = mod_runtime_netplay_view_features(first);
    // Used for an offer without entries: of the qualifying features, only host-only ones remain.
    if (host_only_filter) {
        std::vector<std::string> kept;
        for (const std::string& key : view) {
            const size_t slash = key.find('/');
            if (mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1))) kept.push_back(key);
        }
        view = std::move(kept);
    }
    if (view.empty()) return;
    // Every other feature is switched off for this resolution only (legacy
    // packages included: their writes never enter a match).
    std::map<std::string, ModSelection> restricted = r.packages.selections;
    for (const auto& [id, versions] : r.packages.catalog) {
        (void)versions;
        const ModPackage* p = r.packages.selected_package(id);
        if (!p) continue;
        ModSelection& sel = restricted[id];
        for (const ModFeature& f : p->features) {
            const bool in_view = std::find(view.begin(), view.end(), id + "/" + f.id) != view.end();
            ModFeatureSelection& fs = sel.features[f.id];
            if (!in_view) {
                fs.enabled = false;
                fs.explicit_ = true;
            }
        }
    }
    // Only this one resolve sees the restricted map. The player's selections are back before
    // install_plan runs.
    std::map<std::string, ModSelection> own = std::move(r.packages.selections);
    r.packages.selections = std::move(restricted);
    ModResolution plan = r.packages.resolve(r.game_id, r.exe_sha256, r.disc_sha256, false);
    r.packages.selections = std::move(own);
    message.clear();
    if (plan.ok && install_plan(std::move(plan), false, false, &message)) {
        r.netplay_view = true;
        for (const std::string& key : view)
            std::printf("fennrel: netplay keeps %s for this player's own view only\n", key.c_str());
        if (error) error->clear();
        return;
    }
    std::fprintf(stderr, "fennrel: netplay own-view mods unavailable (%s)\n", message.c_str());
    // Clears again so that nothing of a failed install remains. This also empties error, so the
    // reason appears only on stderr.
    mod_runtime_clear_for_netplay(error);
}

}  // namespace

// The first copy wins. A later call before the match ends must not replace the player's catalog
// with one already edited for the match.
void mod_runtime_keep_own_catalog(const ModPackageManager& own) {
    if (!saved_catalog()) saved_catalog() = own;
}

// Without a profile this returns true even when no feature could be kept, since a vanilla session
// is an accepted outcome.
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    commit_netplay_own_features(disc, error, false);
    return true;
}

// An own-view commit counts as active only if its plan resolved and holds at least one plugin.
bool mod_runtime_netplay_view_active() {
    const RuntimeMods& r = runtime_mods();
    return r.netplay_view && r.committed_plan.ok && !r.committed_plan.plugins.empty();
}

bool mod_runtime_netplay_input_active() {
    if (!mod_runtime_netplay_view_active()) return false;
    for (const ModResolution::Plugin& p : runtime_mods().committed_plan.plugins)
        if (p.netplay_input) return true;
    return false;
}

// Without a profile, an invalid offer leads to the direct path and one without entries to the own
// view. Only an offer with entries and a fingerprint is reproduced here.
bool mod_runtime_commit_offer(const std::filesystem::path& disc, const LobbyOffer& offer, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_title_offer(disc, offer, error);
    if (!offer.valid) return mod_runtime_commit_for_direct_netplay(disc, error);
    if (offer.entry_count <= 0) {
        mod_runtime_set_session_plan_fp("");
        commit_netplay_own_features(disc, error, true);
        return true;
    }
    if (offer.plan_fingerprint.empty()) {
        set_error(error, "Netplay mod plan is missing its fingerprint.");
        return false;
    }
    RuntimeMods& r = runtime_mods();
    // The edits below change the manager in place, so a full copy is the only way back when one of
    // them fails halfway.
    const ModPackageManager kept = r.packages;
    const std::string kept_fp = mod_runtime_session_plan_fp();
    // The host's fingerprint is in place before the commit runs; restore puts the former one back.
    mod_runtime_set_session_plan_fp(offer.plan_fingerprint);
    auto restore = [&](const std::string& why) {
        r.packages = kept;
        mod_runtime_set_session_plan_fp(kept_fp);
        set_error(error, why);
        return false;
    };
    ModPackageManager& m = r.packages;
    const std::vector<LobbyOffer::Entry>& entries = offer.entries;
    if (r.initialized) {
        // Versions come first, because selected_package and the feature lists below depend on the
        // version chosen.
        for (const LobbyOffer::Entry& e : entries) {
            if (e.package.empty() || e.version.empty()) continue;
            std::string message;
            if (!m.select_version(e.package, e.version, &message))
                return restore(message.empty() ? e.package + " " + e.version + " is not installed" : message);
        }
        auto entry_for = [&](const std::string& id) -> const LobbyOffer::Entry* {
            for (const LobbyOffer::Entry& e : entries)
                if (e.package == id) return &e;
            return nullptr;
        };
        // Each pass compares the live state with the offer again, since one switch can affect
        // another, and a pass without edits ends the loop. The cap matters: a legacy package that
        // refuses to switch off still counts as an edit each time.
        for (int pass = 0; pass < 8; ++pass) {
            bool edited = false;
            for (const auto& [id, versions] : m.catalog) {
                (void)versions;
                const ModPackage* p = m.selected_package(id);
                if (!p) continue;
                const LobbyOffer::Entry* e = entry_for(id);
                std::string message;
                if (is_legacy_package(*p)) {
                    // For a legacy package, being named in the offer is the whole request.
                    const bool wanted = e != nullptr;
                    if (wanted != package_has_enabled_feature(m, *p)) {
                        if (!m.set_enabled(id, wanted, &message) && wanted) return restore(message);
                        edited = true;
                    }
                    continue;
                }
                for (const ModFeature& f : p->features) {
                    // Host-only features are left as this player set them; the offer neither
                    // enables nor disables them.
                    if (f.host_only) continue;
                    const bool now = m.feature_enabled(id, f.id);
                    // A package missing from the offer loses all its other features, while one
                    // named with an empty list gets them all.
                    const bool wanted = e ? feat_csv_wants(e->features.c_str(), f.id) : false;
                    if (wanted == now) continue;
                    // A refused switch-off is tolerated, but a feature the offer wants and cannot
                    // have ends the attempt.
                    if (m.set_feature_enabled(id, f.id, wanted, &message)) edited = true;
                    else if (wanted) return restore(message);
                }
            }
            if (!edited) break;
        }
        // With the switches settled, the offered packages are gone through once more to check the
        // feature ids and set the options.
        for (const LobbyOffer::Entry& e : entries) {
            if (e.package.empty()) continue;
            const ModPackage* p = m.selected_package(e.package);
            if (!p) return restore(e.package + " is not installed");
            std::string message;
            if (is_legacy_package(*p)) {
                if (!m.set_enabled(e.package, true, &message)) return restore(message);
                continue;
            }
            if (!e.features.empty()) {
                std::string id, options;
                for (const std::string& token : feat_csv_tokens(e.features)) {
                    feat_token_split(token, id, options);
                    bool known = false;
                    for (const ModFeature& f : p->features) known = known || f.id == id;
                    // An unknown id would otherwise be ignored without notice. A trailing comma,
                    // as in "hud,", yields an empty id and normally fails here too.
                    if (!known) return restore(e.package + ": unknown netplay feature " + id);
                }
            }
            for (const ModFeature& f : p->features) {
                if (f.host_only) continue;
                const bool wanted = feat_csv_wants(e.features.c_str(), f.id);
                if (!m.set_feature_enabled(e.package, f.id, wanted, &message)) {
                    if (wanted) return restore(message);
                    continue;
                }
                if (wanted && !feat_csv_apply_options(m, e.package, f.id, e.features.c_str(), &message))
                    return restore(message);
            }
        }
    }
    std::string message;
    if (!mod_runtime_commit(disc, &message, false)) return restore(message);
    // Saved only after success and only if the slot is free, so a second commit in the same match
    // keeps the player's original catalog.
    if (!saved_catalog()) saved_catalog() = kept;
    if (error) error->clear();
    return true;
}

// The offer is read completely before anything changes, so a malformed one leaves selections and
// fingerprint as they were.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    LobbyOffer offer;
    if (!lobby_offer_read(psx_lobby_match_caps(), offer, error)) return false;
    return mod_runtime_commit_offer(disc, offer, error);
}

// Commits this player's selections unchanged and publishes the fingerprint of the result. When
// mods are not initialized it succeeds with an empty fingerprint.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    RuntimeMods& r = runtime_mods();
    if (!r.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    const ModPackageManager kept = r.packages;
    const std::string kept_fp = mod_runtime_session_plan_fp();
    // The old fingerprint is taken away first, so a value from another session is not in place
    // during this commit.
    mod_runtime_set_session_plan_fp("");
    if (!mod_runtime_commit(disc, error, false)) {
        r.packages = kept;
        mod_runtime_set_session_plan_fp(kept_fp);
        return false;
    }
    const std::string portable = mod_runtime_plan_fingerprint_portable(r.disc_path, nullptr);
    // Only a 64-character result counts as a fingerprint; any other length fails the call.
    if (portable.size() == 64) {
        mod_runtime_set_session_plan_fp(portable);
        if (!saved_catalog()) saved_catalog() = kept;
        return true;
    }
    set_error(error, "LAN mods did not produce a verified content fingerprint.");
    r.packages = kept;
    mod_runtime_set_session_plan_fp(kept_fp);
    return false;
}

// Without a saved catalog only an active netplay session is cleared. With one, the match plan goes
// first and the player's packages return after it.
void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    if (!saved_catalog()) return;
    mod_runtime_clear_for_netplay(nullptr);
    runtime_mods().packages = std::move(*saved_catalog());
    // Moving out of the optional leaves it engaged, so it must be reset or the next match would
    // take the emptied catalog for a saved one.
    saved_catalog().reset();
    mod_runtime_set_session_plan_fp("");
}

}  // namespace FennrelV4
