// The host's side of a lockstep match that works without a session: seat
// checks and seat mapping, boot-mode settlement, pad normalisation, the
// admit-stall limit, the scripted test pad, the exit texts and the
// turbo-loads gate.
#include <gtest/gtest.h>

#include <string>

#include "host/netplay/netplay_barrier.h"
#include "host/input/mod_pad_sources.h"
#include "host/netplay/netplay_config.h"
#include "host/turbo_loads_gate.h"
#include "mods/netplay/netplay_interface.h"
#include "mods/runtime/runtime_mods.h"

namespace {

// With no session there is no peer to wait for, so both admits must return; a barrier that waited
// would hang the test run. The tick staying at 0 shows that such calls simulate nothing.
TEST(NetplayBarrier, WithoutASessionTheBarrierReturnsAtOnce) {
    ASSERT_EQ(psx_netplay_active(), 0);
    netplay_barrier_admit(-1);
    netplay_barrier_admit(0xFFFF);
    EXPECT_EQ(psx_netplay_sim_tick(), 0);
}

TEST(NetplayBarrier, SeatRefusalTexts) {
    char out[160];
    EXPECT_EQ(netplay_seat_refusal(0, 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(netplay_seat_refusal(3, 2, out, sizeof out), 1);
    EXPECT_STREQ(out,
                 "Netplay needs a pad or the keyboard: port 2 is set to a GunCon. Change the controller for that port "
                 "and start again.");
    EXPECT_EQ(netplay_seat_refusal(7, 1, out, sizeof out), 1);
    EXPECT_NE(std::string(out).find("device that is not a pad"), std::string::npos);
    // The verdict does not depend on the text: with no buffer and size 0 the caller still learns
    // that the device is refused.
    EXPECT_EQ(netplay_seat_refusal(1, 1, nullptr, 0), 1);
}

TEST(NetplayBarrier, SeatMapping) {
    const int seats[3] = {0, 1, 2};
    int slot_of[8] = {};
    int error = -1;
    // Without ids, the seat number plus the shift is the slot: seats 0, 1, 2 with shift 1 take
    // slots 1, 2, 3.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 4, 1, seats, 3, slot_of, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(slot_of[0], 1);
    EXPECT_EQ(slot_of[1], 2);
    EXPECT_EQ(slot_of[2], 3);
    // With five slots the same seats leave slot 4 unfilled, which is error 4.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 5, 1, seats, 3, slot_of, &error), -1);
    EXPECT_EQ(error, 4);
    // Error 1 covers unusable arguments (1 or 33 slots, ids asked for but null), 2 a seat that
    // leads to no usable slot, 3 a slot taken twice. Seat 3 with shift 1 would be slot 4 of 4, one
    // past the end. With shift 0, seat 0 is refused.
    const struct {
        const int* ids;
        int use_ids, slots, shift;
        int seats[3];
        int count, error;
    } cases[] = {
        {nullptr, 0, 1, 1, {0, 1, 2}, 3, 1},  {nullptr, 0, 33, 1, {0, 1, 2}, 3, 1},
        {nullptr, 1, 4, 1, {0, 1, 2}, 3, 1},  {nullptr, 0, 4, 1, {0, 0, 2}, 3, 3},
        {nullptr, 0, 4, 1, {-1, 1, 2}, 3, 2}, {nullptr, 0, 4, 1, {0, 1, 3}, 3, 2},
        {nullptr, 0, 4, 0, {1, 2, 3}, 3, 0},  {nullptr, 0, 4, 0, {0, 1, 2}, 3, 2},
    };
    for (const auto& c : cases) {
        // Reset for each row, so that a call which leaves the error unwritten fails, in the row
        // that succeeds too.
        error = -1;
        EXPECT_EQ(psx_ice_hub_map_seats(c.ids, c.use_ids, c.slots, c.shift, c.seats, c.count, slot_of, &error),
                  c.error ? -1 : 0);
        EXPECT_EQ(error, c.error);
    }
    // With use_ids the seats hold ids, and an id's position in the table is its slot: 72 stands at
    // index 3, so the first seat gets slot 3. An id that is not found is error 2.
    const int ids[4] = {0, 70, 71, 72};
    const int by_id[3] = {72, 70, 71};
    EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 4, 0, by_id, 3, slot_of, &error), 0);
    EXPECT_EQ(slot_of[0], 3);
    const int unknown[3] = {72, 70, 99};
    EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 4, 0, unknown, 3, slot_of, &error), -1);
    EXPECT_EQ(error, 2);
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

