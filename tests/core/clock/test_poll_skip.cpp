// The poll skip: our guest programs that wait on I_STAT with interrupts off
// run to the same end with and without it (output, exit status, cycles, RAM,
// and the bus's and the serial port's counts of reads), while the skip
// moves the waits forward by whole iterations.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/bus/io_ports.h"
#include "core/clock/clock.h"
#include "core/clock/poll_skip.h"
#include "core/cpu/interpreter.h"
#include "guest_run.h"
#include "input/sio.h"

namespace {

struct Outcome {
    guest_run::Result r;
    std::vector<uint8_t> ram;
    uint64_t reads, ticks, insns, skips, skipped;
};

Outcome run_with(const std::string& rom, int skip) {
    g_psx_poll_skip_enabled = skip;
    const uint64_t reads = g_mmio_access_count, ticks = sio_tick_count(), insns = g_dirty_ram_insns_run;
    const uint64_t skips = g_psx_poll_skip_count, skipped = g_psx_poll_skip_iterations;
    Outcome out{guest_run::boot_and_run(rom), {}, 0, 0, 0, 0, 0};
    out.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    out.reads = g_mmio_access_count - reads;
    out.ticks = sio_tick_count() - ticks;
    out.insns = g_dirty_ram_insns_run - insns;
    out.skips = g_psx_poll_skip_count - skips;
    out.skipped = g_psx_poll_skip_iterations - skipped;
    return out;
}

class PollSkip : public ::testing::Test {
protected:
    void TearDown() override {
        g_psx_poll_skip_enabled = -1;
        psx_poll_skip_reset();
    }
};

TEST_F(PollSkip, ProgramsEndAsTheyDoReadByRead) {
    struct Case {
        const char* program;
        bool polls;  // waits on I_STAT with interrupts off, in RAM
    } cases[] = {{"demo", true}, {"kvsyncpoll", false}, {"dmatest", false}, {"padecho", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string rom = guest_run::rom_path(c.program);
        SKIP_WITHOUT_GUEST_ROM(rom);
        const Outcome off = run_with(rom, 0);
        const Outcome on = run_with(rom, 1);
        EXPECT_EQ(off.skips, 0u);
        EXPECT_EQ(on.r.tty, off.r.tty);
        EXPECT_EQ(on.r.v0, off.r.v0);
        EXPECT_EQ(on.r.cycles, off.r.cycles);
        EXPECT_TRUE(on.ram == off.ram);
        EXPECT_EQ(on.reads, off.reads);
        EXPECT_EQ(on.ticks, off.ticks);
        EXPECT_EQ(on.insns, off.insns);
        if (c.polls) {
            EXPECT_GT(on.skipped * 2, off.reads) << on.skipped << " of " << off.reads;  // most reads skipped
            // A wait runs on to its device's event, not to every cap on the
            // clock's walk: far fewer skips than caps in the run.
            EXPECT_LT(on.skips * PSX_DEVICE_DEADLINE_CAP * 4, on.r.cycles) << on.skips << " skips";
        }
    }
}

// The program as a player starts it: the demo's waits are skipped, and its
// summary (cycles, RAM checksum, instructions) and output are those of the
// read-by-read run.
TEST_F(PollSkip, DemoRunSkipsItsWaitsWithTheSameEnd) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const auto summary = guest_run::end_lines;
    int status_off = -1, status_on = -1;
    const std::string off = guest_run::fennrel_output({"PSX_POLL_SKIP=0"}, guest_run::bios_args(rom), &status_off);
    const std::string on = guest_run::fennrel_output({"PSX_POLL_SKIP=1"}, guest_run::bios_args(rom), &status_on);
    EXPECT_EQ(status_off, 0) << off;
    EXPECT_EQ(status_on, 0) << on;
    EXPECT_NE(summary(on).find("final RAM crc32"), std::string::npos) << on;
    EXPECT_EQ(summary(on), summary(off));
    EXPECT_NE(off.find("poll skip 0 time(s)"), std::string::npos) << off;
    const unsigned long long skips = guest_run::number_after(on, "poll skip ");
    EXPECT_GT(skips, 0ull) << on;
    EXPECT_NE(skips, ~0ull) << on;
}

}  // namespace
