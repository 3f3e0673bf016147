// The overlay capture store: the latest-file schema against a golden file,
// region splitting, commits with history and addendum, the CD load table
// and preservation before a DMA; autocapture's sampling, the activity it
// owes a capture, the capture moment and futility back-off.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus_fixture.h"
#include "core/cpu/interpreter.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/checksums.h"
#include "native/capture/autocapture.h"
#include "native/capture/capture_store.h"
#include "native/compile/autocompile.h"
#include "native/native_services.h"
#include "hostile_files.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using fennrel_test::BusTest;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void set_bit(uint32_t* words, uint32_t offset) { words[offset >> 7] |= 1u << ((offset >> 2) & 31); }

void mark_exec(uint32_t offset) {
    set_bit(g_dirty_ram_exec_pc_bitmap, offset);
    g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
}

class CaptureStore : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        boot(true);  // 8 MiB
        overlay_capture_reset();
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
        g_overlay_region_floor = 0x100000u;
        dir_ = fennrel_test::make_temp_folder("fennrel-capture-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        overlay_capture_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        BusTest::TearDown();
    }
    // Configured, on and armed (the game started, one CD load seen).
    void arm() {
        ASSERT_EQ(overlay_capture_set_path((dir_ / "overlay_captures.json").c_str()), 1);
        overlay_capture_set_enabled(1);
        fntrace_mark_game_started(&cpu);
        const uint8_t b[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x7F0000u, 4, b);
        ASSERT_EQ(overlay_capture_armed(), 1);
    }
    std::string text_of_ram() {
        OverlayCaptureSnapshot* s = overlay_capture_snapshot_create(0, g_psx_ram_size);
        EXPECT_NE(s, nullptr);
        size_t n = 0;
        char* t = overlay_capture_snapshot_json(s, &n);
        std::string out(t, n);
        std::free(t);
        overlay_capture_snapshot_free(s);
        return out;
    }
    fs::path dir_;
};

