// The debug server as a tool meets it: the real program, headless, serving
// on a free loopback port while our guest program runs, driven over TCP by
// well-behaved and hostile clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "media/disc_fixture.h"
#include "loopback_client.h"
#include "program_place.h"
#include "running_program.h"
#include "slot_save_run.h"

// stb_image itself is compiled once, in the runtime library.
#include <stb/stb_image.h>

using fennrel_test::loopback_ask;
using fennrel_test::loopback_connect;
using fennrel_test::RunningProgram;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The hex bytes of a read_ram reply.
std::string hex_of(const std::string& reply) {
    std::smatch m;
    return std::regex_search(reply, m, std::regex("\"hex\":\"([0-9a-f]*)\"")) ? m[1].str() : "";
}

long long number_of(const std::string& reply, const std::string& key) {
    std::smatch m;
    return std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")) ? std::stoll(m[1].str()) : -1;
}

// A little-endian guest word read through read_ram.
uint32_t guest_word(int port, uint32_t address) {
    char line[96];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":4}\n", address);
    const std::string h = hex_of(loopback_ask(port, line));
    if (h.size() != 8) return 0xDEADDEADu;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint32_t(std::stoul(h.substr(size_t(i) * 2, 2), nullptr, 16));
    return v;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

// The program, headless, running our guest program `program` in its own
// folder with a debug port; the program itself, and the side files it keeps
// beside itself, in the folder's "program".
RunningProgram tcp_program(const fs::path& folder, std::vector<std::string> env = {},
                           const std::string& program = "debugtarget") {
    return RunningProgram({fennrel_test::place_program(folder / "program").string(), "--headless", "--debug-port", "0",
                           "--memcard-dir", (folder / "cards").string(), "--bios",
                           std::string(FENNREL_GUEST_DIR) + "/" + program + ".rom"},
                          folder, std::move(env));
}