TEST(NetplayBarrier, BootModeAndMismatch) {
    // The modes are compared as on or off: 7 against 1 is no difference, so the result is false.
    // True means the local mode was changed to match the session's.
    PsxNetplayBootMode session{1, 0, 7}, local{1, 0, 1};
    EXPECT_FALSE(netplay_boot_mode_settle(&session, &local));
    local.keep_intro = 1;
    EXPECT_TRUE(netplay_boot_mode_settle(&session, &local));
    EXPECT_EQ(local.keep_intro, 0);
    EXPECT_EQ(local.skip_shell, 1);
    EXPECT_FALSE(netplay_boot_mode_settle(nullptr, &local));
    // A start time of 0 means no mismatch is running, however late it is. 3999 - 1000 = 2999 is
    // short of the limit, 4000 - 1000 reaches it, and across the wrap the unsigned difference is
    // 3000 + 256 = 3256.
    EXPECT_FALSE(netplay_boot_mismatch_final(0, 9000, 3000));
    EXPECT_FALSE(netplay_boot_mismatch_final(1000, 3999, 3000));
    EXPECT_TRUE(netplay_boot_mismatch_final(1000, 4000, 3000));
    EXPECT_TRUE(netplay_boot_mismatch_final(0xFFFFFF00u, 3000, 3000));  // the clock wrapped
}

TEST(NetplayBarrier, PadNormalisation) {
    // A stick up to 23 away from 128 is centred and one 24 away is kept, hence the steps at
    // 104/105 and 151/152. Type 3 centres lx but keeps ly. The unknown type 9 becomes type 0,
    // which centres both.
    const struct {
        uint8_t type, stick, want_type, want_first, want_second;
    } cases[] = {
        {1, 104, 1, 104, 104}, {1, 105, 1, 128, 128}, {1, 151, 1, 128, 128}, {1, 152, 1, 152, 152},
        {2, 120, 2, 128, 128}, {3, 120, 3, 128, 120}, {0, 10, 0, 128, 128},  {9, 10, 0, 128, 128},
    };
    for (const auto& c : cases) {
        PsxNetPad pad{0xFFFF, c.stick, c.stick, c.stick, c.stick, c.type, 0};
        psx_netplay_normalize_pad(&pad);
        EXPECT_EQ(pad.type, c.want_type);
        EXPECT_EQ(pad.lx, c.want_first) << int(c.type) << " " << int(c.stick);
        EXPECT_EQ(pad.ly, c.want_second);
        EXPECT_EQ(pad.present, 1);
    }
    EXPECT_EQ(psx_netplay_normalize_pad(nullptr), nullptr);
}

// A mod's pad transform shapes the local sample only while the match carries
// the mod's input and this peer plays the first seat; a digital answer has
// its sticks centred.
TEST(NetplayBarrier, ModPadTransformShapesTheLocalSample) {
    // The destructor also runs when an ASSERT leaves the test early, so the transform and the plan
    // cannot shape the samples of later tests.
    struct Restore {
        ~Restore() {
            psx_mod_set_pad_transform(0, nullptr);
            mod_pad_transform_reset();
            FennrelV4::mod_runtime_reset_for_tests();
        }
    } restore;
    PsxNetplayConfig& cfg = host_netplay_config();
    const PsxNetplayConfig saved = cfg;
    cfg.slot = 0;
    cfg.host_spectates = 0;
    // The callback sets lx to 0x00, yet the sample below must show 0x80: the centring has to come
    // after the transform.
    static const PSXModPadTransform digital{24, 0x3, 1, 0, [](const PSXModPadFrame*, PSXModPadOutput* out) {
                                                out->pad_type = 0;
                                                out->lx = 0x00;
                                                return 1;
                                            }};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &digital), 1);
    EXPECT_EQ(netplay_local_sample(0xFFFF).type, 1) << "a plan without the mod's input";
    FennrelV4::RuntimeMods& r = FennrelV4::runtime_mods();
    r.netplay_view = true;
    r.committed_plan.ok = true;
    r.committed_plan.plugins = {{"test.pad", "test.pkg", "pad", false, true, false, false}};
    const PsxNetPad pad = netplay_local_sample(0xFFFF);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.lx, 0x80);
    cfg.slot = 1;
    EXPECT_EQ(netplay_local_sample(0xFFFF).type, 1) << "a peer on another seat";
    cfg = saved;
}

TEST(NetplayBarrier, AdmitStallLimit) {
    // Values outside 2000 to 600000 give the default 20000 and are not clamped, so 1999 does not
    // become 2000. Leading digits are enough, as 5000ms shows.
    const struct {
        const char* text;
        uint32_t limit;
    } cases[] = {{nullptr, 20000}, {"", 20000},       {"1999", 20000},  {"2000", 2000},
                 {"600000", 600000}, {"600001", 20000}, {"5000ms", 5000}, {"x", 20000},
                 {"99999999999999999999", 20000}};
    for (const auto& c : cases) EXPECT_EQ(netplay_admit_stall_limit_from(c.text), c.limit) << (c.text ? c.text : "null");
}

