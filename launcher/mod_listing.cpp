/*
 * Decides which mod features and packages the launcher shows, from marks on each feature and one
 * provider-wide conceal switch. The package and count queries walk the provider's features afresh
 * on each call, so their answers follow its present state.
 */
#include "launcher/mod_listing.h"

#include <cstring>

namespace {

// Slot 30's first word.
bool conceal_switch(const MarlLauncherCModProvider* p) {
    int32_t words[2];
    // The array starts at slot 20, so index 10 is slot 30. Its bytes are copied out because they
    // hold two integers, not a function pointer.
    std::memcpy(words, &p->slots_20_to_34[10], sizeof words);
    return words[0] != 0;
}

}  // namespace

bool launcher_mod_feature_concealed(const MarlLauncherCModProvider* p, const MarlLauncherCModFeature* f) {
    return p && f && f->concealable != 0 && conceal_switch(p);
}

bool launcher_mod_feature_listed(const MarlLauncherCModProvider* p, const MarlLauncherCModFeature* f) {
    if (!f) return false;
    if (f->concealable == 0) return true;
    // With the switch off, a concealable feature not marked shown anyway is neither concealed nor
    // listed, so the two answers are not opposites.
    return (!p || !conceal_switch(p)) && f->shown_anyway != 0;
}

bool launcher_mod_package_listed(const MarlLauncherCModProvider* p, const char* package_id) {
    if (!p || !p->feature_count || !p->feature_get || !package_id || !conceal_switch(p)) return true;
    const int n = p->feature_count(p->user_data);
    bool concealable_seen = false;
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, package_id) != 0) continue;
        if (f.concealable == 0) return true;
        concealable_seen = true;
    }
    return !concealable_seen;
}

int launcher_mod_listed_feature_count(const MarlLauncherCModProvider* p) {
    if (!p || !p->feature_count || !p->feature_get) return 0;
    const int n = p->feature_count(p->user_data);
    int listed = 0;
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (p->feature_get(p->user_data, i, &f) && launcher_mod_feature_listed(p, &f)) ++listed;
    }
    return listed;
}
