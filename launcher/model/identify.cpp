// Cartridge identification: digests of the image against what the game was
// built from and the images it names, archive detection, and the texts that
// explain the verdict.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/checksums.h"
#include "launcher/model/sidecar.h"

namespace {

// SHA-1 over one contiguous buffer. The hash state lives in `h` and is not reset, so an object
// serves for one digest; both callers use a fresh temporary for each.
struct Sha1 {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    static uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
    // Mixes one 64-byte block into `h`. Words are assembled from bytes by shifts, so the result
    // does not depend on the machine's byte order or on the alignment of `p`.
    void block(const uint8_t* p) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
            else f = b ^ c ^ d, k = 0xCA62C1D6u;
            const uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rol(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    // Whole blocks are hashed straight from `data`; the remainder goes through a padded copy.
    // `out` receives 40 lowercase digits and a terminator.
    void hex(const uint8_t* data, size_t n, char out[41]) {
        size_t i = 0;
        for (; i + 64 <= n; i += 64) block(data + i);
        uint8_t tail[128] = {};
        const size_t rest = n - i;
        std::memcpy(tail, data + i, rest);
        tail[rest] = 0x80;
        // The 0x80 mark and the 8-byte length need 9 bytes after the remainder: 55 left over still
        // fit one block (55 + 9 = 64), while 56 need a second.
        const size_t len = rest + 9 <= 64 ? 64 : 128;
        const uint64_t bits = uint64_t(n) * 8;
        // The length is stored in bits, most significant byte first: a 3-byte input gives 24, so
        // the block ends in 0x18.
        for (int b = 0; b < 8; ++b) tail[len - 1 - b] = uint8_t(bits >> (8 * b));
        block(tail);
        if (len == 128) block(tail + 64);
        // Each call writes 8 digits and a terminator, which the next call overwrites; the last
        // terminator lands in out[40].
        for (int j = 0; j < 5; ++j) std::snprintf(out + 8 * j, 9, "%08x", h[j]);
    }
};

// Digest texts are compared without regard to case, because the computed CRC32 is uppercase and
// the computed SHA digests are lowercase. A null on either side is no match.
bool eq_ci(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
bool given(const char* s) { return s && *s; }

// Recognises an archive by its leading signature bytes and returns its display name, or null. Each
// length test comes before the bytes it guards, so a very short or empty file is handled.
const char* archive_kind(const unsigned char* p, size_t n) {
    if (n >= 4 && p[0] == 'P' && p[1] == 'K' &&
        ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8)))
        return "ZIP";
    if (n >= 6 && p[0] == 0x37 && p[1] == 0x7A && p[2] == 0xBC && p[3] == 0xAF && p[4] == 0x27 && p[5] == 0x1C)
        return "7-Zip";
    if (n >= 6 && std::memcmp(p, "Rar!", 4) == 0 && p[4] == 0x1A && p[5] == 0x07) return "RAR";
    if (n >= 2 && p[0] == 0x1F && p[1] == 0x8B) return "gzip";
    return nullptr;
}

}  // namespace

void lm_sha1_hex(const unsigned char* data, size_t length, char out[41]) { Sha1().hex(data, length, out); }


// Reads the whole file from its start, whatever the current position. A failed allocation, seek or
// short read gives verdict 6 instead of digests of partial data. `f` is left open for the caller.
void lm_identify_rom_file(LauncherModel* m, FILE* f, long size) {
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size_t(size)));
    const bool ok = bytes && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(bytes, 1, size_t(size), f) == size_t(size);
    if (ok) {
        lm_identify_rom(m, bytes, size_t(size));
    } else {
        m->verdict = 6;
        copy_str(m->explanation, sizeof m->explanation, "This file could not be read.");
    }
    std::free(bytes);
}

extern "C" {

// Appends after the text already in `buffer`, which must therefore be terminated beforehand. Text
// that does not fit is cut, and the return value is then the length it would have had, not what
// was stored.
int lm_appendf(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) return 0;
    const size_t used = std::strlen(buffer);
    if (used + 1 >= size) return 0;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buffer + used, size - used, format, ap);
    va_end(ap);
    return n;
}

