// The memory write, read and I/O-register traces: the range tables and
// their commands, the boot-range switch, the range-list parser, the rings
// the I/O decoder's hooks fill, the RAM rings the bus's store hook fills and
// the bus's fixed-word ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/io_ports.h"
#include "core/clock/clock.h"
#include "core/clock/poll_skip.h"
#include "core/bus/memory.h"
#include "core/dma/dma.h"
#include "core/hooks.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "debug_dispatch.h"
#include "debug/server/trace_rings.h"
#include "guest_run.h"

extern "C" uint64_t s_frame_count;

namespace {

using fennrel_test::dispatch;

long long field_of(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The rings started as the server starts them, the boot-range and
// all-writes switches unset; everything stopped and emptied afterwards, and
// the RAM words the tests store to put back.
class TraceRings : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            const char* v = std::getenv(kSwitches[i]);
            saved_[i] = v ? v : "";
            had_[i] = v != nullptr;
            unsetenv(kSwitches[i]);
        }
        std::memcpy(ram_, g_psx_ram, sizeof ram_);
        dbg_trace_rings_reset();
        dbg_trace_rings_start();
    }
    void TearDown() override {
        dbg_trace_rings_reset();
        psx_core_hooks_reset();
        std::memcpy(g_psx_ram, ram_, sizeof ram_);
        for (int i = 0; i < 2; ++i) {
            if (had_[i]) setenv(kSwitches[i], saved_[i].c_str(), 1);
            else unsetenv(kSwitches[i]);
        }
    }
    // A guest store of the CPU at `pc`, through the bus.
    static void store(uint32_t address, uint32_t value, uint32_t pc, int width = 4) {
        g_debug_last_store_pc = pc;
        if (width == 4) psx_write_word(address, value);
        else psx_write_half(address, value);
    }
    static void poke(uint32_t offset, uint32_t value) { std::memcpy(g_psx_ram + offset, &value, 4); }
    static std::string start_with(const char* boot_ranges) {
        setenv("PSX_WTRACE_BOOT_RANGES", boot_ranges, 1);
        dbg_trace_rings_reset();
        ::testing::internal::CaptureStdout();
        dbg_trace_rings_start();
        return ::testing::internal::GetCapturedStdout();
    }

private:
    static constexpr const char* kSwitches[2] = {"PSX_WTRACE_BOOT_RANGES", "PSX_WTRACE_ALL"};
    std::string saved_[2];
    bool had_[2] = {};
    uint8_t ram_[0x110000];  // the kernel's RAM and the words above it the tests use
};

TEST_F(TraceRings, WriteRangeTableCommands) {
    std::string r = dispatch("wtrace_ranges");
    EXPECT_NE(r.find("\"count\":22,"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"slot\":1,\"lo\":\"0x1F801000\""), std::string::npos) << r;
    // Removing slot 0 moves the former slot 1 down.
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_del\",\"id\":3,\"slot\":0}"), "{\"id\":3,\"ok\":true}\n");
    r = dispatch("wtrace_ranges");
    EXPECT_NE(r.find("\"count\":21,\"ranges\":[{\"slot\":0,\"lo\":\"0x1F801000\""), std::string::npos) << r;
    // Bad slots and missing bounds change nothing.
    for (const char* line : {"{\"cmd\":\"wtrace_del\"}", "{\"cmd\":\"wtrace_del\",\"slot\":-1}",
                             "{\"cmd\":\"wtrace_disarm\",\"slot\":21}"})
        EXPECT_NE(dispatch(line).find("\"error\":\"invalid slot\""), std::string::npos) << line;
    EXPECT_NE(dispatch("{\"cmd\":\"wtrace_add\",\"lo\":\"0x80010000\"}").find("\"error\":\"missing hi\""),
              std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"wtrace_add\",\"hi\":\"0x80010000\"}").find("\"error\":\"missing lo\""),
              std::string::npos);
    EXPECT_EQ(field_of(dispatch("wtrace_ranges"), "count"), 21);
    // Added ranges are taken physical; a bare decimal number is the number
    // the client wrote.
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_add\",\"id\":4,\"lo\":\"0x80010000\",\"hi\":65568}"),
              "{\"id\":4,\"ok\":true,\"slot\":21,\"lo\":\"0x00010000\",\"hi\":\"0x00010020\"}\n");
    // The table holds 64.
    for (int i = 22; i < 64; ++i) dispatch("{\"cmd\":\"wtrace_arm\",\"lo\":\"0x100\",\"hi\":\"0x200\"}");
    EXPECT_NE(dispatch("{\"cmd\":\"wtrace_add\",\"lo\":\"0x100\",\"hi\":\"0x200\"}").find("\"ok\":false"),
              std::string::npos);
    EXPECT_EQ(field_of(dispatch("wtrace_ranges"), "count"), 64);
    // One range in place of all; equal masked bounds leave none.
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_range\",\"id\":5,\"lo\":\"80010000\",\"hi\":\"10000\"}"),
              "{\"id\":5,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010000\"}\n");
    EXPECT_NE(dispatch("wtrace_ranges").find("\"count\":0,\"ranges\":[]}"), std::string::npos);
    dispatch("{\"cmd\":\"wtrace_range\",\"lo\":\"0x1000\",\"hi\":\"0x2000\"}");
    EXPECT_EQ(field_of(dispatch("wtrace_stats"), "ranges"), 1);
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_disarm_all\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(field_of(dispatch("wtrace_stats"), "ranges"), 0);
}

