// Files of the game disc as the game sees them with the committed plan
// applied. Every image is opened read-only through PS1::ISOReader: a
// replaced file lives in memory as one more extent behind the stock image,
// and its directory record is patched on the fly; the player's image is
// never written.
#include "mods/runtime/mod_disc_files.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "media/cd_ecc.h"
#include "media/iso_reader.h"
#include "mods/plugin_api/hook_context.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// Serves files of the mounted disc with the plan's changes laid over the image, and lets an
// activating plugin replace one. File reads and directory lookups share
// read_effective_user_sector, which takes a sector from an in-memory extent or from the image and
// then patches it, so a patched directory record leads later lookups to the replacement.
// find_mounted_file chooses the image and reader for the read calls; psx_mod_replace_disc_file
// opens the commit image itself. Extents, record patches and sector buffers are shared through
// runtime_mods(). The extern "C" functions turn failures and exceptions into 0.
constexpr uint32_t kUser = 2048;
constexpr uint32_t kRaw = 2352;
// Extent sectors are stored from the subheader on: 8 subheader bytes, 2048 user bytes, 4 EDC bytes
// at offset 2056 and 276 bytes left at zero.
constexpr uint32_t kImage = 2336;
// Equals 360,000 sectors of 2048 bytes. The cap also keeps size + 2047 within 32 bits where a size
// is rounded up to sectors.
constexpr uint32_t kDiscFileMaxBytes = 737280000u;
// Exclusive end for extents: start + count may equal this value but not pass it.
constexpr uint64_t kFileExtentEnd = 449850;
// A directory this large is no directory a PlayStation disc carries; a
// crafted record that claims more would have the lookup scan the whole image.
constexpr uint32_t kMaxDirectoryBytes = 16u << 20;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put_le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[3 - i] = uint8_t(v >> (8 * i));
}

// Folds ASCII letters only, so the result does not depend on the locale and other bytes compare as
// they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Compares the files behind the paths, not the spelling. An error, such as a path that does not
// exist, counts as different.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// The user bytes of one sector as the game reads them with the plan applied.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
    const RuntimeMods& r = runtime_mods();
    bool from_extent = false;
    for (const RuntimeMods::DiscExtent& x : r.disc_extents) {
        // Extents count only while their disc layout is mounted; otherwise the sector comes from
        // the image.
        if (!mod_disc_layout_mounted(r)) break;
        // The lower bound is tested first, because lba - first_lba would wrap for a sector in
        // front of the extent.
        if (lba < x.first_lba || lba - x.first_lba >= x.sectors) continue;
        // For an extent at 300000, sector 300002 is copied from 2 * 2336 + 8 = 4680.
        std::memcpy(out, x.data + size_t(lba - x.first_lba) * kImage + 8, kUser);
        patch_committed_disc_sector(lba, 0, out, kUser);
        from_extent = true;
        break;
    }
    if (!from_extent) {
        uint8_t raw[kRaw];
        if (reader.ReadRawSector(lba, raw)) {
            const uint8_t mode = raw[15];
            // Byte 15 is the sector mode and bit 0x20 of byte 18 marks Mode 2 Form 2, whose
            // payload is not a 2048-byte data block. Such a sector fails the read.
            if (!(mode == 1 || (mode == 2 && (raw[18] & 0x20) == 0))) return false;
            // Raw patches go in before the copy, so those that touch the user area reach out as
            // well. User data starts at byte 16 in Mode 1 and at byte 24, behind the subheader, in
            // Mode 2.
            patch_committed_disc_sector(lba, 1, raw, kRaw);
            std::memcpy(out, raw + (mode == 1 ? 16 : 24), kUser);
            if (mode == 1) patch_committed_disc_sector(lba, 0, out, kUser);
        } else {
            // When no raw sector can be had, the plain 2048-byte read takes over and patches apply
            // to user bytes only.
            if (!reader.ReadSector(lba, out)) return false;
            patch_committed_disc_sector(lba, 0, out, kUser);
        }
    }
    // Tested after the patch calls: an overlay that is off by then fails the read although out has
    // been filled.
    return !mod_disc_overlay_off(r);
}

// The image the game has mounted for a call that replaces content: the
// derived disc when there is one, else the committed disc.
const std::string& commit_image_path() {
    const RuntimeMods& r = runtime_mods();
    return r.effective_disc_path.empty() ? r.disc_path : r.effective_disc_path;
}

}  // namespace

