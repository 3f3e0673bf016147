// Installing a package from a ZIP archive and removing an installed
// version. The archive is read whole and its central directory checked
// before anything is written; entries expand into a private staging folder
// that one rename publishes as installed/<id>/<version>.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/checksums.h"
#include "mods/archive/archive_unpack.h"
#include "mods/archive/inflate.h"
#include "mods/catalog/mod_package_manager.h"
#include "mods/package/manifest_reader.h"
#include "mods/package/manifest_rules.h"
#include "mods/package/version.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

namespace {

// Limit on the sum of the sizes all entries declare, 256 MiB, not on any single entry.
constexpr uint64_t kMaxExpanded = 268435456;
constexpr uint32_t kMaxEntries = 4096;

// One central directory record. The name is kept with forward slashes, in normal form and without
// the trailing slash that marks a folder; that mark survives only as `directory`.
struct ZipEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_offset = 0;
    bool directory = false;
};

// Reading byte by byte works at any alignment and on any byte order: 0x34 0x12 gives 0x1234. The
// caller must have checked that the bytes lie inside the buffer. In le32 the casts come before the
// shifts, so a high top byte never reaches a sign bit.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Reads the central directory; nothing is written.
bool read_directory(const std::vector<uint8_t>& zip, std::vector<ZipEntry>& entries, std::string* error) {
    const size_t size = zip.size();
    if (size < 22) return refuse(error, "not a ZIP archive");
    size_t end = SIZE_MAX;
    if (le32(&zip[size - 22]) == 0x06054b50) {
        end = size - 22;
    } else {
        // The end record is 22 bytes plus a comment of up to 65535, so the search runs backwards
        // over that range only. With 100000 bytes, offset 99978 was tested above and the loop
        // tests 99977 down to 34443. The last match in the file wins.
        const size_t lowest = size - 22 > 65535 ? size - 22 - 65535 : 0;
        for (size_t at = size - 22; at-- > lowest;)
            if (le32(&zip[at]) == 0x06054b50) {
                end = at;
                break;
            }
    }
    if (end == SIZE_MAX) return refuse(error, "ZIP end record is missing");
    const uint32_t count = le16(&zip[end + 10]);
    // Held in 64 bits so that the sum of two 32-bit fields cannot wrap round and slip past the
    // size check.
    const uint64_t dir_size = le32(&zip[end + 12]), dir_offset = le32(&zip[end + 16]);
    if (count > kMaxEntries || dir_offset + dir_size > size) return refuse(error, "ZIP central directory is invalid");
    uint64_t at = dir_offset, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > size || le32(&zip[at]) != 0x02014b50) return refuse(error, "ZIP entry record is invalid");
        const uint8_t* r = &zip[at];
        // Bit 0 of the flags marks an encrypted entry. Below, method 0 is stored and 8 is DEFLATE,
        // the two that extract_entries can expand.
        if (le16(r + 8) & 1) return refuse(error, "encrypted ZIP entries are not supported");
        ZipEntry e;
        e.method = le16(r + 10);
        if (e.method != 0 && e.method != 8) return refuse(error, "ZIP compression method is not supported");
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        const uint64_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
        e.local_offset = le32(r + 42);
        if (at + 46 + name_len + extra_len + comment_len > size) return refuse(error, "ZIP entry name is truncated");
        std::string name(reinterpret_cast<const char*>(r + 46), size_t(name_len));
        // Done before the name check, so that "a\..\b" is judged as "a/../b" and not as one odd
        // file name.
        for (char& c : name)
            if (c == '\\') c = '/';
        const std::string shown = name;
        if (!name.empty() && name.back() == '/') {
            e.directory = true;
            name.pop_back();
        }
        if (!safe_archive_name(name)) return refuse(error, "unsafe ZIP path: " + shown);
        // These are declared sizes, yet the cap holds for the real output too: extract_entries
        // fails an entry whose content does not come out at exactly its declared size.
        total += e.uncompressed_size;
        if (total > kMaxExpanded) return refuse(error, "expanded archive exceeds the size limit");
        e.name = fs::path(name).lexically_normal().string();
        entries.push_back(std::move(e));
        at += 46 + name_len + extra_len + comment_len;
    }
    bool manifest = false;
    // The loop does not stop at the first match, so if the name occurs twice both entries must
    // pass the size limit.
    for (const ZipEntry& e : entries) {
        if (e.directory || e.name != "manifest.toml") continue;
        manifest = true;
        // Refused before anything is inflated: a manifest no package can
        // fill would otherwise be extracted, and read at every start.
        if (e.uncompressed_size > kManifestFileLimit)
            return refuse(error, "manifest.toml is larger than " + std::to_string(kManifestFileLimit >> 20) + " MiB");
    }
    if (!manifest) return refuse(error, "archive root does not contain manifest.toml");
    return true;
}

