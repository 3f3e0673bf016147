// Resident disc packs: build from the mounted disc (one read session for all
// files), the "PSXRES01" cache file (written through a temporary file and a
// rename, every size checked against the file in 64-bit arithmetic before
// anything is allocated), pruning of older files of the same format, the
// queries a plugin serves CD-ROM reads with, the event ring and the two
// reports the debug server passes on.
#include "mods/plugin_api/resident_pack.h"
#include "core/checked_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/checksums.h"
#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/hooks.h"
#include "media/cdrom/cdrom.h"
#include "mods/mod_session.h"
#include "mods/plugin_api/plugin_api.h"
#include "mods/runtime/mod_disc_files.h"

// Weak, so the program links without a definition. Its address is then null and must be tested
// before the value is read, as psx_resident_record does.
extern "C" uint64_t s_frame_count __attribute__((weak));

namespace fs = std::filesystem;

using Digest = std::array<uint8_t, 32>;

// `size` is the file's own byte count and `length` the stored bytes in whole 2048-byte sectors: a
// size of 5000 has a length of 6144. `blob` indexes the pack's blobs, and files with equal content
// share one. In the cache file this is five 32-bit words, 20 bytes.
struct PSXResidentFile {
    uint32_t lba, size, length, stock, blob;
};
// `file` indexes the pack's files; `tag` and `params` come from the derive callback and are kept
// without being interpreted. In the cache file this takes 28 bytes.
struct PSXResidentDerived {
    uint32_t file, tag, params[4], blob;
};

// Holds its bytes in one of two ways. A pack being built has one buffer per blob (`separate`), a
// pack loaded from the cache has all blobs in `data`. Blob offsets are filled in both cases and
// give the layout of the cache file's data part.
struct PSXResidentPack {
    struct Blob {
        uint64_t offset = 0;
        uint32_t size = 0;
        Digest sha256{};
    };
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> blob_buffers;
    // End of the last blob in the file layout, alignment gaps included; kept up in `separate`
    // mode, while otherwise the size of `data` serves.
    uint64_t total = 0;
    bool separate = true;
    std::vector<PSXResidentFile> files;
    std::vector<PSXResidentDerived> derived;
    std::vector<Blob> blobs;
    // File indexes ordered by start sector for the binary search in psx_resident_find_lba. It is
    // not stored in the cache file, so index_lba must run after `files` is complete.
    std::vector<uint32_t> lba_index;
    uint32_t modified = 0;

    // Does no range check: the index must come from a file or derived entry of this same pack.
    const uint8_t* blob_bytes(uint32_t i) const {
        return separate ? blob_buffers[i].data() : data.data() + blobs[i].offset;
    }
    uint64_t data_size() const { return separate ? total : data.size(); }
};

// Exists during build_pack. The derive callback gets it as a handle and adds blobs through
// psx_resident_emit, which leaves its failure text in `error`.
struct PSXResidentSink {
    PSXResidentPack* pack = nullptr;
    std::map<Digest, uint32_t> by_hash;
    uint32_t file_count = 0;
    std::string error;
};

