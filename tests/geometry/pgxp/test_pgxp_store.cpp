// The PGXP shadow store: generation wrap, deferred invalidation under
// suppression, checkpoints, address resolution, session arming and the
// allocation of the tables on first enable.
#include <cstdlib>
#include <string>

#include "pgxp_fixture.h"

using namespace pgxp_test;

namespace {

class PgxpStore : public PgxpTest {};

// A shadow counts as current while its stamp matches the generation, so raising the generation
// drops all entries at once. That works only while stamps never repeat: past FFFFFFFFh an old
// stamp could match again, so the wrap has to wipe the tables.
TEST_F(PgxpStore, GenerationWrapClearsEveryShadowAndRestartsAtOne) {
    seed_word(0x80001000u, 0x00100020u, fx(32.25), fx(16.5), 7);
    ASSERT_EQ(shadow(0, 0x80001000u).current, 1);
    // The first seed stays behind with generation 1 in its stamp, which is the number the wrap
    // restarts at. Without a wipe, entries like that one would come back to life.
    pgxp_test_set_generation(0xFFFFFFFFu);
    // Re-stamp the shadow in the last generation so that only the clear can drop it.
    seed_word(0x80001000u, 0x00100020u, fx(32.25), fx(16.5), 7);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    const Shadow s = shadow(0, 0x80001000u);
    EXPECT_EQ(s.current, 0);
    // A changed generation alone would already make `current` 0. The zero value and x are what
    // show that the entry was wiped.
    EXPECT_EQ(s.value, 0u);
    EXPECT_EQ(s.x, 0);
    uint32_t v;
    // Starts at 1 so that the check fails if the call leaves the output unwritten.
    int valid = 1;
    pgxp_test_get_gte_sxy(2, &v, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);
}

TEST_F(PgxpStore, InvalidationWaitsForTheOutermostSuppressionToEnd) {
    const uint32_t g0 = pgxp_test_generation();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    // Requested at depth 2, so the invalidation is only remembered. The inner end brings the depth
    // to 1 and must not apply it; the outer end applies it once, giving g0 + 1.
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), g0);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g0);
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g0 + 1);
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_suppress_end();  // unbalanced: nothing
    // The depth must not drop below zero, or the next begin would bring it back to 0 and suppress
    // nothing. The pending invalidation must not be applied a second time either.
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    EXPECT_EQ(pgxp_test_generation(), g0 + 1);
}

TEST_F(PgxpStore, CheckpointRollsBackExactlyAndNestedBeginIsANoOp) {
    // Two RAM words and one scratchpad word. Only the first is seeded here, so the rollback has to
    // restore an entry with precise data as well as entries this test has not filled.
    const uint32_t a[3] = {0x80002000u, 0x80002004u, 0x1F800010u};
    seed_word(a[0], 0x00050005u, fx(5.5), fx(5.25), 3);
    const Shadow before0 = shadow(0, a[0]), before1 = shadow(0, a[1]), before2 = shadow(0, a[2]);
    const Shadow reg_before = shadow(1, 9);
    const uint32_t g0 = pgxp_test_generation();

    pgxp_checkpoint_begin();
    seed_reg(8, 0x80003000u, 0x00070007u, fx(7.75), fx(7.5), 9);
    // The steps up to the invalidation change each kind of state the checkpoint covers: memory
    // shadows, a register shadow and the generation.
    for (uint32_t addr : a) psx_pgxp_store(nullptr, SW(8), addr, 0x00070007u);
    psx_pgxp_load(nullptr, LW(9), a[1], 0x00070007u);
    pgxp_invalidate_all();
    // Makes sure there is something to undo; otherwise the comparisons after the rollback could
    // pass without one. The word is readable even though the invalidation has made the entry
    // stale.
    ASSERT_EQ(shadow(0, a[0]).value, 0x00070007u);

    pgxp_checkpoint_begin();  // nested: neither begin nor rollback acts
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_generation(), g0 + 1);
    EXPECT_EQ(shadow(0, a[0]).value, 0x00070007u);

    pgxp_checkpoint_rollback();
    // The generation has to come back along with the entries. The restored stamps belong to g0,
    // and at g0 + 1 the seeded word would read as not current.
    EXPECT_EQ(pgxp_test_generation(), g0);
    const Shadow* before[3] = {&before0, &before1, &before2};
    for (int i = 0; i < 3; ++i) {
        const Shadow s = shadow(0, a[i]);
        EXPECT_EQ(s.current, before[i]->current) << i;
        EXPECT_EQ(s.value, before[i]->value) << i;
        EXPECT_EQ(s.x, before[i]->x) << i;
        EXPECT_EQ(s.flags, before[i]->flags) << i;
    }
    const Shadow reg = shadow(1, 9);
    EXPECT_EQ(reg.current, reg_before.current);
    EXPECT_EQ(reg.value, reg_before.value);
}

