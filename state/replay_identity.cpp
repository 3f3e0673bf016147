#include "state/replay_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bios/bios_hle.h"
#include "media/cue_sheet.h"
#include "media/disc_requirements.h"
#include "core/build_identity.h"
#include "core/checked_file.h"
#include "core/checksums.h"
#include "native/overlay/overlay_abi.h"

namespace {

struct Identity {
    std::string serial, path, bios_path, bios_name, route_serial, route_path;
    bool digest_valid = false;
    uint32_t digest_kind = 0;
    uint8_t digest[32] = {};
    bool hashes_done = false;
    std::string exe_sha256;
    bool bios_crc_known = false;
    uint32_t bios_crc = 0;
    std::string cache_path;
    bool input_seed_line = false;
    int renderer = 0;
};
Identity& identity() {
    static Identity* i = new Identity();  // outlives exit handlers
    return *i;
}
std::atomic<int> s_digest_cancel{0};
std::thread* s_prefetch = nullptr;
bool s_join_registered = false;

void hex_of(const uint8_t d[32], char out[65]) { FennrelV4::sha256_hex(d, out); }

// The files the identity reads (a disc image, its cue sheet and tracks, the
// BIOS image) are opened only when they are regular files: a FIFO in a
// disc's place would hold the run up at the open, a character device be
// read without end, and a folder holds no disc. A drive (a block device)
// is a disc as the mount takes it, so a disc image or track may be one.
// A refusal other than a missing file is named on one line with the path;
// the caller's reason says what it was for.
FILE* open_input(const char* path, uint64_t cap, bool say = true, bool drive_ok = false) {
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(path, cap, got);
    if (!f && drive_ok && got.refusal == psx_file::Refusal::not_regular && S_ISBLK(mode_t(got.mode))) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            f = ::fdopen(fd, "rb");
        }
        if (!f && fd >= 0) ::close(fd);
        if (f) return f;
    }
    if (!f && say && got.refusal != psx_file::Refusal::missing)
        std::fprintf(stderr, "fennrel: identity: %s is not read (%s)\n", path ? path : "", got.reason().c_str());
    return f;
}

// SHA-256 of a whole file in 64 KiB blocks, stopping at a cancel. (A block
// of 1 MiB came from fresh pages on every call, and touching them cost more
// than hashing a small disc.)
bool sha256_file(const char* path, uint8_t out[32]) {
    FILE* f = open_input(path, 0, true, true);
    if (!f) return false;
    std::vector<uint8_t> block(1u << 16);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    bool ok = true;
    for (;;) {
        if (s_digest_cancel.load()) {
            ok = false;
            break;
        }
        const size_t n = std::fread(block.data(), 1, block.size(), f);
        if (n) psx_sha256_update(&ctx, block.data(), n);
        if (n < block.size()) {
            ok = !std::ferror(f);
            break;
        }
    }
    if (std::fclose(f) != 0) ok = false;
    if (ok) psx_sha256_final(&ctx, out);
    return ok;
}

// First 8 bytes of the SHA-256 of the first 64 KiB and the last 64 KiB, in hex.
bool quick_key(const char* path, int64_t size, char out[17]) {
    FILE* f = open_input(path, 0, true, true);
    if (!f) return false;
    std::vector<uint8_t> buf(65536);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    bool ok = true;
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (std::ferror(f)) ok = false;
    psx_sha256_update(&ctx, buf.data(), n);
    if (ok && size > 65536) {
        if (fseeko(f, off_t(size - 65536), SEEK_SET) != 0) ok = false;
        else {
            n = std::fread(buf.data(), 1, buf.size(), f);
            if (n != buf.size()) ok = false;
            psx_sha256_update(&ctx, buf.data(), n);
        }
    }
    std::fclose(f);
    if (!ok) return false;
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    char hex[65];
    hex_of(d, hex);
    std::memcpy(out, hex, 16);
    out[16] = 0;
    return true;
}

bool parse_hex32(const char* s, uint8_t out[32]) {
    for (int i = 0; i < 32; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = s[2 * i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + unsigned(d);
        }
        out[i] = uint8_t(v);
    }
    return true;
}

// The digest cache beside the program is read and added to only while it
// is a regular file within its cap: a FIFO in its place would hold the run
// up at the open, a device would be read without end. Anything else is
// named once and the digests are taken afresh; the entry is left as it is.
constexpr uint64_t kDigestCacheCap = 16u << 20;

