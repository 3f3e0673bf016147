// Cull-site registries: the cap message, KSEG aliases, sorting and
// duplicates, the record tables, the sxy renumbering, the immediates, and
// the refusal of mod tables that break their rules.
#include <vector>

#include "ws_fixture.h"

namespace {

using namespace ws_test;

TEST_F(WsTest, ThreeHundredSitesKeepTheFirst256WithTheMessage) {
    std::vector<uint32_t> sites;
    for (uint32_t i = 0; i < 300; ++i) sites.push_back(0x80050000u - 4 * i);  // descending
    testing::internal::CaptureStderr();
    gpu_ws_set_cull_screen_x_sites(sites.data(), 300);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the "
                       "cap stay vanilla in interpreted code\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[0]), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[255]), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(sites[256]), 0);  // cut before sorting
    // The bias-lower list is cut silently.
    testing::internal::CaptureStderr();
    gpu_ws_set_bias_lower_cull_sites(sites.data(), 300);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(sites[256]), 0);
}

TEST_F(WsTest, KsegAliasesAreOneSite) {
    const uint32_t kuseg = 0x00012340u, kseg0 = 0x80012340u, kseg1 = 0xA0012340u;
    const uint32_t list[] = {kseg0, kuseg, 0x80000010u};
    gpu_ws_set_explicit_cull_sites(nullptr, 0, list, 3, nullptr, 0);
    EXPECT_EQ(psx_ws_is_cull_slti_site(kseg1), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(kuseg), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x10u), 1);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x14u), 0);
    EXPECT_EQ(psx_ws_is_cull_bias_site(kseg0), 0);  // the empty lists match nothing
    EXPECT_EQ(psx_ws_is_cull_range_site(kseg0), 0);
    // A site list switches the interpreter's hooks on for the site pages
    // only; clearing it switches them off; automatic culling hooks every page.
    EXPECT_EQ(psx_interp_widescreen_hooks(), 2);
    EXPECT_EQ(g_psx_ws_site_pages[0x12], 1);
    EXPECT_EQ(g_psx_ws_site_pages[0x13], 0);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(psx_interp_widescreen_hooks(), 1);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(psx_interp_widescreen_hooks(), 0);
}

TEST_F(WsTest, SxyCountsOfThreeFiveFourStoreTwoSites) {
    const int32_t counts[] = {3, 5, 4};
    std::vector<uint32_t> fa(12), fe(12), regs(12);
    for (uint32_t i = 0; i < 12; ++i) {
        fa[i] = 0x80040000u + 4 * i;
        fe[i] = 0x01000024u + i;
        regs[i] = 8 + i;
    }
    const uint32_t ca[] = {0x80041000u, 0x80041100u, 0x80041200u};
    const uint32_t ce[] = {0x10400005u, 0x10400006u, 0x10400007u};
    gpu_ws_set_sxy_cull_sites(counts, fa.data(), fe.data(), regs.data(), ca, ce, 3);
    EXPECT_EQ(gpu_ws_sxy_cull_site_count(), 2);
    // The folds of the third input site answer as site 1: their words in RAM.
    for (uint32_t k = 0; k < 4; ++k) psx_write_word(fa[8 + k], fe[8 + k]);
    psx_write_word(ca[2], ce[2]);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(fa[9], fe[9], sxy_fold_word), regs[9]);
    // A changed fold word elsewhere in the site: no register.
    psx_write_word(fa[10], 0);
    EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(fa[9], fe[9], sxy_fold_word), 0u);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(gpu_ws_sxy_cull_site_count(), 0);
}

