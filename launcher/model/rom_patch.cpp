// Patch files applied to a cartridge image before the game starts: the
// IPS, IPS32 and BPS appliers, the player's ROM patch with its cache of
// patched copies, and the MSU-1 copy of the image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"
#include "core/checksums.h"
#include "launcher/model/model.h"
#include "launcher/model/rom_patch.h"
#include "launcher/model/sidecar.h"

namespace {

// Reads n bytes with the highest byte first, as IPS offsets and sizes are stored: 00 01 02 with n
// = 3 gives 258. n must not exceed 4, since a fifth byte would push the first out of the 32-bit
// result. The caller checks that the bytes are there.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The bytes are widened before the shift: a plain uint8_t would be promoted to int, and a last
// byte of 0x80 or more shifted by 24 would not fit one. 78 56 34 12 reads as 0x12345678.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A cartridge image or a patch is at most this large (the largest
// cartridges hold 64 MiB).
constexpr uint64_t kRomFileCap = 128u << 20;

// The whole of a regular file: a FIFO chosen as the patch would hold the
// launcher up at the open and a device be read without end, so only a
// regular file of at most kRomFileCap bytes is read. On a refusal `why`
// says why ("it is a FIFO", "no such file").
bool read_whole(const char* path, std::vector<uint8_t>& out, std::string* why = nullptr) {
    // Cleared first, so a refused read leaves an empty vector and not the contents of an earlier
    // file.
    out.clear();
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path ? path : "", kRomFileCap, text);
    if (!got.ok()) {
        if (why) *why = got.reason();
        return false;
    }
    out.assign(text.begin(), text.end());
    return true;
}

// Points into `path`, so the result lives no longer than that text. The dot is looked for only
// after the last separator: "roms.v2/game" has no extension and gives the empty text, while
// "roms/game.sfc" gives ".sfc".
const char* file_ext(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = std::strrchr(base, '.');
    return dot ? dot : "";
}

}  // namespace

extern "C" {

int ips_detect_format(const uint8_t* patch, size_t length) {
    // The BPS mark is compared without a length check of its own, so at least four bytes must be
    // present from here on.
    if (!patch || length <= 3) return 0;
    if (length >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return 1;
    if (length >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return 2;
    if (std::memcmp(patch, "BPS1", 4) == 0) return 3;
    return 0;
}

// Works on a growing copy of the source and hands it out only after the last record, so a refusal
// on the way leaves `*out` and `*out_length` untouched. IPS carries no checksum of the source: a
// patch for another image is applied without complaint.
int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (!source && source_length) || !patch || patch_length <= 4) return 0;
    const int kind = ips_detect_format(patch, patch_length);
    if (kind != 1 && kind != 2) return 0;
    const int offset_bytes = kind == 1 ? 3 : 4;
    const char* marker = kind == 1 ? "EOF" : "EEOF";
    // The end marker stands where the next record's offset would be and is as wide as one, three
    // or four bytes. An IPS record for offset 0x454F46 therefore can't be told from "EOF" and ends
    // the patch.
    const size_t marker_length = size_t(offset_bytes);
    // The smallest patch is the five-byte header followed directly by the end marker: 5 + 3 or 5 +
    // 4 bytes.
    if (patch_length < (kind == 1 ? 8u : 9u)) return 0;
    std::vector<uint8_t> image(source, source + source_length);
    size_t pos = 5;
    while (pos + marker_length <= patch_length && std::memcmp(patch + pos, marker, marker_length) != 0) {
        // The record's head, its offset and a two-byte size, must lie inside the patch before
        // either is read.
        if (pos + offset_bytes + 2 > patch_length) return 0;
        const size_t offset = be(patch + pos, offset_bytes);
        size_t size = be(patch + pos + offset_bytes, 2);
        pos += offset_bytes + 2;
        const uint8_t* data = nullptr;
        uint8_t fill = 0;
        // A size other than zero is followed by that many literal bytes. In IPS, 00 00 10 00 02 AA
        // BB puts AA BB at offsets 16 and 17.
        if (size) {
            if (pos + size > patch_length) return 0;
            data = patch + pos;
            pos += size;
        } else {
            // Size zero marks a run: a two-byte count and one fill byte follow. 00 00 10 00 00 00
            // 04 FF writes FF four times from offset 16.
            if (pos + 3 > patch_length) return 0;
            size = be(patch + pos, 2);
            fill = patch[pos + 2];
            pos += 3;
        }
        // A record may reach past the end of the image, which then grows, with zeros in the gap.
        // Writing two bytes at offset 16 of a 10-byte image makes it 18 bytes long, with 10 to 15
        // zero. The resize may move the storage, so image.data() is taken afresh below.
        if (offset + size > image.size()) image.resize(offset + size, 0);
        if (data) std::memcpy(image.data() + offset, data, size);
        else std::memset(image.data() + offset, fill, size);
    }
    // The result comes from malloc because callers release it with free. An empty image still asks
    // for one byte, as malloc(0) may return null and would pass for a failure.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(image.empty() ? 1 : image.size()));
    if (!buffer) return 0;
    if (!image.empty()) std::memcpy(buffer, image.data(), image.size());
    *out = buffer;
    *out_length = image.size();
    return 1;
}

// Decodes a BPS number: seven bits a byte, lowest group first, with the high bit set on the last
// byte. `*pos` moves past the bytes read, and `end` keeps the reader out of the checksums at the
// end of the patch. Returns 0 when the bytes run out first.
int bps_read_number(const uint8_t* patch, size_t end, size_t* pos, uint64_t* value) {
    uint64_t data = 0, shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (*pos >= end) return 0;
        const uint8_t x = patch[(*pos)++];
        if (i == 9) {
            // The tenth byte can only carry the top bit of a 64-bit number.
            if (x != 0x80 || (data >> 63)) return 0;
            *value = data + (uint64_t(1) << 63);
            return 1;
        }
        data += uint64_t(x & 0x7F) * shift;
        if (x & 0x80) {
            *value = data;
            return 1;
        }
        // Each further byte also adds the new shift, so longer forms begin where shorter ones stop
        // and no value has two spellings. 80 is 0, FF is 127, and 00 80 is 128: the first byte
        // adds nothing, then shift becomes 128 and is added.
        shift <<= 7;
        data += shift;
    }
    return 0;
}

