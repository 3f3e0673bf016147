// The on-screen display: message wrapping and sizes, expiry on its clock,
// the volume bar, the badge's clear-pending present, the composition's scale,
// the save-state notices' words, and a rendered notice against a checked-in
// picture.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "present/host_font.h"
#include "menu/osd.h"
#include "menu/savestate_notices.h"
#include "test_artefact.h"

namespace {

// Exercises the on-screen display through its global C interface, with time supplied by a counter
// that the tests advance by hand. Messages, volume bar and recording badge are first examined as
// separate images, then blended into whole frames, and one complete frame is compared with a
// stored picture. A present is part of the cycle: after something disappears the display asks for
// one more, and host_osd_present_done() settles it. The closing tests turn to the font, down to
// reading the program's sources for texts it could not draw.
uint32_t g_now = 1000;
uint32_t fake_clock() { return g_now; }

// The display is global, so each test begins from a reset, with the counter back at 1000 and
// installed as the clock. The clock is set after the reset.
struct OsdTest : ::testing::Test {
    void SetUp() override {
        host_osd_reset();
        g_now = 1000;
        host_osd_set_clock(fake_clock);
    }
};

// Fetching the image is what lays out the current text, so this is called after a push. The pixels
// are not needed, and the sizes start at 0 for the case that nothing is shown.
std::pair<int, int> text_size() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    host_osd_image(&px, &w, &h);
    return {w, h};
}

TEST_F(OsdTest, MessagesWrapIntoAtMostThreeLines) {
    struct Case {
        std::string text;
        int w, h;
    };
    // A character cell is 16 pixels wide with 8 pixels added to the whole, and lines add 20 rows
    // to a base of 4: 24, 44 and 64 for one, two and three. A line holds at most 38 characters,
    // 616 pixels. The hotkey text would fit two lines of 35 and 31 if words were simply filled in;
    // the three lines expected here come from the break after the colon. In the counting text "
    // eight" would make 39, so it moves down.
    const std::vector<Case> cases = {
        {"Saved slot 1", 16 * 12 + 8, 24},
        // "Hotkey conflict:" / "change the menu or quick-state binding" (38) / "in Settings"
        {"Hotkey conflict: change the menu or quick-state binding in Settings", 16 * 38 + 8, 64},
        {std::string(150, 'x'), 616, 64},  // 38, 38, then 35 and "..."
        {"one two three four five six seven eight nine ten", 16 * 33 + 8, 44},  // 33 + 14
    };
    for (const Case& c : cases) {
        // No reset between cases: each push takes the place of the message before it.
        host_osd_push(c.text.c_str(), 1000);
        EXPECT_EQ(text_size(), std::make_pair(c.w, c.h)) << c.text;
    }
    // Clears the last message so that only status and diagnostics make up the image measured next.
    host_osd_reset();
    host_osd_set_status(std::string(70, 's').c_str());
    host_osd_set_diagnostics("fps 60", "vram 12");
    const auto [w, h] = text_size();
    // The 70-character status is held to the same 38 columns as a message.
    EXPECT_EQ(w, 16 * 38 + 8);
    EXPECT_EQ(h, 56);
}

TEST_F(OsdTest, MessagesExpireOnTheirClockAndTheLastPushWins) {
    host_osd_push("first", 5000);
    // The later message replaces the earlier one together with its time, so the 5000 ms of "first"
    // no longer count.
    host_osd_push("second", 0);  // 2000 ms
    EXPECT_STREQ(host_osd_message(), "second");
    // The last millisecond in which the message is still due; one more reaches 2000 and it is
    // gone.
    g_now += 1999;
    EXPECT_TRUE(host_osd_needs_present());
    g_now += 1;
    EXPECT_STREQ(host_osd_message(), "");
    // One more present wipes it, then nothing is needed.
    EXPECT_TRUE(host_osd_needs_present());
    // Tells the display that the frame without the message has been shown, which ends its request
    // for another.
    host_osd_present_done();
    EXPECT_FALSE(host_osd_needs_present());
    EXPECT_FALSE(host_osd_image(nullptr, nullptr, nullptr));
}

