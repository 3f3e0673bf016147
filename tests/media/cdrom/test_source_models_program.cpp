// `fennrel --headless --disc` with the drive's behaviour models switched on
// by their PSX_CD_ switches: the demo disc of the build, and the same disc
// with two CD audio tracks after its data track, run to their end; a switch
// value the drive does not know ends the run before the guest starts.
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include "guest_run.h"
#include "media/disc_fixture.h"

namespace {

using disc_fixture::Bytes;

// A tape of `n` words from a fixed generator (some words above the draws'
// limits, so that draws skip words as they do on a recorded tape).
Bytes source_tape(uint32_t n) {
    Bytes b = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
    uint32_t x = 0x1234567u;
    for (uint32_t k = 0; k < n; ++k) {
        x = x * 1664525u + 1013904223u;
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
    }
    return b;
}

std::vector<std::string> all_models(const std::string& tape) {
    return {"PSX_CD_TOC_SEEK_MODEL=octoshock-2.2.2",
            "PSX_CD_EXPLICIT_SEEK_MODEL=octoshock-2.2.2",
            "PSX_CD_READ_START_MODEL=octoshock-2.2.2-pipeline",
            "PSX_CD_SOURCE_CLOCK_TAPE=" + tape,
            "PSX_CD_DRIVE_MODEL=octoshock-2.7",
            "PSX_CD_CDDA_MODEL=octoshock-2.3",
            "PSX_CD_DMA_MODEL=octoshock-2.2.2",
            "PSX_CD_FIRMWARE_MODEL=octoshock-2.2.2",
            "PSX_CD_COLD_STATUS_MODEL=octoshock-2.2.2"};
}

// The demo disc with two audio tracks appended to its data track.
std::string demo_with_audio(const disc_fixture::TempDir& dir, const std::string& demo_cue) {
    const std::string demo_bin = demo_cue.substr(0, demo_cue.size() - 4) + ".bin";
    Bytes bin = disc_fixture::read_file(demo_bin);
    const uint32_t data = uint32_t(bin.size() / 2352);
    const Bytes a = disc_fixture::audio_sectors(150, 11), b = disc_fixture::audio_sectors(150, 12);
    bin.insert(bin.end(), a.begin(), a.end());
    bin.insert(bin.end(), b.begin(), b.end());
    disc_fixture::write_file(dir / "audio.bin", bin);
    auto msf = [](uint32_t lba) {
        char t[16];
        std::snprintf(t, sizeof t, "%02u:%02u:%02u", lba / 4500, (lba / 75) % 60, lba % 75);
        return std::string(t);
    };
    disc_fixture::write_text(dir / "audio.cue", "FILE \"audio.bin\" BINARY\n"
                                                "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 01 " + msf(data) + "\n"
                                                "  TRACK 03 AUDIO\n    INDEX 01 " + msf(data + 150) + "\n");
    return (dir / "audio.cue").string();
}

TEST(SourceModelsProgram, DiscsRunToTheirEndWithEveryModelOn) {
    const std::string demo = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(demo);
    disc_fixture::TempDir dir("source_models_program");
    disc_fixture::write_file(dir / "clock.tape", source_tape(200000));
    const std::vector<std::string> env = all_models((dir / "clock.tape").string());
    for (const std::string& disc : {demo, demo_with_audio(dir, demo)}) {
        SCOPED_TRACE(disc);
        int status = 0;
        const std::string out = guest_run::fennrel_output(env, {"--disc", disc}, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("tty: boot: FNRL_000.01"), std::string::npos) << out;
        EXPECT_NE(out.find("tty: demo done"), std::string::npos) << out;
        EXPECT_NE(out.find("[CDROM] behaviour models 0x25FF, source clock tape of 200000 words"), std::string::npos)
            << out;
    }
}

TEST(SourceModelsProgram, UnknownModelValueEndsTheRunBeforeTheGuest) {
    const std::string demo = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    SKIP_WITHOUT_GUEST_ROM(demo);
    int status = 0;
    const std::string out =
        guest_run::fennrel_output({"PSX_CD_TOC_SEEK_MODEL=octoshock-9"}, {"--disc", demo}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    EXPECT_NE(out.find("[CDROM] Unsupported PSX_CD_TOC_SEEK_MODEL=octoshock-9"), std::string::npos) << out;
    EXPECT_EQ(out.find("tty: "), std::string::npos) << out;
}

}  // namespace
