// Diagnostic rings of the machine core: segment misses, PC publications,
// the crossing probe, fixed-site counters, the RA tripwire and the empty
// interpreter stepping interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/bus_fixture.h"
#include "core/diag/diag_rings.h"
#include "core/interp_fixture.h"

using fennrel_test::BusTest;

namespace {

// Feeds hand-made events to the diagnostic recorders and reads them back through their getters,
// summaries and JSON text. The recorders keep their state in the process, so several tests reset
// them first or count from a sequence number read beforehand. The Xprobe tests need the bus
// because the kind of a crossing comes from the instruction stored at the call site. Start-up
// switches and the fatal trip are tried in child processes, since the first are read at start and
// the second ends the program.
std::set<uint32_t> s_code;
// The recorder takes a plain function pointer without a context argument, so the set of addresses
// that have code lives at file level.
int has_code(uint32_t address) { return s_code.count(address) ? 1 : 0; }

TEST(SegmentMiss, HomeIsTheFirstAliasWithCode) {
    struct Case {
        const char* what;
        uint32_t address;
        std::set<uint32_t> code;
        uint32_t home;
        bool recorded;
    };
    // Aliases are tried in the order physical, KSEG0, KSEG1. For 0xA0012340 with code at both
    // 0x00012340 and 0x80012340 the home is therefore the physical one. An address that has code
    // itself is no miss: it returns 0 and leaves no record.
    const Case cases[] = {
        {"code only in the KSEG0 alias", 0x00012340u, {0x80012340u}, 0x80012340u, true},
        {"physical alias before KSEG0", 0xA0012340u, {0x00012340u, 0x80012340u}, 0x00012340u, true},
        {"KSEG1 alias last", 0x00012340u, {0xA0012340u}, 0xA0012340u, true},
        {"no alias has code", 0x80012340u, {}, 0u, true},
        {"the address itself has code", 0x80012340u, {0x80012340u, 0x00012340u}, 0u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_code = c.code;
        // The running total is also the sequence number of the next record, so the value read here
        // fetches that record afterwards.
        const uint64_t before = psx_segment_miss_total();
        EXPECT_EQ(psx_segment_miss_note(c.address, has_code, 1, 2, 3), c.home);
        ASSERT_EQ(psx_segment_miss_total() - before, c.recorded ? 1u : 0u);
        if (!c.recorded) continue;
        PsxSegmentMissRecord r{};
        ASSERT_EQ(psx_segment_miss_get(before, &r), 1);
        EXPECT_EQ(r.seq, before);
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.home, c.home);
        EXPECT_EQ(r.caller[2], 3u);
        EXPECT_EQ(r.kind, 0u);
    }
    // Without a lookup function no alias can be shown to have code, so the home is 0.
    EXPECT_EQ(psx_segment_miss_home(0x00012340u, nullptr), 0u);
    EXPECT_EQ(psx_segment_miss_note(0x00012340u, nullptr, 0, 0, 0), 0u);
}

TEST(SegmentMiss, UniqueTableSummaryAndReset) {
    psx_segment_miss_reset();
    // The total counts every miss, 2 + 3 + 2 + 5 = 12, while the table holds one row for each
    // nonzero address, which makes 3.
    const struct {
        uint32_t address, kind, times;
    } misses[] = {{0x80030000u, 0, 2}, {0xBFC00400u, 1, 3}, {0x80020000u, 0, 2}, {0, 0, 5}};
    // The home is the address with bit 2 set, so it differs from the address and a mix-up of the
    // two columns would show: 0x80030000 gets 0x80030004.
    for (const auto& m : misses)
        for (uint32_t i = 0; i < m.times; ++i) psx_segment_miss_record_kind(m.address, m.address | 4, 0, 0, 0, m.kind);
    EXPECT_EQ(psx_segment_miss_total(), 12u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u) << "address 0 stays out of the table";

    uint32_t addr[4] = {}, home[4] = {}, kind[4] = {};
    uint64_t count[4] = {};
    // Rows come by falling count: 0xBFC00400 with 3 leads, then the two addresses with 2 each.
    ASSERT_EQ(psx_segment_miss_summary(addr, home, count, kind, 4), 3u);
    EXPECT_EQ(addr[0], 0xBFC00400u);
    EXPECT_EQ(count[0], 3u);
    EXPECT_STREQ(psx_segment_miss_kind_name(kind[0]), "bios");
    EXPECT_EQ(addr[1], 0x80020000u) << "equal counts: lower address first";
    EXPECT_EQ(addr[2], 0x80030000u);
    EXPECT_EQ(home[2], 0x80030004u);
    EXPECT_STREQ(psx_segment_miss_kind_name(kind[2]), "game");
    // The limit caps the rows written, and output columns that are not wanted may be null.
    EXPECT_EQ(psx_segment_miss_summary(addr, nullptr, nullptr, nullptr, 1), 1u);

    psx_segment_miss_reset();
    EXPECT_EQ(psx_segment_miss_total(), 0u);
    EXPECT_EQ(psx_segment_miss_unique(), 0u);
    EXPECT_EQ(psx_segment_miss_summary(addr, home, count, kind, 4), 0u);
    EXPECT_EQ(psx_segment_miss_get(0, nullptr), 0);
}

TEST(Publish, SiteNames) {
    // The index is the site number. The last entry, 11, is one past the highest named site and
    // must fall back to the same name as 0.
    const char* const names[] = {"unknown",   "epc_real", "epc_sentinel",    "epc_delay_slot",
                                 "cop0_swi",  "sched_resume_at", "sched_tcb", "rfe",
                                 "deferred_switch", "precise_exit", "interp_exit", "unknown"};
    for (uint32_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) EXPECT_STREQ(psx_publish_site_name(i), names[i]);
    EXPECT_STREQ(psx_publish_site_name(0xFFFFFFFFu), "unknown");
}

TEST(Publish, RingWrapsAndLastForIgnoresSegmentBits) {
    const uint64_t s0 = psx_publish_seq();
    psx_publish_note(PSX_PUBLISH_SCHED_RESUME_AT, 0x80001000u, 1);
    psx_publish_note(PSX_PUBLISH_RFE, 0xA0001000u, 2);
    // Ten later publications of another address, which the search by address has to step over.
    for (int i = 0; i < 10; ++i) psx_publish_note(PSX_PUBLISH_EPC_REAL, 0x80005000u, 0);
    PsxPublishRecord r{};
    // The newest match wins: 0x80001000 and 0xA0001000 are both physical 0x00001000, and the
    // second was published later, as s0 + 1.
    ASSERT_EQ(psx_publish_last_for(0x00001000u, &r), 1);
    EXPECT_EQ(r.site, uint32_t(PSX_PUBLISH_RFE));
    EXPECT_EQ(r.pc, 0xA0001000u);
    EXPECT_EQ(r.seq, s0 + 1);
    ASSERT_EQ(psx_publish_get(s0, &r), 1);
    EXPECT_EQ(r.detail, 1u);
    EXPECT_EQ(r.dispatchable, 1u);
    psx_publish_note(PSX_PUBLISH_EPC_SENTINEL, 0x80000048u, 0);
    ASSERT_EQ(psx_publish_get(psx_publish_seq() - 1, &r), 1);
    EXPECT_EQ(r.dispatchable, 0u) << "the exception-return sentinel";

    // Numbers s0 to s0 + 11 are the first twelve notes and s0 + 12 is the sentinel. One full turn
    // of the ring after that reuses the sentinel's slot, so s0 + 12 is gone and s0 + 13 is the
    // oldest still held.
    for (int i = 0; i < PSX_PUBLISH_RING_SIZE; ++i) psx_publish_note(PSX_PUBLISH_EPC_REAL, 0x80006000u, 0);
    EXPECT_EQ(psx_publish_get(s0 + 12, nullptr), 0) << "overwritten";
    EXPECT_EQ(psx_publish_get(psx_publish_seq() - PSX_PUBLISH_RING_SIZE, nullptr), 1);
    EXPECT_EQ(psx_publish_last_for(0x80001000u, &r), 0) << "older than the last 1,024";
}

TEST(InterpStepping, EmptyInThisBuild) {
    interp_init();
    // All ones stands for no breakpoint, as 0 could be taken for a valid index.
    EXPECT_EQ(interp_break_add(0x80010000u), 0xFFFFFFFFu);
    EXPECT_EQ(interp_break_remove(0), 0);
    EXPECT_EQ(interp_step(nullptr), 0);
    EXPECT_EQ(interp_run(nullptr, 100), 0);
    EXPECT_EQ(interp_hit_breakpoint(), 0);
    interp_trace_enable(1);
    EXPECT_EQ(interp_trace_count(), 0u);
    EXPECT_EQ(interp_trace_get(0, nullptr), 0);
    interp_break_clear_all();
}

TEST(RaTripwire, LatchesTheFirstRaOfOne) {
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 1;
    // The second argument is the RA from before. The tripwire wants a change to 1, so an RA that
    // was 1 already does not trip it, and neither does the ordinary RA of the next call.
    psx_ra_tripwire(&cpu, 1, 0x80010000u, 3);  // was already 1
    EXPECT_EQ(psx_ra_tripwire_get(nullptr), 0);
    cpu.gpr[31] = 0x80010008u;
    psx_ra_tripwire(&cpu, 5, 0x80010000u, 3);
    EXPECT_EQ(psx_ra_tripwire_get(nullptr), 0);
    cpu.gpr[31] = 1;
    psx_ra_tripwire(&cpu, 0x80010008u, 0x80010010u, 4);
    // A second change to 1 at another site must not replace the first; the values checked below
    // are all from site 4.
    psx_ra_tripwire(&cpu, 0x80020008u, 0x80020010u, 5);
    PsxRaTripwire t{};
    ASSERT_EQ(psx_ra_tripwire_get(&t), 1);
    EXPECT_EQ(t.site, 4u);
    EXPECT_EQ(t.pc, 0x80010010u);
    EXPECT_EQ(t.prev_ra, 0x80010008u);
    EXPECT_EQ(t.sp, 0x801FFF00u);
}

TEST(FixedSites, OffWithoutAddressesAndTextStaysBounded) {
    // No site address is configured, so these notes must leave every counter at 0.
    dirty_ram_site_note_dispatch(0x80010000u);
    dirty_ram_site_note_reentry(0x80010000u);
    PsxSiteCounter c{};
    dirty_ram_site_counter_get(0, &c);
    EXPECT_EQ(c.cur_count, 0u);
    char buf[1024];
    const size_t n = dirty_ram_re954_json(buf, sizeof(buf));
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_NE(std::string(buf).find("\"max_per_frame\":0,\"cur_frame\":0,\"cur_count\":0,\"history\":[]},\n"),
              std::string::npos);
    // The text is a fragment meant to be followed by more JSON, hence the trailing comma.
    EXPECT_EQ(std::string(buf).substr(n - 2), ",\n");
    char small[40];
    // The result is the length actually written, unlike snprintf, which returns the length it
    // would have needed. A caller can add it to its offset without running past the buffer.
    EXPECT_LT(dirty_ram_re954_json(small, sizeof(small)), sizeof(small));
    EXPECT_EQ(dirty_ram_re954_json(nullptr, 10), 0u);
}

class Xprobe : public BusTest {};

TEST_F(Xprobe, WatchedCrossingsAreCountedAndReported) {
    // The probe works back from the return address: 0x80010008 less the call and its delay slot is
    // 0x80010000. The instruction stored there decides whether the crossing is reported as JAL or
    // JALR.
    psx_write_word(0x80010000u, mips::jal(0x80030000u));
    psx_write_word(0x80010100u, mips::jalr(mips::ra, mips::t0));
    // Zero thresholds leave the trip off, so the crossings below are counted without a halt.
    dirty_ram_xprobe_arm(0, 0, 0);
    char bad[64] = "";
    // A word that is not an address refuses the whole list and is named;
    // the watch stays as it was.
    ASSERT_EQ(dirty_ram_xprobe_watch_set("0x80030000; 0xA0040000,junk 0x80050000", bad, sizeof bad), 0);
    EXPECT_STREQ(bad, "junk");
    ASSERT_EQ(dirty_ram_xprobe_watch_set("0x80030000; 0xA0040000, 0x80050000", bad, sizeof bad), 1);
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 3u);
    uint32_t w = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &w), 1);
    EXPECT_EQ(w, 0x00040000u) << "kept as a physical address";
    EXPECT_EQ(dirty_ram_xprobe_watch_get(3, &w), 0);

    cpu.gpr[4] = 0x11u;
    cpu.gpr[2] = 0x22u;
    // Leaves no detail record, which is why the sequence below is 3 after four notes.
    dirty_ram_xprobe_call_note(&cpu, 0x80060000u, 0x80010008u, 0);  // not watched
    dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80010008u, 0);
    dirty_ram_xprobe_call_note(&cpu, 0x80040000u, 0x80010108u, 0);
    // A last argument of 1 marks the return. Depth goes 1, 2 and back to 1, so the current depth
    // is 1 and the maximum 2.
    dirty_ram_xprobe_call_note(&cpu, 0x80040000u, 0x80010108u, 1);
    PsxXprobeState st{};
    dirty_ram_xprobe_state(&st);
    EXPECT_EQ(st.detail_seq, 3u);
    EXPECT_EQ(st.mixed_depth_now, 1u);
    EXPECT_EQ(st.max_depth, 2u);
    EXPECT_EQ(st.tripped, 0u);
    struct Want {
        uint32_t op, site, arg, depth;
    };
    // Calls report gpr[4], the first argument (0x11), while the return reports gpr[2], the result
    // (0x22). The return keeps the site of the call it ends.
    const Want want[] = {{PSX_XPROBE_OP_JAL, 0x80010000u, 0x11u, 1},
                         {PSX_XPROBE_OP_JALR, 0x80010100u, 0x11u, 2},
                         {PSX_XPROBE_OP_JR, 0x80010100u, 0x22u, 1}};
    for (uint64_t i = 0; i < 3; ++i) {
        PsxXprobeDetail d{};
        ASSERT_EQ(dirty_ram_xprobe_detail_get(i, &d), 1);
        EXPECT_EQ(d.op, want[i].op) << i;
        EXPECT_EQ(d.site, want[i].site) << i;
        EXPECT_EQ(d.arg, want[i].arg) << i;
        EXPECT_EQ(d.depth, want[i].depth) << i;
    }

    char buf[4096];
    const size_t n = dirty_ram_xprobe_json(buf, sizeof(buf));
    const std::string s(buf, n);
    for (const char* key : {"\"tripped\":0", "\"mixed_depth_now\":1", "\"first_depth_frame\":",
                            "\"first_depth_cycle\":", "\"frame_trip\":0", "\"stk_kb_trip\":0", "\"warmup\":0",
                            "\"watched\":[\"0x00030000\",\"0x00040000\",\"0x00050000\"]", "\"summary\":[",
                            "\"op\":\"JALR\"", "\"op\":\"JR\""})
        EXPECT_NE(s.find(key), std::string::npos) << key;
    EXPECT_EQ(s.substr(s.size() - 2), "]}");
    // Too small for the whole report. The writer has to keep room for the closing brackets, so a
    // cut report still ends properly.
    char small[300];
    const size_t m = dirty_ram_xprobe_json(small, sizeof(small));
    EXPECT_LT(m, sizeof(small));
    EXPECT_EQ(m, std::strlen(small));
    EXPECT_EQ(std::string(small).substr(m - 2), "]}") << "closed even when cut";
}