namespace FennrelV4 {

namespace {

// Stands in when a request gives 0 as its own limit.
constexpr uint32_t kResidentMaxFileBytes = 737280000u;
// 2 GiB. Bounds the blob bytes of a build and also the size of a cache file accepted for loading.
constexpr uint64_t kPackLimit = 2147483648ull;
// Event number n goes to slot n % 8192, so event 8192 overwrites event 0.
constexpr uint32_t kEventSlots = 8192;

// One per title and format, used again by later requests for that pair. `pack` is null after a
// failed prepare, while the texts stay for the status report.
struct Record {
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};

// Held by pointer, so a Record keeps its address when the list grows.
std::vector<std::unique_ptr<Record>>& records() {
    static std::vector<std::unique_ptr<Record>> list;
    return list;
}

// `op` is kept as a pointer and not copied, so the text must outlive the event's stay in the ring;
// a string literal does.
struct ResidentEvent {
    uint64_t seq = 0, frame = 0, cycle = 0;
    const char* op = nullptr;
    uint32_t file = 0, lba = 0, bytes = 0;
    uint8_t served = 0;
};
ResidentEvent s_events[kEventSlots];
uint64_t s_event_total = 0;

Digest sha256_of(const uint8_t* data, size_t n) {
    Digest d;
    psx_sha256_compute(data, n, d.data());
    return d;
}

// Lower case matters: the result is compared as text with expected hashes, and own_pack_name
// accepts lower-case digits alone.
std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += k[d[i] >> 4];
        out += k[d[i] & 15];
    }
    return out;
}

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. get32
// is the reverse.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Widened before the shift, since a byte of 0x80 or more moved up 24 bits as an int would reach
// the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// The format becomes part of a file name, so path separators must not pass. An empty string passes
// here; valid_request turns it away itself.
bool valid_format(const char* f) {
    for (; *f; ++f) {
        const char c = *f;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// struct_size is tested before the other fields are read, so a structure of fewer than 72 bytes is
// refused on that alone.
bool valid_request(const PSXResidentRequest* request) {
    if (!request || request->struct_size < 72 || !request->title || !*request->title || !request->format || !*request->format ||
        !request->files || request->file_count == 0 || request->mode > 1 || !valid_format(request->format))
        return false;
    // The title becomes a folder name in the cache path; without dots and separators it cannot
    // lead out of the cache root.
    if (std::strpbrk(request->title, "./:\\")) return false;
    for (uint32_t i = 0; i < request->file_count; ++i) {
        const PSXResidentFileRequest& f = request->files[i];
        if (!f.path || !*f.path) return false;
        // Only the length is checked. A hash with upper-case digits gets through but will not
        // match, as the comparison text is lower case.
        if (f.expected_sha256 && std::strlen(f.expected_sha256) != 64) return false;
    }
    return true;
}

// Hashes what decides the content of a pack, so a change in any of these inputs leads to another
// file name. `keep` is left out because it affects pruning alone, and the derive callback itself
// is not hashed either.
Digest cache_key(const PSXResidentRequest& request, const std::string& fingerprint) {
    PsxSha256Context c;
    psx_sha256_init(&c);
    // The terminating zero is hashed too, so "ab" followed by "c" differs from "a" followed by
    // "bc".
    auto text = [&](const std::string& s) { psx_sha256_update(&c, s.c_str(), s.size() + 1); };
    text("PSXRES01");
    text(fingerprint);
    text(request.title);
    text(request.format);
    text(std::to_string(request.mode) + "/" + std::to_string(request.max_file_bytes));
    for (uint32_t i = 0; i < request.file_count; ++i) {
        const PSXResidentFileRequest& f = request.files[i];
        text(f.path);
        text(std::to_string(f.expected_size));
        text(f.expected_sha256 ? f.expected_sha256 : "");
    }
    Digest d;
    psx_sha256_final(&c, d.data());
    return d;
}

// A set variable that is not empty; an XDG base must also be absolute.
const char* env_value(const char* name, bool absolute) {
    const char* v = std::getenv(name);
    if (!v || !*v || (absolute && v[0] != '/')) return nullptr;
    return v;
}

void index_lba(PSXResidentPack& p) {
    p.lba_index.resize(p.files.size());
    for (uint32_t i = 0; i < p.lba_index.size(); ++i) p.lba_index[i] = i;
    // The file order in `files` must not change, since derived entries and callers refer to files
    // by index; so indexes are sorted here and not the files.
    std::stable_sort(p.lba_index.begin(), p.lba_index.end(),
                     [&](uint32_t a, uint32_t b) { return p.files[a].lba < p.files[b].lba; });
    p.modified = 0;
    // Counts files with stock 0, which includes those requested without an expected hash.
    for (const PSXResidentFile& f : p.files) p.modified += f.stock == 0 ? 1 : 0;
}

// Stores a blob once per content: data with a known hash returns the earlier index and leaves
// `buffer` untouched. Otherwise a given buffer is moved in `separate` mode, which spares a copy of
// a large file, and the caller must not read it afterwards.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* data, uint32_t length, const Digest* sha256,
                  std::vector<uint8_t>* buffer) {
    const Digest h = sha256 ? *sha256 : sha256_of(data, length);
    if (auto it = sink.by_hash.find(h); it != sink.by_hash.end()) return it->second;
    PSXResidentPack& p = *sink.pack;
    // Blobs start at multiples of 16: after 6145 bytes the next one starts at 6160, and after 6144
    // directly at 6144.
    const uint64_t offset = (p.data_size() + 15) & ~uint64_t(15);
    // Tested in 64 bits and before anything is stored, so a refused blob leaves the pack as it
    // was.
    if (offset + length > kPackLimit) throw std::runtime_error("pack size limit");
    if (p.separate) {
        if (buffer)
            p.blob_buffers.push_back(std::move(*buffer));
        else
            p.blob_buffers.emplace_back(data, data + length);
        p.total = offset + length;
    } else {
        p.data.resize(size_t(offset), 0);
        p.data.insert(p.data.end(), data, data + length);
    }
    p.blobs.push_back({offset, length, h});
    const uint32_t index = uint32_t(p.blobs.size() - 1);
    sink.by_hash[h] = index;
    return index;
}

// Only this format's own cache files: "<format>-<32 hex digits>.pack". A
// prefix test would take "main-v2-<hex>.pack" for a file of format "main".
bool own_pack_name(const std::string& name, const std::string& format) {
    // Format, a dash, 32 digits and ".pack": for "main" that is 4 + 1 + 32 + 5 = 42 characters.
    const size_t want = format.size() + 1 + 32 + 5;
    if (name.size() != want || name.compare(0, format.size(), format) != 0 || name[format.size()] != '-' ||
        name.compare(name.size() - 5, 5, ".pack") != 0)
        return false;
    for (size_t i = format.size() + 1; i < format.size() + 33; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Deletes the oldest packs of this format beyond `keep`. The current file is not counted, so a
// keep of 3 leaves up to four files. Errors are swallowed, since a pack in use must not fail over
// housekeeping.
void prune(const fs::path& pack_file, const std::string& format, uint32_t keep) {
    std::error_code ec;
    fs::directory_iterator it(pack_file.parent_path(), ec);
    if (ec) return;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (!own_pack_name(p.filename().string(), format) || p.filename() == pack_file.filename()) continue;
        std::error_code tec;
        if (!it->is_regular_file(tec)) continue;
        const fs::file_time_type t = fs::last_write_time(p, tec);
        if (!tec) found.push_back({t, p});
    }
    if (found.size() <= keep) return;
    // Newest first by modification time. psx_resident_prepare renews that time whenever a cached
    // pack is used, so the order is by last use.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < found.size(); ++i) fs::remove(found[i].second, ec);
}

// Reads exactly n bytes; false on a short read.
bool read_exact(std::FILE* f, uint8_t* out, uint64_t n) {
    while (n > 0) {
        // Reads at most 1 GiB at a time, which fits size_t even where that has 32 bits.
        const size_t chunk = size_t(std::min<uint64_t>(n, 1u << 30));
        if (std::fread(out, 1, chunk, f) != chunk) return false;
        out += chunk;
        n -= uint64_t(chunk);
    }
    return true;
}

// Parses a cache file's bytes as they are read; null for anything that is
// not a complete, consistent pack for this key and file count.
std::unique_ptr<PSXResidentPack> resident_load_pack(const fs::path& file, const Digest& key, uint32_t file_count) {
    // Opened without waiting and only as a regular file: nothing to block
    // on (a FIFO) or to read without end; the size is the opened file's.
    psx_file::Outcome kind;
    // The smart pointer closes the file on each of the early returns below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(psx_file::fopen_regular(file.c_str(), kPackLimit, kind),
                                                           &std::fclose);
    if (!opened || kind.size < 64) return nullptr;
    std::FILE* f = opened.get();
    const uint64_t file_size = kind.size;
    uint8_t head[64];
    if (!read_exact(f, head, 64)) return nullptr;
    // Header layout: magic at 0, version at 8, the counts of files, derived entries and blobs at
    // 12, 16 and 20, the key at 24, the data size at 56. write_pack writes the same order, so both
    // must change together.
    if (std::memcmp(head, "PSXRES01", 8) != 0 || get32(head + 8) != 1 || get32(head + 12) != file_count ||
        std::memcmp(head + 24, key.data(), 32) != 0)
        return nullptr;
    const uint64_t F = get32(head + 12), D = get32(head + 16), B = get32(head + 20), N = get64(head + 56);
    // Every size in 64 bits, checked against the file before any allocation.
    const uint64_t T = 20 * F + 28 * D + 48 * B;
    // 96 is the 64-byte header plus the 32-byte digest behind the tables. The first test keeps the
    // subtraction from wrapping; the second refuses a truncated file as well as one with extra
    // bytes at the end.
    if (T + 96 > file_size || N != file_size - T - 96) return nullptr;
    std::vector<uint8_t> tables(size_t(T + 64 + 32));
    std::memcpy(tables.data(), head, 64);
    if (!read_exact(f, tables.data() + 64, T + 32)) return nullptr;
    // This digest covers the header and the tables, so a damaged count or offset is caught before
    // it is used. The blob data has its own hashes, checked at the end.
    if (sha256_of(tables.data(), size_t(T + 64)) != [&] {
            Digest d;
            std::memcpy(d.data(), tables.data() + T + 64, 32);
            return d;
        }())
        return nullptr;
    auto pack = std::make_unique<PSXResidentPack>();
    pack->separate = false;
    const uint8_t* p = tables.data() + 64;
    pack->files.resize(size_t(F));
    for (PSXResidentFile& x : pack->files) {
        x = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += 20;
    }
    pack->derived.resize(size_t(D));
    for (PSXResidentDerived& x : pack->derived) {
        x.file = get32(p);
        x.tag = get32(p + 4);
        for (int i = 0; i < 4; ++i) x.params[i] = get32(p + 8 + 4 * i);
        x.blob = get32(p + 24);
        p += 28;
    }
    pack->blobs.resize(size_t(B));
    for (PSXResidentPack::Blob& b : pack->blobs) {
        b.offset = get64(p);
        // Bytes 12 to 15 of a blob entry are the padding word from write_pack and are skipped.
        b.size = get32(p + 8);
        std::memcpy(b.sha256.data(), p + 16, 32);
        p += 48;
        // Written as a subtraction because offset + size could wrap with a huge offset.
        if (b.offset > N || N - b.offset < b.size) return nullptr;
    }
    // The length must be the size rounded up to whole sectors. For a size of 5000, 6144 passes,
    // 4096 is below the size, and 8192 is not below 5000 + 2048 = 7048.
    for (const PSXResidentFile& x : pack->files)
        if (x.blob >= B || pack->blobs[x.blob].size != x.length || x.length % 2048 != 0 || x.length < x.size ||
            uint64_t(x.length) >= uint64_t(x.size) + 2048)
            return nullptr;
    // Both indexes are used later without a check, by blob_bytes and by callers, so they must be
    // in range here.
    for (const PSXResidentDerived& x : pack->derived)
        if (x.blob >= B || x.file >= F) return nullptr;
    // The large allocation waits until the tables have passed, and N was matched against the real
    // file size.
    pack->data.resize(size_t(N));
    if (!read_exact(f, pack->data.data(), N)) return nullptr;
    for (const PSXResidentPack::Blob& b : pack->blobs)
        if (sha256_of(pack->data.data() + b.offset, b.size) != b.sha256) return nullptr;
    index_lba(*pack);
    return pack;
}

}  // namespace