TEST_F(OsdTest, VolumeBarFillsItsRowsAndTheBadgeNeedsOneMorePresent) {
    struct Case {
        int level, white_rows;
    };
    // The bar has 232 rows to fill, from row 4 to row 235. The filled part is rounded down: level
    // 1 is 2.32 rows and gives 2, level 50 gives 116.
    for (const Case& c : {Case{100, 232}, Case{0, 0}, Case{1, 2}, Case{50, 116}}) {
        host_osd_show_volume(c.level, 0);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(host_osd_volume_image(&px, &w, &h));
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        int rows = 0;
        // Counts along the middle column, inside the frame whose colour is checked at the corner.
        for (int y = 4; y < 236; ++y) rows += px[y * 32 + 16] == 0xFFFFFFFFu;
        EXPECT_EQ(rows, c.white_rows) << c.level;
        EXPECT_EQ(px[0], 0xFFE0E0E0u);
    }
    host_volume_set(98);
    // 98 + 5 stops at 100, and the call returns the level that was actually set.
    EXPECT_EQ(host_volume_adjust(5), 100);
    EXPECT_EQ(host_volume_get(), 100);
    // Removes the volume bar, so the request for a present tested below can come only from the
    // badge.
    host_osd_reset();
    host_osd_set_rec(1);
    EXPECT_TRUE(host_osd_rec_image(nullptr, nullptr, nullptr));
    // Switching the badge off leaves it on the last picture shown, so one more present is needed
    // to wipe it.
    host_osd_set_rec(0);
    EXPECT_TRUE(host_osd_needs_present());
    host_osd_present_done();
    EXPECT_FALSE(host_osd_needs_present());
}

TEST_F(OsdTest, CompositionScalesWithTheOutputHeight) {
    host_osd_push("A", 1000);  // 24 x 24 text image
    // The scale column is the expected enlargement of the display for that output size, applied to
    // the margin of 8 as well as to the image.
    for (auto [W, H, scale] : {std::tuple{1920, 1080, 2}, std::tuple{640, 400, 1}}) {
        std::vector<uint32_t> frame(size_t(W) * H, 0xFF000000u);
        host_osd_compose(frame.data(), W, H);
        const int m = 8 * scale;
        // At scale 2 the margin is 16 and the image covers 48 pixels, so 16 and 63 are its first
        // and last rows and columns. Rows 15 and 64 must still hold the black of the frame, which
        // fixes the placement to the pixel.
        EXPECT_EQ(frame[size_t(m) * W + m], 0xFF202020u);
        EXPECT_EQ(frame[size_t(m - 1) * W + m], 0xFF000000u);
        EXPECT_EQ(frame[size_t(m + 24 * scale - 1) * W + m + 24 * scale - 1], 0xFF202020u);
        EXPECT_EQ(frame[size_t(m + 24 * scale) * W + m], 0xFF000000u);
    }
}

// The window's presenter blends a layer over the picture: the layer keeps
// each element's own alpha and stays transparent elsewhere, and blended over
// any picture it gives what composing into that picture gives.
TEST_F(OsdTest, LayerBlendedOverThePictureEqualsDirectComposition) {
    host_osd_push("Quick saved", 1000);
    host_osd_show_volume(50, 1000);
    const int W = 640, H = 480;
    std::vector<uint32_t> layer(size_t(W) * H, 0x12345678u);  // stale contents are cleared
    host_osd_compose_layer(layer.data(), W, H);
    // The bottom left corner has no element, so the stale value there must have become fully
    // transparent.
    EXPECT_EQ(layer[size_t(H - 1) * W], 0u);
    // Black alone would not show whether the picture is weighted correctly; the second colour has
    // a different value in each channel.
    for (const uint32_t picture : {0xFF000000u, 0xFF80C040u}) {
        std::vector<uint32_t> direct(size_t(W) * H, picture);
        host_osd_compose(direct.data(), W, H);
        size_t covered = 0, off_by_more_than_one = 0;
        for (size_t i = 0; i < direct.size(); ++i) {
            const uint32_t a = layer[i] >> 24;
            if (a) ++covered;
            uint32_t out = 0xFF000000u;
            for (int s = 0; s < 24; s += 8) {
                const uint32_t c = layer[i] >> s & 0xFF, d = picture >> s & 0xFF;
                // The layer's colours are not yet multiplied by their alpha, so that is done here,
                // and 127 rounds to the nearest value. With a layer value of 32, a picture value
                // of 128 and alpha 128 the sum is 20479, which gives 80.
                out |= ((c * a + d * (255 - a) + 127) / 255) << s;
            }
            for (int s = 0; s < 24; s += 8) {
                const int diff = int(out >> s & 0xFF) - int(direct[i] >> s & 0xFF);
                // One step of difference per channel is allowed, because the two ways may round
                // differently.
                if (diff > 1 || diff < -1) ++off_by_more_than_one;
            }
        }
        // Keeps the comparison from passing merely because both results are empty.
        EXPECT_GT(covered, 1000u);
        EXPECT_EQ(off_by_more_than_one, 0u);
    }
}

