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
#include "program_place.h"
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
    const fs::path link = fennrel_test::place_program(dir.path());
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

// PSX_AUDIO_SHADOW wins over settings.toml's choice in the program too: the
// option layer resolves it before the SPU is given the choice.
TEST(SpuShadowProgram, SwitchWinsOverTheSettingsChoice) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/spuhold.rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    const struct {
        const char* settings;  // [audio] spu_hq
        const char* value;     // PSX_AUDIO_SHADOW
        bool on;
    } cases[] = {{"true", "off", false}, {"false", "1", true}, {"true", "maybe", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("spu_hq = ") + c.settings + ", PSX_AUDIO_SHADOW=" + c.value);
        disc_fixture::TempDir dir("spu_shadow_switch");
        const fs::path link = fennrel_test::place_program(dir.path());
        std::ofstream(dir / "settings.toml") << "settings_format = 2\n\n[audio]\nspu_hq = " << c.settings << "\n";
        fennrel_test::RunningProgram program({link.string(), "--headless", "--debug-port", "0", "--memcard-dir",
                                              (dir / "cards").string(), "--bios", rom},
                                             dir.path(), {std::string("PSX_AUDIO_SHADOW=") + c.value});
        ASSERT_GT(program.port(), 0) << program.output();
        ASSERT_TRUE(program.wait_for("spu hold")) << program.output();
        const std::string out = program.output();
        EXPECT_EQ(out.find("fennrel: SPU float-shadow enabled (verified-enhancement)\n") != std::string::npos, c.on)
            << out;
        const std::string reply = fennrel_test::loopback_ask(program.port(), "{\"cmd\":\"display_timing\",\"id\":4}\n");
        EXPECT_NE(reply.find(c.on ? "\"spu_hq_enabled\":true" : "\"spu_hq_enabled\":false"), std::string::npos)
            << reply;
    }
}
