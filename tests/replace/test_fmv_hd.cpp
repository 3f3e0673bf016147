// HD movie frames: the index folder and its limits, matching a presented
// picture by its luma signature (tracking and search thresholds, shifts,
// sector stamps), sub-frame timing, and the decode cache's fallbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hd_pack_fixture.h"
#include "hostile_files.h"
#include "replace/fmv_hd/fmv_hd.h"

namespace {

using namespace hd_test;
using namespace std::chrono_literals;

constexpr int kW = 320, kH = 240;

// A flat grey picture, or a ramp (kind 1 left to right, 2 top to bottom).
std::vector<uint32_t> picture(int kind, int grey = 0) {
    std::vector<uint32_t> px(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t g = kind == 1 ? uint32_t(x * 255 / 319) : kind == 2 ? uint32_t(y * 255 / 239) : uint32_t(grey);
            px[size_t(y) * kW + x] = (g << 16) | (g << 8) | g;
        }
    return px;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// An index: its header fields, then signatures made from `pictures`.
struct Index {
    bool v3 = true;
    uint32_t cols = 8, rows = 6, per_source = 1, num = 0, den = 0, crop_h = kH;
    int32_t first = 0, last = 1000;
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<uint32_t> stamps;  // default 0, 1, 2, ...

    std::vector<uint8_t> header() const {
        std::vector<uint8_t> h(64, 0);
        std::memcpy(h.data(), v3 ? "FMVHD003" : "FMVHD002", 8);
        put32(h, 8, uint32_t(pictures.size()));
        put32(h, 12, cols), put32(h, 16, rows), put32(h, 20, per_source), put32(h, 24, num), put32(h, 28, den);
        put32(h, 32, kW), put32(h, 36, crop_h), put32(h, 40, 0), put32(h, 44, 0);
        put32(h, 48, uint32_t(-1)), put32(h, 52, uint32_t(-1));
        put32(h, 56, uint32_t(first)), put32(h, 60, uint32_t(last));
        return h;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b = header();
        std::vector<uint8_t> head = b;
        if (!v3) b.resize(56);
        for (const auto& p : pictures) {
            std::vector<uint8_t> sig;
            EXPECT_TRUE(FennrelV4::fmv_hd_signature(p.data(), kW, kH, kW, head.data(), 0, &sig));
            b.insert(b.end(), sig.begin(), sig.end());
        }
        if (v3)
            for (size_t i = 0; i < pictures.size(); ++i) {
                b.resize(b.size() + 4);
                put32(b, b.size() - 4, stamps.empty() ? uint32_t(i) : stamps[i]);
            }
        return b;
    }
};

class FmvHd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"PSX_FMV_HD_DIR", "PSX_FMV_HD_LEGACY"}) {
            const char* v = std::getenv(n);
            saved_.push_back({n, v ? v : "", v != nullptr});
        }
        setenv("PSX_FMV_HD_DIR", (dir_.path() / "fmv").c_str(), 1);
        unsetenv("PSX_FMV_HD_LEGACY");
        gpu_fmv_hd_shutdown();
    }
    void TearDown() override {
        gpu_fmv_hd_shutdown();
        for (const auto& s : saved_) {
            if (s.set) setenv(s.name, s.value.c_str(), 1);
            else unsetenv(s.name);
        }
    }
    fs::path movie(const std::string& name, const Index& index) {
        const fs::path m = dir_.path() / "fmv" / name;
        const std::vector<uint8_t> b = index.bytes();
        write_text(m / "index.bin", std::string(b.begin(), b.end()));
        return m;
    }
    void list(const std::string& text) { write_text(dir_.path() / "fmv" / "liste.txt", text); }
    static std::string json() {
        char b[1024];
        gpu_fmv_hd_debug_json(b, sizeof b);
        return b;
    }
    // Looks `px` up until an HD frame of colour `rgba` (first pixel) comes.
    static bool delivers(const std::vector<uint32_t>& px, FmvHdQuery q, uint32_t rgba, FmvHdFrame* out = nullptr) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            FmvHdFrame f{};
            if (gpu_fmv_hd_lookup(px.data(), kW, kH, kW, &q, &f) == 1) {
                const uint32_t got = uint32_t(f.rgba[0]) << 24 | uint32_t(f.rgba[1]) << 16 | uint32_t(f.rgba[2]) << 8 |
                                     f.rgba[3];
                if (got == rgba) {
                    if (out) *out = f;
                    return true;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    fennrel_test::TempFolder dir_{"fmv-hd"};
    struct Env {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Env> saved_;
};

constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0x0000FFFFu, kGreen = 0x00FF00FFu;

TEST_F(FmvHd, MatchingFrameIsReplacedAndEachSourceFrameGetsItsOwn) {
    Index ix;
    ix.pictures = {picture(1), picture(2)};
    const fs::path m = movie("intro", ix);
    ASSERT_TRUE(write_png(m / "frames" / "000000.png", 64, 48, kRed));
    ASSERT_TRUE(write_png(m / "frames" / "000001.png", 64, 48, kBlue));
    list("# movies\n\nintro\r\n../x\na/b\nc:d\n.\n..\n");
    FmvHdQuery q{1000, 1, 1, 1, 0, 0, 5};
    FmvHdFrame a{}, b{};
    ASSERT_TRUE(delivers(picture(1), q, kRed, &a)) << json();
    EXPECT_EQ(a.width, 64u);
    EXPECT_EQ(a.height, 48u);
    EXPECT_NE(json().find("\"init\":1,\"enabled\":1,\"movies\":1,"), std::string::npos) << json();
    // The same frame again: the same pixels and serial.
    FmvHdFrame again{};
    q.guest_cycle += 10;
    ASSERT_EQ(gpu_fmv_hd_lookup(picture(1).data(), kW, kH, kW, &q, &again), 1);
    EXPECT_EQ(again.serial, a.serial);
    // The next sector: the second frame.
    q.delivered_lba = 1;
    q.guest_cycle += 10;
    ASSERT_TRUE(delivers(picture(2), q, kBlue, &b)) << json();
    EXPECT_NE(b.serial, a.serial);
    // The ramp picture no longer matches once its sector has passed: shown as it is.
    FmvHdFrame none{};
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(1).data(), kW, kH, kW, &q, &none), 0);
    uint64_t delivered = 0, queries = 0, misses = 0;
    gpu_fmv_hd_stats(&delivered, &queries, &misses);
    EXPECT_GE(misses, 1u);
    EXPECT_GE(delivered, 3u);
    // Outside the movie's sectors nothing matches.
    q.stream_lba = 2000;
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(2).data(), kW, kH, kW, &q, &none), 0);
}