TEST_F(OsdTest, SaveStateNoticesUseTheirWords) {
    struct Case {
        int is_load, slot, ok;
        const char* text;
    };
    // Slots are numbered from 0 in the call and from 1 in the text. Slot 12 lies past the twelve
    // numbered ones and is the quick state, named without a number.
    for (const Case& c : {Case{0, 0, 1, "Saved slot 1"}, Case{0, 11, 0, "Save failed slot 12"},
                          Case{0, 12, 1, "Quick saved"}, Case{1, 12, 0, "Quick load failed"},
                          Case{1, 0, 0, "Load failed slot 1"}, Case{1, 4, 1, "Loaded slot 5"}}) {
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_STREQ(host_osd_message(), c.text);
    }
    // A refusal shows the given text unchanged and stays for 3000 ms, tested on both sides of its
    // end.
    psx_frontend_on_savestate_refused(1, 3, "Slot 4 needs disc 2: this state cannot be loaded by this build");
    EXPECT_STREQ(host_osd_message(), "Slot 4 needs disc 2: this state cannot be loaded by this build");
    g_now += 2999;
    EXPECT_STRNE(host_osd_message(), "");
    g_now += 1;
    EXPECT_STREQ(host_osd_message(), "");
}

TEST(HostFont, TellingGlyphRowsAndPanelTextFolding) {
    const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    const uint8_t e[8] = {0x7F, 0x06, 0x06, 0x3E, 0x06, 0x06, 0x7F, 0x00};
    const uint8_t g[8] = {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F};
    EXPECT_EQ(std::memcmp(host_font_glyph('A'), a, 8), 0);
    EXPECT_EQ(std::memcmp(host_font_glyph('E'), e, 8), 0);
    EXPECT_EQ(std::memcmp(host_font_glyph('g'), g, 8), 0);
    // The addresses are compared: a code without a glyph gets the very glyph of the question mark.
    EXPECT_EQ(host_font_glyph(200), host_font_glyph('?'));
    std::vector<uint32_t> a1(16 * 8, 0), a2(16 * 8, 0);
    FennrelMenu::HostCanvas c1{a1.data(), 16, 8, 0, 0}, c2{a2.data(), 16, 8, 0, 0};
    c1.draw_text(0, 0, "a{", 0xFFFFFFFFu, 1);
    c2.draw_text(0, 0, "A?", 0xFFFFFFFFu, 1);
    // Text on a panel is drawn in capitals, and "{" falls back to "?", although the font itself
    // has a small "g".
    EXPECT_EQ(a1, a2);
    // Text past the right edge is cut, nothing wraps.
    std::vector<uint32_t> small(12 * 8, 0);
    FennrelMenu::HostCanvas c3{small.data(), 12, 8, 0, 0};
    // Only the columns 8 to 11 are left, half of the first cell; the rest of the text must leave
    // the start of the row untouched.
    c3.draw_text(8, 0, "AAAA", 0xFFFFFFFFu, 1);
    EXPECT_EQ(small[0], 0u);
}

