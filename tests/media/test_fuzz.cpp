// Seeded mutation runs over the cue parser, the ISO9660 reader and the CHD
// reader: whatever the bytes, every call returns and no sanitizer fires.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "media/chd_fixture.h"
#include "media/cue_sheet.h"
#include "media/disc_fixture.h"
#include "media/iso_reader.h"

using namespace disc_fixture;

namespace {

// Reads a little of everything an opened image offers.
void exercise(PS1::ISOReader& r, std::mt19937& rng) {
    // Larger than a sector of either kind. Its size also caps the two ReadFile calls below,
    // whatever size a damaged record claims.
    std::vector<uint8_t> buf(8192);
    const uint32_t count = r.GetSectorCount();
    // Both ends of the disc, the descriptor sector 16, the first LBA past the end and a random
    // one. With no sectors count - 1 would wrap, so 0 takes its place. Results are dropped, since
    // a refused read is as good as a successful one here.
    for (uint32_t lba : {0u, 16u, count ? count - 1 : 0u, count, uint32_t(rng())}) {
        r.ReadSector(lba, buf.data());
        r.ReadRawSector(lba, buf.data());
        uint8_t q[12];
        bool valid;
        r.ReadSubChannelQ(lba, q, &valid);
    }
    r.ListFiles("");
    r.ListFiles("DATA");
    PS1::ISOFileEntry e;
    r.FindFile("DATA/MOVIE.STR", e);
    r.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
    r.ReadFile("SLUS_000.01", buf.data(), buf.size());
    r.GetFileSize("DATA");
}

// Whole keywords, separators, times and extreme numbers. Random bytes seldom spell these, so
// inserting them keeps many mutated sheets close to real cue text.
const char* const kCueTokens[] = {
    "FILE ", "TRACK ", "INDEX ", "PREGAP ", "POSTGAP ", "REM ", "\"", "\n", "\r\n", ":", " 00:00:00",
    " 99:59:74", "-1", "+7", "2147483647", "99999999999999", "MODE1/2352", "MODE2/2336", "AUDIO", "BINARY",
    "WAVE", "\\", "/", "game.bin", "\t", "01", "00",
};

std::string mutate_text(std::string s, std::mt19937& rng) {
    const int ops = 1 + int(rng() % 4);
    for (int i = 0; i < ops; ++i) {
        // Drawn again for each edit because the length changes. It may equal s.size(), which
        // insert and erase accept as the end of the string; the byte overwrite has to exclude it.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
            case 0:
                if (!s.empty() && at < s.size()) s[at] = char(rng());
                break;
            case 1: s.insert(at, kCueTokens[rng() % std::size(kCueTokens)]); break;
            case 2: s.erase(at, rng() % 16); break;
            case 3: {  // duplicate a line
                // b is the newline before the line, not its first character. With lines A, B and C
                // and at on the B, the copy is newline, B, newline, so a blank line comes along
                // with it. A last line without a newline is not duplicated.
                size_t b = s.rfind('\n', at ? at - 1 : 0);
                b = b == std::string::npos ? 0 : b;
                size_t e = s.find('\n', at);
                if (e != std::string::npos) s.insert(e + 1, s.substr(b, e - b + 1));
                break;
            }
            default:  // swap a digit for a long number
                // Only the first digit from at onwards is replaced: the first 0 of INDEX 01 can
                // become 4294967295, giving INDEX 42949672951. With no digit left, the edit does
                // nothing.
                for (size_t j = at; j < s.size(); ++j)
                    if (s[j] >= '0' && s[j] <= '9') {
                        s.replace(j, 1, std::to_string(rng()));
                        break;
                    }
        }
    }
    return s;
}

// FENNREL_FUZZ_ITERATIONS and FENNREL_FUZZ_SEED lengthen or vary a run by hand.
int iterations() {
    const char* v = std::getenv("FENNREL_FUZZ_ITERATIONS");
    return v && *v ? std::atoi(v) : 400;
}

uint32_t seed(uint32_t fixed) {
    const char* v = std::getenv("FENNREL_FUZZ_SEED");
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 10)) : fixed;
}

