// The controller page's optional cards and the other consoles' rows in a
// headless ImGui context: the pak cards' texts and layout, the mouse,
// motion, camera and light-gun cards shown by their offers (and none of
// them for the PlayStation), the other consoles' binding card with its
// fixed button order and Auto Map, and the display, audio and system rows
// that only other consoles offer. Controls are pressed through ImGui's
// own activation, so a test shows a row is drawn and reaches the model.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

using namespace fennrel::launcher_window;

namespace {

// A headless context with the launcher theme, and a model of the console
// asked for.
class ConfigCards : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1400, 3000);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        theme_ = launcher_theme_by_name("psx");
        g_th = &theme_;
        auto_map_cursor() = AutoMapCursor{};
    }
    void TearDown() override {
        auto_map_cursor() = AutoMapCursor{};
        builtin_picker() = BuiltinPickerState{};
        g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }

    void make(const char* system, int players = 2) {
        static const struct {
            const char* id;
            const char* name;
        } kNames[] = {{"psx", "PLAYSTATION"},      {"snes", "SUPER NINTENDO"}, {"n64", "NINTENDO 64"},
                      {"genesis", "SEGA GENESIS"}, {"gba", "GAME BOY ADVANCE"}, {"nes", "NINTENDO ENTERTAINMENT SYSTEM"}};
        info_.system_id = system;
        info_.system_name = system;
        for (const auto& n : kNames)
            if (std::strcmp(n.id, system) == 0) info_.system_name = n.name;
        info_.player_count = players;
        model_ = std::make_unique<LauncherModel>();
        launcher_model_init(model_.get(), nullptr, &info_, nullptr);
    }

    // One frame of `draw` inside a window `width` wide; `activate` (when
    // given) names the item pressed on the next frame.
    void frame(const std::function<void()>& draw, float width = 700, ImGuiID activate = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        if (activate) ImGui::ActivateItem(activate);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 2900));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        page_id_ = ImGui::GetCurrentWindow()->ID;
        draw();
        ImGui::End();
        ImGui::Render();
    }
    // Settles the children's heights, then presses `id` (computed by `id_of`
    // once the windows exist) and draws the frame that acts on it.
    void press(const std::function<void()>& draw, const std::function<ImGuiID()>& id_of, float width = 700) {
        for (int i = 0; i < 3; ++i) frame(draw, width);
        frame(draw, width, id_of());
        frame(draw, width);
    }

    // The first window whose name holds `part` ("/cfg_mouse_"), or null.
    static ImGuiWindow* window_named(const char* part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, part)) return w;
        return nullptr;
    }
    static bool shown(const char* card) {
        const std::string part = std::string("/") + card + "_";
        return window_named(part.c_str()) != nullptr;
    }
    static ImGuiID str_id(const char* s, ImGuiID seed) { return ImHashStr(s, 0, seed); }
    static ImGuiID int_id(int v, ImGuiID seed) { return ImHashData(&v, sizeof v, seed); }

    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    MarlLauncherCGameInfo info_{};
    std::unique_ptr<LauncherModel> model_;
    ImGuiID page_id_ = 0;
};

}  // namespace

