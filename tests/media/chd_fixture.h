// CHD images for tests, made from the cue/bin fixtures of disc_fixture.h:
// by Debian's chdman (createcd, any codec it offers), or by the small writer
// below for what chdman 0.251 cannot make (the CD Zstandard codec) and for
// crafted files. Header-only, like disc_fixture.h.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/cd_ecc.h"
#include "media/chd/chd_bits.h"
#include "disc_fixture.h"
#include "media/iso_reader.h"

extern char** environ;

namespace chd_fixture {

using disc_fixture::Bytes;

// Runs chdman with `args`; true when it exits with status 0. Its output
// goes to `log_path`.
inline bool run_chdman(std::vector<std::string> args, const std::filesystem::path& log_path) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "chdman", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = -1;
    if (rc == 0) waitpid(pid, &status, 0);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs chdman createcd on `cue` and checks the result with chdman verify;
// true when both succeed. `codec` is chdman's name ("none", "cdzl", "cdlz",
// "cdfl", "zlib", ...). chdman 0.251 writes a hunk map its own verify
// rejects when a file has fewer than about ten hunks, so fixtures keep
// their discs long enough.
inline bool chdman_createcd(const std::filesystem::path& cue, const std::filesystem::path& out,
                            const std::string& codec, uint32_t hunk_frames, std::string* log = nullptr) {
    const std::filesystem::path log_path = out.string() + ".log";
    std::filesystem::remove(log_path);
    bool ok = run_chdman({"chdman", "createcd", "-f", "-i", cue.string(), "-o", out.string(), "-c", codec, "-hs",
                          std::to_string(hunk_frames * 2448)},
                         log_path);
    if (ok && codec != "none") ok = run_chdman({"chdman", "verify", "-i", out.string()}, log_path);
    if (log) {
        const Bytes b = disc_fixture::read_file(log_path);
        *log = std::string(b.begin(), b.end());
    }
    return ok;
}

inline void put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

inline uint64_t be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

class BitWriter {
public:
    void put(uint64_t v, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) out_.push_back(0);
            if ((v >> i) & 1) out_.back() |= uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    const Bytes& bytes() const { return out_; }

private:
    Bytes out_;
    uint64_t used_ = 0;
};

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr uint32_t kTagCdZstd = 0x63647A73;  // "cdzs"
constexpr uint32_t kTagZstd = 0x7A737464;    // "zstd"

// Writes a CHD v5 CD image of the disc `reader` has open, every hunk in the
// CD Zstandard codec (or, with kTagZstd, in plain Zstandard), with chdman's
// track metadata and padding. A hunk equal to an earlier one is stored as a
// copy of it, so the map holds both kinds. Another `codec_tag` only names
// the codec in the header (crafted files). `old_metadata` writes the older
// track entries (CHTR: no pregap fields).
inline Bytes write_cdzs_chd(PS1::ISOReader& reader, uint32_t hunk_frames, uint32_t codec_tag = kTagCdZstd,
                            bool old_metadata = false) {
    constexpr uint32_t kFrame = 2448;
    // The frames: every track's sectors from its pregap on, audio big-endian,
    // padded to 4 frames; subcode left zero. Data-less pregaps (no file
    // stores them) are left out like chdman does for cue PREGAP lines.
    Bytes frames;
    std::string meta_text;
    std::vector<std::string> metas;
    const auto& tracks = reader.Tracks();
    for (size_t t = 0; t < tracks.size(); ++t) {
        const uint32_t begin = tracks[t].pregap_lba;
        const uint32_t end = t + 1 < tracks.size() ? tracks[t + 1].pregap_lba : reader.GetSectorCount();
        uint32_t first = begin;
        // A pregap that no file stores reads as zeros and is not written.
        const auto span = reader.SpanForLBA(begin);
        uint32_t gap = 0;
        if (span && span->segment < 0) {
            gap = span->count;
            first = begin + gap;
        }
        for (uint32_t lba = first; lba < end; ++lba) {
            uint8_t s[2352];
            reader.ReadRawSector(lba, s);
            if (tracks[t].audio)
                for (int i = 0; i < 2352; i += 2) std::swap(s[i], s[i + 1]);
            frames.insert(frames.end(), s, s + 2352);
            frames.insert(frames.end(), 96, 0);
        }
        const uint32_t count = end - first;
        while ((frames.size() / kFrame) % 4) frames.insert(frames.end(), kFrame, 0);
        const uint32_t pregap = gap ? gap : tracks[t].start_lba - begin;
        uint8_t head[2352] = {};
        const bool mode1 = !tracks[t].audio && reader.ReadRawSector(tracks[t].start_lba, head) && head[15] == 1;
        const std::string type = tracks[t].audio ? "AUDIO" : mode1 ? "MODE1_RAW" : "MODE2_RAW";
        metas.push_back("TRACK:" + std::to_string(tracks[t].number) + " TYPE:" + type +
                        " SUBTYPE:NONE FRAMES:" + std::to_string(count));
        if (!old_metadata)
            metas.back() += " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + (gap ? "" : "V") + type +
                            " PGSUB:NONE POSTGAP:0";
    }
    const uint32_t hunk_bytes = hunk_frames * kFrame;
    while (frames.size() % hunk_bytes) frames.insert(frames.end(), kFrame, 0);
    const uint32_t hunks = uint32_t(frames.size() / hunk_bytes);

    Bytes file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(&file[8], 124, 4);
    put_be(&file[12], 5, 4);
    put_be(&file[16], codec_tag, 4);
    put_be(&file[32], frames.size(), 8);
    put_be(&file[56], hunk_bytes, 4);
    put_be(&file[60], kFrame, 4);
    // Metadata right after the header, as a linked list.
    for (size_t i = 0; i < metas.size(); ++i) {
        const size_t at = file.size();
        if (i == 0) put_be(&file[48], at, 8);
        Bytes e(16, 0);
        put_be(&e[0], old_metadata ? 0x43485452 : 0x43485432, 4);  // CHTR or CHT2
        put_be(&e[4], metas[i].size() + 1, 4);
        put_be(&e[8], i + 1 < metas.size() ? at + 16 + metas[i].size() + 1 : 0, 8);
        file.insert(file.end(), e.begin(), e.end());
        file.insert(file.end(), metas[i].begin(), metas[i].end());
        file.push_back(0);
    }
    const uint64_t first_offset = file.size();
    struct Entry {
        uint32_t kind, length;
        uint64_t offset;
        uint16_t crc;
    };
    std::vector<Entry> map;
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* hunk = &frames[size_t(h) * hunk_bytes];
        const uint16_t crc = PS1::chd::crc16(hunk, hunk_bytes);
        bool copied = false;
        for (uint32_t k = 0; k < h && !copied; ++k) {
            if (std::memcmp(hunk, &frames[size_t(k) * hunk_bytes], hunk_bytes) == 0) {
                map.push_back({5, 0, k, 0});
                copied = true;
            }
        }
        if (copied) continue;
        // Like chdman: a frame with the sync pattern and intact parity is
        // stored without both, its bit set in the leading flags.
        Bytes sectors, sub, flags((hunk_frames + 7) / 8, 0);
        for (uint32_t f = 0; f < hunk_frames; ++f) {
            const uint8_t* sector = hunk + f * kFrame;
            const size_t at = sectors.size();
            sectors.insert(sectors.end(), sector, sector + 2352);
            if (std::memcmp(sector, kSync, sizeof kSync) == 0 && PS1::cd_ecc_verify(sector)) {
                flags[f / 8] |= uint8_t(1u << (f % 8));
                std::memset(&sectors[at], 0, sizeof kSync);
                std::memset(&sectors[at + 0x81C], 0, 2352 - 0x81C);
            }
            sub.insert(sub.end(), hunk + f * kFrame + 2352, hunk + (f + 1) * kFrame);
        }
        auto zstd = [](const Bytes& in) {
            Bytes out(ZSTD_compressBound(in.size()));
            out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
            return out;
        };
        if (codec_tag == kTagZstd) {
            const Bytes whole = zstd(Bytes(hunk, hunk + hunk_bytes));
            map.push_back({0, uint32_t(whole.size()), file.size(), crc});
            file.insert(file.end(), whole.begin(), whole.end());
            continue;
        }
        const Bytes base = zstd(sectors), subz = zstd(sub);
        Bytes stored = flags;
        const int len_bytes = hunk_bytes < 65536 ? 2 : 3;
        stored.resize(stored.size() + len_bytes);
        put_be(&stored[stored.size() - len_bytes], base.size(), len_bytes);
        stored.insert(stored.end(), base.begin(), base.end());
        stored.insert(stored.end(), subz.begin(), subz.end());
        map.push_back({0, uint32_t(stored.size()), file.size(), crc});
        file.insert(file.end(), stored.begin(), stored.end());
    }

    // The map: every kind coded in 4 bits (sixteen codes of length 4), then
    // lengths, checksums and copy targets.
    BitWriter bits;
    for (int i = 0; i < 16; ++i) bits.put(4, 4);
    for (const Entry& e : map) bits.put(e.kind, 4);
    uint16_t map_crc = 0xFFFF;
    for (const Entry& e : map) {
        if (e.kind == 0) {
            bits.put(e.length, 24);
            bits.put(e.crc, 16);
        } else {
            bits.put(e.offset, 32);
        }
        uint8_t rec[12];
        rec[0] = uint8_t(e.kind);
        put_be(rec + 1, e.length, 3);
        put_be(rec + 4, e.offset, 6);
        put_be(rec + 10, e.crc, 2);
        map_crc = PS1::chd::crc16(rec, 12, map_crc);
    }
    put_be(&file[40], file.size(), 8);
    Bytes head(16, 0);
    put_be(&head[0], bits.bytes().size(), 4);
    put_be(&head[4], first_offset, 6);
    put_be(&head[10], map_crc, 2);
    head[12] = 24;  // length bits
    head[13] = 32;  // copy-target bits
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), bits.bytes().begin(), bits.bytes().end());
    return file;
}

}  // namespace chd_fixture
