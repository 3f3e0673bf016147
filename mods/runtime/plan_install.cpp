// Installation of a resolved plan: the preparation step before resolution,
// the checks of the stock disc under each overlay, the derived disc built
// into the private mod cache, and the switch of the committed state.
// Installation is all-or-nothing: every check and file operation comes
// before the first change of the committed plan.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "core/checked_file.h"
#include "core/checksums.h"
#include "media/disc_requirements.h"
#include "core/diag/launch_timing.h"
#include "media/iso_reader.h"
#include "media/spu/spu.h"
#include "mods/mod_session.h"
#include "mods/runtime/cue_source.h"
#include "mods/runtime/plugin_activation.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/process.h"
#include "replace/gpu_hd_textures.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Returns false so that a caller can record the reason and leave in one statement.
bool fail(std::string text) {
    runtime_mods().last_error = std::move(text);
    return false;
}

// Finishes the context, which must be initialized again before it can take more data. The 65th
// character of the buffer is for the terminator and is not returned.
std::string hex_digest(PsxSha256Context& ctx) {
    unsigned char digest[32];
    psx_sha256_final(&ctx, digest);
    char hex[65];
    sha256_hex(digest, hex);
    return std::string(hex, 64);
}

// The SHA-256 of the stock bytes under an overlay, read at most 2048 bytes
// at a time; false with last_error set when they cannot be read.
bool stock_range_digest(const ModResolution::Overlay& o, std::string& digest) {
    RuntimeMods& r = runtime_mods();
    const bool raw_view = o.target == ModPatchTarget::disc_raw;
    // The overlay's offset counts bytes of the chosen view: whole 2352-byte sectors for the raw
    // one, only the 2048 user bytes of each sector for the other.
    const uint64_t sector_size = raw_view ? 2352 : 2048;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    uint64_t pos = o.offset;
    uint64_t left = o.data.size();
    // A CHD is compressed, so its file offsets mean nothing here and the range is decoded sector
    // by sector through the reader.
    if (lower(fs::path(r.disc_path).extension().string()) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(r.disc_path)) return fail("cannot open stock CHD range: " + r.disc_path);
        uint8_t sector[2352];
        while (left > 0) {
            const uint64_t s = pos / sector_size;
            if (s >= reader.GetSectorCount()) return fail("overlay expected range exceeds stock CHD");
            const bool ok = raw_view ? reader.ReadRawSector(uint32_t(s), sector) : reader.ReadSector(uint32_t(s), sector);
            if (!ok) return fail("cannot decode stock CHD overlay range");
            const uint64_t in = pos % sector_size;
            // Stops at the end of the sector. In the user view, position 5000 lies in sector 2 at
            // byte 904, so at most 1144 bytes are taken before the next sector is decoded.
            const uint64_t n = std::min(left, sector_size - in);
            psx_sha256_update(&ctx, sector + in, size_t(n));
            pos += n;
            left -= n;
        }
        digest = hex_digest(ctx);
        return true;
    }
    const fs::path file = raw_image_path();
    if (file.empty()) return false;
    // The player's image is only ever read, and only as a regular file: the
    // open never waits, so a FIFO in its place cannot hold the start.
    psx_file::Outcome kind;
    const int fd = psx_file::open_regular(file.c_str(), 0, kind);
    if (fd < 0) return fail("cannot open stock image range: " + file.string() + " (" + kind.reason() + ")");
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The seek only finds the size; pread takes explicit offsets and ignores the file position.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return fail("cannot size stock image: " + file.string());
    bool file_raw = false;
    // The sector layout matters only for the user view, since a raw offset is already a position
    // in the file.
    if (!raw_view && !PS1::ISOReader::FirstFileIsRaw(r.disc_path, &file_raw))
        return fail("cannot determine stock image sector geometry: " + r.disc_path);
    uint8_t buf[2048];
    while (left > 0) {
        uint64_t chunk = left, at = pos;
        if (!raw_view && file_raw) {
            chunk = std::min<uint64_t>(left, 2048 - pos % 2048);
            // Maps a user-data position into a file of 2352-byte sectors whose user bytes start at
            // byte 24. Position 5000 becomes 904 + 2 * 2352 + 24 = 5632. The chunk ends with the
            // sector's user data, because the bytes after it in the file are not part of the view.
            at = pos % 2048 + pos / 2048 * 2352 + 24;
        }
        const uint64_t n = std::min<uint64_t>(chunk, 2048);
        // Compares by subtraction, since at + n could wrap for a huge offset and pass the test.
        if (at > uint64_t(end) || uint64_t(end) - at < n) return fail("overlay expected range exceeds stock image");
        // A short read is a failure too, or the digest would cover stale bytes of the buffer.
        if (::pread(fd, buf, size_t(n), off_t(at)) != ssize_t(n)) return fail("cannot read stock image overlay range");
        psx_sha256_update(&ctx, buf, size_t(n));
        pos += n;
        left -= n;
    }
    digest = hex_digest(ctx);
    return true;
}

