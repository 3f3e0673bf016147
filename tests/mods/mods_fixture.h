// What the mod tests share: a private folder, files written into it, and
// ZIP archives made in memory (stored or deflated entries).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "temp_folder.h"

namespace mods_test {

// Missing parent folders are made first, an existing file is replaced, and binary mode keeps
// newlines as given. The stream is a temporary, so the file is closed by the time the function
// returns.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Raw DEFLATE of `data` at `level` (zlib's own encoder).
inline std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data, int level = 6) {
    z_stream z{};
    // Negative window bits make zlib leave out its own header and trailer; ZIP method 8 holds the
    // bare DEFLATE stream.
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound covers the worst case for this stream's settings, so one deflate call with
    // Z_FINISH completes. It needs the initialised stream, hence the order.
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct ZipFile {
    std::string name;
    std::vector<uint8_t> data;
    bool deflate = false;
    // Overrides for broken archives.
    int64_t declared_size = -1;     // central directory's uncompressed size
    int64_t declared_packed = -1;   // central directory's compressed size
    // Flips bits of the right checksum, in both headers; 0 leaves it correct.
    int64_t crc_xor = 0;
};

inline std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A ZIP archive of the entries, with an optional archive comment.
inline std::vector<uint8_t> make_zip(const std::vector<ZipFile>& files, size_t comment = 0) {
    std::vector<uint8_t> out, dir;
    // ZIP numbers are little-endian: 0x04034b50 goes out as 50 4B 03 04, the bytes that start with
    // "PK".
    auto u16 = [](std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); };
    auto u32 = [&](std::vector<uint8_t>& v, uint32_t x) { u16(v, x & 0xFFFF), u16(v, x >> 16); };
    for (const ZipFile& f : files) {
        const std::vector<uint8_t> packed = f.deflate ? deflate_raw(f.data) : f.data;
        const uint32_t crc = crc32_compute(f.data.data(), f.data.size()) ^ uint32_t(f.crc_xor);
        // Taken before the local header is appended, since the directory entry has to point at
        // that header's first byte.
        const uint32_t offset = uint32_t(out.size());
        const uint32_t usize = f.declared_size >= 0 ? uint32_t(f.declared_size) : uint32_t(f.data.size());
        const uint32_t csize = f.declared_packed >= 0 ? uint32_t(f.declared_packed) : uint32_t(packed.size());
        u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, f.deflate ? 8 : 0), u32(out, 0), u32(out, crc);
        u32(out, csize), u32(out, usize), u16(out, uint32_t(f.name.size())), u16(out, 0);
        out.insert(out.end(), f.name.begin(), f.name.end());
        out.insert(out.end(), packed.begin(), packed.end());
        // Directory entries gather in a buffer of their own during the loop, because the directory
        // must follow the last entry's data.
        u32(dir, 0x02014b50), u16(dir, 20), u16(dir, 20), u16(dir, 0), u16(dir, f.deflate ? 8 : 0), u32(dir, 0);
        u32(dir, crc), u32(dir, csize), u32(dir, usize), u16(dir, uint32_t(f.name.size())), u16(dir, 0), u16(dir, 0);
        u16(dir, 0), u16(dir, 0), u32(dir, 0), u32(dir, offset);
        dir.insert(dir.end(), f.name.begin(), f.name.end());
    }
    const uint32_t dir_offset = uint32_t(out.size());
    out.insert(out.end(), dir.begin(), dir.end());
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, uint32_t(files.size())), u16(out, uint32_t(files.size()));
    // The comment's length is a 16-bit field that must equal the number of bytes appended after
    // it, so `comment` may be at most 65535.
    u32(out, uint32_t(dir.size())), u32(out, dir_offset), u16(out, uint32_t(comment));
    out.insert(out.end(), comment, uint8_t('c'));
    return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A small valid manifest (feature-style unless `legacy`).
inline std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "",
                            bool legacy = false) {
    std::string m = "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                    "\"\n[[target]]\ngame_id = \"SLUS-00001\"\n";
    // `extra` follows directly, so bare keys in it belong to this feature, or to [[target]] in a
    // legacy manifest, until it opens a table itself.
    if (!legacy) m += "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    return m + extra;
}

}  // namespace mods_test
