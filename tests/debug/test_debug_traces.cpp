// The traces the debug server arms at start and the reports built on the
// machine's counters: the start-up switches, the PC probe, the cycle watch,
// the function filter, the recorded-frame capture, the interpreter report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/diag/fntrace.h"
#include "core/hooks.h"
#include "debug/interp_report.h"
#include "debug/server/debug_server.h"
#include "debug_dispatch.h"
#include "debug/server/trace_watch.h"

namespace {

using fennrel_test::dispatch;

const char* const kSwitches[] = {"PSX_RECORD_FRAME", "PSX_READ_WATCH", "PSX_KV_INTRO_PROBE", "PSX_PC_PROBE",
                                 "PSX_CYC_WATCH",    "PSX_CYC_WATCH_N", "PSX_FN_FILTER",     "PSX_FNTRACE_ARM"};

// Every switch unset and every trace back to its start, before and after.
class DebugTraces : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kSwitches) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::string(v) : std::string("\x01"));
            unsetenv(name);
        }
        dbg_trace_reset();
        g_debug_dispatch_watch = 0;
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i] == "\x01")
                unsetenv(kSwitches[i]);
            else
                setenv(kSwitches[i], saved_[i].c_str(), 1);
        }
        dbg_trace_reset();
        g_debug_dispatch_watch = 0;
    }
    static std::string read_switches() {
        ::testing::internal::CaptureStdout();
        dbg_trace_read_switches_before_listen();
        dbg_trace_read_switches_after_listen();
        return ::testing::internal::GetCapturedStdout();
    }

private:
    std::vector<std::string> saved_;
};

TEST_F(DebugTraces, PcProbeListTakesPhysicalPcsOnceAndAtMostSixteen) {
    setenv("PSX_PC_PROBE", "0x80010000, 0x80010000\t0x00010000 0", 1);
    EXPECT_NE(read_switches().find("fennrel: pc_probe armed (1 pcs)"), std::string::npos);
    ASSERT_EQ(dbg_pc_probe_count(), 1);
    EXPECT_EQ(dbg_pc_probe_pc(0), 0x00010000u);

    std::string seventeen;
    for (int i = 1; i <= 17; ++i) seventeen += std::to_string(0x1000 * i) + ",";
    setenv("PSX_PC_PROBE", seventeen.c_str(), 1);
    read_switches();
    EXPECT_EQ(dbg_pc_probe_count(), 16);
    EXPECT_EQ(dbg_pc_probe_pc(15), 0x10000u);

    // The command: a preset alone arms and names the number asked for; 0
    // and no list is refused.
    EXPECT_NE(dispatch("{\"cmd\":\"pc_probe_arm\",\"kv_intro\":7}").find("\"armed\":1,\"n_pcs\":5,\"sample_max\":32,\"kv_intro\":7"),
              std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"pc_probe_arm\",\"kv_intro\":0}").find("pc_probe_arm needs pcs=... and/or kv_intro=1..5"),
              std::string::npos);
    const std::string dump = dispatch("{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80020000 0x80020004\",\"n\":500}");
    EXPECT_NE(dump.find("\"n_pcs\":2,\"sample_max\":64"), std::string::npos) << dump;
    const std::string slots = dispatch("pc_probe_dump");
    EXPECT_NE(slots.find("{\"pc\":\"0x00020004\",\"count\":0,"), std::string::npos) << slots;
    EXPECT_NE(slots.find("],\"samples\":[\n]}"), std::string::npos) << slots;
}

