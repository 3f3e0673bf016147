// Draw-time costs and the budgets of draw timing and the DMA-model queue.
#include <cstdlib>

#include "core/clock/clock.h"
#include "gpu_fixture.h"

namespace {

using namespace gpu_test;

// Cost of one command after loading it into the command buffer through the
// port: the last command stays in the buffer after it ran.
int32_t cost_of(std::initializer_list<uint32_t> words) {
    gp0(words);
    return gpu_queue_command_cost();
}

TEST_F(GpuTest, CommandCostTable) {
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> words;
        int32_t cost;
    } cases[] = {
        {"16x16 opaque box inside the area", {0x78000000, vtx(100, 100)}, 18 + 16 * 16},
        {"16x16 semi-transparent box at x 0", {0x7A000000, vtx(0, 100)}, 18 + 16 * (17 + 7)},
        {"box outside the area", {0x78000000, vtx(-100, 100)}, 18},
        {"32x2 fill", {0x02000000, vtx(0, 0), vtx(32, 2)}, 2 * 13 + 48},
        {"fill of no rows", {0x02000000, vtx(0, 0), vtx(32, 0)}, 48},
        {"copy of the whole VRAM", {0x80000000, 0, 0, 0}, 2 * 1024 * 512 + 2},
        {"line", {0x40000000, vtx(0, 0), vtx(30, 10)}, 2 * 30 + 18},
        {"line too long", {0x40000000, vtx(0, 0), vtx(0, 600)}, 18},
        {"drawing area", {0xE3000000}, 0},
        {"draw mode", {0xE1000000}, 2},
        {"flat triangle", {0x20000000, vtx(0, 0), vtx(4, 0), vtx(0, 4)}, -1},
    };
    for (const Case& c : cases) {
        const int32_t got = cost_of(c.words);
        if (c.cost >= 0)
            EXPECT_EQ(got, c.cost) << c.name;
        else
            EXPECT_GT(got, 84) << c.name;  // fixed part plus its rows
    }
    // The interlaced skip counts one of the fill's two rows.
    gp0({0xE3000000, 0xE4000000 | 1023u | 511u << 10});
    gpu_write_gp1(0x08000025);
    EXPECT_EQ(cost_of({0x02000000, vtx(0, 0), vtx(32, 2)}), 13 + 48);
}

TEST_F(GpuTest, DrawTimingMakesTheGpuBusy) {
    gpu_set_draw_timing(1);
    EXPECT_TRUE(gpu_queue_has_space());
    gp0({0xE4000000 | 1023u | 511u << 10});
    // A big fill makes the budget negative: the next command waits.
    gp0({0x02000000, vtx(0, 0), vtx(512, 256)});
    gp0({0x02000000, vtx(0, 0), vtx(16, 1)});
    EXPECT_FALSE(gpu_queue_has_space());
    const uint32_t wait = gpu_queue_cycles_to_event();
    EXPECT_GT(wait, 5000u);
    EXPECT_LT(wait, 0xFFFFFFF0u);
    psx_advance_cycles(wait);
    EXPECT_TRUE(gpu_queue_has_space());
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
    gpu_set_draw_timing(0);
}

TEST(GpuQueue, DmaModelQueueDrainsByBudget) {
    setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list", 1);
    setenv("PSX_INPUT_ROUTE_FILE", "/dev/null", 1);
    gpu_init();
    gpu_write_gp0(0xE4000000 | 1023u | 511u << 10);
    // A full-screen fill drives the budget far below zero; the queue then
    // holds words until the cycles pay for it.
    gp0({0x02000000, vtx(0, 0), vtx(320, 240)});
    for (int i = 0; i < 16; ++i) gpu_write_gp0(0x00000000);
    EXPECT_FALSE(gpu_queue_has_space());
    EXPECT_EQ((gpu_read_gpustat() >> 26) & 1, 0u);
    const uint32_t wait = gpu_queue_cycles_to_event();
    EXPECT_GT(wait, 1000u);
    psx_advance_cycles(wait);
    gpu_queue_service();
    EXPECT_TRUE(gpu_queue_has_space());
    // A 17th word while 16 are queued halts.
    gp0({0x02000000, vtx(0, 0), vtx(320, 240)});
    EXPECT_EXIT(
        {
            for (int i = 0; i < 17; ++i) gpu_write_gp0(0x00000000);
        },
        ::testing::ExitedWithCode(1), "source GPU FIFO overflow");
    // A snapshot carries the queue block and a run without the model refuses it.
    std::vector<uint8_t> snap(gpu_snapshot_bytes());
    EXPECT_EQ(snap.size(), 296u + 236u);
    ASSERT_TRUE(gpu_snapshot_write(snap.data()));
    unsetenv("PSX_GPU_DMA_MODEL");
    gpu_init();
    EXPECT_FALSE(gpu_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())));
}

}  // namespace
