// The machine core's hook table: every entry callable with nothing
// registered, the program's registration filling it, the render-pass gate
// and the fatal halt without a crash report.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus_fixture.h"
#include "core/bus/io_ports.h"
#include "core/clock/clock.h"
#include "core/hooks.h"
#include "host/host_services.h"
#include "present/renderpass/render_pass.h"
#include "state/snapshot_polls.h"

using fennrel_test::BusTest;

namespace {

// Every entry as a raw pointer, in table order.
std::vector<const void*> entries(const PsxCoreHooks& h) {
    static_assert(sizeof(PsxCoreHooks) % sizeof(void (*)()) == 0);
    std::vector<const void*> out(sizeof(PsxCoreHooks) / sizeof(void (*)()));
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

class CoreHooks : public BusTest {
protected:
    void SetUp() override {
        saved_ = g_psx_core_hooks;
        BusTest::SetUp();
    }
    void TearDown() override {
        BusTest::TearDown();
        g_psx_core_hooks = saved_;
    }
    PsxCoreHooks saved_{};
};

TEST_F(CoreHooks, NoEntryIsEverNull) {
    // A new entry without a stand-in would be a null call in a machine that
    // runs without that layer.
    psx_core_hooks_reset();
    for (const void* e : entries(g_psx_core_hooks)) EXPECT_NE(e, nullptr);
    fennrel_register_core_hooks();
    for (const void* e : entries(g_psx_core_hooks)) EXPECT_NE(e, nullptr);
    EXPECT_EQ(g_psx_core_hooks.savestate_poll, &savestate_poll);
    EXPECT_EQ(g_psx_core_hooks.render_pass_read_allowed, &render_pass_mmio_read_allowed);
    const std::vector<const void*> once = entries(g_psx_core_hooks);
    fennrel_register_core_hooks();
    EXPECT_EQ(entries(g_psx_core_hooks), once) << "registering twice changes nothing";
}

TEST_F(CoreHooks, RenderPassGateComesFromThePresentationLayer) {
    // Stand-in: no presentation layer, no pass to gate; registered: a read
    // of a device the pass cannot roll back is refused and counted.
    psx_core_hooks_reset();
    EXPECT_EQ(g_psx_core_hooks.render_pass_read_allowed(0x1F801070u, 4), 1);
    fennrel_register_core_hooks();
    const uint64_t refused = render_pass_refused_reads();
    g_psx_render_pass_active = 1;
    EXPECT_EQ(mmio_read16(0x1F801C00u), 0u) << "the SPU is not part of a pass's checkpoint";
    EXPECT_EQ(g_psx_core_hooks.render_pass_read_allowed(0x1F801070u, 4), 1) << "I_STAT is";
    g_psx_render_pass_active = 0;
    EXPECT_EQ(render_pass_refused_reads(), refused + 1);
}

using CoreHooksDeathTest = CoreHooks;

TEST_F(CoreHooksDeathTest, FatalHaltWithoutACrashReportStillStopsWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            psx_core_hooks_reset();
            psx_core_fatal_halt("dma chain loops");
        },
        ::testing::ExitedWithCode(1), "FATAL: dma chain loops");
}

}  // namespace
