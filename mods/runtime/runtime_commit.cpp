// The runtime record's lifetime: start-up initialisation, the commit of the
// player's selections before a run, and the host-side setters.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "media/disc_identity.h"
#include "media/disc_requirements.h"
#include "core/diag/launch_timing.h"
#include "media/cue_sheet.h"
#include "media/disc_boot.h"
#include "media/iso_reader.h"
#include "media/start_reader.h"
#include "media/start_reads.h"
#include "media/spu/spu.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_profile.h"
#include "mods/package/manifest_rules.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/runtime/exe_guards.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

using ProgressFn = std::function<bool(float, const std::string&)>;

// Points at the caller's callback for the length of one mod_runtime_prepare_for_launcher call and
// is null otherwise. It is per thread, so work moved to another thread sees null there, reports no
// progress and cannot be cancelled through it.
thread_local const ProgressFn* t_progress = nullptr;

// What the host hands in, held apart from the RuntimeMods record. reset() clears the two
// mounted-disc callbacks and the session fingerprint but leaves progress_hook, so a progress hook
// survives a new initialisation and the others do not.
struct HostSide {
    void (*progress_hook)() = nullptr;
    const char* (*mounted_path)() = nullptr;
    unsigned (*mounted_index)() = nullptr;
    std::string session_plan_fp;
};

// A function-local static is built on first use, so the setters work however early the host calls
// them.
HostSide& host_side() {
    static HostSide h;
    return h;
}

// Empties the hook tables plugin activation builds.
void clear_function_entry_hooks() {
    spu_set_pcm_overlay(nullptr);
    mod_forget_plan_hooks();
}

// Works byte by byte with plain ASCII ranges, so the locale has no say. "ABCD_123.45" becomes
// "ABCD_123_45"; slashes and dots become underscores too, which keeps the result a single folder
// name. A multi-byte character gives one underscore per byte, and an empty id gives "game".
std::string folder_safe(const std::string& id) {
    std::string out = id;
    for (char& c : out) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) c = '_';
    }
    return out.empty() ? "game" : out;
}

// Texture-pack folders under the mods root for the HD texture plugin's
// "pack" resource, when the player chose none.
void register_texture_pack_folders(RuntimeMods& r) {
    const std::string safe = folder_safe(r.game_id);
    for (const auto& entry : r.packages.catalog) {
        const std::string& id = entry.first;
        const ModPackage* p = r.packages.selected_package(id);
        if (!p) continue;
        bool targets = false;
        // One matching target is enough, and "*" matches whatever game is running.
        for (const ModTarget& t : p->targets) targets = targets || t.game_id == r.game_id || t.game_id == "*";
        if (!targets) continue;
        for (const ModPlugin& g : p->plugins) {
            if (g.id != "psx.hd-textures") continue;
            // A path that is already there is kept, so the generated default never replaces the
            // player's own folder.
            if (!r.packages.feature_resource_path(id, g.feature, "pack").empty()) continue;
            const ModResource* res = find_resource(*p, g.feature, "pack");
            if (!res || (res->format != "directory" && res->format != "folder")) continue;
            std::string error;
            if (!r.packages.set_generated_feature_resource_default(id, g.feature, "pack",
                                                                   fs::path("texture-packs") / safe, &error)) {
                std::fprintf(stderr, "fennrel: texture pack folder: %s\n", error.c_str());
                continue;
            }
            // The path is read back from the catalog after the default is set, because the default
            // is relative and the folders have to be made where the catalog will say they are.
            const fs::path pack = r.packages.feature_resource_path(id, g.feature, "pack");
            std::error_code ec;
            fs::create_directories(pack / "replacements", ec);
            // The second call is skipped after a failure so that ec still holds the first error
            // for the message below. Folders that already exist are not an error, so running this
            // again is harmless.
            if (!ec) fs::create_directories(pack / "replacements" / "dumps", ec);
            if (ec) std::fprintf(stderr, "fennrel: texture pack folder: %s\n", ec.message().c_str());
        }
    }
}

