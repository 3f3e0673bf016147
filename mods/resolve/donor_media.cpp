/*
 * Loads donor media into memory in one of four formats, accepts it only if its size and SHA-256
 * match, and finds files inside a Mode-2 image. The loaders and read_disc_sector report failure by
 * throwing; load_mod_media catches that and turns it into false and an error text. A psx-disc
 * buffer holds 2048 bytes per sector, a psx-mode2 buffer 2336, and ModMode2Disc works on the
 * latter layout, with read relying on find for its bounds.
 */
#include "mods/resolve/donor_media.h"
#include "core/checked_file.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "media/iso_reader.h"
#include "mods/package/manifest_rules.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

constexpr uint64_t kMaxMedia = 536870912u;
// Equal to 450000 sectors of 2336 bytes.
constexpr uint64_t kMaxMode2 = 1051200000u;
// A raw 2352-byte sector without its 12 sync and 4 header bytes. What remains starts with the
// 8-byte subheader, so Form 1 user data begins at offset 8.
constexpr size_t kMode2Sector = 2336;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

uint32_t donor_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

bool primary_descriptor(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }
// ISO 9660 stores the block size in both byte orders: 00 08 and then 08 00, each meaning 2048.
bool descriptor_2048(const uint8_t* d) {
    return primary_descriptor(d) && d[128] == 0x00 && d[129] == 0x08 && d[130] == 0x08 && d[131] == 0x00;
}

// Sectors of the first (data) track: the whole image, or up to the pregap
// of track 2.
uint32_t data_track_length(PS1::ISOReader& r) {
    return r.TrackCount() < 2 ? r.GetSectorCount() : r.TrackPregapLBA(2);
}
bool data_track_at_zero(PS1::ISOReader& r) { return r.TrackCount() >= 1 && !r.TrackIsAudio(1) && r.TrackStartLBA(1) == 0; }

std::vector<uint8_t> load_file(const fs::path& path, const std::string& format, uint64_t size) {
    const uint64_t actual = fs::file_size(path);  // a file-system error keeps its own text
    if (actual != size) fail("donor file size does not match");
    const bool n64 = format == "n64-rom";
    // A multiple of four lets the swaps below cover the whole image with no bytes left over.
    if (n64 && (size < 64 || size > 67108864u || size % 4 != 0)) fail("invalid N64 ROM size");
    // Read as opened (never waiting, a regular file only), its size checked
    // again on the opened file: a file put in its place after the size
    // check above is not read.
    psx_file::Outcome kind;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(psx_file::fopen_regular(path.c_str(), 0, kind), &std::fclose);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    // The extra fgetc must hit the end of the file, so a file that grew after the size check is
    // refused, as is a short one.
    if (!in || kind.size != size || std::fread(buf.data(), 1, buf.size(), in.get()) != buf.size() ||
        std::fgetc(in.get()) != EOF)
        fail("cannot read complete donor file");
    if (n64) {
        const uint8_t* h = buf.data();
        // 80 37 12 40 is big-endian and stays as it is. 37 80 40 12 has each pair swapped and 40
        // 12 37 80 has each word reversed; both are brought to the first form. The hash is taken
        // after this, so one SHA-256, that of the big-endian image, fits all three orders.
        if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) {
        } else if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
            for (size_t i = 0; i + 1 < buf.size(); i += 2) std::swap(buf[i], buf[i + 1]);
        } else if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
            for (size_t i = 0; i + 3 < buf.size(); i += 4) {
                std::swap(buf[i], buf[i + 3]);
                std::swap(buf[i + 1], buf[i + 2]);
            }
        } else {
            fail("unrecognized N64 ROM byte order");
        }
    }
    return buf;
}