bool cache_usable(const std::string& cache) {
    psx_file::Outcome kind;
    if (psx_file::replaceable(cache, kDigestCacheCap, kind)) return true;
    // Once for each cache path (the digests of a run pass here often).
    static std::mutex* lock = new std::mutex();
    static std::string* said = new std::string();
    std::lock_guard<std::mutex> hold(*lock);
    if (*said != cache) {
        *said = cache;
        std::fprintf(stderr, "fennrel: digest cache %s is not used (%s); disc digests are taken afresh\n",
                     cache.c_str(), kind.reason().c_str());
    }
    return false;
}

bool cached_sha256(const std::string& cache, const char* path, uint8_t digest[32]) {
    if (cache.empty() || !cache_usable(cache)) return sha256_file(path, digest);
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    char key[17];
    if (!quick_key(path, int64_t(st.st_size), key)) return false;
    bool found = false;
    psx_file::Outcome kind;
    if (FILE* c = psx_file::fopen_regular(cache.c_str(), kDigestCacheCap, kind)) {
        char line[1152];
        while (std::fgets(line, sizeof line, c)) {
            size_t n = std::strlen(line);
            while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
            // size \t mtime \t key \t digest \t path
            char* fields[5];
            int count = 0;
            char* p = line;
            fields[count++] = p;
            while (count < 5 && (p = std::strchr(p, '\t'))) {
                *p++ = 0;
                fields[count++] = p;
            }
            if (count != 5) continue;
            char* end = nullptr;
            const long long size = std::strtoll(fields[0], &end, 10);
            if (!*fields[0] || *end) continue;
            const long long mtime = std::strtoll(fields[1], &end, 10);
            if (!*fields[1] || *end) continue;
            if (std::strlen(fields[2]) != 16 || std::strlen(fields[3]) != 64) continue;
            uint8_t d[32];
            if (!parse_hex32(fields[3], d)) continue;
            if (size == (long long)st.st_size && mtime == (long long)st.st_mtime && std::strcmp(fields[2], key) == 0 &&
                std::strcmp(fields[4], path) == 0) {
                std::memcpy(digest, d, 32);
                found = true;
            }
        }
        std::fclose(c);
    }
    if (found) return true;
    if (!sha256_file(path, digest)) return false;
    // Never waits for a reader (O_NONBLOCK) and writes only to a regular file.
    const int fd = ::open(cache.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat cs {};
    FILE* c = fd >= 0 && ::fstat(fd, &cs) == 0 && S_ISREG(cs.st_mode) ? ::fdopen(fd, "ab") : nullptr;
    if (!c && fd >= 0) ::close(fd);
    if (c) {
        char hex[65];
        hex_of(digest, hex);
        std::fprintf(c, "%lld\t%lld\t%s\t%s\t%s\n", (long long)st.st_size, (long long)st.st_mtime, key, hex, path);
        std::fclose(c);
    }
    return true;
}

bool ends_with_cue(const char* path) {
    const size_t n = std::strlen(path);
    return n >= 4 && (path[n - 4] == '.') && std::tolower(uint8_t(path[n - 3])) == 'c' &&
           std::tolower(uint8_t(path[n - 2])) == 'u' && std::tolower(uint8_t(path[n - 1])) == 'e';
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::mutex& replay_identity_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

std::string replay_bios_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    if (name.size() > 127) name.resize(127);
    return name;
}

extern "C" {

void replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path) {
    Identity& i = identity();
    i.serial = serial ? serial : "";
    if (i.serial.size() > 127) i.serial.resize(127);
    i.path = disc_path ? disc_path : "";
    i.bios_path = bios_path ? bios_path : "";
    i.bios_name = replay_bios_name(i.bios_path);
    i.digest_valid = false;
    i.hashes_done = false;
    i.exe_sha256.clear();
    i.bios_crc_known = false;
}

void replay_identity_set_bios(const char* bios_path) {
    Identity& i = identity();
    i.bios_path = bios_path ? bios_path : "";
    i.bios_name = replay_bios_name(i.bios_path);
    i.hashes_done = false;
    i.exe_sha256.clear();
    i.bios_crc_known = false;
}

void replay_identity_set_disc(const char* serial, const char* path) {
    Identity& i = identity();
    i.serial = serial ? serial : "";
    if (i.serial.size() > 127) i.serial.resize(127);
    i.path = path ? path : "";
    i.digest_valid = false;
}

void input_route_session_set_disc(const char* serial, const char* path) {
    identity().route_serial = serial ? serial : "";
    identity().route_path = path ? path : "";
}

void disc_digest_cache_set_path(const char* path) {
    std::string p = path ? path : "";
    if (p.size() > 1023) p.clear();
    identity().cache_path = p;
}

void disc_digest_cache_cancel(int cancel) { s_digest_cancel.store(cancel ? 1 : 0); }

bool disc_digest_cache_sha256(const char* path, uint8_t digest[32]) {
    if (!path || !*path) return false;
    return cached_sha256(identity().cache_path, path, digest);
}

bool disc_digest_full_sha256(const char* path, uint8_t digest[32]) {
    if (!path || !*path) return false;
    return sha256_file(path, digest);
}

}  // extern "C"