// Clears the record field by field, so a field added to RuntimeMods that must not outlive an
// initialisation needs its own line here. mod_runtime_initialize calls this first, which means it
// also undoes what the host set earlier, apart from the progress hook.
void reset(RuntimeMods& r) {
    HostSide& h = host_side();
    h.mounted_path = nullptr;
    h.mounted_index = nullptr;
    // No match is on until an online-play commit says so.
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    h.session_plan_fp.clear();
    r.packages.set_root({});
    r.packages.notices.clear();
    r.packages.quick_mods.clear();
    clear_function_entry_hooks();
    r.disc_extents.clear();
    r.layout_disc = 0;
    r.derived_disc_patches.clear();
    r.owned_sector_buffers.clear();
    r.audio_tracks.clear();
    r.extent_base = 0;
    r.committed_plan = ModResolution();
    r.committed = false;
    r.attempted_plan = ModResolution();
    r.raw_write_index.clear();
    r.user_write_index.clear();
    r.raw_overlay_index.clear();
    r.user_overlay_index.clear();
    r.game_id.clear();
    r.last_error.clear();
    r.exe_sha256.clear();
    r.disc_sha256.clear();
    r.disc_path.clear();
    r.effective_disc_path.clear();
    r.entry_address = 0;
    r.initialized = false;
    r.identity_from_disc = false;
    r.disc_identity_taken = false;
    r.given_game_id.clear();
    r.given_entry = 0;
    r.given_exe_sha256.clear();
    r.exe_writes_applied = false;
    r.exe_left_out.clear();
    r.disc_switch = false;
    r.disc_overlay_disabled = false;
    r.disc_overlay_disabled_discs = 0;
}

}  // namespace

// The one record that everything here works on. It lives until the program ends, so references
// into it stay valid while their contents change with each initialisation and commit.
RuntimeMods& runtime_mods() {
    static RuntimeMods instance;
    return instance;
}

void mod_runtime_reset_for_tests() { reset(runtime_mods()); }

const ProgressFn* active_preparation_progress() { return t_progress; }

// Without a callback, preparation goes on. The inner test matters because calling an empty
// std::function throws. A callback that returns false stops the work, and the caller has to pass
// that false on.
bool preparation_continues(float progress, const char* text, std::string* error) {
    if (t_progress && *t_progress && !(*t_progress)(progress, text)) {
        if (error) *error = "Preparation canceled.";
        return false;
    }
    return true;
}