int resident_pack_file_loads(const std::string& file, const uint8_t* key, uint32_t file_count) {
    Digest k{};
    if (key) std::memcpy(k.data(), key, 32);
    const auto pack = resident_load_pack(file, k, file_count);
    if (!pack) return -1;
    // What a plugin would then read: every file and derived blob.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < pack->files.size(); ++i) sum += pack->blob_bytes(pack->files[i].blob)[0];
    for (uint32_t i = 0; i < pack->derived.size(); ++i)
        if (pack->blobs[pack->derived[i].blob].size) sum += pack->blob_bytes(pack->derived[i].blob)[0];
    // Cut to 31 bits so that a loaded pack never yields a negative number, which stands for
    // failure.
    return int(sum & 0x7fffffff);
}

// PSX_RESIDENT_CACHE comes first and gives <root>/<title>; the other two choices add "seamless"
// below the title. With none of them set it throws, and psx_resident_prepare then keeps the pack
// in memory only.
std::string resident_cache_folder(const std::string& title) {
    if (const char* root = env_value("PSX_RESIDENT_CACHE", false)) return (fs::path(root) / title).string();
    fs::path base;
    if (const char* xdg = env_value("XDG_CACHE_HOME", true))
        base = xdg;
    else if (const char* home = env_value("HOME", false))
        base = fs::path(home) / ".cache";
    else
        throw std::runtime_error("no cache directory");
    return (base / title / "seamless").string();
}