namespace {

// The track files a cue sheet's FILE lines name, in order (a name may come
// twice); null, or why the sheet is not one this identity reads.
const char* cue_track_files(const char* path, std::vector<std::string>* tracks) {
    std::string sheet;
    {
        FILE* f = open_input(path, psx_file::kCueCap);
        if (!f) return "cannot read the cue sheet";
        bool ok = fseeko(f, 0, SEEK_END) == 0;
        const off_t size = ok ? ftello(f) : -1;
        ok = ok && size >= 0 && uint64_t(size) <= psx_file::kCueCap && fseeko(f, 0, SEEK_SET) == 0;
        if (ok) {
            sheet.resize(size_t(size));
            ok = std::fread(sheet.data(), 1, sheet.size(), f) == sheet.size();
        }
        std::fclose(f);
        if (!ok) return "cannot read the cue sheet";
    }
    size_t at = sheet.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::string path_s = path;
    const size_t slash = path_s.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path_s.substr(0, slash + 1);
    while (at < sheet.size()) {
        size_t end = sheet.find_first_of("\r\n", at);
        if (end == std::string::npos) end = sheet.size();
        const std::string line = sheet.substr(at, end - at);
        at = end + 1;
        size_t p = 0;
        while (p < line.size() && (is_space(line[p]))) ++p;
        if (line.size() - p < 4) continue;
        bool file = true;
        for (int k = 0; k < 4; ++k) file = file && std::toupper(uint8_t(line[p + k])) == "FILE"[k];
        if (!file) continue;
        p += 4;
        if (p < line.size() && (std::isalnum(uint8_t(line[p])) || line[p] == '_')) continue;
        const char* bad = "cue FILE line is not a quoted BINARY track";
        size_t q = p;
        while (q < line.size() && is_space(line[q])) ++q;
        if (q == p || q >= line.size() || line[q] != '"') return bad;
        const size_t close = line.find('"', q + 1);
        if (close == std::string::npos) return bad;
        const std::string name = line.substr(q + 1, close - q - 1);
        if (name.empty() || name.size() > 4095 || name.find('\0') != std::string::npos) return bad;
        size_t r = close + 1;
        const size_t before = r;
        while (r < line.size() && is_space(line[r])) ++r;
        if (r == before || line.size() - r < 6) return bad;
        for (int k = 0; k < 6; ++k)
            if (std::toupper(uint8_t(line[r + k])) != "BINARY"[k]) return bad;
        r += 6;
        while (r < line.size() && is_space(line[r])) ++r;
        if (r != line.size()) return bad;
        const std::string track = folder + name;
        if (track.size() > 4095) return "cue track path too long";
        tracks->push_back(track);
    }
    if (tracks->empty()) return "cue sheet has no tracks";
    return nullptr;
}

bool is_chd_file(const char* path) {
    FILE* f = open_input(path, 0, false, true);  // the digest's own open names a refusal
    if (!f) return false;
    char magic[8] = {};
    const bool chd = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "MComprHD", 8) == 0;
    std::fclose(f);
    return chd;
}

bool bytes_of_hex(const std::string& hex, uint8_t out[32]) {
    if (hex.size() != 64) return false;
    for (size_t k = 0; k < 32; ++k) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + 2 * k, "%2x", &v) != 1) return false;
        out[k] = uint8_t(v);
    }
    return true;
}

}  // namespace