// Fills the result in steps and returns what it has at the first failure. A disc whose serial can
// be read but whose executable cannot still yields a game_id, with entry and exe_sha256 left at
// their defaults.
DiscBootIdentity disc_boot_identity(const fs::path& disc_path) {
    DiscBootIdentity out;
    if (disc_path.empty()) return out;
    const std::string mount = resolve_disc_path(disc_path).mount_path;
    PS1::ISOReader own;
    // A reader already open for this mount path is used again. Only without one is the disc opened
    // here, and own stays in scope to the end because iso may refer to it.
    PS1::ISOReader* kept = start_reads_reader(mount);
    if (!kept && !own.Open(mount)) return out;
    PS1::ISOReader& iso = kept ? *kept : own;
    // SYSTEM.CNF names the game: its BOOT line's serial, as the boot reads it.
    if (const uint32_t size = iso.GetFileSize("SYSTEM.CNF"); size > 0) {
        // At most 4096 bytes are read, and the string is then cut to the count the read returned,
        // so the scan does not run over zero padding after a short read.
        std::string cnf(std::min<uint32_t>(size, 4096), '\0');
        cnf.resize(size_t(iso.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size())));
        out.game_id = scan_boot_serial(cnf);
    }
    PS1::SystemCnf boot;
    if (!PS1::read_system_cnf(iso, &boot)) return out;
    // The boot executable: its header's entry, and the digest of the file
    // as a package's exe_sha256 names it. A PS-X EXE fills at most main RAM
    // after its 2 KiB header.
    constexpr uint32_t kExeLimit = 2048u + 8u * 1024u * 1024u;
    const uint32_t size = iso.GetFileSize(boot.boot_path);
    // The lower bound is the 2048-byte header, which also makes the signature and entry bytes read
    // below lie inside the buffer. The upper bound is 2048 + 8388608 = 8390656 bytes and keeps a
    // bad directory size from causing a huge allocation.
    if (size < 0x800 || size > kExeLimit) return out;
    std::vector<uint8_t> exe(size);
    if (iso.ReadFile(boot.boot_path, exe.data(), exe.size()) != size || std::memcmp(exe.data(), "PS-X EXE", 8) != 0)
        return out;
    // The entry is stored little-endian: bytes 00 00 01 80 give 0x80010000. The segment bits are
    // still in it here; mod_runtime_commit masks them off.
    out.entry = uint32_t(exe[0x10]) | uint32_t(exe[0x11]) << 8 | uint32_t(exe[0x12]) << 16 | uint32_t(exe[0x13]) << 24;
    unsigned char digest[32];
    psx_sha256_compute(exe.data(), exe.size(), digest);
    // 64 hex digits and the terminating zero.
    char hex[65];
    sha256_hex(digest, hex);
    out.exe_sha256 = hex;
    return out;
}

// Returns false only when the catalog scan or the saved state fails. initialized then stays false,
// and later commits succeed without doing any mod work. Callbacks for the mounted disc and a
// session fingerprint have to be set after this call, since the reset drops them.
bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry_address,
                            const fs::path& exe_path, std::string* error) {
    RuntimeMods& r = runtime_mods();
    reset(r);
    r.packages.set_root(mods_root);
    r.game_id = game_id;
    // Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000 and compare
    // equal.
    r.entry_address = entry_address & 0x1FFFFFFFu;
    // What the game configuration does not name (all of it on a plain disc
    // run) comes from the disc: every commit reads the boot's identity from
    // the disc it is given.
    r.identity_from_disc = game_id.empty() || entry_address == 0 || exe_path.empty();
    // The given values are kept apart because each commit may overwrite the working ones with the
    // disc's. Without the copies, the first disc's identity would pass for a configured one when a
    // second disc is committed.
    r.given_game_id = r.game_id;
    r.given_entry = r.entry_address;
    // The state is loaded only after a successful scan; either step leaves its reason in
    // last_error.
    if (!r.packages.scan(&r.last_error) || !r.packages.load_state(&r.last_error)) {
        if (error) *error = r.last_error;
        // The run goes on without mods: nothing of the catalog was loaded, so
        // its save states are plain ones (an empty scope), not refused.
        r.packages.set_root({});
        return false;
    }
    for (const std::string& notice : r.packages.notices) std::fprintf(stderr, "fennrel: mod manifest ignored: %s\n", notice.c_str());
    for (const std::string& note : r.packages.manifest_notes) std::fprintf(stderr, "fennrel: mod manifest: %s\n", note.c_str());
    for (const std::string& notice : r.packages.state_notices) std::fprintf(stderr, "fennrel: mods: state.toml: %s\n", notice.c_str());
    for (const std::string& id : r.packages.dormant_selections())
        std::printf("fennrel: mod selection kept but inactive: no installed package has the id %s (its choices stay "
                    "in state.toml for when it is installed again)\n",
                    id.c_str());
    // The folder is named after the game id, so with no id yet this waits for the first commit,
    // which can read one from the disc.
    if (!r.identity_from_disc || !r.game_id.empty()) register_texture_pack_folders(r);
    // A digest that cannot be taken, as with an empty exe_path, does not fail the start-up. The
    // field is left empty, and last_error is wiped so that no stale message remains.
    if (!disc_content_sha256(exe_path.string(), r.exe_sha256, &r.last_error)) {
        r.exe_sha256.clear();
        r.last_error.clear();
    }
    r.given_exe_sha256 = r.exe_sha256;
    r.initialized = true;
    return true;
}