namespace {

// Writes everything to a temporary file beside the target and renames it at the end, so a write
// that stops halfway does not leave a partial pack under the real name. Failures are thrown after
// the temporary file is removed.
void write_pack(const fs::path& file, const PSXResidentPack& p, const Digest& key) {
    fs::create_directories(file.parent_path());
    // The process id keeps two running programs from writing to the same temporary file.
    const fs::path temp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    std::vector<uint8_t> head;
    head.insert(head.end(), {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'});
    put32(head, 1);
    put32(head, uint32_t(p.files.size()));
    put32(head, uint32_t(p.derived.size()));
    put32(head, uint32_t(p.blobs.size()));
    head.insert(head.end(), key.begin(), key.end());
    // Ends the header at 64 bytes: 8 of magic, four 32-bit words, the 32-byte key and these 8.
    put64(head, p.data_size());
    for (const PSXResidentFile& x : p.files)
        for (uint32_t v : {x.lba, x.size, x.length, x.stock, x.blob}) put32(head, v);
    for (const PSXResidentDerived& x : p.derived) {
        put32(head, x.file);
        put32(head, x.tag);
        for (uint32_t v : x.params) put32(head, v);
        put32(head, x.blob);
    }
    for (const PSXResidentPack::Blob& b : p.blobs) {
        put64(head, b.offset);
        put32(head, b.size);
        // Padding that makes a blob entry 48 bytes: 8 + 4 + 4 + 32.
        put32(head, 0);
        head.insert(head.end(), b.sha256.begin(), b.sha256.end());
    }
    // Taken before the digest itself is appended, so it covers exactly the header and the tables.
    const Digest h = sha256_of(head.data(), head.size());
    head.insert(head.end(), h.begin(), h.end());
    bool ok = false;
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (f) {
            f.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
            if (p.separate) {
                // Sixteen zeros are enough, because the gap before an aligned blob is at most 15
                // bytes. Offsets rise from blob to blob, so the difference below is not negative.
                static const char zeros[16] = {};
                uint64_t at = 0;
                for (size_t i = 0; i < p.blobs.size() && f; ++i) {
                    f.write(zeros, std::streamsize(p.blobs[i].offset - at));
                    f.write(reinterpret_cast<const char*>(p.blob_buffers[i].data()), p.blobs[i].size);
                    at = p.blobs[i].offset + p.blobs[i].size;
                }
            } else {
                f.write(reinterpret_cast<const char*>(p.data.data()), std::streamsize(p.data.size()));
            }
            // Closed before the test because buffered bytes may reach the disk only now, and a
            // full disk would show up at this point.
            f.close();
            ok = !f.fail();
        }
    }
    if (!ok) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw std::runtime_error("cannot write " + temp.string());
    }
    std::error_code ec;
    // On POSIX this replaces an existing target in one step: a reader finds either the old pack or
    // the complete new one.
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("cannot replace " + file.string(), ec);
    }
}