extern "C" {

// The disc's identity is its content, the same digest mods target: a cue
// sheet's track files in track order (each once; the names of the files and
// the text of the sheet do not count, so a copy with renamed files is the
// same disc), a CHD's decoded sectors, any other image file as it is. A
// one-file sheet has its .bin's digest, which the cache can give.
const char* disc_digest_path(const char* path, uint32_t* kind, uint8_t digest[32], int use_cache) {
    if (!path || !*path) return "no disc is mounted";
    auto hash = [&](const char* p, uint8_t out[32]) {
        return use_cache ? disc_digest_cache_sha256(p, out) : disc_digest_full_sha256(p, out);
    };
    auto content = [&](const char* reason) -> const char* {
        std::string hex;
        if (!FennrelV4::disc_content_sha256(path, hex, nullptr) || !bytes_of_hex(hex, digest)) return reason;
        return nullptr;
    };
    if (!ends_with_cue(path)) {
        // A track file of a sheet is the disc the sheet describes: the run
        // mounts that sheet in its place, and mods name it by the sheet's
        // tracks, so a disc chosen by its .bin has the identity of its .cue.
        if (!is_chd_file(path)) {
            const FennrelV4::DiscPathResolution r = FennrelV4::resolve_disc_path(path);
            if (r.cue_substituted && ends_with_cue(r.mount_path.c_str())) {
                if (!disc_digest_path(r.mount_path.c_str(), kind, digest, use_cache)) return nullptr;
                // A sheet this reader refuses (an unquoted name, say) that
                // still mounts is named by the same track data, read the
                // mounting way.
                if (const char* why = content("cannot read a cue track")) return why;
                *kind = 1;
                return nullptr;
            }
        }
        if (is_chd_file(path)) {
            if (const char* why = content("cannot read the disc image")) return why;
        } else {
            uint8_t own[32];
            if (!hash(path, own)) return "cannot read the disc image";
            std::memcpy(digest, own, 32);
        }
        *kind = 2;
        return nullptr;
    }
    std::vector<std::string> tracks;
    if (const char* why = cue_track_files(path, &tracks)) return why;
    std::vector<std::string> once;
    for (const std::string& t : tracks)
        if (std::find(once.begin(), once.end(), t) == once.end()) once.push_back(t);
    if (once.size() == 1) {
        uint8_t d[32];
        if (!hash(once[0].c_str(), d)) return "cannot read a cue track";
        std::memcpy(digest, d, 32);
    } else {
        // The files' bytes one after the other, as one stream.
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        std::vector<uint8_t> block(1u << 20);
        for (const std::string& t : once) {
            FILE* f = open_input(t.c_str(), 0, true, true);
            if (!f) return "cannot read a cue track";
            bool ok = true;
            for (size_t n; !s_digest_cancel.load() && (n = std::fread(block.data(), 1, block.size(), f)) > 0;)
                psx_sha256_update(&ctx, block.data(), n);
            ok = !std::ferror(f) && !s_digest_cancel.load();
            std::fclose(f);
            if (!ok) return "cannot read a cue track";
        }
        psx_sha256_final(&ctx, digest);
    }
    *kind = 1;
    return nullptr;
}

// The form earlier builds recorded: a cue sheet's digest over the sheet's own
// digest and every track's; any other image file's whole-file digest.
const char* disc_digest_path_legacy(const char* path, uint32_t* kind, uint8_t digest[32], int use_cache) {
    if (!path || !*path) return "no disc is mounted";
    auto hash = [&](const char* p, uint8_t out[32]) {
        return use_cache ? disc_digest_cache_sha256(p, out) : disc_digest_full_sha256(p, out);
    };
    uint8_t own[32];
    if (!hash(path, own)) return "cannot read the disc image";
    if (!ends_with_cue(path)) {
        *kind = 2;
        std::memcpy(digest, own, 32);
        return nullptr;
    }
    std::vector<std::string> tracks;
    if (const char* why = cue_track_files(path, &tracks)) return why;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    char hex[65];
    hex_of(own, hex);
    psx_sha256_update(&ctx, hex, 64);
    for (const std::string& track : tracks) {
        uint8_t d[32];
        if (!hash(track.c_str(), d)) return "cannot read a cue track";
        hex_of(d, hex);
        psx_sha256_update(&ctx, "\n", 1);
        psx_sha256_update(&ctx, hex, 64);
    }
    *kind = 1;
    psx_sha256_final(&ctx, digest);
    return nullptr;
}

}  // extern "C"

