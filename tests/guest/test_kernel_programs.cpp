// Programs written the way the common PS1 libraries work, booted from their
// discs by the fennrel executable's built-in ROM: their own interrupt
// dispatcher behind the kernel's HookEntryInt exit, pads through the
// kernel's buffers and through their own serial-port driver, a file found
// through the volume's path tables, and the kernel's TTY, device and system
// calls. Also the guest toolchain's R3000 instruction check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_output.h"
#include "program_place.h"
#include "guest/guest_files.h"
#include "guest_run.h"

using namespace guest_test;
namespace fs = std::filesystem;

namespace {

#ifndef FENNREL_GUEST_PROGRAMS_BUILT
#define REQUIRE_GUEST_PROGRAMS() GTEST_SKIP() << "configured with FENNREL_GUEST_TESTS=OFF"
#else
#define REQUIRE_GUEST_PROGRAMS() (void)0
#endif

const fs::path kGuestDir = FENNREL_GUEST_DIR;

struct DiscRun {
    std::string out;  // all the executable printed
    std::string tty;  // the guest's TTY lines, each with its line end
    int status = -1;
};

// `fennrel --headless --disc <program>.cue` on the built-in ROM, its cards in
// this test's folder; `env` as for fennrel_output, `input` (a file, may be
// empty) its standard input.
DiscRun run_disc(const std::string& program, const std::vector<std::string>& env = {},
                 const std::string& input = "") {
    DiscRun r;
    fs::create_directories("cards");
    std::vector<std::string> argv{"timeout", "120", FENNREL_EXE, "--headless", "--disc",
                                  (kGuestDir / (program + ".cue")).string(), "--memcard-dir",
                                  fs::absolute("cards").string()};
    fennrel::platform::SpawnOptions options;
    options.env = env;
    options.stdin_path = input.empty() ? "/dev/null" : fs::absolute(input).string();
    r.out = fennrel_test::program_output(argv, &r.status, options);
    size_t at = 0;
    while ((at = r.out.find("tty: ", at)) != std::string::npos) {
        if (at != 0 && r.out[at - 1] != '\n') {
            at += 5;
            continue;
        }
        const size_t end = r.out.find('\n', at);
        r.tty += r.out.substr(at + 5, end - at - 5) + "\n";
        at = end;
    }
    return r;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace

// The dispatcher behind HookEntryInt finds the vertical blank still pending
// every frame (the kernel leaves what ChangeClearPAD(0)/ChangeClearRCnt(3, 0)
// left to the program): its VBlank callback counts each frame, VSync never
// gives up waiting, the sprite moves once per frame. The GP0(1Fh) that ends
// each frame's drawing reaches the GPU callback with GPUSTAT bit 24 set,
// which GP1(02h) clears; the line rises only as the flag is set.
TEST(KernelPrograms, HookDispatcherTakesEveryVerticalBlank) {
    REQUIRE_GUEST_PROGRAMS();
    const DiscRun r = run_disc("hookvsync");
    EXPECT_NE(r.tty.find("hook vsync\nvsync frames 60 callbacks 60 timeouts 0 sprite 240\n"
                         "gpu irq callbacks 60 flag set 60 cleared 60 waits 0\ngpu irq edges 1 0 1\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(exited_with(r.status, 0)) << r.out;
}

// Pads under a program's own dispatcher, which acknowledges every pending
// enabled source (the serial port's interrupt 7 included): the kernel's
// buffers hold the pad's reply every frame once it was found (the first
// field only probes the port), while a root counter keeps the dispatcher
// busy, which never finds the kernel's exchange interrupt pending; the
// program's own serial driver gets every byte of every frame's exchange.
TEST(KernelPrograms, PadsAnswerThroughTheKernelAndTheProgramsOwnDriver) {
    REQUIRE_GUEST_PROGRAMS();
    const DiscRun r = run_disc("hookpad", {"PSX_HOLD_PADS=7FFE"});
    EXPECT_NE(r.tty.find("kernel pads frames 60 good "), std::string::npos) << r.out;
    // The first fields probe the ports; a vertical blank that comes while
    // the dispatcher runs its long counter callback is taken by the
    // dispatcher's next round before the kernel sees it, so the probe that
    // finds the pad can take a few fields.
    EXPECT_GE(guest_run::number_after(r.tty, "kernel pads frames 60 good "), 54u) << r.out;
    EXPECT_NE(r.tty.find(" pad1 00 41 7FFE\nkernel dispatcher seen 00000041 counter2 "), std::string::npos) << r.out;
    EXPECT_GT(guest_run::number_after(r.tty, " counter2 "), 1000u) << r.out;
    // The same under an exit that leaves with its own rfe while root counter
    // 2 lands inside every field's exchange: the vertical blank keeps coming
    // (no exchange is left stalled with it held) and the pads stay good.
    EXPECT_NE(r.tty.find("rfe exit pads frames 60 good "), std::string::npos) << r.out;
    EXPECT_GE(guest_run::number_after(r.tty, "rfe exit pads frames 60 good "), 58u) << r.out;
    EXPECT_NE(r.tty.find(" seen 00000041 counter2 "), std::string::npos) << r.out;
    EXPECT_GT(guest_run::number_after(r.tty, " seen 00000041 counter2 "), 1000u) << r.out;
    EXPECT_NE(r.tty.find("own pads frames 60 good 60 pad1 00 41 7FFE\n"), std::string::npos) << r.out;
    EXPECT_NE(r.tty.find("timeouts 0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(exited_with(r.status, 0)) << r.out;
}

// A file in a subdirectory found through the path tables of a volume
// `psxexe disc` wrote (the L table for the lookup, the M table naming the
// same directories), read through the drive's ports under the program's
// dispatcher: its size and CRC are the source file's.
TEST(KernelPrograms, CdFileFoundThroughThePathTables) {
    REQUIRE_GUEST_PROGRAMS();
    const Bytes file = read_file(fs::path(FENNREL_SOURCE_DIR) / "guest" / "README.md");
    ASSERT_FALSE(file.empty());
    char line[96];
    std::snprintf(line, sizeof line, "file DATA\\FILE.BIN size %zu crc %08lX\n", file.size(),
                  crc32(0, file.data(), uInt(file.size())));
    const DiscRun r = run_disc("hookcd");
    // The root and BIN, DATA, XA.
    EXPECT_NE(r.tty.find("path table 4 records, M table agrees\n"), std::string::npos) << r.out;
    EXPECT_NE(r.tty.find(line), std::string::npos) << line << r.out;
    EXPECT_NE(r.tty.find("vsync frames 10 timeouts 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.tty.find("cd: "), std::string::npos) << r.out;
    EXPECT_TRUE(exited_with(r.status, 0)) << r.out;
}

// The kernel's TTY, device and system calls answer, none is reported as
// unbuilt; TTY input is the run's standard input, line by line, and then
// its end (a prompt loop ends), or at once without input.
TEST(KernelPrograms, SystemCallsAnswerAndTtyInputEnds) {
    REQUIRE_GUEST_PROGRAMS();
    std::ofstream("input.txt") << "first line\nsecond\n\nlast without end";
    // gets echoes each line before the program prints it back.
    const struct {
        const char* input;
        std::vector<std::string> lines;
    } cases[] = {
        {"input.txt",
         {"first line\nline 1 [first line]\n", "second\nline 2 [second]\n", "\nline 3 []\n",
          "last without end\nline 4 [last without end]\ninput ended after 4 lines\n"}},
        {"", {"input ended after 0 lines\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const DiscRun r = run_disc("ksyscalls", {}, c.input);
        for (const std::string& line : c.lines) EXPECT_NE(r.tty.find(line), std::string::npos) << line << r.out;
        EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.out;
        EXPECT_NE(r.tty.find(" failed=0\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("unbuilt call"), std::string::npos) << r.out;
        EXPECT_NE(r.tty.find("\tnull:\tNULL DEVICE\n"), std::string::npos) << r.out;
        EXPECT_TRUE(exited_with(r.status, 0)) << r.out;
    }
}

// Standard input open with nothing typed yet is not its end: the guest's
// getchar waits in guest time (frames go on, the run's frame reports come)
// until a line arrives, then reads it, then the real end of input.
TEST(KernelPrograms, TtyInputWaitsForALateLine) {
    REQUIRE_GUEST_PROGRAMS();
    fs::create_directories("cards");
    const fs::path fifo = fs::absolute("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A program that ended before the line comes leaves no reader: the
    // write then fails instead of ending the test with SIGPIPE.
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    std::mutex mu;
    std::condition_variable cv;
    bool write_now = false;
    // The writer opens the pipe (it waits for the program to open its end),
    // writes one line once the guest has waited a frame report long, and
    // closes it: the end of input.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return write_now; });
        const char line[] = "late line\n";
        (void)!::write(fd, line, sizeof line - 1);
        ::close(fd);
    });
    fennrel::platform::SpawnOptions options;
    options.env = {"PSX_FRAME_REPORT_MS=100"};
    options.stdin_path = fifo.string();
    std::string out;
    bool asked = false;
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mu);
        write_now = true;
        cv.notify_all();
    };
    const auto result = fennrel_test::spawn_and_read(
        {"timeout", "120", FENNREL_EXE, "--headless", "--disc", (kGuestDir / "ksyscalls.cue").string(), "--memcard-dir",
         fs::absolute("cards").string()},
        options, [&](std::string_view line) {
            out.append(line).append("\n");
            // The line before the guest's input loop, then a frame report
            // while it waits in getchar.
            if (!asked && line.find("tty: PASS Enqueue/DequeueCdIntr come back") != std::string_view::npos) asked = true;
            else if (asked && line.find("fennrel: frames=") != std::string_view::npos) release();
        });
    release();  // a run that ended early lets the writer go
    writer.join();
    std::signal(SIGPIPE, old_pipe);
    EXPECT_TRUE(asked) << out;
    EXPECT_NE(out.find("tty: line 1 [late line]\ntty: input ended after 1 lines\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" failed=0\n"), std::string::npos) << out;
    EXPECT_EQ(result.exit_code, 0) << out;
}

// The build's R3000 check: an object with a MIPS32r2 instruction (WSBH, what
// Debian's libgcc uses for __bswapsi2) is refused, naming the instruction;
// every guest program passed it.
TEST(KernelPrograms, R3000CheckRefusesLaterInstructions) {
    REQUIRE_GUEST_PROGRAMS();
    std::ofstream("wsbh.S") << "\t.text\nswap:\twsbh $2, $4\n\tjr $31\n\tnop\n";
    int status = -1;
    const std::string cc = fennrel_test::program_output(
        {"mipsel-linux-gnu-gcc", "-march=mips32r2", "-msoft-float", "-c", "wsbh.S", "-o", "wsbh.o"}, &status);
    ASSERT_TRUE(exited_with(status, 0)) << cc;
    const std::string check = std::string(FENNREL_SOURCE_DIR) + "/guest/r3000_check.cmake";
    const std::string out = fennrel_test::program_output(
        {"cmake", "-DOBJDUMP=mipsel-linux-gnu-objdump", "-DELF=wsbh.o", "-DSTAMP=wsbh.ok", "-P", check}, &status);
    EXPECT_FALSE(exited_with(status, 0)) << out;
    EXPECT_NE(out.find("wsbh"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists("wsbh.ok"));
    int programs = 0;
    for (const auto& entry : fs::directory_iterator(kGuestDir)) {
        if (entry.path().extension() != ".elf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(fs::exists(entry.path().string() + ".r3000"));
        ++programs;
    }
    EXPECT_GE(programs, 3);
}