TEST_F(TraceRings, ReadRangeTableHoldsEight) {
    std::string r = dispatch("rtrace_ranges");
    EXPECT_NE(r.find("\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                     "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n"),
              std::string::npos)
        << r;
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(field_of(dispatch("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801810\",\"hi\":\"0x1F801818\"}"), "slot"), i);
    EXPECT_NE(dispatch("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1\",\"hi\":\"0x2\"}").find("\"error\":\"max ranges reached\""),
              std::string::npos);
    EXPECT_NE(dispatch("rtrace_stats").find("\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}"),
              std::string::npos);
}

TEST_F(TraceRings, BootRangeSwitch) {
    const struct {
        const char* value;
        int env_ranges;
        const char* error;
    } cases[] = {
        {"1000-2000, 3000 - 4000", 2, ""},
        {"0x80001000-0x80002000", 1, ""},
        {"2000-1000", 0, "range 1: hi must exceed lo (physical)"},
        {"1000-2000,80001000-1000", 0, "range 2: hi must exceed lo (physical)"},
        {"1000-2000,", 0, "range 2: expected hex lo-hi"},
        {"1000 2000", 0, "range 1: expected hex lo-hi"},
        {"1000-2000x", 0, "range 1: expected hex lo-hi"},
        {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", 0, "more than 8 ranges"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string out = start_with(c.value);
        EXPECT_EQ(dbg_wtrace_env_ranges(), c.env_ranges);
        EXPECT_STREQ(dbg_wtrace_env_error(), c.error);
        EXPECT_EQ(dbg_wtrace_boot_range_count(), 1 + c.env_ranges);
        EXPECT_EQ(dbg_wtrace_trans_range_count(), 1 + c.env_ranges);
        if (*c.error)
            EXPECT_NE(out.find(std::string("fennrel: PSX_WTRACE_BOOT_RANGES refused (") + c.error +
                               "); no extra write-ring ranges armed"),
                      std::string::npos)
                << out;
        else
            EXPECT_EQ(out, "");
        const std::string stats = dispatch("wtrace_boot_stats");
        EXPECT_NE(stats.find("\"env_ranges\":" + std::to_string(c.env_ranges) + ",\"env_error\":\"" + c.error + "\"}"),
                  std::string::npos)
            << stats;
        EXPECT_EQ(field_of(dispatch("wtrace_trans_stats"), "ranges"), 1 + c.env_ranges);
    }
}

TEST(TraceRangeParser, PairsListsAndRefusals) {
    uint32_t r[4] = {};
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x80001000 , 0x80002000 ; 0x3000,0x4000 ", r, 1), -2);
    EXPECT_EQ(psx_debug_parse_trace_ranges(" 0x80001000 , 0x80002000 ; 0x3000,0x4000 ", r, 2), 2);
    EXPECT_EQ(r[0], 0x1000u);
    EXPECT_EQ(r[1], 0x2000u);
    EXPECT_EQ(r[3], 0x4000u);
    EXPECT_EQ(psx_debug_parse_trace_ranges("  \t", r, 2), 0);
    const char* const bad_lists[] = {"1", "1,", "2,1", "1,1", "1,2;", "1,2 x", "-1,2", "1;2", "0x100000000,1", nullptr};
    for (const char* bad : bad_lists)
        EXPECT_EQ(psx_debug_parse_trace_ranges(bad, r, 2), -1) << (bad ? bad : "null");
    const char* text = "  42 rest";
    uint32_t v = 0;
    ASSERT_EQ(parse_u32(&text, &v), 1);
    EXPECT_EQ(v, 42u);
    EXPECT_STREQ(text, " rest");
    for (const char* bad : {"", "  ", "-3", "x", "4294967296"}) {
        const char* p = bad;
        EXPECT_EQ(parse_u32(&p, &v), 0) << bad;
        EXPECT_EQ(p, bad);
    }
}

// The guest's register accesses reach the rings through the I/O decoder.
TEST_F(TraceRings, RegisterAccessesFillTheirRings) {
    debug_register_core_hooks();
    (void)mmio_read32(0x1F801070u);         // I_STAT: a read-trace default range
    mmio_write32(0x1F801074u, 0x1u);        // I_MASK: a built-in write range
    (void)mmio_read16(0x1F801100u);         // root counter 0: not a read range
    mmio_write16(0x1F801108u, 0x1234u);     // its target: a built-in write range
    std::string r = dispatch("{\"cmd\":\"mmio_dump\",\"id\":7}");
    EXPECT_NE(r.find("{\"id\":7,\"ok\":true,\"total\":4,\"available\":4,\"entries\":[{\"seq\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"op\":\"r\",\"addr\":\"0x1F801070\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"op\":\"w\",\"addr\":\"0x1F801074\",\"val\":\"0x00000001\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"op\":\"r\",\"addr\":\"0x1F801100\",\"val\":\"0x"), std::string::npos) << r;
    EXPECT_NE(r.find("\"op\":\"w\",\"addr\":\"0x1F801108\",\"val\":\"0x00001234\""), std::string::npos) << r;
    EXPECT_NE(r.find("],\"emitted\":4}\n"), std::string::npos) << r;
    // The address filter and the newest records.
    r = dispatch("{\"cmd\":\"mmio_dump\",\"addr\":\"0x1F801074\"}");
    EXPECT_EQ(count_of(r, "\"seq\":"), 1u) << r;
    r = dispatch("{\"cmd\":\"mmio_dump\",\"count\":2,\"newest\":true}");
    EXPECT_NE(r.find("{\"seq\":2,"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"seq\":3,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"emitted\":2}"), std::string::npos) << r;
    r = dispatch("{\"cmd\":\"mmio_dump\",\"count\":1}");
    EXPECT_NE(r.find("{\"seq\":0,"), std::string::npos) << r;
    EXPECT_EQ(count_of(r, "\"seq\":"), 1u) << r;
    // Only the I_STAT read is in a read range; both writes are in write
    // ranges.
    r = dispatch("rtrace_dump");
    EXPECT_NE(r.find("\"total\":1,\"available\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"addr\":\"0x1F801070\""), std::string::npos) << r;
    EXPECT_NE(dispatch("rtrace_stats").find("\"total\":1,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,"),
              std::string::npos);
    r = dispatch("{\"cmd\":\"wtrace_dump\",\"addr_lo\":\"0x1F801074\",\"addr_hi\":\"0x1F801078\"}");
    EXPECT_NE(r.find("\"total\":2,\"available\":2,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\",\"entries\":[{"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"emitted\":1}"), std::string::npos) << r;
    EXPECT_NE(dispatch("wtrace_stats").find("\"total\":2,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":1,"),
              std::string::npos);
    // No RAM store was made: the RAM rings answer empty, with their
    // capacities.
    EXPECT_NE(dispatch("wtrace_all_stats").find("\"total\":0,\"capacity\":4194304,"), std::string::npos);
    EXPECT_NE(dispatch("wtrace_all_dump").find("\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}"),
              std::string::npos);
    EXPECT_NE(dispatch("wtrace_boot_dump").find("\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}"),
              std::string::npos);
    EXPECT_NE(dispatch("wtrace_boot_summary").find("\"distinct\":0,\"overflow\":false,\"entries\":[]}"),
              std::string::npos);
    EXPECT_NE(dispatch("wtrace_trans_dump").find("\"entries\":[],\"emitted\":0}"), std::string::npos);
    // The resets empty their ring only.
    EXPECT_EQ(dispatch("{\"cmd\":\"mmio_clear\",\"id\":8}"), "{\"id\":8,\"ok\":true}\n");
    EXPECT_NE(dispatch("mmio_dump").find("\"total\":0,\"available\":0,"), std::string::npos);
    EXPECT_EQ(field_of(dispatch("rtrace_stats"), "total"), 1);
    dispatch("wtrace_clear");
    dispatch("rtrace_clear");
    EXPECT_EQ(field_of(dispatch("wtrace_stats"), "total"), 0);
    EXPECT_EQ(field_of(dispatch("wtrace_stats"), "ranges"), 22);
    EXPECT_EQ(field_of(dispatch("rtrace_stats"), "total"), 0);
    // Stopped, nothing records and the dumps say so.
    dbg_trace_rings_reset();
    (void)mmio_read32(0x1F801070u);
    for (const char* c : {"mmio_dump", "rtrace_dump", "wtrace_dump", "wtrace_boot_dump", "wtrace_all_dump",
                          "wtrace_trans_dump", "wtrace_boot_summary"})
        EXPECT_NE(dispatch(c).find("not initialized\"}"), std::string::npos) << c;
}

// Every entry of a dump reply: its sequence number and cycle, in order.
struct SeqCycle {
    uint64_t seq, cycle;
    bool operator==(const SeqCycle&) const = default;
};
std::vector<SeqCycle> seq_cycles(const std::string& reply) {
    std::vector<SeqCycle> out;
    for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1)) {
        const char* p = reply.c_str() + at + 7;
        char* end = nullptr;
        const uint64_t seq = std::strtoull(p, &end, 10);
        const size_t c = reply.find("\"cycle\":", at);
        out.push_back({seq, std::strtoull(reply.c_str() + c + 8, nullptr, 10)});
    }
    return out;
}

// A wait loop polling one register is held compactly, yet every read reads
// back as recorded one by one: its own sequence, cycle and value, in order,
// with the accesses around it -- in the I/O-register ring and, for a
// register in a read range, the read ring.
TEST_F(TraceRings, RegisterPollsReadBackEveryRead) {
    debug_register_core_hooks();
    struct Read {
        uint32_t addr, value, width;
        uint64_t cycle;
    };
    std::vector<Read> want;
    auto read = [&](uint32_t addr, uint32_t value, uint32_t cycles_before, uint32_t width = 4) {
        psx_advance_cycles(cycles_before);
        want.push_back({addr, value, width, psx_get_cycle_count()});
        debug_server_trace_mmio_read(addr, value, width);
    };
    read(0x1F801044u, 7, 3);
    for (int i = 0; i < 20; ++i) read(0x1F801070u, 0, 11);  // a steady poll
    read(0x1F801070u, 0, 12);                                // a slower step
    for (int i = 0; i < 5; ++i) read(0x1F801070u, 0, 11);
    read(0x1F801070u, 1, 11);                                // the value changes
    read(0x1F801070u, 1, 11);
    read(0x1F801070u, 1, 11, 2);                             // another width
    read(0x1F801074u, 1, 11);                                // another register
    read(0x1F801074u, 1, 0);                                 // the same cycle
    read(0x1F801074u, 1, 0);
    const size_t before_write = want.size();
    mmio_write32(0x1F801074u, 1);                            // a write between two reads
    read(0x1F801074u, 1, 0);

    const std::string r = dispatch("{\"cmd\":\"mmio_dump\",\"count\":100}");
    ASSERT_EQ(field_of(r, "total"), long(want.size() + 1)) << r;
    ASSERT_EQ(field_of(r, "emitted"), long(want.size() + 1)) << r;
    for (size_t i = 0, seq = 0; i < want.size(); ++i, ++seq) {
        if (i == before_write) ++seq;  // the write's record
        const Read& e = want[i];
        char text[200];
        std::snprintf(text, sizeof text, "{\"seq\":%zu,\"frame\":%u,\"cycle\":%llu,\"op\":\"r\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"width\":%u,",
                      seq, unsigned(s_frame_count), static_cast<unsigned long long>(e.cycle), e.addr, e.value, e.width);
        EXPECT_NE(r.find(text), std::string::npos) << text << "\n" << r;
    }
    // The read ring holds the I_STAT and I_MASK reads alone, numbered anew.
    const std::string reads = dispatch("{\"cmd\":\"rtrace_dump\",\"count\":100}");
    EXPECT_EQ(field_of(reads, "total"), long(want.size() - 1)) << reads;
    const std::vector<SeqCycle> got = seq_cycles(reads);
    ASSERT_EQ(got.size(), want.size() - 1);
    for (size_t i = 1; i < want.size(); ++i) EXPECT_EQ(got[i - 1], (SeqCycle{i - 1, want[i].cycle})) << i;
    // The newest, counted back from the end, and an address filter.
    std::string t = dispatch("{\"cmd\":\"mmio_dump\",\"count\":2,\"newest\":1}");
    const uint64_t last = want.back().cycle;  // the write's cycle too
    EXPECT_EQ(seq_cycles(t), (std::vector<SeqCycle>{{want.size() - 1, last}, {want.size(), last}})) << t;
    t = dispatch("{\"cmd\":\"mmio_dump\",\"addr\":\"0x1F801044\"}");
    EXPECT_EQ(field_of(t, "emitted"), 1) << t;
}

// The I/O decoder joins the reads that continue an open run itself, without
// calling the recorder: every read still reads back with its own sequence,
// cycle, value, width, function and frame, in both rings, whatever ends a
// run (another value, width, register, function, a vertical blank, a
// frame, a write, a command, the 65,536 reads a record holds) and whoever
// reads the rings in the middle of one.
TEST_F(TraceRings, ReadsTheDecoderJoinsReadBackAsRecorded) {
    debug_register_core_hooks();
    struct Read {
        uint32_t addr, value, width, func, frame;
        uint64_t cycle;
    };
    std::vector<Read> want;
    const uint32_t func_before = g_debug_current_func_addr;
    const uint64_t frame_before = s_frame_count;
    auto read = [&](uint32_t addr, uint32_t cycles_before, uint32_t width = 4) {
        psx_advance_cycles(cycles_before);
        const uint32_t v = width == 4 ? mmio_read32(addr) : mmio_read16(addr);
        want.push_back({addr & 0x1FFFFFFFu, v, width, g_debug_current_func_addr, uint32_t(s_frame_count),
                        g_io_last_read_cycle});
    };
    constexpr uint32_t kIStat = 0x1F801070u, kIMask = 0x1F801074u;
    for (int i = 0; i < 30; ++i) read(kIStat, 11);  // a steady poll
    EXPECT_GT(g_psx_mmio_read_run.pending, 20u) << "the decoder joined the poll's reads itself";
    read(kIStat, 12);  // a slower step
    for (int i = 0; i < 5; ++i) read(kIStat, 11);
    read(kIStat, 11, 2);  // another width
    for (int i = 0; i < 5; ++i) read(kIStat, 11);
    g_debug_current_func_addr = 0x80012340u;  // another function
    for (int i = 0; i < 5; ++i) read(kIStat, 11);
    ++g_vblank_raise_count;  // a vertical blank between two reads of one pace
    ++s_frame_count;
    for (int i = 0; i < 5; ++i) read(kIStat, 11);
    ++s_frame_count;  // a frame as the host's frame work records it
    dbg_trace_read_run_close();
    for (int i = 0; i < 5; ++i) read(kIStat, 11);
    // A command reads the rings in the middle of a run; the run goes on.
    EXPECT_EQ(field_of(dispatch("mmio_dump"), "total"), long(want.size()));
    for (int i = 0; i < 5; ++i) read(kIStat, 11);
    const size_t before_write = want.size();
    mmio_write32(kIMask, i_mask);  // a write ends it (I_MASK as it was)
    for (int i = 0; i < 5; ++i) read(kIMask, 11);
    g_debug_current_func_addr = func_before;
    --g_vblank_raise_count;
    s_frame_count = frame_before;

    const std::string r = dispatch("{\"cmd\":\"mmio_dump\",\"count\":1000}");
    ASSERT_EQ(field_of(r, "total"), long(want.size() + 1)) << r;
    for (size_t i = 0, seq = 0; i < want.size(); ++i, ++seq) {
        if (i == before_write) ++seq;  // the write's record
        const Read& e = want[i];
        char text[240];
        std::snprintf(text, sizeof text,
                      "{\"seq\":%zu,\"frame\":%u,\"cycle\":%llu,\"op\":\"r\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\","
                      "\"width\":%u,\"pc\":\"0x00000000\",\"func\":\"0x%08X\"}",
                      seq, e.frame, static_cast<unsigned long long>(e.cycle), e.addr, e.value, e.width, e.func);
        EXPECT_NE(r.find(text), std::string::npos) << text << "\n" << r.substr(0, 2000);
    }
    // The read ring: the same reads (both registers are in its ranges).
    const std::vector<SeqCycle> reads = seq_cycles(dispatch("{\"cmd\":\"rtrace_dump\",\"count\":1000}"));
    ASSERT_EQ(reads.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(reads[i], (SeqCycle{i, want[i].cycle})) << i;

    // One run longer than a record holds: 70,000 reads, every one in place,
    // the open run handed on to a fresh record at the 65,536th.
    dispatch("mmio_clear");
    dispatch("rtrace_clear");
    std::vector<uint64_t> cycles;
    for (int i = 0; i < 70000; ++i) {
        psx_advance_cycles(11);
        const uint32_t v = mmio_read32(kIMask);
        ASSERT_EQ(v, i_mask);
        cycles.push_back(g_io_last_read_cycle);
    }
    for (const char* dump : {"{\"cmd\":\"mmio_dump\",\"count\":70000}", "{\"cmd\":\"rtrace_dump\",\"count\":70000}"}) {
        const std::string d = dispatch(dump);
        const std::vector<SeqCycle> got = seq_cycles(d);
        ASSERT_EQ(got.size(), cycles.size()) << dump;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != SeqCycle{i, cycles[i]}) FAIL() << dump << " read " << i << ": seq " << got[i].seq;
    }
    // Stopped, the decoder joins nothing more.
    dbg_trace_rings_reset();
    EXPECT_EQ(g_psx_mmio_read_run.room, 0u);
    (void)mmio_read32(kIMask);
    EXPECT_EQ(g_psx_mmio_read_run.pending, 0u);
}

// The reads a wait-loop skip stood in for arrive in one call and read back
// as the reads one by one would: joined to the poll before them, split
// where a record's run is full, and past the ring's capacity the newest
// 262,144 held.
TEST_F(TraceRings, SkippedReadsReadBackAsReadOneByOne) {
    debug_register_core_hooks();
    constexpr uint32_t kIStat = 0x1F801070u;
    psx_advance_cycles(5);
    const uint64_t first = psx_get_cycle_count();
    debug_server_trace_mmio_read(kIStat, 0, 4);
    debug_server_trace_mmio_read_run(kIStat, 0, 4, first + 11, 11, 70000);
    psx_advance_cycles(11 * 70001);
    debug_server_trace_mmio_read(kIStat, 0, 4);  // the loop's next read, after the skip
    std::string r = dispatch("{\"cmd\":\"rtrace_dump\",\"count\":262144}");
    std::vector<SeqCycle> got = seq_cycles(r);
    ASSERT_EQ(got.size(), 70002u) << r.substr(0, 300);
    for (uint64_t i = 0; i < got.size(); ++i)
        if (got[i] != SeqCycle{i, first + 11 * i}) FAIL() << "read " << i << ": seq " << got[i].seq << " cycle " << got[i].cycle;
    EXPECT_EQ(field_of(r, "total"), 70002);

    // Past the capacity: the newest accesses, the oldest of them exact.
    dispatch("rtrace_clear");
    const uint64_t start = psx_get_cycle_count();
    debug_server_trace_mmio_read_run(kIStat, 3, 2, start, 7, 300000);
    debug_server_trace_mmio_read_run(kIStat, 3, 2, start + 7 * 300000, 9, 5);  // another step
    r = dispatch("rtrace_stats");
    EXPECT_NE(r.find("\"total\":300005,\"capacity\":262144,\"oldest_seq\":37861,\"newest_seq\":300004,"), std::string::npos)
        << r;
    r = dispatch("{\"cmd\":\"rtrace_dump\",\"count\":2}");
    EXPECT_EQ(seq_cycles(r), (std::vector<SeqCycle>{{37861, start + 7 * 37861}, {37862, start + 7 * 37862}})) << r;
    r = dispatch("{\"cmd\":\"rtrace_dump\",\"count\":6,\"newest\":1}");
    EXPECT_EQ(seq_cycles(r).front(), (SeqCycle{299999, start + 7 * 299999})) << r;
    EXPECT_EQ(seq_cycles(r).back(), (SeqCycle{300004, start + 7 * 300000 + 9 * 4})) << r;
    EXPECT_NE(r.find("\"val\":\"0x00000003\",\"width\":2,"), std::string::npos) << r;
}

// A program that waits on I_STAT leaves the same register trace whether its
// waits are skipped or read one by one.
TEST_F(TraceRings, PollSkipLeavesTheTraceOfTheReadsOneByOne) {
    const std::string rom = guest_run::rom_path("demo");
    SKIP_WITHOUT_GUEST_ROM(rom);
    struct Trace {
        std::string oldest, newest, stats;
    };
    auto run = [&](int skip) {
        dbg_trace_rings_reset();
        dbg_trace_rings_start();
        g_psx_poll_skip_enabled = skip;
        psx_poll_skip_reset();
        const uint64_t skips = g_psx_poll_skip_count;
        guest_run::boot_and_run(rom, debug_register_core_hooks);
        EXPECT_EQ(g_psx_poll_skip_count > skips, skip == 1);
        return Trace{dispatch("{\"cmd\":\"mmio_dump\",\"count\":3000}"),
                     dispatch("{\"cmd\":\"rtrace_dump\",\"count\":3000,\"newest\":1}"), dispatch("rtrace_stats")};
    };
    const Trace one_by_one = run(0), skipped = run(1);
    g_psx_poll_skip_enabled = -1;
    psx_poll_skip_reset();
    EXPECT_GT(field_of(skipped.stats, "total"), 10000) << skipped.stats;
    EXPECT_EQ(skipped.stats, one_by_one.stats);
    EXPECT_TRUE(skipped.oldest == one_by_one.oldest);
    EXPECT_TRUE(skipped.newest == one_by_one.newest);
}

// Guest RAM stores reach the boot, transitions and all-writes rings through
// the bus's store hook: the kernel's RAM from server start, every store
// only while the all-writes ring is armed.
TEST_F(TraceRings, GuestRamStoresFillTheRamRings) {
    debug_register_core_hooks();
    // Kernel RAM only: the interpreter's shortcut for the RAM above stays.
    EXPECT_EQ(g_debug_ram_store_trace, uint32_t(PSX_RAM_STORE_TRACE_LOW));
    poke(0xF000, 0);
    poke(0x100040, 5);
    store(0x8000F000u, 0x11111111u, 0x80012344u);
    store(0x8000F000u, 0x11111111u, 0x80012348u);         // same value: no transition
    store(0x8000F002u, 0x2222u, 0x8001234Cu, 2);
    store(0x80100040u, 6, 0x80012350u);                    // above the kernel's RAM: no boot range
    std::string r = dispatch("wtrace_boot_dump");
    EXPECT_NE(r.find("\"total\":3,\"stored\":3,\"entries\":[{\"seq\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"addr\":\"0x0000F000\",\"val\":\"0x11111111\",\"old\":\"0x00000000\",\"width\":4,"
                     "\"pc\":\"0x80012344\""),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"emitted\":3}"), std::string::npos) << r;
    r = dispatch("wtrace_trans_dump");
    EXPECT_NE(r.find("\"total\":2,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"addr\":\"0x0000F002\",\"val\":\"0x00002222\",\"old\":\"0x00001111\",\"width\":2,"
                     "\"pc\":\"0x8001234C\""),
              std::string::npos)
        << r;
    r = dispatch("wtrace_boot_summary");
    EXPECT_NE(r.find("\"distinct\":2,"), std::string::npos) << r;
    EXPECT_NE(r.find("{\"addr\":\"0x0000F000\",\"count\":2,\"last_val\":\"0x11111111\",\"last_pc\":\"0x80012348\"}"),
              std::string::npos)
        << r;
    EXPECT_EQ(field_of(dispatch("wtrace_all_stats"), "total"), 0);

    // Armed, the all-writes ring takes every RAM store and every store goes
    // the bus's way; disarmed, it empties and stops.
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_all_reset\",\"id\":2,\"arm\":1}"), "{\"id\":2,\"ok\":true,\"armed\":true}\n");
    EXPECT_EQ(g_debug_ram_store_trace, uint32_t(PSX_RAM_STORE_TRACE_LOW | PSX_RAM_STORE_TRACE_ALL));
    store(0x80100040u, 7, 0x80012354u);
    store(0x8000F000u, 8, 0x80012358u);
    r = dispatch("{\"cmd\":\"wtrace_all_dump\",\"addr_lo\":\"0x100000\",\"addr_hi\":\"0x100100\"}");
    EXPECT_NE(r.find("\"total\":2,\"available\":2,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"addr\":\"0x00100040\",\"val\":\"0x00000007\",\"old\":\"0x00000006\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"emitted\":1}"), std::string::npos) << r;
    EXPECT_EQ(field_of(dispatch("wtrace_boot_stats"), "total"), 4);
    EXPECT_NE(dispatch("{\"cmd\":\"wtrace_all_reset\",\"arm\":false}").find("\"armed\":false}"), std::string::npos);
    EXPECT_EQ(g_debug_ram_store_trace, uint32_t(PSX_RAM_STORE_TRACE_LOW));
    store(0x80100040u, 9, 0x80012360u);
    EXPECT_EQ(field_of(dispatch("wtrace_all_stats"), "total"), 0);
    // The plain reset keeps the arming as it is.
    dispatch("{\"cmd\":\"wtrace_all_reset\",\"arm\":1}");
    dispatch("wtrace_all_reset");
    store(0x80100040u, 10, 0x80012364u);
    EXPECT_EQ(field_of(dispatch("wtrace_all_stats"), "total"), 1);

    // Stopped, nothing asks for the stores any more.
    dbg_trace_rings_reset();
    EXPECT_EQ(g_debug_ram_store_trace, 0u);
}