TEST(DebugServerTcp, RealProgramServesToolsAndSurvivesHostileClients) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom")) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("debug_tcp");
    RunningProgram program = tcp_program(dir.path());
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    // The guest has polled its pad at least once.
    ASSERT_TRUE(eventually([&] { return guest_word(port, 0x80100008u) == 0x600DF00Du; }, 60s)) << program.output();

    // Liveness: the I/O thread's pong for the JSON form, the handler's
    // counts for the bare name.
    EXPECT_EQ(loopback_ask(port, "{\"cmd\":\"ping\",\"id\":5}\n"), "{\"id\":5,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // An id that cannot come back is refused by the emulation thread.
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"ping\",\"id\":\"five\"}\n").find("\"ok\":false,\"error\":\"bad value for id"),
              std::string::npos);
    const std::string bare = loopback_ask(port, "ping\n");
    EXPECT_NE(bare.find("\"frame\":"), std::string::npos) << bare;
    EXPECT_NE(bare.find("\"dispatch_miss_total\":"), std::string::npos) << bare;

    // The mod commands: the counters' list, and a command no plugin registered.
    {
        const std::string c = loopback_ask(port, "{\"cmd\":\"mod_counters\",\"id\":11}\n");
        EXPECT_EQ(c.rfind("{\"id\":11,\"ok\":true,\"frame\":", 0), 0u) << c;
        EXPECT_NE(c.find("\"counters\":["), std::string::npos) << c;
        EXPECT_NE(c.find("],\"overflow\":0}"), std::string::npos) << c;
        EXPECT_EQ(loopback_ask(port, "{\"cmd\":\"mod_cmd\",\"id\":12,\"name\":\"no.such.command\",\"args\":\"x\"}\n"),
                  "{\"id\":12,\"ok\":false,\"error\":\"unknown mod command\"}\n");
    }

    // One frame counted per field the guest sees.
    {
        const long long f1 = number_of(loopback_ask(port, "frame\n"), "frame");
        const uint32_t g1 = guest_word(port, 0x80100004u);
        std::this_thread::sleep_for(1500ms);
        const long long f2 = number_of(loopback_ask(port, "frame\n"), "frame");
        const uint32_t g2 = guest_word(port, 0x80100004u);
        EXPECT_GT(g2, g1 + 5);
        EXPECT_NEAR(double(f2 - f1), double(g2 - g1), 4.0) << "frames " << f1 << ".." << f2 << ", fields " << g1 << ".."
                                                            << g2;
    }

    // Memory: a byte written is read back; "ping" inside a field is no ping.
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"write_ram\",\"id\":9,\"addr\":\"0x80100020\",\"val\":\"0xAB\",\"note\":\"ping\"}\n")
                  .find("{\"id\":9,\"ok\":true}"),
              std::string::npos);
    EXPECT_EQ(hex_of(loopback_ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80100020\"}\n")), "ab");

    // The memory commands never read an I/O register: the guest holds four
    // words in GPUREAD while the tool looks, and reads all four itself.
    {
        const char* const peek[4] = {"0x50", "0x45", "0x45", "0x4B"};  // "PEEK"
        for (int i = 0; i < 4; ++i) {
            char line[96];
            std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"addr\":\"0x%08X\",\"val\":\"%s\"}\n",
                          0x8010000Cu + unsigned(i), peek[i]);
            loopback_ask(port, line);
        }
        ASSERT_TRUE(eventually([&] { return guest_word(port, 0x80100010u) == 1u; })) << program.output();
        const struct {
            const char* line;
            const char* first;  // the first I/O address it meets
        } looks[] = {
            {"{\"cmd\":\"read_ram\",\"addr\":\"0x1F801810\",\"len\":4}", "0x1F801810"},
            {"{\"cmd\":\"dump_ram\",\"addr\":\"0x1F800FF0\",\"len\":64}", "0x1F801000"},
            {"{\"cmd\":\"read_ram\",\"addr\":\"0x9F803FFF\",\"len\":2}", "0x9F803FFF"},
            {"{\"cmd\":\"mem_words\",\"addr\":\"0xBF801800\",\"count\":8}", "0xBF801800"},
            {"{\"cmd\":\"mem_words\",\"addr\":\"0x3F801810\",\"count\":1}", "0x3F801810"},
        };
        for (const auto& l : looks) {
            const std::string r = loopback_ask(port, std::string(l.line) + "\n");
            EXPECT_NE(r.find(std::string("\"ok\":false,\"error\":\"addr ")), std::string::npos) << l.line << ": " << r;
            EXPECT_NE(r.find(std::string("meets the I/O registers at ") + l.first), std::string::npos) << l.line << ": " << r;
        }
        // Right below the window, and the boot ROM: read.
        EXPECT_EQ(hex_of(loopback_ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x1F800FFC\",\"len\":4}\n")).size(), 8u);
        EXPECT_NE(loopback_ask(port, "{\"cmd\":\"mem_words\",\"addr\":\"0xBFC00000\",\"count\":1}\n").find("\"ok\":true"),
                  std::string::npos);
        loopback_ask(port, "{\"cmd\":\"write_ram\",\"addr\":\"0x8010000C\",\"val\":\"0\"}\n");
        EXPECT_TRUE(program.wait_for("tty: gpuread 22221111 44443333 66665555 88887777")) << program.output();
        EXPECT_TRUE(eventually([&] { return guest_word(port, 0x80100010u) == 2u; }));
    }

    // press: the pad word the guest reads changes for the frames held,
    // then goes back to nothing pressed.
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"press\",\"buttons\":\"0xBFFF\",\"frames\":40}\n").find("\"ok\":true"),
              std::string::npos);
    EXPECT_TRUE(eventually([&] { return guest_word(port, 0x80100000u) == 0xBFFFu; }));
    EXPECT_TRUE(eventually([&] { return guest_word(port, 0x80100000u) == 0xFFFFu; }));

    // screenshot: a PNG of the display area inside debug-out/.
    {
        const std::string r = loopback_ask(port, "{\"cmd\":\"screenshot\",\"id\":3,\"path\":\"shot.png\"}\n");
        EXPECT_NE(r.find("\"path\":\"debug-out/shot.png\",\"width\":320,\"height\":240"), std::string::npos) << r;
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load((dir.path() / "debug-out/shot.png").c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        // Right half white, left half the pad colour (blue-ish, not white).
        EXPECT_GE(px[(100 * 320 + 240) * 3], 240);
        EXPECT_LT(px[(100 * 320 + 40) * 3], 128);
        stbi_image_free(px);
    }

    // A name as a JSON encoder writes it: its escapes are the characters
    // they stand for.
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"screenshot\",\"path\":\"a\\\"b \\u00e9.png\"}\n").find("\"ok\":true"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "debug-out" / "a\"b \xC3\xA9.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "debug-out" / "a\\"));
    // Paths leaving the folder are refused and write nothing.
    for (const char* path : {"../escape.png", "/tmp/escape.png", "a/../../escape.png"}) {
        const std::string r = loopback_ask(port, std::string("{\"cmd\":\"screenshot\",\"path\":\"") + path + "\"}\n");
        EXPECT_NE(r.find("path outside the debug folder"), std::string::npos) << path << ": " << r;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "escape.png"));

    // Save states: save slot 0, change RAM, load: the byte comes back.
    {
        loopback_ask(port, "{\"cmd\":\"write_ram\",\"addr\":\"0x80100030\",\"val\":\"0x11\"}\n");
        const long long gen0 = number_of(loopback_ask(port, "savestate_status\n"), "generation");
        const std::string s = loopback_ask(port, "{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}\n");
        ASSERT_NE(s.find("\"op\":\"save\",\"slot\":0"), std::string::npos) << s;
        ASSERT_TRUE(eventually([&] { return number_of(loopback_ask(port, "savestate_status\n"), "generation") > gen0; }));
        loopback_ask(port, "{\"cmd\":\"write_ram\",\"addr\":\"0x80100030\",\"val\":\"0x22\"}\n");
        EXPECT_EQ(hex_of(loopback_ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80100030\"}\n")), "22");
        EXPECT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"load\"}\n").find("\"ok\":true"),
                  std::string::npos);
        EXPECT_TRUE(eventually([&] { return hex_of(loopback_ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80100030\"}\n")) == "11"; }));
    }

    // Hostile clients. A line of 9,000 bytes without a newline: its first
    // 8,191 bytes are the request.
    {
        std::string big = "{\"cmd\":\"frame\",\"id\":77}";
        big.append(9000 - big.size(), ' ');
        EXPECT_NE(loopback_ask(port, big).find("\"id\":77,\"ok\":true"), std::string::npos);
    }
    // A client that hangs up in the middle of a large reply.
    {
        const int fd = loopback_connect(port);
        const std::string line = "{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":2097152}\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char some[100];
        EXPECT_GT(recv(fd, some, sizeof some, 0), 0);
        close(fd);
    }
    EXPECT_NE(loopback_ask(port, "frame\n").find("\"ok\":true"), std::string::npos);
    // A client that sends half a line, and one that sends nothing, hold
    // only themselves: the clients after them are answered while they are
    // still connected, and the half line, once ended, is answered too.
    {
        const int silent = loopback_connect(port);
        const int half = loopback_connect(port);
        ASSERT_GE(silent, 0);
        ASSERT_GE(half, 0);
        const std::string start = "{\"cmd\":\"frame\",";
        ASSERT_EQ(send(half, start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
        for (int i = 0; i < 3; ++i) {
            const std::string r = loopback_ask(port, "{\"cmd\":\"frame\",\"id\":" + std::to_string(30 + i) + "}\n");
            EXPECT_NE(r.find("\"id\":" + std::to_string(30 + i) + ",\"ok\":true"), std::string::npos) << r;
        }
        const std::string rest = "\"id\":41}\n";
        ASSERT_EQ(send(half, rest.data(), rest.size(), MSG_NOSIGNAL), ssize_t(rest.size()));
        std::string reply;
        char buf[256];
        for (ssize_t n; (n = recv(half, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
        EXPECT_NE(reply.find("\"id\":41,\"ok\":true"), std::string::npos) << reply;
        close(half);
        close(silent);
    }
    EXPECT_FALSE(program.finished(0ms));

    // quit: the reply, then exit status 0 and the report's exit origin.
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"quit\",\"id\":4}\n").find("{\"id\":4,\"ok\":true}"), std::string::npos);
    ASSERT_TRUE(program.finished(120s)) << program.output();  // sanitized, loaded: leak check and report take time
    EXPECT_EQ(program.result().exit_code, 0) << program.output();
    // One BIOS phase line, at game entry, none at exit.
    {
        const std::string out = program.output();
        size_t lines = 0;
        for (size_t at = out.find("fennrel: bios phase: "); at != std::string::npos;
             at = out.find("fennrel: bios phase: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << out;
        EXPECT_NE(out.find("fennrel: bios phase: end=game_entry "), std::string::npos) << out;
    }
    std::ifstream report(dir.path() / "psx_last_run_report.json");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << text;
    // Nothing the clients named landed outside debug-out/.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "debug-out" || name == "cards" || name == "program" || name.rfind("psx_", 0) == 0) << name;
    }
}

// The start-up switches arm their traces before the first guest
// instruction; the trace commands read them over TCP, the phase sampler
// sees the guest on the interpreter, and the last-run report carries the
// interpreter report.
TEST(DebugServerTcp, StartSwitchesArmTracesTheCommandsRead) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom")) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("debug_tcp_switches");
    RunningProgram program = tcp_program(
        dir.path(), {"PSX_PC_PROBE=0x80010000,0x00010000 0xBFC00000", "PSX_CYC_WATCH=0x80010000-0x80010100",
                     "PSX_CYC_WATCH_N=3", "PSX_FN_FILTER=0x80010000 - 0x80020000", "PSX_RECORD_FRAME=40",
                     "PSX_READ_WATCH=0x100000,0x100010", "PSX_FNTRACE_ARM=0x80010000",
                     "PSX_WTRACE_BOOT_RANGES=1000-2000, 100000 - 100010"});
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    ASSERT_TRUE(eventually([&] { return guest_word(port, 0x80100008u) == 0x600DF00Du; }, 60s)) << program.output();
    const std::string out = program.output();
    EXPECT_NE(out.find("fennrel: pc_probe armed (2 pcs)"), std::string::npos) << out;
    EXPECT_NE(out.find("fennrel: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=3"), std::string::npos) << out;
    // The switches are read before the listener.
    EXPECT_LT(out.find("pc_probe armed"), out.find("LISTENING"));

    const std::string probe = loopback_ask(port, "pc_probe_dump\n");
    EXPECT_NE(probe.find("\"armed\":1,\"n_pcs\":2,"), std::string::npos) << probe;
    EXPECT_NE(probe.find("{\"pc\":\"0x1FC00000\""), std::string::npos) << probe;
    const std::string cyc = loopback_ask(port, "cyc_watch_dump\n");
    EXPECT_NE(cyc.find("\"anchor_phys\":\"0x00010000\",\"end\":\"0x80010100\",\"end_phys\":\"0x00010100\",\"region\":1"),
              std::string::npos)
        << cyc;
    EXPECT_NE(loopback_ask(port, "fn_stats\n").find("\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":1"),
              std::string::npos);
    EXPECT_NE(loopback_ask(port, "fntrace_armed\n").find("\"count\":1,\"targets\":[\"0x80010000\"]"), std::string::npos);
    // Frame 40 was armed: the guest's pad-word reads of that frame are in
    // the access list (the program reads its RAM words with 32-bit loads).
    ASSERT_TRUE(eventually([&] { return number_of(loopback_ask(port, "frame\n"), "frame") > 42; }, 30s));
    const std::string rec = loopback_ask(port, "{\"cmd\":\"record_frame_dump\",\"count\":5}\n");
    EXPECT_NE(rec.find("\"frame\":40,"), std::string::npos) << rec;
    // Re-armed by the command, on a frame still ahead.
    const long long ahead = number_of(loopback_ask(port, "frame\n"), "frame") + 1000;
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"record_frame\",\"frame\":" + std::to_string(ahead) + "}\n")
                  .find("\"armed_frame\":" + std::to_string(ahead)),
              std::string::npos);
    // The sampler has seen whole seconds of the guest.
    ASSERT_TRUE(eventually([&] { return number_of(loopback_ask(port, "{\"cmd\":\"phase_profile\",\"window\":2}\n"), "samples") > 100; }));
    const std::string phase = loopback_ask(port, "{\"cmd\":\"phase_profile\",\"window\":100}\n");
    EXPECT_NE(phase.find("\"window_s\":62,"), std::string::npos) << phase;
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"phase_hot\",\"set\":\"s\"}\n").find("\"set\":\"static\""), std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"unknown_dispatch_log\",\"tail\":5}\n").find("\"entries\":["), std::string::npos);
    // The picture's right half is white in VRAM; the vertical blank is
    // enabled in I_MASK.
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"vram_peek\",\"x\":240,\"y\":100,\"w\":2}\n").find("\"hex\":\"7fff7fff\""),
              std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"capture_freeze\",\"frame\":1}\n").find("\"freeze_frame\":1,"), std::string::npos);
    EXPECT_NE(loopback_ask(port, "capture_freeze\n").find("\"frozen\":1}"), std::string::npos);
    EXPECT_NE(loopback_ask(port, "cdrom_state\n").find("\"has_disc\":0,"), std::string::npos);
    EXPECT_NE(loopback_ask(port, "spu_status\n").find("\"ok\":true,\"ctrl\":"), std::string::npos);
    EXPECT_NE(loopback_ask(port, "irq_state\n").find("\"i_mask\":\"0x00000001\""), std::string::npos);
    const std::string calls = loopback_ask(port, "bioscall_dump\n");
    EXPECT_NE(calls.find("\"counts\":["), std::string::npos) << calls;

    // The register traces hold the program's own accesses: its I_STAT
    // polls (a default read range), its serial-port writes (a built-in
    // write range) and its GP1 set-up before the first frame.
    const std::string reads = loopback_ask(port, "{\"cmd\":\"rtrace_dump\",\"count\":3,\"newest\":true}\n");
    EXPECT_NE(reads.find("\"addr\":\"0x1F801070\""), std::string::npos) << reads;
    EXPECT_NE(reads.find("\"emitted\":3}"), std::string::npos) << reads;
    const std::string writes = loopback_ask(port, "{\"cmd\":\"wtrace_dump\",\"addr_lo\":\"0x1F801040\",\"addr_hi\":\"0x1F801050\","
                                        "\"count\":4,\"newest\":1}\n");
    EXPECT_NE(writes.find("\"addr\":\"0x1F80104"), std::string::npos) << writes;
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"mmio_dump\",\"count\":2,\"newest\":true}\n").find("\"emitted\":2}"),
              std::string::npos);
    EXPECT_GE(number_of(loopback_ask(port, "gp1_dump\n"), "total"), 6);
    const std::string boot = loopback_ask(port, "wtrace_boot_stats\n");
    EXPECT_NE(boot.find("\"ranges\":3,\"full\":false,\"env_ranges\":2,\"env_error\":\"\"}"), std::string::npos) << boot;
    // The guest's RAM stores in the rings: its own words at 0x80100000 (a
    // boot range above the kernel's RAM, so its stores leave the
    // interpreter's RAM shortcut), the kernel's RAM from the first
    // instruction on.
    {
        const std::string ready = loopback_ask(port, "{\"cmd\":\"wtrace_boot_dump\",\"addr_lo\":\"0x100008\",\"addr_hi\":\"0x10000C\","
                                            "\"count\":8}\n");
        EXPECT_NE(ready.find("\"addr\":\"0x00100008\",\"val\":\"0x600DF00D\",\"old\":\"0x"), std::string::npos) << ready;
        EXPECT_NE(ready.find("\"width\":4,\"pc\":\"0x8"),
                  std::string::npos)
            << ready;
        EXPECT_GT(number_of(loopback_ask(port, "{\"cmd\":\"wtrace_boot_summary\",\"addr_hi\":\"0x10000\"}\n"), "distinct"), 100);
        // Each field's count is a transition of its word: above the value
        // it replaces.
        const std::string fields = loopback_ask(port, "{\"cmd\":\"wtrace_trans_dump\",\"addr_lo\":\"0x100004\",\"addr_hi\":\"0x100008\","
                                             "\"count\":2,\"newest\":true}\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(fields, m, std::regex("\"val\":\"0x([0-9A-F]{8})\",\"old\":\"0x([0-9A-F]{8})\""))) << fields;
        EXPECT_GT(std::stoul(m[1].str(), nullptr, 16), std::stoul(m[2].str(), nullptr, 16)) << fields;
        // The all-writes ring records once armed, and stops when disarmed.
        EXPECT_EQ(number_of(loopback_ask(port, "wtrace_all_stats\n"), "total"), 0);
        EXPECT_NE(loopback_ask(port, "{\"cmd\":\"wtrace_all_reset\",\"arm\":1}\n").find("\"armed\":true}"), std::string::npos);
        ASSERT_TRUE(eventually([&] {
            return loopback_ask(port, "{\"cmd\":\"wtrace_all_dump\",\"addr_lo\":\"0x100000\",\"addr_hi\":\"0x100004\",\"count\":1}\n")
                       .find("\"addr\":\"0x00100000\",\"val\":\"0x0000FFFF\"") != std::string::npos;
        }));
        EXPECT_NE(loopback_ask(port, "{\"cmd\":\"wtrace_all_reset\",\"arm\":0}\n").find("\"armed\":false}"), std::string::npos);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(number_of(loopback_ask(port, "wtrace_all_stats\n"), "total"), 0);
        // The fixed word the guest marks each field in.
        const std::string d44 = loopback_ask(port, "d44_ring\n");
        EXPECT_GT(number_of(d44, "total"), 5) << d44;
        ASSERT_TRUE(std::regex_search(d44, m, std::regex("\"old\":\"0x([0-9A-F]{8})\",\"new\":\"0x([0-9A-F]{8})\",\"store_pc\":\"0x8"
                                                         "[0-9A-F]{7}\",\"dma_depth\":0,\"dma_ch\":-1,")))
            << d44;
        EXPECT_GT(std::stoul(m[2].str(), nullptr, 16), std::stoul(m[1].str(), nullptr, 16)) << d44;
    }
    // Device state: the program's 320-pixel display, its pad polls.
    const std::string gpu = loopback_ask(port, "gpu_state\n");
    EXPECT_NE(gpu.find("\"width\":320,"), std::string::npos) << gpu;
    EXPECT_NE(gpu.find("\"disabled\":0,"), std::string::npos) << gpu;
    EXPECT_GT(number_of(loopback_ask(port, "sio_state\n"), "tx_writes"), 0);
    EXPECT_NE(loopback_ask(port, "snapshot_status\n").find("\"callback_active\":0,"), std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\",\"hi\":\"0x80100000\"}\n")
                  .find("\"armed\":true}"),
              std::string::npos);
    EXPECT_NE(loopback_ask(port, "callret_watch\n").find("\"armed\":true,\"lo\":\"0x80010000\""), std::string::npos);
    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"insn_freeze\",\"addr\":\"0x80010000\"}\n").find("\"freeze_addr\":\"0x00010000\""),
              std::string::npos);
    EXPECT_NE(loopback_ask(port, "insn_freeze_status\n").find("\"nth\":1,"), std::string::npos);

    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"quit\",\"id\":4}\n").find("{\"id\":4,\"ok\":true}"), std::string::npos);
    ASSERT_TRUE(program.finished(120s)) << program.output();  // sanitized, loaded: leak check and report take time
    EXPECT_EQ(program.result().exit_code, 0) << program.output();
    std::ifstream report(dir.path() / "psx_last_run_report.json");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    const size_t detail = text.find("\"interp_detail\": {\n    \"text_guard\": ");
    EXPECT_NE(detail, std::string::npos) << text;
    EXPECT_NE(text.find("\"loader_miss_preload\": {\"above_kernel\": {\"miss_cached\": ", detail), std::string::npos);
}

