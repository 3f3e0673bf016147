// Machine-state replies (GPU, serial port, snapshot safe point), the GP1
// trace, the call-return watch, the instruction freeze and the BIOS-call
// records reported by code built on the runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/diag/diag_rings.h"
#include "core/dispatch/callret.h"
#include "core/hooks.h"
#include "debug/server/commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug_dispatch.h"
#include "debug/server/trace_watch.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "gpu/ws_census.h"
#include "temp_folder.h"

namespace {

using fennrel_test::dispatch;

// Each row sends one command and looks for a fragment of the reply, since the register values
// themselves vary. The rows mix the JSON form, whose id must come back at the front of the reply,
// with the bare command word, so both spellings are checked. A command with several rows is
// dispatched again for each of them.
TEST(DebugStateCommands, EachAnswersWithItsShape) {
    const struct {
        const char* line;
        const char* piece;
    } cases[] = {
        {"{\"cmd\":\"gpu_state\",\"id\":9}", "{\"id\":9,\"ok\":true,\"display_x\":"},
        {"gpu_state", "\"gpustat\":\"0x"},
        {"gpu_state", "\"vertical_split\":{\"active\":0,"},
        {"gpu_state", "\"backdrop\":{\"veto\":0,"},
        {"sio_state", "\"sio_stat\":\"0x"},
        {"sio_state", "\"last_ctrl_on_tx\":\"0x"},
        {"snapshot_status", "\"callback_active\":0,\"host_call_depth\":"},
        {"snapshot_status", "\"safe\":"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = dispatch(c.line);
        EXPECT_NE(r.find(c.piece), std::string::npos) << r;
        EXPECT_EQ(r.back(), '\n');
    }
}

// Walks one GPU through three widescreen set-ups in turn: off, native wide and squash. Each
// gpu_ws_configure call replaces the previous set-up, and the next gpu_state reply must show the
// change.
TEST(DebugStateCommands, GpuStatePrintsTheWidescreenRecord) {
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    // The 320-pixel width is what the expected numbers below rest on: 16:9 is 4/3 as wide as 4:3,
    // so 320 becomes about 426, which is 106 extra pixels, or 53 on each side.
    gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
    gpu_ws_reset();
    // Off: nothing configured, nothing widened.
    std::string r = dispatch("gpu_state");
    EXPECT_NE(r.find("\"ws\":{\"configured\":0,\"active\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"squash\":[1,1],\"mode\":0,\"nw_extra\":0,\"view_anchor\":0,\"view_left\":0,"),
              std::string::npos)
        << r;
    // Native wide at 16:9 in a 3D game: 53 pixels revealed on each side.
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_NATIVE_WIDE);
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    r = dispatch("gpu_state");
    EXPECT_NE(r.find("\"mode\":2,\"nw_extra\":106,\"view_anchor\":0,\"view_left\":53,\"view_right\":53,"
                     "\"view_shift\":0,"),
              std::string::npos)
        << r;
    // Squash at 16:9: x is squashed by 3/4.
    gpu_ws_configure(16, 9, 0, 0, WS_MODE_SQUASH);
    // The ratio is the 4:3 shape over the 16:9 one: (4/3) / (16/9) = 3/4, printed as the pair
    // [3,4].
    r = dispatch("gpu_state");
    EXPECT_NE(r.find("\"ws\":{\"configured\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"squash\":[3,4],\"mode\":1,"), std::string::npos) << r;
    // The widescreen set-up outlives the test, so it is put back for whichever test runs next.
    gpu_ws_reset();
}

// The rows run in order and share the census switch: "on" comes before "off", and both dumps come
// last. The base folder has to be set before the first dump, because output paths are resolved
// beneath it.
TEST(DebugStateCommands, WsCensusSwitchesAndDumpsInsideTheDebugFolder) {
    fennrel_test::TempFolder dir("fennrel-census-cmd-");
    ASSERT_FALSE(dir.path().empty());
    debug_out_set_base(dir.path().string());
    gpu_init();
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"{\"cmd\":\"ws_census\",\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"missing start/end (or action on|off)\"}"},
        {"{\"cmd\":\"ws_census\",\"action\":\"maybe\"}", "\"error\":\"missing start/end (or action on|off)\""},
        {"{\"cmd\":\"ws_census\",\"start\":5}", "\"error\":\"missing start/end (or action on|off)\""},
        {"{\"cmd\":\"ws_census\",\"start\":-1,\"end\":5}", "\"error\":\"missing start/end (or action on|off)\""},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":5,\"out\":\"../x.csv\"}", "\"error\":\"path outside the debug folder\""},
        {"{\"cmd\":\"ws_census\",\"action\":\"on\",\"id\":2}", "{\"id\":2,\"ok\":true,\"on\":1,\"seq\":"},
        {"{\"cmd\":\"ws_census\",\"action\":\"off\"}", "\"ok\":true,\"on\":0,\"seq\":"},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":0}",
         "debug-out/psx_census.csv\",\"seq\":"},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":0,\"out\":\"c/x.csv\"}", "debug-out/c/x.csv\""},
    };
    // A lone start, a negative start and an unknown action all get the same error as no arguments
    // at all. A start equal to its end is accepted and still writes a file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string r = dispatch(c.line);
        EXPECT_NE(r.find(c.want), std::string::npos) << r;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "debug-out" / "psx_census.csv"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "debug-out" / "c" / "x.csv"));
    // From debug-out, "../x.csv" would land here, so its absence shows that the refused dump wrote
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.csv"));
    EXPECT_EQ(gpu_ws_census_enabled(), 0);
    debug_out_set_base("");
}