// The boot ring keeps its first records and says when it is full; the
// transitions ring goes on.
TEST_F(TraceRings, BootRingKeepsItsFirstRecords) {
    debug_register_core_hooks();
    constexpr uint32_t kCapacity = 262144;
    for (uint32_t i = 0; i < kCapacity + 10; ++i) store(0x80000F00u + (i & 0xFF) * 4, i + 1, 0x80010000u);
    std::string r = dispatch("wtrace_boot_stats");
    EXPECT_NE(r.find("\"total\":262144,\"stored\":262144,\"capacity\":262144,\"newest_seq\":262143,\"ranges\":1,"
                     "\"full\":true,"),
              std::string::npos)
        << r;
    r = dispatch("{\"cmd\":\"wtrace_boot_dump\",\"count\":1}");
    EXPECT_NE(r.find("{\"seq\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"val\":\"0x00000001\""), std::string::npos) << r;
    EXPECT_EQ(field_of(dispatch("wtrace_trans_stats"), "total"), kCapacity + 10);
}

// A loop storing one value to consecutive words at a steady pace (a kernel
// clearing its RAM) is held compactly, yet every store reads back as stored:
// its own sequence, address and cycle, in order, with the stores around it.
TEST_F(TraceRings, BootRingReadsBackEveryStoreOfARun) {
    debug_register_core_hooks();
    struct Expected {
        uint32_t addr, value, old, pc;
        uint64_t cycle;
    };
    std::vector<Expected> want;
    auto put = [&](uint32_t offset, uint32_t value, uint32_t pc, uint32_t cycles_before) {
        psx_advance_cycles(cycles_before);
        uint32_t old = 0;
        std::memcpy(&old, g_psx_ram + offset, 4);
        want.push_back({offset, value, old, pc, psx_get_cycle_count()});
        store(0x80000000u | offset, value, pc);
    };
    for (uint32_t i = 0; i < 40; ++i) poke(0x4000 + 4 * i, i < 30 ? 0 : 0x55);
    put(0x3FFC, 9, 0x80010000u, 3);
    for (uint32_t i = 0; i < 20; ++i) put(0x4000 + 4 * i, 0, 0x80010100u, 7);  // a steady run
    put(0x4050, 0, 0x80010100u, 11);                                           // a slower step
    for (uint32_t i = 21; i < 40; ++i) put(0x4000 + 4 * i, 0, 0x80010100u, 7);  // old value 0x55 from 30 on
    put(0x4100, 0, 0x80010100u, 0);  // a jump in address
    put(0x4104, 0, 0x80010104u, 7);  // another instruction
    put(0x4108, 0, 0x80010104u, 0);  // the same cycle
    put(0x410C, 0, 0x80010104u, 0);

    const std::string r = dispatch("{\"cmd\":\"wtrace_boot_dump\",\"count\":100}");
    EXPECT_EQ(field_of(r, "total"), long(want.size())) << r;
    EXPECT_EQ(field_of(r, "emitted"), long(want.size())) << r;
    std::string entries;
    for (size_t i = 0; i < want.size(); ++i) {
        const Expected& e = want[i];
        char head[64], tail[256];
        std::snprintf(head, sizeof head, "%s{\"seq\":%zu,\"frame\":", i ? "," : "", i);
        std::snprintf(tail, sizeof tail,
                      ",\"cycle\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"old\":\"0x%08X\",\"width\":4,"
                      "\"pc\":\"0x%08X\",",
                      static_cast<unsigned long long>(e.cycle), e.addr, e.value, e.old, e.pc);
        const size_t at = r.find(head);
        ASSERT_NE(at, std::string::npos) << head << "\n" << r;
        const size_t frame_end = r.find(',', at + std::strlen(head));
        EXPECT_EQ(r.compare(frame_end, std::strlen(tail), tail), 0) << tail << "\n" << r.substr(at, 200);
    }
    // The newest ones, counted back from the end, and a filter inside a run.
    std::string t = dispatch("{\"cmd\":\"wtrace_boot_dump\",\"count\":2,\"newest\":1}");
    EXPECT_NE(t.find("{\"seq\":44,"), std::string::npos) << t;
    EXPECT_NE(t.find("\"addr\":\"0x0000410C\""), std::string::npos) << t;
    t = dispatch("{\"cmd\":\"wtrace_boot_dump\",\"addr_lo\":\"0x4010\",\"addr_hi\":\"0x4014\"}");
    EXPECT_NE(t.find("{\"seq\":5,\"frame\""), std::string::npos) << t;
    EXPECT_EQ(field_of(t, "emitted"), 1) << t;
    // Emptied, the ring starts over.
    dispatch("wtrace_boot_reset");
    put(0x4000, 1, 0x80010200u, 1);
    t = dispatch("wtrace_boot_dump");
    EXPECT_EQ(field_of(t, "total"), 1) << t;
    EXPECT_NE(t.find("\"val\":\"0x00000001\""), std::string::npos) << t;
}