TEST_F(ConfigCards, PakCardTextsAndTransferPorts) {
    make("n64", 4);
    LauncherModel* m = model_.get();
    ASSERT_EQ(launcher_model_pak_ports(m), 4);
    char title[64];
    pak_card_title(m, 1, title, sizeof title);
    EXPECT_STREQ(title, "PLAYER 2 - NONE");
    m->settings.pak_enabled[1] = 1;
    pak_card_title(m, 1, title, sizeof title);
    EXPECT_STREQ(title, "PLAYER 2 - TRANSFER PAK");

    const struct {
        const char* rom;
        bool loaded;
        const char* cart_title;
        const char* label;
        const char* save_id;
        int kind;
        const char* first;
        const char* second;
        int image;
    } cases[] = {
        {"", false, "", "", "", 0, "Empty", "No cartridge", 0},
        {"/carts/red.gb", false, "", "", "", 1, "red.gb", "No save data", 0},
        {"C:\\carts\\blue.gbc", true, "", "", "", 2, "blue.gbc", "No save data", 2},
        {"/carts/y.gbc", true, "POKEMON YELLOW", "ASH", "12345", 3, "POKEMON YELLOW", "ASH  ·  ID 12345", 3},
        {"/carts/g.gb", true, "GREEN", "ASH", "", 7, "GREEN", "ASH", 0},  // kind 7: the empty cartridge
    };
    for (const auto& c : cases) {
        std::snprintf(m->settings.pak_image_path[1], sizeof m->settings.pak_image_path[1], "%s", c.rom);
        m->pak_loaded[1] = c.loaded;
        m->pak_info[1] = LauncherPakInfo{};
        std::snprintf(m->pak_info[1].title, sizeof m->pak_info[1].title, "%s", c.cart_title);
        std::snprintf(m->pak_info[1].save_label, sizeof m->pak_info[1].save_label, "%s", c.label);
        std::snprintf(m->pak_info[1].save_id, sizeof m->pak_info[1].save_id, "%s", c.save_id);
        m->pak_info[1].kind = c.kind;
        char first[128], second[128];
        pak_cart_lines(m, 1, first, sizeof first, second, sizeof second);
        EXPECT_STREQ(first, c.first) << c.rom;
        EXPECT_STREQ(second, c.second) << c.rom;
        EXPECT_EQ(pak_cart_image_index(m, 1), c.image) << c.rom;
    }

    // Every port with a transfer pak, at most four, in port order.
    for (int p = 0; p < 4; ++p) m->settings.pak_enabled[p] = p == 2 ? -1 : 1;
    int ports[4] = {};
    ASSERT_EQ(tpak_ports(m, ports), 3);
    EXPECT_EQ(ports[0], 0);
    EXPECT_EQ(ports[1], 1);
    EXPECT_EQ(ports[2], 3);
    EXPECT_TRUE(avail_tpak_panel(m));
    for (int p = 0; p < 4; ++p) m->settings.pak_enabled[p] = -1;
    std::memset(m->settings.pak_image_path, 0, sizeof m->settings.pak_image_path);
    EXPECT_FALSE(avail_tpak_panel(m));

    const struct {
        float available;
        int cards, columns;
    } layouts[] = {{299, 3, 1}, {608, 3, 2}, {920, 3, 3}, {2000, 3, 3}, {2000, 1, 1}};
    for (const auto& l : layouts) EXPECT_EQ(tpak_columns(l.available, 8, l.cards), l.columns) << l.available;
}

TEST_F(ConfigCards, ElideLeftKeepsTheEnd) {
    frame([] {
        char out[64];
        EXPECT_STREQ(elide_left("short.gb", 500, out, sizeof out), "short.gb");
        const std::string path = "/home/player/" + std::string(170, 'x') + "/tail_end.gb";
        ASSERT_EQ(path.size(), 195u);
        char shown[320];
        elide_left(path.c_str(), 120, shown, sizeof shown);
        const std::string s = shown;
        EXPECT_EQ(s.rfind("…", 0), 0u);
        EXPECT_EQ(s.substr(s.size() - 6), "end.gb");
        EXPECT_LE(ImGui::CalcTextSize(shown).x, 120.0f);
        // Nothing fits, or one byte that does not: the ellipsis alone.
        EXPECT_STREQ(elide_left("abcdef", 1, out, sizeof out), "…");
        EXPECT_STREQ(elide_left("W", 0.5f, out, sizeof out), "…");
        // A cut never lands inside a character.
        elide_left("ééééééééééééééééééé.gb", 60, out, sizeof out);
        for (const char* p = out + std::strlen("…"); *p; ++p) {
            if ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) {
                ASSERT_NE(p, out + std::strlen("…")) << "a continuation byte right after the ellipsis";
            }
        }
        // The buffer's size is kept.
        char tiny[4];
        elide_left("abcdef", 500, tiny, sizeof tiny);
        EXPECT_STREQ(tiny, "abc");
    });
}

TEST_F(ConfigCards, PakBodyRemoveKeepsThePakIn) {
    make("n64", 2);
    LauncherModel* m = model_.get();
    m->settings.pak_enabled[0] = 1;
    std::snprintf(m->settings.pak_image_path[0], sizeof m->settings.pak_image_path[0], "%s", "/carts/red.gb");
    const auto draw = [&] { cfg_card_pak(m, theme_, 0); };
    frame(draw);
    EXPECT_TRUE(shown("cfg_pak"));
    press(draw, [&] {
        ImGuiWindow* w = window_named("/cfg_pak_");
        return w ? str_id("Remove", int_id(0, w->ID)) : 0;
    });
    EXPECT_STREQ(m->settings.pak_image_path[0], "");
    EXPECT_TRUE(launcher_model_tpak_enabled(m, 0));
    // A player beyond the pak ports has no card.
    frame([&] { EXPECT_EQ(cfg_card_pak(m, theme_, 3), 2); });
    EXPECT_FALSE(shown("cfg_pak"));
}

