/*
 * Produces the SHA-256 values by which a recorded run is matched against the present one: files,
 * the running executable, the input route and the PSX_ settings. The file hash is the base; the
 * executable, route and binding calls go through it and keep their results in one shared static
 * cache, so a later change of a file they have hashed can go unseen. The configuration digest
 * collects, sorts and hashes the settings that count; its forms differ in how files are named and
 * whether the key-off model takes part. The accept call tries these forms in order against a
 * recorded digest.
 */
#include "state/source_stateio.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checked_file.h"
#include "core/checksums.h"

extern char** environ;

namespace {

// An empty string means not yet computed; no finished value starts with NUL, so the two cannot be
// confused. `binding` belongs to the path in `binding_path`: they must change together, or one
// file's digest would be handed out under another's name.
struct Caches {
    char exe[65] = {};
    char route[65] = {};
    char binding[128] = {};
    char binding_path[1024] = {};
};
Caches& caches() {
    static Caches c;
    return c;
}

// The high half of a byte comes first: 0x3c becomes '3' at 2 * i and 'c' right after it.
void to_hex(const unsigned char digest[32], char out[65]) {
    static const char d[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = d[digest[i] >> 4];
        out[2 * i + 1] = d[digest[i] & 15];
    }
    out[64] = 0;
}

// The switches that steer a run without shaping its emulation (save and
// resume requests, capture folders, diagnostic windows): they never enter
// the digest. Only these exact names match; each is kept without its "PSX_".
constexpr const char* kExcluded[] = {
    "E_SURVEY",
    "LOAD_SLOT",
    "INPUT_ROUTE_FILE",
    "TAS_RESUME_STATE",
    "TAS_SAVE_STATE_AT",
    "TAS_SAVE_STATE_PATH",
    "TAS_RESUME_MANIFEST",
    "TAS_PERTURB_RESTORE",
    "STARVATION_TIMEOUT_US",
    "INPUT_ROUTE_CAPTURE_DIR",
    "SOURCE_GPU_COMMAND_WINDOW",
    "TAS_RESUME_DISC_RELOCATION",
    "TAS_RESUME_SPU_KEYOFF_FROM",
    "SOURCE_CPU_BOUNDARY_WINDOW",
    "SOURCE_RAM_SNAPSHOT_FRAMES",
    "TAS_RESUME_COMPATIBLE_BUILD",
    "TAS_RESUME_LEGACY_CLOCK_PATH",
    "CD_SOURCE_CLOCK_TAPE_EXTENSION",
    "TAS_RESUME_LEGACY_CLOCK_SHA256",
};
constexpr size_t kMaxEntries = 512;

// Lengths are compared first, since the name inside `entry` ends at '=' and not at a NUL.
// PSX_LOAD_SLOT=2 is left out of the digest this way, while PSX_LOAD_SLOTS=2 would still count.
bool name_is(const char* entry, size_t name_length, const char* name) {
    return std::strlen(name) == name_length && std::memcmp(entry, name, name_length) == 0;
}

bool taken(const char* entry, size_t* name_length) {
    const char* eq = std::strchr(entry, '=');
    if (!eq) return false;
    const size_t n = size_t(eq - entry);
    // The length test runs first so that memcmp does not read past a short entry such as "A=", and
    // n - 4 below cannot wrap.
    if (n < 4 || std::memcmp(entry, "PSX_", 4) != 0) return false;
    for (const char* ex : kExcluded)
        if (name_is(entry + 4, n - 4, ex)) return false;
    *name_length = n;
    return true;
}

void feed(PsxSha256Context* ctx, const char* text) { psx_sha256_update(ctx, text, std::strlen(text)); }

// The one worker behind every form: `binding` names PSX_REPLAY_FILE and the
// clock tape by their content, `legacy_clock` (when given) names the clock
// tape by that path, `drop_keyoff` leaves the SPU key-off model out.
int config_digest_hex(char out[65], bool binding, const char* legacy_clock, bool drop_keyoff) {
    if (!out) return 0;
    out[0] = 0;
    std::vector<const char*> entries;
    // The cap counts entries that were taken; excluded switches and variables of other programs
    // use up none of it.
    for (char** e = environ; e && *e && entries.size() < kMaxEntries; ++e) {
        size_t n = 0;
        if (taken(*e, &n)) entries.push_back(*e);
    }
    // Sorting makes the digest independent of the order in which the environment happens to hold
    // the settings.
    std::stable_sort(entries.begin(), entries.end(), [](const char* a, const char* b) {
        return std::strcmp(a, b) < 0;  // strcmp compares as unsigned char
    });
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (const char* e : entries) {
        const size_t n = size_t(std::strchr(e, '=') - e);
        const char* value = e + n + 1;
        // Skipped whole, name and line feed included, so the hashed text equals that of a run
        // where the setting was absent.
        if (drop_keyoff && name_is(e, n, "PSX_SPU_KEYOFF_MODEL")) continue;
        // Only the value is swapped: with `legacy_clock` /old/t, a setting of /new/t is hashed as
        // if it still read /old/t.
        if (legacy_clock && name_is(e, n, "PSX_CD_SOURCE_CLOCK_TAPE")) {
            psx_sha256_update(&ctx, e, n + 1);
            feed(&ctx, legacy_clock);
            feed(&ctx, "\n");
            continue;
        }
        // With the content in place of the path, the same replay or tape in another folder keeps
        // the digest. If the file cannot be read, the entry falls through and enters by its plain
        // text.
        if (binding && *value && (name_is(e, n, "PSX_REPLAY_FILE") || name_is(e, n, "PSX_CD_SOURCE_CLOCK_TAPE"))) {
            char bound[128];
            if (source_stateio_content_binding(value, bound, sizeof bound)) {
                psx_sha256_update(&ctx, e, n + 1);
                feed(&ctx, bound);
                feed(&ctx, "\n");
                continue;
            }
        }
        feed(&ctx, e);
        // The line feed closes each entry, so the place where one ends and the next begins is part
        // of the hashed text.
        feed(&ctx, "\n");
    }
    unsigned char digest[32];
    psx_sha256_final(&ctx, digest);
    to_hex(digest, out);
    return 1;
}

// With no old clock path set this is the plain older form. Once one is set there is no falling
// back: a missing tape, or a missing or wrong digest, gives 0.
int config_digest_legacy_hex(char out[65], bool drop_keyoff) {
    if (!out) return 0;
    out[0] = 0;
    const char* path = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");
    if (!path || !*path) return config_digest_hex(out, false, nullptr, drop_keyoff);
    const char* want = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256");
    const char* tape = std::getenv("PSX_CD_SOURCE_CLOCK_TAPE");
    // A line break in the path would look like the end of an entry in the hashed text, so it is
    // refused.
    if (std::strpbrk(path, "\r\n") || !want || std::strlen(want) != 64 || !tape || !*tape) return 0;
    char have[65];
    // The old path may stand in only for a tape with the expected content. The computed digits are
    // lower case and the comparison is exact, so a digest given with upper-case letters never
    // matches.
    if (!source_stateio_file_sha256(tape, have) || std::strcmp(have, want) != 0) return 0;
    return config_digest_hex(out, false, path, drop_keyoff);
}

bool env_equals(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Reads the link into `out` (NUL-terminated); false when it cannot.
bool exe_path(char* out, size_t size) {
    // readlink writes no NUL; asking for one byte less than the buffer holds leaves room for it at
    // out[n].
    const ssize_t n = ::readlink("/proc/self/exe", out, size - 1);
    if (n <= 0) return false;
    out[n] = 0;
    return true;
}

}  // namespace

extern "C" {

int source_stateio_file_sha256(const char* path, char out[65]) {
    if (!out) return 0;
    out[0] = 0;
    if (!path || !*path) return 0;
    // Only a regular file is read: the files digested here are named from
    // outside (a replay, a clock tape, the game's game.toml), and a FIFO in
    // one's place would hold the run up at the open, a device be read
    // without end. A refusal other than a missing file is named.
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(path, 0, got);
    if (!f) {
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "[tas-stateio] %s is not read (%s)\n", path, got.reason().c_str());
        return 0;
    }
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    std::vector<unsigned char> buf(65536);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) psx_sha256_update(&ctx, buf.data(), n);
    // fread also returns 0 on a read error, so the stream is asked before it is closed. Otherwise
    // the digest of a half-read file would pass for the whole file's.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return 0;
    unsigned char digest[32];
    psx_sha256_final(&ctx, digest);
    to_hex(digest, out);
    return 1;
}

