// The guest diagnostics commands of the debug server: golden replies per
// group (profiles, BIOS calls, watches, dirty RAM, native overlays, device
// events), the guest cycle profile, the EvCB table sizes, the device event
// ring's wrap, the device trace filters and the parity trace's folding,
// trigger and watched words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios/bios_hle.h"
#include "core/bios/tty.h"
#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/checksums.h"
#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/diag/parity_trace.h"
#include "core/dispatch/scheduler.h"
#include "debug/server/commands_guest.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_diag.h"
#include "debug_dispatch.h"
#include "running_program.h"
#include "temp_folder.h"

#include "debug/frame_count.h"

namespace {

using fennrel_test::dispatch;

// One request line and the exact reply it must draw. Both pointers are borrowed, so a request
// built at run time has to outlive the table that holds it, as the string `over` does in
// ProfileCommands.
struct GuestDiagGoldenCase {
    const char* request;
    const char* reply;
};

// Sends the rows in order through the dispatcher of this one process, so a row sees the state that
// the rows above it left. Many tables lean on that: one row sets a value and the next reads it
// back. A mismatch is reported with its request and the remaining rows still run, so clean-up that
// follows a table is reached.
void expect_golden(const std::vector<GuestDiagGoldenCase>& cases) {
    for (const GuestDiagGoldenCase& c : cases) EXPECT_EQ(dispatch(c.request), c.reply) << c.request;
}

// Counts how often a piece occurs by searching again one character past the last hit, so
// overlapping hits count too: "aa" is found twice in "aaa". The tests count a key such as "seq":
// to learn how many entries a reply carries without parsing the JSON.
size_t gd_count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// ---- Golden replies, one table per group ----

TEST(GuestDiagGolden, ProfileCommands) {
    // The literal zero totals hold only while nothing earlier in this process has filled these
    // logs. The last row arms the probe with a frame threshold of 7, and the refused requests
    // further down are checked against that value.
    expect_golden({
        {"{\"cmd\":\"starv_ring\",\"id\":1,\"count\":5000,\"kind\":3}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"ce_profile\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
         "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":3,\"targets\":\"\"}",
         "{\"id\":3,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump will "
         "be empty regardless of what the game calls; pass targets=0x... to watch\"}\n"},
        {"{\"cmd\":\"xprobe_arm\",\"id\":4,\"frame_trip\":7}",
         "{\"id\":4,\"ok\":true,\"frame_trip\":7,\"stk_kb\":0,\"warmup\":0}\n"},
    });
    // A threshold that is not a whole 32-bit number refuses the request by
    // name and arms nothing.
    expect_golden({
        {"{\"cmd\":\"xprobe_arm\",\"id\":11,\"frame_trip\":-1}",
         "{\"id\":11,\"ok\":false,\"error\":\"bad value for frame_trip: \\\"-1\\\" is not a 32-bit value\"}\n"},
        {"{\"cmd\":\"xprobe_arm\",\"id\":12,\"frame_trip\":2,\"stk_kb\":4294967296}",
         "{\"id\":12,\"ok\":false,\"error\":\"bad value for stk_kb: \\\"0x100000000\\\" is not a 32-bit value\"}\n"},
        {"{\"cmd\":\"xprobe_arm\",\"id\":13,\"warmup\":\"5x\"}",
         "{\"id\":13,\"ok\":false,\"error\":\"bad value for warmup: \\\"5x\\\" is not a 32-bit value\"}\n"},
    });
    // Reads the thresholds from the engine itself, because the refusals above show only the reply
    // text. Request 12 is the telling one: its frame_trip of 2 is valid and only stk_kb,
    // 4294967296 or one past the largest 32-bit value, is bad. Still seeing 7 here shows that all
    // values are checked before one of them is stored.
    PsxXprobeState st{};
    dirty_ram_xprobe_state(&st);
    EXPECT_EQ(st.frame_trip, 7u) << "left as the last request armed it";
    EXPECT_EQ(st.stk_kb_trip, 0u);
    // Zeroes all three thresholds, so the trip at 7 does not stay armed for the tests that run
    // later in this process.
    dirty_ram_xprobe_arm(0, 0, 0);
    // A watch list is taken whole or refused by name, the watch left as it was.
    std::string over = "{\"cmd\":\"xprobe_watch\",\"id\":8,\"targets\":\"";
    // Fills the list to its limit with distinct addresses. The decimal counter is pasted behind
    // "0x8001", giving 0x80011000, 0x80011001 and so on; the digits are then read as hexadecimal,
    // which keeps them distinct. The address appended after the loop is one more than the watch
    // holds, and the refusal names that one.
    for (int i = 0; i < PSX_XPROBE_MAX_WATCH; ++i) over += "0x8001" + std::to_string(1000 + i) + " ";
    over += "0x80090000\"}";
    // Request 5 sets a single watch, requests 6 to 8 each begin with a good address and fail on a
    // later one, and request 9 names no targets and so only reports. It still shows 0x00030000,
    // which proves that no refused list was taken in part. The rows also show that space and comma
    // both separate addresses, and that the KSEG0 address 0x80030000 is kept in its physical form.
    expect_golden({
        {"{\"cmd\":\"xprobe_watch\",\"id\":5,\"targets\":\"0x80030000\"}",
         "{\"id\":5,\"ok\":true,\"count\":1,\"watching\":[\"0x00030000\"]}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":6,\"targets\":\"0x80040000 junk\"}",
         "{\"id\":6,\"ok\":false,\"error\":\"bad value for targets: \\\"junk\\\" is not a 32-bit address\"}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":7,\"targets\":\"0x80040000,40x\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"bad value for targets: \\\"40x\\\" is not a 32-bit address\"}\n"},
        {over.c_str(),
         "{\"id\":8,\"ok\":false,\"error\":\"bad value for targets: \\\"0x80090000\\\" is not within the 32 "
         "addresses the watch holds\"}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":9}",
         "{\"id\":9,\"ok\":true,\"count\":1,\"watching\":[\"0x00030000\"]}\n"},
        {"{\"cmd\":\"xprobe_watch\",\"id\":10,\"targets\":\"\"}",
         "{\"id\":10,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched "
         "dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n"},
    });
}

TEST(GuestDiagGolden, BiosCallAndKernelCommands) {
    // These totals are literal zeros, so the table passes only while no event table walk and no
    // focused call has been recorded in this process. A new test that fills one of these rings has
    // to empty it again, or this table depends on the order of the tests.
    expect_golden({
        {"{\"cmd\":\"evcb_walk_dump\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[]}\n"},
        {"{\"cmd\":\"evcb_walk_stats\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,\"pending_active\":0,"
         "\"ring_cap\":4096,\"max_entries\":32}\n"},
        {"{\"cmd\":\"call_focus_dump\",\"id\":3,\"count\":9}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
         "\"emitted\":0}\n"},
        {"{\"cmd\":\"call_focus_stats\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n"},
        {"{\"cmd\":\"call_focus_reset\",\"id\":5}", "{\"id\":5,\"ok\":true}\n"},
    });
}