TEST_F(FmvHd, FolderSwitchesLegacyIndexesAndTheMovieLimit) {
    Index ix;
    ix.pictures = {picture(0, 100)};
    movie("m", ix);
    list("m\n");
    FmvHdQuery q{1, 1, 1, 1, 0, 0, 0};
    FmvHdFrame f{};
    setenv("PSX_FMV_HD_DIR", "0", 1);
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f), 0);
    EXPECT_NE(json().find("\"init\":1,\"enabled\":0,\"movies\":0"), std::string::npos) << json();

    // A version-2 index counts only with PSX_FMV_HD_LEGACY=1.
    setenv("PSX_FMV_HD_DIR", (dir_.path() / "fmv").c_str(), 1);
    Index old = ix;
    old.v3 = false;
    movie("m", old);
    for (const char* legacy : {"", "yes", "1"}) {
        gpu_fmv_hd_shutdown();
        setenv("PSX_FMV_HD_LEGACY", legacy, 1);
        gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f);
        EXPECT_NE(json().find(std::string("\"movies\":") + (std::strcmp(legacy, "1") == 0 ? "1" : "0")),
                  std::string::npos)
            << legacy << json();
    }

    // Seventeen good movies listed: sixteen load.
    std::string names;
    for (int i = 0; i < 17; ++i) {
        movie("m" + std::to_string(i), ix);
        names += "m" + std::to_string(i) + "\n";
    }
    list(names);
    gpu_fmv_hd_shutdown();
    gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f);
    EXPECT_NE(json().find("\"movies\":16,"), std::string::npos) << json();

    // Broken indexes are skipped one by one.
    Index bad_stamps = ix;
    bad_stamps.pictures = {picture(0, 1), picture(0, 2)};
    bad_stamps.stamps = {5, 5};
    movie("stamps", bad_stamps);
    Index wide = ix;
    wide.cols = 65;
    movie("wide", wide);
    Index sectors = ix;
    sectors.first = 10, sectors.last = 9;
    movie("sectors", sectors);
    const std::vector<uint8_t> whole = ix.bytes();
    write_text(dir_.path() / "fmv" / "short" / "index.bin", std::string(whole.begin(), whole.end() - 1));
    list("stamps\nwide\nsectors\nshort\nmissing\nm0\n");
    gpu_fmv_hd_shutdown();
    testing::internal::CaptureStderr();
    gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(json().find("\"movies\":1,"), std::string::npos) << json();
    // Each one is named once with why; the good one is not named.
    const struct {
        const char* movie;
        const char* reason;
    } named[] = {
        {"stamps", "its sector stamps do not rise"},
        {"wide", "its frame count, grid or HD frames per source frame are out of range"},
        {"sectors", "its sector range is out of order"},
        {"short", "it is shorter than its signatures and stamps"},
        {"missing", "no such file"},
    };
    for (const auto& n : named) {
        const std::string line = "fennrel: HD movie index " + (dir_.path() / "fmv" / n.movie).string() +
                                 "/index.bin is not used (" + n.reason;
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << n.movie << ": " << said;
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << n.movie << " named twice: " << said;
    }
    EXPECT_EQ(said.find("/m0/"), std::string::npos) << said;
}