// A fixed RAM image gives the file the compile script reads, byte for byte.
TEST_F(CaptureStore, LatestFileMatchesGolden) {
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 0x1004; ++i) ram[0x10000 + i] = uint8_t(i * 7 + 3);
    mark_exec(0x10000);
    mark_exec(0x10008);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x10000);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[0], 0x10000);  // reached through kuseg
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x10040);
    set_bit(g_dirty_ram_dispatch_seg_bitmap[1], 0x10040);
    const std::string text = text_of_ram();
    const fs::path golden = fs::path(FENNREL_SOURCE_DIR) / "tests/native/capture_golden.json";
    if (std::getenv("FENNREL_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, slurp(golden));
}

// Regions: split at 64 KiB, at the overlay floor, never without evidence; a
// region at the very end of RAM has no guard word.
TEST_F(CaptureStore, RegionsSplitAndGuard) {
    EXPECT_EQ(text_of_ram(), "[\n\n]\n");
    mark_exec(0xF000);  // page 15
    mark_exec(0x10000);  // page 16
    mark_exec(0x7FF000);  // last page
    g_dirty_ram_exec_pc_bitmap[0x20000 >> 7] = 0;  // page 32: set in the page bitmap only
    g_dirty_ram_exec_page_bitmap[0] |= 1u;
    const std::string t = text_of_ram();
    EXPECT_EQ(count_of(t, "\"schema\""), 3);
    EXPECT_NE(t.find("\"load_addr\": \"0x8000F000\",\n    \"size\": 4100,\n    \"guard_bytes\": 4"), std::string::npos);
    EXPECT_NE(t.find("\"load_addr\": \"0x80010000\",\n    \"size\": 4100,"), std::string::npos);
    EXPECT_NE(t.find("\"load_addr\": \"0x807FF000\",\n    \"size\": 4096,\n    \"guard_bytes\": 0"), std::string::npos);
    // Two neighbouring pages in one window form one region of 8196 bytes.
    mark_exec(0x11000);
    EXPECT_NE(text_of_ram().find("\"load_addr\": \"0x80010000\",\n    \"size\": 8196,"), std::string::npos);
}

TEST_F(CaptureStore, CommitKeepsHistoryAndAddendum) {
    arm();
    const fs::path persist = dir_ / "persist";
    fs::create_directories(persist);
    overlay_capture_configure_history(1, persist.c_str(), "SLUS 012.34");
    mark_exec(0x20000);
    OverlayCaptureSnapshot* a = overlay_capture_snapshot_create(0, g_psx_ram_size);
    const uint64_t h = overlay_capture_snapshot_commit(a, "autocap");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(overlay_capture_snapshot_commit(a, "autocap"), h);  // the same evidence again
    const fs::path latest = dir_ / "overlay_captures.json";
    const std::string text = slurp(latest);
    EXPECT_EQ(overlay_capture_hash(text.data(), text.size(), OVERLAY_CAPTURE_HASH_SEED), h);
    char name[64];
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)h);
    EXPECT_EQ(slurp(dir_ / "overlay_captures.json.d" / name), text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "overlay_captures.json.d"), fs::directory_iterator()), 1);
    const std::string add = slurp(dir_ / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(count_of(add, "\n"), 1);
    EXPECT_NE(add.find("{\"schema\":\"fennrel overlay capture addendum v2\",\"game\":\"SLUS_012_34\""), std::string::npos);
    EXPECT_NE(add.find("\"sequence\":1,\"reason\":\"autocap\""), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(persist), fs::directory_iterator()), 1);

    // An older snapshot committed after a newer one updates history only.
    mark_exec(0x30000);
    OverlayCaptureSnapshot* b = overlay_capture_snapshot_create(0, g_psx_ram_size);
    mark_exec(0x40000);
    OverlayCaptureSnapshot* c = overlay_capture_snapshot_create(0, g_psx_ram_size);
    const uint64_t hc = overlay_capture_snapshot_commit(c, "autocap");
    const uint64_t hb = overlay_capture_snapshot_commit(b, "autocap");
    ASSERT_NE(hb, 0u);
    const std::string now = slurp(latest);
    EXPECT_EQ(overlay_capture_hash(now.data(), now.size(), OVERLAY_CAPTURE_HASH_SEED), hc);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "overlay_captures.json.d"), fs::directory_iterator()), 3);

    // A last line without its line feed gets one before the next line; no
    // temporary file is left behind.
    { std::ofstream(dir_ / "overlay_captures.addendum.jsonl", std::ios::app) << "{\"torn\":1"; }
    mark_exec(0x50000);
    OverlayCaptureSnapshot* d = overlay_capture_snapshot_create(0, g_psx_ram_size);
    ASSERT_NE(overlay_capture_snapshot_commit(d, "autocap"), 0u);
    EXPECT_NE(slurp(dir_ / "overlay_captures.addendum.jsonl").find("{\"torn\":1\n{\"schema\""), std::string::npos);
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file()) {
            EXPECT_TRUE(ext == ".json" || ext == ".jsonl") << e.path();
        }
    }
    for (auto* s : {a, b, c, d}) overlay_capture_snapshot_free(s);
}

TEST_F(CaptureStore, HistoryEntryThatIsNoRegularFileIsPassedOver) {
    arm();
    mark_exec(0x20000);
    OverlayCaptureSnapshot* a = overlay_capture_snapshot_create(0, g_psx_ram_size);
    const uint64_t h = overlay_capture_snapshot_commit(a, "autocap");
    ASSERT_NE(h, 0u);
    const std::string text = slurp(dir_ / "overlay_captures.json");
    char name[64], next[64];
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)h);
    std::snprintf(next, sizeof next, "%016llX-1.json", (unsigned long long)h);
    const fs::path history = dir_ / "overlay_captures.json.d", bad = history / name;
    // Something else under the snapshot's history name is never opened or
    // waited on: it is named, left as it is, and the text goes to the next name.
    for (const auto& c : fennrel_test::kHostileCases) {
        fs::remove(history / next);
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        fennrel_test::FifoWatch watch(bad.string());
        testing::internal::CaptureStderr();
        EXPECT_EQ(overlay_capture_snapshot_commit(a, "autocap"), h) << c.name;
        EXPECT_EQ(overlay_capture_snapshot_commit(a, "autocap"), h) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.stop()) << c.name << ": waited on the FIFO";
        EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind)) << c.name;
        EXPECT_EQ(slurp(history / next), text) << c.name;
        const bool named = c.kind != fennrel_test::Hostile::sparse_2g;  // a regular file of another size: no copy
        const std::string line = "overlay capture history entry " + bad.string() + " is passed over (" + c.reason;
        const size_t at = said.find(line);
        EXPECT_EQ(at != std::string::npos, named) << c.name << ": " << said;
        if (named) {
            EXPECT_EQ(said.find(line, at + 1), std::string::npos) << c.name << " named twice: " << said;
        }
    }
    fs::remove_all(bad);
    overlay_capture_snapshot_free(a);
}