TEST_F(PgxpStore, AddressesResolveToTheirWordAndMirrorsShareEntries) {
    // A halfword in the scratchpad resolves to the word holding it.
    seed_word(0x1F800000u, 0x12345678u, fx(1.5), fx(2.5), 0);
    // 1F800002h is the upper half of the word at 1F800000h, so the lookup drops the low two
    // address bits.
    EXPECT_EQ(shadow(0, 0x1F800002u).value, 0x12345678u);
    // The I/O range has no shadow.
    EXPECT_FALSE(shadow(0, 0x1F801810u).found);
    // A store to an address without a shadow must be ignored, not redirected to some other entry.
    psx_pgxp_store(nullptr, SW(0), 0x1F801810u, 5);
    EXPECT_FALSE(shadow(0, 0x1F801810u).found);
    // With 2 MiB of RAM, 0 and 200000h are one word.
    g_psx_ram_mask = 0x1FFFFFu;
    // Under the mask 1FFFFFh both 80000100h and 00200100h reduce to 100h, so the entry seeded
    // through one address is found through the other.
    seed_word(0x80000100u, 0xABCD0001u, fx(1.25), fx(-1.5), 0);
    const Shadow m = shadow(0, 0x00200100u);
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(m.value, 0xABCD0001u);
    // The wider mask keeps bit 21, so 00200100h now resolves to 200100h, an entry of its own.
    g_psx_ram_mask = 0x7FFFFFu;
    EXPECT_NE(shadow(0, 0x00200100u).value, 0xABCD0001u);
}

TEST_F(PgxpStore, ArmingCombinesCullingEnvironmentAndVeto) {
    struct Row {
        const char* env;  // nullptr: unset
        int veto;
        int correction;
        int culling;
    };
    // Culling comes on in one row only: the variable is "1", nothing vetoes it and correction is
    // on. Taking away any one of the three turns it off.
    const Row rows[] = {
        {"0", 0, 1, 0}, {"1", 0, 1, 1}, {"1", 1, 1, 0}, {"1", 0, 0, 0}, {nullptr, 0, 1, 0}, {"", 0, 1, 0},
    };
    for (const Row& r : rows) {
        if (r.env) ::setenv("PSX_PGXP_CULLING", r.env, 1);
        else ::unsetenv("PSX_PGXP_CULLING");
        PgxpArmInput in{};
        in.geometry_correction = r.correction;
        in.culling_veto = r.veto;
        PgxpArmReport rep{};
        const PgxpArmResult res = psx_pgxp_session_arm(&in, &rep);
        const std::string at = std::string("env ") + (r.env ? r.env : "unset") + " veto " + std::to_string(r.veto);
        EXPECT_EQ(pgxp_culling(), r.culling) << at;
        // Shifting without a mask compares the whole upper half of word2, so no other bit may be
        // set there. Correction is checked as bit 0 of word1 alone.
        EXPECT_EQ(res.word2 >> 32, uint64_t(r.culling)) << at;
        EXPECT_EQ(res.word1 & 1u, uint64_t(r.correction)) << at;
        EXPECT_EQ(gte_geometry_correction_enabled(), r.correction) << at;
        // The report keeps "unset" (-1) apart from "set to 0" (0), although both leave culling
        // off.
        EXPECT_EQ(rep.env_culling, r.env ? (r.env[0] == '1' ? 1 : 0) : -1) << at;
    }
}