TEST_F(FmvHd, ListOrIndexThatIsNoRegularFileIsNamedNotWaitedOn) {
    Index ix;
    ix.pictures = {picture(0, 100)};
    movie("m", ix);
    const fs::path liste = dir_.path() / "fmv" / "liste.txt", index = dir_.path() / "fmv" / "m" / "index.bin";
    FmvHdQuery q{1, 1, 1, 1, 0, 0, 0};
    FmvHdFrame f{};
    for (const auto& c : fennrel_test::kHostileCases) {
        for (const bool at_list : {true, false}) {
            list("m\n");
            movie("m", ix);
            const fs::path bad = at_list ? liste : index;
            ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
            gpu_fmv_hd_shutdown();
            fennrel_test::FifoWatch watch(bad.string());
            testing::internal::CaptureStderr();
            EXPECT_EQ(gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f), 0) << c.name;
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
            EXPECT_NE(json().find("\"init\":1,\"enabled\":0,\"movies\":0"), std::string::npos) << json();
            const std::string line = at_list ? "fennrel: HD movie list " + bad.string() + " is not read (" + c.reason
                                             : "fennrel: HD movie index " + bad.string() + " is not used (" + c.reason;
            EXPECT_NE(said.find(line), std::string::npos) << c.name << ": " << said;
            EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
            fs::remove_all(bad);
        }
    }
}

TEST_F(FmvHd, TrackingAcceptsWhatTheSearchRefuses) {
    Index ix;
    ix.pictures = {picture(0, 100), picture(0, 200)};
    ix.stamps = {0, 50};
    movie("m", ix);
    list("m\n");
    FmvHdQuery q{100, 1, 1, 1, 0, 0, 0};
    FmvHdFrame f{};
    gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f);
    EXPECT_NE(json().find("\"cur_src\":0,"), std::string::npos) << json();
    // Ten grey levels off: the tracking pass (threshold 14) keeps the frame.
    q.guest_cycle = 200;
    gpu_fmv_hd_lookup(picture(0, 110).data(), kW, kH, kW, &q, &f);
    EXPECT_NE(json().find("\"last_best_dist\":10,\"last_best_frame\":0,\"cur_src\":0,"), std::string::npos) << json();
    // Without a current frame, the search (threshold 9) does not take it.
    gpu_fmv_hd_reset_tracking();
    q.guest_cycle = 300;
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(0, 110).data(), kW, kH, kW, &q, &f), 0);
    EXPECT_NE(json().find("\"last_best_dist\":10,\"last_best_frame\":0,\"cur_src\":-1,"), std::string::npos) << json();
    // Time going backwards forgets the match as well.
    q.guest_cycle = 400;
    gpu_fmv_hd_lookup(picture(0, 100).data(), kW, kH, kW, &q, &f);
    q.guest_cycle = 399;
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(0, 110).data(), kW, kH, kW, &q, &f), 0);
}

