// The timer and DMA guest programs on the open boot ROM, run through the
// interpreted BIOS backend; the GPU port words are seen through the GPU's
// GP0 observer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "guest_run.h"
#include "core/bios/bios_backend.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/timers/timers.h"
#include "core/bios/tty.h"
#include "gpu/gpu_device.h"
#include "native/bios_interp_backend.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_guest_gp0;
void record_gp0(uint32_t source, uint32_t word) { g_guest_gp0.emplace_back(source, word); }

using guest_run::boot_and_run;
using RunResult = guest_run::Result;

std::string guest(const char* name) { return guest_run::rom_path(name); }

// Byte and halfword stores of the CPU to the DMA registers: the register
// takes the whole source register shifted to the lane (DMA0_MADR 345678h,
// DPCR 12345678h, DICR 00340038h for 12345678h at every width), a timer's
// target its low 16 bits; expansion region 2 reads all ones.
TEST(TimerAndDmaPrograms, SubWordStoresReachTheWholeRegister) {
    SKIP_WITHOUT_GUEST_ROM(guest("substore"));
    const RunResult r = boot_and_run(guest("substore"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=14 failed=0\n"), std::string::npos) << r.tty;
}

TEST(TimerAndDmaPrograms, TimersInterruptAfterTheirCycles) {
    SKIP_WITHOUT_GUEST_ROM(guest("timertest"));
    const RunResult r = boot_and_run(guest("timertest"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=36 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_GE(g_timer_irq_fired[0], 3u);
}

// Tight loops polling I_STAT, GPUSTAT, the root counters and a list
// transfer's CHCR with interrupts off see each of them move.
TEST(TimerAndDmaPrograms, PollingLoopsSeeTheDevicesMove) {
    SKIP_WITHOUT_GUEST_ROM(guest("polltest"));
    const RunResult r = boot_and_run(guest("polltest"));
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=10 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
}

// The clock asks and advances its built-in device table through direct
// calls; a copy of the same table goes through its pointers. Both roads
// must give the polling program the same run: output, cycles and RAM.
TEST(TimerAndDmaPrograms, DirectDeviceCallsRunLikeTheTablesPointers) {
    SKIP_WITHOUT_GUEST_ROM(guest("polltest"));
    struct Restore {
        ~Restore() { psx_clock_set_devices(nullptr); }
    } restore;
    static PsxClockDevices copy;
    copy = *psx_clock_default_devices();
    struct Run {
        RunResult r;
        std::vector<uint8_t> ram;
    };
    auto run = [](const PsxClockDevices* table) {
        psx_clock_set_devices(table);
        Run out{boot_and_run(guest("polltest")), {}};
        out.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
        psx_clock_set_devices(nullptr);
        return out;
    };
    const Run direct = run(nullptr);
    const Run pointers = run(&copy);
    EXPECT_NE(direct.r.tty.find("DONE passed=10 failed=0\n"), std::string::npos) << direct.r.tty;
    EXPECT_EQ(direct.r.tty, pointers.r.tty);
    EXPECT_EQ(direct.r.v0, pointers.r.v0);
    EXPECT_EQ(direct.r.cycles, pointers.r.cycles);
    EXPECT_TRUE(direct.ram == pointers.ram);
}

// A boot image whose reset code polls I_STAT for the vertical blank, run by
// the executable as a player starts it, with and without idle skipping: the
// first field's flag ends the loop.
TEST(TimerAndDmaPrograms, ResetCodePollingIStatSeesTheFirstField) {
    const std::string rom = guest("pollistat");
    SKIP_WITHOUT_GUEST_ROM(rom);
    for (const char* env : {"PSX_IDLE_SKIP=0", "PSX_IDLE_SKIP=1"}) {
        SCOPED_TRACE(env);
        int status = -1;
        const std::string out = guest_run::fennrel_output({env}, guest_run::bios_args(rom), &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        const size_t at = out.find("guest ended (v0=0x");
        ASSERT_NE(at, std::string::npos) << out;
        const uint32_t v0 = uint32_t(std::strtoul(out.c_str() + at + 18, nullptr, 16));
        EXPECT_NE(v0, 0xDEADu) << out;
        EXPECT_GT(v0, 0u) << out;
        EXPECT_LT(guest_run::number_after(out, ") after "), 2ull * 564480) << out;
    }
}

TEST(TimerAndDmaPrograms, OrderingTableAndGpuListTransfers) {
    SKIP_WITHOUT_GUEST_ROM(guest("dmatest"));
    g_guest_gp0.clear();
    gpu_set_gp0_observer(record_gp0);
    const RunResult r = boot_and_run(guest("dmatest"));
    gpu_set_gp0_observer(nullptr);
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=31 failed=0\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    // Both transfers delivered the list's command words, each tagged with
    // the guest address it was read from.
    const std::vector<uint32_t> words = {0x00000011u, 0x00000022u, 0xE1000000u, 0x00000033u, 0xE6000000u, 0x00000044u};
    ASSERT_EQ(g_guest_gp0.size(), 2 * words.size());
    for (size_t i = 0; i < g_guest_gp0.size(); ++i) {
        EXPECT_EQ(g_guest_gp0[i].second, words[i % words.size()]) << i;
        EXPECT_LT(g_guest_gp0[i].first, 0x200000u) << i;
    }
    EXPECT_EQ(g_guest_gp0[1].first, g_guest_gp0[0].first + 4);
    EXPECT_EQ(g_guest_gp0[5].first, g_guest_gp0[4].first + 4);
}

// Bad sets of the reference timing switches end the run at start-up with
// their messages.
TEST(TimerAndDmaPrograms, ExecutableRefusesBadReferenceModelSets) {
    const struct {
        std::vector<std::string> env;
        int status;
        const char* message;
    } cases[] = {
        {{"PSX_TIMER2_MODEL=octoshock-2.2.2"}, 4, "[timer2-source-clock] requires named model and source timer1 profile"},
        {{"PSX_CD_DMA_MODEL=octoshock-2.2.2"}, 2, "[dma-model] invalid source CD model or missing route"},
        {{"PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"}, 2,
         "[dma-model] invalid source GPU model or missing route: PSX_GPU_DMA_MODEL needs an input route"},
        {{"PSX_GPU_DMA_MODEL=bounded-quad", "PSX_INPUT_ROUTE_FILE=route.bin"}, 2,
         "[dma-model] invalid source GPU model or missing route: PSX_GPU_DMA_MODEL=\"bounded-quad\" is not "
         "octoshock-2.2.2-vram-upload, octoshock-2.2.2-bounded-linked-list, octoshock-2.2.2-bounded-quad"},
        {{"PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-fields"}, 4,
         "[input-field-clock] invalid model or missing input route"},
        {{"PSX_GPU_STATUS_MODEL=octoshock-2.2.2-raster", "PSX_INPUT_ROUTE_FILE=route.bin"}, 4,
         "[input-raster-status] invalid model or missing NTSC raster clock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env[0]);
        int status = -1;
        const std::string out = guest_run::fennrel_output(c.env, {}, &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("tty:"), std::string::npos) << out;  // no guest instruction ran
    }
}

}  // namespace
