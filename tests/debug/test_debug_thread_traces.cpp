// The thread, restore, saved-register and probe traces as a tool meets
// them: the real program running our two-thread guest, a watch on the
// worker's turn counter, and what the traces kept of the turns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "running_program.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

long long tt_number(const std::string& reply, const std::string& key) {
    std::smatch m;
    return std::regex_search(reply, m, std::regex("\"" + key + "\":(-?[0-9]+)")) ? std::stoll(m[1].str()) : -1;
}

size_t tt_count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool tt_eventually(const std::function<bool()>& f) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return f();
}

TEST(ThreadTracesProgram, AWatchedTurnCounterFillsTheFourTraces) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/threadwatch.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir("thread_traces");
    // Held at the start: the watch and the traces are there from the first frame.
    fennrel_test::RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir",
                                          (dir.path() / "cards").string(), "--bios", rom},
                                         dir.path(), {"PSX_DEBUG_HOLD_START=1"});
    ASSERT_GT(program.port(), 0) << program.output();
    ASSERT_NE(program.ask("{\"cmd\":\"watch\",\"addr\":\"0x80100000\"}\n").find("\"slot\":0"), std::string::npos);
    ASSERT_NE(program.ask("{\"cmd\":\"start\"}\n").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(tt_eventually([&] { return tt_number(program.ask("{\"cmd\":\"probe_trace\"}\n"), "total") >= 4; }))
        << program.output();

    // Each hit is a probe: the counter's byte going up by one a field.
    const std::string probes = program.ask("{\"cmd\":\"probe_trace\",\"count\":3}\n");
    EXPECT_EQ(tt_count(probes, "\"kind\":\"watch_hit\",\"slot\":0,\"addr\":\"0x80100000\""), 3u) << probes;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probes, m, std::regex("\"old\":\"0x([0-9A-F]{2})\",\"new\":\"0x([0-9A-F]{2})\"")));
    EXPECT_EQ((std::stoi(m[1].str(), nullptr, 16) + 1) & 0xFF, std::stoi(m[2].str(), nullptr, 16)) << probes;
    EXPECT_NE(program.output().find("fennrel: watch hit: slot=0 addr=0x80100000"), std::string::npos);

    // Each turn saves one thread's context and restores the other's.
    const std::string handle = program.ask("{\"cmd\":\"read_ram\",\"addr\":\"0x80100008\",\"len\":4}\n");
    EXPECT_NE(handle.find("\"hex\":\"010000ff\""), std::string::npos) << handle;  // 0xFF000001
    const std::string thread = program.ask("{\"cmd\":\"thread_trace\",\"newest\":1,\"count\":8}\n");
    EXPECT_EQ(tt_number(thread, "emitted"), 8) << thread;
    EXPECT_GE(tt_count(thread, "\"name\":\"save\""), 3u) << thread;
    EXPECT_GE(tt_count(thread, "\"name\":\"restore\""), 3u) << thread;
    const std::string saves = program.ask("{\"cmd\":\"thread_trace\",\"newest\":1,\"count\":4,\"kind\":1}\n");
    EXPECT_EQ(tt_count(saves, "\"kind\":1,"), tt_count(saves, "\"kind\":"));
    EXPECT_EQ(tt_count(saves, "\"kind\":2,"), 0u) << saves;

    // The main thread's saved s1 holds the worker's handle while it waits in ChangeThread.
    const std::string found = program.ask("{\"cmd\":\"sreg_trace_find\",\"value\":\"0xFF000001\"}\n");
    EXPECT_NE(found.find("\"found\":true"), std::string::npos) << found;
    const std::string stats = program.ask("{\"cmd\":\"sreg_trace_stats\"}\n");
    EXPECT_GT(tt_number(stats, "total"), 2) << stats;
    const std::string sregs = program.ask("{\"cmd\":\"sreg_trace_dump\",\"newest\":1,\"count\":2}\n");
    EXPECT_EQ(tt_number(sregs, "emitted"), 2) << sregs;

    // The worker's turns return from guest entries: restores with the serial byte count.
    const std::string restores = program.ask("{\"cmd\":\"restore_trace\",\"count\":2}\n");
    EXPECT_GT(tt_number(restores, "total"), 0) << restores;
    EXPECT_NE(restores.find("\"byte_seq\":"), std::string::npos) << restores;
    const std::string window = program.ask("{\"cmd\":\"restore_trace_window\",\"byte_seq\":0,\"after\":1000000}\n");
    EXPECT_GT(tt_number(window, "emitted"), 0) << window;

    // A clear empties its trace: its count starts over, below where it stood.
    ASSERT_TRUE(tt_eventually([&] { return tt_number(program.ask("{\"cmd\":\"probe_trace\",\"count\":1}\n"), "total") >= 200; }));
    const long long probes_before = tt_number(program.ask("{\"cmd\":\"probe_trace\",\"count\":1}\n"), "total");
    const long long sregs_before = tt_number(program.ask("{\"cmd\":\"sreg_trace_stats\"}\n"), "total");
    for (const char* clear : {"thread_trace_clear", "restore_trace_clear", "sreg_trace_clear", "probe_clear"})
        EXPECT_NE(program.ask(std::string("{\"cmd\":\"") + clear + "\"}\n").find("\"ok\":true"), std::string::npos);
    EXPECT_LT(tt_number(program.ask("{\"cmd\":\"probe_trace\",\"count\":1}\n"), "total"), probes_before);
    EXPECT_LT(tt_number(program.ask("{\"cmd\":\"sreg_trace_stats\"}\n"), "total"), sregs_before);
}

}  // namespace