// Checks the patch and the source by checksum before any action runs, rebuilds the target in a
// vector, and copies it to a malloc buffer only once its own checksum agrees. Every refusal
// returns before `*out` is set.
int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (!source && source_length) || !patch || patch_length < 19 ||
        std::memcmp(patch, "BPS1", 4) != 0)
        return 0;
    // The last twelve bytes are three little-endian CRC-32 values: source, target, then the patch
    // itself. With the four-byte mark and three numbers of at least one byte each, that makes the
    // minimum of 19 checked above.
    const size_t end = patch_length - 12;
    // The patch's checksum covers everything before its own four bytes, the other two checksums
    // included.
    if (le32(patch + patch_length - 4) != crc32_compute(patch, patch_length - 4)) return 0;
    if (le32(patch + end) != crc32_compute(source, source_length)) return 0;
    size_t pos = 4;
    uint64_t source_size, target_size, meta_size;
    if (!bps_read_number(patch, end, &pos, &source_size) || !bps_read_number(patch, end, &pos, &target_size) ||
        !bps_read_number(patch, end, &pos, &meta_size))
        return 0;
    // bps_read_number never moves pos beyond `end`, so `end - pos` can't wrap. The metadata is
    // skipped unread.
    if (source_size != source_length || meta_size > end - pos || target_size > (uint64_t(1) << 32)) return 0;
    pos += size_t(meta_size);
    // At least one byte is held even for an empty target, so the malloc below never asks for zero;
    // the length reported is still target_size.
    std::vector<uint8_t> target(size_t(target_size) ? size_t(target_size) : 1);
    size_t written = 0;
    // The two copy cursors carry over from one action to the next; each copy moves its own cursor
    // on by the bytes it took.
    int64_t source_rel = 0, target_rel = 0;
    while (written < target_size) {
        uint64_t action;
        if (!bps_read_number(patch, end, &pos, &action)) return 0;
        // The low two bits choose the action and the rest is the length less one. 13 is binary
        // 1101: action 1, length 3 + 1 = 4, so four bytes are taken from the patch.
        const uint64_t length = (action >> 2) + 1;
        // Holds `written` at or below target_size, which keeps every write below inside the target
        // and the subtraction from wrapping.
        if (length > target_size - written) return 0;
        const size_t n = size_t(length);
        switch (action & 3) {
        // Copies from the source at the same position as the output, without using or moving
        // source_rel.
        case 0:
            if (written + n > source_length) return 0;
            std::memcpy(target.data() + written, source + written, n);
            break;
        case 1:
            if (n > end - pos) return 0;
            std::memcpy(target.data() + written, patch + pos, n);
            pos += n;
            break;
        default: {
            uint64_t d;
            if (!bps_read_number(patch, end, &pos, &d)) return 0;
            // The lowest bit is the sign and the rest the distance: 4 moves the cursor forward by
            // 2, 5 moves it back by 2.
            const int64_t distance = int64_t(d >> 1);
            int64_t& rel = (action & 3) == 2 ? source_rel : target_rel;
            if ((d & 1) ? __builtin_sub_overflow(rel, distance, &rel) : __builtin_add_overflow(rel, distance, &rel))
                return 0;
            if ((action & 3) == 2) {
                // The cursor may have gone negative or past the end, so its sign is tested before
                // the casts and its position before the subtraction.
                if (rel < 0 || uint64_t(rel) > source_length || n > source_length - size_t(rel)) return 0;
                std::memcpy(target.data() + written, source + rel, n);
                rel += int64_t(n);
            } else {
                // Goes byte by byte because the range read may overlap the one written, which is
                // how runs are coded. With one byte AA written, rel 0 and n 3, each step reads the
                // byte just stored and gives AA AA AA; memcpy does not allow such an overlap.
                for (size_t i = 0; i < n; ++i) {
                    if (rel < 0 || size_t(rel) >= written + i) return 0;
                    target[written + i] = target[size_t(rel++)];
                }
            }
        }
        }
        written += n;
    }
    // The actions must use up the patch exactly to its checksums: bytes left over are refused even
    // if the target is complete.
    if (pos != end || le32(patch + end + 4) != crc32_compute(target.data(), size_t(target_size))) return 0;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(target.size()));
    if (!buffer) return 0;
    std::memcpy(buffer, target.data(), target.size());
    *out = buffer;
    *out_length = size_t(target_size);
    return 1;
}