TEST(GuestDiagGolden, WatchAndThreadTraceCommands) {
    // Each trace is read before the row that clears it, so the zeros describe the state the test
    // found and not the effect of the clear. For restore_trace_window the byte_seq argument is
    // required: without it the request is refused, while a number the empty trace cannot hold is
    // still answered with "ok" and echoed back.
    expect_golden({
        {"{\"cmd\":\"thread_trace\",\"id\":1,\"count\":5}",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
        {"{\"cmd\":\"thread_trace_clear\",\"id\":2}", "{\"id\":2,\"ok\":true}\n"},
        {"{\"cmd\":\"restore_trace\",\"id\":3}", "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":5,\"byte_seq\":5}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"restore_trace_clear\",\"id\":6}", "{\"id\":6,\"ok\":true}\n"},
        {"{\"cmd\":\"sreg_trace_dump\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sreg_trace_find\",\"id\":8}", "{\"id\":8,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_stats\",\"id\":9}",
         "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {"{\"cmd\":\"sreg_trace_clear\",\"id\":10}", "{\"id\":10,\"ok\":true}\n"},
        // Two lines: the head, then the entries and the close.
        {"{\"cmd\":\"probe_trace\",\"id\":11}", "{\"id\":11,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n"},
        {"{\"cmd\":\"probe_clear\",\"id\":12}", "{\"id\":12,\"ok\":true}\n"},
        {"{\"cmd\":\"synth_recurse\",\"id\":13}", ""},
    });
}

TEST(GuestDiagGolden, ThreadContextRingCountsAreClamped) {
    // Other tests may already have recorded thread switches, so the total is read here and built
    // into the expected reply. The ring holds 256 records, hence the available count is the
    // smaller of the total and 256.
    const uint64_t total = g_thread_ctx_ring_seq;
    const std::string none = dispatch("{\"cmd\":\"thread_ctx_ring\",\"id\":14,\"count\":0}");
    EXPECT_EQ(none, "{\"id\":14,\"ok\":true,\"total\":" + std::to_string(total) + ",\"available\":" +
                        std::to_string(total < 256 ? total : 256) + ",\"entries\":[]}\n");
    // Asks for more than the ring can hold. Only an upper bound is checked, since the number of
    // records present depends on what ran before.
    const std::string many = dispatch("{\"cmd\":\"thread_ctx_ring\",\"id\":15,\"count\":300}");
    EXPECT_LE(gd_count(many, "\"op\":"), 256u) << many;
}

TEST(GuestDiagGolden, RegisterWatchesArmAndReport) {
    // A low bound alone does not arm the watch: the high bound is still 0, and the reply shows the
    // stored low bound beside "armed":false.
    const std::string s3 = dispatch("{\"cmd\":\"s3_smear_watch\",\"id\":1,\"lo\":\"0x80010000\"}");
    EXPECT_EQ(s3.rfind("{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x80010000\",\"hi\":\"0x00000000\",\"excl\":"
                       "\"0x00000000\",\"valid\":0,",
                       0),
              0u)
        << s3;
    // With both bounds given the watch arms. The next request carries neither and must report the
    // same high bound, which shows that an absent argument leaves the stored range as it is.
    const std::string armed =
        dispatch("{\"cmd\":\"s3_smear_watch\",\"id\":2,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    EXPECT_NE(armed.find("\"armed\":true"), std::string::npos) << armed;
    EXPECT_NE(dispatch("{\"cmd\":\"s3_smear_watch\",\"id\":3}").find("\"hi\":\"0x80020000\""), std::string::npos);
    // Sets the low bound back to 0 so that the range used here does not stay behind; the reply is
    // not checked.
    dispatch("{\"cmd\":\"s3_smear_watch\",\"lo\":\"0\"}");

    // Sets the value to look for. "valid":0 in the reply means that no hit has been captured, yet
    // the register block is written all the same, so a client can parse one fixed shape in both
    // cases.
    const std::string ra = dispatch("{\"cmd\":\"ra_load_watch\",\"id\":4,\"value\":\"0x80012345\"}");
    EXPECT_EQ(ra.rfind("{\"id\":4,\"ok\":true,\"watch\":\"0x80012345\",\"valid\":0,", 0), 0u) << ra;
    EXPECT_NE(ra.find("\"regs\":{\"zero\":\"0x"), std::string::npos) << ra;
    EXPECT_NE(ra.find(",\"ra\":\"0x"), std::string::npos) << ra;
    // The piece matches the end of a key followed by a hexadecimal string, so plain numbers such
    // as "valid":0 are not counted. Of the 37 expected, 32 are the general registers from "zero"
    // to "ra" and five are other fields, "watch" among them.
    EXPECT_EQ(gd_count(ra, "\":\"0x"), 32u + 5u) << ra;
    dispatch("{\"cmd\":\"ra_load_watch\",\"value\":\"0\"}");
}

TEST(GuestDiagGolden, DirtyRamAndDispatchCommands) {
    // The block and flow logs as a run that interpreted nothing leaves them.
    const uint64_t blocks = g_dirty_ram_block_log_seq, flows = g_dirty_ram_flow_log_seq;
    // The commands take the number of logged records from these two counters, so zeroing them
    // makes both logs read as empty without touching the records. The real counts were saved above
    // and go back after the table.
    g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = 0;
    // The three gate rows build on each other: request 6 sets both bounds, 7 moves only the high
    // one, and 8 sets both to 0 so that no gate is left for later tests. In the log rows an absent
    // bound is reported as the widest value, 0x00000000 below and 0xFFFFFFFF above.
    expect_golden({
        {"{\"cmd\":\"dispatch_check\",\"id\":1,\"addr\":\"0x80010000\"}",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n"},
        // An empty trace holds no address, 0 included.
        {"{\"cmd\":\"dispatch_check\",\"id\":2}",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x00000000\",\"found\":false,\"total\":0}\n"},
        {"{\"cmd\":\"dispatch_tail\",\"id\":3,\"count\":\"5\"}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n"},
        {"{\"cmd\":\"dirty_block_log\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dirty_flow_log\",\"id\":5,\"target_lo\":\"0x80010000\"}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x80010000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dirty_insn_gate\",\"id\":6,\"lo\":\"0x100\",\"hi\":\"0x200\"}",
         "{\"id\":6,\"ok\":true,\"gate_lo\":\"0x00000100\",\"gate_hi\":\"0x00000200\"}\n"},
        // Only "hi": the low bound stays.
        {"{\"cmd\":\"dirty_insn_gate\",\"id\":7,\"hi\":\"0x300\"}",
         "{\"id\":7,\"ok\":true,\"gate_lo\":\"0x00000100\",\"gate_hi\":\"0x00000300\"}\n"},
        {"{\"cmd\":\"dirty_insn_gate\",\"id\":8,\"lo\":\"0\",\"hi\":\"0\"}",
         "{\"id\":8,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x00000000\"}\n"},
    });
    // Puts the real counters back, so a log that held records before this test reads as it did.
    g_dirty_ram_block_log_seq = blocks;
    g_dirty_ram_flow_log_seq = flows;
}

// A logged block and flow record, inside and outside the asked target range,
// and the block record's file form.
TEST(GuestDiagGolden, DirtyBlockAndFlowLogsShowTheirLatestRecord) {
    // Saves the whole records as well as the counters, because this test overwrites both.
    const PsxDirtyBlockLogRecord keep_block = g_dirty_ram_block_log;
    const PsxDirtyFlowLogRecord keep_flow = g_dirty_ram_flow_log;
    const uint64_t blocks = g_dirty_ram_block_log_seq, flows = g_dirty_ram_flow_log_seq;
    // Filled by position, so the order of the fields in the record type matters: sequence, target,
    // ra, a0 to a3 as 1 to 4, t0 to t2 as 5 to 7, sp, frame 9. The small values are all different,
    // so two registers swapped in the reply would show.
    g_dirty_ram_block_log = {4, 0x80012340u, 0x80010008u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 9, 0};
    // The counter stands one past the sequence number of the latest record, here 5 for record 4.
    // Only that latest record is held, so the reply says "total":5 with "available":1.
    g_dirty_ram_block_log_seq = 5;
    // The flow record also carries the pc it left from, ahead of the target. Its range filter
    // looks at the target: request 3 starts at 0x80012400, which is the target and lies above the
    // pc 0x80012350.
    g_dirty_ram_flow_log = {2, 0x80012350u, 0x80012400u, 0x80010008u, 1, 2, 3, 4, 0x801FFF00u, 9, 0};
    g_dirty_ram_flow_log_seq = 3;
    // The two ranged rows pin down the edges of the filter. Request 2 ends exactly at the record's
    // target, 0x80012340, and shows nothing, while request 3 starts exactly at its record's target
    // and shows it: the low bound is included and the high bound is not.
    expect_golden({
        {"{\"cmd\":\"dirty_block_log\",\"id\":1}",
         "{\"id\":1,\"ok\":true,\"total\":5,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[{\"seq\":4,\"target\":\"0x80012340\",\"ra\":\"0x80010008\",\"a0\":\"0x00000001\",\"a1\":"
         "\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"sp\":\"0x801FFF00\",\"t0\":\"0x00000005\",\"t1\":"
         "\"0x00000006\",\"t2\":\"0x00000007\",\"frame\":9}],\"emitted\":1}\n"},
        {"{\"cmd\":\"dirty_block_log\",\"id\":2,\"target_hi\":\"0x80012340\"}",
         "{\"id\":2,\"ok\":true,\"total\":5,\"available\":1,\"target_lo\":\"0x00000000\",\"target_hi\":\"0x80012340\","
         "\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"dirty_flow_log\",\"id\":3,\"target_lo\":\"0x80012400\"}",
         "{\"id\":3,\"ok\":true,\"total\":3,\"available\":1,\"target_lo\":\"0x80012400\",\"target_hi\":\"0xFFFFFFFF\","
         "\"entries\":[{\"seq\":2,\"pc\":\"0x80012350\",\"target\":\"0x80012400\",\"ra\":\"0x80010008\",\"a0\":"
         "\"0x00000001\",\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"sp\":\"0x801FFF00\","
         "\"frame\":9}],\"emitted\":1}\n"},
        {"{\"cmd\":\"dirty_block_dump_file\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"file\":\"debug-out/dirty_block_log.json\",\"entries\":1}\n"},
    });
    // Reads back the file that request 4 wrote; the path is relative to the working folder of the
    // test. The file is a bare array closed by a line end, and it places sp after t2, whereas the
    // reply places sp before t0, so the two texts cannot share one expected string.
    std::ifstream f("debug-out/dirty_block_log.json");
    const std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body,
              "[{\"seq\":4,\"target\":\"0x80012340\",\"ra\":\"0x80010008\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\","
              "\"a2\":\"0x00000003\",\"a3\":\"0x00000004\",\"t0\":\"0x00000005\",\"t1\":\"0x00000006\",\"t2\":"
              "\"0x00000007\",\"sp\":\"0x801FFF00\",\"frame\":9}]\n");
    // Restores the records first and then the counters. The checks above do not end the test when
    // they fail, so these lines run in that case too.
    g_dirty_ram_block_log = keep_block;
    g_dirty_ram_flow_log = keep_flow;
    g_dirty_ram_block_log_seq = blocks;
    g_dirty_ram_flow_log_seq = flows;
}

TEST(GuestDiagGolden, DirtyRamStatsListsEveryBitmapWordAndSkips) {
    // The skip of 1,000,000 is meant to exceed the number of matching rows, so that the clamping
    // of the skip count can be checked further down.
    const std::string r = dispatch("{\"cmd\":\"dirty_ram_stats\",\"id\":1,\"skip\":1000000}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"blocks_run\":", 0), 0u) << r;
    // The number of bitmap words is asked from the engine, so the expected count follows the size
    // of the bitmap instead of repeating it here.
    const size_t words = dirty_ram_get_bitmap_word_count();
    const size_t at = r.find("\"dirty_bitmap_words\":[");
    ASSERT_NE(at, std::string::npos) << r;
    // The three word lists, and the last mismatch's range and address.
    EXPECT_EQ(gd_count(r.substr(at), "\"0x"), 3 * words + 2) << r;
    // Skipping more than match: nothing written, skipped equals matching.
    const size_t m = r.find("\"per_pc_matching\":");
    // Stops before the offset is used: parsing at a position that was not found would read outside
    // the reply.
    ASSERT_NE(m, std::string::npos);
    // The 18 is the length of the key with its quotes and colon, so the parse starts on the first
    // digit of the number.
    const long matching = std::strtol(r.c_str() + m + 18, nullptr, 10);
    // The reply must report as skipped only the rows that matched, not the 1,000,000 asked for.
    // With no matching row at all, this reads as 0 skipped and 0 emitted.
    EXPECT_NE(r.find("\"per_pc_skipped\":" + std::to_string(matching) + ",\"per_pc_emitted\":0"), std::string::npos)
        << r;
    // KSEG0 bounds match the physical range.
    const std::string k = dispatch("{\"cmd\":\"dirty_ram_stats\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    // Neither request carries an id, so the two replies can be compared as whole strings. Once the
    // segment bits are dropped, 0x80010000 and 0x10000 name the same byte of RAM.
    const std::string p = dispatch("{\"cmd\":\"dirty_ram_stats\",\"lo\":\"0x10000\",\"hi\":\"0x20000\"}");
    EXPECT_EQ(k, p);
}

TEST(GuestDiagGolden, DirtyInsnDumpFileWritesAnEmptyArrayWhenNothingWasLogged) {
    const uint64_t saved = g_dirty_ram_insn_log_seq;
    // With the counter at 0 the log counts as empty, whatever the record still holds, and the file
    // must then be a valid empty array rather than no file or an empty one.
    g_dirty_ram_insn_log_seq = 0;
    const std::string r = dispatch("{\"cmd\":\"dirty_insn_dump_file\",\"id\":1}");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"file\":\"debug-out/dirty_insn_log.json\",\"entries\":0}\n");
    std::ifstream f("debug-out/dirty_insn_log.json");
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "[]\n");
    // The reply repeats the filter in force even when there is nothing to list: the full pc range
    // and the changed_only flag.
    EXPECT_EQ(dispatch("{\"cmd\":\"dirty_insn_log\",\"id\":2,\"changed_only\":1}"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
              "\"changed_only\":1,\"entries\":[],\"emitted\":0}\n");
    // A logged instruction that left s0 alone is not "changed".
    g_dirty_ram_insn_log_seq = 1;
    // Saves the record before two of its parts are changed. Its other fields keep whatever they
    // held, which is why the checks below look at the number emitted and not at the entry's text.
    const PsxInsnLogRecord keep = g_dirty_ram_insn_log;
    g_dirty_ram_insn_log.pc = 0x1000;
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 7;
    // The filter compares s0 before and after the instruction. Both are 7 here, so the record is
    // hidden; the next request, without the filter, emits the same record and shows that it was
    // there to be found.
    EXPECT_NE(dispatch("{\"cmd\":\"dirty_insn_log\",\"changed_only\":1}").find("\"entries\":[],\"emitted\":0"),
              std::string::npos);
    EXPECT_NE(dispatch("{\"cmd\":\"dirty_insn_log\"}").find("\"emitted\":1"), std::string::npos);
    g_dirty_ram_insn_log = keep;
    g_dirty_ram_insn_log_seq = saved;
}

