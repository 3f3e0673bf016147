// Dirty pages, the text image and the overlay watch.
#include <cstdlib>
#include <cstring>

#include "core/bus/dirty_ram.h"
#include "core/cpu/interpreter.h"
#include "core/bus_fixture.h"
#include "native/native_services.h"

namespace {

using fennrel_test::BusTest;

class DirtyRam : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        g_text_image_lo = 0x10000u;
        g_overlay_region_floor = 0x00800000u;
    }
    static uint8_t* ram() { return memory_get_ram_ptr(); }
};

TEST_F(DirtyRam, BitmapWordsFollowRamSize) {
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    uint32_t words[64];
    for (uint32_t i = 0; i < 64; ++i) words[i] = i + 1;
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 64);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 16u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap()[0], 1u);
    dirty_ram_set_bitmap_words(words, 2);
    EXPECT_EQ(dirty_ram_get_bitmap_word(2), 0u);

    boot(true);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 64u);
    dirty_ram_set_bitmap_words(words, 64);
    EXPECT_EQ(dirty_ram_get_bitmap_word(63), 64u);
}

TEST_F(DirtyRam, MarkRangesClipToRam) {
    struct Case {
        uint32_t first, length;
        uint32_t word, bits;  // expected non-zero bitmap word and its value (bits 0: nothing marked)
    };
    const Case cases[] = {
        {0x1FF000, 0x3000, 15, 0x80000000u},   // only page 0x1FF with 2 MiB
        {0x80001000u, 0x2001, 0, 0xEu},        // KSEG0 alias, pages 1..3
        {0x1FFFF0, 0xFFFFFFFFu, 15, 0x80000000u},  // end overflows
        {0x200000, 0x1000, 0, 0},              // at the RAM size: nothing
        {0x1000, 0, 0, 0},                     // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        dirty_ram_reset_for_boot();
        const uint32_t gen = g_dirty_ram_code_gen;
        dirty_ram_mark_executable_range(c.first, c.length);
        uint32_t total = 0;
        for (uint32_t i = 0; i < 64; ++i) total += __builtin_popcount(dirty_ram_get_bitmap_word(i));
        EXPECT_EQ(total, uint32_t(__builtin_popcount(c.bits)));
        EXPECT_EQ(dirty_ram_get_bitmap_word(c.word), c.bits);
        EXPECT_EQ(g_dirty_ram_code_gen, gen + (c.bits ? 1 : 0));
    }
}

TEST_F(DirtyRam, DirtyAddressClasses) {
    g_text_image_lo = 0x20000u;
    g_overlay_region_floor = 0x100000u;
    dirty_ram_mark_executable_range(0x50000, 4);
    struct Case {
        uint32_t address;
        int dirty;
    };
    const Case cases[] = {
        {0x80001000u, 0},  // kernel area, clean page
        {0x80010000u, 1},  // between 64 KiB and the text image
        {0xA001FFFCu, 1},
        {0x80020000u, 0},  // static text
        {0x80050000u, 1},  // marked page, any alias
        {0xA0050FFCu, 1},
        {0x00051000u, 0},
        {0x800FFFFCu, 0},
        {0x80100000u, 1},  // overlay floor and above
        {0x801FFFFCu, 1},
        {0x80300000u, 1},  // mirror of 0x100000 with 2 MiB
        {0x1F800000u, 0},  // scratchpad: not RAM
        {0xBFC00000u, 0},  // ROM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty);
    }
    // Game start drops the static text pages' marks, never the overlay region's.
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x80050000u), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80100000u), 1);
}