TEST_F(OsdTest, RenderedNoticeMatchesTheCheckedInPicture) {
    const int W = 640, H = 480;
    std::vector<uint32_t> frame(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            frame[size_t(y) * W + x] = 0xFF000000u | uint32_t(x * 255 / W) << 16 | uint32_t(y * 255 / H) << 8 | 0x40;
    host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2000);
    host_osd_show_volume(70, 0);
    host_osd_set_rec(1);
    host_osd_compose(frame.data(), W, H);
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (size_t i = 0; i < frame.size(); ++i) {
        // The PNG functions work on bytes in the order red, green, blue, so each pixel is taken
        // apart and its alpha dropped.
        rgb[i * 3] = uint8_t(frame[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(frame[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(frame[i]);
    }
    const std::string golden = std::string(FENNREL_SOURCE_DIR) + "/tests/menu/golden/osd_notice.png";
    const std::string actual = fennrel_test::artefact_path("osd_notice_actual.png");
    int w = 0, h = 0, n = 0;
    uint8_t* expect = stbi_load(golden.c_str(), &w, &h, &n, 3);
    // The order matters: a picture that could not be loaded is null, and one of another size may
    // hold fewer bytes than memcmp() would read.
    bool same = expect && w == W && h == H && std::memcmp(expect, rgb.data(), rgb.size()) == 0;
    stbi_image_free(expect);
    if (!same) {
        // Written only on a mismatch, with rows of W * 3 bytes, so the new rendering can be looked
        // at beside the stored one.
        stbi_write_png(actual.c_str(), W, H, 3, rgb.data(), W * 3);
        ADD_FAILURE() << "the rendered notice differs from " << golden << "; written to " << actual
                      << " (FENNREL_TEST_ARTEFACTS names a folder that keeps it)";
    }
}

}  // namespace

// The on-screen font draws every character of the program's own texts: the
// messages handed to the OSD and the strings of the in-game menus, walked in
// the sources, hold only characters it draws as themselves or with a
// stand-in (an em dash once came out as "???"). A dash or quote beyond ASCII
// is drawn as its ASCII stand-in, one glyph for the whole character.
TEST(OsdFont, DrawsEveryCharacterOfTheProgramsTexts) {
    EXPECT_EQ(host_font_draws("Rewind is off \xE2\x80\x94 enable it"), 1);
    EXPECT_EQ(host_font_draws("caf\xC3\xA9"), 0) << "no e acute in the font";
    size_t at = 0;
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    const char* dash = "a\xE2\x80\x94" "b";
    EXPECT_EQ(host_font_next(dash, &at), 'a');
    EXPECT_EQ(host_font_next(dash, &at), '-');
    // One byte for "a" and three for the dash: the position moves past the whole character.
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(host_font_next(dash, &at), 'b');
    EXPECT_EQ(host_font_next(dash, &at), -1);

    namespace fs = std::filesystem;
    const fs::path root = FENNREL_SOURCE_DIR;
    // The string literals of a text: their bytes as written (escapes other
    // than \" and \\ kept as they stand; they are ASCII).
    auto literals = [](const std::string& text, size_t from, size_t to) {
        std::vector<std::string> out;
        for (size_t i = from; i < to && i < text.size(); ++i) {
            // A quote right after an apostrophe is a character constant and does not open a
            // string.
            if (text[i] != '"' || (i > 0 && text[i - 1] == '\'')) continue;
            std::string lit;
            size_t j = i + 1;
            // The limit is the end of the text, not the end of the span, so a string that contains
            // the semicolon ending the span is still read whole. A line end also stops it.
            for (; j < text.size() && text[j] != '"' && text[j] != '\n'; ++j) {
                // Steps over the backslash so that an escaped quote does not end the string.
                if (text[j] == '\\' && j + 1 < text.size()) ++j;
                lit += text[j];
            }
            out.push_back(lit);
            // Continues after the closing quote, which would otherwise be taken for the start of
            // another string.
            i = j;
        }
        return out;
    };
    int checked = 0;
    std::vector<std::string> bad;
    for (const char* folder : {"menu", "state", "host", "mods", "present", "render", "replace", "debug"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const bool menu_file = e.path().string().find("/menu/") != std::string::npos;
            std::vector<std::pair<size_t, size_t>> spans;
            if (menu_file) {
                spans.push_back({0, text.size()});  // every string of the menus
            } else {
                // Outside the menus only the strings between a push and the next semicolon count;
                // others there need not be drawable. If no semicolon follows, npos is the end and
                // the loop in the lambda stops at the text's size.
                for (size_t p = text.find("host_osd_push("); p != std::string::npos;
                     p = text.find("host_osd_push(", p + 1))
                    spans.push_back({p, text.find(';', p)});
            }
            for (const auto& [from, to] : spans)
                for (const std::string& lit : literals(text, from, to)) {
                    ++checked;
                    if (!host_font_draws(lit.c_str()))
                        bad.push_back(e.path().lexically_relative(root).string() + ": \"" + lit + "\"");
                }
        }
    }
    // An empty list of bad strings proves nothing if hardly any were read, so a minimum number is
    // required.
    EXPECT_GT(checked, 200);
    // The lambda runs only when the check fails and joins the collected strings, so one run names
    // them all.
    EXPECT_TRUE(bad.empty()) << [&] {
        std::string all;
        for (const std::string& b : bad) all += b + "\n";
        return all;
    }();
}