TEST_F(DebugTraces, CycleWatchCountsVisitsOnceEachUntilItsMaximum) {
    struct Case {
        const char* n;
        uint32_t max;
    } limits[] = {{"0", 1}, {"5000", 1024}, {"7", 7}};
    for (const Case& c : limits) {
        SCOPED_TRACE(c.n);
        setenv("PSX_CYC_WATCH", "0x80010000", 1);
        setenv("PSX_CYC_WATCH_N", c.n, 1);
        const std::string out = read_switches();
        EXPECT_NE(out.find("fennrel: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=" + std::to_string(c.max)),
                  std::string::npos)
            << out;
        EXPECT_EQ(g_debug_dispatch_watch, 1u);
    }
    // Single mode, n = 2: a repeat at the same cycle counts once; the
    // second visit fills the watch and disarms it.
    dispatch("{\"cmd\":\"cyc_watch\",\"pc\":\"0x80010000\",\"n\":2}");
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    debug_server_dirty_break_maybe_pause(0x00010000u, nullptr);  // same target, same cycle
    std::string d = dispatch("cyc_watch_dump");
    EXPECT_NE(d.find("\"armed\":1,\"max_hits\":2,\"hits\":1,"), std::string::npos) << d;
    psx_advance_cycles(10);
    debug_server_dirty_break_maybe_pause(0xA0010000u, nullptr);
    d = dispatch("cyc_watch_dump");
    EXPECT_NE(d.find("\"armed\":0,\"max_hits\":2,\"hits\":2,"), std::string::npos) << d;
    EXPECT_EQ(g_debug_dispatch_watch, 0u) << "nothing left to watch";

    // Window mode: anchor opens, end closes; the hit is the cycles between.
    const std::string armed = dispatch("{\"cmd\":\"cyc_watch\",\"pc\":\"0x80010000\",\"end\":\"0x80010100\",\"n\":5000}");
    EXPECT_NE(armed.find("\"region\":1,\"max_hits\":1024"), std::string::npos) << armed;
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    psx_advance_cycles(40);
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    d = dispatch("cyc_watch_dump");
    EXPECT_NE(d.find("{\"hit_index\":0,\"pc\":\"0x00010100\",\"cycles\":40}"), std::string::npos) << d;
    EXPECT_EQ(dispatch("{\"cmd\":\"cyc_watch\"}").find("cyc_watch requires pc") != std::string::npos, true);
}

