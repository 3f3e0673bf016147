/*
 * Matches a disc against the catalog of builds in one package and decides whether the running
 * executable is the one for it. `load` must run first, since it sets the executable's own path,
 * the package root and the profile list that the other functions read from file-level state.
 * `startup` takes a disc from the command line or the saved record, passes it through `identify`,
 * and turns the match into a return code, saving the choice when this build owns the disc.
 * `picked` asks the same question later for one disc. Failures inside travel as exceptions, which
 * these two catch and turn into return values.
 */
#include "host/regional.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include <toml.hpp>

#include "config/settings/atomic_file.h"
#include "config/toml_guard.h"
#include "core/checked_file.h"
#include "core/checksums.h"
#include "media/cue_sheet.h"
#include "media/disc_identity.h"

namespace FennrelV4::regional {

namespace fs = std::filesystem;

namespace {

fs::path g_self;
fs::path g_root;
std::vector<Profile> g_profiles;
bool g_locked = false;
std::string g_selected;

// The data file handed back is the resolved payload, so a cue sheet's own bytes are never what
// gets measured and hashed. An image whose payload was found only by fallback counts as unusable
// even if it opens.
DiscProbe real_identifier(const fs::path& disc) {
    DiscProbe p;
    const DiscPathResolution r = resolve_disc_path(disc);
    const DiscIdentity id = identify_disc(disc.string(), "", 0, false, false, nullptr);
    p.usable = id.image_opened && id.has_iso_header && !r.payload_fallback;
    p.boot_serial = id.boot_serial;
    p.data_file = r.payload_path;
    return p;
}

DiscIdentifier g_identifier = real_identifier;

// Equal spelling settles it without touching the disk. Otherwise the file system is asked, which
// also recognises links to one file; an error there, such as a missing file, yields false and does
// not throw.
bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool is_self(const Profile& p) { return same_file(p.backend, g_self); }

// Makes the path independent of the working directory, so a remembered disc is still found when
// the next run starts elsewhere: "games/../a.cue" from /home becomes /home/a.cue. The ".." is
// folded textually, without following links.
fs::path normal_absolute(const std::string& disc) { return fs::absolute(disc).lexically_normal(); }

}  // namespace

const fs::path& package_root() { return g_root; }
const std::vector<Profile>& profiles() { return g_profiles; }
bool disc_selection_locked() { return g_locked; }
const std::string& selected_disc() { return g_selected; }
void set_disc_identifier(DiscIdentifier identifier) { g_identifier = identifier ? identifier : real_identifier; }

// The disc identifier is left as it is; only `set_disc_identifier` changes that.
void reset() {
    g_self.clear();
    g_root.clear();
    g_profiles.clear();
    g_locked = false;
    g_selected.clear();
}

fs::path inside(const fs::path& backend) {
    if (backend.empty() || backend.has_root_directory()) throw std::runtime_error("Profile backend must be relative");
    const fs::path p = fs::weakly_canonical(g_root / backend);
    // The check runs on the resolved path, so links and ".." in the existing part are already
    // followed. With root /pkg, "eu/../fr/app" gives "fr/app" and passes, while "../x/app" gives a
    // path starting with ".." and is refused.
    const fs::path r = p.lexically_relative(g_root);
    if (r.empty() || *r.begin() == "..") throw std::runtime_error("Profile backend escapes package");
    return p;
}

void load(const char* argv0) {
    g_self = fs::weakly_canonical(fs::absolute(argv0));
    fs::path folder = g_self.parent_path();
    fs::path catalog;
    // Four tries: the executable's own folder, then three parents. Only a missing catalog lets the
    // search climb.
    for (int i = 0; i < 4; ++i) {
        if (folder.empty()) break;
        // A folder, FIFO or device in the catalog's place is never opened,
        // and refuses the start as a damaged catalog does.
        const fs::path candidate = folder / "regional-launch.toml";
        const psx_file::Outcome kind = psx_file::classify(candidate.string());
        if (kind.ok()) {
            catalog = candidate;
            break;
        }
        if (kind.refusal != psx_file::Refusal::missing)
            throw std::runtime_error(candidate.string() + " is not read (" + kind.reason() + ")");
        const fs::path up = folder.parent_path();
        // At the file system's root the parent is the folder itself, so climbing further would
        // test the same place again.
        if (up == folder) break;
        folder = up;
    }
    // Without a catalog the profile list stays empty, which `startup` and `picked` read as an
    // ordinary, non-regional run.
    if (catalog.empty()) return;
    // Has to be set before the profiles are read, because `inside` resolves each backend against
    // it.
    g_root = fs::weakly_canonical(catalog.parent_path());
    const toml::value doc = parse_toml_file(catalog);
    const auto& top = doc.as_table();
    const auto locked = top.find("disc_selection_locked");
    // A missing key or a value that is not a boolean counts as unlocked.
    g_locked = locked != top.end() && locked->second.is_boolean() && locked->second.as_boolean();
    std::vector<Profile> list;
    for (const toml::value& t : toml::find(doc, "profile").as_array()) {
        Profile p;
        p.id = toml::find<std::string>(t, "id");
        p.sha256 = toml::find<std::string>(t, "sha256");
        p.size = toml::find<int64_t>(t, "size");
        p.backend = inside(toml::find<std::string>(t, "backend"));
        if (p.id.empty() || p.sha256.size() != 64 || p.size <= 0) throw std::runtime_error("Invalid regional identity");
        // Unique ids mean that at most one profile can match a boot serial in `identify`; unique
        // backends mean that at most one profile is this executable.
        for (const Profile& q : list)
            if (q.id == p.id || same_file(q.backend, p.backend)) throw std::runtime_error("Duplicate regional profile");
        list.push_back(std::move(p));
    }
    // Published only after every entry has passed, so a bad entry leaves no half-filled list
    // behind.
    g_profiles = std::move(list);
    bool declared = false;
    for (const Profile& p : g_profiles) declared = declared || is_self(p);
    if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
}

// Tests run from cheap to costly: serial, then size, then a hash of the whole data file, so only a
// disc that already agrees on the first two is hashed. A failed hash gives no match, but
// `file_size` throws if the file cannot be measured, so callers need a handler.
std::optional<Profile> identify(const fs::path& disc, bool backend_required) {
    const DiscProbe probe = g_identifier(disc);
    if (!probe.usable) return std::nullopt;
    for (const Profile& p : g_profiles) {
        if (p.id != probe.boot_serial) continue;
        if (static_cast<int64_t>(fs::file_size(probe.data_file)) != p.size) continue;
        unsigned char digest[32];
        if (psx_sha256_file(probe.data_file.c_str(), digest) != 0) return std::nullopt;
        // 64 hex digits and the terminator.
        char hex[65];
        sha256_hex(digest, hex);
        if (p.sha256 != hex) continue;
        std::error_code ec;
        if (backend_required && !fs::is_regular_file(p.backend, ec)) continue;
        return p;
    }
    return std::nullopt;
}

void remember(const Profile& profile, const std::string& disc) {
    toml::value table(toml::table{{"profile", profile.id}, {"disc", disc}});
    const std::string text = toml::format(table, std::numeric_limits<std::size_t>::max(), 17);
    // A temporary file of its own, not a fixed name two running copies
    // would both write.
    std::string error;
    if (!replace_file_atomically(g_root / "europe-selection.toml", text, &error))
        throw std::runtime_error("Cannot save regional selection");
}

// Writes the selection record only when this build owns the disc; for another build's disc it
// returns 1 and leaves the record alone.
int picked(const std::string& disc) {
    if (g_profiles.empty()) return 0;
    try {
        const fs::path d = normal_absolute(disc);
        const auto p = identify(d, true);
        if (!p) return -1;
        if (is_self(*p)) {
            remember(*p, d.string());
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int startup(int argc, char** argv) {
    try {
        load(argc > 0 ? argv[0] : "");
        if (g_profiles.empty()) return -1;
        std::string disc;
        bool disc_from_command_line = false, probe = false, select_only = false, exec_probe = false, ui_route = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--disc" && i + 1 < argc) disc = argv[++i], disc_from_command_line = true;
            else if (a == "--game" && i + 1 < argc) ++i;
            else if (a == "--regional-probe") probe = true;
            else if (a == "--regional-select-only") select_only = true;
            else if (a == "--regional-exec-probe") exec_probe = true;
            else if (a == "--regional-ui-route-probe") exec_probe = ui_route = true;
        }
        if (disc.empty()) {
            const fs::path record = g_root / "europe-selection.toml";
            std::error_code ec;
            if (fs::exists(record, ec)) {
                // Has its own handler so that a damaged record, or one without "disc", counts as
                // no record; the outer handler would end the process with 1.
                try {
                    disc = toml::find<std::string>(parse_toml_file(record), "disc");
                } catch (const std::exception& e) {
                    // One line: the record and the first line of the reason.
                    const std::string why(e.what());
                    std::fprintf(stderr, "Ignoring unreadable European selection record %s: %s\n",
                                 record.string().c_str(), why.substr(0, why.find('\n')).c_str());
                    disc.clear();
                }
            }
        }
        if (disc.empty()) return (probe || select_only) ? 1 : -1;
        const fs::path d = normal_absolute(disc);
        const auto p = identify(d, true);
        if (!p) {
            std::fprintf(stderr, "Unsupported European disc or missing backend\n");
            // A disc named on the command line must match or the process ends. A remembered one
            // that no longer matches lets the normal start-up go on, unless a probe or selection
            // was asked for.
            if (disc_from_command_line) return 1;
            return (probe || select_only) ? 1 : -1;
        }
        // Answered before ownership is looked at, so any build in the package can report or record
        // a disc that belongs to another one.
        if (probe || select_only) {
            if (select_only) remember(*p, d.string());
            std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.c_str());
            std::fflush(stdout);
            return 0;
        }
        if (is_self(*p)) {
            if (exec_probe) {
                std::printf("regional entered=%s\n", p->id.c_str());
                std::fflush(stdout);
                return 0;
            }
            // Only this path sets the selected disc: the disc is this build's own and the normal
            // start-up follows.
            g_selected = d.string();
            remember(*p, d.string());
            return -1;
        }
        if (ui_route) picked(d.string());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

}  // namespace FennrelV4::regional