// Reads and hashes the files in request order, so file index i in the pack is request entry i. Any
// failure is thrown, with the text left in record.error in most cases, and the unfinished pack is
// freed on the way out.
std::unique_ptr<PSXResidentPack> build_pack(const PSXResidentRequest& request, Record& record) {
    auto pack = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = request.file_count;
    const uint32_t max = request.max_file_bytes ? request.max_file_bytes : kResidentMaxFileBytes;
    for (uint32_t i = 0; i < request.file_count; ++i) {
        const PSXResidentFileRequest& f = request.files[i];
        std::vector<uint8_t> buffer;
        uint32_t lba = 0, size = 0;
        if (!mod_runtime_read_disc_file_sectors(f.path, max, buffer, lba, size, &record.error))
            throw std::runtime_error(record.error);
        const Digest h = sha256_of(buffer.data(), buffer.size());
        // Stock needs an expected hash that matches; an expected size of 0 means that the size is
        // not compared. The hash runs over the whole buffer with its sector padding, not over the
        // first `size` bytes.
        const uint32_t stock = f.expected_sha256 && (f.expected_size == 0 || f.expected_size == size) &&
                                       hex(h.data(), 32) == f.expected_sha256
                                   ? 1
                                   : 0;
        // Mode 1 insists on the expected content. A file without an expected hash has nothing to
        // differ from and passes in both modes.
        if (!stock && request.mode == 1 && f.expected_sha256)
            throw std::runtime_error(record.error = std::string(f.path) + ": differs from the original disc");
        const uint32_t length = uint32_t(buffer.size());
        // The buffer may be moved away here, which is why its length and hash are taken
        // beforehand.
        const uint32_t blob = add_blob(sink, buffer.data(), length, &h, &buffer);
        pack->files.push_back({lba, size, length, stock, blob});
        if (request.derive) {
            const size_t before = pack->derived.size();
            // Stays valid while the callback emits more blobs: growing blob_buffers moves the
            // inner vectors, but their heap blocks stay where they are.
            const uint8_t* bytes = pack->blob_bytes(blob);
            if (!request.derive(&sink, i, bytes, length, stock, request.user)) {
                record.error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
                throw std::runtime_error(record.error);
            }
            // psx_resident_emit accepts any index below the file count, so a callback for file i
            // that names another file is caught here.
            for (size_t d = before; d < pack->derived.size(); ++d)
                if (pack->derived[d].file != i)
                    throw std::runtime_error(record.error = std::string(f.path) + ": derived blob names another file");
        }
    }
    index_lba(*pack);
    return pack;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void json_string(std::string& out, const std::string& text) {
    out += '"';
    // Unsigned, so that bytes from 0x80 up are not taken for control characters; they pass through
    // unchanged.
    for (unsigned char c : text) {
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += char(c);
        }
    }
    out += '"';
}