namespace {

// The forms files recorded before a disc had one identity whichever of its
// files was chosen, on the disc at `path`:
// - the sheet's text with its tracks (kind 1), of the chosen sheet or of the
//   sheet a chosen track file belongs to;
// - the chosen file itself (kind 2), as a disc chosen by its .bin was named;
// - the data track file of a sheet (kind 2): the same recording, played on
//   the disc chosen by its .cue;
// - a one-file sheet's track data (kind 1) played on that image alone, which
//   has no sheet to mount: the same bytes.
bool older_forms_accept(const char* path, uint32_t kind, const uint8_t digest[32], int use_cache) {
    if (!path || !*path) return false;
    uint32_t k = 0;
    uint8_t d[32];
    const auto same = [&](uint32_t want) { return want == kind && std::memcmp(d, digest, 32) == 0; };
    if (!disc_digest_path_legacy(path, &k, d, use_cache) && same(k)) return true;
    if (is_chd_file(path)) return false;
    const FennrelV4::DiscPathResolution r = FennrelV4::resolve_disc_path(path);
    const auto hash = [&](const std::string& p) {
        return use_cache ? disc_digest_cache_sha256(p.c_str(), d) : disc_digest_full_sha256(p.c_str(), d);
    };
    if (r.mounts_cue && !r.payload_fallback) {
        if (r.cue_substituted && !disc_digest_path_legacy(r.mount_path.c_str(), &k, d, use_cache) && same(k)) return true;
        return kind == 2 && r.payload_path != r.mount_path && hash(r.payload_path) && same(2);
    }
    return kind == 1 && !ends_with_cue(path) && hash(path) && same(1);
}

}  // namespace