// Walks the path one component at a time from the root directory, ignoring ASCII case. The outputs
// are written only on success. A path with no components, such as "/", yields the root itself and
// leaves record_position untouched.
bool mod_disc_find_effective_file(PS1::ISOReader& reader, const std::string& path, uint32_t& lba, uint32_t& size,
                                  bool& directory, uint64_t* record_position) {
    uint8_t sector[kUser];
    if (!read_effective_user_sector(reader, 16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    // The root directory record starts at byte 156 of the volume descriptor, which puts its extent
    // at 156 + 2 and its length at 156 + 10. Only the little-endian halves are read.
    uint32_t cur_lba = le32(sector + 158), cur_len = le32(sector + 166);
    bool cur_dir = true;
    uint64_t position = 0;
    bool have_position = false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string component = upper(path.substr(start, end - start));
        start = end + 1;
        // Leading, doubled and trailing slashes produce empty components, which change nothing.
        if (component.empty()) continue;
        // A component below a plain file cannot match. The size limit caps the scan of one
        // directory at 8192 sectors.
        if (!cur_dir || cur_len > kMaxDirectoryBytes) return false;
        const uint32_t sectors = uint32_t((uint64_t(cur_len) + kUser - 1) / kUser);
        bool found = false;
        for (uint32_t s = 0; s < sectors && !found; ++s) {
            const uint32_t dir_lba = cur_lba + s;
            // The comparison catches a sector number that wrapped past 32 bits.
            if (dir_lba < cur_lba || !read_effective_user_sector(reader, dir_lba, sector)) return false;
            for (uint32_t pos = 0; pos < kUser;) {
                const uint32_t len = sector[pos];
                // Directory records do not cross sectors, so a zero length means the rest of this
                // sector is padding and the scan goes on with the next one.
                if (len == 0) break;
                // A record has 33 fixed bytes and at least one name byte. It must also end inside
                // the sector, or the reads below would leave the buffer.
                if (len < 34 || pos + len > kUser) return false;
                const uint8_t* rec = sector + pos;
                const uint32_t name_len = rec[32];
                if (len < 33 + name_len) return false;
                // One-byte names 0 and 1 are the directory itself and its parent.
                const bool self_or_parent = name_len == 1 && (rec[33] == 0 || rec[33] == 1);
                std::string name(reinterpret_cast<const char*>(rec + 33), name_len);
                // The version suffix is cut, so "FILE.BIN;1" on the disc is found as "file.bin".
                if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
                if (!self_or_parent && upper(name) == component) {
                    // A byte position counted in 2048-byte sectors: a record at offset 96 of
                    // sector 22 gives 22 * 2048 + 96 = 45152. The replacement call places its
                    // patch from this value.
                    position = uint64_t(dir_lba) * kUser + pos;
                    cur_lba = le32(rec + 2);
                    cur_len = le32(rec + 10);
                    cur_dir = (rec[25] & 0x02) != 0;
                    have_position = true;
                    found = true;
                    break;
                }
                pos += len;
            }
        }
        if (!found) return false;
    }
    lba = cur_lba;
    size = cur_len;
    directory = cur_dir;
    if (record_position && have_position) *record_position = position;
    return true;
}

// Defined here because the header only forward-declares PS1::ISOReader, and destroying the
// unique_ptr needs the complete type.
ModDiscReadSessionState::~ModDiscReadSessionState() = default;

// Each thread has its own state, so cached readers are not shared between threads and need no
// lock.
ModDiscReadSessionState& mod_disc_read_session_state() {
    thread_local ModDiscReadSessionState state;
    return state;
}

ModDiscReadSession::ModDiscReadSession() { ++mod_disc_read_session_state().depth; }

ModDiscReadSession::~ModDiscReadSession() {
    ModDiscReadSessionState& s = mod_disc_read_session_state();
    if (--s.depth == 0) {
        s.reader.reset();
        s.path.clear();
    }
}

std::string mod_disc_mounted_image_path() {
    const RuntimeMods& r = runtime_mods();
    if (const char* (*path_fn)() = mod_runtime_mounted_path_callback()) {
        const char* answer = path_fn();
        // A callback that answers null or an empty string means no disc; the committed path is not
        // used in its place.
        if (!answer || !*answer) return {};
        // The callback may name the stock image while a derived disc stands in for it, so that
        // answer is exchanged for the derived path. Another disc's path passes through.
        if (!r.effective_disc_path.empty() && same_file(answer, r.disc_path)) return r.effective_disc_path;
        return answer;
    }
    return r.effective_disc_path.empty() ? r.disc_path : r.effective_disc_path;
}

// The pointer is borrowed. A session's reader lives until the outermost session ends or this
// thread asks for a different image.
PS1::ISOReader* mod_disc_read_reader(const std::string& image_path, PS1::ISOReader& fallback) {
    ModDiscReadSessionState& s = mod_disc_read_session_state();
    if (s.depth == 0) return fallback.Open(image_path) ? &fallback : nullptr;
    if (s.reader && s.path == image_path) return s.reader.get();
    // The old reader goes before the new open, so a failed open leaves nothing cached under the
    // wrong path.
    s.reader.reset();
    s.path.clear();
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(image_path)) return nullptr;
    s.path = image_path;
    s.reader = std::move(reader);
    return s.reader.get();
}

