// The thread disc (guest/programs/kthreads*.c): a worker thread takes turns
// with the main thread through the kernel's ChangeThread and is closed, then
// LoadExec starts SECOND.EXE, which does the same with VBlank waits in its
// worker and returns from main. Under either thread model the run goes into
// the second program and ends there, never back into a closed worker.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "guest_run.h"
#include "temp_folder.h"

namespace {

// The programs' TTY lines, in order (the boot ROM's own come before them).
const char* const kThreadDiscLines[] = {
    "thread disc",
    "PASS a thread of our own",
    "worker turn 1",
    "PASS back on the main thread",
    "worker turn 2",
    "PASS back on the main thread",
    "worker turn 3",
    "PASS back on the main thread",
    "PASS close the worker",
    "PASS three worker turns",
    "DONE passed=6 failed=0",
    "loading SECOND.EXE",
    "second program",
    "PASS the first program's slot again",
    "second worker turn 1",
    "PASS back on the main thread",
    "second worker turn 2",
    "PASS back on the main thread",
    "PASS close the worker",
    "PASS two worker turns",
    "PASS four fields waited for",
    "second program ends",
    "DONE passed=6 failed=0",
};

std::vector<std::string> program_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = out.find("tty: ", at)) != std::string::npos) {
        const size_t end = out.find('\n', at);
        lines.push_back(out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5));
        at = end == std::string::npos ? out.size() : end;
    }
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == kThreadDiscLines[0]) return std::vector<std::string>(lines.begin() + long(i), lines.end());
    return lines;
}

}  // namespace

TEST(KernelThreads, AClosedWorkerNeverRunsAgainAndLoadExecChainsUnderBothThreadModels) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/kthreads.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    for (const char* model : {"1", "0"}) {
        SCOPED_TRACE(std::string("PSX_HLE_SCHEDULER=") + model);
        fennrel_test::TempFolder cards("kthreads");
        ASSERT_FALSE(cards.path().empty());
        int status = 0;
        const std::string out = guest_run::fennrel_output({std::string("PSX_HLE_SCHEDULER=") + model},
                                                          {"--disc", disc, "--memcard-dir", cards.path().string()},
                                                          &status);
        // The run ends by itself (the test's time-out is not what stops it).
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_EQ(program_lines(out), std::vector<std::string>(std::begin(kThreadDiscLines), std::end(kThreadDiscLines)))
            << out;
    }
}