std::vector<uint8_t> load_disc(const fs::path& path, uint64_t size) {
    PS1::ISOReader r;
    if (!r.Open(path.string())) fail("cannot open donor disc");
    uint8_t pvd[2048];
    // Sector 16 holds the primary volume descriptor. Bytes 80 to 87 give the volume's sector count
    // in both byte orders; the two must agree and cover the data track.
    read_disc_sector(r, 16, pvd);
    if (!descriptor_2048(pvd)) fail("donor disc is not a 2048-byte ISO9660 volume");
    const uint32_t length = data_track_length(r);
    const uint32_t space = donor_le32(pvd + 80);
    if (!data_track_at_zero(r) || space != be32(pvd + 84) || space < length || length < 17 ||
        uint64_t(length) * 2048u != size)
        fail("donor data-track size does not match");
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (uint32_t lba = 0; lba < length; ++lba) read_disc_sector(r, lba, buf.data() + size_t(lba) * 2048u);
    return buf;
}

std::vector<uint8_t> load_mode2(const fs::path& path, uint64_t size) {
    PS1::ISOReader r;
    if (!r.Open(path.string())) fail("cannot open Mode-2 donor disc");
    const uint32_t length = data_track_length(r);
    if (!data_track_at_zero(r) || length < 17 || uint64_t(length) * kMode2Sector != size)
        fail("Mode-2 donor data-track size does not match");
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < length; ++lba) {
        // Byte 15 is the sector's mode, and the subheader is stored twice in a row, so its two
        // 4-byte copies must agree. Without raw sectors the subheaders are gone, and they are what
        // tells Form 1 from Form 2 later.
        if (!r.ReadRawSector(lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
            fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        std::memcpy(buf.data() + size_t(lba) * kMode2Sector, raw + 16, kMode2Sector);
    }
    // Byte 37384 of the buffer: 16 sectors of 2336 plus the 8-byte subheader.
    const uint8_t* pvd = buf.data() + 16 * kMode2Sector + 8;
    if (!descriptor_2048(pvd) || donor_le32(pvd + 80) != be32(pvd + 84) || donor_le32(pvd + 80) < length)
        fail("Mode-2 donor has an invalid ISO9660 volume");
    return buf;
}

}  // namespace

// Needs room for 2048 bytes at user_data and throws on failure. Mode 1 user data follows the
// 16-byte header directly, while Mode 2 has 8 subheader bytes in between, hence 24. If no raw
// sector can be read, the reader's plain 2048-byte read is tried.
void read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* user_data) {
    uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        if (raw[15] != 1 && raw[15] != 2) fail("donor volume contains a non-data sector");
        std::memcpy(user_data, raw + (raw[15] == 1 ? 16 : 24), 2048);
        return;
    }
    if (!reader.ReadSector(lba, user_data)) fail("cannot read donor volume sector");
}

bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    ModMediaBytes& out, std::string* error) {
    // Cleared first, so a failed load leaves out null and never an older buffer.
    out.reset();
    if (error) error->clear();
    try {
        const uint64_t limit = format == "psx-mode2" ? kMaxMode2 : kMaxMedia;
        // The size limit is applied before any loader allocates its buffer from this number.
        if (size < 1 || size > limit || !is_lower_sha256(sha256)) fail("invalid donor size or SHA-256");
        std::vector<uint8_t> buf;
        if (format == "file" || format == "n64-rom") buf = load_file(path, format, size);
        else if (format == "psx-disc") buf = load_disc(path, size);
        else if (format == "psx-mode2") buf = load_mode2(path, size);
        else fail("unsupported donor media format");
        if (fingerprint_text(buf) != sha256) fail("donor SHA-256 does not match");
        out = std::make_shared<const std::vector<uint8_t>>(std::move(buf));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Walks the path one component at a time from the root directory, with either slash as separator
// and ASCII case ignored. Both outputs stay 0 unless a non-empty file is found; a path that ends
// at a directory gives false, as does an empty path.
bool ModMode2Disc::find(const std::string& path, uint32_t& lba, uint32_t& out_size) const {
    lba = 0;
    out_size = 0;
    if (!data || size < 17 * kMode2Sector || size % kMode2Sector != 0) return false;
    const size_t sectors = size / kMode2Sector;
    auto user = [&](size_t s) { return data + s * kMode2Sector + 8; };
    // Bit 0x20 of the subheader's third byte marks a Form 2 sector, whose user data is not the
    // 2048-byte kind read here.
    auto form2 = [&](size_t s) { return (data[s * kMode2Sector + 2] & 0x20) != 0; };
    auto inside = [&](uint64_t first, uint64_t length) {
        // Rounds up to whole sectors, so 2049 bytes need two. Checking first before subtracting
        // keeps the difference from wrapping.
        const uint64_t count = (length + 2047) / 2048;
        return first <= sectors && count <= sectors - first;
    };
    const uint8_t* pvd = user(16);
    if (!primary_descriptor(pvd)) return false;
    // The root directory's record starts at byte 156 of the descriptor, with its extent at +2 and
    // its length at +10.
    uint32_t cur_lba = donor_le32(pvd + 158), cur_len = donor_le32(pvd + 166);
    bool is_dir = true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        std::string comp = path.substr(start, end - start);
        start = end + 1;
        // Skips the empty pieces that leading, trailing or doubled slashes produce.
        if (comp.empty()) continue;
        if (comp == "." || comp == ".." || !is_dir) return false;
        for (char& c : comp)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // This check is what keeps the sector loop below inside the image; it must come before
        // user or form2 is used on the directory.
        if (cur_len == 0 || cur_len > 16777216u || !inside(cur_lba, cur_len)) return false;
        bool found = false;
        uint32_t left = cur_len;
        for (uint32_t s = cur_lba; left > 0 && !found; ++s) {
            if (form2(s)) return false;
            const uint8_t* sec = user(s);
            const uint32_t avail = left < 2048 ? left : 2048;
            left -= avail;
            uint32_t pos = 0;
            while (pos < avail) {
                const uint32_t rec = sec[pos];
                // Directory records do not cross sectors; a zero length means the rest of this one
                // is padding, so the search moves on to the next.
                if (rec == 0) break;
                // A record is 33 fixed bytes and at least one of name, and must end within the
                // sector's used part.
                if (rec < 34 || rec > avail - pos) return false;
                const uint8_t* r = sec + pos;
                const uint32_t name_len = r[32];
                if (rec < name_len + 33) return false;
                std::string name(reinterpret_cast<const char*>(r + 33), name_len);
                // Cuts the version, so A.BIN;1 matches A.BIN. The requested path must come without
                // one, as its components are not cut.
                if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
                for (char& c : name)
                    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                if (name == comp) {
                    // Extent and length are stored in both byte orders; a mismatch ends the search
                    // as a damaged record.
                    if (donor_le32(r + 2) != be32(r + 6) || donor_le32(r + 10) != be32(r + 14)) return false;
                    cur_lba = donor_le32(r + 2);
                    cur_len = donor_le32(r + 10);
                    is_dir = (r[25] & 0x02) != 0;
                    found = true;
                    break;
                }
                pos += rec;
            }
        }
        if (!found) return false;
    }
    if (is_dir || cur_len == 0 || !inside(cur_lba, cur_len)) return false;
    lba = cur_lba;
    out_size = cur_len;
    return true;
}

// Refuses files above 16 MiB and files with any Form 2 sector. The output is filled only at the
// end, so it is empty after a failure.
bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    uint32_t lba = 0, length = 0;
    if (!find(path, lba, length) || length > 16777216u) return false;
    std::vector<uint8_t> out;
    out.reserve(length);
    uint32_t left = length;
    for (uint32_t s = lba; left > 0; ++s) {
        if ((data[size_t(s) * kMode2Sector + 2] & 0x20) != 0) return false;
        // The last sector is taken in part: 5000 bytes are copied as 2048, 2048 and 904.
        const uint32_t n = left < 2048 ? left : 2048;
        const uint8_t* u = data + size_t(s) * kMode2Sector + 8;
        out.insert(out.end(), u, u + n);
        left -= n;
    }
    bytes = std::move(out);
    return true;
}

}  // namespace FennrelV4
