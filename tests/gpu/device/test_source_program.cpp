// `fennrel --headless --disc demo.cue` in the reference-timing profile: a
// route and every model switch. Each model names itself, the demo runs to
// its end through the reference GPU's FIFO and raster path.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "command_output.h"
#include "guest_run.h"
#include "loopback_client.h"
#include "platform/process.h"
#include "temp_folder.h"

namespace {

// A digital-pad route of `frames` frames with nothing pressed.
std::string write_idle_route(const std::filesystem::path& dir, uint32_t frames) {
    const std::string path = (dir / "idle.route").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    auto put32 = [&](uint32_t v) {
        const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    std::fwrite("PSXRTI1", 1, 8, f);
    put32(1);
    put32(8);
    put32(frames);
    put32(0);
    for (uint32_t i = 0; i < frames; ++i) {
        put32(i + 1);
        put32(0xFFFFu);  // buttons active-low, then two zero bytes
    }
    std::fclose(f);
    return path;
}

// Every model switch of the profile, beside the route.
std::vector<std::string> source_profile_env(const std::string& route) {
    return {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
            "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster", "PSX_MDEC_SOURCE_MODEL=octoshock-2.3",
            "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9", "PSX_TIMER1_MODEL=octoshock-2.2.2",
            "PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc"};
}

TEST(SourceProfileProgram, DemoRunsToTheEndUnderEveryModel) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_");
    const std::string route = write_idle_route(dir.path(), 3000);
    ASSERT_FALSE(route.empty());
    int status = 0;
    const std::string out = guest_run::fennrel_output(source_profile_env(route), {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const char* line : {"fennrel: reference GPU timing model on", "fennrel: MDEC source timing model octoshock-2.3",
                             "fennrel: SPU source mode: keys at the sample end, key-off rule octoshock-1.11.9",
                             "[source-gpu-service] first quad at ", "tty: demo done", "final RAM crc32"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// The run's closing figures: guest cycles and the RAM's crc32.
std::string closing_figures(const std::string& out) {
    std::smatch a, b;
    if (!std::regex_search(out, a, std::regex("guest ended \\(v0=0x[0-9A-F]{8}\\) after [0-9]+ cycles")) ||
        !std::regex_search(out, b, std::regex("final RAM crc32 [0-9a-f]{8}")))
        return "";
    return a[0].str() + " / " + b[0].str();
}

// A state saved over the debug port while the demo runs under every model
// carries the models with it: the run started from it ends as the unbroken
// run ended.
TEST(SourceProfileProgram, StateSavedMidRunEndsAsTheUnbrokenRun) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_state_");
    const std::string route = write_idle_route(dir.path(), 3000);
    ASSERT_FALSE(route.empty());
    const std::string cards = (dir.path() / "cards").string();
    std::filesystem::create_directories(cards);
    const std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--memcard-dir", cards, "--disc", disc};
    fennrel::platform::SpawnOptions options;
    options.env = source_profile_env(route);
    options.cwd = dir.path().string();
    options.max_line = size_t(1) << 24;
    std::string first;
    int port = -1;
    bool asked = false;
    std::vector<std::string> with_port = argv;
    with_port.insert(with_port.end(), {"--debug-port", "0"});
    fennrel::platform::spawn_and_read(with_port, options, [&](std::string_view line) {
        first.append(line);
        first += '\n';
        const std::string text(line);
        if (const size_t at = text.find("debug server LISTENING on 127.0.0.1:"); at != std::string::npos)
            port = std::atoi(text.c_str() + at + 36);
        // Saved once the jingle is done and the picture begins.
        if (!asked && port > 0 && text.find("tty: jingle C E G C") != std::string::npos) {
            asked = true;
            first += fennrel_test::loopback_ask(port, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":0}\n");
        }
    });
    ASSERT_TRUE(asked) << first;
    ASSERT_NE(first.find("savestate: SAVED slot 0"), std::string::npos) << first;
    ASSERT_NE(first.find("tty: demo done"), std::string::npos) << first;
    const std::string want = closing_figures(first);
    ASSERT_NE(want, "") << first;

    std::vector<std::string> env = source_profile_env(route);
    env.push_back("PSX_LOAD_SLOT=0");
    int status = -1;
    const std::string out = fennrel_test::program_output(argv, &status, {env, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 0"), std::string::npos) << out;
    // Started past the jingle: the second run does not print it again.
    EXPECT_EQ(out.find("tty: jingle C E G C"), std::string::npos) << out;
    EXPECT_NE(out.find("tty: demo done"), std::string::npos) << out;
    EXPECT_EQ(closing_figures(out), want) << out;
}

TEST(SourceProfileProgram, GpuModelWithoutTheRasterSelectorIsRefused) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_");
    const std::string route = write_idle_route(dir.path(), 10);
    int status = 0;
    const std::string out = guest_run::fennrel_output(
        {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"}, {"--disc", disc},
        &status);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("source GPU model requires the source NTSC raster selector"), std::string::npos) << out;
    EXPECT_EQ(out.find("tty: fennrel demo"), std::string::npos) << out;
}

}  // namespace
