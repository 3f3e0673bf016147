// Guest programs run with their code compiled by our generator give what
// they give on the interpreter: TTY output, exit status, registers, RAM and
// the guest cycle count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "command_output.h"
#include "core/clock/poll_skip.h"
#include "core/cpu/interpreter.h"
#include "native_run.h"

namespace {

class NativeGuest : public ::testing::TestWithParam<const char*> {};

TEST_P(NativeGuest, SameAsInterpreted) { native_run::expect_same(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Programs, NativeGuest,
                         ::testing::Values("hello", "cputest", "libtest", "kerneltest", "gtetest", "dmatest",
                                           "timertest", "swirqtest", "vblanktest", "benchcpu", "polltest", "walktest"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// rewritetest's function, compiled by the mips2c command, runs natively
// until the guest writes into its bytes: a store beside it keeps it native,
// a store into its immediate makes the next call miss (the candidate is
// taken out) and run interpreted, printing what the interpreter prints.
TEST(NativeGuestRewrite, StoreIntoTheFunctionFallsBackToTheInterpreter) {
    const std::string rom = guest_run::rom_path("rewritetest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const native_run::Outcome interp = native_run::run_child(rom, "");
    ASSERT_TRUE(interp.ok);
    const size_t at = interp.tty.find("addfive ");
    ASSERT_NE(at, std::string::npos) << interp.tty;
    const std::string fn = "0x" + interp.tty.substr(at + 8, 8);
    EXPECT_NE(interp.tty.find("\n15\n15\n17\n"), std::string::npos) << interp.tty;

    std::string tier, out;
    const std::string root = native_run::make_cache(&tier);
    const std::string tool = std::string(FENNREL_BINARY_DIR) + "/tools/mips2c";
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/rewritetest.exe";
    ASSERT_EQ(fennrel::mips2c::run_program({tool, "--exe", exe, "--entry", fn, "--no-follow", "--resident",
                                            "--out-dir", tier},
                                           &out),
              0)
        << out;
    const std::string data = native_run::in_child([&] {
        native_run::s_cache_root = root;
        const guest_run::Result r = guest_run::boot_and_run(rom, native_run::init_loader);
        OverlayLoaderStats st{};
        overlay_loader_get_stats(&st);
        std::string s = r.tty + '\0';
        for (uint64_t v : {st.native_calls, st.taken_out, st.miss[0][OVERLAY_MISS_NO_CODE],
                           st.miss[0][OVERLAY_MISS_FAILED_CANDIDATE], uint64_t(r.cycles)})
            s += std::to_string(v) + ' ';
        return s;
    });
    const size_t z = data.find('\0');
    ASSERT_NE(z, std::string::npos);
    EXPECT_EQ(data.substr(0, z), interp.tty);
    // Native calls, take-outs, misses (outside the lazy window: no native
    // code here; inside it: a failed candidate), guest cycles.
    unsigned long long native = 0, taken = 0, no_code = 0, failed = 0, cycles = 0;
    ASSERT_EQ(std::sscanf(data.c_str() + z + 1, "%llu %llu %llu %llu %llu", &native, &taken, &no_code, &failed, &cycles),
              5);
    EXPECT_EQ(native, 2u);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(no_code + failed, 1u);
    EXPECT_EQ(cycles, interp.cycles);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// The demo waits for vertical blanks by polling I_STAT with interrupts off.
// With its functions native, the wait's I/O read still takes the
// interpreter's step while the rest of the loop runs natively, counting
// each instruction as it goes: the poll skip moves such a wait forward as it
// does an interpreted one, and the run ends as the read-by-read run does
// (and as the interpreter's).
TEST(NativeGuestPollSkip, NativeWaitLoopIsSkippedWithTheSameEnd) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const std::string root = native_run::build_cache(std::string(FENNREL_GUEST_DIR) + "/demo.exe");
    struct Run {
        std::string tty;
        unsigned long long cycles = 0, crc = 0, insns = 0, native = 0, skips = 0;
    };
    auto run = [&](const std::string& cache, int skip) {
        const std::string data = native_run::in_child([&] {
            overlay_loader_reset();
            native_run::s_cache_root = cache;
            g_psx_poll_skip_enabled = skip;
            // Counts since this run: the child inherits whatever earlier
            // tests of the process counted.
            const uint64_t insns = g_dirty_ram_insns_run, skips = g_psx_poll_skip_count;
            const guest_run::Result r = guest_run::boot_and_run(rom, cache.empty() ? nullptr : native_run::init_loader);
            OverlayLoaderStats st{};
            overlay_loader_get_stats(&st);
            std::string s = r.tty + '\0';
            for (uint64_t v : {uint64_t(r.cycles), uint64_t(crc32_compute(g_psx_ram, g_psx_ram_size)),
                               g_dirty_ram_insns_run - insns, st.native_calls, g_psx_poll_skip_count - skips})
                s += std::to_string(v) + ' ';
            return s;
        });
        Run out;
        const size_t z = data.find('\0');
        EXPECT_NE(z, std::string::npos);
        if (z == std::string::npos) return out;
        out.tty = data.substr(0, z);
        EXPECT_EQ(std::sscanf(data.c_str() + z + 1, "%llu %llu %llu %llu %llu", &out.cycles, &out.crc, &out.insns,
                              &out.native, &out.skips),
                  5);
        return out;
    };
    const Run interp = run("", 1), off = run(root, 0), on = run(root, 1);
    EXPECT_GT(interp.skips, 0u);
    EXPECT_GT(on.native, 0u);
    EXPECT_EQ(off.skips, 0u);
    EXPECT_GT(on.skips, 0u);
    for (const Run* r : {&off, &on}) {
        EXPECT_EQ(r->tty, interp.tty);
        EXPECT_EQ(r->cycles, interp.cycles);
        EXPECT_EQ(r->crc, interp.crc);
    }
    EXPECT_EQ(on.insns, off.insns);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace

namespace {

// A disc of the guest program `exe` at `cue`.
::testing::AssertionResult make_disc(const std::string& exe, const std::string& cue, const char* volume) {
    int status = -1;
    const std::string made =
        fennrel_test::program_output({FENNREL_BINARY_DIR "/tools/psxexe", "disc", exe, cue, "--volume", volume}, &status);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << made;
}

// The boot ROM's own wait: booting a disc, the bundled boot ROM waits for
// the drive by reading I_STAT in a bounded loop that counts towards zero,
// with interrupts off. hello never polls, so every skip of its run is the
// boot ROM's. With the skip the run ends exactly as read by read (TTY,
// cycles, RAM checksum, instructions), and most of the ROM's reads are
// skipped. The ROM's clear of the kernel area (a store loop through the
// bus's hooks) is skipped too, with the same end as store by store.
TEST(BootRomWait, DiscBootSkipsTheRomsCdWaitWithTheSameEnd) {
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/hello.exe";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    const std::string disc = (std::filesystem::current_path() / "hello.cue").string();
    ASSERT_TRUE(make_disc(exe, disc, "HELLO"));
    int status_off = -1, status_on = -1;
    const std::string off =
        guest_run::fennrel_output({"PSX_POLL_SKIP=0", "PSX_STORE_SKIP=0"}, {"--disc", disc}, &status_off);
    const std::string on =
        guest_run::fennrel_output({"PSX_POLL_SKIP=1", "PSX_STORE_SKIP=1"}, {"--disc", disc}, &status_on);
    EXPECT_EQ(status_off, 0) << off;
    EXPECT_EQ(status_on, 0) << on;
    EXPECT_NE(on.find("tty: hello from the guest"), std::string::npos) << on;
    EXPECT_NE(guest_run::end_lines(on).find("guest ended (v0=0x00000000)"), std::string::npos) << on;
    EXPECT_EQ(guest_run::end_lines(on), guest_run::end_lines(off));
    EXPECT_NE(off.find("poll skip 0 time(s), 0 I_STAT read(s) skipped"), std::string::npos) << off;
    const unsigned long long skips = guest_run::number_after(on, "poll skip ");
    const unsigned long long skipped = guest_run::number_after(on, " time(s), ");
    EXPECT_GT(skips, 0ull) << on;
    EXPECT_NE(skips, ~0ull) << on;
    // Hundreds of reads per wait go by without being made one by one.
    EXPECT_GT(skipped, 100 * skips) << on;
    EXPECT_NE(skipped, ~0ull) << on;
    // The kernel area's 64 KiB: most of its some 16,000 stores skipped.
    EXPECT_NE(off.find("store skip 0 time(s), 0 store loop iteration(s) skipped"), std::string::npos) << off;
    const unsigned long long store_skips = guest_run::number_after(on, "store skip ");
    const unsigned long long stores_skipped =
        guest_run::number_after(on, "store skip " + std::to_string(store_skips) + " time(s), ");
    EXPECT_GT(store_skips, 0ull) << on;
    EXPECT_NE(store_skips, ~0ull) << on;
    EXPECT_GT(stores_skipped, 10000ull) << on;
    EXPECT_NE(stores_skipped, ~0ull) << on;
}

// The boot ROM clears a program's uninitialised data before it starts, a
// word at a time, with a loop whose index is kept apart from the address it
// stores to (benchcpu's 64 KiB, about 16,400 stores; part of it lies in the
// page the program's text image ends in). The store skip takes that loop
// too, and the run ends as store by store.
TEST(BootRomWait, ProgramDataClearIsSkippedWithTheSameEnd) {
    const std::string exe = std::string(FENNREL_GUEST_DIR) + "/benchcpu.exe";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "built without the guest programs";
    const std::string disc = (std::filesystem::current_path() / "benchcpu_clear.cue").string();
    ASSERT_TRUE(make_disc(exe, disc, "BENCHCPU"));
    int status_off = -1, status_on = -1;
    const std::string off = guest_run::fennrel_output({"PSX_STORE_SKIP=0"}, {"--disc", disc}, &status_off);
    const std::string on = guest_run::fennrel_output({"PSX_STORE_SKIP=1"}, {"--disc", disc}, &status_on);
    EXPECT_EQ(status_off, 0) << off;
    EXPECT_EQ(status_on, 0) << on;
    EXPECT_NE(on.find("tty: benchcpu checksum 7DCC7862 sorted"), std::string::npos) << on;
    EXPECT_NE(guest_run::end_lines(on).find("guest ended (v0=0x00000000)"), std::string::npos) << on;
    EXPECT_EQ(guest_run::end_lines(on), guest_run::end_lines(off));
    const unsigned long long store_skips = guest_run::number_after(on, "store skip ");
    const unsigned long long stores_skipped =
        guest_run::number_after(on, "store skip " + std::to_string(store_skips) + " time(s), ");
    // The kernel area's some 15,000 skipped stores and most of the data's.
    EXPECT_GT(stores_skipped, 28000ull) << on;
    EXPECT_NE(stores_skipped, ~0ull) << on;
}

}  // namespace
