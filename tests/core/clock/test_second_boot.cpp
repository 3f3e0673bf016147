// A second boot in the same process: every clock that follows the guest clock
// starts over with it, so a program booted again runs exactly as the first
// time (same output, same exit status, same guest cycles). The earlier fault:
// the GPU queue kept the cycle of the first boot and halted the second with
// "GPU queue clock moved backwards".
#include <gtest/gtest.h>

#include <string>

#include "guest_run.h"

namespace {

TEST(SecondBoot, ProgramsRunAgainAsTheFirstTime) {
    // vblanktest: the vertical-blank interrupt and the GPU queue; timertest
    // and dmatest: the root counters and the DMA channels.
    for (const char* name : {"vblanktest", "timertest", "dmatest"}) {
        SCOPED_TRACE(name);
        const std::string rom = guest_run::rom_path(name);
        SKIP_WITHOUT_GUEST_ROM(rom);
        const guest_run::Result first = guest_run::boot_and_run(rom);
        const guest_run::Result second = guest_run::boot_and_run(rom);
        EXPECT_FALSE(first.tty.empty());
        EXPECT_EQ(second.tty, first.tty);
        EXPECT_EQ(second.v0, first.v0);
        EXPECT_EQ(second.cycles, first.cycles);
    }
}

}  // namespace