extern "C" {

int disc_digest_accepts(const char* path, uint32_t kind, const uint8_t digest[32], int use_cache) {
    uint32_t k = 0;
    uint8_t d[32];
    if (!disc_digest_path(path, &k, d, use_cache) && k == kind && std::memcmp(d, digest, 32) == 0) return 1;
    return older_forms_accept(path, kind, digest, use_cache) ? 1 : 0;
}

int replay_identity_disc_accepts(uint32_t kind, const uint8_t digest[32]) {
    uint32_t k = 0;
    uint8_t d[32];
    if (!replay_disc_digest(&k, d) && k == kind && std::memcmp(d, digest, 32) == 0) return 1;
    return older_forms_accept(identity().path.c_str(), kind, digest, 1) ? 1 : 0;
}

const char* replay_disc_digest(uint32_t* kind, uint8_t digest[32]) {
    Identity& i = identity();
    if (!i.digest_valid) {
        uint32_t k = 0;
        uint8_t d[32];
        if (const char* why = disc_digest_path(i.path.c_str(), &k, d, 1)) return why;
        i.digest_kind = k;
        std::memcpy(i.digest, d, 32);
        i.digest_valid = true;
    }
    *kind = i.digest_kind;
    std::memcpy(digest, i.digest, 32);
    return nullptr;
}

bool replay_identity_prefetch_disc_digest(void) {
    uint32_t kind;
    uint8_t d[32];
    return replay_disc_digest(&kind, d) == nullptr;
}

const char* replay_build_pin(void) {
    static char pin[41];
    if (!pin[0]) {
        const char* id = host_build_identity();
        std::snprintf(pin, sizeof pin, "%.40s", id && std::strlen(id) >= 40 ? id : "0000000000000000000000000000000000000000");
    }
    return pin;
}

const char* replay_boot_mode_name(int call_emulation, int boot_skip) {
    if (call_emulation && boot_skip) return "hle";
    if (call_emulation) return "hle-calls";
    if (boot_skip) return "hle-boot";
    return "lle";
}

bool replay_identity_identity(RouteIdentity* out, int call_emulation, int boot_skip, char* error, size_t size) {
    Identity& i = identity();
    auto fail = [&](const char* why) {
        if (error && size) std::snprintf(error, size, "%s", why);
        return false;
    };
    if (!out) return fail("no identity record");
    if (i.serial.empty() || i.bios_name.empty()) return fail("a disc with a boot serial and a BIOS file are required");
    uint32_t kind = 0;
    uint8_t d[32];
    if (const char* why = replay_disc_digest(&kind, d)) return fail(why);
    std::memset(out, 0, sizeof *out);
    out->present = 1;
    std::snprintf(out->pin, sizeof out->pin, "%s", replay_build_pin());
    std::snprintf(out->serial, sizeof out->serial, "%s", i.serial.c_str());
    std::snprintf(out->bios, sizeof out->bios, "%s", i.bios_name.c_str());
    std::snprintf(out->boot_mode, sizeof out->boot_mode, "%s", replay_boot_mode_name(call_emulation, boot_skip));
    out->digest_kind = kind;
    std::memcpy(out->digest, d, 32);
    return true;
}

void replay_product_hash_locked(void) {
    Identity& i = identity();
    if (i.hashes_done) return;
    i.hashes_done = true;
    uint8_t d[32];
    // The program's own file goes through the digest cache like a disc (by
    // its real path, size, time and ends), so a run after the first does not
    // read and hash the whole executable again.
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const bool named = n > 0 && exe[0] == '/';
    if (named) exe[n] = 0;
    if (named ? cached_sha256(i.cache_path, exe, d) : sha256_file("/proc/self/exe", d)) {
        char hex[65];
        hex_of(d, hex);
        i.exe_sha256 = hex;
    }
    if (!i.bios_path.empty())
        if (FILE* f = open_input(i.bios_path.c_str(), 0)) {
            std::vector<uint8_t> block(1u << 20);
            uint32_t crc = 0xFFFFFFFFu;
            bool ok = true;
            for (;;) {
                const size_t n = std::fread(block.data(), 1, block.size(), f);
                crc = crc32_update(crc, block.data(), n);
                if (n < block.size()) {
                    ok = !std::ferror(f);
                    break;
                }
            }
            std::fclose(f);
            if (ok) {
                i.bios_crc = ~crc;
                i.bios_crc_known = true;
            }
        }
}

void replay_identity_set_input_seed_line(int on) { identity().input_seed_line = on != 0; }
void replay_identity_set_renderer(int kind) { identity().renderer = kind; }

void replay_host_product(char* buffer, size_t size) {
    if (!buffer || !size) return;
    std::string text;
    char line[128];
    {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_product_hash_locked();
        const Identity& i = identity();
        if (!i.exe_sha256.empty()) text += "exe_sha256=" + i.exe_sha256 + "\n";
        std::snprintf(line, sizeof line, "codegen=%08x\n", unsigned(OVERLAY_CODEGEN_HASH));
        text += line;
        if (i.bios_crc_known) {
            std::snprintf(line, sizeof line, "bios_crc32=%08x\n", unsigned(i.bios_crc));
            text += line;
        }
    }
    const int r = identity().renderer;
    text += std::string("renderer=") + (r == 2 ? "vulkan" : r == 1 ? "opengl" : "software") + "\n";
    text += "platform=linux-x86_64\n";
    const char* seed = std::getenv("PSX_REPLAY_TEST_INPUT_SEED");
    if (seed && *seed && identity().input_seed_line) {
        std::snprintf(line, sizeof line, "input_seed=%lu\n", std::strtoul(seed, nullptr, 10));
        text += line;
    }
    std::snprintf(buffer, size, "%s", text.c_str());
}

void replay_line_value(const char* text, const char* key, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    if (!text || !key) return;
    const size_t k = std::strlen(key);
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        if (n > k && std::strncmp(p, key, k) == 0 && p[k] == '=') {
            const size_t v = n - k - 1;
            std::snprintf(out, size, "%.*s", int(v), p + k + 1);
            return;
        }
        if (!end) break;
        p = end + 1;
    }
}

void replay_digest_thread_join(void) {
    s_digest_cancel.store(1);
    if (s_prefetch) {
        if (s_prefetch->joinable()) s_prefetch->join();
        delete s_prefetch;
        s_prefetch = nullptr;
    }
}

void replay_digest_prefetch_start(void) {
    if (s_prefetch) {
        replay_digest_thread_join();
    }
    s_digest_cancel.store(0);
    if (!s_join_registered) {
        s_join_registered = true;
        std::atexit(replay_digest_thread_join);
    }
    s_prefetch = new std::thread([] {
        std::lock_guard<std::mutex> lock(replay_identity_mutex());
        replay_identity_prefetch_disc_digest();
        replay_product_hash_locked();
    });
}

}  // extern "C"

std::string replay_identity_disc_serial() {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return identity().serial;
}
std::string replay_identity_disc_path() {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return identity().path;
}
std::string input_route_session_disc_path() {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return identity().route_path;
}