std::string text_of(const std::filesystem::path& p) {
    const Bytes b = read_file(p);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(MediaFuzz, CueSheets) {
    TempDir dir("fuzzcue");
    make_one_file_cue(dir.path());
    make_two_file_cue(dir.path());
    make_wave_cue(dir.path());
    const std::vector<std::string> corpus = {
        text_of(dir / "game.cue"),
        text_of(dir / "split.cue"),
        "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:02\n"
        "TRACK 02 AUDIO\nPREGAP 00:00:10\nINDEX 00 00:00:30\nINDEX 01 00:00:40\n",
        "FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
    };
    std::mt19937 rng(seed(20261214));
    for (int i = 0, n = iterations(); i < n; ++i) {
        // Each round mutates a fresh copy of a corpus sheet, so damage does not pile up. f.cue
        // sits beside the fixture images, so FILE names that survive can still resolve to them.
        const std::string text = mutate_text(corpus[rng() % corpus.size()], rng);
        write_text(dir / "f.cue", text);
        SCOPED_TRACE(text);
        FennrelV4::CueSheet sheet = FennrelV4::parse_cue_sheet(dir / "f.cue");
        // ok is expected for every mutated text; whether the sheet describes a usable disc is
        // decided by Open, which may refuse it below.
        ASSERT_TRUE(sheet.ok);
        FennrelV4::resolve_disc_path(dir / "f.cue");
        PS1::ISOReader r;
        if (r.Open((dir / "f.cue").string())) {
            // The spans cover the disc without holes, in order.
            uint64_t next = 0;
            while (next < r.GetSectorCount()) {
                auto span = r.SpanForLBA(uint32_t(next));
                ASSERT_TRUE(span.has_value()) << next;
                ASSERT_EQ(span->first_lba, next);
                next += span->count;
            }
            exercise(r, rng);
        } else {
            EXPECT_STRNE(r.LastError(), "");
        }
    }
}

TEST(MediaFuzz, ISO9660Volumes) {
    TempDir dir("fuzziso");
    IsoBuilder b = standard_volume();
    const Bytes clean = b.build();
    const size_t meta_begin = 16 * kUser;
    const size_t meta_end = (size_t(b.lba_of("DATA")) + 1) * kUser;  // descriptor and directories
    std::mt19937 rng(seed(9660));
    for (int i = 0, n = iterations(); i < n; ++i) {
        Bytes img = clean;
        const int ops = 1 + int(rng() % 8);
        for (int k = 0; k < ops; ++k) {
            // put_733 writes eight bytes, the number in both byte orders, so the last eight
            // positions are left out to keep it inside the metadata.
            const size_t at = meta_begin + rng() % (meta_end - meta_begin - 8);
            switch (rng() % 4) {
                case 0: img[at] = uint8_t(rng()); break;
                case 1: img[at] = uint8_t(rng() % 2 ? 0 : 0xFF); break;
                case 2: put_733(&img[at], rng()); break;
                default: put_733(&img[at], uint32_t(rng() % 64)); break;
            }
        }
        // The volume has 28 sectors and loses at most 8, so the descriptor at sector 16 stays
        // while extents recorded near the end may point past the file.
        if (rng() % 8 == 0) img.resize(img.size() - kUser * (1 + rng() % 8));  // truncated image
        write_file(dir / "f.iso", img);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open((dir / "f.iso").string())) << r.LastError();
        exercise(r, rng);
    }
}

TEST(MediaFuzz, CHDImages) {
    TempDir dir("fuzzchd");
    const auto cue = make_one_file_cue(dir.path());
    std::vector<Bytes> corpus;
    for (const char* codec : {"cdzl", "cdlz", "cdfl", "none"}) {
        std::string log;
        ASSERT_TRUE(chd_fixture::chdman_createcd(cue, dir / "c.chd", codec, 8, &log)) << log;
        corpus.push_back(read_file(dir / "c.chd"));
    }
    {
        PS1::ISOReader src;
        ASSERT_TRUE(src.Open(cue.string()));
        corpus.push_back(chd_fixture::write_cdzs_chd(src, 3));
    }
    std::mt19937 rng(seed(5));
    Bytes sector(kRaw);
    for (int i = 0, n = iterations(); i < n; ++i) {
        Bytes img = corpus[rng() % corpus.size()];
        // The regions: header, metadata and hunks (between the header and
        // the map, or after the map in an uncompressed file), and the map.
        const size_t map_at = size_t(std::min<uint64_t>(chd_fixture::be(&img[40], 8), img.size() - 8));
        const int ops = 1 + int(rng() % 4);
        for (int k = 0; k < ops; ++k) {
            // put_be writes four bytes, so no range reaches closer than four bytes to the end.
            // map_at is at most img.size() - 8, which keeps the divisor of the third range at 1 or
            // more.
            size_t at;
            switch (rng() % 3) {
                case 0: at = rng() % 124; break;
                case 1: at = 124 + rng() % (img.size() - 124 - 8); break;
                default: at = map_at + rng() % (img.size() - map_at - 7); break;
            }
            switch (rng() % 4) {
                case 0: img[at] = uint8_t(rng()); break;
                case 1: img[at] ^= uint8_t(1u << (rng() % 8)); break;
                case 2: chd_fixture::put_be(&img[at], rng(), 4); break;
                default: chd_fixture::put_be(&img[at], rng() % 64, 4); break;
            }
        }
        if (rng() % 8 == 0) img.resize(rng() % img.size());
        write_file(dir / "f.chd", img);
        PS1::ISOReader r;
        if (!r.Open((dir / "f.chd").string())) {
            EXPECT_STRNE(r.LastError(), "");
            continue;
        }
        // A damaged header may claim a huge disc, so the sweep is capped. The source disc has 255
        // sectors and is still read whole when its count survives.
        for (uint32_t lba = 0; lba < std::min<uint32_t>(r.GetSectorCount(), 400); ++lba) {
            r.ReadRawSector(lba, sector.data());
            r.ReadSector(lba, sector.data());
        }
        exercise(r, rng);
    }
}