// Tells whether there is anything to hold a ROM against: a digest from the build, or at least one
// accepted entry among the known ROMs.
int launcher_model_rom_has_fingerprint(const LauncherModel* m) {
    if (!m) return 0;
    const MarlLauncherCGameInfo& g = m->game;
    if (g.has_rom_crc32 || (g.rom_sha256 && g.rom_sha256_count) || (g.rom_sha1 && g.rom_sha1_count)) return 1;
    for (int i = 0; g.known_roms && i < g.known_rom_count; ++i)
        if (g.known_roms[i].accepted) return 1;
    return 0;
}

// Phrases what the game needs, for the end of a refusal. Accepted known ROMs are joined with "or",
// each with its strongest digest; the build's own digests serve when there are none. `out` must
// hold 640 bytes, the size written throughout.
void lm_rom_requirement(const LauncherModel* m, char* out) {
    if (!out) return;
    out[0] = '\0';
    if (!m) return;
    const MarlLauncherCGameInfo& g = m->game;
    bool any = false;
    for (int i = 0; g.known_roms && i < g.known_rom_count; ++i) {
        const MarlLauncherCKnownRom& k = g.known_roms[i];
        if (!k.accepted) continue;
        lm_appendf(out, 640, "%s%s", any ? " or " : "", given(k.name) ? k.name : "the supported ROM");
        if (given(k.sha256)) lm_appendf(out, 640, " (SHA-256 %s)", k.sha256);
        else if (given(k.sha1)) lm_appendf(out, 640, " (SHA-1 %s)", k.sha1);
        else if (given(k.crc32)) lm_appendf(out, 640, " (CRC32 %s)", k.crc32);
        any = true;
    }
    if (any) return;
    if (g.rom_sha256 && g.rom_sha256_count) {
        char hex[65];
        for (int b = 0; b < 32; ++b) std::snprintf(hex + 2 * b, 3, "%02x", g.rom_sha256[0][b]);
        std::snprintf(out, 640, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (g.rom_sha1 && g.rom_sha1_count && g.rom_sha1[0]) {
        std::snprintf(out, 640, "the ROM it was built from (SHA-1 %s)", g.rom_sha1[0]);
    } else if (g.has_rom_crc32) {
        std::snprintf(out, 640, "the ROM it was built from (CRC32 %08X)", g.rom_crc32);
    }
}

// Digests the image, looks it up among the known ROMs, then settles the verdict: 1 accepted, 2
// nothing to compare with, 3 a known but different ROM, 4 unknown, 5 an archive. The order of the
// checks decides which one wins.
void lm_identify_rom(LauncherModel* m, const unsigned char* bytes, size_t length) {
    if (!m || (!bytes && length)) return;
    const MarlLauncherCGameInfo& g = m->game;
    const unsigned char* data = bytes;
    size_t n = length;
    // Copier and iNES headers are left out of the digests. A 524,800-byte file is 512 KiB plus
    // 512, so 524,288 bytes are hashed; a 40,976-byte NES file is hashed as 40,960.
    if (length % 1024 == 512) {
        data += 512, n -= 512;
    } else if (length > 16 && std::memcmp(bytes, "NES\x1A", 4) == 0) {
        data += 16, n -= 16;
    }
    const uint32_t crc = crc32_compute(data, n);
    unsigned char digest[32];
    psx_sha256_compute(data, n, digest);
    for (int b = 0; b < 32; ++b) std::snprintf(m->sha256 + 2 * b, 3, "%02x", digest[b]);
    std::snprintf(m->crc32, sizeof m->crc32, "%08X", crc);
    Sha1().hex(data, n, m->sha1);
    m->crc_match = g.has_rom_crc32 && g.rom_crc32 == crc;
    m->sha256_match = m->sha1_match = 0;
    for (uint64_t i = 0; g.rom_sha256 && i < g.rom_sha256_count; ++i)
        if (std::memcmp(g.rom_sha256[i], digest, 32) == 0) m->sha256_match = 1;
    for (uint64_t i = 0; g.rom_sha1 && i < g.rom_sha1_count; ++i)
        if (eq_ci(g.rom_sha1[i], m->sha1)) m->sha1_match = 1;

    const MarlLauncherCKnownRom* taken = nullptr;
    for (int i = 0; g.known_roms && i < g.known_rom_count; ++i) {
        const MarlLauncherCKnownRom& k = g.known_roms[i];
        // An entry without digests would pass the test below for every image, so it is skipped.
        // Otherwise each digest the entry gives has to agree.
        if (!given(k.sha256) && !given(k.sha1) && !given(k.crc32)) continue;
        if ((given(k.sha256) && !eq_ci(k.sha256, m->sha256)) || (given(k.sha1) && !eq_ci(k.sha1, m->sha1)) ||
            (given(k.crc32) && !eq_ci(k.crc32, m->crc32)))
            continue;
        // The first match is kept unless a later one is accepted and it is not, so a duplicate
        // listing cannot turn an accepted image into a refused one.
        if (!taken || (k.accepted && !taken->accepted)) taken = &k;
    }
    if (taken) copy_str(m->identified, sizeof m->identified, taken->name);

    const bool sha256_list = g.rom_sha256 && g.rom_sha256_count;
    const bool sha1_list = g.rom_sha1 && g.rom_sha1_count;
    bool fingerprint = true, verified = false;
    // Every kind of digest the build supplies must agree: a matching CRC32 does not verify the
    // image if a SHA-256 list is present and lacks it.
    if (g.has_rom_crc32) verified = m->crc_match && (!sha256_list || m->sha256_match) && (!sha1_list || m->sha1_match);
    else if (sha256_list) verified = m->sha256_match && (!sha1_list || m->sha1_match);
    else if (sha1_list) verified = m->sha1_match;
    else fingerprint = false;
    if (verified) {
        m->verdict = 1;
        return;
    }
    const bool mismatch = fingerprint;
    if (!taken) {
        // The signature is sought in the raw bytes, since skipping a header would move past it. An
        // image already found among the known ROMs is not tested.
        if (const char* kind = archive_kind(bytes, length)) {
            m->verdict = 5;
            std::snprintf(m->explanation, sizeof m->explanation,
                          "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          kind, m->media_noun, m->media_noun);
            return;
        }
    }
    // An accepted known ROM passes even when it differs from the build's own digests.
    if (taken && taken->accepted) {
        m->verdict = 1;
        return;
    }
    // With no build digests and no accepted entry there is no basis for a refusal, even if the
    // image was recognised by name.
    if (!mismatch) {
        bool accepted = false;
        for (int i = 0; g.known_roms && i < g.known_rom_count; ++i) accepted = accepted || g.known_roms[i].accepted;
        if (!accepted) {
            m->verdict = 2;
            return;
        }
    }
    char requirement[640];
    lm_rom_requirement(m, requirement);
    const char* title = g.title && *g.title ? g.title : "This game";
    // The text is built by appending from here on, so an explanation left from an earlier file has
    // to be emptied first.
    m->explanation[0] = '\0';
    if (!taken) {
        m->verdict = 4;
        char text[256] = "";
        // The game's callback sees the image without its header. Its description replaces the
        // general guess only when it reports success and leaves some text.
        if (g.describe_dump && g.describe_dump(g.describe_dump_user, data, n, text, sizeof text) && text[0]) {
            text[sizeof text - 1] = '\0';
            lm_appendf(m->explanation, sizeof m->explanation, "This file matches no known dump. %s %s needs %s.", text,
                       title, requirement);
        } else {
            lm_appendf(m->explanation, sizeof m->explanation,
                       "This file matches no known dump: it may be another revision or region, a hack, a translation "
                       "or a bad dump. %s needs %s.",
                       title, requirement);
        }
    } else {
        m->verdict = 3;
        lm_appendf(m->explanation, sizeof m->explanation, "This is %s. %s needs %s.",
                   given(taken->name) ? taken->name : "a different ROM", title, requirement);
        if (given(taken->note)) lm_appendf(m->explanation, sizeof m->explanation, " %s", taken->note);
    }
    if (given(g.identify_note)) lm_appendf(m->explanation, sizeof m->explanation, " %s", g.identify_note);
}

}  // extern "C"
