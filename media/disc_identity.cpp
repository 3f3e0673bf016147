#include "media/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/checksums.h"
#include "media/disc_requirements.h"
#include "media/disc_roster.h"
#include "media/image_file.h"
#include "media/cue_sheet.h"
#include "media/iso_reader.h"
#include "media/start_reader.h"
#include "media/start_reads.h"

namespace FennrelV4 {

namespace {

constexpr size_t kScanBytes = 16u << 20;
constexpr uint32_t kScanSectors = 8192;
constexpr size_t kCrcBlock = 1u << 20;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string upper_serial(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A primary volume descriptor of version 1.
bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

std::string volume_id_of(const uint8_t* pvd) {
    std::string v(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\0')) v.pop_back();
    return v;
}

// What the scan of an image's first bytes found: the first boot serial a
// "cdrom:" path names, and whether the expected serial (as given, or in its
// file-name form "ABCD_123.45") occurs anywhere in them.
struct SerialScan {
    std::string serial;
    bool found_expected = false;
};

// The two forms of an expected serial looked for in the raw bytes.
struct ExpectedForms {
    std::string given, file_name;
    explicit ExpectedForms(const std::string& expected) : given(upper_serial(expected)) {
        const std::string& e = given;
        if (e.size() == 10 && e[4] == '-') file_name = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    }
    size_t longest() const { return std::max(given.size(), file_name.size()); }
    bool in(std::string_view bytes) const {
        return !given.empty() && (bytes.find(given) != std::string_view::npos ||
                                  (!file_name.empty() && bytes.find(file_name) != std::string_view::npos));
    }
};

void serial_work(DiscIdentity& id, const SerialScan& scan, const std::string& expected) {
    if (id.boot_serial.empty()) id.boot_serial = scan.serial;
    if (expected.empty()) return;
    id.serial_matches = scan.found_expected || (!id.boot_serial.empty() && id.boot_serial == upper_serial(expected));
}

// The key of the boot path whose device's colon ("cdrom:", "cdrom0:") is at
// `colon` of `bytes`; `cut` tells that its name ran into the end of `bytes`,
// so bytes beyond them could still change it.
std::string boot_path_key(std::string_view bytes, size_t colon, bool* cut) {
    size_t p = colon + 1;
    while (p < bytes.size() && (bytes[p] == '\\' || bytes[p] == '/')) ++p;
    std::string name;
    while (p < bytes.size() && name.size() < 33) {
        const char c = bytes[p];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name.push_back(c);
        ++p;
    }
    *cut = p == bytes.size() && name.size() < 33;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return disc_roster_serial_key(name);
}

// The first boot serial of a "cdrom:" path starting at `from` or later in
// `bytes` (with at least one byte after its colon). When `open_end` says more
// bytes follow `bytes`, a path whose name runs into the end stops the scan:
// `*stopped` is then its start, and the answer is empty.
std::string scan_serial_from(std::string_view bytes, size_t from, bool open_end, size_t* stopped) {
    *stopped = std::string_view::npos;
    if (bytes.size() <= 6) return "";
    // The colon first (memchr runs far faster than a test at every byte),
    // then the five letters (and the unit number) before it.
    size_t colon = from + 5;
    while (colon + 1 < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + colon, ':', bytes.size() - 1 - colon);
        if (!hit) break;
        colon = size_t(static_cast<const char*>(hit) - bytes.data());
        // The device with its unit number, "cdrom0:", too.
        const bool unit = bytes[colon - 1] == '0' && colon >= from + 6;
        const size_t i = colon - 5 - (unit ? 1 : 0);
        bool match = true;
        for (size_t k = 0; k < 5 && match; ++k) match = ascii_lower(bytes[i + k]) == "cdrom"[k];
        if (match) {
            bool cut = false;
            std::string key = boot_path_key(bytes, colon, &cut);
            if (cut && open_end) {
                *stopped = i;
                return "";
            }
            if (key.size() == 10 && key[4] == '-') return key;
        }
        ++colon;
    }
    return "";
}

// Scans the first `limit` bytes of an image through a small window that
// `read(offset, out, n)` fills, instead of one buffer of up to 16 MiB made of
// fresh pages (each first touch of a page costs the kernel more than
// scanning it, and the scan runs twice at a start). The answer is the one a scan of all the bytes at once gives.
// False when a read fails.
template <typename Read>
bool scan_image(uint64_t limit, const std::string& expected, bool want_serial, Read&& read, SerialScan* out) {
    // On the stack: a heap block of this size came from fresh pages at each
    // call (the allocator gives such blocks back when freed).
    constexpr size_t kWindow = 16u << 10;
    const ExpectedForms forms(expected);
    // Consecutive windows share the bytes an expected serial or a "cdrom0:"
    // could straddle.
    const size_t overlap = std::max<size_t>(7, forms.longest());
    SerialScan scan;
    if (overlap > kWindow / 4) {
        // An expected "serial" longer than any real one: all bytes at once.
        std::string all(size_t(limit), '\0');
        if (!read(0, all.data(), all.size())) return false;
        size_t stopped = 0;
        if (want_serial) scan.serial = scan_serial_from(all, 0, false, &stopped);
        scan.found_expected = forms.in(all);
        *out = scan;
        return true;
    }
    char window[kWindow];
    bool serial_done = !want_serial;
    uint64_t base = 0, from = 0;  // `from`: the first path start not yet looked at
    for (;;) {
        const size_t n = size_t(std::min<uint64_t>(kWindow, limit - base));
        if (!read(base, window, n)) return false;
        const std::string_view bytes(window, n);
        const uint64_t end = base + n;
        const bool last = end == limit;
        if (!scan.found_expected) scan.found_expected = forms.in(bytes);
        if (!serial_done) {
            size_t stopped = 0;
            scan.serial = scan_serial_from(bytes, size_t(from - base), !last, &stopped);
            serial_done = !scan.serial.empty();
            if (stopped != std::string_view::npos) {
                // A path name longer than the window (slashes without end):
                // the rest of the bytes in one piece, as rare as it is odd.
                std::string rest(size_t(limit - base), '\0');
                if (!read(base, rest.data(), rest.size())) return false;
                scan.serial = scan_serial_from(rest, stopped, false, &stopped);
                if (!scan.found_expected) scan.found_expected = forms.in(rest);
                break;
            }
        }
        if (last) break;
        // Path starts from end - 7 on ("cdrom0:" and a byte) may have too
        // few bytes after them here.
        from = end - 7;
        base = end - overlap;
    }
    *out = scan;
    return true;
}

void verdict(DiscIdentity& id, const NetplayDiscExpect* expect) {
    if (expect) apply_netplay_disc_expect(id, *expect);
    else if (!id.toc_opened) id.netplay_ok = false;
}

void identify_chd(DiscIdentity& id, const std::string& mount, const std::string& expected, uint32_t expected_crc,
                  bool check_crc, bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(mount)) {
        id.message = std::string("The CHD disc image cannot be opened: ") + reader.LastError() + ".";
        return;
    }
    id.image_opened = true;
    uint8_t pvd[PS1::kUserSectorBytes];
    id.has_iso_header = reader.ReadSector(16, pvd) && is_pvd(pvd);
    if (!id.has_iso_header) {
        id.message = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected);
        return;
    }
    id.volume_id = volume_id_of(pvd);
    const uint32_t sectors = std::min(reader.GetSectorCount(), kScanSectors);
    // Every sector of the scanned range is decoded (a bad one is reported),
    // through a window of sectors rather than one buffer of all of them.
    uint8_t sector[PS1::kUserSectorBytes];
    uint32_t held = UINT32_MAX;
    auto read = [&](uint64_t at, char* out, size_t n) {
        while (n) {
            const uint32_t lba = uint32_t(at / PS1::kUserSectorBytes);
            const size_t in = size_t(at % PS1::kUserSectorBytes);
            if (lba != held) {
                if (!reader.ReadSector(lba, sector)) return false;
                held = lba;
            }
            const size_t take = std::min(n, PS1::kUserSectorBytes - in);
            std::memcpy(out, sector + in, take);
            out += take;
            at += take;
            n -= take;
        }
        return true;
    };
    SerialScan scan;
    if (scan_image(uint64_t(sectors) * PS1::kUserSectorBytes, expected, id.boot_serial.empty(), read, &scan))
        serial_work(id, scan, expected);
    else
        id.message = std::string("The CHD header is present, but its data track could not be scanned: ") +
                     reader.LastError() + ".";
    id.region = region_from_serial(id.boot_serial.empty() ? expected : id.boot_serial);
    if (!compute_crc) return;
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[PS1::kRawSectorBytes];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
        if (!reader.ReadRawSector(lba, raw)) {
            id.message =
                std::string("The CHD opened, but a raw sector could not be decoded: ") + reader.LastError() + ".";
            return;
        }
        crc = crc32_update(crc, raw, sizeof raw);
    }
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (check_crc) id.crc_matches = id.crc32 == expected_crc;
}

