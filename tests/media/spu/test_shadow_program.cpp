// The high-quality SPU choice in the real program: settings.toml beside the
// executable chooses it, start-up says so, and after our guest program has
// held two voices for ten seconds the debug server's display_timing reports
// the shadow mix enabled and proven.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "loopback_client.h"
#include "media/disc_fixture.h"
#include "running_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

}  // namespace

TEST(SpuShadowProgram, SettingsChoiceIsProvenOverTheDebugPort) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/spuhold.rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("spu_shadow_program");
    // settings.toml lives beside the executable: the program is reached
    // through a link in the test's folder.
    const fs::path link = dir / "fennrel";
    fs::create_symlink(FENNREL_EXE, link);
    std::ofstream(dir / "settings.toml") << "settings_format = 2\n\n[audio]\nspu_hq = true\n";

    fennrel_test::RunningProgram program({link.string(), "--headless", "--debug-port", "0", "--memcard-dir",
                                          (dir / "cards").string(), "--bios", rom},
                                         dir.path(), {});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    ASSERT_TRUE(program.wait_for("held 10 s")) << program.output();
    const std::string out = program.output();
    EXPECT_NE(out.find("fennrel: SPU float-shadow enabled (verified-enhancement)\n"), std::string::npos) << out;

    const std::string reply = fennrel_test::loopback_ask(port, "{\"cmd\":\"display_timing\",\"id\":3}\n");
    EXPECT_NE(reply.find("\"spu_hq_enabled\":true"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"spu_hq_proven\":true"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"spu_hq_reverts\":0"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"spu_hq_gain\":1.000000"), std::string::npos) << reply;
}