TEST_F(PgxpStore, ArmingLayersEnvironmentConfiguredSettingAndModRequest) {
    ::unsetenv("PSX_PGXP_CULLING");
    // One input is reused and altered from step to step, so each arming builds on the fields set
    // before it and the steps cannot be reordered.
    PgxpArmInput in{};
    in.mods_only = 1;
    in.geometry_correction = 1;
    psx_pgxp_session_arm(&in, nullptr);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0) << "mods only, no request";
    pgxp_mod_request(1, 1, 1);
    psx_pgxp_session_arm(&in, nullptr);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_EQ(pgxp_culling(), 1);
    // Arming consumes the request, so a later arming needs a new one.
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request is taken";
    // The configured flag is what gives the 0 its weight: the same request for correction that won
    // before now loses.
    in.geometry_correction_configured = 1;
    in.geometry_correction = 0;
    pgxp_mod_request(1, 0, 0);
    psx_pgxp_session_arm(&in, nullptr);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0) << "the player's configured setting wins";
    // The first switch overrides the setting, which is still configured as 0; -1 leaves the second
    // switch unset.
    psx_pgxp_set_switches(1, -1);
    in.tolerance = 2.0f;
    in.tolerance_present = 1;
    PgxpArmReport rep{};
    psx_pgxp_session_arm(&in, &rep);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1) << "the environment wins";
    EXPECT_EQ(rep.env_geometry_correction, 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 2.0f);
    // The input still holds 2.0, but without the present flag it is ignored, and arming goes back
    // to 0.5 instead of keeping the value of the previous session.
    in.tolerance_present = 0;
    psx_pgxp_session_arm(&in, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    // The switches are held outside the arming input and would override the settings of later
    // armings, so both go back to unset.
    psx_pgxp_set_switches(-1, -1);
}

// Runs last in the file: it frees the tables that the other tests share.
TEST_F(PgxpStore, TablesAreAllocatedOnFirstEnableOnlyAndAFailureIsToldOnce) {
    // Tracking is switched off before the tables are freed, so that nothing uses them afterwards.
    pgxp_set_enabled(0);
    pgxp_test_release_tables();
    gte_precision_test_release_tables();
    // Changing settings while tracking is off must not allocate anything; the two checks that
    // follow depend on this.
    pgxp_set_cpu_mode(1);
    pgxp_set_tolerance(1.0f);
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_test_table_allocated(), 0);
    EXPECT_EQ(gte_precision_test_table_allocated(), 0);

    pgxp_test_fail_allocations(1);
    gte_precision_test_fail_allocations(1);
    testing::internal::CaptureStdout();
    // Both attempts fail, but only the first may print. The exact comparison of the output below
    // would catch a repeated message.
    pgxp_set_enabled(1);
    pgxp_set_enabled(1);
    gte_geometry_correction_set(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    const std::string shadow_msg = "fennrel: precise geometry unavailable (could not allocate 153 MiB)\n";
    const std::string table_msg = "fennrel: precise geometry unavailable (could not allocate 64 MiB)\n";
    EXPECT_EQ(out, shadow_msg + table_msg);

    pgxp_test_fail_allocations(0);
    gte_precision_test_fail_allocations(0);
    // An earlier failure must not block a later attempt: once memory can be had again, the same
    // call allocates the table and tracking becomes active.
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_table_allocated(), 1);
    EXPECT_EQ(pgxp_active(), 1);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_precision_test_table_allocated(), 1);
}

}  // namespace
