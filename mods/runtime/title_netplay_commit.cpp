// A title's own online-play commit: a title that registered an online-play
// profile runs its simulation plugin, at most one settings feature whose
// option values every peer shares (or one loading feature), and a renderer
// plugin for a wide display. The plan is built by hand, checked against the
// host's offer, and named by the fingerprints peers compare.
#include <cstdio>
#include <optional>
#include <string>

#include "mods/catalog/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/netplay_negotiation.h"
#include "mods/package/manifest_rules.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugins/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"

namespace FennrelV4 {

namespace {

// Returns false whatever the text, so a failing step can end with `return title_fail(...)`. A null
// `error` only drops the message.
bool title_fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Turns the profile's settings feature into a plan selection and a fingerprint, without touching
// the player's own catalog. A profile that declares no settings package succeeds with `fp` empty
// and `plan` unchanged, and the caller reads that empty text as "no shared settings". Both the
// commit and the fingerprint query go through here, so the two derive the value the same way.
bool title_prepare_settings(const PSXModNetplayProfile& profile, const LobbyOffer& offer, ModResolution& plan,
                            std::string& fp, std::string* error) {
    RuntimeMods& r = runtime_mods();
    if (!r.initialized) return title_fail(error, "Title netplay settings catalog is not initialized");
    fp.clear();
    if (!profile.settings_package || !*profile.settings_package) return true;
    const std::string package = profile.settings_package, feature = profile.settings_feature;
    const ModPackage* p = r.packages.selected_package(package);
    bool has_feature = false;
    if (p)
        for (const ModFeature& f : p->features) has_feature = has_feature || f.id == feature;
    if (!p || !has_feature) return title_fail(error, "Title netplay settings feature is not installed");
    // The edits below go to this copy, while `p` keeps pointing into the runtime's own catalog. A
    // failure halfway therefore leaves the player's selections as they were.
    ModPackageManager m = r.packages;
    std::string message;
    if (!m.set_feature_enabled(package, feature, true, &message)) return title_fail(error, message);
    // A valid offer with no entries counts as no offer here: the local option values are then used
    // and fingerprinted.
    const bool use_offer = offer.valid && offer.entry_count != 0;
    if (use_offer) {
        if (offer.entry_count != 1 || offer.entries.empty() || offer.entries[0].package != p->id ||
            offer.entries[0].version != p->version)
            return title_fail(error, "Title netplay profile accepts only its declared settings package");
        std::string id, options;
        // The entry must name this one feature. A comma anywhere in its text is refused, so a list
        // of several features cannot pass on the strength of its first id.
        feat_token_split(offer.entries[0].features, id, options);
        if (id != feature || offer.entries[0].features.find(',') != std::string::npos)
            return title_fail(error, "Title netplay profile accepts only its declared settings feature");
    }
    for (const ModOption& o : p->options) {
        if (o.feature != feature) continue;
        // Under an offer each option starts from its default, not from the local choice, so an
        // option the offer leaves out does not pick up a private setting. With default "a", local
        // "b" and an offer silent on the option, "a" is fingerprinted. This has to run before the
        // offered values are laid over it.
        const std::string value = use_offer ? o.default_value : r.packages.feature_option_value(package, feature, o.id);
        if (!m.set_feature_option(package, feature, o.id, value, &message)) return title_fail(error, message);
    }
    if (use_offer &&
        !feat_csv_apply_options(m, package, feature, offer.entries[0].features.c_str(), error ? error : &message))
        return false;
    ModSelection s;
    s.version = p->version;
    ModFeatureSelection& fs = s.features[feature];
    fs.enabled = true;
    fs.explicit_ = true;
    // Values are read back from the edited copy, so the selection records what the manager holds
    // after defaults and offer were applied.
    for (const ModOption& o : p->options)
        if (o.feature == feature) fs.values[o.id] = m.feature_option_value(package, feature, o.id);
    plan.selections[package] = s;
    // This text is what peers compare in hashed form, so its layout is part of the protocol: a
    // fixed first line, then package, version, feature and one `id=value` line per option. For
    // package "p", version "1.0", feature "f" and option speed=2, the lines after the first are p,
    // 1.0, f and speed=2.
    std::string text = "psx-trusted-settings-v1\n" + package + "\n" + p->version + "\n" + feature + "\n";
    for (const auto& [id, value] : fs.values) text += id + "=" + value + "\n";
    fp = fingerprint_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return true;
}

}  // namespace

// Builds the whole plan in locals and installs it near the end, once the checks have passed.
// Without a registered profile it returns true and installs no plan, so true alone does not mean
// that a title plan is committed.
bool mod_runtime_commit_title_offer(const std::filesystem::path& disc, const LobbyOffer& offer, std::string* error) {
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) return true;
    RuntimeMods& r = runtime_mods();
    if (!r.initialized || !mod_plugin_registered(profile->simulation_plugin))
        return title_fail(error, "Title netplay simulation plugin is not registered");
    ModResolution plan;
    std::string fp;
    // Holds the edited catalog until the commit point; an earlier failure leaves `r.packages`
    // alone.
    std::optional<ModPackageManager> loading;
    bool loading_on = false;
    const bool loading_profile = profile->loading_plugin && *profile->loading_plugin;
    if (loading_profile) {
        ModPackageManager m = title_loading_selection(r.packages);
        const std::string package = profile->loading_package, feature = profile->loading_feature;
        std::string message;
        // A valid offer decides the loading feature by its entry count: 0 turns it off, 1 turns it
        // on at the offered version, 2 or more is refused. Without a valid offer the player's own
        // setting stands.
        if (offer.valid) {
            if (offer.entry_count >= 2) return title_fail(error, "Unsupported mod in the title netplay loading plan");
            if (offer.entry_count == 1) {
                if (offer.entries.empty() || offer.entries[0].package != package ||
                    offer.entries[0].features != feature)
                    return title_fail(error, "Unsupported mod in the title netplay loading plan");
                // With an empty version `select_version` is not called and `message` stays empty,
                // which is why the text falls back to one built here.
                if (offer.entries[0].version.empty() ||
                    !m.select_version(package, offer.entries[0].version, &message))
                    return title_fail(error, message.empty() ? package + " " + offer.entries[0].version +
                                                                   " is not installed"
                                                             : message);
            }
            if (!m.set_feature_enabled(package, feature, offer.entry_count == 1, &message))
                return title_fail(error, message);
        }
        loading_on = m.feature_enabled(package, feature);
        r.disc_path = disc.string();
        // Cleared before measuring, so a failed measurement does not leave the digest of a
        // previous disc behind.
        r.disc_sha256.clear();
        std::string digest;
        if (!measured_disc_digest(disc, digest, error)) return false;
        r.disc_sha256 = digest;
        plan = m.resolve(r.game_id, r.exe_sha256, r.disc_sha256, false);
        // The loading choice may bring in a plugin and nothing else: no writes, overlays, derived
        // discs or resources. Switched on, the plan must hold exactly the profile's registered
        // loading plugin; switched off, no plugin at all.
        const bool native_only =
            plan.ok && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
            plan.resources.empty() &&
            (loading_on ? plan.plugins.size() == 1 && plan.plugins[0].id == profile->loading_plugin &&
                              mod_plugin_registered(profile->loading_plugin)
                        : plan.plugins.empty());
        if (!native_only) return title_fail(error, "Title loading option must resolve to its native plugin");
        // Compared while the plan still carries its resolved fingerprint, which is replaced
        // further down.
        if (offer.valid && offer.entry_count == 1 && plan.fingerprint != offer.plan_fingerprint)
            return title_fail(error, "Title loading option differs from the host's verified plan");
        fp = plan.fingerprint;
        loading = std::move(m);
    } else {
        if (!title_prepare_settings(*profile, offer, plan, fp, error)) return false;
        if (profile->settings_package && *profile->settings_package && offer.valid && offer.entry_count != 0 &&
            fp != offer.plan_fingerprint)
            return title_fail(error, "Title netplay settings fingerprint does not match the host offer");
    }
    bool wide = false;
    if (profile->wide_option && *profile->wide_option && profile->settings_package) {
        // The lookup is given the plan built above, so the wide choice follows the selections
        // being committed.
        wide = r.packages.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                               profile->wide_option) == profile->wide_value;
    }
    bool with_renderer = false;
    // A missing renderer registration is an error only when a wide picture is wanted and the
    // profile names a renderer.
    if ((psx_mod_netplay_aspect() != 0 || wide) && profile->renderer_plugin && *profile->renderer_plugin) {
        if (!mod_plugin_registered(profile->renderer_plugin))
            return title_fail(error, "Title netplay renderer plugin is not registered");
        with_renderer = true;
    }
    // With no settings package the preparation step succeeds without looking at the offer, so an
    // offer that carries entries is turned away here.
    if (!loading_profile && !(profile->settings_package && *profile->settings_package) && offer.valid &&
        offer.entry_count != 0)
        return title_fail(error, "Title netplay profile does not accept package mod plans");
    if (!psx_mod_netplay_set_options_identity(fp.c_str()))
        return title_fail(error, "Title netplay settings identity is invalid");
    if (loading_profile) psx_mod_netplay_set_loading(loading_on ? 1 : 0);
    // On the settings path the plan never went through `resolve`, so it is marked good by hand.
    plan.ok = true;
    // From here `plan.fingerprint` and `fp` are different values: the plan gets the profile
    // version or the content identity, while `fp` keeps the settings or loading fingerprint.
    if (fp.empty()) {
        plan.fingerprint = profile->version;
    } else {
        char identity[65];
        plan.fingerprint = psx_mod_netplay_content_identity("", identity) ? identity : "";
    }
    ModResolution::Plugin sim;
    sim.id = profile->simulation_plugin;
    // Null profile names become empty text, since a `std::string` must not be built from a null
    // pointer.
    sim.package = profile->settings_package ? profile->settings_package : "";
    sim.feature = profile->settings_feature ? profile->settings_feature : "";
    plan.plugins.push_back(sim);
    if (with_renderer) {
        ModResolution::Plugin renderer;
        renderer.id = profile->renderer_plugin;
        plan.plugins.push_back(renderer);
    }
    // No failure return follows this point, so the runtime record is not left with half of a plan.
    r.disc_path = disc.string();
    r.committed_plan = std::move(plan);
    r.committed = true;
    reset_live_option_overrides();
    if (loading_profile) {
        // Must come before the assignment below, which overwrites the catalog being kept.
        mod_runtime_keep_own_catalog(r.packages);
        r.packages = std::move(*loading);
        mod_runtime_set_session_plan_fp(fp);
        std::printf("fennrel: title netplay loading = %s\n", loading_on ? "resident assets" : "original disc loader");
    } else {
        mod_runtime_set_session_plan_fp("");
    }
    psx_mod_netplay_set_active(1);
    std::printf("fennrel: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
    if (error) error->clear();
    return true;
}

// Commits from the current lobby match. An offer that reads without error but is not valid still
// goes on, and local settings then apply.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error) {
    LobbyOffer offer;
    if (!lobby_offer_read(psx_lobby_match_caps(), offer, error)) return false;
    return mod_runtime_commit_title_offer(disc, offer, error);
}

// Computes the settings fingerprint for an offer without committing: the plan is a throwaway
// local. It is stricter than the commit, requiring a settings package and exactly one offered
// entry, and `fp` is emptied first so that an early failure does not return an old value.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fp, std::string* error) {
    fp.clear();
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    LobbyOffer offer;
    if (!lobby_offer_read(caps, offer, error)) return false;
    if (!profile || !profile->settings_package || !*profile->settings_package || !offer.valid ||
        offer.entry_count != 1)
        return title_fail(error, "Title netplay settings offer is missing");
    ModResolution plan;
    return title_prepare_settings(*profile, offer, plan, fp, error);
}

}  // namespace FennrelV4
