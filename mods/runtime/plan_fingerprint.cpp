// Plan fingerprints: the committed plan's, the portable one another machine
// can reproduce, the online-play session's check, and the save-state scope.
#include <cstring>

#include "core/dispatch/patch_sites.h"
#include "core/checksums.h"
#include "media/disc_requirements.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/package/manifest_rules.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// Each resource needs loaded data and a well-formed lower-case digest, and a plan without
// resources passes.
bool verified_resources(const ModResolution& plan) {
    for (const ModResolution::Resource& r : plan.resources)
        if (!r.data || !is_lower_sha256(r.sha256)) return false;
    return true;
}

}  // namespace

// The reference points into the committed plan, so its text changes when install_plan commits
// another one; copy it to compare before and after.
const std::string& mod_runtime_fingerprint() { return runtime_mods().committed_plan.fingerprint; }

// Reduces the selection to the loading content named by the title's profile. The edits go to a
// copy, so the player's own choices stay as they are and the loop walks a catalog that does not
// change under it.
ModPackageManager title_loading_selection(const ModPackageManager& packages) {
    ModPackageManager copy = packages;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    for (const auto& entry : packages.catalog) {
        const std::string& id = entry.first;
        const ModPackage* p = packages.selected_package(id);
        if (!p) continue;
        // Without a profile, or with one that names no loading package, every selected package is
        // switched off here.
        if (!profile || !profile->loading_package || id != profile->loading_package) copy.set_enabled(id, false, nullptr);
        for (const ModFeature& f : p->features)
            if (!psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str()))
                copy.set_feature_enabled(id, f.id, false, nullptr);
    }
    return copy;
}

// An empty result is the sign of failure. The error text is filled only when the disc cannot be
// measured, so callers must test the returned string and not the message.
std::string mod_runtime_plan_fingerprint_portable(const fs::path& disc_path, std::string* error) {
    if (error) error->clear();
    RuntimeMods& r = runtime_mods();
    if (!r.initialized) return {};
    ModResolution plan;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (profile && profile->loading_package) {
        // A title's loading content is pinned to the disc it loads from.
        r.disc_path = disc_path.string();
        // Cleared before measuring, so a failed measurement cannot leave the digest of an earlier
        // disc beside the new path.
        r.disc_sha256.clear();
        std::string digest;
        if (!measured_disc_digest(disc_path, digest, error)) return {};
        r.disc_sha256 = digest;
        plan = title_loading_selection(r.packages).resolve(r.game_id, r.exe_sha256, r.disc_sha256, false);
    } else {
        // The plan a commit of this disc installs: a package made for
        // another program is left out here too.
        plan = leave_out_foreign_packages(r, disc_path, r.packages.resolve(r.game_id, r.exe_sha256, r.disc_sha256, false),
                                          true);
    }
    // A fingerprint counts only if the plan resolved and its resources carry digests; otherwise
    // there is nothing another machine could compare.
    return plan.ok && verified_resources(plan) ? plan.fingerprint : std::string();
}

// The stored path is converted to a temporary fs::path for the call, so the other overload can
// overwrite r.disc_path while it still reads its argument.
std::string mod_runtime_plan_fingerprint_portable() {
    return mod_runtime_plan_fingerprint_portable(runtime_mods().disc_path, nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string& session = mod_runtime_session_plan_fp();
    // No session fingerprint means there is nothing to agree with, so the check passes without
    // resolving a plan.
    if (session.empty()) return true;
    const std::string local = mod_runtime_plan_fingerprint_portable();
    // An empty local fingerprint is a failed resolution and counts as a mismatch; the message then
    // leaves out the two 16-character prefixes.
    if (!local.empty() && local == session) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!local.empty()) *error += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
    }
    return false;
}

// Success with an empty scope means that save states are not separated by content. False means
// that the scope could not be determined.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
    scope.clear();
    if (error) error->clear();
    RuntimeMods& r = runtime_mods();
    if (!r.initialized) {
        // An empty package root means no catalog was set up, so the states stay unscoped. A root
        // without initialization is refused, because isolation could not be ruled out.
        if (r.packages.root.empty()) return true;
        if (error) *error = "Save-state mod catalog is unavailable";
        return false;
    }
    if (!r.committed) {
        if (error) *error = "Save-state content plan has not been committed";
        return false;
    }
    const ModResolution& plan = r.committed_plan;
    bool isolated = false;
    // One isolated package is enough to tie the states to the fingerprint of the whole plan.
    for (const ModPackage* p : plan.packages) isolated = isolated || p->save_compatibility == "isolated";
    if (isolated) {
        if (!plan.ok || !is_lower_sha256(plan.fingerprint) || !verified_resources(plan)) {
            if (error) *error = "Isolated save states require a verified content plan";
            return false;
        }
        scope = plan.fingerprint;
    }
    if (g_psx_mod_immediate_live != 0) {
        // The scope found so far is hashed in with the 64 selections, so isolation and live
        // immediates both count. The comma keeps neighbours apart: 1 then 12 gives "1,12,", while
        // 11 then 2 gives "11,2,".
        std::string text = "fennrel/fixed-immediates/v1\n" + scope + "\n";
        for (uint32_t slot = 0; slot < 64; ++slot) text += std::to_string(psx_mod_immediate_select(slot)) + ",";
        scope = fingerprint_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    return true;
}

// Answers true only if no selected package that targets this game needs the disc. A doubtful case,
// such as a resolver other than the declarative one, answers false.
bool offline_disc_independent() {
    if (!required_disc_sha256().empty()) return false;
    RuntimeMods& r = runtime_mods();
    const ModPackageManager& m = r.packages;
    for (const auto& entry : m.catalog) {
        const std::string& id = entry.first;
        const ModPackage* p = m.selected_package(id);
        if (!p || p->targets.empty()) continue;
        bool matched = false;
        for (const ModTarget& t : p->targets) {
            if (t.game_id != "*" && t.game_id != r.game_id) continue;
            // A digest on a matching target ends the search at once, even if no feature of the
            // package is on.
            if (!t.disc_sha256.empty()) return false;
            matched = true;
        }
        if (!matched) continue;
        // A feature that another one switched on implicitly counts like a chosen one.
        auto on = [&](const std::string& feature) {
            return m.feature_enabled(id, feature) || m.feature_implicitly_enabled(id, feature);
        };
        bool any = false;
        for (const ModFeature& f : p->features) any = any || on(f.id);
        if (!any) continue;
        if (p->resolver != "declarative" || !p->prepare.empty() || !p->derived_discs.empty()) return false;
        for (const ModResource& res : p->resources)
            if (on(res.feature) && m.feature_resource_active(id, res.feature, res.id)) return false;
        for (const ModOverlay& o : p->overlays)
            if (on(o.feature)) return false;
        // Patches to the main executable are the one kind that does not make the answer depend on
        // the disc.
        for (const ModPatch& q : p->patches)
            if (q.target != ModPatchTarget::main_exe && on(q.feature)) return false;
    }
    return true;
}

}  // namespace FennrelV4