TEST_F(Xprobe, FrameTripHaltsOnlyPastTheWarmUp) {
    // The arguments are the frame threshold, the stack threshold and the warm-up. Five crossings
    // exceed the threshold of 2, but they all fall in frame 0, inside a warm-up of one frame.
    dirty_ram_xprobe_arm(2, 0, 1);  // frame 0 is still warming up
    ASSERT_EQ(dirty_ram_xprobe_watch_set("0x80030000", nullptr, 0), 1);
    for (int i = 0; i < 5; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80010008u, 0);
    PsxXprobeState st{};
    dirty_ram_xprobe_state(&st);
    EXPECT_EQ(st.tripped, 0u);
}

// A watch list of the request either replaces the watch whole or changes
// nothing: every word is an address, and at most 32 of them.
TEST_F(Xprobe, AWatchListIsTakenWholeOrNotAtAll) {
    std::string full, over;
    // std::to_string writes decimal, so this also covers addresses without a hex prefix: the first
    // word is 2147549184, which is 0x80010000.
    for (uint32_t i = 0; i < PSX_XPROBE_MAX_WATCH; ++i) full += std::to_string(0x80010000u + 4 * i) + " ";
    over = full + "0x80090000";
    const std::string long_word(70, '7');
    struct Case {
        const char* text;
        int result;
        const char* bad;
        uint32_t count;
    };
    // The result is 1 for a list taken, 0 for a word that is not an address and -1 for one address
    // too many; the offending word is named in both failures. The word of 70 digits comes back as
    // 63, all that fits in the 64-byte buffer with its terminator. An empty list is valid and
    // empties the watch.
    const Case cases[] = {
        {"0x80030000", 1, "", 1},
        {"0x80030000 40x", 0, "40x", 1},
        {"-4", 0, "-4", 1},
        {"0x1FFFFFFFF", 0, "0x1FFFFFFFF", 1},
        {long_word.c_str(), 0, "777777777777777777777777777777777777777777777777777777777777777", 1},
        {over.c_str(), -1, "0x80090000", 1},
        {full.c_str(), 1, "", PSX_XPROBE_MAX_WATCH},
        {"", 1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char bad[64] = "";
        // Each case starts from a watch of one known address, so a refused list must leave a count
        // of 1 and physical 0x00020000 in place.
        ASSERT_EQ(dirty_ram_xprobe_watch_set("0x80020000", nullptr, 0), 1);
        EXPECT_EQ(dirty_ram_xprobe_watch_set(c.text, bad, sizeof bad), c.result);
        EXPECT_STREQ(bad, c.bad);
        EXPECT_EQ(dirty_ram_xprobe_watch_count(), c.count);
        uint32_t w = 0;
        if (c.result != 1) {
            EXPECT_TRUE(dirty_ram_xprobe_watch_get(0, &w) && w == 0x00020000u) << "left as it was";
        }
    }
}

// The probe's start-up switches are read whole: a bad number is named and its
// switch stays off, a bad word of the watch list is named and the others are
// watched. Each case runs in a child, where the switches are read afresh.
TEST_F(Xprobe, BadStartSwitchesAreNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* trip;
        const char* stack_kb;
        const char* warmup;
        const char* watch;
        const char* err;  // the whole of stderr, as a regular expression
    };
    // The state line gives the frame threshold, the stack threshold, the warm-up and the number of
    // watched addresses. 0x28 is read as 40, and an empty switch counts as 0 without a message. In
    // the second case junk is dropped and the two addresses around it are kept, unlike a list set
    // by request, which is refused whole.
    const Case cases[] = {
        {"0x28", "64", "", "0x80030000,0x80040000", "^state 40 64 0 2\n$"},
        {"40x", "abc", "-3", "0x80030000 junk;0x80040000",
         "^fennrel: PSX_XPROBE_FRAME_TRIP=40x ignored \\(expected a whole 32-bit number\\)\n"
         "fennrel: PSX_XPROBE_STK_KB=abc ignored \\(expected a whole 32-bit number\\)\n"
         "fennrel: PSX_XPROBE_WARMUP=-3 ignored \\(expected a whole 32-bit number\\)\n"
         "fennrel: PSX_XPROBE_WATCH word \"junk\" ignored \\(expected a 32-bit address\\)\n"
         "state 0 0 0 2\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trip);
        // The variables have to be set before the child's first call into the probe, which is
        // where they are read.
        EXPECT_EXIT(
            {
                setenv("PSX_XPROBE_FRAME_TRIP", c.trip, 1);
                setenv("PSX_XPROBE_STK_KB", c.stack_kb, 1);
                setenv("PSX_XPROBE_WARMUP", c.warmup, 1);
                setenv("PSX_XPROBE_WATCH", c.watch, 1);
                PsxXprobeState st{};
                dirty_ram_xprobe_state(&st);
                std::fprintf(stderr, "state %u %u %u %u\n", st.frame_trip, st.stk_kb_trip, st.warmup,
                             dirty_ram_xprobe_watch_count());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), c.err);
    }
}

TEST_F(Xprobe, TripFromTheEnvironmentHalts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Three crossings in one frame against a threshold of 2. If the probe did not halt, the child
    // would reach its own exit with 0 and the expected code 1 would not match. The child runs the
    // fixture's SetUp again, so the cpu it passes is its own.
    EXPECT_EXIT(
        {
            setenv("PSX_XPROBE_WATCH", "0x80030000", 1);
            setenv("PSX_XPROBE_FRAME_TRIP", "2", 1);
            for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80010008u, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack over armed threshold");
}

}  // namespace
