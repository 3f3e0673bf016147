// The device commands against the real program over loopback: the demo
// disc of our build boots through the CD-ROM (and its DMA), plays its jingle
// on the SPU, reads the pad every frame and spins a cube of GTE-projected
// triangles, and a tool sees each of these.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_client.h"
#include "media/disc_fixture.h"
#include "running_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fennrel_test::loopback_ask;
using fennrel_test::RunningProgram;

template <class F>
bool devprog_eventually(F f, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

TEST(DebugDeviceProgram, DemoDiscShowsBootSectorsVoicesAndThePad) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    if (!fs::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("debug_devices");
    RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir", (dir / "cards").string(),
                            "--disc", disc},
                           dir.path(), {"PSX_DEBUG_HOLD_START=1"});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    // Before the boot: the word that keeps the demo's cube spinning (as it
    // does in a window) instead of ending after its reel, "FNRW" at the top
    // of RAM.
    const char* const magic[4] = {"0x46", "0x4E", "0x52", "0x57"};
    for (int i = 0; i < 4; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"addr\":\"0x%08X\",\"val\":\"%s\"}\n", 0x801FFFFCu + i,
                      magic[i]);
        ASSERT_NE(loopback_ask(port, line).find("\"ok\":true"), std::string::npos);
    }
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"start\"}\n").find("\"ok\":true"), std::string::npos) << program.output();

    // The boot read the volume descriptor at sector 16 (bare decimal 16 is
    // that sector; the quoted "10" is the same in hexadecimal).
    ASSERT_TRUE(devprog_eventually([&] {
        return loopback_ask(port, "{\"cmd\":\"cdrom_sector_history\",\"lba\":16,\"count\":8}\n").find("\"lba\":16,") !=
               std::string::npos;
    }))
        << program.output();
    const std::string pvd = loopback_ask(port, "{\"cmd\":\"cdrom_sector_history\",\"lba\":\"10\",\"count\":1}\n");
    // The primary volume descriptor: type 1, "CD001" (after the sector's
    // header when the read delivers whole sectors).
    EXPECT_NE(pvd.find("014344303031"), std::string::npos) << pvd;
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"cdrom_command_history\",\"count\":4}\n").find("\"kind\":\"exec\""),
              std::string::npos);
    // The boot's sectors reached RAM through CD-ROM DMA: whole transfers,
    // their first words those the drive gave.
    std::string cd_dma;
    ASSERT_TRUE(devprog_eventually([&] {
        cd_dma = loopback_ask(port, "{\"cmd\":\"dma_cdrom_history\",\"count\":4}\n");
        return cd_dma.find("\"completed\":1,") != std::string::npos;
    }))
        << cd_dma.substr(0, 600);
    EXPECT_EQ(cd_dma.find("\"total\":0,"), std::string::npos) << cd_dma.substr(0, 300);
    EXPECT_NE(cd_dma.find("\"first_words\":[\"0x"), std::string::npos) << cd_dma.substr(0, 600);
    EXPECT_EQ(cd_dma.find("\n"), cd_dma.size() - 1);  // one line
    // The movie state: the drive's data-ready interrupts of those reads.
    const std::string fmv = loopback_ask(port, "{\"cmd\":\"fmv_state\",\"id\":21}\n");
    EXPECT_EQ(fmv.rfind("{\"id\":21,\"ok\":true,\"config_path\":\"", 0), 0u) << fmv;
    std::smatch fires;
    ASSERT_TRUE(std::regex_search(fmv, fires, std::regex("\"cd_dataready_fires\":([0-9]+)"))) << fmv;
    EXPECT_GT(std::stoll(fires[1].str()), 0) << fmv;
    // Turbo loading is the window's: a headless run has it off, and switching
    // it on runs no frame ahead (a headless run is unpaced anyway).
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"turbo_loads\",\"id\":22,\"n\":1}\n")
                  .find("{\"id\":22,\"ok\":true,\"enabled\":1,"),
              std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"turbo_loads\",\"id\":23,\"n\":0}\n").find("\"turbo_frames\":0}"),
              std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"cd_overwrite\",\"id\":24}\n").find("{\"id\":24,\"ok\":true,\"overwrites\":"),
              std::string::npos);
    // The spinning cube through precise geometry: its triangles enter the
    // triangle ring once geometry correction is on.
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"pgxp\",\"geometry\":1}\n").find("\"ok\":true"), std::string::npos);
    std::string tris;
    ASSERT_TRUE(devprog_eventually([&] {
        tris = loopback_ask(port, "{\"cmd\":\"pgxp_tri_ring\",\"count\":2}\n");
        return tris.find("\"count\":2,") != std::string::npos;
    }))
        << tris.substr(0, 400) << program.output();
    EXPECT_NE(tris.find("\"v\":[["), std::string::npos) << tris.substr(0, 400);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"pgxp_store_ring\",\"count\":1}\n").find("\"ok\":true,\"total\":"),
              std::string::npos);

    // The jingle keys four voices on at the start; Circle plays it again.
    // Headless, the guest runs unpaced, so the notes are over within
    // milliseconds: the key-on count and the voices' registers tell.
    const auto key_ons = [&] {
        std::smatch k;
        const std::string st = loopback_ask(port, "spu_status\n");
        return std::regex_search(st, k, std::regex("\"key_on_count\":([0-9]+)")) ? std::stoll(k[1].str()) : -1ll;
    };
    long long before = 0;
    ASSERT_TRUE(devprog_eventually([&] { return (before = key_ons()) >= 4; })) << program.output();
    const std::string circle = loopback_ask(port, "{\"cmd\":\"set_input\",\"buttons\":\"0xDFFF\"}\n");
    ASSERT_NE(circle.find("\"ok\":true"), std::string::npos) << circle;
    ASSERT_TRUE(devprog_eventually([&] { return key_ons() >= before + 4; })) << program.output();
    const std::string voices = loopback_ask(port, "spu_voices\n");
    // The last key-on was voice 3; voices 0 to 3 hold the notes C E G C.
    EXPECT_NE(voices.find("\"kon\":\"0x000008\""), std::string::npos) << voices;
    for (const char* note : {"\"pitch\":\"0x0551\"", "\"pitch\":\"0x06B2\"", "\"pitch\":\"0x07F7\"",
                             "\"pitch\":\"0x0AA1\""})
        EXPECT_NE(voices.find(note), std::string::npos) << note << "\n" << voices;
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"spu_events\",\"count\":4}\n").find("\"count\":4,"), std::string::npos);
    // The pad follows set_input: the port's word and the injection state.
    std::string pad;
    EXPECT_TRUE(devprog_eventually([&] {
        pad = loopback_ask(port, "pad_status\n");
        return pad.find("\"pad\":\"0xDFFF\"") != std::string::npos;
    }))
        << pad;
    EXPECT_NE(pad.find("\"override\":57343,"), std::string::npos) << pad;
    EXPECT_NE(loopback_ask(port, "fmv_state\n").find("\"pad1\":\"0xDFFF\"}"), std::string::npos);
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"set_input\",\"buttons\":\"0xFFFF\"}\n").find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(devprog_eventually(
        [&] { return loopback_ask(port, "pad_status\n").find("\"pad\":\"0xFFFF\"") != std::string::npos; }));
    // Up on the default analog pad pushes the left stick up too; cleared, the
    // pad is the idle one again, its sticks centred.
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"set_input\",\"buttons\":\"0xFFEF\"}\n").find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(devprog_eventually([&] {
        pad = loopback_ask(port, "pad_status\n");
        return pad.find("\"slot0\":{\"buttons\":\"0xFFEF\"") != std::string::npos;
    }))
        << pad;
    EXPECT_NE(pad.find("\"sticks\":[128,0,128,128]"), std::string::npos) << pad;
    ASSERT_NE(loopback_ask(port, "clear_input\n").find("\"ok\":true"), std::string::npos);
    EXPECT_TRUE(devprog_eventually([&] {
        pad = loopback_ask(port, "pad_status\n");
        return pad.find("\"slot0\":{\"buttons\":\"0xFFFF\"") != std::string::npos;
    }))
        << pad;
    EXPECT_NE(pad.find("\"slot0\":{\"buttons\":\"0xFFFF\",\"connected\":true,\"analog\":"), std::string::npos) << pad;
    const size_t slot0 = pad.find("\"slot0\":");
    EXPECT_EQ(pad.find("\"sticks\":[128,128,128,128]", slot0), pad.find("\"sticks\":", slot0)) << pad;

    // Host timing: the frame work stamps each frame and opens its latency record.
    const std::string wall = loopback_ask(port, "{\"cmd\":\"frame_wall_ring\",\"n\":4}\n");
    EXPECT_NE(wall.find("\"stride\":6,\"f\":[") , std::string::npos) << wall;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(wall, m, std::regex("\"total\":([0-9]+)"))) << wall;
    EXPECT_GT(std::stoll(m[1].str()), 4);
    const std::string latency = loopback_ask(port, "{\"cmd\":\"latency\",\"window\":30}\n");
    EXPECT_NE(latency.find("\"input_to_paced\":{"), std::string::npos) << latency;
    EXPECT_EQ(latency.find("\"frames\":0,"), std::string::npos) << latency;
    // The vertical blanks the cycle schedule raised, and the interrupt rings.
    const std::string vblank = loopback_ask(port, "vblank_rate\n");
    ASSERT_TRUE(std::regex_search(vblank, m, std::regex("\"cycle_paced_raise\":([0-9]+)"))) << vblank;
    EXPECT_GT(std::stoll(m[1].str()), 4);
    EXPECT_NE(vblank.find("\"video_standard\":\"NTSC\",\"vblank_cycles\":564480,"), std::string::npos) << vblank;
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"irqctx_ring\",\"count\":2}\n").find("],\"emitted\":"), std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"imask_trace\",\"count\":2}\n").find("\"count\":2,"), std::string::npos);
}