// Compares the disc under each overlay with the digest the mod expects, and stops at the first
// difference. An overlay that states no digest is not checked.
bool check_overlays(const ModResolution& plan) {
    HostLaunchTimingScope scope(HostLaunchStage::overlay_verify, "", "");
    RuntimeMods& r = runtime_mods();
    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        // Cleared so that the test below can tell a read error, which has its own message, from a
        // plain mismatch, which gets the general one.
        r.last_error.clear();
        std::string digest;
        if (!stock_range_digest(o, digest) || digest != o.expected_sha256) {
            if (r.last_error.empty()) r.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
            return false;
        }
    }
    scope.set_ok();
    return true;
}

// Size and modification time of a regular file. A size of -1 marks a file that is missing, cannot
// be examined or is of another kind.
struct FileStamp {
    int64_t size = -1;
    int64_t mtime_ns = 0;
};

FileStamp stamp_of(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // Seconds and nanoseconds are joined into one number: 5 s and 7 ns give 5000000007.
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The record beside a cached derived image that it was hashed and matched
// its digest at that size and modification time.
fs::path sidecar_of(const fs::path& image) { return fs::path(image.string() + ".verified"); }

// Writer and reader share this one format, and the reader compares the whole text. A size of 1000
// with the time 5000000007 gives "1000 5000000007 ", then the digest and a newline.
std::string sidecar_text(const FileStamp& s, const std::string& sha256) {
    return std::to_string(s.size) + " " + std::to_string(s.mtime_ns) + " " + sha256 + "\n";
}

// Any change of size, time or wanted digest makes the texts differ, and the caller then hashes the
// image.
bool sidecar_matches(const fs::path& image, const std::string& sha256) {
    const FileStamp now = stamp_of(image);
    if (now.size < 0) return false;
    // The note is opened without waiting and only as a small regular file;
    // anything else in its place is named and the image is hashed again
    // (the note written after that replaces a FIFO or an oversized file).
    const fs::path side = sidecar_of(image);
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(side.string(), 4096, text);
    if (!got.ok()) {
        // A missing note is the normal state of an image not yet recorded, so it is passed over
        // without a message.
        if (got.refusal != psx_file::Refusal::missing)
            std::printf("fennrel: verification note %s is not read (%s); checking the cached image again\n",
                        side.c_str(), got.reason().c_str());
        return false;
    }
    return text == sidecar_text(now, sha256);
}

// Call this only after the image was hashed and matched, because the note vouches for it at later
// starts. Failures are silent: without a note the image is merely hashed again.
void write_sidecar(const fs::path& image, const std::string& sha256) {
    const fs::path side = sidecar_of(image);
    // The process id keeps two running instances from writing the same temporary file.
    const fs::path tmp = fs::path(side.string() + ".tmp." + std::to_string(::getpid()));
    {
        // The block closes the stream before the rename below puts the note in place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << sidecar_text(stamp_of(image), sha256);
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return;
        }
    }
    std::error_code ec;
    fs::rename(tmp, side, ec);
    if (ec) fs::remove(tmp, ec);
}

// Compares resolved paths, so links and ".." do not hide the relation. For the folder /a/cache,
// /a/cache/x.bin gives "x.bin" and is inside, the folder itself gives "." and counts too, while
// /a/disc.bin gives "../disc.bin" and does not. A path that cannot be resolved counts as outside.
bool same_file_or_inside(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path d = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path rel = f.lexically_relative(d);
    return !rel.empty() && *rel.begin() != "..";
}