TEST(NetplayBarrier, ScriptedTestPad) {
    // Buttons are active low: 0xFFFF is nothing pressed. The third argument holds bit 14 down from
    // the start tick on, that tick included.
    EXPECT_EQ(netplay_test_input_buttons(0, 0, false, 500), 0xFFFF);
    EXPECT_EQ(netplay_test_input_buttons(0, 600, true, 599), 0xFFFF);
    EXPECT_EQ(netplay_test_input_buttons(0, 600, true, 600), 0xBFFF);
    int pressed_ticks = 0;
    for (uint32_t t = 0; t < 800; ++t) {
        const uint16_t b = netplay_test_input_buttons(0x1234, 0, false, t);
        EXPECT_EQ(b, netplay_test_input_buttons(0x1234, 0, false, t - t % 8)) << "held for eight ticks";
        if (b != 0xFFFF) {
            ++pressed_ticks;
            // ~ works on int and sets the upper bits, so the cast to 16 bits must come before the
            // count. The two pressed buttons lie among bits 4 to 7 and 12 to 15.
            EXPECT_EQ(__builtin_popcount(uint16_t(~b)), 2);
            EXPECT_EQ(uint16_t(~b) & 0x0F0F, 0);
        }
    }
    EXPECT_GT(pressed_ticks, 0);
    EXPECT_EQ(netplay_test_input_buttons(0x1234, 900, false, 800), 0xFFFF);
}

TEST(NetplayBarrier, TurboLoadsGateOpensAt40ReadingFramesOf60) {
    // The loop below leaves out the 20 multiples of 3 and frame 59, so 60 - 20 - 1 = 39 frames
    // read. The load in progress, on throughout, does not open the gate by itself.
    TurboLoadsGate gate{};
    turbo_loads_gate_reset(&gate);
    // 39 reading frames, spread over the window: still closed.
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(turbo_loads_gate_step(&gate, i % 3 != 0 && i < 59 ? 1 : 0, 1, 6)) << i;
    EXPECT_EQ(turbo_loads_gate_window_reads(&gate), 39);
    // The 40th within the window opens it.
    EXPECT_TRUE(turbo_loads_gate_step(&gate, 1, 0, 6));
    EXPECT_EQ(gate.active, 1);
    // Open, a load in progress alone keeps it open; then it lingers six
    // frames and closes, its history forgotten.
    EXPECT_TRUE(turbo_loads_gate_step(&gate, 0, 1, 6));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(turbo_loads_gate_step(&gate, 0, 0, 6)) << "linger " << i;
    EXPECT_FALSE(turbo_loads_gate_step(&gate, 0, 0, 6));
    EXPECT_EQ(gate.active, 0);
    EXPECT_EQ(turbo_loads_gate_window_reads(&gate), 0);
    // Reads older than 60 frames fall out of the window.
    for (int i = 0; i < 39; ++i) turbo_loads_gate_step(&gate, 1, 0, 6);
    // 39 reads and 21 idle frames fill the window; the next read pushes out the oldest, so the
    // count is 39 - 1 + 1 = 39.
    for (int i = 0; i < 21; ++i) turbo_loads_gate_step(&gate, 0, 0, 6);
    EXPECT_FALSE(turbo_loads_gate_step(&gate, 1, 0, 6)) << "the oldest read left as this one came";
    EXPECT_EQ(turbo_loads_gate_window_reads(&gate), 39);
    EXPECT_FALSE(turbo_loads_gate_step(nullptr, 1, 1, 6));
    EXPECT_EQ(turbo_loads_gate_window_reads(nullptr), 0);
}

TEST(NetplayBarrier, TurboLoadsOnlyOutsideMatchesSelfCheckAndRoutes) {
    const struct {
        int enabled, netplay, selfcheck, route;
        bool allowed;
    } cases[] = {{1, 0, 0, 0, true}, {0, 0, 0, 0, false}, {1, 1, 0, 0, false}, {1, 0, 1, 0, false}, {1, 0, 0, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(turbo_loads_gate_allowed(c.enabled, c.netplay, c.selfcheck, c.route), c.allowed)
            << c.enabled << c.netplay << c.selfcheck << c.route;
}

TEST(NetplayBarrier, ExitTexts) {
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    // Null means there is no text for the player, so a caller must test the result before printing
    // it.
    EXPECT_EQ(netplay_exit_reason_text("sdl_window_close"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

}  // namespace