// The device trace holds one record per vertical-blank request: each
// frame's request once, at its own cycle.
TEST(DebugDeviceProgram, DeviceTraceRecordsEachVerticalBlankOnce) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("debug_devtrace");
    RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir", (dir / "cards").string(),
                            "--bios", rom},
                           dir.path());
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}\n").find("\"ok\":true"),
              std::string::npos);
    std::string dump;
    ASSERT_TRUE(devprog_eventually([&] {
        dump = loopback_ask(port, "{\"cmd\":\"devtrace_dump\",\"src\":0,\"count\":64}\n");
        std::smatch m;
        return std::regex_search(dump, m, std::regex("\"count\":([0-9]+)")) && std::stoll(m[1].str()) >= 8;
    }))
        << dump.substr(0, 400);
    loopback_ask(port, "{\"cmd\":\"devtrace_ctl\",\"arm\":0}\n");
    const std::regex entry("\"cycle\":([0-9]+),\"frame\":([0-9]+),\"srcn\":0,");
    std::vector<std::pair<long long, long long>> seen;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), entry); it != std::sregex_iterator(); ++it)
        seen.emplace_back(std::stoll((*it)[1].str()), std::stoll((*it)[2].str()));
    ASSERT_GE(seen.size(), 2u) << dump.substr(0, 400);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i].first, seen[i - 1].first) << "two records at one cycle\n" << dump.substr(0, 600);
        EXPECT_EQ(seen[i].second, seen[i - 1].second + 1) << "one record a frame\n" << dump.substr(0, 600);
    }
}

}  // namespace