TEST(GuestDiagGolden, NativeOverlayCommands) {
    // Several rows show how odd arguments are read. The mode is compared with its case, so
    // "Conservative" gives normal. A rate limit of 0 is raised to 1 and turns suppression on,
    // which the rows after it first confirm and then undo. For overlay_native_block the clear is
    // done before the new address is added, so one request can replace the whole list; the address
    // is kept in physical form.
    expect_golden({
        {"{\"cmd\":\"overlay_static_entries\",\"id\":1}",
         "{\"id\":1,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":2}",
         "{\"id\":2,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {"{\"cmd\":\"overlay_native_event_granularity\",\"id\":3,\"mode\":\"Conservative\"}",
         "{\"id\":3,\"ok\":true,\"event_granularity\":\"normal\"}\n"},
        {"{\"cmd\":\"overlay_irq_ratelimit\",\"id\":4,\"n\":0}",
         "{\"id\":4,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n"},
        {"{\"cmd\":\"overlay_irq_suppress_on\",\"id\":5}", "{\"id\":5,\"ok\":true,\"irq_suppress\":1}\n"},
        {"{\"cmd\":\"overlay_irq_suppress_off\",\"id\":6}",
         "{\"id\":6,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n"},
        {"{\"cmd\":\"overlay_diff_on\",\"id\":7}", "{\"id\":7,\"ok\":true,\"diff_mode\":1}\n"},
        {"{\"cmd\":\"overlay_diff_off\",\"id\":8}", "{\"id\":8,\"ok\":true,\"diff_mode\":0}\n"},
        {"{\"cmd\":\"overlay_native_off\",\"id\":9}", "{\"id\":9,\"ok\":true,\"native_exec\":0}\n"},
        {"{\"cmd\":\"overlay_native_on\",\"id\":10}", "{\"id\":10,\"ok\":true,\"native_exec\":1}\n"},
        {"{\"cmd\":\"overlay_native_block\",\"id\":11,\"clear\":1,\"addr\":\"0x80010000\"}",
         "{\"id\":11,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00010000\"]}\n"},
        {"{\"cmd\":\"overlay_native_block\",\"id\":12,\"clear\":1}",
         "{\"id\":12,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n"},
        {"{\"cmd\":\"overlay_rescan\",\"id\":13}", "{\"id\":13,\"ok\":true}\n"},
    });
    // Leaves the conservative event step off for the tests that follow, whatever the mode rows
    // above did.
    g_event_step_conservative = 0;
}

TEST(GuestDiagGolden, OverlayFileCommandsReportFailures) {
    // A folder where the file is first written: it cannot be opened.
    std::filesystem::create_directories("debug-out/fp.json.tmp");
    // The reply names the final file, not the temporary one that could not be opened, and adds the
    // system's reason.
    EXPECT_EQ(dispatch("{\"cmd\":\"overlay_fp_dump\",\"id\":1,\"path\":\"fp.json\"}"),
              "{\"id\":1,\"ok\":false,\"error\":\"cannot open file debug-out/fp.json: Is a directory\"}\n");
    // Without a path the dump goes to its default name in the debug folder. An empty result is
    // still a success with 0 entries.
    const std::string ok = dispatch("{\"cmd\":\"overlay_fp_dump\",\"id\":2}");
    EXPECT_EQ(ok, "{\"id\":2,\"ok\":true,\"file\":\"debug-out/overlay_fp.json\",\"entries\":0}\n");

    // One dirty page at 0xA0000: listed with its file; a region whose file
    // cannot be written (a folder holds its name) is not listed.
    std::vector<uint32_t> saved(dirty_ram_get_bitmap_word_count());
    // Copies the dirty bitmap word by word, as the test replaces the whole of it and must be able
    // to put it back.
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = dirty_ram_get_bitmap_word(uint32_t(i));
    std::vector<uint32_t> words(saved.size(), 0);
    // One bit stands for one 4096-byte page, so address 0xA0000 is page 0xA0, or 160. That is word
    // 160 / 32 = 5, bit 160 % 32 = 0.
    words[0xA0 / 32] = 1u << (0xA0 % 32);
    // From here until the bitmap is restored, the dump commands see exactly one dirty page.
    // Request 5 shows that their low bound is compared as given: 0x80000000 lies above 0xA0000 and
    // lists nothing, while its physical form would be 0 and would list the page. This differs from
    // dirty_ram_stats, which accepts KSEG0 bounds for physical ranges.
    dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));
    char name[32];
    // A region's file is named after the CRC-32 of its bytes, as eight hexadecimal digits and an
    // extension. It is computed from guest RAM here, so nothing may write to that page between
    // this line and the dumps.
    std::snprintf(name, sizeof name, "%08X.bin", crc32_compute(g_psx_ram + 0xA0000, 4096));
    const std::string listed = dispatch("{\"cmd\":\"overlay_dump\",\"id\":3}");
    // The first eight characters of the file name are the checksum digits, so the expected reply
    // takes both the crc32 field and the file name from one value.
    EXPECT_EQ(listed, std::string("{\"id\":3,\"ok\":true,\"regions\":[{\"addr\":\"0x000A0000\",\"size\":4096,\"crc32\":\"0x") +
                          std::string(name, 8) + "\",\"file\":\"" + name + "\"}]}\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string("debug-out/overlays/") + name));
    // Puts a folder where the region's file would go in a second output folder, so that writing
    // this one file fails while the output folder itself can be used.
    std::filesystem::create_directories(std::string("debug-out/blocked/") + name);
    EXPECT_EQ(dispatch("{\"cmd\":\"overlay_dump\",\"id\":4,\"dir\":\"blocked\"}"),
              "{\"id\":4,\"ok\":true,\"regions\":[]}\n");
    // A path that climbs out of the debug folder refuses the whole request, although the dirty
    // page is still there to be dumped.
    EXPECT_EQ(dispatch("{\"cmd\":\"overlay_dump\",\"id\":6,\"dir\":\"../x\"}"),
              "{\"id\":6,\"ok\":false,\"error\":\"path outside the debug folder\"}\n");
    // A start above the dirty page lists nothing.
    EXPECT_EQ(dispatch("{\"cmd\":\"overlay_dump\",\"id\":5,\"lo\":\"0x80000000\"}"),
              "{\"id\":5,\"ok\":true,\"regions\":[]}\n");
    // Gives the process its real dirty pages back, since other tests and the interpreter work from
    // the same bitmap.
    dirty_ram_set_bitmap_words(saved.data(), uint32_t(saved.size()));
}

