// Small disc images made by the tests themselves: an ISO9660 builder for
// 2048-byte user data, wrappers that turn it into raw Mode 2 Form 1 or Mode 1
// sectors, audio sectors, and file helpers. Header-only so any test folder
// can build its own fixtures.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "media/iso_builder.h"
#include "../temp_folder.h"  // also from the benchmarks, without tests/ on their path

namespace disc_fixture {

using Bytes = std::vector<uint8_t>;
constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;

// A deterministic byte pattern, so reads can be checked byte for byte.
inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

using disc_image::IsoBuilder;
using disc_image::put_723;
using disc_image::put_733;
using disc_image::put_be32;
using disc_image::put_le32;
using disc_image::to_bcd;
using disc_image::to_raw;

// `count` audio sectors of a pattern (no sync, no header).
inline Bytes audio_sectors(size_t count, uint32_t seed) { return pattern(count * kRaw, seed); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void write_file(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A fresh temporary directory, removed again at the end.
class TempDir {
public:
    explicit TempDir(const std::string& tag) : folder_("fennrel_" + tag + "_") {}
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_.path() / name; }

private:
    fennrel_test::TempFolder folder_;
};

// The standard PS1-like volume: SYSTEM.CNF, a boot executable stand-in and a
// nested file.
inline IsoBuilder standard_volume(const std::string& volume_id = "MY DISC") {
    IsoBuilder b(volume_id);
    b.add_file("SYSTEM.CNF", Bytes{'B', 'O', 'O', 'T', ' ', '=', ' ', 'c', 'd', 'r', 'o', 'm', ':', '\\', 'S', 'L',
                                   'U', 'S', '_', '0', '0', '0', '.', '0', '1', ';', '1', '\r', '\n', 'T', 'C', 'B',
                                   ' ', '=', ' ', '4', '\r', '\n'});
    b.add_file("SLUS_000.01", pattern(5000, 1));
    b.add_file("DATA/MOVIE.STR", pattern(3000, 2));
    return b;
}

// The standard fixtures. Each writes its files into `dir` and returns the
// path to hand to the reader.
//
// One file, three tracks ("game.cue" over "game.bin", 255 raw sectors):
//   track 1 MODE2/2352 data at 0..29 (standard_volume),
//   track 2 AUDIO: INDEX 00 at 30, INDEX 01 at 180, audio to 224,
//   track 3 AUDIO: INDEX 00 at 225, INDEX 01 at 235, audio to 254.
inline std::filesystem::path make_one_file_cue(const std::filesystem::path& dir) {
    IsoBuilder iso = standard_volume();
    iso.pad_sectors(2);  // 28 sectors of volume (path tables included), 30 in all
    Bytes user = iso.build();
    write_file(dir / "game.bin", concat({to_raw(user, 0), audio_sectors(225 - 30, 2), audio_sectors(30, 3)}));
    write_text(dir / "game.cue",
               "FILE \"game.bin\" BINARY\r\n"
               "  TRACK 01 MODE2/2352\r\n"
               "    INDEX 01 00:00:00\r\n"
               "  TRACK 02 AUDIO\r\n"
               "    INDEX 00 00:00:30\r\n"
               "    INDEX 01 00:02:30\r\n"
               "  TRACK 03 AUDIO\r\n"
               "    INDEX 00 00:03:00\r\n"
               "    INDEX 01 00:03:10\r\n");
    return dir / "game.cue";
}

// Two files ("split.cue"): "split (Track 1).bin" holds 30 raw data sectors;
// "split (Track 2).bin" 20 audio sectors after a PREGAP of 00:02:00, so LBAs
// 30..179 are a gap that no file stores and track 2 starts at 180.
inline std::filesystem::path make_two_file_cue(const std::filesystem::path& dir) {
    IsoBuilder iso = standard_volume();
    iso.pad_sectors(2);
    write_file(dir / "split (Track 1).bin", to_raw(iso.build(), 0));
    write_file(dir / "split (Track 2).bin", audio_sectors(20, 4));
    write_text(dir / "split.cue",
               "FILE \"split (Track 1).bin\" BINARY\n"
               "  TRACK 01 MODE2/2352\n"
               "    INDEX 01 00:00:00\n"
               "FILE \"split (Track 2).bin\" BINARY\n"
               "  TRACK 02 AUDIO\n"
               "    PREGAP 00:02:00\n"
               "    INDEX 01 00:00:00\n");
    return dir / "split.cue";
}

// A 2048-byte ISO image ("game.iso") of standard_volume().
inline std::filesystem::path make_iso(const std::filesystem::path& dir, const std::string& volume_id = "MY DISC") {
    write_file(dir / "game.iso", standard_volume(volume_id).build());
    return dir / "game.iso";
}

// A sheet whose only FILE is not on disk.
inline std::filesystem::path make_missing_file_cue(const std::filesystem::path& dir) {
    write_text(dir / "missing.cue", "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "missing.cue";
}

// A sheet of WAVE files.
inline std::filesystem::path make_wave_cue(const std::filesystem::path& dir) {
    write_file(dir / "song.wav", Bytes(44 + 2352, 0));
    write_text(dir / "wave.cue", "FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    return dir / "wave.cue";
}

}  // namespace disc_fixture
