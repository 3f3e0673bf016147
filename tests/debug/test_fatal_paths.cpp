// How a run that dies leaves its traces: a crash signal writes the freeze
// dump beside the last-run report, and a fatal halt with a listening debug
// server keeps serving requests (post-mortem) until `quit`.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_output.h"
#include "debug/crash_report.h"
#include "debug/freeze_dump.h"
#include "debug/server/debug_server.h"
#include "media/disc_fixture.h"

namespace {

namespace fs = std::filesystem;

class InFolder {
public:
    // The previous folder is stored in old_ before the body moves into dir_, so the destructor can
    // go back to it.
    explicit InFolder(const char* tag) : dir_(tag), old_(fs::current_path()) { fs::current_path(dir_.path()); }
    ~InFolder() { fs::current_path(old_); }
    const fs::path& path() const { return dir_.path(); }

private:
    disc_fixture::TempDir dir_;
    fs::path old_;
};

// Opens one connection per request and gathers the reply until the peer closes or a receive has
// waited 40 seconds, then returns what arrived. A failed connect gives an empty string, which
// fails the callers' find checks.
std::string ask(int port, const std::string& line) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    timeval tv{40, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL turns a closed connection into a send error; SIGPIPE would by default end the
    // whole test program.
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    close(fd);
    return out;
}

TEST(FreezeDump, CrashSignalLeavesTheFatalDump) {
    InFolder here("freeze_crash");
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string dump;
    // The full name isn't known here, so the dump is found by its prefix and then checked for the
    // _0 ending.
    for (const auto& e : fs::directory_iterator(here.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) dump = e.path().string();
    ASSERT_FALSE(dump.empty());
    EXPECT_NE(dump.find("_0.json"), std::string::npos) << dump;
    // Well-formed, and says what it is.
    const std::string out = fennrel_test::program_output(
        {"python3", "-c", "import json,sys;d=json.load(open(sys.argv[1]));print(d['wedge_kind'],d['wedge_kind_name'])",
         dump});
    EXPECT_EQ(out, "4 fatal\n");
}

TEST(FreezeDump, PathFormat) {
    char path[64];
    ASSERT_EQ(freeze_dump_format_path(path, sizeof path, "psx-runtime", 1700000000, 0), 1);
    EXPECT_STREQ(path, "psx_freeze_dump_psx-runtime_1700000000_0.json");
    // Ten bytes can't hold the name, and the call answers 0.
    EXPECT_EQ(freeze_dump_format_path(path, 10, "psx-runtime", 1, 0), 0);
}

TEST(FatalHalt, AListeningServerKeepsAnsweringUntilQuit) {
    InFolder here("halt_server");
    int to_parent[2];
    ASSERT_EQ(pipe(to_parent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child plays the dying run. Port 0 lets the system pick a free port, which must go
    // through the pipe before the halt, since psx_fatal_halt doesn't come back here.
    if (child == 0) {
        close(to_parent[0]);
        std::freopen("/dev/null", "w", stdout);
        debug_server_init(0);
        int port = 0;
        debug_server_get_status(nullptr, &port, nullptr);
        if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(3);
        psx_fatal_halt("guest ran off the end");
    }
    // With the parent's copy of the write end closed, a child that dies before writing makes read
    // return 0 and the test fail; otherwise read would block.
    close(to_parent[1]);
    int port = 0;
    ASSERT_EQ(read(to_parent[0], &port, sizeof port), ssize_t(sizeof port));
    close(to_parent[0]);
    ASSERT_GT(port, 0);
    EXPECT_NE(ask(port, "{\"cmd\":\"ping\"}\n").find("\"io_thread\":true"), std::string::npos);
    // The halt's loop runs the handlers.
    EXPECT_NE(ask(port, "ping\n").find("\"dispatch_miss_total\""), std::string::npos);
    EXPECT_NE(ask(port, "{\"cmd\":\"quit\",\"id\":2}\n").find("{\"id\":2,\"ok\":true}"), std::string::npos);
    int status = 0;
    // Waiting for the child also means that the report is complete when it is read below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Ending by quit gives status 0, although the run was halted by a fatal error.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The report keeps the halt's reason; the exit origin names the quit.
    std::ifstream f(here.path() / "psx_last_run_report.json");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"reason\": \"guest ran off the end\""), std::string::npos) << text;
}

}  // namespace
