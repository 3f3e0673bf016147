// The GPU snapshot block: round trip, refusals and the helpers around it.
#include <cstring>
#include <vector>

#include "core/irq/comparison_clock.h"
#include "core/irq/vblank.h"
#include "core/le_bytes.h"
#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

std::vector<uint8_t> take() {
    std::vector<uint8_t> b(gpu_snapshot_bytes());
    EXPECT_TRUE(gpu_snapshot_write(b.data()));
    return b;
}

TEST_F(GpuTest, SnapshotRoundTripMidCommandAndMidTransfer) {
    gp0({0xE1000123, 0xE3000000 | 5u | 6u << 10, 0xE4000000 | 300u | 200u << 10, 0xE5000000 | 0x7FFu | 3u << 11});
    gpu_write_gp1(0x08000019);
    gp0({0xC0000000, vtx(1, 2), vtx(3, 4)});
    (void)gpu_read_gpuread();
    gp0({0x38000000, vtx(1, 1)});  // a shaded quad, two of eight words in
    const std::vector<uint8_t> saved = take();
    ASSERT_EQ(saved.size(), 296u);
    EXPECT_EQ(std::memcmp(saved.data() + 288, "GPR1", 4), 0);
    char dump_before[4096];
    ASSERT_GE(gpu_cosim_dump(dump_before, sizeof dump_before), 0);
    const uint32_t stat = gpu_read_gpustat();

    gpu_write_gp1(0x00000000);
    ASSERT_TRUE(gpu_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size()))) << gpu_snapshot_error();
    EXPECT_EQ(take(), saved);
    char dump_after[4096];
    gpu_cosim_dump(dump_after, sizeof dump_after);
    EXPECT_STREQ(dump_after, dump_before);
    EXPECT_EQ(gpu_read_gpustat(), stat);
    // The loaded command goes on where it stopped.
    gp0({0x00FFFFFF, vtx(40, 1), 0x00FFFFFF, vtx(1, 40), 0x00FFFFFF, vtx(40, 40)});
    EXPECT_NE(px(20, 20), 0u);
}

// With the comparison raster clock on, the section ends in the clock's
// "ISR1" block: written, read back, and a damaged one refused whole.
TEST_F(GpuTest, RasterClockBlockEndsTheSection) {
    struct ClockOff {
        ~ClockOff() { psx_cmp_clock::reset_for_tests(); }
    } clock_off;
    psx_cmp_clock::force_model_for_tests(psx_cmp_clock::kRaster, false);
    const std::vector<uint8_t> saved = take();
    ASSERT_EQ(saved.size(), 296u + 92u);
    EXPECT_EQ(std::memcmp(saved.data() + 296, "ISR1", 4), 0);
    EXPECT_TRUE(gpu_snapshot_read(saved.data(), uint32_t(saved.size()))) << gpu_snapshot_error();
    EXPECT_EQ(take(), saved);
    std::vector<uint8_t> bad = saved;
    psx_le::put32(bad.data() + 296 + 8, 2);  // two undelivered rises
    gpu_write_gp1(0x08000001);
    const std::vector<uint8_t> before = take();
    EXPECT_FALSE(gpu_snapshot_read(bad.data(), uint32_t(bad.size())));
    EXPECT_EQ(take(), before);  // nothing changed
    EXPECT_FALSE(gpu_snapshot_read(saved.data(), 296u));  // the block left out
    psx_cmp_clock::reset_for_tests();
    EXPECT_EQ(gpu_snapshot_bytes(), 296u);
}