void mod_runtime_start_up(const fs::path& program_dir, const std::string& game_id, uint32_t entry_address,
                          const fs::path& exe_path) {
    // Without a mods folder the catalog is empty; the folder is made by the
    // first install (a commit with nothing chosen writes nothing there, so a
    // plain run makes nothing beside the program).
    const fs::path root = (program_dir / "mods").lexically_normal();
    if (std::string error; !mod_runtime_initialize(root, game_id, entry_address, exe_path, &error))
        std::fprintf(stderr, "fennrel: mods unavailable: %s\n", error.c_str());
}

// The counter goes up for each attempt with a path, whether or not it succeeds; the timing scope
// is marked good only on success.
bool measured_disc_digest(const fs::path& disc_path, std::string& digest, std::string* error) {
    HostLaunchTimingScope scope(HostLaunchStage::disc_hash, "", "");
    if (!disc_path.empty()) psx_mod_counter_add("startup.disc_hash", 1);
    const bool ok = disc_content_sha256(disc_path.string(), digest, error);
    if (ok) scope.set_ok();
    return ok;
}

// A package whose guarded program bytes the disc's executable does not hold
// was made for another program: it is left out whole (its patches, disc
// content and plugins), named with the first byte that differs, and the plan
// is made again from the other packages. The player's selections are not
// changed. With a derived disc the program may be another one than the
// stock disc's; the check at the entry decides then.
ModResolution leave_out_foreign_packages(RuntimeMods& r, const fs::path& disc_path, ModResolution plan, bool quiet,
                                         bool preview) {
    if (!plan.ok || !plan.derived_discs.empty()) return plan;
    // The executable is read from the disc only if at least one program write carries expected
    // bytes; other plans are returned as they came.
    bool guarded = false;
    for (const ModResolution::Write& w : plan.writes)
        guarded = guarded || (w.target == ModPatchTarget::main_exe && !w.expected.empty());
    BootExeImage image;
    if (!guarded || !read_boot_exe_image(disc_path, image)) return plan;
    // Packages are left out by switching them off in the live selections and resolving again. This
    // copy is what puts the player's choices back afterwards.
    const std::map<std::string, ModSelection> saved = r.packages.selections;
    std::vector<std::string> dropped;
    // A new plan can bring up new guard failures, so the check repeats. If A and B fail in round
    // 0, both are dropped and the plan is resolved again; if round 1 finds nothing new, the loop
    // ends. The bound, 6 rounds for 2 selections and 3 catalog entries, only makes sure it stops.
    for (size_t round = 0; round <= saved.size() + r.packages.catalog.size(); ++round) {
        const std::vector<ExeGuardFailure> failures = exe_guard_failures(plan, image);
        bool dropped_new = false;
        for (const ExeGuardFailure& f : failures) {
            // A package with several failing writes is dropped and named once.
            if (std::find(dropped.begin(), dropped.end(), f.package) != dropped.end()) continue;
            dropped.push_back(f.package);
            dropped_new = true;
            if (!quiet)
                std::fprintf(stderr,
                             "fennrel: mod package %s left out: this game's program holds other bytes at 0x%08X than "
                             "its patch expects (expected-byte guard failed)\n",
                             f.package.c_str(), f.address);
            if (const ModPackage* p = r.packages.selected_package(f.package)) {
                r.packages.set_enabled(f.package, false, nullptr);
                for (const ModFeature& feature : p->features)
                    r.packages.set_feature_enabled(f.package, feature.id, false, nullptr);
            }
        }
        // A package that cannot be switched off stays; the entry's check
        // leaves its program writes out then.
        if (!dropped_new) break;
        plan = r.packages.resolve(r.game_id, r.exe_sha256, r.disc_sha256, preview);
        // Leaves by break and not by return, because the selections below must be restored for a
        // failed plan as well.
        if (!plan.ok) break;
    }
    r.packages.selections = saved;
    plan.guard_left_out = dropped;
    return plan;
}