TEST_F(CaptureStore, CdLoadTableAndRegionCrc) {
    const uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    overlay_capture_set_enabled(1);
    fntrace_reset_for_boot();
    overlay_capture_on_dma(0x1000, 8, bytes);
    EXPECT_EQ(overlay_capture_count(), 0) << "nothing arms before the game started";
    fntrace_mark_game_started(&cpu);
    for (uint32_t i = 0; i < OVERLAY_CAPTURE_LOAD_CAP + 1; ++i) overlay_capture_on_dma(0x1000 + 8 * i, 8, bytes);
    EXPECT_EQ(overlay_capture_count(), OVERLAY_CAPTURE_LOAD_CAP);
    uint8_t expect[16] = {};
    std::memcpy(expect, bytes, 8);
    std::memcpy(expect + 8, bytes, 8);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 16), crc32_compute(expect, 16));
    const uint8_t other[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    overlay_capture_on_dma(0x1000, 8, other);  // a reload with new bytes replaces them
    std::memcpy(expect, other, 8);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 16), crc32_compute(expect, 16));
    // Entries starting inside the range, clipped at its end.
    std::memset(expect, 0, sizeof expect);
    std::memcpy(expect + 4, bytes, 4);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1004, 8), crc32_compute(expect, 8));

    char buf[10];
    EXPECT_EQ(overlay_capture_queue_report_json(buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    char big[512];
    ASSERT_GT(overlay_capture_queue_report_json(big, sizeof big), 0);
    EXPECT_EQ(std::string(big).rfind("{\"cap\": 64, \"queued\": 0, ", 0), 0u);
}

// Evidence a DMA is about to overwrite is written by the preserve writer and
// cleared from the live bitmaps.
TEST_F(CaptureStore, PreserveBeforeDma) {
    arm();
    mark_exec(0x30010);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x30010);
    overlay_capture_before_dma(0x80030800u, 0x100);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x30010 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x30010 >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0] & (1u << 0x30 % 32), 0u);
    overlay_capture_before_dma(0x80030800u, 0x100);  // nothing executed there any more
    testing::internal::CaptureStdout();
    overlay_capture_wait_pending();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("1 outgoing snapshots queued"), std::string::npos) << out;
    const std::string text = slurp(dir_ / "overlay_captures.json");
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80030010\"]"), std::string::npos);
}

// ---- Autocapture ----

uint64_t s_frame = 0, s_ms = 0;
uint64_t fake_frame() { return s_frame; }
uint64_t fake_ms() { return s_ms; }

class Autocapture : public CaptureStore {
protected:
    void SetUp() override {
        CaptureStore::SetUp();
        s_frame = 1000;
        s_ms = 100000;
        overlay_autocapture_set_clock(fake_frame, fake_ms);
        overlay_autocapture_reset();
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        autocompile_reset();
    }
    void TearDown() override {
        overlay_autocapture_reset();
        autocompile_reset();
        overlay_autocapture_set_clock(nullptr, nullptr);
        CaptureStore::TearDown();
    }
    // One sample with the given counter growth; true when a write started.
    bool sample(uint64_t dispatches, uint64_t insns) {
        s_frame += 120;
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
        overlay_autocapture_tick();
        int ws = 0;
        overlay_autocapture_get_gates(nullptr, &ws, nullptr, nullptr, nullptr, nullptr);
        return ws != 0;
    }
    // Autocapture from scratch: enabled, the counters' baseline sampled.
    void restart() {
        autocompile_reset();
        overlay_autocapture_reset();
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        overlay_autocapture_set_enabled(1);
        overlay_autocapture_tick();
    }
    void finish_write() {
        overlay_autocapture_wait_writer();
        s_frame += 1;
        overlay_autocapture_tick();  // joins, requests
    }
};

TEST_F(Autocapture, PressureStartsACapture) {
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    arm();
    overlay_autocapture_set_enabled(1);
    overlay_autocapture_tick();  // the first sample sets the baseline
    s_frame += 1;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    struct Case {
        uint64_t dispatches, insns;
        bool capture;
    } cases[] = {{127, 99999, false}, {128, 0, true}, {0, 100000, true}};
    for (const Case& k : cases) {
        s_frame += 300;
        s_ms += 5000;
        mark_exec(0x40000);
        EXPECT_EQ(sample(k.dispatches, k.insns), k.capture) << k.dispatches << " " << k.insns;
        EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
        if (k.capture) {
            EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x40000 >> 7], 0u) << "evidence cleared at once";
            finish_write();
            EXPECT_NE(slurp(dir_ / "overlay_captures.json").find("0x80040000"), std::string::npos);
            int req = 0;
            uint32_t retries = 0;
            overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &req, &retries);
            EXPECT_EQ(req, 1) << "no compile command: the request waits";
            EXPECT_EQ(retries, 1u);
            restart();
        }
    }
}

