// The GP0 port: a replayed scene of every command kind, and the edges of
// command decode, rejection, fills, polylines and uploads.
#include "core/irq/irq.h"
#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

constexpr uint16_t kFill = 2 | 2 << 5 | 2 << 10;  // the scene's background

TEST_F(GpuTest, WordStreamSceneReplaysIntoKnownVram) {
    EXPECT_GT(replay(data_path("gpu_scene.txt")), 100);
    // A few pixels that each command must have produced.
    EXPECT_EQ(px(300, 235), kFill);                 // fill
    EXPECT_EQ(px(40, 30), 31u);                     // flat triangle, red
    EXPECT_EQ(px(115, 175), 0x7FFFu);               // 1x1 box
    EXPECT_EQ(px(90, 175), 31u | 31u << 10);        // box of any size
    EXPECT_EQ(px(40, 30 + 190), px(40, 30));        // the copy
    EXPECT_EQ(px(640, 256), 0u);                    // CLUT entry 0 uploaded as 0
    EXPECT_EQ(px(641, 256), 2u | 29u << 5 | 1u << 10);
    EXPECT_EQ(gpu_get_a0_count(), 2u);
    EXPECT_EQ(vram_hash(), 0x912b04ab55e03af0ull) << std::hex << vram_hash();
}

TEST_F(GpuTest, OversizedTrianglesAreRejected) {
    // Triangle (x0, y0), (x1, y0), (x0, y2), moved into VRAM by the offset.
    struct Case {
        int x0, y0, x1, y2, off_x, off_y;
        bool drawn;
    } cases[] = {{0, 0, 1023, 100, 0, 0, true},
                 {-1, 0, 1023, 100, 1, 0, false},
                 {0, 0, 100, 511, 0, 0, true},
                 {0, -1, 100, 511, 0, 1, false}};
    for (const Case& c : cases) {
        gpu_init();
        gp0({0xE4000000 | 1023u | 511u << 10,
             0xE5000000 | (static_cast<uint32_t>(c.off_x) & 0x7FF) | (static_cast<uint32_t>(c.off_y) & 0x7FF) << 11});
        gp0({0x200000FF, vtx(c.x0, c.y0), vtx(c.x1, c.y0), vtx(c.x0, c.y2)});
        EXPECT_EQ(px(3, 3) != 0, c.drawn) << c.x0 << ".." << c.x1 << ", " << c.y0 << ".." << c.y2;
    }
    // A quad whose first half is too large still draws its second half.
    gpu_init();
    gp0({0xE4000000 | 1023u | 511u << 10});
    gp0({0x280000FF, vtx(-600, 0), vtx(10, 0), vtx(500, 100), vtx(10, 100)});
    EXPECT_EQ(px(5, 2), 0u);
    EXPECT_NE(px(20, 90), 0u);
}

TEST_F(GpuTest, FillRoundsToSixteenPixelsAndIgnoresTheOffset) {
    gp0({0xE5000000 | 100u, 0x02FFFFFF, vtx(17, 5), vtx(1, 1)});
    for (int x = 14; x < 34; ++x) EXPECT_EQ(px(x, 5) != 0, x >= 16 && x < 32) << x;
    EXPECT_EQ(px(20, 6), 0u);
}

TEST_F(GpuTest, PolylinesNeedTwoVerticesBeforeTheTerminator) {
    gp0({0xE4000000 | 1023u | 511u << 10, 0xE5000000 | 5u | 5u << 11});
    // The terminator pattern as the first vertex is the point (0, 0) + offset.
    gp0({0x48FFFFFF, 0x50005000, vtx(10, 0), 0x50005000});
    EXPECT_EQ(px(5, 5), 0x7FFFu);
    EXPECT_EQ(px(15, 5), 0x7FFFu);
    gp0({0x68FFFFFF, vtx(30, 30)});  // the next command is a command again
    EXPECT_EQ(px(35, 35), 0x7FFFu);
    // A segment 512 lines tall is skipped, the next one starts at its end.
    gpu_init();
    gp0({0xE4000000 | 1023u | 511u << 10});
    gp0({0x48FFFFFF, vtx(50, 0), vtx(50, 512), vtx(60, 10), 0x55555555});
    EXPECT_EQ(px(50, 100), 0u);
    EXPECT_NE(px(60, 10), 0u);
    // Shaded: colour, vertex pairs; the command word carries the first colour.
    gp0({0x580000FF, vtx(100, 10), 0x0000FF00, vtx(120, 10), 0x00FF0000, vtx(140, 10), 0x55555555});
    EXPECT_EQ(px(100, 10) & 31, 31u);
    EXPECT_EQ((px(140, 10) >> 10) & 31, 31u);
}