// Runs in a fixed order: disc requirement, game identity, disc digest, resources, plan, guard
// check, install. Each step uses what the earlier ones stored in the record. A false return can
// therefore leave the identity and digest fields already updated for the new disc.
bool mod_runtime_commit(const fs::path& disc_path, std::string* error, bool offline) {
    HostLaunchTimingScope scope(HostLaunchStage::commit, "", "");
    if (error) error->clear();
    RuntimeMods& r = runtime_mods();
    // Comes before the initialized test, so the disc requirement holds even when mods are
    // unavailable.
    if (std::string reason; !required_disc_content_matches(disc_path.string(), required_disc_sha256(), &reason,
                                                            required_disc_fps())) {
        if (error) *error = reason;
        return false;
    }
    r.netplay_view = false;
    if (!r.initialized) {
        scope.set_ok();
        return true;
    }
    if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;
    // Each value given at start-up wins over the disc's, one by one: with a configured game id but
    // no entry, the id stays and the entry is taken from the disc.
    if (r.identity_from_disc) {
        const DiscBootIdentity id = disc_boot_identity(disc_path);
        const std::string game_id = r.given_game_id.empty() ? id.game_id : r.given_game_id;
        const bool changed = game_id != r.game_id;
        r.game_id = game_id;
        r.entry_address = r.given_entry != 0 ? r.given_entry : id.entry & 0x1FFFFFFFu;
        r.exe_sha256 = !r.given_exe_sha256.empty() ? r.given_exe_sha256 : id.exe_sha256;
        // The second condition covers a first disc without a readable serial: the id is still
        // empty and so has not changed, yet the folders have not been registered. With a given id,
        // start-up has already done it.
        if (changed || (!r.disc_identity_taken && r.given_game_id.empty())) register_texture_pack_folders(r);
        r.disc_identity_taken = true;
    }
    bool measure = true;
    bool verify = false;
    // Chooses between three cases. An offline commit that does not depend on the disc, with no
    // netplay or session plan, skips the digest and clears the old one. An offline commit for the
    // same path reuses a digest it has. Everything else measures, and only a commit that is not
    // offline also asks install_plan to verify.
    if (offline && !psx_mod_netplay_is_active() && host_side().session_plan_fp.empty() && offline_disc_independent()) {
        r.disc_path = disc_path.string();
        r.disc_sha256.clear();
        measure = false;
    } else if (offline && fs::path(r.disc_path) == disc_path && !r.disc_sha256.empty()) {
        // The digest taken for this disc before stands.
    } else {
        std::string digest;
        // A failed measurement does not end the commit. The digest stays empty, so the next commit
        // of the same path cannot reuse it.
        r.disc_sha256 = measured_disc_digest(disc_path, digest, nullptr) ? digest : std::string();
        r.disc_path = disc_path.string();
        verify = !offline;
    }
    if (!mod_prepare_resources_step(disc_path, error, measure)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve_scope(HostLaunchStage::resolve, "", "");
        plan = r.packages.resolve(r.game_id, r.exe_sha256, r.disc_sha256, false);
        if (plan.ok) resolve_scope.set_ok();
    }
    plan = leave_out_foreign_packages(r, disc_path, std::move(plan), false);
    // Packages made for other games (or other discs) sit out this disc's
    // plan; each is named once.
    for (const std::string& id : plan.left_out)
        std::printf("fennrel: mod package %s left out: it targets another game or disc\n", id.c_str());
    // The plan is moved away here, so anything that reads it, like the listing above, has to come
    // first.
    if (!install_plan(std::move(plan), offline, verify, error)) return false;
    scope.set_ok();
    return true;
}

