// The runtime menu's software renderer: panel sizes by buffer size, row
// scrolling, text folding, the toast alone over an undimmed picture, the
// status countdown by drawn frames, and the palettes by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "menu/runtime_ui/runtime_ui.h"
#include "menu/runtime_ui/runtime_ui_sw.h"

namespace {

// Every item reads as 0 through this getter, which lies inside the 0 to 10 range the fixture gives
// its items. The result 1 accompanies a value that has been written to *out.
int get_zero(void*, const MarlRuntimeUiItem*, int* out) {
    *out = 0;
    return 1;
}

struct Fixture {
    std::vector<MarlRuntimeUiItem> items;
    std::vector<std::string> ids;
    MarlRuntimeUi* ui = nullptr;
    explicit Fixture(int count, const char* title = "Settings") {
        // Items keep raw c_str() pointers into these strings, and a short string stores its text
        // inside the object itself. All ids are therefore in place, with no later growth of the
        // vector, before the second loop takes the first pointer.
        ids.reserve(size_t(count));
        for (int i = 0; i < count; ++i) ids.push_back("item" + std::to_string(i));
        for (int i = 0; i < count; ++i) {
            MarlRuntimeUiItem it{};
            it.id = ids[size_t(i)].c_str();
            it.section = "Page";
            it.label = it.id;
            it.kind = MARL_RUNTIME_UI_RANGE;
            it.max = 10;
            items.push_back(it);
        }
        // The description points at the fixture's own vectors. They outlive the menu, because the
        // destructor body destroys it before the members go.
        MarlRuntimeUiDesc d{};
        d.title = title;
        d.items = items.data();
        d.item_count = items.size();
        d.get = get_zero;
        d.theme = "psx";
        ui = marl_runtime_ui_create(&d);
    }
    ~Fixture() { marl_runtime_ui_destroy(ui); }
};

// Packs a palette slot as opaque 0xAARRGGBB. The cast cuts the fraction off, so 0.5 gives 127 and
// not 128; the tests compare whole pixels, so the rounding has to agree with the renderer's.
uint32_t theme_colour(int slot) {
    const LauncherTheme t = launcher_theme_by_name("psx");
    auto ch = [&](int i) { return uint32_t(t.colors[slot][i] * 255.0f); };
    return 0xFF000000u | ch(0) << 16 | ch(1) << 8 | ch(2);
}

int count_on_row(const std::vector<uint32_t>& px, int width, int y, uint32_t colour) {
    int n = 0;
    for (int x = 0; x < width; ++x) n += px[size_t(y) * size_t(width) + size_t(x)] == colour;
    return n;
}

TEST(RuntimeUiRender, PanelWidthFollowsTheBuffer) {
    struct Case {
        int w, h, scale, panel;
    };
    // The second case is the first at four times the scale: 4 * 244 = 976. At 200 pixels wide the
    // full 244 cannot fit, and the panel shrinks to 188, which is 12 less than the buffer.
    for (const Case c : {Case{320, 240, 1, 244}, Case{1280, 960, 4, 976}, Case{200, 240, 1, 188}}) {
        Fixture f(3);
        marl_runtime_ui_open(f.ui);
        std::vector<uint32_t> px(size_t(c.w) * size_t(c.h), 0xFF404040u);
        // The last argument is the pitch in bytes, four for each pixel, not a pixel count.
        marl_runtime_ui_render_argb8888(f.ui, px.data(), c.w, c.h, c.w * 4);
        // The panel's top outline band spans the whole panel.
        EXPECT_EQ(count_on_row(px, c.w, 6 * c.scale, theme_colour(10)), c.panel) << c.w << "x" << c.h;
        // Darkened behind: 0x40 * (255 - 130) / 255.
        EXPECT_EQ(px[0], 0xFF1F1F1Fu);
    }
}

TEST(RuntimeUiRender, SelectedRowScrollsIntoView) {
    // 260 lines at scale 1: rows from y 38, 12 visible.
    Fixture f(40);
    marl_runtime_ui_open_section(f.ui, "Page");
    f.ui->row = 30;
    const int w = 320, h = 260;
    std::vector<uint32_t> px(size_t(w) * h, 0xFF000000u);
    marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);
    // Rows 19..30 are drawn: the selection bar is on the twelfth (30 - 19).
    const int bar_y = 38 + 11 * 15 - 3;
    // The panel is centred, so this is (320 - 244) / 2 + 4 = 42, just inside its left edge. With
    // bar_y = 38 + 165 - 3 = 200, the two checks look at (42, 200) and, one row of 15 lines
    // higher, at (42, 185).
    const int px_left = (w - 244) / 2 + 4;
    EXPECT_EQ(px[size_t(bar_y) * w + px_left], theme_colour(5));
    EXPECT_NE(px[size_t(bar_y - 15) * w + px_left], theme_colour(5));
}