// Builds or reuses the derived image of the plan; `image` gets its path.
bool derived_disc(const ModResolution& plan, fs::path& image) {
    image.clear();
    // Success with an empty image path means that the plan runs from the stock disc.
    if (plan.derived_discs.empty()) return true;
    RuntimeMods& r = runtime_mods();
    const ModResolution::DerivedDisc& d = plan.derived_discs.front();
    std::string digest;
    r.last_error.clear();
    // The patch is checked even when a cached image exists, so a changed patch file stops the
    // install before the cache is looked at.
    if (!disc_content_sha256(d.patch.string(), digest, &r.last_error) || digest != d.patch_sha256) {
        if (digest != d.patch_sha256 || r.last_error.empty()) r.last_error = d.package + ": derived-disc patch checksum failed";
        return false;
    }
    const fs::path cache = r.packages.root / "cache";
    // The plan's fingerprint names the image, so plans with different fingerprints keep separate
    // files in the cache.
    const fs::path target = cache / (plan.fingerprint + ".bin");
    if (valid_cached_disc(target, d)) {
        // Reused without a digest only while the record of its last verified
        // digest still describes the file; otherwise it is hashed again, and
        // a damaged image is built anew.
        if (sidecar_matches(target, d.output_sha256)) {
            image = target;
            return true;
        }
        // The size fits but the note does not, for example after the file was copied. A full hash
        // decides, and a match renews the note so that the next start can skip this.
        std::string have;
        if (disc_content_sha256(target.string(), have, nullptr) && have == d.output_sha256) {
            write_sidecar(target, d.output_sha256);
            image = target;
            return true;
        }
        std::printf("fennrel: cached derived disc %s is damaged; building it again\n", target.c_str());
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return fail("cannot create derived-disc cache: " + ec.message());
    const fs::path decoder = mod_xdelta_decoder();
    if (!fennrel::platform::is_regular_file(decoder.string()))
        return fail("this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path source = raw_image_path();
    if (source.empty()) return false;
    // The build creates, replaces and removes files in the cache, so the player's own image must
    // not be among them.
    if (same_file_or_inside(source, cache)) return fail("the stock disc image lies in the mod cache: " + source.string());
    // The temporary file lies in the cache folder itself, so the final rename stays within one
    // folder.
    const fs::path tmp = cache / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    fs::remove(tmp, ec);
    std::printf("fennrel: building derived disc for %s...\n", d.package.c_str());
    // Uses its own error code, because a failed rename still needs the text in ec after the
    // cleanup.
    auto discard = [&] {
        std::error_code e;
        fs::remove(tmp, e);
    };
    if (!run_xdelta_decode(decoder, source, d.patch, tmp, d.output_size)) {
        discard();
        return false;
    }
    // The size costs one stat, so a wrong output is turned away before the long hash.
    if (!valid_cached_disc(tmp, d)) {
        discard();
        return fail(d.package + ": derived disc has the wrong output size");
    }
    r.last_error.clear();
    const bool hashed = disc_content_sha256(tmp.string(), digest, &r.last_error);
    if (!hashed || digest != d.output_sha256) {
        discard();
        if (digest != d.output_sha256 || r.last_error.empty()) r.last_error = d.package + ": derived disc checksum failed";
        return false;
    }
    fs::rename(tmp, target, ec);  // one rename publishes it; a reader never sees half an image
    if (ec) {
        discard();
        return fail("cannot publish derived-disc cache: " + ec.message());
    }
    // Written after the rename, because the note is named after the final path and stamps the file
    // found there.
    write_sidecar(target, d.output_sha256);
    std::printf("fennrel: cached derived disc %s\n", target.c_str());
    image = target;
    return true;
}

struct TextureCheck {
    bool ok = false;
    std::string message;
};

// The results of texture-pack folder checks, by the pack's game id and the
// chosen folder; kept for the whole process.
std::map<std::string, TextureCheck>& texture_checks() {
    static std::map<std::string, TextureCheck> cache;
    return cache;
}

// A relative path is refused, since its meaning would change with the working directory.
bool absolute_executable(const char* path) {
    return path && path[0] == '/' && fennrel::platform::is_regular_file(path) && ::access(path, X_OK) == 0;
}

}  // namespace

fs::path mod_imports_folder() {
    // A cache base must be an absolute folder of this user; an empty or
    // relative XDG_CACHE_HOME is ignored, and a shared temporary folder is
    // never used: without a base the folder lives in the private mod cache.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // This path and the one under HOME are returned without being created; only the fallback below
    // makes its folder.
    if (xdg && xdg[0] == '/') return fs::path(xdg) / "fennrel" / "imports";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".cache" / "fennrel" / "imports";
    const fs::path own = runtime_mods().packages.root / "cache" / "imports";
    std::error_code ec;
    // create_directories returns true only if it made the folder, so the permissions of an
    // existing one are left alone.
    if (fs::create_directories(own, ec)) fs::permissions(own, fs::perms::owner_all, ec);
    return own;
}

// Tries the environment variable, then the folder that holds the package root, then PATH. A
// setting that is not an absolute path to an executable file is passed over without a message.
fs::path mod_xdelta_decoder() {
    if (const char* env = std::getenv("FENNREL_XDELTA3"); absolute_executable(env)) return env;
    std::error_code ec;
    const fs::path beside = fs::absolute(runtime_mods().packages.root, ec).parent_path() / "xdelta3";
    if (absolute_executable(beside.c_str())) return beside;
    const std::string found = fennrel::platform::find_in_path("xdelta3");
    if (!found.empty()) return fs::absolute(found, ec);
    // Nothing was found, so the expected place is returned; derived_disc sees that no file is
    // there and names this path in its error.
    return beside;
}

bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       int64_t output_size) {
    std::error_code ec;
    // Here -d decodes, -s names the source, -f allows overwriting and -n turns off xdelta3's own
    // checksum; derived_disc compares the SHA-256 of the result instead. Absolute paths begin with
    // a slash, so a file name that starts with a dash is not taken for an option.
    const std::vector<std::string> args = {fs::absolute(decoder, ec).string(), "-f", "-n", "-d", "-s",
                                           fs::absolute(source, ec).string(), fs::absolute(patch, ec).string(),
                                           fs::absolute(output, ec).string()};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until execv. Both lists
    // are built before the fork, so the child has no memory to allocate.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return fail("cannot start trusted xdelta3 decoder");
    if (pid == 0) {
        // The child: no inherited descriptor but the standard three, standard
        // input from nowhere, and no file it writes may grow past the image.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        struct rlimit limit;
        // A size of zero or less allows no output at all. Writing past the limit makes the decoder
        // fail, which the parent sees in the wait status.
        limit.rlim_cur = limit.rlim_max = rlim_t(output_size > 0 ? output_size : 0);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    pid_t waited;
    do {
        // A signal handled by the parent can interrupt the wait; giving up then would leave the
        // child running and unreaped.
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Bit 0x80 only tells of a core dump; the other bits hold the signal or the exit code. Exit
    // code 127 from a failed execv arrives as 127 * 256 = 32512 and is a failure, so only a normal
    // exit with code 0 passes.
    if (waited != pid || (status & ~0x80) != 0) return fail("trusted xdelta3 decoder failed");
    return true;
}

// Checks only the kind and size of the file; the callers compare the digest or its note before
// they use the image.
bool valid_cached_disc(const fs::path& file, const ModResolution::DerivedDisc& disc) {
    const FileStamp s = stamp_of(file);
    return s.size >= 0 && s.size == disc.output_size;
}

// Gives the file that holds the sectors: the disc path itself, or the first file named by a CUE
// sheet. If the sheet cannot be used, the result is empty and last_error tells why.
fs::path raw_image_path() {
    RuntimeMods& r = runtime_mods();
    const fs::path disc(r.disc_path);
    if (lower(disc.extension().string()) != ".cue") return disc;
    // The sheet is read as at the start: a regular file only, never waited
    // on, at most the cue sheet cap.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(r.disc_path, psx_file::kCueCap, text);
    if (!got.ok()) {
        fail("cannot read disc CUE " + r.disc_path + " (" + got.reason() + ")");
        return {};
    }
    std::string name;
    if (!cue_first_file_name(text, name)) {
        fail("disc CUE has no source file: " + r.disc_path);
        return {};
    }
    // A relative name in the sheet counts from the sheet's own folder, not from the working
    // directory; an absolute name replaces that folder.
    return (disc.parent_path() / name).lexically_normal();
}

bool texture_pack_check(const std::string& game_id, const std::string& folder, std::string& message, bool force) {
    // The newline separates the two parts of the key, so that moving characters from one to the
    // other gives a different key.
    const std::string key = game_id + "\n" + folder;
    auto& cache = texture_checks();
    auto it = cache.find(key);
    // Failures are remembered like successes, so a repaired folder is noticed only with force or
    // after forget_texture_pack_checks.
    if (it == cache.end() || force) {
        char summary[4096];
        char text[1024];
        TextureCheck c;
        c.ok = gpu_hd_textures_validate_install(folder.c_str(), game_id.c_str(), summary, sizeof summary, text,
                                                sizeof text);
        c.message = text;
        it = cache.insert_or_assign(key, std::move(c)).first;
    }
    message = it->second.message;
    return it->second.ok;
}

void forget_texture_pack_checks() { texture_checks().clear(); }

bool texture_install_check(const ModPackage& package, const std::string& feature, std::string& error, bool force) {
    const ModPackageManager& m = runtime_mods().packages;
    // With replacements turned off the folder is not looked at, so a missing pack does not block
    // the install.
    if (m.feature_option_value(package.id, feature, "replacements") == "false") return true;
    for (const ModResource& res : package.resources) {
        if (res.feature != feature || res.texture_game_id.empty()) continue;
        const std::string path = m.feature_resource_path(package.id, feature, res.id).string();
        std::string message;
        if (!texture_pack_check(res.texture_game_id, path, message, force)) {
            error = message;
            return false;
        }
    }
    return true;
}

// Names the first resource that lacks data or a digest of 64 characters, the length of a SHA-256
// in hex.
bool netplay_resources_verified(const ModResolution& plan, std::string* error) {
    for (const ModResolution::Resource& res : plan.resources) {
        if (res.data && res.sha256.size() == 64) continue;
        if (error)
            *error = res.package + "/" + res.feature + ": netplay requires a verified size and SHA-256 for resource " +
                     res.id;
        return false;
    }
    return true;
}

bool mod_prepare_resources_step(const fs::path& disc_path, std::string* error, bool measure) {
    HostLaunchTimingScope scope(HostLaunchStage::prepare_resources, "", "");
    RuntimeMods& r = runtime_mods();
    if (!r.initialized) {
        scope.set_ok();
        return true;
    }
    // Hashes the disc only if the path changed or no digest is known, so repeated calls for one
    // disc do not read it again.
    if (measure && !disc_path.empty() && (fs::path(r.disc_path) != disc_path || r.disc_sha256.empty())) {
        std::string digest;
        if (!measured_disc_digest(disc_path, digest, &r.last_error)) {
            if (error) *error = r.last_error;
            return false;
        }
        // Path and digest change together and only after success; a failed measurement leaves the
        // earlier pair in place.
        r.disc_path = disc_path.string();
        r.disc_sha256 = digest;
    }
    const fs::path imports = mod_imports_folder();
    const auto* active = active_preparation_progress();
    // Outside an active preparation this is an empty function, so there is no progress callback to
    // pass on.
    const std::function<bool(float, const std::string&)> progress = active ? *active : nullptr;
    if (!r.packages.prepare_resources(r.game_id, disc_path, imports, &r.last_error, false, progress)) {
        if (error) *error = r.last_error;
        return false;
    }
    scope.set_ok();
    return true;
}

// Files writes and overlays by sector, as positions in the lists of the committed plan. The index
// is therefore valid only for that plan and must be rebuilt whenever it is replaced.
void build_disc_index() {
    RuntimeMods& r = runtime_mods();
    r.raw_write_index.clear();
    r.user_write_index.clear();
    r.raw_overlay_index.clear();
    r.user_overlay_index.clear();
    const ModResolution& plan = r.committed_plan;
    for (size_t i = 0; i < plan.writes.size(); ++i) {
        const ModResolution::Write& w = plan.writes[i];
        // A write is filed under the sector of its first byte: user address 5000 gives 5000 / 2048
        // = 2. Writes to other targets, such as the executable, get no entry.
        if (w.target == ModPatchTarget::disc_raw) r.raw_write_index[uint32_t(w.address / 2352)].push_back(i);
        else if (w.target == ModPatchTarget::disc_user) r.user_write_index[uint32_t(w.address / 2048)].push_back(i);
    }
    for (size_t i = 0; i < plan.overlays.size(); ++i) {
        const ModResolution::Overlay& o = plan.overlays[i];
        // An empty overlay covers no sector, and at offset 0 the last-byte calculation below would
        // wrap to a huge number.
        if (o.data.empty()) continue;
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? 2352 : 2048;
        auto& index = raw ? r.raw_overlay_index : r.user_overlay_index;
        // An overlay is entered in each sector it touches: 100 user bytes at offset 2000 end at
        // byte 2099, so they are filed under sectors 0 and 1.
        for (uint64_t s = o.offset / size; s <= (o.offset + o.data.size() - 1) / size; ++s)
            index[uint32_t(s)].push_back(i);
    }
}

// Every step that can refuse comes first and reports through last_error, which refuse copies to
// the caller. The verify flag adds the online-play checks, and offline also stores the selection.
bool install_plan(ModResolution plan, bool offline, bool verify, std::string* error) {
    RuntimeMods& r = runtime_mods();
    auto refuse = [&] {
        if (error) *error = r.last_error;
        return false;
    };
    // Kept even if the install is refused, so the failed plan stays available beside the committed
    // one.
    r.attempted_plan = plan;
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("fennrel: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (!plan.ok) {
        r.last_error.clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) r.last_error += (i ? "\n" : "") + plan.errors[i];
        return refuse();
    }
    for (const ModResolution::Plugin& g : plan.plugins) {
        if (g.id != "psx.hd-textures") continue;
        const ModPackage* p = r.packages.selected_package(g.package);
        // The check is forced because the folder may have changed since an earlier result was
        // stored.
        if (p && !texture_install_check(*p, g.feature, r.last_error, true)) return refuse();
    }
    if (verify && (!netplay_resources_verified(plan, &r.last_error) || !mod_runtime_verify_session_plan_fp(&r.last_error)))
        return refuse();
    if (!check_overlays(plan)) return refuse();
    fs::path image;
    {
        HostLaunchTimingScope scope(HostLaunchStage::derived_disc, "", "");
        if (!derived_disc(plan, image)) return refuse();
        scope.set_ok();
    }
    // The last point at which the preparation can be stopped; the plan committed earlier then
    // stays in force.
    if (!preparation_continues(1.0f, "Content ready", &r.last_error)) return refuse();
    // Nothing chosen and no state.toml yet: there is nothing to keep, and
    // neither the file nor the folder is made for it (the first install or
    // choice makes them).
    std::error_code root_ec;
    const bool nothing_to_keep = r.packages.selections.empty() && r.packages.quick_mods.empty() &&
                                 r.packages.sources.empty() && !fs::exists(r.packages.root / "state.toml", root_ec);
    // Saving can fail, so it comes before the switch; a refused save leaves the running plan
    // untouched.
    if (offline && !nothing_to_keep) {
        HostLaunchTimingScope scope(HostLaunchStage::save_state, "", "");
        if (!r.packages.save_state(&r.last_error)) return refuse();
        scope.set_ok();
    }
    spu_set_pcm_overlay(nullptr);  // no plugin of the old plan hears the sound any more
    mod_forget_plan_hooks();       // nor runs from a hook (the tables point into the old plan)
    psx_mod_set_disc_request_provider(nullptr);  // nor asks for a disc
    // These hold data derived from the old plan and disc, so they are emptied before the new plan
    // takes over.
    r.disc_extents.clear();
    r.layout_disc = 0;
    r.derived_disc_patches.clear();
    r.owned_sector_buffers.clear();
    r.audio_tracks.clear();
    r.extent_base = 0;
    // The move empties the local plan, so the code below reads only the committed one.
    r.committed_plan = std::move(plan);
    r.committed = true;
    {
        HostLaunchTimingScope scope(HostLaunchStage::build_disc_index, "", "");
        build_disc_index();
        scope.set_ok();
    }
    // Empty if the plan has no derived disc.
    r.effective_disc_path = image.string();
    // The new plan's writes to the executable have not been applied yet, whatever was done for the
    // old plan.
    r.exe_writes_applied = false;
    r.exe_left_out.clear();
    r.last_error.clear();
    return true;
}

}  // namespace FennrelV4