TEST_F(GpuTest, UploadsWrapAndRespectTheMaskBit) {
    // 3x1 pixels take two words; the second word's high half is dropped.
    gp0({0xA0000000, vtx(10, 10), vtx(3, 1), 0x00020001, 0x77770003});
    EXPECT_EQ(px(10, 10), 1u);
    EXPECT_EQ(px(12, 10), 3u);
    EXPECT_EQ(px(13, 10), 0u);
    EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
    // 3x3 expects 5 words.
    gp0({0xA0000000, vtx(0, 20), vtx(3, 3)});
    EXPECT_EQ(gpu_dma_vram_upload_words(), 5u);
    gp0({1, 1, 1, 1, 0x00090009});
    EXPECT_EQ(px(2, 22), 9u);
    EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
    // Width 8 at x 1020 wraps its last four columns to 0-3.
    gp0({0xA0000000, vtx(1020, 30), vtx(8, 1), 0x00020001, 0x00040003, 0x00060005, 0x00080007});
    EXPECT_EQ(px(1023, 30), 4u);
    EXPECT_EQ(px(0, 30), 5u);
    EXPECT_EQ(px(3, 30), 8u);
    // With the mask check on, pixels with bit 15 set stay.
    gp0({0xE6000001, 0xA0000000, vtx(40, 40), vtx(2, 1), 0x00110011});
    gp0({0xE6000002, 0xA0000000, vtx(40, 40), vtx(2, 1), 0x00220022});
    EXPECT_EQ(px(40, 40), 0x8011u);
    // A size word of 0 is 1024 x 512.
    gp0({0xE6000000, 0xA0000000, vtx(0, 0), 0});
    EXPECT_EQ(gpu_dma_vram_upload_words(), 262144u);
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
}

TEST_F(GpuTest, CommandEdges) {
    // One-word no-operations.
    for (uint32_t op : {0x00u, 0x01u, 0x03u, 0xE0u, 0xE7u, 0xEFu, 0xFFu}) gpu_write_gp0(op << 24);
    EXPECT_EQ(gpu_gp0_command_word_count(0x3C), 12);
    EXPECT_EQ(gpu_gp0_command_word_count(0x58), -1);
    EXPECT_EQ(gpu_gp0_command_word_count(0xF5), 0);
    // E1h never sets texture disable.
    gp0({0xE1000FFF});
    EXPECT_EQ((gpu_read_gpustat() >> 15) & 1, 0u);
    EXPECT_EQ(gpu_read_gpustat() & 0x7FF, 0x7FFu);
    // GP0(1Fh) sets the interrupt flag and raises the GPU line; another
    // one while the flag stands raises nothing; GP1(02h) clears the flag
    // and the next request raises the line again.
    i_stat = 0;
    gp0({0x1F000000});
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1, 1u);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_GPU);
    i_stat = 0;
    gp0({0x1F000000});
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1, 1u);
    EXPECT_EQ(i_stat, 0u);
    gpu_write_gp1(0x02000000);
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1, 0u);
    gp0({0x1F000000});
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_GPU);
    gpu_write_gp1(0x02000000);
    i_stat = 0;
    EXPECT_EXIT(gpu_write_gp0(0xF1234567), ::testing::ExitedWithCode(1),
                "GPU GP0 unknown command 0xF1 \\(word 0xF1234567\\)");
}

TEST_F(GpuTest, QuadsTakeTheirRectangleForms) {
    gp0({0xE4000000 | 1023u | 511u << 10});
    // A 16x16 4-bit texture of index 1 with colour 1 at (640, 0); palette at (0, 500).
    gp0({0xA0000000, vtx(0, 500), vtx(4, 1), 0x001F0000, 0});
    gp0({0xA0000000, vtx(640, 0), vtx(4, 16)});
    for (int i = 0; i < 32; ++i) gpu_write_gp0(0x11111111);
    const uint32_t clut = (500u << 6) << 16, page = 10u << 16;
    // Sprite layout with texels 1:1 draws exactly 16x16 from the texture.
    gp0({0x2C808080, vtx(100, 100), clut | 0x0000, vtx(116, 100), page | 0x0010, vtx(100, 116), 0x1000, vtx(116, 116),
         0x1010});
    EXPECT_EQ(px(100, 100), 0x1Fu);
    EXPECT_EQ(px(115, 115), 0x1Fu);
    EXPECT_EQ(px(116, 116), 0u);
    // A semi-transparent axis-aligned flat quad blends every pixel once
    // (additive mode: background 0 + colour).
    gp0({0xE1000020, 0x2A080808, vtx(200, 200), vtx(220, 200), vtx(200, 220), vtx(220, 220)});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(px(200 + i, 200 + i), 1u | 1u << 5 | 1u << 10) << i;
}

}  // namespace