// Held at the start, a tool's pad input is in the port for the guest's
// first poll: padecho reads the pad once, right away, and prints it.
TEST(DebugServerTcp, PadInputSetWhileHeldReachesTheFirstPoll) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/padecho.rom";
    if (!fs::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("debug_tcp_held_pad");
    const struct {
        const char* request;
        const char* printed;
    } cases[] = {
        {"{\"cmd\":\"press\",\"buttons\":\"0xBFFF\",\"frames\":1}\n", "tty: pad id 00000073 buttons 0000BFFF\ntty: pressed cross\n"},
        {"{\"cmd\":\"set_input\",\"buttons\":\"FFEF\"}\n", "buttons 0000FFEF\ntty: pressed up\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        fennrel::platform::SpawnOptions options;
        options.env = {"PSX_DEBUG_HOLD_START=1", "PSX_EXIT_AFTER_MS=60000"};
        options.cwd = dir.path().string();
        bool asked = false;
        const std::string out = fennrel_test::run_asking_on(
            {FENNREL_EXE, "--headless", "--memcard-dir", (dir.path() / "cards").string(), "--bios", rom}, options,
            "holds the start", {c.request, "{\"cmd\":\"start\"}\n"}, &asked);
        ASSERT_TRUE(asked) << out;
        EXPECT_NE(out.find("\"ok\":true,\"held\":true"), std::string::npos) << out;
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
}

// A program that runs with interrupts off for good: no interrupt check ever
// has anything to deliver, yet a save and a load asked for over the server
// are done, not left waiting, and the program runs on from the loaded state.
TEST(DebugServerTcp, SaveAndLoadAreServedWhileInterruptsStayOff) {
    if (!fs::exists(std::string(FENNREL_GUEST_DIR) + "/irqoffspin.rom")) GTEST_SKIP() << "built without the guest programs";
    disc_fixture::TempDir dir("debug_tcp_irqoff");
    RunningProgram program = tcp_program(dir.path(), {}, "irqoffspin");
    const int port = program.port();
    ASSERT_GT(port, 0) << program.output();
    ASSERT_TRUE(eventually([&] { return guest_word(port, 0x80100004u) == 0x0FF5A1E5u; }, 60s)) << program.output();
    EXPECT_NE(loopback_ask(port, "irq_state\n").find("\"i_mask\":\"0x00000000\""), std::string::npos);
    const auto status = [&] { return loopback_ask(port, "savestate_status\n"); };

    loopback_ask(port, "{\"cmd\":\"write_ram\",\"addr\":\"0x80100008\",\"val\":\"0x11\"}\n");
    const long long gen0 = number_of(status(), "generation");
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}\n").find("\"ok\":true"),
              std::string::npos);
    ASSERT_TRUE(eventually([&] {
        const std::string s = status();
        return number_of(s, "generation") > gen0 && number_of(s, "pending") == 0;
    })) << status();
    const uint32_t count_at_save = guest_word(port, 0x80100000u);

    loopback_ask(port, "{\"cmd\":\"write_ram\",\"addr\":\"0x80100008\",\"val\":\"0x22\"}\n");
    ASSERT_EQ(hex_of(loopback_ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80100008\"}\n")), "22");
    ASSERT_NE(loopback_ask(port, "{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"load\"}\n").find("\"ok\":true"),
              std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return hex_of(loopback_ask(port, "{\"cmd\":\"read_ram\",\"addr\":\"0x80100008\"}\n")) == "11";
    })) << status();
    {
        const std::string s = status();
        EXPECT_EQ(number_of(s, "pending"), 0) << s;
        EXPECT_NE(s.find("\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":0,"), std::string::npos) << s;
    }
    // The loaded program counts on, interrupts still off.
    const uint32_t after = guest_word(port, 0x80100000u);
    EXPECT_TRUE(eventually([&] { return guest_word(port, 0x80100000u) != after; }));
    EXPECT_NE(count_at_save, 0u);
    EXPECT_NE(loopback_ask(port, "irq_state\n").find("\"i_mask\":\"0x00000000\""), std::string::npos);

    EXPECT_NE(loopback_ask(port, "{\"cmd\":\"quit\",\"id\":4}\n").find("{\"id\":4,\"ok\":true}"), std::string::npos);
    ASSERT_TRUE(program.finished(120s)) << program.output();  // sanitized, loaded: leak check and report take time
    EXPECT_EQ(program.result().exit_code, 0) << program.output();
}

}  // namespace