TEST(RuntimeUiRender, ClosedMenuDrawsOnlyItsToast) {
    Fixture f(1);
    const int w = 320, h = 240;
    std::vector<uint32_t> px(size_t(w) * h, 0xFF808080u);
    marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);
    // With the menu closed and no toast set, a render must leave the picture untouched, to the
    // last pixel.
    EXPECT_EQ(std::count(px.begin(), px.end(), 0xFF808080u), long(px.size()));
    // An empty title and a body of two lines and a final newline: two lines.
    marl_runtime_ui_set_toast(f.ui, "", "one\ntwo\n");
    marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);
    EXPECT_EQ(px[size_t(h - 1) * w], 0xFF808080u);  // not darkened
    const int box_h = 6 + 9 * 2;
    EXPECT_EQ(px[size_t(4 + box_h - 1) * w + w / 2], theme_colour(10));  // bottom outline
    EXPECT_EQ(px[size_t(4 + box_h) * w + w / 2], 0xFF808080u);
    // Ten body lines show eight.
    marl_runtime_ui_set_toast(f.ui, nullptr, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    // The renderer draws over what the buffer holds, so the first toast has to be painted out
    // before the taller one is measured.
    std::fill(px.begin(), px.end(), 0xFF808080u);
    marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);
    EXPECT_EQ(px[size_t(4 + 6 + 72 - 1) * w + w / 2], theme_colour(10));
}

TEST(RuntimeUiRender, TextFoldsCaseAndSkipsHighBytes) {
    using namespace fennrel::menu_sw;
    // Each call draws into a new blank 64 x 8 buffer and returns all of it, so comparing two
    // results compares glyph shapes and positions together.
    auto draw = [](const char* s) {
        std::vector<uint32_t> px(64 * 8, 0);
        draw_text(px.data(), 64, 8, 64 * 4, 0, 0, 1, 0xFFFFFFFFu, s, 64);
        return px;
    };
    EXPECT_EQ(draw("abc"), draw("ABC"));
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xA9 escape. The two bytes of the accented letter must take no room, or B would land further
    // right.
    EXPECT_EQ(draw("A\xC3\xA9" "B"), draw("AB"));
    EXPECT_EQ(draw("A\xE2\x80\x94" "B"), draw("A-B")) << "an em dash is drawn as a dash";
    EXPECT_EQ(draw("A$"), draw("A\""));  // both the fallback glyph
    EXPECT_NE(draw("?"), draw("$"));
    // Drawing stops before a glyph that would pass the right limit.
    std::vector<uint32_t> px(64 * 8, 0);
    draw_text(px.data(), 64, 8, 64 * 4, 0, 0, 1, 0xFFFFFFFFu, "HHHH", 16);
    int lit_right = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 12; x < 64; ++x) lit_right += px[size_t(y) * 64 + x] != 0;
    EXPECT_EQ(lit_right, 0);
}

TEST(RuntimeUiRender, StatusCountsDrawnOpenFrames) {
    Fixture f(1);
    const int w = 320, h = 240;
    std::vector<uint32_t> px(size_t(w) * h);
    marl_runtime_ui_set_status(f.ui, "Saved");
    // Fifty renders with the menu closed must not use up the message, so the player still gets its
    // full 180 frames after opening.
    for (int i = 0; i < 50; ++i) marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);  // closed
    EXPECT_EQ(f.ui->status_frames, 180u);
    marl_runtime_ui_open(f.ui);
    for (int i = 0; i < 179; ++i) marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);
    EXPECT_EQ(f.ui->status_frames, 1u);
    marl_runtime_ui_render_argb8888(f.ui, px.data(), w, h, w * 4);
    EXPECT_EQ(f.ui->status_frames, 0u);
}

TEST(RuntimeUiRender, PalettesByName) {
    struct Case {
        const char* name;
        float slot7_red;
    };
    // Names match in either case. "snes" shares its value with the empty and the null name, not
    // with "NES", so a name that merely contains a known one does not count as a match.
    const Case cases[] = {{"GBA", 0.463f}, {"Gb", 0.545f},  {"genesis", 0.09f}, {"ge", 0.09f},   {"N64", 0.878f},
                          {"PS1", 0.18f},  {"nds", 0.078f}, {"NES", 0.898f},    {"gbc", 0.859f}, {"", 0.604f},
                          {"snes", 0.604f}, {nullptr, 0.604f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(launcher_theme_by_name(c.name).colors[7][0], c.slot7_red) << (c.name ? c.name : "null");
    const LauncherTheme ps = launcher_theme_by_name("ps");
    EXPECT_EQ(ps.flag, 0);
    EXPECT_EQ(launcher_theme_by_name("x").flag, 1);
    EXPECT_FLOAT_EQ(ps.metrics[10], 44.0f);
    EXPECT_FLOAT_EQ(ps.colors[13][1], 0.89f);
    EXPECT_FLOAT_EQ(launcher_theme_gb().colors[9][0], 0.043f);
}

}  // namespace