// A real folder at `path` (made when absent); a link there is refused.
bool real_folder(const fs::path& path, std::error_code& ec) {
    fs::create_directories(path, ec);
    if (ec) return false;
    // symlink_status looks at the link itself; a status call that follows links would report a
    // link to a folder as a folder. Since that lookup succeeded, `ec` is filled by hand below to
    // give the caller a message.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return false;
    if (!fs::is_directory(st)) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    return true;
}

// True only when every byte was written, synced and the file closed without error. An existing
// file is truncated, and empty content leaves an empty file.
bool write_entry(const fs::path& path, const std::vector<uint8_t>& content) {
    // O_NOFOLLOW: nothing in the staging folder is ever a link we follow.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    // write may take only part of the data, so the loop continues from `done`; an interrupted call
    // is repeated, and a result of 0 counts as failure rather than looping for ever.
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // Reached after a failed write or sync as well, so the descriptor is released on each path.
    if (::close(fd) != 0) ok = false;
    return ok;
}

// A version text names a folder: it must not be able to name another one.
bool version_is_folder_name(const std::string& version) {
    if (version.empty() || version == "." || version == "..") return false;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, fall
    // below 0x20 and make every non-ASCII version fail.
    for (unsigned char c : version)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// Compares the two paths after resolving links, and `path` need not exist yet. For folder /m,
// /m/a/1 gives "a/1" and passes; /m itself gives "." and fails, as does a link leading out, which
// gives "..". A path that cannot be resolved counts as outside.
bool lies_under(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path real_folder = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path rel = real.lexically_relative(real_folder);
    return !rel.empty() && !rel.has_root_directory() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Expands every entry below `folder`; false with the reason.
bool extract_entries(const std::vector<uint8_t>& zip, const std::vector<ZipEntry>& entries, const fs::path& folder,
                     std::string& message) {
    std::error_code ec;
    auto fail = [&](const std::string& text) {
        message = text;
        return false;
    };
    for (const ZipEntry& e : entries) {
        // Joining the name directly relies on read_directory having already refused names that
        // leave the folder.
        const fs::path p = folder / e.name;
        if (e.directory) {
            fs::create_directories(p, ec);
            if (ec) return fail("cannot create archive directory: " + ec.message());
            continue;
        }
        const uint64_t local = e.local_offset;
        if (local + 30 > zip.size() || le32(&zip[local]) != 0x04034b50) return fail("ZIP local entry is invalid");
        // The name and extra lengths come from the local header because they may differ from those
        // in the central directory; the sizes, method and checksum are still the central
        // directory's.
        const uint64_t data = local + 30 + le16(&zip[local + 26]) + le16(&zip[local + 28]);
        if (data + e.compressed_size > zip.size()) return fail("ZIP entry payload is invalid");
        std::vector<uint8_t> content;
        if (e.method == 0) {
            if (e.compressed_size != e.uncompressed_size) return fail("stored ZIP entry has inconsistent size");
            content.assign(zip.begin() + ptrdiff_t(data), zip.begin() + ptrdiff_t(data + e.compressed_size));
        } else if (!inflate_deflate(&zip[0] + data, e.compressed_size, e.uncompressed_size, content)) {
            return fail("cannot inflate ZIP entry: " + e.name);
        }
        if (crc32_compute(content.data(), content.size()) != e.crc32) return fail("ZIP entry checksum failed: " + e.name);
        // An archive may list a file without listing its folder first, so the parents are made
        // here.
        fs::create_directories(p.parent_path(), ec);
        if (ec) return fail("cannot create archive parent directory: " + ec.message());
        if (!write_entry(p, content)) return fail("cannot extract archive entry: " + e.name);
    }

    return true;
}

}  // namespace

// The whole directory is checked before the first write, so a malformed archive leaves `folder`
// untouched; a bad payload is found only during extraction.
bool mod_archive_unpack(const fs::path& archive, const fs::path& folder, std::string* error) {
    std::vector<uint8_t> zip;
    if (!read_file(archive, zip, error)) return false;
    std::vector<ZipEntry> entries;
    if (!read_directory(zip, entries, error)) return false;
    std::string message;
    if (!extract_entries(zip, entries, folder, message)) return refuse(error, message);
    return true;
}

namespace {
}  // namespace

// Nothing enters the catalog until the final rename has succeeded, so a failure at any earlier
// step leaves the catalog as it was. `id` and `version` are written only on success, and each may
// be null.
bool ModPackageManager::install_archive(const fs::path& archive, std::string* id, std::string* version,
                                        std::string* error) {
    std::vector<uint8_t> zip;
    if (!read_file(archive, zip, error)) return false;
    std::vector<ZipEntry> entries;
    if (!read_directory(zip, entries, error)) return false;

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    if (!real_folder(staging_root, ec)) return refuse(error, "cannot create install staging root: " + ec.message());
    // The name derives from the archive's checksum, so the same archive maps to the same folder
    // each time. A leftover folder is refused and not reused, as its files would otherwise mix
    // with the new ones.
    const fs::path s = staging_root / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
    if (fs::exists(fs::symlink_status(s, ec))) return refuse(error, "install staging path already exists; remove " + s.string());
    if (::mkdir(s.c_str(), 0755) != 0)
        return refuse(error, std::string("cannot create staging directory: ") + std::strerror(errno));
    // Deletes the staging folder, so it may be used only from here on, once mkdir has shown that
    // this call created it. The refusals above leave an existing folder alone.
    auto fail = [&](const std::string& message) {
        std::error_code rec;
        fs::remove_all(s, rec);
        return refuse(error, message);
    };

    if (std::string message; !extract_entries(zip, entries, s, message)) return fail(message);

    ModPackage package;
    std::string reason;
    if (!read_mod_manifest(s / "manifest.toml", package, &reason)) return fail(reason);
    if (!strip_developer_features(package))
        return fail("this package contains only developer-channel features, which are not available in this build");
    // The version becomes a folder name: one that could name another
    // folder (a pre-release may hold any byte) is refused.
    if (!version_is_folder_name(package.version)) return fail("package version cannot be used as a folder name");
    const fs::path installed = installed_root();
    const fs::path t = installed / package.id / package.version;
    if (fs::exists(fs::symlink_status(t, ec))) return fail("package version is already installed");
    // The package's folder itself may be a link the player made: the
    // version would then land wherever it points, outside the mods folder,
    // where removal refuses to follow. Say so rather than blaming the version.
    if (fs::is_symlink(fs::symlink_status(installed / package.id, ec)))
        return fail("package folder is a link; install into a real folder inside the mods folder: " +
                    (installed / package.id).string());
    // Only the parent is made; the version folder itself comes into being through the rename. The
    // check after it needs the parent in place so that links on the way are resolved.
    fs::create_directories(t.parent_path(), ec);
    if (ec) return fail("cannot create package directory: " + ec.message());
    if (!lies_under(t, installed)) return fail("package version cannot be used as a folder name");
    fs::rename(s, t, ec);
    if (ec) return fail("cannot publish installed package: " + ec.message());

    package.root = t;
    package.origin = ModPackageOrigin::installed;
    // The ids are copied out before the package is moved into the catalog, which may leave its
    // strings empty.
    if (id) *id = package.id;
    if (version) *version = package.version;
    catalog[package.id][package.version] = std::move(package);
    return true;
}

// All refusals come before the first deletion: the version in use, one that another enabled
// package depends on, one not installed, a bundled one, and one outside the mods folder.
bool ModPackageManager::remove_version(const std::string& package, const std::string& version, std::string* error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    // A package without an entry gets an empty selection, for which find_selected takes the
    // highest version.
    auto selection_of = [&](const std::string& id) {
        const auto it = effective.find(id);
        return it == effective.end() ? ModSelection{} : it->second;
    };
    auto any_enabled = [&](const ModPackage& p, const ModSelection& s) {
        for (const ModFeature& f : p.features)
            if (prospective_feature_enabled(p, s, f.id)) return true;
        return false;
    };
    {
        const ModSelection s = selection_of(package);
        const ModPackage* p = find_selected(catalog, package, s);
        // Only the selected version counts as active, so with 2.0.0 selected an unused 1.0.0
        // passes this test. A feature switched on by another package gets the more precise message
        // naming it.
        if (p && p->version == version && any_enabled(*p, s)) {
            for (const auto& i : implicit)
                if (i.package == package)
                    return refuse(error, "cannot remove a version required by " + i.required_by_package + "/" +
                                             i.required_by_feature);
            return refuse(error, "cannot remove an active package version");
        }
    }
    for (const auto& [other, versions] : catalog) {
        if (other == package) continue;
        const ModSelection s = selection_of(other);
        const ModPackage* p = find_selected(catalog, other, s);
        if (!p || !any_enabled(*p, s)) continue;
        // A dependency blocks the removal whenever this version satisfies it, even if another
        // installed version would do so as well.
        for (const ModRequirement& d : p->dependencies)
            if (d.id == package && version_satisfies(version, d.version))
                return refuse(error, "cannot remove a version required by " + other);
    }
    const auto it = catalog.find(package);
    if (it == catalog.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
    const ModPackage& p = it->second.at(version);
    if (p.origin == ModPackageOrigin::bundled)
        return refuse(error, "cannot remove a bundled package; it ships with the game");
    // Only ever delete inside the mods folder, whatever links lead elsewhere.
    if (!lies_under(p.root, root))
        return refuse(error, "cannot remove package version: the package folder lies outside the mods folder");
    std::error_code ec;
    fs::remove_all(p.root, ec);
    if (ec) return refuse(error, "cannot remove package version: " + ec.message());
    // Erased only after the files are gone, so a failed deletion keeps the version listed. `p`
    // refers into this map and must not be used from here on.
    it->second.erase(version);
    if (it->second.empty()) catalog.erase(it);
    return true;
}

}  // namespace FennrelV4
