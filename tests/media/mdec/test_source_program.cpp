// `fennrel --headless --disc demo.cue` with the MDEC source timing model
// named: the model says so at start-up and the demo runs to its end; an
// unknown model name ends the run with status 2 before the guest starts.
#include <sys/wait.h>

#include <string>

#include "guest_run.h"

namespace {

TEST(MdecSourceProgram, NamedModelRunsTheDemoToTheEnd) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    int status = 0;
    const std::string out =
        guest_run::fennrel_output({"PSX_MDEC_SOURCE_MODEL=nymashock-1.32.1"}, {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("fennrel: MDEC source timing model nymashock-1.32.1 (512 cycles a block)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("tty: demo done"), std::string::npos) << out;
}

TEST(MdecSourceProgram, UnknownModelEndsTheRunWithItsLine) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    int status = 0;
    const std::string out = guest_run::fennrel_output({"PSX_MDEC_SOURCE_MODEL=octoshock-9"}, {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    EXPECT_NE(out.find("[mdec-source] unknown model\n[mdec-source] PSX_MDEC_SOURCE_MODEL=octoshock-9 is not a known model\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("tty: fennrel demo"), std::string::npos) << out;
}

}  // namespace