// An offline commit that reports progress. Restore puts the previous pointer back on each way out,
// including an exception, so the thread never keeps a pointer to a callback that is gone, and a
// nested call gives the outer one its callback back.
bool mod_runtime_prepare_for_launcher(const fs::path& disc_path, std::string* error, const ProgressFn& progress) {
    struct Restore {
        const ProgressFn* saved;
        ~Restore() { t_progress = saved; }
    } restore{t_progress};
    t_progress = &progress;
    return mod_runtime_commit(disc_path, error, true);
}

// Answers false for every path and changes nothing, so a caller always has to take the full
// preparation.
bool mod_runtime_try_prepare_cached(const fs::path&) { return false; }

// Runs the resource step alone, with measuring on. No plan is resolved or installed, and the
// committed plan is not assigned here.
bool mod_runtime_prepare_resources(const fs::path& disc_path, std::string* error) {
    return mod_prepare_resources_step(disc_path, error, true);
}

// These accessors return references into the live record. A later initialisation or commit can
// change what they show, so copy a value that has to outlast one.
const fs::path& mod_runtime_root() { return runtime_mods().packages.root; }
const std::string& mod_runtime_effective_disc_path() { return runtime_mods().effective_disc_path; }
bool mod_runtime_committed() { return runtime_mods().committed; }
const ModResolution& mod_runtime_committed_plan() { return runtime_mods().committed_plan; }
const ModResolution& mod_runtime_attempted_plan() { return runtime_mods().attempted_plan; }

// Gives an empty string for a failed plan or one without packages. Otherwise there is one line per
// package and then the totals; snprintf cuts the totals line at 255 characters, while the package
// lines have no limit.
std::string mod_runtime_plan_summary() {
    const ModResolution& plan = runtime_mods().committed_plan;
    if (!plan.ok || plan.packages.empty()) return {};
    std::string out;
    for (const ModPackage* p : plan.packages) out += "fennrel: mod package " + p->id + " " + p->version + "\n";
    char line[256];
    std::snprintf(line, sizeof line,
                  "fennrel: mod plan %s: %zu write(s), %zu overlay(s), %zu derived disc(s), %zu plugin(s), "
                  "%zu resource(s)\n",
                  plan.fingerprint.c_str(), plan.writes.size(), plan.overlays.size(), plan.derived_discs.size(),
                  plan.plugins.size(), plan.resources.size());
    return out + line;
}

// While this is not empty, an offline commit cannot take the path that skips the disc digest. An
// empty string lifts that, as does a new initialisation.
void mod_runtime_set_session_plan_fp(const std::string& fingerprint) { host_side().session_plan_fp = fingerprint; }

void mod_runtime_call_progress_hook() {
    if (void (*hook)() = host_side().progress_hook) hook();
}
// Returns the function pointer itself, not a path. It is null until the host sets a resolver and
// again after each initialisation, so test it before calling.
const char* (*mod_runtime_mounted_path_callback())() { return host_side().mounted_path; }
unsigned (*mod_runtime_mounted_index_callback())() { return host_side().mounted_index; }
const std::string& mod_runtime_session_plan_fp() { return host_side().session_plan_fp; }

}  // namespace FennrelV4

// May be called before initialisation, since reset() leaves this hook in place. Null turns it off.
extern "C" void mod_runtime_set_progress_hook(void (*hook)(void)) { FennrelV4::host_side().progress_hook = hook; }

// Both callbacks are replaced together so that path and index come from the same host. Register
// them after mod_runtime_initialize, which sets them back to null.
extern "C" void mod_runtime_set_mounted_disc_resolver(const char* (*mounted_path)(void), unsigned (*mounted_index)(void)) {
    FennrelV4::host_side().mounted_path = mounted_path;
    FennrelV4::host_side().mounted_index = mounted_index;
}
