/*
 * Hashes a disc image in two ways, by track layout and by content, and checks both results against
 * lists of accepted values. The layout check opens the image through a reader and hashes a short
 * text built from its table of contents. The content check resolves the path first, then takes one
 * of three routes: decoded sectors, the files of a cue sheet, or a single plain file. The last
 * entry point runs these checks with two process-wide lists, so whoever fills the lists must do so
 * before that call.
 */
#include "media/disc_requirements.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "core/checked_file.h"
#include "core/checksums.h"
#include "media/cue_sheet.h"
#include "media/iso_reader.h"

namespace FennrelV4 {

namespace {

// Finishes the hash, so a context can go through here only once. The buffer holds 64 digits and a
// terminator.
std::string hex_of(PsxSha256Context& ctx) {
    unsigned char d[32];
    psx_sha256_final(&ctx, d);
    char out[65];
    sha256_hex(d, out);
    return out;
}

bool is_chd(const std::string& path) { return path_has_extension_ci(path, ".chd"); }

// Feeds a whole regular file into `ctx`. 1: it cannot be opened (missing,
// or not a regular file: a FIFO would block), 2: a read failed.
int feed_file(PsxSha256Context& ctx, const std::string& path, psx_file::Outcome& why) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(psx_file::fopen_regular(path.c_str(), 0, why), &std::fclose);
    if (!f) return 1;
    // On the heap because one mebibyte is too much to put on the stack.
    std::vector<uint8_t> block(1u << 20);
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), f.get());
        if (n) psx_sha256_update(&ctx, block.data(), n);
        // A short read means the end or an error, and ferror tells them apart. A file of exactly 1
        // MiB takes a second read that returns 0 bytes. After a 2 the context already holds part
        // of the file, so the caller must drop it.
        if (n < block.size()) return std::ferror(f.get()) ? 2 : 0;
    }
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    // An exact comparison: a list entry in upper-case hexadecimal never equals a computed digest.
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
    const int32_t count = std::max<int32_t>(int32_t(reader.TrackCount()), 1);
    // Every byte of this text goes into the hash, so changing a label, the order or a line end
    // changes all fingerprints and stored lists stop matching. A data track 1 at sector 0 without
    // a pregap adds "t=1,a=0,start=0,pregap=0".
    std::string text = "fennrel-toc-v1\ntracks=" + std::to_string(count) +
                       "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (int32_t t = 1; t <= count; ++t) {
        text += "t=" + std::to_string(t) + ",a=" + (reader.TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(t)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(t)) + "\n";
    }
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, text.data(), text.size());
    return hex_of(ctx);
}

bool disc_content_sha256(const std::string& path, std::string& digest, std::string* error) {
    // The digest is set again only just before a successful return, so after a failure it is
    // empty, not stale.
    digest.clear();
    if (path.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(path);
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (is_chd(r.mount_path)) {
        // The decoded sectors, so the same disc compressed two ways has one digest.
        PS1::ISOReader reader;
        if (!reader.Open(r.mount_path)) return fail("cannot decode image fingerprint: " + r.mount_path);
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[PS1::kRawSectorBytes];
        for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
            if (!reader.ReadRawSector(lba, sector)) return fail("cannot finish decoding image fingerprint: " + r.mount_path);
            psx_sha256_update(&ctx, sector, sizeof sector);
        }
        digest = hex_of(ctx);
        return true;
    }
    if (r.mounts_cue && !r.payload_fallback) {
        // A cue sheet is the data it names, file by file in track order: the
        // digest follows the disc's content, not the names of its files nor
        // the text of the sheet (a single-file sheet has the digest of its
        // .bin, and of that .bin compressed to a CHD).
        const CueSheet sheet = parse_cue_sheet(r.mount_path);
        if (!sheet.usable()) return fail("cannot fingerprint image: " + r.mount_path);
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        // Several tracks often share one file. With tracks in files 0, 0 and 1, file 0 is hashed
        // once and then file 1. All go into one context with no separator, so the result equals
        // the hash of the files joined end to end.
        std::vector<bool> fed(sheet.files.size(), false);
        for (const CueTrackRef& t : sheet.tracks) {
            if (t.file_index >= sheet.files.size() || fed[t.file_index]) continue;
            fed[t.file_index] = true;
            const std::string& file = sheet.files[t.file_index].path;
            psx_file::Outcome why;
            const int rc = feed_file(ctx, file, why);
            if (rc == 1) return fail("cannot fingerprint image: " + file + " (" + why.reason() + ")");
            if (rc != 0) return fail("cannot finish fingerprinting image: " + file);
        }
        digest = hex_of(ctx);
        return true;
    }
    // The chosen file itself, or the track file a broken sheet falls back to.
    const std::string content = r.payload_fallback ? r.payload_path : r.requested;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_file::Outcome why;
    const int rc = feed_file(ctx, content, why);
    if (rc == 1) return fail("cannot fingerprint image: " + content + " (" + why.reason() + ")");
    if (rc != 0) return fail("cannot finish fingerprinting image: " + content);
    digest = hex_of(ctx);
    return true;
}

bool required_disc_content_matches(const std::string& path, const std::vector<std::string>& digests,
                                   std::string* reason, const std::vector<std::string>& fingerprints) {
    auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (digests.empty() && fingerprints.empty()) return true;
    // The layout goes first because it needs the table of contents and one sector, while the
    // digest reads the whole image. A wrong layout is refused without that long read.
    if (!fingerprints.empty()) {
        PS1::ISOReader reader;
        uint8_t pvd[PS1::kUserSectorBytes];
        // The order matters: Open must succeed before a sector is read, and the descriptor bytes
        // are looked at only after a successful read. Sector 16 must hold type 1, "CD001" and
        // version 1.
        const bool readable = !path.empty() && reader.Open(resolve_disc_path(path).mount_path) &&
                              reader.ReadSector(16, pvd) && pvd[0] == 1 &&
                              std::equal(pvd + 1, pvd + 6, "CD001") && pvd[6] == 1;
        if (!readable)
            return refuse(
                "Cannot verify the required original disc layout. Select the original supported disc image.");
        if (!contains(fingerprints, disc_toc_fingerprint(reader)))
            return refuse("Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    }
    if (!digests.empty()) {
        std::string digest, error;
        // The empty path is tested here because the digest function reports success for it.
        if (path.empty() || !disc_content_sha256(path, digest, &error))
            return refuse("Cannot verify the required original disc. " +
                          (error.empty() ? std::string("Select the original supported disc image.") : error));
        if (!contains(digests, digest))
            return refuse("Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                          "Disc SHA-256: " +
                          digest);
    }
    return true;
}

// Returned by reference so that the configuration can fill it. The list is created at the first
// call, which makes it usable from other static initialisers.
std::vector<std::string>& required_disc_sha256() {
    static std::vector<std::string> list;
    return list;
}

std::vector<std::string>& required_disc_fps() {
    static std::vector<std::string> list;
    return list;
}

bool required_original_disc_matches(const std::string& path, std::string* reason) {
    return required_disc_content_matches(path, required_disc_sha256(), reason, required_disc_fps());
}

}  // namespace FennrelV4