// A boot range above the kernel's RAM sends every guest store the bus's way
// for as long as the server runs, and its stores are recorded.
TEST_F(TraceRings, BootRangeAboveKernelRamRecordsThere) {
    debug_register_core_hooks();
    start_with("100000-100010");
    EXPECT_EQ(g_debug_ram_store_trace, uint32_t(PSX_RAM_STORE_TRACE_LOW | PSX_RAM_STORE_TRACE_ALL));
    poke(0x100004, 1);
    store(0x80100004u, 2, 0x80010000u);
    store(0x80100010u, 3, 0x80010004u);  // the range's end is not in it
    const std::string r = dispatch("wtrace_trans_dump");
    EXPECT_NE(r.find("\"total\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"addr\":\"0x00100004\",\"val\":\"0x00000002\",\"old\":\"0x00000001\""), std::string::npos) << r;
    start_with("1000-2000");
    EXPECT_EQ(g_debug_ram_store_trace, uint32_t(PSX_RAM_STORE_TRACE_LOW));
}

// The bus's fixed-word ring: every 32-bit store to its word, with the
// store's PC and the DMA context, the newest 32 oldest first.
TEST_F(TraceRings, FixedWordRingRecordsEveryWordStoreToItsWord) {
    const uint64_t seq = g_d44_seq;
    g_d44_seq = 0;
    EXPECT_EQ(dispatch("{\"cmd\":\"d44_ring\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    poke(PSX_D44_WORD, 0);
    store(0x80000D44u, 0xAABBCCDDu, 0x80010010u);
    store(0x80000D44u, 0x0001u, 0x80010014u, 2);  // a halfword store: not recorded
    store(0x80000D48u, 1, 0x80010018u);           // another word
    // A DMA transfer's store.
    g_dma_exec_depth = 1;
    g_dma_cur_ch = 3;
    g_dma_cur_madr = 0x00000D44u;
    g_dma_cur_bcr = 0x00010200u;
    psx_write_word(0x00000D44u, 0x12345678u);
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    g_dma_cur_madr = 0;
    g_dma_cur_bcr = 0;
    std::string r = dispatch("d44_ring");
    EXPECT_NE(r.find("\"total\":2,\"entries\":[{\"seq\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"old\":\"0x00000000\",\"new\":\"0xAABBCCDD\",\"store_pc\":\"0x80010010\",\"dma_depth\":0,"
                     "\"dma_ch\":-1,"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"old\":\"0xAABB0001\",\"new\":\"0x12345678\",\"store_pc\":\"0x80010018\",\"dma_depth\":1,"
                     "\"dma_ch\":3,\"dma_madr\":\"0x00000D44\",\"dma_bcr\":\"0x00010200\"}]}\n"),
              std::string::npos)
        << r;
    for (uint32_t i = 0; i < 40; ++i) store(0x80000D44u, i, 0x80010020u);
    r = dispatch("d44_ring");
    EXPECT_NE(r.find("\"total\":42,\"entries\":[{\"seq\":10,"), std::string::npos) << r;
    EXPECT_EQ(count_of(r, "\"seq\":"), 32u) << r;
    EXPECT_NE(r.find("\"new\":\"0x00000027\",\"store_pc\":\"0x80010020\""), std::string::npos) << r;
    g_d44_seq += seq;
}

}  // namespace