void identify_file(DiscIdentity& id, const DiscPathResolution& r, const std::string& expected, uint32_t expected_crc,
                   bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    // Opened as the drive's reader opens it (never waiting, a regular file
    // or a drive only): the entry read is the one checked, even when another
    // was put in the payload's place after the reader above took the image.
    PS1::ImageFile f;
    const int64_t length = f.open(r.payload_path) ? f.length() : -1;
    if (length < 0) {
        id.message = !r.message.empty() ? r.message : "Could not open the disc image or its CUE-referenced BIN file.";
        verdict(id, expect);
        return;
    }
    id.image_opened = true;
    auto read_at = [&](int64_t at, void* out, size_t n) { return f.read_at(uint64_t(at), out, n) == n; };
    uint8_t pvd[PS1::kUserSectorBytes];
    if (length >= 39704 && read_at(37656, pvd, sizeof pvd) && is_pvd(pvd)) id.has_iso_header = true;
    if (!id.has_iso_header && length >= 34816 && read_at(32768, pvd, sizeof pvd) && is_pvd(pvd))
        id.has_iso_header = true;
    if (!id.has_iso_header) {
        id.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.volume_id = volume_id_of(pvd);
    // The image's first bytes are scanned only for what SYSTEM.CNF did not
    // settle: a boot serial it did not name, or an expected serial other
    // than the one it named. Reading them (up to 16 MiB) at every start,
    // twice, cost more than the rest of the start-up of a small game.
    const bool settled = !id.boot_serial.empty() && (expected.empty() || upper_serial(expected) == id.boot_serial);
    if (settled) {
        serial_work(id, SerialScan(), expected);
    } else {
        SerialScan scan;
        const uint64_t limit = uint64_t(std::min<int64_t>(length, int64_t(kScanBytes)));
        auto read = [&](uint64_t at, char* out, size_t n) { return read_at(int64_t(at), out, n); };
        if (scan_image(limit, expected, id.boot_serial.empty(), read, &scan)) serial_work(id, scan, expected);
        else id.message = "The ISO header is present, but the image could not be scanned.";
    }
    id.region = region_from_serial(id.boot_serial.empty() ? expected : id.boot_serial);
    if (compute_crc) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[kCrcBlock]);
        uint32_t crc = 0xFFFFFFFFu;
        // The length seen at the open is summed; a read error (or a file
        // cut short meanwhile) is not a checksum of the image.
        const uint64_t total = uint64_t(length);
        uint64_t at = 0;
        while (at < total) {
            const size_t n = f.read_at(at, block.get(), size_t(std::min<uint64_t>(kCrcBlock, total - at)));
            if (n == 0) break;
            crc = crc32_update(crc, block.get(), n);
            at += n;
        }
        if (at == total) {
            id.crc32 = ~crc;
            id.crc_computed = true;
            if (check_crc) id.crc_matches = id.crc32 == expected_crc;
        }
    }
    if (expect) apply_netplay_disc_expect(id, *expect);
}