TEST_F(FmvHd, SearchFindsAPictureShiftedDownEightRows) {
    Index ix;
    ix.pictures = {picture(2)};
    ix.rows = 12;
    ix.crop_h = 200;  // rows 20..219: room to shift
    movie("m", ix);
    list("m\n");
    // The picture moved down 8 lines: the ramp is darker at each cell.
    std::vector<uint32_t> moved(size_t(kW) * kH, 0);
    const std::vector<uint32_t> src = picture(2);
    for (int y = 8; y < kH; ++y)
        std::copy_n(&src[size_t(y - 8) * kW], kW, &moved[size_t(y) * kW]);
    FmvHdQuery q{1, 1, 1, 1, 0, 0, 0};
    FmvHdFrame f{};
    gpu_fmv_hd_lookup(moved.data(), kW, kH, kW, &q, &f);
    EXPECT_NE(json().find("\"cur_src\":0,\"dy\":8,"), std::string::npos) << json();
}

TEST_F(FmvHd, SecondHdFrameOfASourceFrameFollowsGuestTime) {
    Index ix;
    ix.pictures = {picture(1)};
    ix.per_source = 2, ix.num = 15, ix.den = 1;
    const fs::path m = movie("m", ix);
    ASSERT_TRUE(write_png(m / "frames" / "000000.png", 16, 16, kRed));
    ASSERT_TRUE(write_png(m / "frames" / "000001.png", 16, 16, kGreen));
    list("m\n");
    const uint64_t t0 = 1000000;
    FmvHdQuery q{t0, 1, 1, 1, 0, 0, 0};
    ASSERT_TRUE(delivers(picture(1), q, kRed)) << json();
    // Until 1/30 s of guest time the first HD frame; from then the second
    // (once decoded; until then the first stands in).
    q.guest_cycle = t0 + 33868800 / 30 - 1;
    ASSERT_TRUE(delivers(picture(1), q, kRed)) << json();
    q.guest_cycle = t0 + 33868800 / 30 + 1;
    EXPECT_TRUE(delivers(picture(1), q, kGreen)) << json();
    q.guest_cycle = t0 + 33868800;  // kept within the source frame
    EXPECT_TRUE(delivers(picture(1), q, kGreen)) << json();
}

TEST_F(FmvHd, AFrameThatCannotDecodeLeavesThePictureAsItIs) {
    Index ix;
    ix.pictures = {picture(1), picture(2)};
    const fs::path m = movie("m", ix);
    ASSERT_TRUE(write_png(m / "frames" / "000000.png", 8193, 1, kRed));
    ASSERT_TRUE(write_png(m / "frames" / "000001.png", 8, 8, kBlue));
    write_text(m / "frames" / "000001.jpg", "not a jpeg");  // a JPEG is taken first: it fails too
    list("m\n");
    FmvHdQuery q{1, 1, 1, 1, 0, 0, 0};
    FmvHdFrame f{};
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(1).data(), kW, kH, kW, &q, &f), 0);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while ((FennrelV4::fmv_hd_frame_state(0, 0) != 4 || FennrelV4::fmv_hd_frame_state(0, 1) != 4) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(FennrelV4::fmv_hd_frame_state(0, 0), 4);
    EXPECT_EQ(FennrelV4::fmv_hd_frame_state(0, 1), 4);
    q.guest_cycle = 2;
    EXPECT_EQ(gpu_fmv_hd_lookup(picture(1).data(), kW, kH, kW, &q, &f), 0);
}

}  // namespace
