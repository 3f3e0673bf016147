// `fennrel --headless --disc` with the drive's behaviour models switched on
// by their PSX_CD_ switches: the demo disc of the build, and the same disc
// with two CD audio tracks after its data track, run to their end; a switch
// value the drive does not know ends the run before the guest starts.
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include <chrono>
#include <regex>
#include <thread>
#include <tuple>

#include "guest_run.h"
#include "media/disc_fixture.h"
#include "running_program.h"
#include "state/replay_format.h"
#include "state/replay_identity.h"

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

// The reference DMA row for channel 3 belongs to comparison runs: it takes an
// input route, here one of `frames` released frames (PSXRTI1).
std::string released_route(const disc_fixture::TempDir& dir, uint32_t frames) {
    Bytes b = {'P', 'S', 'X', 'R', 'T', 'I', '1', 0};
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    for (uint32_t v : {1u, 8u, frames, 0u}) put32(v);
    for (uint32_t i = 0; i < frames; ++i) {
        put32(i + 1);
        put32(0xFFFFu);
    }
    disc_fixture::write_file(dir / "released.route", b);
    return (dir / "released.route").string();
}

std::vector<std::string> all_models(const disc_fixture::TempDir& dir, const std::string& tape) {
    return {"PSX_INPUT_ROUTE_FILE=" + released_route(dir, 20000),
            "PSX_CD_TOC_SEEK_MODEL=octoshock-2.2.2",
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
    const std::vector<std::string> env = all_models(dir, (dir / "clock.tape").string());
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

// A data disc of `n` raw sectors of a pattern.
std::string long_disc(const disc_fixture::TempDir& dir, uint32_t n) {
    Bytes user;
    user.reserve(size_t(n) * 2048);
    for (uint32_t i = 0; i < n; ++i) {
        const Bytes s = disc_fixture::pattern(2048, 900 + i);
        user.insert(user.end(), s.begin(), s.end());
    }
    disc_fixture::write_file(dir / "long.bin", disc_fixture::to_raw(user, 0));
    disc_fixture::write_text(dir / "long.cue", "FILE \"long.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return (dir / "long.cue").string();
}

template <class F>
bool models_eventually(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

std::string crc_line(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("cd long crc [0-9A-F]{8} sectors [0-9]+ waits [0-9]+")) ? m[0].str()
                                                                                                      : "";
}

// A state saved over the debug port while the long read runs, loaded in a
// second run of the same switches, ends the read with the same data.
TEST(SourceModelsProgram, StateSavedMidReadEndsTheReadAlike) {
    const std::string rom = guest_run::rom_path("cdlong");
    SKIP_WITHOUT_GUEST_ROM(rom);
    disc_fixture::TempDir dir("source_models_state");
    disc_fixture::write_file(dir / "clock.tape", source_tape(200000));
    const std::string disc = long_disc(dir, 2500);
    std::vector<std::string> env = all_models(dir, (dir / "clock.tape").string());
    env.push_back("PSX_DEBUG_HOLD_START=1");
    const std::vector<std::string> argv = {FENNREL_EXE, "--headless", "--debug-port", "0", "--bios", rom, "--disc", disc};
    auto delivered = [](fennrel_test::RunningProgram& p) {
        std::smatch m;
        const std::string st = p.ask("cdrom_state\n");
        return std::regex_search(st, m, std::regex("\"last_sector\":\\{\"lba\":(-?[0-9]+)")) ? std::stoll(m[1].str()) : -1ll;
    };
    // The read's end is waited for as long as sectors keep arriving: on a
    // loaded machine the 2,400 sectors (32 s of the console's time) take
    // far longer than on a quiet one, and only a read that stops is wrong.
    auto read_ends = [&](fennrel_test::RunningProgram& p) {
        long long last = -2;
        auto moved = std::chrono::steady_clock::now();
        while (!p.wait_for("cd long crc", std::chrono::seconds(2))) {
            if (p.finished(std::chrono::milliseconds(0))) return false;
            const long long now = delivered(p);
            if (now != last) {
                last = now;
                moved = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - moved > std::chrono::seconds(30)) {
                return false;
            }
        }
        return true;
    };
    std::string first;
    {
        fennrel_test::RunningProgram a(argv, dir.path(), env);
        ASSERT_GT(a.port(), 0) << a.output();
        ASSERT_NE(a.ask("{\"cmd\":\"start\"}\n").find("\"ok\":true"), std::string::npos);
        ASSERT_TRUE(models_eventually([&] { return delivered(a) >= 200; })) << a.output();
        const std::string save = a.ask("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}\n");
        ASSERT_NE(save.find("\"ok\":true"), std::string::npos) << save;
        ASSERT_TRUE(models_eventually([&] {
            const std::string s = a.ask("savestate_status\n");
            return s.find("\"pending\":0") != std::string::npos && s.find("\"last_ok\":1") != std::string::npos;
        }))
            << a.output();
        EXPECT_LT(delivered(a), 16 + 2400) << "saved after the read";
        ASSERT_TRUE(read_ends(a)) << "the read stopped (no sector for 30 s, or the run ended)\n" << a.output();
        first = crc_line(a.output());
    }
    ASSERT_NE(first, "");
    EXPECT_NE(first.find("sectors 2400 waits 0"), std::string::npos) << first;
    fennrel_test::RunningProgram b(argv, dir.path(), env);
    ASSERT_GT(b.port(), 0) << b.output();
    const std::string load = b.ask("{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load\"}\n");
    ASSERT_NE(load.find("\"ok\":true"), std::string::npos) << load;
    ASSERT_NE(b.ask("{\"cmd\":\"start\"}\n").find("\"ok\":true"), std::string::npos);
    // The load took place while the read had most of its way to go.
    ASSERT_TRUE(models_eventually([&] {
        const std::string st = b.ask("savestate_status\n");
        return st.find("\"last_op\":\"load\"") != std::string::npos && st.find("\"last_ok\":1") != std::string::npos;
    }))
        << b.output();
    ASSERT_TRUE(read_ends(b)) << "the read stopped (no sector for 30 s, or the run ended)\n" << b.output();
    EXPECT_EQ(crc_line(b.output()), first) << b.output();
    // And the data is the disc's: the guest's fold of the sectors' CRC-32s.
    uint32_t fold = 0;
    for (uint32_t i = 0; i < 2400; ++i) {
        const Bytes s = disc_fixture::pattern(2048, 900 + 16 + i);
        uint32_t c = 0xFFFFFFFFu;
        for (uint8_t byte : s) {
            c ^= byte;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        fold = ~c ^ (fold * 31u);
    }
    char want[64];
    std::snprintf(want, sizeof want, "cd long crc %08X sectors 2400 waits 0", fold);
    EXPECT_EQ(first, want);
}

// A route (PSXRTI3) of `frames` released frames whose console events open
// the lid at frame `open` and close it at `close`, over the one disc `disc`.
std::string lid_route(const disc_fixture::TempDir& dir, const std::string& disc, uint32_t frames, uint32_t open,
                      uint32_t close) {
    auto put32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto entry = [&](Bytes& out, uint32_t tag, const Bytes& payload) {
        put32(out, tag);
        put32(out, uint32_t(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        while (out.size() % 4) out.push_back(0);
    };
    Bytes events, discs, ext;
    put32(events, 2);
    // Opening names no disc; closing names the disc in the drive.
    for (const auto& [frame, kind, in] : {std::tuple<uint32_t, uint8_t, uint8_t>{open, 2, 0}, {close, 3, 1}}) {
        put32(events, frame);
        events.insert(events.end(), {kind, in, 0, 0});
    }
    put32(discs, 1);
    uint32_t kind = 0;
    uint8_t digest[32] = {};
    EXPECT_EQ(disc_digest_path(disc.c_str(), &kind, digest, 0), nullptr) << disc;
    discs.insert(discs.end(), {uint8_t(kind), 0, 0, 0});
    discs.insert(discs.end(), digest, digest + 32);
    entry(ext, ROUTE_TAG_CONSOLE_EVENTS, events);
    entry(ext, ROUTE_TAG_DISC_SET, discs);
    Bytes b = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
    for (uint32_t v : {3u, 8u, frames, 0u, uint32_t(ext.size())}) put32(b, v);
    b.insert(b.end(), ext.begin(), ext.end());
    for (uint32_t i = 0; i < frames; ++i) {
        put32(b, i + 1);
        put32(b, 0xFFFFu);
    }
    disc_fixture::write_file(dir / "lid.route", b);
    return (dir / "lid.route").string();
}

// A data track and two CD audio tracks of eight seconds each.
std::string audio_disc(const disc_fixture::TempDir& dir) {
    Bytes bin;
    for (uint32_t lba = 0; lba < 300; ++lba) {
        const Bytes s = disc_fixture::to_raw(disc_fixture::pattern(2048, lba), lba);
        bin.insert(bin.end(), s.begin(), s.end());
    }
    for (int seed : {21, 22}) {
        const Bytes a = disc_fixture::audio_sectors(600, seed);
        bin.insert(bin.end(), a.begin(), a.end());
    }
    disc_fixture::write_file(dir / "music.bin", bin);
    disc_fixture::write_text(dir / "music.cue", "FILE \"music.bin\" BINARY\n"
                                                "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"
                                                "  TRACK 03 AUDIO\n    INDEX 01 00:12:00\n");
    return (dir / "music.cue").string();
}

// Our guest plays track 2 and watches the lid while a route opens and
// closes it, with every model on and the tray model: the drive notices the
// opening at the guest's next access and, as it was playing, reports the
// busy lid status; the closed lid spins the disc up before the motor runs.
// The Play's record is in the command history over the debug port.
TEST(SourceModelsProgram, TrayModelNoticesARouteOpeningTheLid) {
    const std::string rom = guest_run::rom_path("cdlid");
    SKIP_WITHOUT_GUEST_ROM(rom);
    disc_fixture::TempDir dir("source_models_lid");
    disc_fixture::write_file(dir / "clock.tape", source_tape(400000));
    const std::string disc = audio_disc(dir);
    std::vector<std::string> env = all_models(dir, (dir / "clock.tape").string());
    env[0] = "PSX_INPUT_ROUTE_FILE=" + lid_route(dir, disc, 20000, 150, 300);
    env.push_back("PSX_CD_TRAY_MODEL=octoshock-2.10");
    env.push_back("PSX_DEBUG_HOLD_START=1");
    fennrel_test::RunningProgram p({FENNREL_EXE, "--headless", "--debug-port", "0", "--bios", rom, "--disc", disc},
                                   dir.path(), env);
    ASSERT_GT(p.port(), 0) << p.output();
    ASSERT_NE(p.ask("{\"cmd\":\"start\"}\n").find("\"ok\":true"), std::string::npos);
    // The Play's record, read while the program runs.
    ASSERT_TRUE(p.wait_for("cd lid play")) << p.output();
    const std::string history =
        p.ask("{\"cmd\":\"cdrom_command_history\",\"count\":64,\"frame_lo\":0,\"frame_hi\":20}\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(history, m, std::regex("\"cmd\":\"0x03\"[^}]*\"play\":\\{\"cycle\":[0-9]+,"
                                                         "\"first_due\":[1-9][0-9]*,\"track\":2,")))
        << history;
    ASSERT_TRUE(p.wait_for("cd lid done")) << p.output();
    const std::string out = p.output();
    EXPECT_NE(out.find("[CDROM] behaviour models 0x65FF, source clock tape of 400000 words"), std::string::npos) << out;
    EXPECT_NE(out.find("cd lid play 03"), std::string::npos) << out;
    // Playing when the lid opened: the notice's busy status.
    EXPECT_NE(out.find("cd lid irq 16 08"), std::string::npos) << out;
    // Open; closed with the motor off while the disc spins up; running.
    const size_t open = out.find("cd lid stat 10\n"), closed = out.find("cd lid stat 00\n"),
                 running = out.find("cd lid stat 02\n");
    ASSERT_NE(open, std::string::npos) << out;
    ASSERT_NE(closed, std::string::npos) << out;
    ASSERT_NE(running, std::string::npos) << out;
    EXPECT_LT(open, closed);
    EXPECT_LT(closed, running);
}

}  // namespace
