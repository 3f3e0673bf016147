// The runtime menu's immediate-mode renderer in a headless ImGui context:
// the window's size and panes by display size, the large layout's row
// height, the status countdown in real time, nothing drawn while closed.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "menu/runtime_ui/runtime_ui.h"

namespace {

// Gives every item the value 1 and ignores the user pointer, so the fixture needs no owner.
int get_one(void*, const MarlRuntimeUiItem*, int* out) {
    *out = 1;
    return 1;
}

// Gives each test its own ImGui context and a menu with two sections, Video (a, b) and Audio (c).
// The menu starts closed, so tests open it themselves.
struct ImguiMenu : ::testing::Test {
    ImGuiContext* ctx = nullptr;
    std::vector<MarlRuntimeUiItem> items;
    MarlRuntimeUi* ui = nullptr;
    void SetUp() override {
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file, no window size or position is carried over from an earlier run.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // `NewFrame` needs a built font atlas, and there is no rendering backend here to build
        // one.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);  // a headless atlas
        for (const char* id : {"a", "b", "c"}) {
            MarlRuntimeUiItem it{};
            it.id = id;
            it.section = id[0] == 'c' ? "Audio" : "Video";
            it.label = id;
            it.help = "Some help";
            it.kind = MARL_RUNTIME_UI_RANGE;
            it.max = 10;
            items.push_back(it);
        }
        MarlRuntimeUiDesc d{};
        d.title = "Game menu";
        d.items = items.data();
        d.item_count = items.size();
        d.get = get_one;
        d.theme = "psx";
        ui = marl_runtime_ui_create(&d);
    }
    void TearDown() override {
        marl_runtime_ui_destroy(ui);
        ImGui::DestroyContext(ctx);
    }
    // Runs one whole frame. Display size and delta time are set first because `NewFrame` reads
    // them; `Render` then closes the frame and fills the draw data that tests inspect.
    void frame(float w, float h, float dt = 1.0f / 60.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = dt;
        ImGui::NewFrame();
        marl_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    // The active window named `name`, or a child whose name holds it.
    static ImGuiWindow* window(const char* name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string n = w->Name;
            const bool child = (w->Flags & ImGuiWindowFlags_ChildWindow) != 0;
            // ImGui keeps windows in its list after they stop being drawn, so `Active` filters out
            // a pane left from an earlier size. Child names carry the parent's name and an id,
            // hence the substring search; top-level names must match exactly, which keeps the
            // toast apart from the menu.
            if (w->Active && (child ? n.find(name) != std::string::npos : n == name)) return w;
        }
        return nullptr;
    }
};

TEST_F(ImguiMenu, WindowSizeAndPanesByDisplay) {
    struct Case {
        float w, h, ww, wh;
        bool two_panes;
    };
    marl_runtime_ui_open(ui);
    // The window is 48 px smaller than the display on each axis, up to 1040 x 680: 640 - 48 = 592,
    // while 1920 - 48 = 1872 is capped at 1040.
    for (const Case c : {Case{640, 480, 592, 432, false}, Case{800, 600, 752, 552, true},
                         Case{1920, 1080, 1040, 680, true}}) {
        frame(c.w, c.h);
        frame(c.w, c.h);  // sizes settle on the second frame
        ImGuiWindow* win = window("##marl-runtime-ui");
        ASSERT_NE(win, nullptr);
        EXPECT_FLOAT_EQ(win->Size.x, c.ww) << c.w;
        EXPECT_FLOAT_EQ(win->Size.y, c.wh) << c.w;
        // Exactly one layout is active: the section pane in the wide form, the single content pane
        // in the narrow one.
        EXPECT_EQ(window("##sections") != nullptr, c.two_panes) << c.w;
        EXPECT_EQ(window("##content") != nullptr, !c.two_panes) << c.w;
    }
}

TEST_F(ImguiMenu, LargeLayoutFillsTheDisplay) {
    ui->desc.flags = 1;
    marl_runtime_ui_open(ui);
    frame(1280, 720);
    frame(1280, 720);
    ImGuiWindow* win = window("##marl-runtime-ui");
    ASSERT_NE(win, nullptr);
    // 1240 is wider than the 1040 cap of the normal layout, so that cap does not apply here.
    EXPECT_FLOAT_EQ(win->Size.x, 1280 - 40);
    EXPECT_FLOAT_EQ(win->Size.y, 720 - 40);
}

TEST_F(ImguiMenu, StatusLastsThreeSecondsAtAnyFrameRate) {
    marl_runtime_ui_open(ui);
    for (const float dt : {1.0f / 30.0f, 1.0f / 144.0f}) {
        marl_runtime_ui_set_status(ui, "Saved");
        // 90 frames at 30 Hz and 432 at 144 Hz. The text must survive two frames short of that and
        // be gone one frame past it, which leaves room for rounding in the countdown.
        const int frames = int(3.0f / dt + 0.5f);
        for (int i = 0; i < frames - 2; ++i) frame(800, 600, dt);
        EXPECT_GT(ui->status_frames, 0u) << dt;
        for (int i = 0; i < 3; ++i) frame(800, 600, dt);
        EXPECT_EQ(ui->status_frames, 0u) << dt;
    }
}

TEST_F(ImguiMenu, ClosedWithoutToastDrawsNothing) {
    frame(800, 600);
    EXPECT_EQ(window("##marl-runtime-ui"), nullptr);
    // No vertices at all, so the closed menu leaves no backdrop behind either.
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
    // A toast is drawn on its own, without opening the menu.
    marl_runtime_ui_set_toast(ui, "Note", "body");
    frame(800, 600);
    EXPECT_NE(window("##marl-runtime-ui-toast"), nullptr);
    EXPECT_EQ(window("##marl-runtime-ui"), nullptr);
}

}  // namespace