// The call-return window, the freeze flag and the dispatch watch are process-wide. Resetting them
// on both sides of a test keeps an armed watch from leaking in or out.
class CallWatches : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // A window whose hi is not above its lo is empty, so 0, 0 disarms it.
        callret_set_window(0, 0);
        dbg_commands_reset();
        g_insn_log_frozen = 0;
        g_debug_dispatch_watch = 0;
    }
};

// One continuous session: each step relies on the window the step before it left behind.
TEST_F(CallWatches, CallReturnWindowArmsReportsAndDisarms) {
    EXPECT_EQ(dispatch("{\"cmd\":\"callret_watch\",\"id\":1,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\"}"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,"
              "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n");
    EXPECT_EQ(dispatch("{\"cmd\":\"callret_watch\",\"id\":2,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}"),
              "{\"id\":2,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n");
    // lo alone leaves the armed window as it is.
    std::string r = dispatch("{\"cmd\":\"callret_watch\",\"lo\":\"0x80030000\"}");
    EXPECT_NE(r.find("\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\""),
              std::string::npos)
        << r;
    // 100 calls from inside the window: total 100, the newest 64, oldest first.
    CPUState cpu{};
    // The call sites lie inside the window but the targets from 0x80040000 up do not, so it is the
    // site that decides whether a call is recorded. Each target is 4 above the last, which lets a
    // target name its call.
    for (uint32_t i = 0; i < 100; ++i) {
        cpu.gpr[29] = 0x801FFF00u - i;
        const uint32_t slot = callret_begin(&cpu, 0x80010100u, 0x80040000u + 4 * i);
        callret_end(slot, &cpu, 0);
    }
    // A false disarm value is not a request to disarm: the reply is the ordinary listing, and the
    // window stays armed.
    r = dispatch("{\"cmd\":\"callret_watch\",\"disarm\":0}");
    EXPECT_NE(r.find("\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"total\":100,\"entries\":[{"),
              std::string::npos)
        << r;
    // 100 - 64 = 36 calls are dropped, numbers 0 to 35. Call 36 has target 0x80040000 + 4 * 36 =
    // 0x80040090, call 35 ends in 8C and must be gone, and call 99, the newest, ends in 18C.
    EXPECT_NE(r.find("\"tgt\":\"0x80040090\""), std::string::npos);  // call 36, the oldest kept
    EXPECT_EQ(r.find("\"tgt\":\"0x8004008C\""), std::string::npos);
    EXPECT_LT(r.find("\"tgt\":\"0x80040090\""), r.find("\"tgt\":\"0x8004018C\""));
    EXPECT_EQ(dispatch("{\"cmd\":\"callret_watch\",\"id\":3,\"disarm\":true}"),
              "{\"id\":3,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n");
    // After a disarm the listing counts from zero again.
    EXPECT_NE(dispatch("callret_watch").find("\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"total\":0,"),
              std::string::npos);
    dispatch("{\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    // A nonzero lo without hi is an error, but lo 0 on its own disarms. The window is armed again
    // just before, so that there is something to disarm.
    EXPECT_NE(dispatch("{\"cmd\":\"callret_watch\",\"lo\":0}").find("legacy lo=0 spelling"), std::string::npos);
    EXPECT_FALSE(callret_armed());
}

TEST_F(CallWatches, InstructionFreezeAtTheNthDispatch) {
    // The address is stored without its segment bits: 0x80012340 becomes 0x00012340.
    EXPECT_EQ(dispatch("{\"cmd\":\"insn_freeze\",\"id\":4,\"addr\":\"0x80012340\",\"nth\":3}"),
              "{\"id\":4,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":3}\n");
    EXPECT_EQ(g_debug_dispatch_watch, 1u);
    CPUState cpu{};
    cpu.gpr[31] = 0x80011111u;
    // Two matches stay below nth 3, and the other address that follows must not count as the
    // third.
    for (int i = 0; i < 2; ++i) debug_server_dirty_break_maybe_pause(0x80012340u, &cpu);
    debug_server_dirty_break_maybe_pause(0x80099990u, &cpu);
    EXPECT_EQ(g_insn_log_frozen, 0u);
    debug_server_dirty_break_maybe_pause(0xA0012340u, &cpu);  // the same physical address
    EXPECT_EQ(g_insn_log_frozen, 1u);
    EXPECT_EQ(g_debug_dispatch_watch, 0u);  // nothing left to count
    std::string r = dispatch("insn_freeze_status");
    EXPECT_NE(r.find("\"freeze_addr\":\"0x00012340\",\"nth\":3,\"count\":3,\"frozen\":1,"), std::string::npos) << r;
    r = dispatch("insn_freeze_snapshot");
    // Matching ignores the segment, yet the snapshot keeps the pc as it was dispatched,
    // 0xA0012340.
    EXPECT_NE(r.find("\"valid\":1,\"pc\":\"0xA0012340\","), std::string::npos) << r;
    EXPECT_NE(r.find("\"fp\":\"0x00000000\",\"ra\":\"0x80011111\"}}\n"), std::string::npos) << r;
    // Sent again (the address kept, nth 1): unfrozen, the count restarts.
    EXPECT_EQ(dispatch("{\"cmd\":\"insn_freeze\"}"), "{\"id\":0,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1}\n");
    EXPECT_EQ(g_insn_log_frozen, 0u);
    EXPECT_NE(dispatch("insn_freeze_status").find("\"count\":0,\"frozen\":0,"), std::string::npos);
    // The target freeze clears the snapshot and unfreezes.
    EXPECT_EQ(dispatch("{\"cmd\":\"insn_freeze_target\",\"target\":\"0x80055550\"}"),
              "{\"id\":0,\"ok\":true,\"freeze_on_target\":\"0x80055550\"}\n");
    EXPECT_NE(dispatch("insn_freeze_snapshot").find("\"valid\":0,"), std::string::npos);
    // The target freeze takes no nth: the first match freezes.
    debug_server_dirty_break_maybe_pause(0x80055550u, &cpu);
    EXPECT_EQ(g_insn_log_frozen, 1u);
    EXPECT_NE(dispatch("insn_freeze_snapshot").find("\"valid\":1,\"pc\":\"0x80055550\""), std::string::npos);
}

// A pair is the first two arguments. The two 0xB0 records differ in their other values and still
// share one pair, while 0xA0 with the same 0x3F is a second: three records, two pairs.
TEST(BiosCallRecord, PairsCountOnceEach) {
    // The totals run for the whole process, so they are compared with their starting values. The
    // per-pair counts below are absolute and need these pairs to be unrecorded before this test.
    const uint64_t total = dbg_bioscall_record_total();
    const uint32_t unique = dbg_bioscall_record_unique();
    psx_bioscall_record(0xB0, 0x3F, 0xBFC0D800u, 1, 2, 3, 4, 0x80010000u);
    psx_bioscall_record(0xB0, 0x3F, 0xBFC0D800u, 5, 6, 7, 8, 0x80010004u);
    psx_bioscall_record(0xA0, 0x3F, 0xBFC0D000u, 0, 0, 0, 0, 0x80010008u);
    EXPECT_EQ(dbg_bioscall_record_total(), total + 3);
    EXPECT_EQ(dbg_bioscall_record_unique(), unique + 2);
    EXPECT_EQ(dbg_bioscall_record_count(0xB0, 0x3F), 2u);
    EXPECT_EQ(dbg_bioscall_record_count(0xA0, 0x3F), 1u);
    const std::string r = dispatch("bioscall_dump");
    EXPECT_NE(r.find("\"reported_total\":" + std::to_string(total + 3) + ","), std::string::npos) << r;
}

}  // namespace
