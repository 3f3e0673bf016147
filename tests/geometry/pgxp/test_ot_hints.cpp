// Native-draw ordering-table hints: the window, alignment and tag order.
#include <gtest/gtest.h>

#include "geometry/gte.h"

namespace {

// Hints and window outlive a single test, so they are cleared on both sides and the first test can
// rely on starting with no window.
class OtHints : public ::testing::Test {
  protected:
    void SetUp() override { psx_kv_test_reset_ot_hints(); }
    void TearDown() override { psx_kv_test_reset_ot_hints(); }
};

constexpr uint32_t kCode = 0x45444F43u, kGlow = 0x574F4C47u, kBox = 0x5F584F42u;

TEST_F(OtHints, NotesCountOnlyAlignedInsideTheGamesWindow) {
    psx_kv_note_wood_batch_ot(0x800A8010u);
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0u) << "no window configured";
    psx_kv_set_ot_hint_window(0x800A8000u);
    // In order: inside the window but not a multiple of four, one word past its end, one word
    // before its start, and a good offset without the 0x80000000 bits.
    for (uint32_t bad : {0x800A8012u, 0x800B0000u, 0x800A7FFCu, 0x000A8010u}) {
        psx_kv_note_wood_batch_ot(bad);
        psx_kv_note_sibling_ot_hint(bad);
    }
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_kv_sibling_ot_hint(), 0u);
    // The last and first words of the window both count, so it spans 0x8000 bytes from its base.
    psx_kv_note_wood_batch_ot(0x800AFFFCu);
    psx_kv_note_sibling_ot_hint(0x800A8000u);
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0x800AFFFCu);
    EXPECT_EQ(psx_kv_sibling_ot_hint(), 0x800A8000u);
}

TEST_F(OtHints, TaggedNotesWinInCodeGlowBoxOrder) {
    psx_kv_set_ot_hint_window(0x800A8000u);
    psx_kv_note_wood_batch_ot_tagged(0x800A8100u, kBox);
    psx_kv_note_wood_batch_ot_tagged(0x800A8200u, kGlow);
    // The tag's rank decides here, since box was noted first and would otherwise still stand.
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0x800A8200u);
    psx_kv_note_wood_batch_ot_tagged(0x800A8300u, kCode);
    psx_kv_note_wood_batch_ot(0x800A8400u);  // a later plain note
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0x800A8300u);
    psx_kv_note_wood_batch_ot_tagged(0x800A8500u, 0x12345678u);  // unknown tag: plain
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0x800A8300u);
}

TEST_F(OtHints, AnUnalignedWindowLeavesNone) {
    // The base is a multiple of four, yet that is not aligned enough for a window, so even a note
    // at the base itself is dropped.
    psx_kv_set_ot_hint_window(0x800A8004u);
    psx_kv_note_wood_batch_ot(0x800A8004u);
    EXPECT_EQ(psx_kv_wood_batch_ot(), 0u);
}

}  // namespace