// A 16:9 window of 640 x 360 or 800 x 450 draws the menu at 853 x 480: the
// in-game menu's six sections all show without scrolling (Input was cut at
// 800 x 450), and the footer's key hint stays on one line.
TEST_F(ImguiMenu, EverySectionShowsInAShortWideWindow) {
    std::vector<MarlRuntimeUiItem> six;
    for (const char* section : {"Display", "Audio", "System", "Graphics", "Disc", "Input"}) {
        MarlRuntimeUiItem it{};
        it.id = section;
        it.section = section;
        it.label = section;
        it.help = "Some help";
        it.kind = MARL_RUNTIME_UI_RANGE;
        it.max = 10;
        six.push_back(it);
    }
    MarlRuntimeUiDesc d{};
    d.title = "Game menu";
    d.items = six.data();
    d.item_count = six.size();
    d.get = get_one;
    d.theme = "psx";
    d.accept_label = "Enter / Cross";
    d.back_label = "Esc / Circle";
    // The fixture's menu has to go before its pointer is overwritten; `TearDown` then destroys the
    // replacement.
    marl_runtime_ui_destroy(ui);
    ui = marl_runtime_ui_create(&d);
    marl_runtime_ui_open(ui);
    for (const float w : {853.0f, 1280.0f}) {
        const float h = w == 853.0f ? 480.0f : 720.0f;
        frame(w, h);
        // ImGui works out scroll limits from the previous frame's content, so the checks need a
        // second frame.
        frame(w, h);
        ImGuiWindow* sections = window("##sections");
        ASSERT_NE(sections, nullptr) << w;
        // A scroll range of 0 means all six sections fit.
        EXPECT_EQ(sections->ScrollMax.y, 0.0f) << w << ": the section list scrolls";
        ImGuiWindow* footer = window("##footer");
        ASSERT_NE(footer, nullptr) << w;
        // One line is at most a frame high, with 1 px of slack; a wrapped hint would add a second
        // line.
        EXPECT_LE(footer->Size.y, ImGui::GetFrameHeight() + 1.0f) << w << ": the hint wraps";
    }
}