TEST_F(GpuTest, CorruptRegisterBlocksAreRefused) {
    const std::vector<uint8_t> good = take();
    struct Case {
        const char* name;
        uint32_t offset, value;
    } cases[] = {
        {"tag", 288, 0x31525047 ^ 1},
        {"words collected beyond the buffer", 208, 17},
        {"words needed beyond the buffer", 212, 40},
        {"assembly state without counters", 140, 1},
        {"upload state without a rectangle", 140, 2},
        {"read active without a rectangle", 260, 1},
        {"upload larger than VRAM", 256, 0x40001},
        {"drawing area outside VRAM", 56, 1024},
        {"hold word without its marker", 280, 3},
        {"GP0 state", 140, 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        psx_le::put32(bad.data() + c.offset, c.value);
        EXPECT_FALSE(gpu_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size()))) << c.name;
        EXPECT_FALSE(gpu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size()))) << c.name;
        EXPECT_STRNE(gpu_snapshot_error(), "") << c.name;
    }
    EXPECT_FALSE(gpu_snapshot_read(good.data(), static_cast<uint32_t>(good.size() - 1)));
    EXPECT_EQ(take(), good);  // nothing was applied
}

// A command in assembly is run by its first word's opcode: a block whose
// opcode does not match the counted length (or is a polyline or unknown
// opcode, which would reach the guest-command halt) is refused.
TEST_F(GpuTest, CommandInAssemblyMustMatchItsOpcode) {
    gp0({0x38000000, vtx(1, 1)});  // a shaded quad, two of eight words in
    const std::vector<uint8_t> good = take();
    ASSERT_TRUE(gpu_snapshot_validate(good.data(), static_cast<uint32_t>(good.size()))) << gpu_snapshot_error();
    struct Case {
        const char* name;
        uint32_t offset, value;
    } cases[] = {
        {"shaded polyline opcode", 144, 0x5B000000},
        {"unknown opcode", 144, 0xF0000000},
        {"one-word opcode", 144, 0xE1000000},
        {"flat triangle opcode (four words)", 144, 0x20000000},
        {"length of a textured quad", 212, 9},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        psx_le::put32(bad.data() + c.offset, c.value);
        EXPECT_FALSE(gpu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size()))) << c.name;
        EXPECT_STRNE(gpu_snapshot_error(), "") << c.name;
    }
    // A textured quad of nine words two words in is a command of its own.
    std::vector<uint8_t> quad = good;
    psx_le::put32(quad.data() + 144, 0x2C000000);
    psx_le::put32(quad.data() + 212, 9);
    EXPECT_TRUE(gpu_snapshot_read(quad.data(), static_cast<uint32_t>(quad.size()))) << gpu_snapshot_error();
}

TEST_F(GpuTest, SnapshotHoldWordForms) {
    std::vector<uint8_t> b = take();
    struct Case {
        uint32_t word;
        uint32_t frames;
        bool active;
    } cases[] = {{0x303, 3, true}, {0x203, 3, false}};
    for (const Case& c : cases) {
        psx_le::put32(b.data() + 280, c.word);
        ASSERT_TRUE(gpu_snapshot_read(b.data(), static_cast<uint32_t>(b.size())));
        const std::vector<uint8_t> back = take();
        EXPECT_EQ(psx_le::get32(back.data() + 280), c.word);
        EXPECT_EQ(gpu_depth24_present_hold_tick() != 0, c.active);
    }
    std::vector<uint8_t> m = b;
    gpu_snapshot_mask_present_helpers(m.data(), 295);
    EXPECT_EQ(m, b);
    gpu_snapshot_mask_present_helpers(m.data(), 296);
    EXPECT_EQ(psx_le::get32(m.data() + 280), 0u);
}

TEST_F(GpuTest, DumpAndPassHash) {
    char two[2] = {'x', 'x'};
    EXPECT_GE(gpu_cosim_dump(two, sizeof two), 0);
    EXPECT_LE(std::strlen(two), 1u);
    char text[4096];
    gpu_cosim_dump(text, sizeof text);
    EXPECT_EQ(std::strncmp(text, " texpage_x 0 texpage_y 0", 24), 0) << text;
    EXPECT_NE(std::strstr(text, " gp0_cmd_buf15 00000000"), nullptr);

    const uint64_t h1 = gpu_pass_state_hash(), h2 = gpu_pass_state_hash();
    EXPECT_EQ(h1, h2);
    (void)gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h1);
    // A checkpoint puts the registers back once.
    ASSERT_TRUE(gpu_pass_checkpoint_save());
    gp0({0xE1000005});
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0u);
    gp0({0xE1000005});
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);
}

}  // namespace