TEST(GuestDiagGolden, DeviceEventCommands) {
    // The rows below arm and disarm the device trace, so its switch is remembered here and put
    // back after the table.
    const int armed = int(g_device_trace_armed);
    // Each recorder is cleared by a row before a later row expects zeros from it, so this table
    // does not depend on what ran earlier. An "arm" of 0 or 1 sets the switch; the 2 in request 4
    // is neither, and the trace stays disarmed.
    expect_golden({
        {"{\"cmd\":\"event_ring_clear\",\"id\":1}", "{\"id\":1,\"ok\":true,\"cleared\":true}\n"},
        {"{\"cmd\":\"event_ring_tail\",\"id\":2}", "{\"id\":2,\"ok\":true,\"ring\":{\"total\":0,\"events\":[]}}\n"},
        {"{\"cmd\":\"devtrace_ctl\",\"id\":3,\"reset\":1,\"arm\":0}", "{\"id\":3,\"ok\":true,\"armed\":0,\"total\":0}\n"},
        {"{\"cmd\":\"devtrace_ctl\",\"id\":4,\"arm\":2}", "{\"id\":4,\"ok\":true,\"armed\":0,\"total\":0}\n"},
        {"{\"cmd\":\"devtrace_dump\",\"id\":5}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"armed\":0,\"count\":0,\"events\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"parity_ctl\",\"id\":6,\"reset\":1,\"arm\":0}",
         "{\"id\":6,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n"},
        {"{\"cmd\":\"parity_dump\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"total\":0,\"armed\":0,\"frozen\":0,\"count\":0,\"entries\":[],\"emitted\":0}\n"},
    });
    g_device_trace_armed = uint32_t(armed);
}

// ---- The guest cycle profile ----

class GuestCycleProfile : public ::testing::Test {
protected:
    // Saves the process-wide values that the profile reads or changes: the frame count, the
    // current function address, the clock's sample period and hook, and the environment switch.
    // The reset then empties the ring, so totals and sequence numbers start at 0 in each case.
    void SetUp() override {
        saved_frames_ = s_frame_count;
        saved_func_ = g_debug_current_func_addr;
        saved_period_ = psx_cycle_sample_period;
        saved_hook_ = psx_cycle_sample_hook;
        const char* v = std::getenv("PSX_GCP_PERIOD");
        had_env_ = v != nullptr;
        env_ = v ? v : "";
        guest_cycle_profile_reset();
    }
    // Drops the samples of the case before the globals return to their saved values, so no
    // invented frame or address stays in the ring.
    void TearDown() override {
        guest_cycle_profile_reset();
        s_frame_count = saved_frames_;
        g_debug_current_func_addr = saved_func_;
        psx_cycle_sample_period = saved_period_;
        psx_cycle_sample_hook = saved_hook_;
        // A variable that was not set must be removed again, not set to an empty text, because the
        // program can tell the two apart through getenv.
        if (had_env_) setenv("PSX_GCP_PERIOD", env_.c_str(), 1);
        else unsetenv("PSX_GCP_PERIOD");
    }
    // Feeds one sample by hand. The frame and the dispatch address are not arguments of
    // gcp_record; it picks them up from the two globals, so they must be set before the call. The
    // cycle is 1000 times the frame, so frame 9 is recorded at cycle 9000.
    static void sample(uint32_t frame, uint32_t disp, uint64_t weight) {
        s_frame_count = frame;
        g_debug_current_func_addr = disp;
        gcp_record(1000 * frame, weight);
    }

private:
    uint64_t saved_frames_ = 0;
    uint32_t saved_func_ = 0;
    uint32_t saved_period_ = 0;
    PsxCycleSampleHook saved_hook_ = nullptr;
    // Tells a variable that was unset from one set to an empty text, since env_ holds the same
    // string for both.
    bool had_env_ = false;
    std::string env_;
};

TEST_F(GuestCycleProfile, PeriodSwitchReadsCBasePrefixes) {
    struct Case {
        const char* text;
        uint32_t period;
    };
    // The prefix picks the base: 0x100 is 256, 010 is octal and gives 8, and 300 is decimal. Zero
    // is a valid answer and means no sampling. Text that is no number, a negative number and
    // 0x1FFFFFFFF, which needs 33 bits, all fall back to 4096, as does a null pointer.
    const Case cases[] = {{"0x100", 256}, {"010", 8}, {"300", 300}, {"0", 0}, {"", 4096}, {nullptr, 4096},
                          {"fast", 4096}, {"-5", 4096}, {"0x1FFFFFFFF", 4096}};
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_EQ(guest_cycle_profile_parse_period(c.text), c.period) << (c.text ? c.text : "null");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PSX_GCP_PERIOD=\"fast\" is not a cycle count; using 4096"), std::string::npos) << err;

    // Installed, the sampler waits for a client: a period in the clock would
    // keep the poll and store skips off for an idle server.
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    setenv("PSX_GCP_PERIOD", "0x100", 1);
    // Installing reads the environment and returns the period it found, so the variable has to be
    // set first. The clock itself is left alone until guest_cycle_profile_start puts both the
    // period and the hook in place.
    EXPECT_EQ(guest_cycle_profile_install(), 256u);
    EXPECT_EQ(psx_cycle_sample_period, 0u);
    EXPECT_EQ(psx_cycle_sample_hook, nullptr);
    EXPECT_EQ(guest_cycle_profile_sampling(), 0);
    EXPECT_EQ(guest_cycle_profile_start(), 1);
    EXPECT_EQ(psx_cycle_sample_period, 256u);
    EXPECT_EQ(psx_cycle_sample_hook, gcp_record);
    EXPECT_EQ(guest_cycle_profile_sampling(), 1);
    // Uninstalling takes the period out of the clock again and forgets the installed one, so a
    // later start has nothing to work with and returns 0.
    guest_cycle_profile_uninstall();
    EXPECT_EQ(psx_cycle_sample_period, 0u);
    EXPECT_EQ(guest_cycle_profile_start(), 0);  // not installed: nothing to start
    EXPECT_EQ(psx_cycle_sample_period, 0u);
    // Period 0 installs but never samples.
    setenv("PSX_GCP_PERIOD", "0", 1);
    // A configured period of 0 is the way to switch the profile off: the install goes through, but
    // start refuses and the clock keeps a period of 0.
    guest_cycle_profile_install();
    EXPECT_EQ(guest_cycle_profile_start(), 0);
    EXPECT_EQ(psx_cycle_sample_period, 0u);
    guest_cycle_profile_uninstall();
}