// Copies all or nothing, so a caller never gets cut-off JSON. Room for the terminator is needed:
// the two characters "[]" take a capacity of 3.
int copy_report(const std::string& text, char* out, uint32_t capacity) {
    if (!out || text.size() >= capacity) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

struct CdReadContext {
    uint32_t guest_address, bytes, lba;
    const uint8_t* data;
};

// Gets its CdReadContext through the void pointer that psx_mod_resident_cd_read hands over along
// with it.
int resident_cd_copy(void* context) {
    if (psx_mod_host_output_scope()) return 0;
    const CdReadContext& c = *static_cast<const CdReadContext*>(context);
    return dma_host_cdrom_write(c.guest_address, c.data, c.bytes, int32_t(c.lba));
}

}  // namespace

// A pack's files are held in whole sectors, as the disc view lays them out
// (that of the disc the files were laid out on: another disc of the set
// holds its own files at those sectors).
int resident_serve_sector(int32_t lba) {
    // The negative case must go first: cast to unsigned, it would look like a very high sector.
    if (lba < 0 || records().empty() || psx_mod_host_output_scope()) return 0;
    if (!mod_disc_layout_mounted(runtime_mods())) return 0;
    // The first pack that holds the sector decides. If the drive does not take the sector, the
    // search ends without trying the others, and the event and counter are left alone.
    for (const auto& r : records()) {
        uint32_t index = 0;
        const uint8_t* sector = psx_resident_find_lba(r->pack.get(), uint32_t(lba), 2048, &index);
        if (!sector) continue;
        if (!cdrom_resident_feed_sector(lba, sector)) return 0;
        psx_resident_record("cd_sector", index, uint32_t(lba), 2048, 1);
        psx_mod_counter_add("resident.served_sectors", 1);
        return 1;
    }
    return 0;
}

// Frees the packs, so pointers obtained from psx_resident_prepare are dead afterwards.
void resident_reset_for_tests() {
    records().clear();
    s_event_total = 0;
    for (ResidentEvent& e : s_events) e = ResidentEvent{};
}

}  // namespace FennrelV4