// A page memo answers as the dirty pages do: after any change of them (a
// baseline clean-up, a mark, a restore) it looks again, and bounds that do
// not lie on page edges are never taken for a whole page.
TEST_F(DirtyRam, PageMemoFollowsEveryChangeOfTheDirtyPages) {
    g_text_image_lo = 0x20000u;
    g_overlay_region_floor = 0x100000u;
    dirty_ram_mark_executable_range(0x50000, 4);
    DirtyRamPageMemo memo{0xFFFFFFFFu, 0};
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80050000u, &memo), 1);
    EXPECT_EQ(memo.page, 0x50u);
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80050FFCu, &memo), 1);
    dirty_ram_clear_image_baseline();  // the static text's marks go
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80050000u, &memo), 0);
    dirty_ram_mark_executable_range(0x50000, 4);
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80050000u, &memo), 1);
    uint32_t clean[64] = {};
    dirty_ram_set_bitmap_words(clean, 64);  // a restore with no dirty pages
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80050000u, &memo), 0);

    // The overlay floor inside a page: only its part at and above the floor is dirty.
    g_overlay_region_floor = 0x100800u;
    DirtyRamPageMemo mid{0xFFFFFFFFu, 0};
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80100800u, &mid), 1);
    EXPECT_EQ(dirty_ram_is_dirty_memo(0x80100000u, &mid), 0);
}

TEST_F(DirtyRam, KernelStoresMarkPageOnce) {
    psx_write_word(0x80003000u, 5);
    EXPECT_EQ(dirty_ram_is_dirty(0x80003FFCu), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80004000u), 0);
    dirty_ram_clear_image_baseline();  // kernel pages are not part of the baseline
    EXPECT_EQ(dirty_ram_is_dirty(0x80003000u), 1);
}

TEST_F(DirtyRam, ForceInterpSwitches) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    setenv("PSX_SHELLWIN_INTERP", "yes", 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8000FFFCu), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000u), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x1000u), 1);
}

TEST_F(DirtyRam, ShellWindowSwitch) {
    setenv("PSX_SHELLWIN_INTERP", "1", 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80030000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8005AFFCu), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8005B000u), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x8002FFFCu), 0);
}

class TextImage : public DirtyRam {
protected:
    static constexpr uint32_t kBase = 0x20000, kSize = 0x3000;
    void SetUp() override {
        DirtyRam::SetUp();
        g_text_image_lo = kBase;
        for (uint32_t i = 0; i < kSize; ++i) image[i] = uint8_t(i * 13 + 1);
        std::memcpy(ram() + kBase, image, kSize);
        dirty_ram_register_text_image(kBase, image, kSize);
    }
    uint8_t image[kSize];
};

TEST_F(TextImage, RegistrationBounds) {
    uint32_t lo = 0, hi = 0;
    EXPECT_EQ(dirty_ram_text_image_range(&lo, &hi), 1);
    EXPECT_EQ(lo, kBase);
    EXPECT_EQ(hi, kBase + kSize);
    dirty_ram_register_text_image(0x1FF000, image, kSize);  // clipped at the RAM end
    dirty_ram_text_image_range(&lo, &hi);
    EXPECT_EQ(hi, 0x200000u);
    dirty_ram_register_text_image(0x200000, image, kSize);  // ignored
    dirty_ram_register_text_image(0x1000, nullptr, kSize);  // ignored
    dirty_ram_register_text_image(0x1000, image, 0);        // ignored
    dirty_ram_text_image_range(&lo, &hi);
    EXPECT_EQ(lo, 0x1FF000u);
}

TEST_F(TextImage, SameValueStoreKeepsNativeWithoutCompare) {
    uint32_t same;
    std::memcpy(&same, image + 0x100, 4);
    psx_write_word(0x80020100u, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x20100u), 1);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 0u);
}

TEST_F(TextImage, DivergedPageRefusedUntilBlessed) {
    psx_write_byte(0x80021010u, uint8_t(image[0x1010] ^ 0xFF));
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 1);
    // Within 256 bytes of the change: diverged and refused; the mark is sticky.
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 0);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 1u << 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x21800u), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);
    // Other pages and addresses outside the image are unaffected.
    EXPECT_EQ(dirty_ram_text_native_ok(0x20000u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x40000u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000u), 0);  // below the text image: dirty

    // Host code rewrote the text: blessing the new bytes lets native code run again.
    dirty_ram_text_bless(0x21010u, ram() + 0x21010, 1);
    EXPECT_EQ(image[0x1010], ram()[0x21010]);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1);
}