TEST_F(WsTest, RecordTablesMatchAddressAndInstruction) {
    const uint32_t a[] = {0x80040000u}, w[] = {0x0109502Au};  // SLT t2, t0, t1
    const int32_t keep[] = {7};
    gpu_ws_set_cull_keep_sites(a, w, keep, 1);
    uint32_t out = 99;
    EXPECT_EQ(psx_ws_cull_keep_site(0x00040000u, w[0], 1, &out), 1);
    EXPECT_EQ(out, 1u);  // m = 0: the game's own result
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, w[0] + 1, 1, &out), 0);  // code changed
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, w[0], 0, &out), 1);
    EXPECT_EQ(out, 1u);  // stored as 1
    EXPECT_EQ(psx_ws_cull_keep_site(0x80040000u, w[0], 0, nullptr), 1);
}

TEST_F(WsTest, ImmediatesChangeOnlyTheTableGiven) {
    const uint32_t heights[] = {200, 208, 216};
    gpu_ws_set_cull_imms(nullptr, 0, heights, 3);
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
    // Width 320 with height 216 makes a function a screen cull; 224 no longer counts.
    const uint32_t words_216[] = {0x2908'0140u, 0x2908'00D8u};  // SLTI t0, t0, 320 ; SLTI t0, t0, 216
    const uint32_t words_224[] = {0x2908'0140u, 0x2908'00E0u};
    EXPECT_EQ(psx_ws_func_has_screen_cull(words_216, 2), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(words_224, 2), 0);
}

TEST_F(WsTest, ModTablesThatBreakTheRulesAreRefused) {
    const uint32_t blez_s0 = 0x1A000004u;  // BLEZ s0
    const uint32_t bgtz_s0 = 0x1E000004u;  // BGTZ s0
    const uint32_t beq = 0x12000004u;      // BEQ s0, zero: not an NCLIP branch
    const uint32_t good_a[] = {0x80040000u}, good_w[] = {blez_s0};
    ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(good_a, good_w, 1), 1);
    struct Case {
        const char* name;
        uint32_t address, word;
        int32_t n;
        const char* message;
    } zero_cases[] = {
        {"unaligned", 0x80040002u, blez_s0, 1, "an address is not a multiple of 4"},
        {"BLEZ on $zero", 0x80040000u, 0x18000004u, 1, "an instruction is not BLEZ on a register"},
        {"too many", 0x80040000u, blez_s0, 257, "more than 256 sites"},
    };
    for (const Case& c : zero_cases) {
        std::vector<uint32_t> a(size_t(c.n > 0 ? c.n : 1), c.address), w(a.size(), c.word);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(a.data(), w.data(), c.n), 0) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("[widescreen] native-wide NCLIP zero sites refused: ") + c.message + "\n")
            << c.name;
    }
    // Missing arrays for a non-empty table.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 2), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused: missing arrays"), std::string::npos);
    // An NCLIP site must be a sign branch.
    const uint32_t a[] = {0x80040100u, 0x80040104u}, w_bad[] = {bgtz_s0, beq}, w_ok[] = {bgtz_s0, blez_s0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(a, w_bad, 2), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(a, w_ok, 2), 1);
    // The previous-frame call must name an installed site.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(a[1], blez_s0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(a[1], bgtz_s0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("NCLIP previous-frame site refused"), std::string::npos);
    // Masked-reject tables past the cap are refused, the previous one kept.
    const uint32_t ma[] = {0x80040200u}, mw[] = {0x14400003u}, mm[] = {0x4u};
    ASSERT_EQ(gpu_ws_set_masked_reject_sites(ma, mw, mm, 1), 1);
    std::vector<uint32_t> big(300, 0x80040300u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(big.data(), big.data(), big.data(), 300), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[widescreen] masked_reject sites refused: 300 sites exceed the cap of 256\n");
    wide(WS_MODE_NATIVE_WIDE);
    gameplay();
    EXPECT_EQ(psx_ws_masked_reject_site(ma[0], mw[0], 0x3, 1), 0);  // the old table: only bit 2 rejects
    EXPECT_EQ(psx_ws_masked_reject_site(ma[0], mw[0], 0x4, 0), 1);
}

}  // namespace