extern "C" {

void mod_runtime_register_resident_hooks(void) { g_psx_core_hooks.mod_resident_sector = FennrelV4::resident_serve_sector; }

// Returns a pack that its record owns; the caller must not free it. A later call with the same
// title and format frees it first, even if that call then fails, so older pointers into the pack
// must be dropped by then. Null means an invalid request or a failure, which the record's error
// text explains in the second case.
PSXResidentPack* psx_resident_prepare(const PSXResidentRequest* request) {
    using namespace FennrelV4;
    if (!valid_request(request)) {
        psx_mod_counter_add("resident.invalid_request", 1);
        return nullptr;
    }
    ModDiscReadSession session;
    const auto t0 = std::chrono::steady_clock::now();
    Record* record = nullptr;
    for (const auto& r : records())
        if (r->title == request->title && r->format == request->format) record = r.get();
    if (!record) {
        records().push_back(std::make_unique<Record>());
        record = records().back().get();
        record->title = request->title;
        record->format = request->format;
    }
    record->pack.reset();
    record->error.clear();
    record->path.clear();
    try {
        const std::string fingerprint = mod_runtime_fingerprint();
        const Digest key = cache_key(*request, fingerprint);
        std::string reason;
        bool want_write = false;
        std::unique_ptr<PSXResidentPack> pack;
        fs::path file;
        // Without a fingerprint the key would not tell one set of mods from another, so the cache
        // is neither read nor written.
        if (!fingerprint.empty()) {
            try {
                // The name carries the first 16 bytes of the key as 32 digits, the form
                // own_pack_name looks for; the full key is compared inside the file.
                file = fs::path(resident_cache_folder(request->title)) /
                       (std::string(request->format) + "-" + hex(key.data(), 16) + ".pack");
                record->path = file.string();
                pack = resident_load_pack(file, key, request->file_count);
                // A pack can be intact and still not fit the mounted disc: if a file now has
                // another start sector or size, the cached pack is dropped and built anew.
                for (uint32_t i = 0; pack && i < request->file_count; ++i) {
                    uint32_t lba = 0, size = 0;
                    if (!psx_mod_disc_file_extent(request->files[i].path, &lba, &size) || lba != pack->files[i].lba ||
                        size != pack->files[i].size)
                        pack.reset();
                }
                std::error_code ec;
                // Counts a cache entry that exists but could not be used. A missing file is an
                // ordinary first run and is not counted.
                if (!pack && fs::symlink_status(file, ec).type() != fs::file_type::not_found && !ec)
                    psx_mod_counter_add("resident.cache_rejected", 1);
                want_write = true;
            } catch (const std::exception& e) {
                // Trouble with the cache is not fatal: the pack is then built from the disc and
                // kept in memory, with this reason in the state text.
                reason = e.what();
                want_write = false;
                pack.reset();
            }
        }
        if (pack) {
            record->state = "verified";
            std::error_code ec;
            // Marks the pack as recently used, since prune goes by this time; a failure to set it
            // is ignored.
            fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
            prune(file, request->format, request->keep ? request->keep : 3);
            psx_mod_counter_add("resident.verified", 1);
        } else {
            pack = build_pack(*request, *record);
            if (want_write) {
                // A failed write gives up the cache file but not the pack, which is already
                // complete in memory.
                try {
                    write_pack(file, *pack, key);
                    prune(file, request->format, request->keep ? request->keep : 3);
                } catch (const std::exception& e) {
                    reason = e.what();
                }
            }
            if (!reason.empty()) {
                record->state = "prepared (memory only: " + reason + ")";
                psx_mod_counter_add("resident.cache_write_failed", 1);
            } else {
                record->state = want_write ? "prepared" : "prepared (uncached: no mod plan)";
            }
            psx_mod_counter_add("resident.prepared", 1);
        }
        record->pack = std::move(pack);
    } catch (const std::exception& e) {
        record->pack.reset();
        record->state = "failed";
        // build_pack may have left a text naming the file; it is kept in preference to the
        // exception's.
        if (record->error.empty()) record->error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
    }
    record->ms = ms_since(t0);
    return record->pack.get();
}

// Called from the derive callback. Exceptions end here and become a 0, with the text in the sink
// for build_pack to report. A null `data` is allowed for an empty blob, and `params`, when given,
// must hold four words.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, uint32_t tag, const uint32_t* params,
                      const uint8_t* data, uint32_t length) {
    if (!sink || file_index >= sink->file_count || (!data && length != 0)) return 0;
    try {
        // Gives an empty blob a valid address to pass on.
        static const uint8_t kNone = 0;
        const uint32_t blob = FennrelV4::add_blob(*sink, data ? data : &kNone, length, nullptr, nullptr);
        PSXResidentDerived d{file_index, tag, {0, 0, 0, 0}, blob};
        if (params) std::copy(params, params + 4, d.params);
        sink->pack->derived.push_back(d);
        return 1;
    } catch (const std::exception& e) {
        sink->error = e.what();
        return 0;
    }
}

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* length) {
    if (!pack || index >= pack->files.size()) return nullptr;
    const PSXResidentFile& f = pack->files[index];
    if (size) *size = f.size;
    if (length) *length = f.length;
    return pack->blob_bytes(f.blob);
}

// 0 is also the answer for a null pack or a bad index.
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

// Finds the last file that starts at or before `lba`, then requires the whole range to lie inside
// it. With a 4096-byte file at 100, a request for 2048 bytes at 101 gets offset 2048; at 102
// nothing is left and the result is null. A range running on into the next file is refused too.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file_index) {
    if (!pack || pack->lba_index.empty()) return nullptr;
    const auto it = std::upper_bound(pack->lba_index.begin(), pack->lba_index.end(), lba,
                                     [&](uint32_t want, uint32_t i) { return want < pack->files[i].lba; });
    if (it == pack->lba_index.begin()) return nullptr;
    const uint32_t index = *(it - 1);
    const PSXResidentFile& f = pack->files[index];
    // Computed in 64 bits, since a distance of 2097152 sectors or more times 2048 does not fit in
    // 32.
    const uint64_t off = uint64_t(lba - f.lba) * 2048;
    if (f.length < off || f.length - off < bytes) return nullptr;
    if (file_index) *file_index = index;
    return pack->blob_bytes(f.blob) + off;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

// `params` must have room for 16 bytes. Output pointers may be null and stay unwritten when the
// index is out of range.
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    void* params, uint32_t* size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const PSXResidentDerived& d = pack->derived[index];
    if (file) *file = d.file;
    if (tag) *tag = d.tag;
    if (params) std::memcpy(params, d.params, sizeof d.params);
    if (size) *size = pack->blobs[d.blob].size;
    return pack->blob_bytes(d.blob);
}