TEST_F(DebugTraces, FunctionFilterNeedsALowerThenAHigherBound) {
    struct Case {
        const char* value;
        const char* want;
    } cases[] = {
        {"0x80010000 - 0x80020000", "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":1"},
        {"0x80020000 - 0x80010000", "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0"},
        {"0x10;0x20", "\"filter_lo\":\"0x00000010\",\"filter_hi\":\"0x00000020\",\"active\":1"},
        {"0x10 x 0x20", "\"active\":0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        dbg_trace_reset();
        setenv("PSX_FN_FILTER", c.value, 1);
        read_switches();
        const std::string s = dispatch("fn_stats");
        EXPECT_NE(s.find(c.want), std::string::npos) << s;
        EXPECT_NE(s.find("\"entry_capacity\":262144"), std::string::npos) << s;
    }
    // The rings exist once the server has started; the filter keeps its
    // bounds across fn_disable.
    EXPECT_NE(dispatch("fn_entry_tail").find("\"emitted\":0"), std::string::npos);
    dispatch("{\"cmd\":\"fn_filter\",\"lo\":\"0x10\",\"hi\":\"0x20\"}");
    EXPECT_NE(dispatch("fn_disable").find("\"active\":0"), std::string::npos);
    EXPECT_NE(dispatch("fn_filter").find("\"lo\":\"0x00000010\",\"hi\":\"0x00000020\",\"active\":1"), std::string::npos);
    dbg_trace_reset();
    EXPECT_NE(dispatch("fn_entry_dump").find("not initialized"), std::string::npos);
}

// A start-up switch with a value that is not what it takes is named in one
// line and stays off: never read as 0, as its start or cut to 32 bits.
TEST_F(DebugTraces, ABadStartSwitchIsNamedAndStaysOff) {
    const struct {
        const char* name;
        const char* value;
        const char* with;  // a second switch set beside it ("NAME=value"), or null
        const char* err;
    } cases[] = {
        {"PSX_RECORD_FRAME", "40x", nullptr, "PSX_RECORD_FRAME=40x ignored (expected a frame number, 0 or more)"},
        {"PSX_RECORD_FRAME", "-3", nullptr, "PSX_RECORD_FRAME=-3 ignored (expected a frame number, 0 or more)"},
        {"PSX_READ_WATCH", "0x100,zz", nullptr,
         "PSX_READ_WATCH=0x100,zz ignored (expected lo,hi: two 32-bit addresses, lo below hi)"},
        {"PSX_READ_WATCH", "0x100", nullptr, "PSX_READ_WATCH=0x100 ignored"},
        {"PSX_READ_WATCH", "0x100,0x100", nullptr, "PSX_READ_WATCH=0x100,0x100 ignored"},
        {"PSX_READ_WATCH", "0x100,0x100000200", nullptr, "PSX_READ_WATCH=0x100,0x100000200 ignored"},
        {"PSX_KV_INTRO_PROBE", "yes", nullptr, "PSX_KV_INTRO_PROBE=yes ignored (expected a whole number, 0 for off)"},
        {"PSX_PC_PROBE", "0x80010000,0x8001zz", nullptr,
         "PSX_PC_PROBE=0x80010000,0x8001zz ignored (expected 32-bit addresses separated by blanks or commas)"},
        {"PSX_PC_PROBE", "0x180010000", nullptr, "PSX_PC_PROBE=0x180010000 ignored"},
        {"PSX_CYC_WATCH", "pc", nullptr, "PSX_CYC_WATCH=pc ignored (expected a 32-bit address, or anchor-end)"},
        {"PSX_CYC_WATCH", "0x80010000-", nullptr, "PSX_CYC_WATCH=0x80010000- ignored"},
        {"PSX_CYC_WATCH", "0x80010000 ", nullptr, "PSX_CYC_WATCH=0x80010000  ignored"},
        {"PSX_CYC_WATCH", "0x80010000", "PSX_CYC_WATCH_N=lots",
         "PSX_CYC_WATCH_N=lots ignored (expected a whole number of hits); the cycle watch stays off"},
        {"PSX_FN_FILTER", "0x10 x 0x20", nullptr,
         "PSX_FN_FILTER=0x10 x 0x20 ignored (expected lo-hi: two 32-bit addresses, lo below hi)"},
        {"PSX_FN_FILTER", "0x10-0x20zz", nullptr, "PSX_FN_FILTER=0x10-0x20zz ignored"},
        {"PSX_FN_FILTER", "0x10-0x100000020", nullptr, "PSX_FN_FILTER=0x10-0x100000020 ignored"},
        {"PSX_FN_FILTER", "-1:0x20", nullptr, "PSX_FN_FILTER=-1:0x20 ignored"},
        {"PSX_FN_FILTER", "0x10-0x20 zz", nullptr, "PSX_FN_FILTER=0x10-0x20 zz ignored"},
        {"PSX_FN_FILTER", "0x20-0x10", nullptr, "PSX_FN_FILTER=0x20-0x10 ignored"},
        {"PSX_FN_FILTER", "0x10-", nullptr, "PSX_FN_FILTER=0x10- ignored"},
        {"PSX_FNTRACE_ARM", "0x8001zz", nullptr,
         "PSX_FNTRACE_ARM word \"0x8001zz\" ignored (expected a 32-bit address or all)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        dbg_trace_reset();
        fntrace_arm_clear();
        g_debug_dispatch_watch = 0;
        setenv(c.name, c.value, 1);
        std::string with_name;
        if (c.with) {
            const std::string w = c.with;
            with_name = w.substr(0, w.find('='));
            setenv(with_name.c_str(), w.substr(w.find('=') + 1).c_str(), 1);
        }
        ::testing::internal::CaptureStderr();
        const std::string out = read_switches();
        const std::string err = ::testing::internal::GetCapturedStderr();
        unsetenv(c.name);
        if (c.with) unsetenv(with_name.c_str());
        EXPECT_EQ(err.rfind(std::string("fennrel: ") + c.err, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out.find("armed"), std::string::npos) << out;
        EXPECT_EQ(dbg_pc_probe_armed(), 0);
        EXPECT_EQ(dbg_pc_probe_count(), 0);
        EXPECT_EQ(g_ram_read_watch_active, 0u);
        EXPECT_EQ(g_debug_dispatch_watch, 0u);
        const std::string rec = dispatch("{\"cmd\":\"record_frame_dump\",\"count\":1}");
        EXPECT_NE(rec.find("\"frame\":-1,"), std::string::npos) << rec;
        const std::string fn = dispatch("fn_stats");
        EXPECT_NE(fn.find("\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0"), std::string::npos)
            << fn;
        EXPECT_EQ(fntrace_arm_count(), 0u);
    }
    // The same switches with good values arm without a word on stderr.
    setenv("PSX_READ_WATCH", "0x100,512", 1);
    setenv("PSX_PC_PROBE", "0x80010000,0x80010004", 1);
    setenv("PSX_CYC_WATCH", "0x80010000-0x80010100", 1);
    setenv("PSX_FN_FILTER", " 0x80010000 : 0x80020000 ", 1);
    ::testing::internal::CaptureStderr();
    const std::string out = read_switches();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(out.find("pc_probe armed (2 pcs)"), std::string::npos) << out;
    EXPECT_NE(out.find("cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=16"), std::string::npos) << out;
    EXPECT_EQ(g_ram_read_watch_active, 1u);
    EXPECT_NE(dispatch("fn_stats").find("\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":1"),
              std::string::npos);
    // A request's list is read whole too: a bad item arms nothing.
    dbg_trace_reset();
    const std::string bad = dispatch("{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80020000 0x8002zz\"}");
    EXPECT_NE(bad.find("bad value for pcs: \\\"0x80020000 0x8002zz\\\" is not a list of 32-bit addresses"),
              std::string::npos)
        << bad;
    EXPECT_EQ(dbg_pc_probe_count(), 0);
}

TEST_F(DebugTraces, RecordedFrameKeepsTheWatchedReadsOfItsFrameOnly) {
    // Equal bounds: the watch stays off.
    setenv("PSX_READ_WATCH", "0x100,0x100", 1);
    read_switches();
    EXPECT_EQ(g_ram_read_watch_active, 0u);

    const std::string now = dispatch("frame");
    const unsigned long long frame = std::stoull(now.substr(now.find("\"frame\":") + 8));
    setenv("PSX_READ_WATCH", "0x100,0x200", 1);
    setenv("PSX_RECORD_FRAME", std::to_string(frame).c_str(), 1);
    read_switches();
    EXPECT_EQ(g_ram_read_watch_active, 1u);
    debug_server_trace_ram_read_watch(0x104, 0xCAFE);
    debug_server_trace_ram_read_watch(0x200, 0xBEEF);  // the high bound is outside
    std::string d = dispatch("{\"cmd\":\"record_frame_dump\",\"kind\":4,\"count\":0}");
    EXPECT_NE(d.find("\"total\":1,\"overflow\":0,\"offset\":0,\"entries\":[{\"i\":0,\"kind\":\"ramr\",\"addr\":\"0x00000104\","
                     "\"val\":\"0x0000CAFE\""),
              std::string::npos)
        << d;
    // Reads of I/O registers only: nothing from the RAM reads.
    d = dispatch("record_reads_dump");
    EXPECT_NE(d.find("\"entries\":[]}"), std::string::npos) << d;
    // Another frame armed: this frame's reads are not taken.
    d = dispatch("{\"cmd\":\"record_frame\",\"frame\":" + std::to_string(frame + 5) + "}");
    EXPECT_NE(d.find("\"armed_frame\":" + std::to_string(frame + 5)), std::string::npos) << d;
    debug_server_trace_ram_read_watch(0x104, 1);
    EXPECT_NE(dispatch("record_frame_dump").find("\"total\":0"), std::string::npos);
    EXPECT_NE(dispatch("record_frame").find("\"armed_frame\":-1"), std::string::npos);
}

// The interpreter report over a table of our own.
struct Table {
    std::vector<DirtyPcEntry> e;
    void add(uint32_t pc, uint64_t hits) {
        DirtyPcEntry x{};
        x.pc = pc;
        x.dispatches = hits;
        x.fresh = 1;
        x.insns = hits * 4;
        e.push_back(x);
    }
};

InterpReportSnapshot snapshot_of(const Table& t) {
    InterpReportSnapshot s{};
    s.kernel_end = 0x10000;
    s.range_text_lo = 0x10000;
    s.range_text_hi = 0x80000;
    s.table = t.e.data();
    s.table_entries = uint32_t(t.e.size());
    for (int i = 0; i < INTERP_COUNTERS; ++i) s.interpreter[i] = 100 + uint64_t(i);
    for (int i = 0; i < INTERP_MISS_COUNTERS; ++i) s.loader_miss[i] = 7;
    return s;
}

TEST(InterpReport, HottestRanksByHitsThenPcAndPlacesByBounds) {
    Table t;
    for (uint32_t i = 0; i < 32; ++i) t.add(0x80020000u + i * 4, 10);
    t.add(0x0, 99);            // no pc: ignored
    t.add(0x80090000u, 0);     // no hits: ignored
    t.add(0x80010000u, 10);    // equal hits, lower pc: takes the 32nd place
    t.add(0x0000FFFCu, 50);    // kernel, hottest
    std::vector<char> buf(16384);
    const InterpReportSnapshot s = snapshot_of(t);
    const int n = psx_interp_report_json(buf.data(), int(buf.size()), &s);
    ASSERT_GT(n, 0);
    const std::string r(buf.data(), size_t(n));
    EXPECT_LT(r.find("\"pc\": \"0x0000FFFC\", \"place\": \"kernel\", \"hits\": 50"),
              r.find("\"pc\": \"0x80010000\", \"place\": \"text\""));
    EXPECT_EQ(r.find("\"pc\": \"0x8002007C\""), std::string::npos) << "the 33rd of equal hits drops out";
    EXPECT_NE(r.find("\"addresses\": 34, \"by_place\": {\"kernel\": {\"addresses\": 1, \"hits\": 50"), std::string::npos) << r;
    // Before game entry: zeros after entry, the current counters as preload.
    EXPECT_NE(r.find("\"interpreter_after_game_entry\": {\"blocks_run\": 0, \"insns_run\": 0"), std::string::npos);
    EXPECT_NE(r.find("\"preload\": {\"game_started\": 0, \"frame\": 0, \"addresses\": 0"), std::string::npos);
    EXPECT_NE(r.find("\"interpreter\": {\"blocks_run\": 100, \"insns_run\": 101, \"aborts\": 102"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 5), "}\n  }");
    EXPECT_EQ(r.front(), '{');

    // Exactly one byte short of fitting: -1 and the empty text.
    std::vector<char> tight(static_cast<size_t>(n));
    EXPECT_EQ(psx_interp_report_json(tight.data(), n, &s), -1);
    EXPECT_EQ(tight[0], '\0');
    std::vector<char> exact(static_cast<size_t>(n) + 1);
    EXPECT_EQ(psx_interp_report_json(exact.data(), n + 1, &s), n);
    EXPECT_EQ(psx_interp_report_json(nullptr, 10, &s), -1);
    EXPECT_EQ(psx_interp_report_json(buf.data(), 0, &s), -1);
}

TEST(InterpReport, AfterEntryNeverWrapsAndTheRecordClosesOnce) {
    EXPECT_EQ(psx_interp_after_entry(5, 9, 1), 0u);
    EXPECT_EQ(psx_interp_after_entry(9, 5, 1), 4u);
    EXPECT_EQ(psx_interp_after_entry(9, 5, 0), 0u);
    EXPECT_STREQ(psx_interp_miss_reason_name(10), "modified_text_load_bound");
    EXPECT_STREQ(psx_interp_miss_reason_name(11), "unknown");
    PcTablePreload p{};
    const uint64_t first[INTERP_COUNTERS] = {1, 2, 3, 4, 5};
    const uint64_t later[INTERP_COUNTERS] = {9, 9, 9, 9, 9};
    psx_interp_preload_counters(&p, first, nullptr);
    p.game_started = 1;
    psx_interp_preload_counters(&p, later, nullptr);
    EXPECT_EQ(p.interpreter[0], 1u);
    // A report 16,385 bytes long does not fit the 16 KiB buffer.
    int pos = 0;
    std::vector<char> b(16384);
    put(b.data(), 16384, &pos, "%s", std::string(16383, 'x').c_str());
    EXPECT_EQ(pos, 16383);
    put(b.data(), 16384, &pos, "y");
    EXPECT_EQ(pos, -1);
    put(b.data(), 16384, &pos, "z");
    EXPECT_EQ(pos, -1);
}

}  // namespace

namespace {

// The device-state commands answer with their fixed head on a machine that
// has not run (every getter works before the first instruction).
TEST(DebugMachineCommands, EachAnswersWithItsShape) {
    const struct {
        const char* line;
        const char* head;
    } cases[] = {
        {"{\"cmd\":\"irq_state\",\"id\":2}", "{\"id\":2,\"ok\":true,\"i_stat\":\"0x"},
        {"dma_state", "{\"ch\":6,\"madr\":"},
        {"timers_state", "\"timers\":[{\"ch\":0,\"counter\":"},
        {"cycles_to_next_event", "\"cycles_to_next_event\":"},
        {"disp_ring", "\"entries\":["},
        {"cdrom_state", "\"pending\":{\"cmd\":\"0x"},
        {"spu_status", "\"sweep_main\":"},
        {"sp_ring", "\"entries\":["},
        {"bioscall_dump", "\"counts\":["},
        {"{\"cmd\":\"unknown_dispatch_log\",\"tail\":100000}", "\"tail\":"},
        {"{\"cmd\":\"phase_profile\",\"window\":0}", "\"window_s\":1,"},
        {"{\"cmd\":\"phase_hot\",\"top\":500}", "\"set\":\"native\""},
        {"{\"cmd\":\"freeze_check\",\"window\":0}", "\"window\":1,\"recent_func_min\":0,"},
        {"{\"cmd\":\"capture_freeze\",\"frame\":0}", "\"freeze_frame\":0,\"cur_frame\":"},
        // Never frame 1 for 4294967297.
        {"{\"cmd\":\"capture_freeze\",\"frame\":4294967297}",
         "\"error\":\"frame 4294967297 is out of range (0 to 4294967295, or -1)\""},
        {"{\"cmd\":\"capture_freeze\",\"frame\":-2}", "\"error\":\"frame -2 is out of range"},
        {"capture_freeze", "\"freeze_frame\":0,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = dispatch(c.line);
        EXPECT_NE(r.find(c.head), std::string::npos) << r;
        EXPECT_EQ(r.back(), '\n');
    }
    // vram_peek: 8 pixels by default, at most 128 x 128, 0 outside VRAM.
    std::string r = dispatch("{\"cmd\":\"vram_peek\",\"x\":1020}");
    EXPECT_NE(r.find("\"x\":1020,\"y\":0,\"w\":8,\"h\":1,\"hex\":\""), std::string::npos) << r;
    EXPECT_NE(r.find("0000000000000000\"}"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"vram_peek\",\"w\":1000,\"h\":0}");
    EXPECT_NE(r.find("\"w\":128,\"h\":1,"), std::string::npos);
    EXPECT_EQ(r.size(), r.find("\"hex\":\"") + 7 + 128 * 4 + 3);
    // A corner outside VRAM is refused, never read by its low bits (x
    // 4294967296 is not x 0).
    const struct {
        const char* line;
        const char* error;
    } corners[] = {
        {"{\"cmd\":\"vram_peek\",\"x\":4294967296}", "\"error\":\"x 4294967296 is out of range (0 to 1023)\""},
        {"{\"cmd\":\"vram_peek\",\"x\":-1}", "\"error\":\"x -1 is out of range (0 to 1023)\""},
        {"{\"cmd\":\"vram_peek\",\"y\":512}", "\"error\":\"y 512 is out of range (0 to 511)\""},
    };
    for (const auto& c : corners) EXPECT_NE(dispatch(c.line).find(c.error), std::string::npos) << c.line;
}

}  // namespace