int source_stateio_exe_sha256(char out[65]) {
    if (!out) return 0;
    out[0] = 0;
    char* cache = caches().exe;
    if (cache[0]) {
        std::memcpy(out, cache, 65);
        return 1;
    }
    char path[1024];
    if (!exe_path(path, sizeof path)) return 0;
    if (!source_stateio_file_sha256(path, out)) return 0;
    // Reached only on success, so a failed read leaves the cache empty and the next call tries
    // again.
    std::memcpy(cache, out, 65);
    return 1;
}

int source_stateio_route_sha256(char out[65]) {
    if (!out) return 0;
    out[0] = 0;
    char* cache = caches().route;
    if (cache[0]) {
        std::memcpy(out, cache, 65);
        return 1;
    }
    const char* route = std::getenv("PSX_INPUT_ROUTE_FILE");
    if (!source_stateio_file_sha256(route, out)) return 0;
    std::memcpy(cache, out, 65);
    return 1;
}

int source_stateio_content_binding(const char* path, char* out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    out[0] = 0;
    if (!path || !*path) return 0;
    const size_t length = std::strlen(path);
    Caches& c = caches();
    if (length >= sizeof c.binding_path) return 0;
    // Only the last path is remembered: asking for A, B and then A hashes A twice. The cached pair
    // is replaced after all lookups have succeeded, so a failure leaves the former pair whole.
    if (!c.binding[0] || std::strcmp(c.binding_path, path) != 0) {
        char hex[65];
        if (!source_stateio_file_sha256(path, hex)) return 0;
        // The size of the file just read, looked at without opening it again.
        const psx_file::Outcome kind = psx_file::classify(path);
        if (!kind.ok()) return 0;
        const long long size = (long long)kind.size;
        char text[128];
        // The longest text is 8 + 64 + 1 + 19 = 92 characters, which fits with its NUL.
        const int n = std::snprintf(text, sizeof text, "content:%s:%lld", hex, size);
        if (n < 0 || size_t(n) >= sizeof text) return 0;
        std::memcpy(c.binding, text, size_t(n) + 1);
        std::memcpy(c.binding_path, path, length + 1);
    }
    const size_t need = std::strlen(c.binding) + 1;
    if (need > out_size) return 0;
    std::memcpy(out, c.binding, need);
    return 1;
}

