// The memory write, read and I/O-register traces: the range tables and
// their commands, the boot-range switch, the range-list parser, and the
// rings the I/O decoder's hooks fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bus/io_ports.h"
#include "core/hooks.h"
#include "debug/diagnostics.h"
#include "debug/server/debug_server.h"
#include "debug/server/trace_rings.h"

namespace {

std::string dispatch(const std::string& line) {
    size_t n = 0;
    const char* r = debug_server_dispatch_for_tests(line.c_str(), &n);
    return std::string(r, n);
}

long long number_of(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The rings started as the server starts them, the boot-range switch unset;
// everything stopped and emptied afterwards.
class TraceRings : public ::testing::Test {
protected:
    void SetUp() override {
        const char* v = std::getenv("PSX_WTRACE_BOOT_RANGES");
        saved_ = v ? v : "";
        had_ = v != nullptr;
        unsetenv("PSX_WTRACE_BOOT_RANGES");
        dbg_trace_rings_reset();
        dbg_trace_rings_start();
    }
    void TearDown() override {
        dbg_trace_rings_reset();
        psx_core_hooks_reset();
        if (had_) setenv("PSX_WTRACE_BOOT_RANGES", saved_.c_str(), 1);
        else unsetenv("PSX_WTRACE_BOOT_RANGES");
    }
    static std::string start_with(const char* boot_ranges) {
        setenv("PSX_WTRACE_BOOT_RANGES", boot_ranges, 1);
        dbg_trace_rings_reset();
        ::testing::internal::CaptureStdout();
        dbg_trace_rings_start();
        return ::testing::internal::GetCapturedStdout();
    }

private:
    std::string saved_;
    bool had_ = false;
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
    EXPECT_EQ(number_of(dispatch("wtrace_ranges"), "count"), 21);
    // Added ranges are taken physical; a bare decimal number is the number
    // the client wrote.
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_add\",\"id\":4,\"lo\":\"0x80010000\",\"hi\":65568}"),
              "{\"id\":4,\"ok\":true,\"slot\":21,\"lo\":\"0x00010000\",\"hi\":\"0x00010020\"}\n");
    // The table holds 64.
    for (int i = 22; i < 64; ++i) dispatch("{\"cmd\":\"wtrace_arm\",\"lo\":\"0x100\",\"hi\":\"0x200\"}");
    EXPECT_NE(dispatch("{\"cmd\":\"wtrace_add\",\"lo\":\"0x100\",\"hi\":\"0x200\"}").find("\"ok\":false"),
              std::string::npos);
    EXPECT_EQ(number_of(dispatch("wtrace_ranges"), "count"), 64);
    // One range in place of all; equal masked bounds leave none.
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_range\",\"id\":5,\"lo\":\"80010000\",\"hi\":\"10000\"}"),
              "{\"id\":5,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010000\"}\n");
    EXPECT_NE(dispatch("wtrace_ranges").find("\"count\":0,\"ranges\":[]}"), std::string::npos);
    dispatch("{\"cmd\":\"wtrace_range\",\"lo\":\"0x1000\",\"hi\":\"0x2000\"}");
    EXPECT_EQ(number_of(dispatch("wtrace_stats"), "ranges"), 1);
    EXPECT_EQ(dispatch("{\"cmd\":\"wtrace_disarm_all\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(number_of(dispatch("wtrace_stats"), "ranges"), 0);
}

TEST_F(TraceRings, ReadRangeTableHoldsEight) {
    std::string r = dispatch("rtrace_ranges");
    EXPECT_NE(r.find("\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                     "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n"),
              std::string::npos)
        << r;
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(number_of(dispatch("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801810\",\"hi\":\"0x1F801818\"}"), "slot"), i);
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
        EXPECT_EQ(number_of(dispatch("wtrace_trans_stats"), "ranges"), 1 + c.env_ranges);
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
    // The rings with no recorder answer empty, with their capacities.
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
    EXPECT_EQ(number_of(dispatch("rtrace_stats"), "total"), 1);
    dispatch("wtrace_clear");
    dispatch("rtrace_clear");
    EXPECT_EQ(number_of(dispatch("wtrace_stats"), "total"), 0);
    EXPECT_EQ(number_of(dispatch("wtrace_stats"), "ranges"), 22);
    EXPECT_EQ(number_of(dispatch("rtrace_stats"), "total"), 0);
    // Stopped, nothing records and the dumps say so.
    dbg_trace_rings_reset();
    (void)mmio_read32(0x1F801070u);
    for (const char* c : {"mmio_dump", "rtrace_dump", "wtrace_dump", "wtrace_boot_dump", "wtrace_all_dump",
                          "wtrace_trans_dump", "wtrace_boot_summary"})
        EXPECT_NE(dispatch(c).find("not initialized\"}"), std::string::npos) << c;
}

}  // namespace