TEST_F(TextImage, RangeChecks) {
    const DirtyRamRange inside[] = {{0x20000, 0x100}, {0x21000, 0x1000}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(inside, 2), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(inside, 0), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 1), 0);

    const DirtyRamRange crossing[] = {{0x22F00, 0x200}};
    const DirtyRamRange empty[] = {{0x20000, 0}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(crossing, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

    psx_write_byte(0x80021234u, uint8_t(image[0x1234] + 1));
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(inside, 2), 0);
    uint64_t count = 0;
    uint32_t rec[5];
    dirty_ram_text_exact_mismatch_stats(&count, rec);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rec[0], 0x21000u);
    EXPECT_EQ(rec[1], 0x1000u);
    EXPECT_EQ(rec[2], 0x21234u);
    EXPECT_EQ(rec[3], uint32_t(uint8_t(image[0x1234] + 1)));
    EXPECT_EQ(rec[4], image[0x1234]);
    // Written back to the image's value: the compare passes again.
    psx_write_byte(0x80021234u, image[0x1234]);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(inside, 2), 1);
}

TEST_F(TextImage, ForeignSourcePages) {
    std::vector<uint8_t> source(image, image + kSize);
    source[0x2004] ^= 1;
    uint32_t first = 0;
    EXPECT_EQ(dirty_ram_text_note_source_image(source.data(), kSize, kBase, &first), 1u);
    EXPECT_EQ(first, 0x22000u);
    EXPECT_EQ(dirty_ram_text_foreign_pages(), 1u);
    EXPECT_EQ(dirty_ram_text_foreign_bitmap_word(1), 1u << 2);
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000u), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1);
    const DirtyRamRange r[] = {{0x21F00, 0x200}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(r, 1), 0);
    // A source as large as RAM clears the foreign state.
    std::vector<uint8_t> whole(0x200000);
    EXPECT_EQ(dirty_ram_text_note_source_image(whole.data(), uint32_t(whole.size()), 0, &first), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000u), 1);
}

TEST_F(TextImage, ResyncAfterRestore) {
    psx_write_byte(0x80021000u, uint8_t(image[0x1000] ^ 1));
    ASSERT_EQ(dirty_ram_text_native_ok(0x21000u), 0);
    // A restore brought back RAM that matches page 1 but differs on page 2.
    ram()[0x21000] = image[0x1000];
    ram()[0x22FFF] ^= 0x80;
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 2);
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x22F00u), 0);
}

TEST_F(DirtyRam, OverlayWatchGenerations) {
    overlay_watch_set_range(0x80030000u, 0x2000);
    const uint32_t before = overlay_watch_pagegen_sum(0x30000, 0x2000);
    psx_write_word(0x80034000u, 1);  // unwatched page
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), before);
    psx_write_byte(0x80031FFFu, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), before + 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x31000, 1), before + 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x200000, 4), 0u);
    overlay_watch_clear_range(0x31000, 0x1000);
    psx_write_byte(0x80031000u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), before + 1);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x30000, 0x2000), before + 3);
}