int source_stateio_config_digest_hex(char out[65]) { return config_digest_hex(out, true, nullptr, false); }

int source_stateio_config_digest_legacy_hex(char out[65]) { return config_digest_legacy_hex(out, false); }

int source_stateio_config_digest_spu_keyoff_legacy_hex(char out[65], int legacy) {
    if (!out) return 0;
    out[0] = 0;
    const char* state = std::getenv("PSX_TAS_RESUME_STATE");
    if (!env_equals("PSX_TAS_RESUME_SPU_KEYOFF_FROM", "unversioned") ||
        !env_equals("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9") ||
        !env_equals("PSX_TAS_RESUME_COMPATIBLE_BUILD", "1") || !state || !*state)
        return 0;
    return legacy ? config_digest_legacy_hex(out, true) : config_digest_hex(out, true, nullptr, true);
}

// `code` is 0 both for no match and for a match with the current form, so the result has to be
// looked at first.
int source_stateio_config_digest_accepts(const char* recorded, int* code) {
    if (code) *code = 0;
    if (!recorded) return 0;
    // A form that refuses is passed over and the first equal one wins. With no replay, clock tape
    // or old clock path set, forms 0 and 1 hash the same text and 0 is reported. Forms 2 and 3
    // turn into `legacy` 0 and 1.
    for (int form = 0; form < 4; ++form) {
        char hex[65];
        const int made = form == 0   ? source_stateio_config_digest_hex(hex)
                         : form == 1 ? source_stateio_config_digest_legacy_hex(hex)
                                     : source_stateio_config_digest_spu_keyoff_legacy_hex(hex, form - 2);
        if (made && std::strcmp(recorded, hex) == 0) {
            if (code) *code = form;
            return 1;
        }
    }
    return 0;
}

void source_stateio_reset_caches_for_tests(void) { caches() = Caches{}; }
}
