// `fennrel --headless --disc demo.cue` in the reference-timing profile: a
// route and every model switch. Each model names itself, the demo runs to
// its end through the reference GPU's FIFO and raster path.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "guest_run.h"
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

TEST(SourceProfileProgram, DemoRunsToTheEndUnderEveryModel) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(disc);
    fennrel_test::TempFolder dir("source_profile_");
    const std::string route = write_idle_route(dir.path(), 3000);
    ASSERT_FALSE(route.empty());
    int status = 0;
    const std::string out = guest_run::fennrel_output(
        {"PSX_INPUT_ROUTE_FILE=" + route, "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
         "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster", "PSX_MDEC_SOURCE_MODEL=octoshock-2.3",
         "PSX_SPU_KEYOFF_MODEL=octoshock-1.11.9", "PSX_TIMER1_MODEL=octoshock-2.2.2",
         "PSX_INPUT_ROUTE_DMA_MODEL=octoshock-2.2.2-otc"},
        {"--disc", disc}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const char* line : {"fennrel: reference GPU timing model on", "fennrel: MDEC source timing model octoshock-2.3",
                             "fennrel: SPU source mode: keys at the sample end, key-off rule octoshock-1.11.9",
                             "[source-gpu-service] first quad at ", "tty: demo done", "final RAM crc32"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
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