// The identities a start's window keeps (media/start_reads.h), by the
// question asked and the stamps of the image and its payload.
struct IdentityAsk {
    std::string path, expected_serial;
    uint32_t expected_crc = 0;
    bool check_crc = false, compute_crc = false;
    DiscFileStamp mount, payload;
    bool operator==(const IdentityAsk&) const = default;
};

struct KeptIdentity {
    IdentityAsk ask;
    DiscIdentity identity;
};

thread_local std::vector<KeptIdentity> t_kept_identities;

void forget_kept_identities() {
    t_kept_identities.clear();
    t_kept_identities.shrink_to_fit();
}

DiscIdentity identify_resolved(const DiscPathResolution& r, const std::string& expected_serial, uint32_t expected_crc,
                               bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);

}  // namespace

std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return "";
    const std::string p = upper_serial(serial.substr(0, 4));
    if (p == "SLUS" || p == "SCUS" || p == "LSP9") return "NTSC-U";
    if (p == "SLES" || p == "SCES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return "";
}

std::string scan_boot_serial(std::string_view bytes) {
    size_t stopped = 0;
    return scan_serial_from(bytes, 0, false, &stopped);
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    auto refuse = [&](const std::string& why) {
        id.netplay_ok = false;
        id.netplay_message = why;
    };
    char text[160];
    if (!id.toc_opened) {
        refuse("Disc TOC could not be opened for netplay.");
    } else if (expect.require_full_cue && !id.is_chd && (id.payload_fallback || !id.mounts_cue)) {
        refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    } else if (expect.track_count > 0 && uint32_t(expect.track_count) != id.track_count) {
        std::snprintf(text, sizeof text,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.track_count));
        refuse(text);
    } else if (expect.check_leadout && id.leadout_lba != expect.leadout_lba) {
        std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba, expect.leadout_lba);
        refuse(text);
    } else if (!expect.toc_fingerprint.empty() && expect.toc_fingerprint != id.toc_fingerprint) {
        refuse("Disc TOC fingerprint does not match this build's required dump.");
    }
}

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    const DiscPathResolution r = resolve_disc_path(path);
    // Inside a start's window the same question about the same unchanged
    // files has its first answer (an online match's expectation is judged
    // afresh each time).
    IdentityAsk ask;
    const bool keep = start_reads_open() && !expect && regular_file_stamp(r.mount_path, ask.mount) &&
                      regular_file_stamp(r.payload_path, ask.payload);
    if (keep) {
        ask.path = path;
        ask.expected_serial = expected_serial;
        ask.expected_crc = expected_crc;
        ask.check_crc = check_crc;
        ask.compute_crc = compute_crc;
        for (const KeptIdentity& k : t_kept_identities)
            if (k.ask == ask) {
                ++start_reads_tally().identity_served;
                return k.identity;
            }
    }
    DiscIdentity id = identify_resolved(r, expected_serial, expected_crc, check_crc, compute_crc, expect);
    if (keep) {
        ++start_reads_tally().identity_made;
        start_reads_forget_at_close(forget_kept_identities);
        t_kept_identities.push_back(KeptIdentity{ask, id});
    }
    return id;
}