// The first gcp_ring request is what starts the sampling; its reply names the
// period now in force, and the ring holds nothing recorded before it.
TEST_F(GuestCycleProfile, FirstRequestStartsTheSampling) {
    // Starts from a clock without a sampler. A hook left by someone else would make the start
    // fail, as the last part of this test shows.
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    setenv("PSX_GCP_PERIOD", "2048", 1);
    guest_cycle_profile_install();
    EXPECT_EQ(psx_cycle_sample_period, 0u);
    // The period in the reply is already 2048 although the clock held 0 one line earlier, so the
    // sampling is started before the reply is written.
    EXPECT_EQ(dispatch("{\"cmd\":\"gcp_ring\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"period\":2048,\"total\":0,\"capacity\":524288,\"oldest_frame\":0,"
              "\"newest_frame\":0,\"oldest_cycle\":0,\"newest_cycle\":0}\n");
    EXPECT_EQ(psx_cycle_sample_period, 2048u);
    EXPECT_EQ(psx_cycle_sample_hook, gcp_record);
    // Another sampler in the clock is left alone.
    guest_cycle_profile_uninstall();
    // Installing afresh returns the profile to its waiting state, so that the next start is a real
    // attempt and not a repeat of one that has already succeeded.
    guest_cycle_profile_install();
    // A lambda without captures converts to a plain function pointer, which is what the hook is.
    // The code under test can only see that the pointer is not its own.
    const PsxCycleSampleHook other = [](uint64_t, uint64_t) {};
    psx_cycle_sample_hook = other;
    // With a foreign hook in place the start returns 0 and changes neither the hook nor the
    // period. Taking over would silently cut off the other sampler.
    EXPECT_EQ(guest_cycle_profile_start(), 0);
    EXPECT_EQ(psx_cycle_sample_hook, other);
    EXPECT_EQ(psx_cycle_sample_period, 0u);
    guest_cycle_profile_uninstall();
}

TEST_F(GuestCycleProfile, RingGroupsByKeyWithinTheFrameWindow) {
    // Writes the period straight into the clock without installing the profile. The request
    // reports it, and the ring then holds only the five samples fed by hand below.
    psx_cycle_sample_period = 4096;
    EXPECT_EQ(dispatch("{\"cmd\":\"gcp_ring\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"period\":4096,\"total\":0,\"capacity\":524288,\"oldest_frame\":0,\"newest_frame\":0,"
              "\"oldest_cycle\":0,\"newest_cycle\":0}\n");
    // The five samples weigh 1 + 3 + 3 + 1 + 5 = 13 in total. Frame 10 has three of them with a
    // weight of 7: 0x80012000 collects 3 + 1 = 4, a share of 4/7 or 0.5714, and 0x80013000 has 3/7
    // or 0.4286.
    sample(9, 0x80011000, 1);
    sample(10, 0x80012000, 3);
    sample(10, 0x80013000, 3);
    sample(10, 0x80012000, 1);
    sample(11, 0x80014000, 5);
    // This opening is the same for the grouped reply and the CSV reply, so both requests use id 2.
    // It describes the whole ring, frames 9 to 11, even when the request narrows the window to a
    // single frame.
    const std::string head = "{\"id\":2,\"ok\":true,\"period\":4096,\"total\":5,\"capacity\":524288,\"oldest_frame\":9,"
                             "\"newest_frame\":11,\"oldest_cycle\":9000,\"newest_cycle\":11000";
    // Frame 10 only; equal weights stay in slot order.
    EXPECT_EQ(dispatch("{\"cmd\":\"gcp_ring\",\"id\":2,\"key\":\"disp\",\"frame_lo\":10,\"frame_hi\":10}"),
              head + ",\"key\":\"disp\",\"rows\":3,\"weight\":7,\"drops\":0,\"top\":[{\"addr\":\"0x80012000\",\"weight\":4,"
                     "\"share\":0.5714},{\"addr\":\"0x80013000\",\"weight\":3,\"share\":0.4286}]}\n");
    // A negative high bound means none; top is capped at 256.
    const std::string all = dispatch("{\"cmd\":\"gcp_ring\",\"id\":2,\"key\":\"d\",\"frame_hi\":-5,\"top\":1000}");
    // The negative bound lets all five rows through. They fall under only four addresses, since
    // 0x80012000 was sampled twice, hence four entries in the list below.
    EXPECT_NE(all.find("\"rows\":5,\"weight\":13"), std::string::npos) << all;
    EXPECT_EQ(gd_count(all, "\"addr\":"), 4u) << all;

    // The CSV: header and the frame window's rows, into the debug folder.
    const std::string csv = dispatch("{\"cmd\":\"gcp_ring\",\"id\":2,\"path\":\"gcp.csv\",\"key\":\"d\",\"frame_lo\":11}");
    // With a path the rows go to the file, and the reply keeps only their number and weight. From
    // frame 11 on that is the one sample of weight 5.
    EXPECT_EQ(csv, head + ",\"rows\":1,\"weight\":5}\n");
    std::ifstream f("debug-out/gcp.csv");
    std::string line1, line2;
    std::getline(f, line1);
    std::getline(f, line2);
    EXPECT_EQ(line1, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    // Sequence numbers start at 0, so the fifth sample is 4, followed by its cycle 11000, frame 11
    // and weight 5. The next check finds the dispatch address in hexadecimal without a prefix.
    EXPECT_EQ(line2.rfind("4,11000,11,5,", 0), 0u) << line2;
    EXPECT_NE(line2.find(",80014000"), std::string::npos) << line2;
    EXPECT_NE(dispatch("{\"cmd\":\"gcp_ring\",\"id\":3,\"path\":\"../out.csv\"}").find("\"ok\":false"),
              std::string::npos);
}

// ---- BIOS calls and the kernel ----

class KernelTables : public ::testing::Test {
protected:
    // These tests write into guest RAM that the whole process shares, so the parts they touch are
    // copied out first, together with the CPU pointer.
    void SetUp() override {
        saved_cpu_ = debug_cpu_ptr;
        std::memcpy(low_, g_psx_ram, sizeof low_);
        std::memcpy(table_, g_psx_ram + 0x10000, sizeof table_);
    }
    void TearDown() override {
        debug_cpu_ptr = saved_cpu_;
        std::memcpy(g_psx_ram, low_, sizeof low_);
        std::memcpy(g_psx_ram + 0x10000, table_, sizeof table_);
    }
    // Stores a 32-bit word at a physical offset in guest RAM, in the byte order of the host. An
    // offset of 0x10000 is what the guest sees as 0x80010000.
    static void poke(uint32_t offset, uint32_t value) { std::memcpy(g_psx_ram + offset, &value, 4); }

private:
    CPUState* saved_cpu_ = nullptr;
    // Covers the low kernel area, with the table pointer at 0x120 and the table size at 0x124
    // inside it. The array after it covers the 32 entries of 28 bytes that the snapshot test fills
    // at 0x10000.
    uint8_t low_[0x8000];
    uint8_t table_[32 * 28];
};

TEST_F(KernelTables, EvcbSnapshotListsAtMostThirtyTwoEntries) {
    // Without a CPU the command must refuse rather than read registers through a null pointer.
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(dispatch("{\"cmd\":\"evcb_snapshot\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    static CPUState cpu{};
    debug_cpu_ptr = &cpu;
    // Points the kernel's event table at 0x80010000, which is where the next line writes its
    // entries. Each entry gets its own class, 0xF0000000 plus its index, so a reply shows which
    // entry it read.
    poke(0x120, 0x80010000u);
    for (uint32_t i = 0; i < 32; ++i) poke(0x10000 + 28 * i, 0xF0000000u + i);
    struct Case {
        uint32_t bytes;
        size_t entries;
    };
    // The entry count is the table size divided by 28, rounded down and limited to 32. So 20 bytes
    // hold none, 56 hold two, 600 hold 21 with 12 bytes over, and 2000 would be 71 but stops at
    // 32.
    for (const Case c : {Case{20, 0}, Case{56, 2}, Case{600, 21}, Case{2000, 32}}) {
        poke(0x124, c.bytes);
        const std::string r = dispatch("{\"cmd\":\"evcb_snapshot\",\"id\":2}");
        EXPECT_EQ(gd_count(r, "\"class\":"), c.entries) << c.bytes << ": " << r;
        EXPECT_EQ(dbg_evcb_entry_count(c.bytes), c.bytes / 28 < 32 ? c.bytes / 28 : 32u);
        // One line end means that the reply stays one line however many entries it lists, which a
        // client reading by lines relies on. The size that follows is reported as the guest stored
        // it, without the limit.
        EXPECT_EQ(gd_count(r, "\n"), 1u) << r;
        EXPECT_NE(r.find("\"evcb_base\":\"0x80010000\",\"evcb_total_bytes\":" + std::to_string(c.bytes)),
                  std::string::npos)
            << r;
    }
    // The size is still 2000 from the last case, so the list is full and ends with index 31, whose
    // class is 0xF0000000 + 0x1F.
    const std::string r = dispatch("{\"cmd\":\"evcb_snapshot\"}");
    EXPECT_NE(r.find("{\"i\":31,\"class\":\"0xF000001F\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\""),
              std::string::npos);
}

TEST_F(KernelTables, GuestTtyDumpIsHexOfTheNewestBytes) {
    // Empties the buffer first, since the totals below count each byte printed after the last
    // reset.
    psx_guest_tty_reset();
    ::testing::internal::CaptureStderr();
    // Feeds the text one character at a time. It appears on the error stream as a single line with
    // the prefix "tty: ", while the buffer keeps the bare bytes.
    for (const char ch : std::string("hi!\n")) psx_guest_tty_putchar(uint32_t(ch));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tty: hi!\n");
    // A tail of 0 is taken literally and returns no bytes, unlike a request without a tail, which
    // returns all four. A tail of 2 gives the newest two, "!" and the line end, as 21 and 0a.
    EXPECT_EQ(dispatch("{\"cmd\":\"guest_tty_dump\",\"id\":1,\"tail\":0}"),
              "{\"id\":1,\"ok\":true,\"total\":4,\"tail\":0,\"hex\":\"\"}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":4,\"tail\":2,\"hex\":\"210a\"}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"guest_tty_dump\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"total\":4,\"tail\":4,\"hex\":\"6869210a\"}\n");
    psx_guest_tty_reset();
}

TEST_F(KernelTables, BiosInfoAndKernelBlessCarryEveryKey) {
    const std::string info = dispatch("{\"cmd\":\"bios_info\",\"id\":1}");
    // Only the keys are checked, because the values depend on the boot image that this process has
    // loaded.
    for (const char* key : {"\"image_id\":\"", "\"sha256\":\"", "\"crc32\":\"", "\"size\":", "\"bundled\":",
                            "\"kbless_ram_lo\":\"0x", "\"shell_entry_phys\":\"0x", "\"deliver_event_ret\":\"0x",
                            "\"image_wordsum\":\"", "\"loaded_wordsum\":\"", "\"match\":"})
        EXPECT_NE(info.find(key), std::string::npos) << key << " in " << info;
    const std::string kb = dispatch("{\"cmd\":\"kernel_bless\",\"id\":2}");
    EXPECT_EQ(kb.rfind("{\"id\":2,\"ok\":true,\"entries\":", 0), 0u) << kb;
    EXPECT_NE(kb.find("\"patch_skips\":"), std::string::npos) << kb;
    const std::string hle = dispatch("{\"cmd\":\"hle_dump\",\"id\":3}");
    EXPECT_EQ(hle.rfind("{\"id\":3,\"ok\":true,\"backend\":\"", 0), 0u) << hle;
    const std::string tail = dispatch("{\"cmd\":\"hle_dump\",\"id\":4,\"tail\":5,\"route\":1}");
    EXPECT_NE(tail.find("\"truncated\":0}"), std::string::npos) << tail;
    // Sends each command with nothing but an id, to show that the defaults alone give a successful
    // reply. The checks are about form: the id comes first, and the single line end is the last
    // character.
    for (const char* cmd : {"a0_history", "c0_history", "load_transitions", "stack_profile", "xprobe", "lockstep",
                            "lockstep_func", "idle_skip", "segment_misses", "dispatch_stats", "dirty_ram_unsupported",
                            "overlay_loader_status", "overlay_candidates", "overlay_native_ring", "overlay_shadow_dump",
                            "overlay_shadow_detail", "overlay_cps_probe", "autocompile_status", "data_shards",
                            "func_override"}) {
        const std::string r = dispatch(std::string("{\"cmd\":\"") + cmd + "\",\"id\":9}");
        EXPECT_EQ(r.rfind("{\"id\":9,\"ok\":true,", 0), 0u) << cmd << ": " << r;
        EXPECT_EQ(gd_count(r, "\n"), 1u) << cmd << ": " << r;
        EXPECT_EQ(r.back(), '\n') << cmd;
    }
}

// ---- Device event ring, device trace, parity trace ----

TEST(GuestDiagEvents, RingKeepsTheNewest65536AndDumpsThem) {
    event_ring_clear();
    // Writes one record more than the ring holds. The sequence numbers run from 0 to 65536, so the
    // last record takes the place of number 0 and number 1 becomes the oldest one kept.
    for (uint32_t i = 0; i < 65537; ++i) event_ring_record_aux(1 + i % 10, i & 0xFF, i);
    EventRingEntry e{};
    EXPECT_EQ(event_ring_get(0, &e), 0);
    ASSERT_EQ(event_ring_get(1, &e), 1);
    EXPECT_EQ(e.seq, 1u);
    const std::string r = dispatch("{\"cmd\":\"event_ring_dump\",\"id\":1}");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"file\":\"debug-out/event_ring.json\",\"entries\":65536}\n");
    // The dump runs from the oldest record to the newest, so its first line must begin with
    // sequence number 1.
    std::ifstream f("debug-out/event_ring.json");
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first.rfind("[{\"seq\":1,", 0), 0u) << first;

    // A count of 0 is answered with the default of 64. The newest number is 65536, so the tail
    // begins at 65537 - 64 = 65473. A count that is too large is cut to 4000.
    const std::string tail = dispatch("{\"cmd\":\"event_ring_tail\",\"n\":0}");
    EXPECT_EQ(gd_count(tail, "\"seq\":"), 64u);
    EXPECT_NE(tail.find("{\"seq\":65473,"), std::string::npos);
    EXPECT_EQ(gd_count(dispatch("{\"cmd\":\"event_ring_tail\",\"n\":100000}"), "\"seq\":"), 4000u);
    event_ring_clear();
    EXPECT_EQ(event_ring_count(), 0u);
}

TEST(GuestDiagEvents, FormatNamesKindsAndModes) {
    // Formats an entry built by hand, without going through the ring. Kind 12 and mode 0 have no
    // name of their own and come out as NONE and UNKNOWN. The source is printed as a plain number
    // under "detail", and fields left at zero are still written.
    EventRingEntry e{};
    e.seq = 3;
    e.kind = 12;
    e.run_mode = 0;
    e.source = 7;
    e.aux = 0xABCD;
    char text[512];
    dbg_event_format_entry(text, sizeof text, e);
    EXPECT_STREQ(text, "{\"seq\":3,\"cycle\":0,\"kind\":\"NONE\",\"mode\":\"UNKNOWN\",\"pc\":\"0x00000000\",\"func\":"
                       "\"0x00000000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000000\",\"imask\":\"0x00000000\","
                       "\"detail\":7,\"aux\":\"0x0000ABCD\"}");
    const struct {
        uint32_t kind;
        const char* name;
    } kinds[] = {{1, "IRQ_DELIVER"}, {2, "IRQ_GATE"}, {5, "DMA_KICK"}, {8, "DMA_SCHED"}, {10, "DEQ"}, {0, "NONE"}};
    for (const auto& k : kinds) EXPECT_STREQ(dbg_event_kind_name(k.kind), k.name);
    EXPECT_STREQ(dbg_event_mode_name(1), "STATIC");
    EXPECT_STREQ(dbg_event_mode_name(2), "NATIVE_OVERLAY");
    EXPECT_STREQ(dbg_event_mode_name(3), "INTERP");
    EXPECT_STREQ(dbg_device_source_str(2), "cdrom");
    EXPECT_STREQ(dbg_device_source_str(11), "?");
    // A native function in progress marks the record.
    event_ring_clear();
    // Pretends that a native overlay function at this address is running while the event is
    // recorded. The marker is cleared right after the record and before the ASSERT, so a failure
    // cannot leave it set for later tests.
    g_overlay_native_inprogress = 0x80030000u;
    event_ring_record(1, 0);
    g_overlay_native_inprogress = 0;
    ASSERT_EQ(event_ring_get(0, &e), 1);
    // Mode 2 is the one named NATIVE_OVERLAY above, and the record keeps the address of the
    // function that was running.
    EXPECT_EQ(e.run_mode, 2u);
    EXPECT_EQ(e.overlay, 0x80030000u);
    event_ring_clear();
}

TEST(GuestDiagEvents, DeviceTraceFiltersBySourceAndCycles) {
    const uint32_t armed = g_device_trace_armed;
    // Resets and arms in one request, so the trace starts at 0 and the totals below count only the
    // three notes that follow.
    dispatch("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}");
    device_trace_note(2, 3);
    device_trace_note(0, 0);
    device_trace_note(2, 1);
    // The first argument of a note is its source, and source 2 is named cdrom. Two of the three
    // notes pass the filter: "count" stays at 3, since it tells how many records were looked at,
    // and "emitted" is the number written.
    const std::string cd = dispatch("{\"cmd\":\"devtrace_dump\",\"id\":1,\"src\":2}");
    EXPECT_EQ(gd_count(cd, "\"src\":\"cdrom\""), 2u) << cd;
    EXPECT_NE(cd.find("\"total\":3,\"armed\":1,\"count\":3,"), std::string::npos) << cd;
    EXPECT_NE(cd.find("],\"emitted\":2}\n"), std::string::npos) << cd;
    // A cycle window whose two bounds are equal lets none of the three notes through, yet the
    // count still says 3.
    const std::string none = dispatch("{\"cmd\":\"devtrace_dump\",\"id\":2,\"cyc_lo\":\"5\",\"cyc_hi\":\"5\"}");
    EXPECT_NE(none.find("\"count\":3,\"events\":[],\"emitted\":0}"), std::string::npos) << none;
    // Empties the trace and disarms it, and then the switch returns to what it was before the
    // test.
    dispatch("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}");
    g_device_trace_armed = armed;
}

// Stands in for guest memory, so the parity tests need no kernel in RAM. The trace finds the
// current thread in two steps: the word at 0x108 points to the control block at 0x80000200, whose
// first word is the thread 0x80001000. An address not listed here reads as 0.
uint32_t gd_parity_reader(const CPUState*, uint32_t address) {
    if (address == 0x108) return 0x80000200u;  // process control block
    if (address == 0x80000200u) return 0x80001000u;  // current thread
    if (address == 0x80002000u) return 0x11u;  // a watched word
    return 0;
}

class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Returns the trace to a neutral state: disarmed, with no trigger and no watched words, and
    // empty. It disarms first so that nothing is recorded while the settings change. It runs
    // before and after each test, so neither an earlier user of the trace nor a failed test can
    // affect the next one.
    static void reset() {
        parity_trace_set_armed(0);
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
    }
};

TEST_F(ParityTrace, TenEqualDispatchesFoldToOneEntry) {
    const uint32_t watch[1] = {0x80002000u};
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_set_armed(1);
    // The ten records differ in their second argument, 0x80010000, 0x80010004 and so on, and still
    // fold into one entry, so that address takes no part in the comparison. The record after them
    // has another kind, a yield, and so starts a new entry.
    for (int i = 0; i < 10; ++i) parity_trace_record_now(0, 0x80010000u + 4 * i, 0, 0, 0x80010000u, gd_parity_reader, nullptr);
    parity_trace_record_now(3, 0x80020000u, 0, 0, 0x80001000u, gd_parity_reader, nullptr);
    // Folding is done only in the reply: "total" and "count" remain 11, "emitted" is 2, and "reps"
    // tells how many records each entry stands for.
    const std::string folded = dispatch("{\"cmd\":\"parity_dump\",\"id\":1,\"transitions\":1}");
    EXPECT_NE(folded.find("\"total\":11,\"armed\":1,\"frozen\":0,\"count\":11,"), std::string::npos) << folded;
    EXPECT_NE(folded.find("\"reps\":10,\"kind\":\"dispatch\",\"cur_tcb\":\"0x80001000\""), std::string::npos) << folded;
    EXPECT_NE(folded.find("\"reps\":1,\"kind\":\"yield\""), std::string::npos) << folded;
    EXPECT_NE(folded.find("],\"emitted\":2}\n"), std::string::npos) << folded;
    // The first watched word reads 0x11 from gd_parity_reader. Slots without a watched address are
    // still written, as zero.
    EXPECT_NE(folded.find("\"w\":[\"0x00000011\",\"0x00000000\""), std::string::npos) << folded;
    const std::string all = dispatch("{\"cmd\":\"parity_dump\",\"id\":2}");
    EXPECT_NE(all.find("],\"emitted\":11}\n"), std::string::npos);
    // "arm" 2 changes nothing.
    EXPECT_EQ(dispatch("{\"cmd\":\"parity_ctl\",\"id\":3,\"arm\":2}"),
              "{\"id\":3,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":11}\n");
}

TEST_F(ParityTrace, TriggerFreezesUntilReset) {
    parity_trace_config(0, 0x80050000u, 136, 0, nullptr, 0);
    parity_trace_set_armed(1);
    // The trigger is compared with the fifth argument. The second call matches 0x80050000, is
    // itself recorded as a "trigger" entry and freezes the trace; the third call is dropped, which
    // leaves a total of 2.
    parity_trace_record_now(0, 1, 0, 0, 0x80040000u, gd_parity_reader, nullptr);
    parity_trace_record_now(0, 2, 0, 0, 0x80050000u, gd_parity_reader, nullptr);
    parity_trace_record_now(0, 3, 0, 0, 0x80060000u, gd_parity_reader, nullptr);
    EXPECT_EQ(parity_trace_total(), 2u);
    EXPECT_NE(dispatch("{\"cmd\":\"parity_dump\"}").find("\"kind\":\"trigger\""), std::string::npos);
    // Frozen and armed are separate: the trace is still armed but accepts nothing. A reset clears
    // the freeze along with the records and leaves the switch alone, so recording goes on without
    // arming again.
    EXPECT_EQ(dispatch("{\"cmd\":\"parity_ctl\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":1,\"total\":2}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"parity_ctl\",\"id\":2,\"reset\":1}"),
              "{\"id\":2,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n");
}

TEST_F(ParityTrace, StoresOverAWatchedWordNameTheirWriter) {
    const uint32_t watch[1] = {0x80002000u};
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_set_armed(1);
    // Arming must also switch on the store probe for this trace, because without its bit set the
    // store path has no reason to report writes here.
    EXPECT_NE(g_psx_store_probes_armed & PSX_STORE_PROBE_PARITY, 0u);
    // A write of 2 bytes at 0x1FFE covers 0x1FFE and 0x1FFF, one byte short of the watched word at
    // 0x2000. The write of 4 bytes further down reaches 0x2001 and so overlaps it. The watch was
    // given as 0x80002000 and the stores as physical addresses, so the two are compared without
    // their segment bits.
    parity_trace_note_write(0x00001FFEu, 2, 0x80011111u);  // ends where the word begins
    parity_trace_record_now(0, 1, 0, 0, 0, gd_parity_reader, nullptr);
    parity_trace_note_write(0x00001FFEu, 4, 0x80012222u);  // reaches its first two bytes
    parity_trace_record_now(0, 2, 0, 0, 0, gd_parity_reader, nullptr);
    ParityTraceRecord r[2] = {};
    // Records come back oldest first. The first was taken after the write that only touched the
    // edge and names no writer; the second names the instruction that reached the word, and the
    // thread that was current.
    ASSERT_EQ(parity_trace_get(r, 2), 2u);
    EXPECT_EQ(r[0].wwpc[0], 0u);
    EXPECT_EQ(r[1].wwpc[0], 0x80012222u);
    EXPECT_EQ(r[1].wwt[0], 0x80001000u);
    // Disarming has to clear the probe bit as well, so that stores stop being reported once nobody
    // listens.
    parity_trace_set_armed(0);
    EXPECT_EQ(g_psx_store_probes_armed & PSX_STORE_PROBE_PARITY, 0u);
}

TEST_F(ParityTrace, StartSwitchesConfigureAndArm) {
    const char* names[] = {"PSX_PARITY_TRACE", "PSX_PARITY_TCB", "PSX_PARITY_TRIGGER", "PSX_PARITY_WATCH"};
    std::string saved[4];
    bool had[4];
    // Saves all four variables before the first is changed, and keeps apart those that were unset,
    // so that the loop at the end can remove them instead of leaving them empty.
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    setenv("PSX_PARITY_TRACE", "1", 1);
    setenv("PSX_PARITY_TCB", "0x80001000", 1);
    setenv("PSX_PARITY_TRIGGER", "bogus", 1);
    // The list holds two good addresses, one blank item and one that is no address. A bad item is
    // skipped with a message and does not discard the list, so two words end up watched. The bad
    // trigger is treated alike: it is ignored, and the trace still arms with a trigger of 0.
    setenv("PSX_PARITY_WATCH", "0x80002000,,x9,0x80002004", 1);
    char* text = nullptr;
    size_t size = 0;
    // Collects the messages in memory. The text pointer and the size are reliable only after the
    // stream is flushed or closed, and the buffer belongs to the caller, so the order must be
    // close, copy, free.
    FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(parity_trace_arm_from_env(out), 1);
    std::fclose(out);
    const std::string said(text, size);
    std::free(text);
    EXPECT_NE(said.find("fennrel: PSX_PARITY_TRIGGER=\"bogus\" is not an address; ignored"), std::string::npos) << said;
    EXPECT_NE(said.find("PSX_PARITY_WATCH item \"x9\" is not an address; skipped"), std::string::npos) << said;
    EXPECT_NE(said.find("fennrel: parity trace ARMED tcb=0x80001000 trigger=0x00000000 (2 watch)"), std::string::npos)
        << said;
    for (int i = 0; i < 4; ++i) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

}  // namespace

// ---- Over loopback, on the real program ----

namespace {

// Turns the "hex" field of a guest_tty_dump reply back into text, two digits per character up to
// the closing quote: 6869210a becomes "hi!" and a line end. A reply without the field gives an
// empty string, and one that is cut off ends the loop early.
std::string gd_hex_decode(const std::string& reply) {
    const std::string key = "\"hex\":\"";
    const size_t at = reply.find(key);
    if (at == std::string::npos) return {};
    std::string out;
    for (size_t i = at + key.size(); i + 1 < reply.size() && reply[i] != '"'; i += 2)
        out.push_back(char(std::stoi(reply.substr(i, 2), nullptr, 16)));
    return out;
}

// Polls a condition every 20 ms until it holds or the time is up. The steady clock keeps the limit
// right when the system time changes. The last try after the deadline means that the condition is
// tested at least once, even if the thread was held up for the whole time. The condition runs many
// times, so it must be repeatable.
bool gd_eventually(const std::function<bool()>& f, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

}  // namespace

TEST(GuestDiagProgram, TtyDumpDecodesWhatTheGuestPrintedAndRingsFill) {
    const std::string rom = std::string(FENNREL_GUEST_DIR) + "/debugtarget.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "built without the guest programs";
    // Declared before the program, so it is destroyed after it: the folder outlives the process
    // that works in it.
    fennrel_test::TempFolder dir("gd_tty");
    // Port 0 lets the system choose a free port, so that tests can run side by side; the number
    // chosen is then read through program.port().
    fennrel_test::RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir",
                                          (dir.path() / "cards").string(), "--bios", rom},
                                         dir.path());
    ASSERT_GT(program.port(), 0) << program.output();
    // Waits until the guest has printed its line. Asking for the dump earlier could find a buffer
    // that does not hold the text yet.
    ASSERT_TRUE(program.wait_for("tty: debugtarget: running until the run is ended")) << program.output();
    const std::string tty = program.ask("{\"cmd\":\"guest_tty_dump\",\"id\":3}\n");
    EXPECT_EQ(tty.rfind("{\"id\":3,\"ok\":true,\"total\":", 0), 0u) << tty;
    EXPECT_NE(gd_hex_decode(tty).find("debugtarget: running until the run is ended\n"), std::string::npos) << tty;
    // The device event ring records from the start; the cycle profile
    // samples while the server runs.
    EXPECT_TRUE(gd_eventually(
        [&] { return program.ask("{\"cmd\":\"event_ring_tail\",\"n\":4}\n").find("\"kind\":\"") != std::string::npos; },
        std::chrono::seconds(30)));
    // The first of these requests is the one that starts the sampling, so it may well come back
    // without a row. Asking again is part of the test and not just a matter of waiting.
    EXPECT_TRUE(gd_eventually(
        [&] { return program.ask("{\"cmd\":\"gcp_ring\",\"key\":\"d\"}\n").find("\"addr\":") != std::string::npos; },
        std::chrono::seconds(30)));
}

TEST(GuestDiagProgram, BiosInfoNamesTheOpenBootRom) {
    const std::string disc = std::string(FENNREL_GUEST_DIR) + "/demo.cue";
    if (!std::filesystem::exists(disc)) GTEST_SKIP() << "built without the guest programs";
    fennrel_test::TempFolder dir("gd_bios");
    // The hold switch keeps the guest from starting until a client sends "start", so bios_info is
    // answered before anything has run. No boot image is named on the command line, so the one in
    // use is the bundled one, as "bundled":1 confirms.
    fennrel_test::RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir",
                                          (dir.path() / "cards").string(), "--disc", disc},
                                         dir.path(), {"PSX_DEBUG_HOLD_START=1"});
    ASSERT_GT(program.port(), 0) << program.output();
    const std::string info = program.ask("{\"cmd\":\"bios_info\",\"id\":4}\n");
    EXPECT_EQ(info.rfind("{\"id\":4,\"ok\":true,\"image_id\":\"", 0), 0u) << info;
    EXPECT_EQ(info.find("\"image_id\":\"\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"bundled\":1,"), std::string::npos) << info;
    EXPECT_NE(info.find("\"match\":1}"), std::string::npos) << info;
    // Releases the held start once the questions have been answered.
    program.ask("{\"cmd\":\"start\",\"id\":5}\n");
}