int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length) {
    // An unknown or null patch is detected as 0 and goes to ips_apply, whose own checks return 0,
    // so it needs no branch here.
    return ips_detect_format(patch, patch_length) == 3 ? bps_apply(source, source_length, patch, patch_length, out, out_length)
                                                       : ips_apply(source, source_length, patch, patch_length, out, out_length);
}

// Any image prepared for the earlier patch is dropped, so launcher_model_prepare_rom_patch has to
// run again. The patch is switched on when the stored path is not empty; a null path switches it
// off.
void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m) return;
    MarlLauncherCSettings& s = m->settings;
    copy_str(s.rom_patch_path, sizeof s.rom_patch_path, path ? path : "");
    s.rom_patch_enabled = s.rom_patch_path[0] ? 1 : 0;
    m->prepared_path[0] = m->prepared_sha1[0] = m->rom_patch_message[0] = '\0';
}

// Goes further than switching the patch off: the path and the patched_* record of the last
// prepared image are erased too.
void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    MarlLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.patched_source[0] = s.patched_sha1[0] = s.patched_crc32[0] = '\0';
    m->prepared_path[0] = m->prepared_sha1[0] = m->rom_patch_message[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m) return;
    MarlLauncherCSettings& s = m->settings;
    if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
        copy_str(m->rom_patch_message, sizeof m->rom_patch_message, "Select a patch file first.");
        return;
    }
    s.rom_patch_enabled = s.rom_patch_enabled ? 0 : 1;
    m->prepared_path[0] = m->prepared_sha1[0] = '\0';
}

