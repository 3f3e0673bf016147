// The files a lobby's mods need: which ones this machine still has to
// choose, and the labels of another member's missing ones.
#include <cstring>

#include "launcher/launcher_c_api.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/netplay.h"

namespace fennrel::netplay_ui {
namespace {

using ResourceCount = int (*)(void*, const char*, const char*);
using ResourceGet = int (*)(void*, const char*, const char*, int, MarlLauncherCModResource*);

// provider is set only when both function pointers are, so a non-null provider is the one test
// callers need before they use count and get.
struct ResourceSlots {
    const MarlLauncherCModProvider* provider = nullptr;
    ResourceCount count = nullptr;
    ResourceGet get = nullptr;
};

// The provider's resource slots (25 and 26), or none.
ResourceSlots np_resource_slots(const LauncherModel* m) {
    ResourceSlots r;
    const MarlLauncherCModProvider* p = m ? m->game.mod_provider : nullptr;
    if (!p) return r;
    // The array starts at slot 20, so index 5 is slot 25 and index 6 is slot 26. The casts must
    // match the signatures the provider was built with, since the compiler cannot check them.
    r.count = reinterpret_cast<ResourceCount>(p->slots_20_to_34[5]);
    r.get = reinterpret_cast<ResourceGet>(p->slots_20_to_34[6]);
    if (r.count && r.get) r.provider = p;
    return r;
}

// Calls `each` for every resource of one feature, zeroed before each read.
template <class Fn>
void np_each_resource(const ResourceSlots& slots, const char* package, const char* feature, Fn each) {
    // Precondition: slots.provider is not null, so callers test it first. A count of zero or less
    // gives no calls, and an index whose get returns 0 is skipped, so `each` may run fewer than n
    // times.
    void* user = slots.provider->user_data;
    const int n = slots.count(user, package, feature);
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!slots.get(user, package, feature, i, &r)) continue;
        // Ends each text field inside its buffer, so a provider that filled one completely loses
        // the last character and later string reads stay in bounds.
        r.id[sizeof r.id - 1] = r.label[sizeof r.label - 1] = r.description[sizeof r.description - 1] = 0;
        r.path[sizeof r.path - 1] = r.status[sizeof r.status - 1] = 0;
        each(r);
    }
}

}  // namespace

// Walks the plan's installed entries, then their comma-separated features, then each feature's
// resources, and keeps those that are required but not ready. Without callbacks or a usable
// provider the list is empty.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m) {
    std::vector<LobbyMissingFile> out;
    const MarlLauncherCNetplayCallbacks* cb = np_table(m);
    const ResourceSlots slots = np_resource_slots(m);
    if (!cb || !slots.provider || !cb->plan_count || !cb->plan_get) return out;
    const int n = cb->plan_count(cb->user);
    for (int i = 0; i < n; ++i) {
        MarlLauncherCNpPlanEntry e;
        std::memset(&e, 0, sizeof e);
        if (!cb->plan_get(cb->user, i, &e) || !e.installed) continue;
        e.package_id[sizeof e.package_id - 1] = e.name[sizeof e.name - 1] = e.features[sizeof e.features - 1] = 0;
        for (const std::string& feature : fennrel::launcher_window::split_nonempty(e.features, ',')) {
            np_each_resource(slots, e.package_id, feature.c_str(), [&](const MarlLauncherCModResource& r) {
                if (!r.required || r.ready) return;
                // One entry per label, even across packages: if two features both want "Disc 2",
                // only the first found is kept, with its own package and feature ids.
                for (const LobbyMissingFile& f : out)
                    if (std::strcmp(f.resource.label, r.label) == 0) return;
                out.push_back({e.package_id, feature, e.name, r});
            });
        }
    }
    return out;
}

// Takes "package/feature" items separated by ';' and turns them into one line of labels, looked up
// in this machine's provider. A feature with no required resource here, or no provider at all, is
// shown by its feature id instead.
std::string lobby_files_labels(LauncherModel* m, const char* files) {
    const ResourceSlots slots = np_resource_slots(m);
    std::vector<std::string> labels;
    auto add = [&](const std::string& label) {
        for (const std::string& l : labels)
            if (l == label) return;
        labels.push_back(label);
    };
    for (const std::string& item : fennrel::launcher_window::split_nonempty(files, ';')) {
        const size_t slash = item.find('/');
        if (slash == std::string::npos) continue;
        // Splits at the first slash: "pack/hd" gives package "pack" and feature "hd". Items
        // without a slash were skipped above.
        const std::string package = item.substr(0, slash), feature = item.substr(slash + 1);
        bool any = false;
        if (slots.provider)
            np_each_resource(slots, package.c_str(), feature.c_str(), [&](const MarlLauncherCModResource& r) {
                if (!r.required) return;
                add(r.label);
                // Set even when add() drops a duplicate label, so a feature whose labels are
                // already listed does not also add its id.
                any = true;
            });
        if (!any) add(feature);
    }
    std::string out;
    for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
    return out;
}

// Joins the ids in list order, for example "pack/hd/disc2;" for one file, so the same files in
// another order give another key. An empty list gives an empty string.
std::string lobby_missing_files_key(const std::vector<LobbyMissingFile>& files) {
    std::string key;
    for (const LobbyMissingFile& f : files) key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    return key;
}

}  // namespace fennrel::netplay_ui