namespace {

enum class MountedFile { found, no_disc, unreadable_disc, not_found, bad_size };

// A file of the mounted disc looked up for reading: the reader it was found
// through (the read session's, or `fallback` opened afresh), its extent and
// its size, which lies between 1 byte and 737,280,000 bytes (and at most
// `max_size` when that is not 0). `lba` and `size` stay 0 unless the file
// was found.
MountedFile find_mounted_file(const std::string& path, uint32_t max_size, PS1::ISOReader& fallback,
                              PS1::ISOReader*& reader, uint32_t& lba, uint32_t& size) {
    lba = size = 0;
    const std::string image = mod_disc_mounted_image_path();
    if (image.empty()) return MountedFile::no_disc;
    reader = mod_disc_read_reader(image, fallback);
    if (!reader) return MountedFile::unreadable_disc;
    bool directory = false;
    if (!mod_disc_find_effective_file(*reader, path, lba, size, directory, nullptr) || directory) {
        lba = size = 0;
        return MountedFile::not_found;
    }
    // Here lba and size keep the values found, so the caller's error text can name the size.
    if (size == 0 || size > kDiscFileMaxBytes || (max_size != 0 && size > max_size)) return MountedFile::bad_size;
    return MountedFile::found;
}

}  // namespace

bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
    out.clear();
    lba = size = 0;
    // Drops sectors already read, so a failed call hands back no partial file.
    auto fail = [&](const std::string& message) {
        if (error) *error = path + ": " + message;
        out.clear();
        return false;
    };
    try {
        PS1::ISOReader fallback;
        PS1::ISOReader* reader = nullptr;
        switch (find_mounted_file(path, max_size, fallback, reader, lba, size)) {
            case MountedFile::found: break;
            case MountedFile::no_disc: return fail("no disc mounted");
            case MountedFile::unreadable_disc: return fail("cannot open disc");
            case MountedFile::not_found: return fail("not found on the disc");
            case MountedFile::bad_size: return fail("unsupported size " + std::to_string(size));
        }
        // A file of 5000 bytes takes 3 sectors, so out gets 6144 bytes while size stays 5000.
        const uint32_t sectors = (size + kUser - 1) / kUser;
        out.resize(size_t(sectors) * kUser);
        for (uint32_t i = 0; i < sectors; ++i)
            if (!read_effective_user_sector(*reader, lba + i, out.data() + size_t(i) * kUser))
                return fail("unreadable sector " + std::to_string(uint64_t(lba) + i));
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace FennrelV4

using FennrelV4::RuntimeMods;
using FennrelV4::runtime_mods;

extern "C" {

int psx_mod_mounted_disc(void) {
    unsigned (*index_fn)() = FennrelV4::mod_runtime_mounted_index_callback();
    return index_fn ? int(index_fn()) : 0;
}

int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path || !lba || !size) return 0;
    try {
        PS1::ISOReader fallback;
        PS1::ISOReader* reader = nullptr;
        uint32_t at = 0, bytes = 0;
        if (FennrelV4::find_mounted_file(path, 0, fallback, reader, at, bytes) != FennrelV4::MountedFile::found)
            return 0;
        *lba = at;
        *size = bytes;
        return 1;
    } catch (...) {
        return 0;
    }
}