TEST_F(ConfigCards, CardsFollowTheirOffers) {
    const struct {
        const char* what;
        const char* system;
        void (*offer)(MarlLauncherCGameInfo&);
        int source;  // player 1's
        std::vector<const char*> cards;
    } cases[] = {
        {"PlayStation", "psx", [](MarlLauncherCGameInfo&) {}, 1, {"cfg_src", "cfg_binds"}},
        {"mouse offered, keyboard source", "snes", [](MarlLauncherCGameInfo& g) { g.mouse_offered = 1; }, 1,
         {"cfg_src", "cfg_mouse", "cfg_binds"}},
        {"mouse offered, no source", "snes", [](MarlLauncherCGameInfo& g) { g.mouse_offered = 1; }, 0,
         {"cfg_src", "cfg_binds"}},
        {"motion offered", "snes", [](MarlLauncherCGameInfo& g) { g.motion_offered = 1; }, 1,
         {"cfg_src", "cfg_motion", "cfg_binds"}},
        {"light gun offered", "nes", [](MarlLauncherCGameInfo& g) { g.zapper_offered = 1; }, 1,
         {"cfg_src", "cfg_binds", "cfg_zapper"}},
        {"bindings hidden", "snes", [](MarlLauncherCGameInfo& g) { g.bindings_hidden = 1; }, 1, {"cfg_src"}},
        {"pak ports", "n64", [](MarlLauncherCGameInfo&) {}, 1, {"cfg_src", "cfg_pak", "cfg_binds"}},
    };
    const char* const all[] = {"cfg_src", "cfg_pak", "cfg_mouse", "cfg_motion", "cfg_camera", "cfg_binds", "cfg_zapper"};
    for (const auto& c : cases) {
        info_ = MarlLauncherCGameInfo{};
        c.offer(info_);
        make(c.system);
        model_->settings.input_source[0] = c.source;
        // Windowed: one column however wide; borderless and wide: two.
        for (int fullscreen : {0, 1}) {
            model_->settings.fullscreen = fullscreen;
            for (int i = 0; i < 2; ++i) frame([&] { panel_controller_config_draw(model_.get(), theme_); }, 1200);
            for (const char* card : all) {
                const bool want = std::find_if(c.cards.begin(), c.cards.end(), [&](const char* k) {
                                      return std::strcmp(k, card) == 0;
                                  }) != c.cards.end();
                EXPECT_EQ(shown(card), want) << c.what << ": " << card << " fullscreen " << fullscreen;
            }
            EXPECT_EQ(shown("cfg_left"), fullscreen == 1) << c.what;
        }
    }
}