// What ran adds up until a capture takes it. Thin activity over short
// samples (a slow machine samples by the clock, a few frames apart) reaches
// the threshold in the end; so does code that ran only while the compiler
// was busy with an earlier capture: once the compiler is free it is
// captured, though nothing runs any more.
TEST_F(Autocapture, ActivityAddsUpUntilCaptured) {
    arm();
    overlay_autocapture_set_enabled(1);
    overlay_autocapture_tick();  // the baseline
    mark_exec(0x40000);
    EXPECT_FALSE(sample(50, 40000));
    EXPECT_FALSE(sample(50, 40000));
    EXPECT_TRUE(sample(50, 40000)) << "150 dispatches and 120000 instructions over three samples";

    // That capture's compile runs (a child that stays until stopped).
    const char* const argv[] = {"/bin/sleep", "600"};
    autocompile_configure_argv(argv, 2, nullptr);
    finish_write();
    uint32_t accepted = 0;
    overlay_autocapture_get_status(nullptr, &accepted, nullptr);
    ASSERT_EQ(accepted, 1u);
    ASSERT_TRUE(autocompile_busy());

    // An overlay runs for a while during the compile, then stops.
    mark_exec(0x50000);
    for (int i = 0; i < 4; ++i) {
        s_ms += 5000;
        EXPECT_FALSE(sample(200, 0)) << "no capture while the compiler is busy";
    }
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(sample(0, 0));
    autocompile_shutdown();  // the compile ends
    ASSERT_FALSE(autocompile_busy());
    EXPECT_TRUE(sample(0, 0)) << "what ran during the compile is owed a capture";
    finish_write();
    EXPECT_NE(slurp(dir_ / "overlay_captures.json").find("0x80050000"), std::string::npos);
    // And the debt is paid: idle samples capture nothing more.
    s_frame += 100000;
    s_ms += 10000000;
    EXPECT_FALSE(sample(0, 0));
}

TEST_F(Autocapture, RequestRetriesAndFutility) {
    arm();
    overlay_autocapture_set_enabled(1);
    overlay_autocapture_tick();
    mark_exec(0x40000);
    ASSERT_TRUE(sample(500, 0));
    overlay_autocapture_wait_writer();
    const uint64_t f0 = s_frame + 1;
    s_frame = f0;
    overlay_autocapture_tick();  // refused: no command yet
    s_frame = f0 + 5;
    overlay_autocapture_tick();
    uint32_t retries = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, &retries);
    EXPECT_EQ(retries, 1u) << "not retried before frame + 6";
    s_frame = f0 + 6;
    overlay_autocapture_tick();
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, nullptr, &retries);
    EXPECT_EQ(retries, 2u);
    const char* const argv[] = {"/bin/true"};
    autocompile_configure_argv(argv, 1, nullptr);
    s_frame = f0 + 6 + 11;
    overlay_autocapture_tick();
    uint32_t accepted = 0;
    overlay_autocapture_get_status(nullptr, &accepted, nullptr);
    EXPECT_EQ(accepted, 0u) << "not before frame + 6 + 12";
    s_frame = f0 + 6 + 12;
    overlay_autocapture_tick();
    overlay_autocapture_get_status(nullptr, &accepted, nullptr);
    ASSERT_EQ(accepted, 1u);
    while (autocompile_busy()) {
        autocompile_poll_main();
        usleep(1000);
    }
    // The same evidence again with no new shard: futile, the multiplier doubles.
    uint32_t mult = 0, futile = 0;
    for (int i = 0; i < 6; ++i) {
        s_frame += 100000;
        s_ms += 10000000;
        mark_exec(0x40000);
        ASSERT_TRUE(sample(500, 0)) << i;
        finish_write();
        overlay_autocapture_get_futility(&mult, &futile);
        EXPECT_EQ(futile, uint32_t(i + 1));
        if (i == 0) {
            EXPECT_EQ(mult, 2u);
            mark_exec(0x40000);
            const uint64_t fr = s_frame;
            s_frame = fr + 599 - 120;  // sample() adds 120
            EXPECT_FALSE(sample(500, 0)) << "waits 600 frames";
        }
    }
    EXPECT_EQ(mult, 64u);
}

}  // namespace
