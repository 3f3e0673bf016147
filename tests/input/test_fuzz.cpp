// Seeded mutation runs over the two readers of outside bytes here: the
// serial port's snapshot section (save states come from files and peers)
// and card files. Whatever the bytes, every call returns, no sanitizer
// fires, the port keeps answering, and a card file that is not taken as a
// card is never written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "card_fixture.h"

namespace {

using fennrel_test::file_bytes;
using fennrel_test::put_file;

class FuzzSnapshot : public fennrel_test::CardTest {
protected:
    // Valid sections of a few moments of a poll and a card read, mutated.
    void run_models() {
        std::mt19937 rng(22);
        std::vector<std::vector<uint8_t>> seeds;
        sio_set_pad_connected(0, 1);
        select();
        for (uint8_t b : {0x01, 0x42, 0x00}) {
            xfer(b);
            seeds.emplace_back(sio_snapshot_bytes());
            sio_snapshot_write(seeds.back().data());
        }
        deselect();
        int restored = 0;
        for (int i = 0; i < 3000; ++i) {
            std::vector<uint8_t> s = seeds[rng() % seeds.size()];
            const int flips = 1 + int(rng() % 8);
            for (int f = 0; f < flips; ++f) s[rng() % s.size()] = uint8_t(rng() % 3 == 0 ? rng() % 3 : rng());
            size_t len = s.size();
            switch (rng() % 4) {
            case 0: len = rng() % (s.size() + 1); break;
            case 1: len = s.size() - std::min<size_t>(s.size(), rng() % 16); break;
            default: break;
            }
            const int ok = sio_snapshot_validate(s.data(), len);
            const int read = sio_snapshot_read(s.data(), len);
            EXPECT_LE(read, ok);
            restored += read;
            // The port runs on from whatever was restored.
            sio_advance(int32_t(rng() % 3000));
            for (int b = 0; b < 6; ++b) {
                sio_write(fennrel_test::kSioData, uint8_t(rng() % 4 == 0 ? 0x81 : rng()));
                sio_advance(int32_t(rng() % 1500));
                sio_read(fennrel_test::kSioData);
                sio_read(fennrel_test::kSioStat);
            }
            sio_write(fennrel_test::kSioCtrl, rng() % 2 ? 0x40u : 0u);
            sio_replay_snapshot_read(s.data(), std::min<size_t>(len, sio_replay_snapshot_bytes()));
        }
        EXPECT_GT(restored, 300) << "the run reached the restore";
    }
};

TEST_F(FuzzSnapshot, DefaultModel) { run_models(); }

TEST_F(FuzzSnapshot, RouteModels) {
    setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-2.8", 1);
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    sio_init();
    run_models();
}

TEST(FuzzCardFiles, AnyFileIsLoadedOrLeftAlone) {
    fennrel_test::TempTree tree;
    std::mt19937 rng(2022);
    std::vector<uint8_t> card(131072);
    memcard_format(card.data());
    const size_t sizes[] = {0, 1, 128, 131071, 131072, 131073, 131072 + 4096, 262144, 262145, 300000};
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> f = card;
        f.resize(sizes[rng() % std::size(sizes)], uint8_t(rng()));
        for (int k = int(rng() % 64); k > 0 && !f.empty(); --k) f[rng() % f.size()] = uint8_t(rng());
        const auto path = tree.root() / "card1.mcd";
        put_file(path, f);
        const MemcardSlotOptions opts{nullptr, 1, nullptr, 0};
        memcard_init_slots(tree.root().c_str(), &opts);
        const bool present = memcard_is_present(0) != 0;
        EXPECT_EQ(present, f.size() == 131072) << f.size();  // any other size is no card
        uint8_t frame[128];
        for (uint32_t n : {0u, 63u, 1023u, 1024u, uint32_t(rng())}) {
            if (memcard_read_sector(0, n, frame) == 0) {
                frame[0] ^= 1;
                memcard_write_sector(0, n, frame);
            }
        }
        memcard_flush(0);
        const std::vector<uint8_t> after = file_bytes(path);
        if (!present || f.size() > 262144) {
            EXPECT_EQ(after, f) << "a file not taken whole is never written";
        } else {
            ASSERT_EQ(after.size(), f.size());
            EXPECT_TRUE(std::equal(after.begin() + 131072, after.end(), f.begin() + 131072)) << "the tail is kept";
        }
        MemcardSummary s;
        memcard_summary_path(path.c_str(), &s);
        EXPECT_EQ(s.exists, 1u);
    }
}

}  // namespace
