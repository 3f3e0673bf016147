// Resource preparation: the compiled-in media preparers of enabled features
// make the files a package cannot ship, from the player's own media; their
// outputs become the chosen paths of the declared resources.
#include <stdexcept>

#include "core/diag/launch_timing.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_rules.h"
#include "mods/plugins/plugin_registry.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// The exception is caught at the end of prepare_resources, which turns its text into the caller's
// error message.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// A stored feature entry counts only when it is marked explicit_; otherwise the manifest default
// decides. Legacy features follow the switch of the whole package.
bool feature_on_for_preparation(const ModFeature& f, const ModSelection& s) {
    if (f.legacy) return s.enabled;
    const auto it = s.features.find(f.id);
    if (it != s.features.end() && it->second.explicit_) return it->second.enabled;
    return f.default_enabled;
}

// Compares the game id alone, not the executable or disc hashes. A package without targets matches
// no game.
bool targets_game(const ModPackage& p, const std::string& game_id) {
    for (const ModTarget& t : p.targets)
        if (t.game_id == "*" || t.game_id == game_id) return true;
    return false;
}

}  // namespace

// All or nothing for the selections: outputs are collected in a copy that replaces the member
// after every preparer has succeeded and the last progress call has agreed. On failure or
// cancellation the stored selections stay as they were, though files a preparer has already
// written are not removed here.
bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc_path,
                                          const fs::path& work_dir, std::string* error, bool alternate,
                                          const std::function<bool(float, const std::string&)>& progress) {
    try {
        // Decisions are read from the effective selections, while outputs are recorded in a copy
        // of the stored ones. Differences between the two are therefore not written back by
        // accident.
        std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> staged = selections;
        for (const auto& entry : catalog) {
            const std::string& id = entry.first;
            const ModPackage* p = selected_package(id);
            if (!p || p->prepare.empty() || !targets_game(*p, game_id)) continue;
            const ModSelection& sel = effective[id];
            for (const ModFeature& f : p->features) {
                if (!feature_on_for_preparation(f, sel)) continue;
                const MediaPreparer* preparer = mod_media_preparer(p->prepare);
                if (!preparer) fail(p->name + ": media preparer is not installed");
                // A progress callback that returns false cancels the run, which leaves through the
                // same exception path as an error.
                if (progress && !progress(-1.0f, "Preparing " + f.name)) fail("Preparation canceled.");
                ModPrepareContext context;
                context.package = p;
                context.feature = f.id;
                context.disc_path = disc_path;
                context.work_dir = work_dir;
                context.install_root = root.parent_path();
                context.progress = progress;
                for (const ModResource& r : p->resources) {
                    // Hands over just the inputs whose conditions hold for the current options. An
                    // optional input that was not chosen is still passed, with an empty path, so
                    // the preparer can tell that it is missing.
                    if (r.feature != f.id || !r.input_only || !conditions_match(*p, sel, f.id, r.conditions)) continue;
                    const fs::path chosen = feature_resource_path(id, f.id, r.id);
                    if (chosen.empty() && r.required) fail(p->name + ": select " + r.label);
                    context.inputs[r.id] = chosen;
                }
                std::map<std::string, fs::path> outputs;
                std::string message;
                {
                    HostLaunchTimingScope scope(HostLaunchStage::media_provider, id.substr(0, 63).c_str(),
                                                f.id.substr(0, 63).c_str());
                    const ModMediaPreparerFn& fn = alternate ? preparer->alternate : preparer->prepare;
                    if (!fn || !fn(context, outputs, message)) fail(p->name + ": " + message);
                    // Reached on success alone, because fail throws first; a failed preparer
                    // leaves the timing scope without its ok mark.
                    scope.set_ok();
                }
                for (const auto& [out_id, out_path] : outputs) {
                    const ModResource* r = find_resource(*p, f.id, out_id);
                    // An output is accepted when the manifest declares it as a non-input resource
                    // with a hash and its conditions hold. The hash matters later: resolving loads
                    // such a resource through the size and SHA-256 check instead of merely
                    // recording its path.
                    if (!r || r->input_only || r->sha256.empty() || !conditions_match(*p, sel, f.id, r->conditions))
                        fail("preparer returned an undeclared or unverified output");
                    staged[id].features[f.id].resources[out_id] = out_path.string();
                }
                // The loop above rejects outputs that were not declared; this one catches the
                // reverse, a required output that the preparer did not return.
                for (const ModResource& r : p->resources) {
                    if (r.feature != f.id || r.input_only || !r.required || !conditions_match(*p, sel, f.id, r.conditions))
                        continue;
                    if (!outputs.count(r.id)) fail(p->name + ": preparer omitted " + r.label);
                }
            }
        }
        if (progress && !progress(-1.0f, "Verifying prepared content")) fail("Preparation canceled.");
        selections = std::move(staged);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Tells whether resolving could depend on the disc's hash, so that a caller can avoid computing
// it. That is so when an active package has derived discs, or when it matches this game and
// executable solely through targets that name a disc hash.
bool ModPackageManager::needs_disc_digest(const std::string& game_id, const std::string& exe_sha256) const {
    for (const auto& entry : catalog) {
        const std::string& id = entry.first;
        const auto stored = selections.find(id);
        const ModSelection blank;
        const ModSelection& sel = stored == selections.end() ? blank : stored->second;
        const ModPackage* p = find_selected(catalog, id, sel);
        if (!p) continue;
        bool any = false;
        for (const ModFeature& f : p->features) any = any || feature_on_for_preparation(f, sel);
        if (!any) continue;
        if (!p->derived_discs.empty()) return true;
        // One matching target without a disc hash settles the match whatever the disc is. With
        // targets {game, disc A} and {game, any disc} both flags are set and no digest is needed;
        // with the first alone it is.
        bool pinned = false, open = false;
        for (const ModTarget& t : p->targets) {
            if (!(t.game_id == "*" || t.game_id == game_id) || !(t.exe_sha256.empty() || t.exe_sha256 == exe_sha256))
                continue;
            (t.disc_sha256.empty() ? open : pinned) = true;
        }
        if (pinned && !open) return true;
    }
    return false;
}

}  // namespace FennrelV4