// Returns 1 when the game may go ahead, with or without a patch, and 0 with the reason in
// rom_patch_message. It reads both files, patches in memory, stores the result in the cache and
// only then sets prepared_path and prepared_sha1.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 1;
    MarlLauncherCSettings& s = m->settings;
    const MarlLauncherCGameInfo& g = m->game;
    auto fail = [&](const char* text) {
        copy_str(m->rom_patch_message, sizeof m->rom_patch_message, text);
        return 0;
    };
    if (!g.rom_patch_offered || !s.rom_patch_enabled) {
        m->prepared_path[0] = m->prepared_sha1[0] = '\0';
        s.patched_sha1[0] = s.patched_crc32[0] = '\0';
        // Without a patch the plain image is recorded as the source and the patched checksums stay
        // empty.
        copy_str(s.patched_source, sizeof s.patched_source, m->media_path);
        return 1;
    }
    // The cache name is built from the image's SHA-1: a text that is safe
    // in a file name whatever the image is called.
    if (!m->has_media || m->verdict != 1 || !m->sha1[0]) return fail("The source ROM must verify before applying a patch.");
    const char* cache = g.rom_patch_texts[1];
    if (!s.rom_patch_path[0] || !cache) return fail("Patch file or cache directory is unavailable.");
    std::vector<uint8_t> rom, patch;
    std::string why;
    // Kept apart from the patch's read so that the message can name the file that failed; `why`
    // holds the reason from that same read.
    const bool rom_read = read_whole(m->media_path, rom, &why);
    if (!rom_read || !read_whole(s.rom_patch_path, patch, &why)) {
        const char* what = rom_read ? "patch file" : "source ROM";
        std::fprintf(stderr, "launcher: ROM patch: the %s %s is not read (%s)\n", what,
                     rom_read ? s.rom_patch_path : m->media_path, why.c_str());
        return fail((std::string("Could not read the ") + what + " (" + why + ").").c_str());
    }
    uint8_t* out = nullptr;
    size_t out_length = 0;
    if (!rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_length))
        return fail("Patch rejected: wrong source, invalid data, or checksum failure.");
    // The copy lets the malloc buffer go at once, so none of the returns below has to release it.
    std::vector<uint8_t> result(out, out + out_length);
    std::free(out);
    char sha1[41];
    lm_sha1_hex(result.data(), result.size(), sha1);
    if (g.rom_patch_sha1 && g.rom_patch_sha1[0] && std::strcmp(sha1, g.rom_patch_sha1) != 0)
        return fail("This executable was built for a different patch release.");
    // Eight digits keep the leading zeros: 0x1a2b is stored as 00001a2b.
    std::snprintf(s.patched_crc32, sizeof s.patched_crc32, "%08x", crc32_compute(result.data(), result.size()));
    char patch_sha1[41];
    lm_sha1_hex(patch.data(), patch.size(), patch_sha1);
    const char* ext = file_ext(m->media_path);
    std::string path = cache;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    // Named after both hashes, as in <image sha1>-<patch sha1>.sfc, so another patch, or the same
    // one edited, gets a file of its own. An extension of more than 12 characters, dot included,
    // or none at all becomes ".rom".
    path += std::string(m->sha1) + "-" + patch_sha1 + (*ext && std::strlen(ext) < 13 ? ext : ".rom");
    const std::string tmp = path + ".tmp";
    if (path.size() >= 512 || tmp.size() >= 520) return fail("The patched-ROM cache path is too long.");
    // Written under a temporary name and renamed when complete, so a write cut short never leaves
    // a partial image under the final name.
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(result.data(), 1, result.size(), f) == result.size();
    // fclose comes first in the condition so that it runs even after a short write. Its result
    // counts because buffered bytes may reach the disk only now, and a full disk may show only
    // here.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        return fail("Could not write the patched-ROM cache.");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail("Could not publish the patched-ROM cache.");
    }
    copy_str(m->prepared_path, sizeof m->prepared_path, path.c_str());
    copy_str(m->prepared_sha1, sizeof m->prepared_sha1, sha1);
    copy_str(s.patched_sha1, sizeof s.patched_sha1, sha1);
    copy_str(s.patched_source, sizeof s.patched_source, m->media_path);
    copy_str(m->rom_patch_message, sizeof m->rom_patch_message, "Patch prepared and checksum-verified.");
    return 1;
}

// Calls ips_apply directly, so a BPS patch is refused here. On a failure msu1_patch_pending stays
// set and the model keeps its image; on success the patched copy becomes the model's ROM.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_pending || !m->has_media) return;
    const char* patch_path = m->game.msu1_texts[1];
    if (!patch_path || !*patch_path) return;
    std::vector<uint8_t> rom, patch;
    uint8_t* out = nullptr;
    size_t out_length = 0;
    // read_whole replaces this text when it refuses a file, so it is printed only when both files
    // were read and the patch itself did not apply.
    std::string why = "invalid data";
    if (!read_whole(m->media_path, rom, &why) || !read_whole(patch_path, patch, &why) ||
        !ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out, &out_length)) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s: %s)\n", patch_path, why.c_str());
        return;
    }
    // The length is passed because the image may hold zero bytes, which would end a C string.
    const std::string text(reinterpret_cast<const char*>(out), out_length);
    std::free(out);
    // game.sfc gives game.msu1.sfc beside it; the original is never touched.
    const std::string media = m->media_path;
    // An image without an extension gives an empty one here, so "game" becomes "game.msu1".
    const char* ext = file_ext(m->media_path);
    const std::string target = media.substr(0, media.size() - std::strlen(ext)) + ".msu1" + ext;
    std::string error;
    if (!FennrelV4::replace_file_atomically(target, text, &error)) {
        std::fprintf(stderr, "launcher: cannot write %s\n", target.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target.c_str());
    m->msu1_patch_done = 1;
    m->msu1_patch_pending = 0;
    launcher_model_set_rom(m, target.c_str());
}

}  // extern "C"