TEST_F(ConfigCards, MouseCardWritesTheModel) {
    info_.mouse_offered = 1;
    make("snes");
    LauncherModel* m = model_.get();
    m->settings.input_source[0] = 1;
    const int invert_y = m->settings.mouse_invert_y;
    const auto draw = [&] { cfg_card_mouse(m, theme_, 0); };
    press(draw, [&] {
        ImGuiWindow* w = window_named("/cfg_mouse_");
        return w ? str_id("Invert Y", w->ID) : 0;
    });
    EXPECT_EQ(m->settings.mouse_invert_y, invert_y ? 0 : 1);
    // The setters keep the card's ranges.
    launcher_model_set_mouse_sensitivity(m, 9.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    launcher_model_set_mouse_sensitivity(m, -1.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    launcher_model_set_mouse_bind(m, 1, 5);
    EXPECT_EQ(m->settings.mouse_buttons[1], 5);
    launcher_model_set_mouse_bind(m, 1, 40);  // not a button of the pad
    EXPECT_EQ(m->settings.mouse_buttons[1], -1);
    launcher_model_set_mouse_bind(m, 3, 2);  // no fourth mouse button
    EXPECT_EQ(m->settings.mouse_buttons[2], -1);
    launcher_model_set_gyro_sensitivity(m, 0.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
}

TEST_F(ConfigCards, MotionPadAndMeter) {
    info_.motion_offered = 1;
    make("snes");
    LauncherModel* m = model_.get();
    LauncherPadInfo pads[3] = {};
    pads[0].id = 4;
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", "aaaa");
    pads[1].id = 9;
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "%s", "bbbb");
    pads[1].has_gyro = 1;
    pads[1].gyro_z = 2.0f;
    pads[2].id = 11;
    EXPECT_EQ(motion_pad(m, pads, 3), nullptr);  // player 1 is not on a gamepad
    m->settings.input_source[0] = 2;
    std::snprintf(m->settings.pad_guid[0], sizeof m->settings.pad_guid[0], "%s", "bbbb");
    EXPECT_EQ(motion_pad(m, pads, 3), &pads[1]);  // by GUID
    m->settings.pad_device[0] = 4;
    EXPECT_EQ(motion_pad(m, pads, 3), &pads[0]);  // the instance first in the list wins
    m->settings.pad_guid[0][0] = '\0';
    m->settings.pad_device[0] = 11;
    EXPECT_EQ(motion_pad(m, pads, 3), &pads[2]);  // no GUID: by instance only
    m->settings.pad_device[0] = 0;
    EXPECT_EQ(motion_pad(m, pads, 3), nullptr);

    EXPECT_FLOAT_EQ(motion_output(2.0f, 1.0f), -256.0f);  // left of centre
    EXPECT_FLOAT_EQ(motion_output(-100.0f, 4.0f), 1536.0f);
    EXPECT_FLOAT_EQ(motion_output(100.0f, 4.0f), -1536.0f);
    EXPECT_FLOAT_EQ(motion_output(std::nanf(""), 1.0f), 0.0f);
    frame([&] { cfg_card_motion(m, theme_, 0); });
    frame([&] { cfg_card_motion(m, theme_, 1); });  // only player 1 has it
    EXPECT_FALSE(shown("cfg_motion"));
}

TEST_F(ConfigCards, GenericGridAndFixedOrder) {
    make("n64");
    LauncherModel* m = model_.get();
    const int n = launcher_model_active_button_count(m, 0);
    ASSERT_EQ(n, 18);
    const GenericBindGrid grid = generic_bind_grid(m, n, 300, 250);
    EXPECT_TRUE(grid.fixed);
    EXPECT_EQ(grid.columns, 3);
    // Column by column: the D-pad, A and B; Z, Start and the stick; the C
    // buttons, L and R.
    const std::vector<std::vector<std::string>> want = {
        {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "A", "B"},
        {"Z", "Start", "Stick Up", "Stick Down", "Stick Left", "Stick Right"},
        {"C-Up", "C-Down", "C-Left", "C-Right", "L", "R"}};
    for (int cell = 0; cell < n; ++cell)
        EXPECT_EQ(generic_button_name(m, generic_bind_cell_button(m, grid, cell)), want[size_t(cell % 3)][size_t(cell / 3)])
            << cell;

    // A count other than the order's size: the order is ignored and the
    // width decides (1..4 columns).
    const GenericBindGrid loose = generic_bind_grid(m, 12, 1000, 250);
    EXPECT_FALSE(loose.fixed);
    EXPECT_EQ(loose.columns, 4);
    EXPECT_EQ(generic_bind_cell_button(m, loose, 5), 5);
    EXPECT_EQ(generic_bind_grid(m, 12, 100, 250).columns, 1);
    make("genesis");
    model_->settings.pad_mode[0] = 0;
    const int three = launcher_model_active_button_count(model_.get(), 0);
    model_->settings.pad_mode[0] = 1;
    const int six = launcher_model_active_button_count(model_.get(), 0);
    EXPECT_NE(three, six);
    EXPECT_FALSE(generic_bind_grid(model_.get(), three, 600, 250).fixed);
}

TEST_F(ConfigCards, AutoMapWalksTheOrderAndEnds) {
    make("n64");
    LauncherModel* m = model_.get();
    m->settings.input_source[0] = 1;
    const GenericBindGrid grid = generic_bind_grid(m, 18, 300, 250);
    auto_map_cursor() = AutoMapCursor{0, 0};
    std::vector<int> captured;
    for (int guard = 0; guard < 40 && auto_map_cursor().index >= 0; ++guard) {
        auto_map_step(m, 0, false, grid, 18, false);
        if (m->capture_active) {
            captured.push_back(m->capture_target);
            auto_map_step(m, 0, false, grid, 18, false);  // waits while a capture runs
            launcher_model_cancel_capture(m);
        }
    }
    EXPECT_EQ(captured, (std::vector<int>{4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9}));
    EXPECT_EQ(auto_map_cursor().index, -1);
    EXPECT_EQ(auto_map_cursor().player, -1);

    // Escape ends it at once, even while a capture runs; another player's
    // cursor is not this card's.
    auto_map_cursor() = AutoMapCursor{3, 0};
    auto_map_step(m, 1, false, grid, 18, true);
    EXPECT_EQ(auto_map_cursor().index, 3);
    launcher_model_begin_capture(m, 2);
    auto_map_step(m, 0, false, grid, 18, true);
    EXPECT_EQ(auto_map_cursor().index, -1);
    launcher_model_cancel_capture(m);

    // Through the card: "Auto Map All" starts it and the first capture
    // begins on the next frame.
    const auto draw = [&] { cfg_card_binds(m, theme_, 0); };
    press(draw, [&] {
        ImGuiWindow* w = window_named("/cfg_binds_");
        return w ? str_id("Auto Map All", w->ID) : 0;
    });
    frame(draw);
    EXPECT_EQ(auto_map_cursor().player, 0);
    EXPECT_GE(auto_map_cursor().index, 1);
    EXPECT_TRUE(m->capture_active);
    EXPECT_EQ(m->capture_target, 4);
}

TEST_F(ConfigCards, SettingsBindingsResetToTheDefaults) {
    MarlLauncherCSettings defaults{};
    defaults.key_bindings[1][3] = 44;
    defaults.pad_bindings[1][3] = 7;
    info_.default_settings = &defaults;
    info_.host_shortcuts_offered = 1;
    make("snes");
    LauncherModel* m = model_.get();
    EXPECT_TRUE(generic_settings_bindings(m));
    m->settings.key_bindings[1][3] = 9;
    m->settings.key_bindings[0][3] = 9;
    launcher_model_reset_player_bindings(m, 1);
    if (m->has_defaults) {
        EXPECT_EQ(m->settings.key_bindings[1][3], 44);
        EXPECT_EQ(m->settings.pad_bindings[1][3], 7);
    } else {
        EXPECT_EQ(m->settings.key_bindings[1][3], 0);
    }
    EXPECT_EQ(m->settings.key_bindings[0][3], 9);  // another player's maps stay
    launcher_model_reset_player_bindings(m, 8);    // no such player: nothing
    make("psx");
    ASSERT_STREQ(model_->profile->id, "psx");
    EXPECT_FALSE(generic_settings_bindings(model_.get()));
}

TEST_F(ConfigCards, ShortDisplayLayoutRowsReachTheModel) {
    info_.integer_scaling_offered = 1;
    info_.frame_blend_offered = 1;
    info_.affine_filter_offered = 1;
    info_.vsync_offered = 1;
    make("gba");
    LauncherModel* m = model_.get();
    const auto draw = [&] { draw_display_controls(m, theme_); };
    const struct {
        const char* id;
        int32_t MarlLauncherCSettings::*field;
    } rows[] = {
        {"##intscale", &MarlLauncherCSettings::integer_scale},
        {"##filter", &MarlLauncherCSettings::linear_filter},
        {"##affine_filter", &MarlLauncherCSettings::affine_filter},
        {"##frame_blend", &MarlLauncherCSettings::frame_blend},
    };
    for (const auto& r : rows) {
        const int32_t before = m->settings.*r.field;
        press(draw, [&] { return str_id(r.id, page_id_); });
        EXPECT_NE(m->settings.*r.field, before) << r.id;
    }
    // The short layout's vsync row is a checkbox.
    const int32_t vsync = m->settings.vsync;
    press(draw, [&] { return str_id("##vsync", page_id_); });
    EXPECT_NE(m->settings.vsync, vsync);
    // A withheld linear filter has no row.
    m->game.linear_filter_hidden = 1;
    const int32_t linear = m->settings.linear_filter;
    press(draw, [&] { return str_id("##filter", page_id_); });
    EXPECT_EQ(m->settings.linear_filter, linear);
}

TEST_F(ConfigCards, FullDisplayLayoutRowsReachTheModel) {
    info_.renderer_offered = 1;
    info_.integer_scaling_offered = 1;
    info_.frame_blend_offered = 1;
    info_.hdpack_offered = 1;
    make("nes");
    LauncherModel* m = model_.get();
    const auto draw = [&] { draw_display_controls(m, theme_); };
    for (const char* id : {"##intscale", "##frame_blend"}) {
        const MarlLauncherCSettings before = m->settings;
        press(draw, [&] { return str_id(id, page_id_); });
        EXPECT_NE(std::memcmp(&before, &m->settings, sizeof before), 0) << id;
    }
    const int32_t pack = m->settings.hdpack;
    press(draw, [&] { return str_id("HD textures", page_id_); });
    EXPECT_NE(m->settings.hdpack, pack);

    const struct {
        const char* folder;
        const char* leaf;
    } leaves[] = {{"/packs/mario", "mario"}, {"C:\\packs\\zelda", "zelda"}, {"plain", "plain"}, {"", ""},
                  {"/packs/mario/", "mario/"}};
    for (const auto& l : leaves) EXPECT_EQ(hdpack_folder_leaf(l.folder), l.leaf) << l.folder;
}

TEST_F(ConfigCards, AudioAndSystemRowsOfOtherConsoles) {
    info_.msu1_offered = 1;
    info_.msu1_texts[0] = "Put the .pcm tracks beside the game.";
    make("snes");
    LauncherModel* m = model_.get();
    setenv("PATH", "", 1);  // no desktop dialog: the built-in picker answers
    const int32_t msu = m->settings.msu1_enabled;
    press([&] { draw_audio_controls(m, theme_); }, [&] { return str_id("Enable MSU-1 music", page_id_); });
    EXPECT_NE(m->settings.msu1_enabled, msu);
    // The folder button asks for a folder.
    press([&] { draw_audio_controls(m, theme_); }, [&] { return str_id("Browse##msu1", page_id_); });
    ASSERT_TRUE(builtin_picker().open);
    EXPECT_EQ(builtin_picker().kind, 2);
    EXPECT_STREQ(builtin_picker().title, "Select MSU-1 music folder");
    builtin_picker_finish("/music/msu");
    EXPECT_STREQ(m->settings.msu1_folder, "/music/msu");

    // A named firmware: its status line, and "Clear" once a file is set.
    info_ = MarlLauncherCGameInfo{};
    info_.bios_label = "gba_bios.bin";
    info_.bios_offered = 1;
    make("gba");
    m = model_.get();
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", "/bios/gba_bios.bin");
    for (int i = 0; i < 2; ++i) frame([&] { draw_system_controls(m, theme_); });
    press([&] { draw_system_controls(m, theme_); }, [&] { return str_id("Clear", page_id_); });
    EXPECT_STREQ(m->settings.bios_path, "");
}

namespace {

// A provider of one feature with 3D camera controls.
struct CameraFake {
    bool enabled = false;
};
int cam_count(void*) { return 2; }
int cam_get(void* u, int i, MarlLauncherCModFeature* out) {
    *out = MarlLauncherCModFeature{};
    std::snprintf(out->package_id, sizeof out->package_id, "%s", "voxel");
    std::snprintf(out->id, sizeof out->id, "%s", i == 0 ? "plain" : "voxel3d");
    out->enabled = i == 0 || static_cast<CameraFake*>(u)->enabled;
    out->camera_input = i == 1;
    return 1;
}

}  // namespace

TEST_F(ConfigCards, CameraCardFollowsTheEnabledFeature) {
    CameraFake fake;
    MarlLauncherCModProvider provider{};
    provider.user_data = &fake;
    provider.feature_count = cam_count;
    provider.feature_get = cam_get;
    info_.mod_provider = &provider;
    make("nes");
    LauncherModel* m = model_.get();
    EXPECT_EQ(camera_feature_index(m), -1);  // the camera feature is off
    frame([&] { cfg_card_camera(m, theme_, 0); });
    EXPECT_FALSE(shown("cfg_camera"));
    fake.enabled = true;
    EXPECT_EQ(camera_feature_index(m), 1);
    frame([&] { cfg_card_camera(m, theme_, 1); });  // player 1's page only
    EXPECT_FALSE(shown("cfg_camera"));
    // A key cell starts the capture of its action (row 3: "Look right").
    const auto draw = [&] { cfg_card_camera(m, theme_, 0); };
    press(draw, [&] {
        ImGuiWindow* w = window_named("/cfg_camera_");
        if (!w) return ImGuiID(0);
        const ImGuiID table = str_id("camera_binds", w->ID);
        return str_id(m->camera_labels[3], int_id(3, table));
    });
    EXPECT_TRUE(shown("cfg_camera"));
    EXPECT_TRUE(m->camera_capture_active);
    EXPECT_EQ(m->camera_index, 3);
}

TEST_F(ConfigCards, TransferPakPanelDrawsTheEnabledPorts) {
    make("n64", 4);
    LauncherModel* m = model_.get();
    for (int p : {0, 1, 3}) m->settings.pak_enabled[p] = 1;
    for (int i = 0; i < 2; ++i) frame([&] { panel_tpak_draw(m, theme_); }, 1000);
    for (int p = 0; p < 4; ++p) {
        const std::string card = "pak" + std::to_string(p);
        EXPECT_EQ(shown(card.c_str()), p != 2) << card;
    }
}

namespace {

int cards_no_job(const char*, char*, size_t, char*, size_t, MarlLauncherCJobProgressFn, void*) { return 0; }

}  // namespace

// A setup host's FMV optimisation on the PlayStation's System card: it asks
// first once a disc is loaded and no job runs.
TEST_F(ConfigCards, FmvOptimisationNeedsADiscAndNoJob) {
    info_.pgo_optimize = cards_no_job;
    info_.setup_mode = 1;  // only a setup host keeps its jobs
    info_.bios_offered = 1;
    make("psx");
    LauncherModel* m = model_.get();
    const auto draw = [&] { draw_system_controls(m, theme_); };
    const auto button = [&] { return str_id("Optimize FMV Playback", page_id_); };
    const struct {
        const char* what;
        bool media;
        const char* identified;
        bool job;
        bool asks;
    } cases[] = {
        {"no disc", false, "Demo", false, false},
        {"unidentified disc", true, "--", false, false},
        {"a job running", true, "Demo", true, false},
        {"ready", true, "Demo", false, true},
    };
    for (const auto& c : cases) {
        m->has_media = c.media;
        std::snprintf(m->media_path, sizeof m->media_path, "%s", c.media ? "/discs/demo.cue" : "");
        std::snprintf(m->identified, sizeof m->identified, "%s", c.identified);
        m->job_running = c.job;
        EXPECT_EQ(fmv_optimise_ready(m), c.asks) << c.what;
    }
    // Ready, the button asks first.
    m->pgo_confirm_open = 0;
    press(draw, button);
    EXPECT_EQ(m->pgo_confirm_open, 1);
    m->job_running = 0;
}

// The SNES source card's profile buttons: Rename opens "Rename Controller"
// for a gamepad player; the N64 card names its popup "Rename Gamepad".
TEST_F(ConfigCards, SourceCardProfileButtonsOfSnesAndN64) {
    for (const char* system : {"snes", "n64"}) {
        make(system);
        LauncherModel* m = model_.get();
        m->settings.input_source[0] = 2;
        std::snprintf(m->settings.pad_guid[0], sizeof m->settings.pad_guid[0], "%s", "0300abcd");
        std::snprintf(m->pad_name[0], sizeof m->pad_name[0], "%s", "Arcade Stick");
        const bool snes = std::strcmp(system, "snes") == 0;
        const auto draw = [&] { panel_controller_config_draw(m, theme_); };
        ImGuiID src = 0;
        press(draw, [&] {
            ImGuiWindow* w = window_named("/cfg_src_");
            src = w ? w->ID : 0;
            return w ? str_id(snes ? "Rename" : "Rename Gamepad", w->ID) : 0;
        });
        ASSERT_NE(src, 0u) << system;
        const ImGuiID popup = str_id(snes ? "Rename Controller" : "Rename Gamepad", src);
        bool open = false;
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack) open = open || p.PopupId == popup;
        EXPECT_TRUE(open) << system;
        frame([] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    }
}

// The shortcut card: the fast-forward speed an entry stores (clamped, then
// rounded half away from zero; nothing for a value that is not a number),
// the table's controller column (hidden on the PlayStation while player 1
// has no attached gamepad as the source), a key cell starting the capture
// of its action, a preset button, and the card on another player's page.
TEST_F(ConfigCards, AssistShortcutsTableAndFastForward) {
    const struct {
        double typed;
        int32_t min, max, scale;
        bool stored;
        int32_t want;
    } entries[] = {
        {7.3, 10, 50, 10, true, 50},   // above 5.0x: the maximum
        {0.2, 10, 50, 10, true, 10},   // below 1.0x: the minimum
        {2.25, 10, 50, 10, true, 23},  // 22.5 rounds up
        {2.34, 10, 50, 10, true, 23},
        {3.0, 2, 8, 1, true, 3},
        {std::nan(""), 10, 50, 10, false, -1},
        {INFINITY, 10, 50, 10, false, -1},
        {2.0, 10, 50, 0, false, -1},  // no scale
    };
    for (const auto& e : entries) {
        int32_t out = -1;
        EXPECT_EQ(assist_fast_forward_store(e.typed, e.min, e.max, e.scale, &out), e.stored) << e.typed;
        EXPECT_EQ(out, e.want) << e.typed;
    }

    static const char* const kLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    info_.host_shortcuts_offered = 1;
    info_.host_shortcut_labels = kLabels;
    info_.host_shortcut_count = 4;
    info_.fast_forward_min = 10;
    info_.fast_forward_max = 50;
    info_.fast_forward_default = 10;
    const auto columns_drawn = [&] {
        const ImGuiTable* table = ImGui::TableFindByID(str_id("controller_assist_binds", page_id_));
        return table ? table->ColumnsCount : 0;
    };
    const struct {
        const char* system;
        int source;
        int columns;
    } rules[] = {
        {"psx", 1, 2},   // keyboard source: no controller column
        {"psx", 2, 2},   // a gamepad source with no pad attached
        {"psx", 0, 2},
        {"snes", 1, 3},  // other consoles always show it
        {"n64", 0, 3},
    };
    for (const auto& r : rules) {
        make(r.system);
        model_->settings.input_source[0] = r.source;
        EXPECT_EQ(assist_shortcut_columns(model_.get()), r.columns) << r.system << " " << r.source;
        frame([&] { draw_controller_assist_shortcuts(model_.get(), theme_); });
        EXPECT_EQ(columns_drawn(), r.columns) << r.system << " " << r.source;
    }

    // The PlayStation's keys are the run's hotkeys; the others use the
    // record's key words.
    make("psx");
    EXPECT_EQ(assist_shortcut_hotkey(model_.get(), 0), 14);
    EXPECT_EQ(assist_shortcut_hotkey(model_.get(), 3), 17);
    EXPECT_EQ(assist_shortcut_hotkey(model_.get(), 4), -1);
    make("snes");
    EXPECT_EQ(assist_shortcut_hotkey(model_.get(), 0), -1);

    // A key cell (row 2) starts the keyboard capture of its action.
    LauncherModel* m = model_.get();
    m->settings.shortcut_keys[2] = 0;
    const auto table_id = [&] { return str_id("controller_assist_binds", page_id_); };
    const auto draw = [&] { draw_controller_assist_shortcuts(m, theme_); };
    press(draw, [&] { return str_id("(unbound)", str_id("key", int_id(2, table_id()))); });
    EXPECT_TRUE(m->capture_active);
    EXPECT_TRUE(m->capture_assist);
    EXPECT_EQ(m->capture_target, 2);
    EXPECT_FALSE(m->capture_pad);
    // A key ends it: the record holds the scancode.
    EXPECT_TRUE(assist_shortcut_key_captured(m, 'k', 14, 0));
    EXPECT_EQ(m->settings.shortcut_keys[2], 14);
    EXPECT_FALSE(m->capture_active);
    EXPECT_FALSE(assist_shortcut_key_captured(m, 'k', 14, 0));  // no capture runs
    // The "3x" preset stores three times the scale.
    m->settings.fast_forward = 10;
    press(draw, [&] { return str_id("3x", page_id_); });
    EXPECT_EQ(m->settings.fast_forward, 30);

    // Another player's page: the note and the same table, disabled.
    int drew = -1;
    frame([&] { drew = cfg_card_assist(m, theme_, 1); });
    EXPECT_EQ(drew, 1);
    EXPECT_TRUE(shown("cfg_assist_binds"));
    // No labels: no card.
    info_.host_shortcut_labels = nullptr;
    make("psx");
    EXPECT_FALSE(cfg_assist_shown(model_.get()));
    frame([&] { drew = cfg_card_assist(model_.get(), theme_, 0); });
    EXPECT_EQ(drew, 0);
    EXPECT_FALSE(shown("cfg_assist_binds"));
}