namespace {

DiscIdentity identify_resolved(const DiscPathResolution& r, const std::string& expected_serial, uint32_t expected_crc,
                               bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.crc_check_requested = check_crc;
    id.mounts_cue = r.mounts_cue;
    id.payload_fallback = r.payload_fallback;
    id.cue_substituted = r.cue_substituted;
    {
        // The start's reader of this image when its window is open.
        PS1::ISOReader own;
        PS1::ISOReader* kept = start_reads_reader(r.mount_path);
        PS1::ISOReader& reader = kept ? *kept : own;
        if (kept || own.Open(r.mount_path)) {
            id.toc_opened = true;
            uint8_t pvd[PS1::kUserSectorBytes];
            if (reader.ReadSector(16, pvd) && is_pvd(pvd)) {
                std::string cnf(4096, '\0');
                cnf.resize(size_t(reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size())));
                id.boot_serial = scan_boot_serial(cnf);
            }
            id.track_count = std::max<uint32_t>(reader.TrackCount(), 1);
            id.leadout_lba = reader.GetSectorCount();
            id.toc_fingerprint = disc_toc_fingerprint(reader);
        } else {
            // The reader the drive mounts with refuses the image: that is the
            // one reason to give, rather than looking further at raw bytes
            // and accepting an image the drive then cannot mount.
            id.message = std::string("The disc image cannot be opened: ") + reader.LastError() + ".";
            if (!r.message.empty()) id.message += " " + r.message;
        }
    }
    id.is_chd = path_has_extension_ci(r.mount_path, ".chd");
    if (!id.toc_opened) {
        verdict(id, expect);
        return id;
    }
    if (id.is_chd) {
        identify_chd(id, r.mount_path, expected_serial, expected_crc, check_crc, compute_crc);
        verdict(id, expect);
    } else {
        identify_file(id, r, expected_serial, expected_crc, check_crc, compute_crc, expect);
    }
    return id;
}

}  // namespace

}  // namespace FennrelV4