// A null buffer with capacity 0 only asks for the size. Otherwise the whole file must fit. If a
// sector fails midway, *out_size stays 0 but the buffer already holds the earlier sectors.
int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t capacity, uint32_t* out_size) {
    if (out_size) *out_size = 0;
    if (!path || !out_size || !*path || (!buffer && capacity != 0)) return 0;
    try {
        PS1::ISOReader fallback;
        PS1::ISOReader* reader = nullptr;
        uint32_t lba = 0, size = 0;
        if (FennrelV4::find_mounted_file(path, 0, fallback, reader, lba, size) != FennrelV4::MountedFile::found)
            return 0;
        if (!buffer) {
            *out_size = size;
            return 1;
        }
        if (size > capacity) return 0;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint8_t sector[FennrelV4::kUser];
        for (uint32_t o = 0; o < size; o += FennrelV4::kUser) {
            // Runs at offset 0 and then after every 1024 sectors, with one last call behind the
            // loop.
            if (o % 2097152u == 0) FennrelV4::mod_runtime_call_progress_hook();
            if (!FennrelV4::read_effective_user_sector(*reader, lba + o / FennrelV4::kUser, sector)) return 0;
            // Sectors pass through a local buffer so the last copy can stop at the file's end:
            // 5000 bytes end with a copy of 904.
            const uint32_t n = size - o < FennrelV4::kUser ? size - o : FennrelV4::kUser;
            std::memcpy(out + o, sector, n);
        }
        FennrelV4::mod_runtime_call_progress_hook();
        *out_size = size;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Works only while plugins are activating and one is current. The file must already exist, since
// its directory record is redirected and no new record is made.
int psx_mod_replace_disc_file(const char* path, const void* data, uint32_t size, uint32_t* out_lba) {
    if (out_lba) *out_lba = 0;
    RuntimeMods& r = runtime_mods();
    if (!r.activating || !path || !FennrelV4::mod_current_plugin() || !out_lba || size < 1 ||
        size > FennrelV4::kDiscFileMaxBytes || !data || !*path)
        return 0;
    try {
        const std::string& image = FennrelV4::commit_image_path();
        if (image.empty()) return 0;
        PS1::ISOReader reader;
        if (!reader.Open(image)) return 0;
        uint32_t file_lba = 0, file_size = 0;
        bool directory = false;
        uint64_t record = 0;
        if (!FennrelV4::mod_disc_find_effective_file(reader, path, file_lba, file_size, directory, &record) ||
            directory)
            return 0;
        uint32_t start = 0;
        if (r.disc_extents.empty()) {
            start = reader.GetSectorCount();
            if (start == 0) return 0;
        } else {
            // Extents follow each other without gaps. Behind an image of 300,000 sectors, a
            // 5000-byte file takes 300000 to 300002 and the next starts at 300003.
            start = r.disc_extents.back().first_lba + r.disc_extents.back().sectors;
        }
        const uint32_t count = uint32_t((uint64_t(size) + FennrelV4::kUser - 1) / FennrelV4::kUser);
        if (uint64_t(start) + count > FennrelV4::kFileExtentEnd) return 0;
        // The extent location and data length of the record (bytes 2 to 17)
        // may only be covered by an earlier replacement of the same file.
        const uint64_t lo = record + 2, hi = record + 18;
        RuntimeMods::DerivedDiscPatch* earlier = nullptr;
        for (RuntimeMods::DerivedDiscPatch& d : r.derived_disc_patches) {
            const uint64_t end = d.offset + d.bytes.size();
            // Patches that do not touch the 16 bytes are skipped. One with exactly this offset and
            // length is taken as the earlier replacement; a partial overlap refuses the call.
            if (end <= lo || d.offset >= hi) continue;
            if (d.offset != lo || d.bytes.size() != 16) return 0;
            earlier = &d;
        }
        std::vector<uint8_t> images(size_t(count) * FennrelV4::kImage, 0);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* s = images.data() + size_t(i) * FennrelV4::kImage;
            // The subheader holds its four bytes twice, so the submode is set in both copies. 0x08
            // marks data, and with bit 0x20 clear the sector is Form 1.
            s[2] = s[6] = 0x08;
            const uint64_t from = uint64_t(i) * FennrelV4::kUser;
            const uint32_t n = uint32_t(size - from < FennrelV4::kUser ? size - from : FennrelV4::kUser);
            std::memcpy(s + 8, bytes + from, n);
            // The checksum covers the 8 subheader bytes and all 2048 user bytes, so it comes after
            // the copy. A short last sector keeps its zero padding.
            FennrelV4::put_le(s + 2056, PS1::cd_edc_compute(s, 2056));
        }
        // ISO9660 stores both numbers little-endian and then big-endian. A start of 300000 becomes
        // E0 93 04 00 00 04 93 E0.
        std::vector<uint8_t> patch(16);
        FennrelV4::put_le(patch.data(), start);
        FennrelV4::put_be(patch.data() + 4, start);
        FennrelV4::put_le(patch.data() + 8, size);
        FennrelV4::put_be(patch.data() + 12, size);
        const uint32_t image_sectors = reader.GetSectorCount();
        // The extent only points at the sectors, so the buffer moves to its lasting owner before
        // its address is taken.
        r.owned_sector_buffers.push_back(std::move(images));
        r.disc_extents.push_back({start, count, r.owned_sector_buffers.back().data()});
        // Replacing a file again rewrites its one record patch, so the newest extent wins; the
        // older extent stays in the list and keeps its sectors.
        if (earlier)
            earlier->bytes = std::move(patch);
        else
            r.derived_disc_patches.push_back({lo, std::move(patch)});
        // Only the first extent sets the base, to the sector count of the image beneath.
        if (r.disc_extents.size() == 1) r.extent_base = image_sectors;
        const int tray = psx_mod_mounted_disc();
        // Roster numbers 1 to 63 are kept; anything else is stored as 0.
        r.layout_disc = tray > 0 && tray < 64 ? unsigned(tray) : 0;
        *out_lba = start;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
