// The HD movie decoders on every road out of the program: a run on the
// OpenGL renderer with an "fmv_hd" folder starts six decoder threads at its
// first 24-bit picture, and however the run ends (the exit timer, SIGINT,
// SIGTERM, the window closed, the debug server's quit, the guest program
// ending and its window closed) they are stopped and joined: status 0, no std::terminate, no
// freeze dump.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "display_rerun.h"
#include "hd_pack_fixture.h"
#include "loopback_client.h"
#include "platform/process.h"
#include "program_place.h"
#include "replace/fmv_hd/fmv_hd.h"

namespace {

using namespace std::chrono_literals;
using namespace hd_test;

std::string guest(const char* name) { return std::string(FENNREL_GUEST_DIR) + "/" + name; }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An "fmv_hd" folder with one movie of one frame, indexed as the current
// index version has it: it loads (so the decoders start) whatever it matches.
void write_movie(const fs::path& movies) {
    std::vector<uint8_t> h(64, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(h.data(), "FMVHD003", 8);
    put(8, 1), put(12, 16), put(16, 12), put(20, 1), put(32, 320), put(36, 240), put(48, ~0u), put(52, ~0u);
    put(56, 0), put(60, 0);
    std::string index(h.begin(), h.end());
    index.append(16 * 12, char(128));
    index.append(4, '\0');  // the frame's sector stamp
    write_text(movies / "liste.txt", "intro\n");
    write_text(movies / "intro" / "index.bin", index);
    ASSERT_TRUE(write_png(movies / "intro" / "frames" / "000000.png", 64, 48, 0xFF0000FFu));
}

// The number of the process's threads named `name`.
int threads_named(pid_t pid, const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = read_all(t.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) ++n;
    }
    return n;
}

// Waits up to `limit` for `pid`; its wait status, or -1 when it still runs.
int wait_end(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

int listening_port(const std::string& log) {
    const std::string key = "LISTENING on 127.0.0.1:";
    const size_t at = log.find(key);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + key.size());
}

enum class Road { kExitTimer, kSigint, kSigterm, kWindowClose, kDebugQuit, kGuestEnd };

TEST(FmvExitRoads, DecodersAreJoinedOnEveryRoadOut) {
    if (!fs::exists(guest("fmvshow.rom")) || !fs::exists(guest("fmvend.rom")))
        GTEST_SKIP() << "built without the guest programs";
    if (!fennrel_test::on_a_display()) return;
    const bool xdotool = !fennrel::platform::find_in_path("xdotool").empty();
    const struct {
        Road road;
        const char* name;
    } roads[] = {{Road::kExitTimer, "exit timer"},     {Road::kSigint, "SIGINT"},
                 {Road::kSigterm, "SIGTERM"},          {Road::kWindowClose, "window close"},
                 {Road::kDebugQuit, "debug quit"},     {Road::kGuestEnd, "guest end"}};
    for (const auto& r : roads) {
        SCOPED_TRACE(r.name);
        if ((r.road == Road::kWindowClose || r.road == Road::kGuestEnd) && !xdotool) {
            ADD_FAILURE() << "xdotool is missing (tools/install-deps.sh installs it)";
            continue;
        }
        fennrel_test::TempFolder t("fmvexit");
        ASSERT_NO_FATAL_FAILURE(write_movie(t.path() / "fmv_hd"));
        const fs::path program = fennrel_test::place_program(t.path());
        const std::vector<std::string> argv{program.string(), "--no-launcher", "--memcard-dir",
                                            (t.path() / "cards").string(), "--renderer", "opengl", "--debug-port", "0",
                                            "--bios", guest(r.road == Road::kGuestEnd ? "fmvend.rom" : "fmvshow.rom")};
        std::vector<std::string> env{"SDL_AUDIODRIVER=dummy", "PSX_FMV_HD_DIR="};
        if (r.road == Road::kExitTimer) env.push_back("PSX_EXIT_AFTER_MS=6000");
        const fs::path log = t.path() / "run.log";
        const pid_t pid = pid_t(fennrel_test::spawn_to_file(argv, {env, t.path().string()}, log.string()));
        ASSERT_GT(pid, 0);
        // The decoders run once the first 24-bit picture was presented.
        bool running = false;
        for (auto end = std::chrono::steady_clock::now() + 60s; !running && std::chrono::steady_clock::now() < end;) {
            running = threads_named(pid, "psx-fmv-hd") == 6;
            int status = 0;
            if (!running && ::waitpid(pid, &status, WNOHANG) == pid) break;
            if (!running) std::this_thread::sleep_for(10ms);
        }
        if (!running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the six decoders never ran\n" << read_all(log);
            continue;
        }
        if (r.road == Road::kGuestEnd) {
            // The guest returns; the window stays until the player closes it.
            bool ended = false;
            for (auto end = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < end;) {
                ended = read_all(log).find("close the window to quit") != std::string::npos;
                if (!ended) std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(ended) << read_all(log);
        }
        switch (r.road) {
        case Road::kExitTimer:
            break;  // the run ends by itself
        case Road::kSigint:
            ::kill(pid, SIGINT);
            break;
        case Road::kSigterm:
            ::kill(pid, SIGTERM);
            break;
        case Road::kWindowClose:
        case Road::kGuestEnd: {
            int status = 0;
            std::string ids;
            for (int i = 0; i < 100 && ids.empty(); ++i) {
                ids = fennrel_test::program_output({"timeout", "30", "xdotool", "search", "--pid", std::to_string(pid)},
                                                   &status, {{}, ""});
                if (ids.empty()) std::this_thread::sleep_for(50ms);
            }
            const std::string window = ids.substr(0, ids.find('\n'));
            ASSERT_FALSE(window.empty()) << read_all(log);
            fennrel_test::program_output({"timeout", "30", "xdotool", "windowclose", window}, &status, {{}, ""});
            break;
        }
        case Road::kDebugQuit: {
            const int port = listening_port(read_all(log));
            EXPECT_GT(port, 0) << read_all(log);
            if (port > 0) {
                const int fd = fennrel_test::loopback_connect(port);
                if (fd >= 0) {
                    const char line[] = "{\"cmd\":\"quit\"}\n";
                    EXPECT_EQ(::send(fd, line, sizeof line - 1, 0), ssize_t(sizeof line - 1));
                    fennrel_test::loopback_read_all(fd);
                    ::close(fd);
                }
            }
            break;
        }
        }
        int status = wait_end(pid, 90s);
        if (status == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running\n" << read_all(log);
            continue;
        }
        const std::string out = read_all(log);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        }
        EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
        for (const auto& e : fs::directory_iterator(t.path()))
            EXPECT_EQ(e.path().filename().string().rfind("psx_freeze_dump", 0), std::string::npos) << e.path();
    }
}

}  // namespace