// A watched range moves its page's generation only when a store reaches one
// of the words it covers: data stored beside it in the same page leaves the
// generation (and every validation made of it) alone, and a later restore
// still moves every page.
TEST_F(DirtyRam, OverlayWatchGenerationMovesOnlyForCoveredWords) {
    // The range covers 0x50104..0x5010A: words 0x50104 and 0x50108.
    overlay_watch_set_range(0x80050104u, 7);
    struct Case {
        const char* what;
        uint32_t address;
        unsigned width;
        bool moves;
    };
    const Case cases[] = {
        {"first covered word", 0x80050104u, 4, true},
        {"last covered word, its last byte", 0x8005010Bu, 1, true},
        {"half in the range's last word", 0x8005010Au, 2, true},
        {"byte of the range through KSEG1", 0xA0050106u, 1, true},
        {"word just before the range", 0x80050100u, 4, false},
        {"word just after the range", 0x8005010Cu, 4, false},
        {"byte just before the range", 0x80050103u, 1, false},
        {"word far away in the same page", 0x80050F00u, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = overlay_watch_pagegen_sum(0x50000, 0x1000);
        if (c.width == 4)
            psx_write_word(c.address, 0x12345678u);
        else if (c.width == 2)
            psx_write_half(c.address, 0x1234u);
        else
            psx_write_byte(c.address, 0x12u);
        EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x1000), before + (c.moves ? 1u : 0u));
    }
    // A second range in the page adds its words; clearing the page forgets both.
    overlay_watch_set_range(0x50800, 4);
    uint32_t before = overlay_watch_pagegen_sum(0x50000, 0x1000);
    psx_write_word(0x80050800u, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x1000), before + 1);
    overlay_watch_clear_range(0x50000, 0x1000);
    before = overlay_watch_pagegen_sum(0x50000, 0x1000);
    psx_write_word(0x80050800u, 2);
    psx_write_word(0x80050104u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x1000), before);
    // Watched again with a range elsewhere in the page: the old words stay forgotten.
    overlay_watch_set_range(0x50400, 4);
    psx_write_word(0x80050104u, 3);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x1000), before);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x1000), before + 1);
}

// A store into a word one of the per-PC tables marks clears the page's
// slices of every table (and only that page's); a store beside the marked
// words (data in a code page) leaves them.
TEST_F(DirtyRam, WriteIntoMarkedWordClearsExecutedSlicesOfPage) {
    const uint32_t page = 0x40;
    struct Case {
        const char* what;
        uint32_t address;  // the store's address
        bool clears;
    };
    const Case cases[] = {
        {"executed word", 0x80040010u, true},
        {"last executed word of the page", 0x80040FFCu, true},
        {"byte of an executed word", 0x80040FFFu, true},
        {"word entered by the dispatch", 0x80040180u, true},
        {"word entered through one segment only", 0x80040204u, true},
        {"unmarked word beside the code", 0x80040800u, false},
        {"unmarked byte beside the code", 0x80040281u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
        g_dirty_ram_exec_pc_bitmap[page * 32] = 0xFFFFFFFFu;
        g_dirty_ram_exec_pc_bitmap[page * 32 + 31] = 1u << 31;
        g_dirty_ram_exec_pc_bitmap[page * 32 + 32] = 7;  // next page
        g_dirty_ram_dispatch_pc_bitmap[page * 32 + 3] = 1;
        g_dirty_ram_dispatch_seg_bitmap[1][page * 32 + 3] = 1;
        g_dirty_ram_dispatch_seg_bitmap[2][page * 32 + 4] = 2;
        if ((c.address & 3u) != 0)
            psx_write_byte(c.address, 0);
        else
            psx_write_word(c.address, 0);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32], c.clears ? 0u : 0xFFFFFFFFu);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32 + 31], c.clears ? 0u : 1u << 31);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 32 + 32], 7u);
        EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[page * 32 + 3], c.clears ? 0u : 1u);
        EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1][page * 32 + 3], c.clears ? 0u : 1u);
        EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2][page * 32 + 4], c.clears ? 0u : 2u);
        EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), c.clears ? 0u : 1u << (page & 31));
        // Nothing of the case stays for the next one or the next test.
        std::memset(&g_dirty_ram_exec_pc_bitmap[page * 32], 0, 33 * 4);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[page * 32], 0, 32 * 4);
        for (auto& seg : g_dirty_ram_dispatch_seg_bitmap) std::memset(&seg[page * 32], 0, 32 * 4);
        g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
        psx_interp_forget_marks();
    }
}

TEST_F(DirtyRam, BootClearsEverything) {
    dirty_ram_mark_executable_range(0x40000, 0x1000);
    overlay_watch_set_range(0x40000, 0x1000);
    psx_write_word(0x80040000u, 1);
    dirty_ram_reset_for_boot();
    EXPECT_EQ(dirty_ram_is_dirty(0x40000), 0);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x1000), 0u);
    psx_write_word(0x80040000u, 2);  // no longer watched
    EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x1000), 0u);
}

}  // namespace