TEST(GuestDiagProgram, BiosInfoSumsAFileImagesSha256WhenAsked) {
    // A boot image given as a file, of no known identity: its SHA-256 is
    // not taken at the start, yet the reply carries the file's.
    fennrel_test::TempFolder dir("gd_bios_file");
    // A boot ROM of this console is 512 KiB, which is 524288 bytes.
    std::vector<unsigned char> rom(524288, 0);
    rom[0] = 0x08;  // jr $zero: the run ends at once
    // Fills the rest with a pattern that also changes every 2048 bytes, so the image is neither
    // blank nor the same block over and over. The first 16 bytes stay out of it: they hold the
    // jump, and the zero words after it are no-operations, including the one in the delay slot.
    for (size_t i = 16; i < rom.size(); ++i) rom[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    const std::filesystem::path path = dir.path() / "boot.rom";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // well before the program opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    unsigned char digest[32];
    char hex[65];
    // The expected digest is computed from the bytes in memory, so the test compares the reply
    // with the image itself and not with a stored constant. The text form takes 64 digits and a
    // terminating zero.
    psx_sha256_compute(rom.data(), rom.size(), digest);
    FennrelV4::sha256_hex(digest, hex);
    fennrel_test::RunningProgram program({FENNREL_EXE, "--headless", "--debug-port", "0", "--memcard-dir",
                                          (dir.path() / "cards").string(), "--bios", path.string()},
                                         dir.path(), {"PSX_DEBUG_HOLD_START=1"});
    ASSERT_GT(program.port(), 0) << program.output();
    for (int id : {4, 5}) {  // the second answer is the text summed for the first
        const std::string info = program.ask("{\"cmd\":\"bios_info\",\"id\":" + std::to_string(id) + "}\n");
        EXPECT_NE(info.find(std::string("\"sha256\":\"") + hex + "\""), std::string::npos) << info;
        EXPECT_NE(info.find("\"bundled\":0,"), std::string::npos) << info;
        EXPECT_NE(info.find("\"match\":1}"), std::string::npos) << info;
    }
    program.ask("{\"cmd\":\"start\",\"id\":6}\n");
}

namespace {

// The call ring's "since": where the record form starts, as a table over
// 20,000 calls (the ring holds the newest 16,384), each answered whole or
// by its start and end.
TEST(HleDumpSince, StartsWhereSinceSaysWithinTheRing) {
    // A new boot empties the call ring, so the sequence numbers below can be written as plain
    // constants.
    psx_bios_hle_new_boot();
    CPUState cpu{};
    cpu.read_word = psx_read_word;  // the ring reads the process control block
    // On this console a BIOS call passes its function number in register 9, t1, and the vector
    // 0xA0 selects the table. The return value 0 in the loop means that the call was not handled
    // here, yet it is recorded in the ring all the same.
    cpu.gpr[9] = 0x3F;  // printf, left to the BIOS
    for (uint32_t i = 0; i < 20000; ++i) {
        cpu.gpr[4] = i;  // distinct arguments: no call folds into another
        ASSERT_EQ(bios_hle_dispatch(&cpu, 0xA0u), 0);
    }
    // Confirms that the 20,000 calls left 20,000 records. If some had folded together, each start
    // in the table below would be off.
    ASSERT_EQ(psx_hle_ring_seq(), 20000u);
    // When "since" is given it sets the start and "tail" is ignored, as request 2 shows by
    // starting at 19998 with a tail of 1. The oldest record held is 20000 - 16384 = 3616. Request
    // 3 asks for 2147503646, which is 2147483648 + 19998, so dropping the top bit leaves 19998. In
    // request 7 the function 64 is 0x40, one above the 0x3F that was called.
    const struct {
        const char* request;
        const char* start;  // the reply begins with this
        const char* end;    // and ends with this
    } rows[] = {
        // 16,384 behind the total at most: since 0 starts at 3,616.
        {"{\"cmd\":\"hle_dump\",\"id\":1,\"tail\":10,\"since\":0}",
         "{\"id\":1,\"ok\":true,\"total\":20000,\"start\":3616,\"entries\":[{\"seq\":3616,", "\"route\":0}],\"truncated\":0}\n"},
        {"{\"cmd\":\"hle_dump\",\"id\":2,\"tail\":1,\"since\":19998}",
         "{\"id\":2,\"ok\":true,\"total\":20000,\"start\":19998,\"entries\":[{\"seq\":19998,", "\"route\":0}],\"truncated\":0}\n"},
        // Only the low 31 bits of since count.
        {"{\"cmd\":\"hle_dump\",\"id\":3,\"tail\":1,\"since\":2147503646}",
         "{\"id\":3,\"ok\":true,\"total\":20000,\"start\":19998,\"entries\":[{\"seq\":19998,", "],\"truncated\":0}\n"},
        // A negative since leaves the tail in charge; a tail beyond the ring
        // is the ring.
        {"{\"cmd\":\"hle_dump\",\"id\":4,\"tail\":3,\"since\":-1}",
         "{\"id\":4,\"ok\":true,\"total\":20000,\"start\":19997,\"entries\":[{\"seq\":19997,", "],\"truncated\":0}\n"},
        {"{\"cmd\":\"hle_dump\",\"id\":5,\"tail\":99999}",
         "{\"id\":5,\"ok\":true,\"total\":20000,\"start\":3616,\"entries\":[{\"seq\":3616,", "],\"truncated\":0}\n"},
        // Past the total: nothing yet.
        {"{\"cmd\":\"hle_dump\",\"id\":6,\"tail\":1,\"since\":25000}",
         "{\"id\":6,\"ok\":true,\"total\":20000,\"start\":25000,\"entries\":[],\"truncated\":0}\n", ""},
        // Filters: another function, or a route no call took.
        {"{\"cmd\":\"hle_dump\",\"id\":7,\"tail\":1,\"since\":19990,\"fn\":64}",
         "{\"id\":7,\"ok\":true,\"total\":20000,\"start\":19990,\"entries\":[],\"truncated\":0}\n", ""},
        {"{\"cmd\":\"hle_dump\",\"id\":8,\"tail\":1,\"since\":19990,\"route\":1}",
         "{\"id\":8,\"ok\":true,\"total\":20000,\"start\":19990,\"entries\":[],\"truncated\":0}\n", ""},
    };
    for (const auto& row : rows) {
        // Names the request in each failure of this row, including those whose own message shows
        // only a part of the reply.
        SCOPED_TRACE(row.request);
        const std::string r = dispatch(row.request);
        EXPECT_EQ(r.rfind(row.start, 0), 0u) << r.substr(0, 200);
        const std::string end = row.end;
        // Must stop the test when it fails: the subtraction in the next line is unsigned and would
        // wrap around for a reply shorter than the expected end.
        ASSERT_GE(r.size(), end.size());
        EXPECT_EQ(r.substr(r.size() - end.size()), end) << r.substr(r.size() > 200 ? r.size() - 200 : 0);
    }
    // The entries between: since 19,995 lists 19,995 to 19,999 in order.
    const std::string five = dispatch("{\"cmd\":\"hle_dump\",\"id\":9,\"tail\":1,\"since\":19995}");
    // The position is carried from one search to the next, so finding all five numbers also proves
    // that they stand in ascending order.
    size_t at = 0;
    for (int s = 19995; s < 20000; ++s) {
        at = five.find("{\"seq\":" + std::to_string(s) + ",", at);
        ASSERT_NE(at, std::string::npos) << s << " in " << five;
    }
    EXPECT_EQ(five.find("\"seq\":20000"), std::string::npos);
    // Checks one whole entry by its argument: the last call was made with a0 = 19999, which is
    // 0x4E1F.
    EXPECT_NE(five.find("\"vec\":\"0xA0\",\"fn\":\"0x3F\",\"a0\":\"0x00004E1F\","), std::string::npos) << five;
    // Empties the ring again, so that later tests do not find these 20,000 calls.
    psx_bios_hle_new_boot();
}

}  // namespace