// Hashes the ranges in the given order as one stream. `end` is exclusive, so an empty range adds
// nothing, while a reversed one fails the whole test. The expected hash must be in lower case.
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected_sha256) {
    if (!ranges || !expected_sha256 || count == 0) return 0;
    PsxSha256Context c;
    psx_sha256_init(&c);
    for (uint32_t i = 0; i < count; ++i) {
        const PSXResidentGuestRange& r = ranges[i];
        if (r.end < r.begin) return 0;
        uint8_t piece[256];
        for (uint32_t a = r.begin; a < r.end;) {
            // A range of 600 bytes goes through in pieces of 256, 256 and 88.
            const uint32_t n = std::min<uint32_t>(256, r.end - a);
            for (uint32_t k = 0; k < n; ++k) piece[k] = uint8_t(psx_mod_read_byte(a + k));
            psx_sha256_update(&c, piece, n);
            a += n;
        }
    }
    Digest d;
    psx_sha256_final(&c, d.data());
    return FennrelV4::hex(d.data(), 32) == expected_sha256 ? 1 : 0;
}

int psx_mod_resident_cd_read(uint32_t guest_address, const uint8_t* data, uint32_t lba, uint32_t sectors) {
    // 2097151 is the largest count whose byte size fits in 32 bits; one sector more would make
    // sectors * 2048 wrap to 0.
    if (psx_mod_host_output_scope() || guest_address % 4 != 0 || sectors == 0 || sectors > 2097151 || !data) return 0;
    FennrelV4::CdReadContext context{guest_address, sectors * 2048, lba, data};
    // Points at the last sector of the read: for 3 sectors that is data + 4096.
    return cdrom_resident_complete_read(int32_t(lba), sectors, data + size_t(sectors - 1) * 2048,
                                        FennrelV4::resident_cd_copy, &context);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data) {
    if (psx_mod_host_output_scope()) return 0;
    return cdrom_resident_feed_sector(int32_t(lba), data);
}

void psx_resident_record(const char* op, uint32_t file, uint32_t lba, uint32_t bytes, int served) {
    using namespace FennrelV4;
    const uint64_t seq = s_event_total++;
    // Overwrites the oldest event once the ring is full. The frame is 0 when the weak counter has
    // no definition.
    s_events[seq % kEventSlots] = {seq,  &s_frame_count ? s_frame_count : 0, psx_get_cycle_count(),
                                   op && *op ? op : "?", file, lba, bytes, uint8_t(served ? 1 : 0)};
}

int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries) {
    using namespace FennrelV4;
    std::vector<const ResidentEvent*> picked;
    const uint64_t span = std::min<uint64_t>(s_event_total, kEventSlots);
    // Walks back from the newest event, so max_entries keeps the latest matches; the output loop
    // then runs in reverse to list them oldest first.
    for (uint64_t k = 0; k < span && picked.size() < max_entries; ++k) {
        const ResidentEvent& e = s_events[(s_event_total - 1 - k) % kEventSlots];
        if (e.frame >= frame_lo && e.frame <= frame_hi) picked.push_back(&e);
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)s_event_total,
                  kEventSlots);
    std::string text = buf;
    for (size_t i = picked.size(); i-- > 0;) {
        const ResidentEvent& e = *picked[i];
        std::snprintf(buf, sizeof buf, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                      (unsigned long long)e.frame, (unsigned long long)e.cycle);
        text += buf;
        json_string(text, e.op ? e.op : "?");
        // The file index is printed as signed, so 0xFFFFFFFF appears as -1.
        std::snprintf(buf, sizeof buf, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", int32_t(e.file), e.lba,
                      e.bytes, unsigned(e.served), i > 0 ? "," : "");
        text += buf;
    }
    text += "]}";
    return copy_report(text, out, capacity);
}

int psx_resident_status_json(char* out, uint32_t capacity) {
    using namespace FennrelV4;
    std::string text = "[";
    bool first = true;
    for (const auto& r : records()) {
        if (!first) text += ",";
        first = false;
        text += "{\"title\":";
        json_string(text, r->title);
        text += ",\"format\":";
        json_string(text, r->format);
        text += ",\"state\":";
        json_string(text, r->state);
        text += ",\"error\":";
        json_string(text, r->error);
        text += ",\"path\":";
        json_string(text, r->path);
        // Null after a failed prepare; the numbers are then 0, while the texts still tell what
        // happened.
        const PSXResidentPack* p = r->pack.get();
        char buf[200];
        std::snprintf(buf, sizeof buf, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      p ? uint32_t(p->files.size()) : 0u, p ? p->modified : 0u, p ? uint32_t(p->derived.size()) : 0u,
                      p ? uint32_t(p->blobs.size()) : 0u, p ? (unsigned long long)p->data_size() : 0ull, r->ms);
        text += buf;
    }
    text += "]";
    return copy_report(text, out, capacity);
}

}  // extern "C"
