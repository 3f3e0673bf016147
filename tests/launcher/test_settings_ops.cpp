// The settings pages' cycles, toggles and labels on the model's settings
// copy: each cycle's sequence with its entry point, and each label.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/settings_ops.h"
#include "temp_folder.h"

namespace {

// Each call gives a fresh model with no stored settings and no media. The system name matters to
// vsync: value 4 is a stop on the PlayStation but not on the other system.
std::unique_ptr<LauncherModel> psx_model(bool psx = true) {
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = psx ? "PLAYSTATION" : "SUPER NINTENDO";
    g.vsync_offered = 1;
    g.rewind_offered = 1;
    g.fmv_filter_offered = 1;
    g.scanlines_offered = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    return m;
}

// Each from[i] is a separate starting value and to[i] is where one step from it lands; the lists
// are not walks through the cycle.
struct CycleCase {
    const char* name;
    LauncherCycleFn cycle;
    // Null for the deadzone, which is an array element: a pointer to member cannot name a single
    // element of an array.
    int32_t MarlLauncherCSettings::*field;
    // Both lists need the same length, since the loop indexes to with from's index and checks no
    // bound.
    std::vector<int32_t> from, to;
};

// user must point to a vector of strings. The text is copied because a label function may return a
// buffer that its next call overwrites, as the volume label below does.
void collect(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

}  // namespace

TEST(LauncherSettingsOps, CyclesStepThroughTheirSequences) {
    // The lists include values that are no stop of their cycle. Scale runs from 1 to 6, so both 0
    // and 9 land on 1. The deadzone moves to the next multiple of 5, so 7 gives 10, -3 gives 5 and
    // 50 wraps to 0. A rewind depth of 120 counts as 100 and steps to 150. A vsync of 0 counts as
    // 1 and steps to 2.
    const CycleCase cases[] = {
        {"scale", launcher_model_cycle_scale, &MarlLauncherCSettings::window_scale, {0, 1, 5, 6, 9}, {1, 2, 6, 1, 1}},
        {"fullscreen", launcher_model_cycle_fullscreen, &MarlLauncherCSettings::fullscreen, {-3, 0, 1, 2}, {1, 1, 2, 0}},
        {"freq", launcher_model_cycle_freq, &MarlLauncherCSettings::audio_rate,
         {22050, 32000, 44100, 48000, 32040}, {32000, 44100, 48000, 32040, 32000}},
        {"window", launcher_model_cycle_window_size, &MarlLauncherCSettings::window_width,
         {0, 1000, 960, 1920}, {1280, 1280, 1280, 960}},
        {"supersampling", launcher_model_cycle_supersampling, &MarlLauncherCSettings::supersampling,
         {-1, 0, 1, 4, 7}, {2, 2, 2, 1, 1}},
        {"aa", launcher_model_cycle_aa, &MarlLauncherCSettings::antialiasing, {0, 1, 3, 2, 8, 16}, {2, 0, 0, 4, 0, 0}},
        {"fmv", launcher_model_cycle_fmv_filter, &MarlLauncherCSettings::fmv_filter, {0, 1, 3, 4}, {1, 2, 4, 1}},
        {"interp", launcher_model_cycle_interp_fps, &MarlLauncherCSettings::interp_fps,
         {0, 90, 165, 240, 100}, {90, 120, 240, 0, 90}},
        // Off the list, Rewind's rows step on from the value the run takes.
        {"depth", launcher_model_cycle_rewind_depth, &MarlLauncherCSettings::rewind_depth,
         {50, 200, 75, 120, 0}, {100, 50, 100, 150, 100}},
        {"interval", launcher_model_cycle_rewind_interval, &MarlLauncherCSettings::rewind_interval,
         {1, 4, 8, 12, 15, 30, 7, 0}, {4, 8, 12, 15, 1, 1, 12, 1}},
        {"deadzone", launcher_model_cycle_deadzone_pct, nullptr, {7, 50, -3, 45},
         {10, 0, 5, 50}},
        {"vsync", launcher_model_cycle_vsync, &MarlLauncherCSettings::vsync, {1, 3, 4, 0}, {2, 4, 1, 2}},
    };
    for (const CycleCase& c : cases) {
        for (size_t i = 0; i < c.from.size(); ++i) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.from[i]));
            // A new model for each starting value keeps one step from influencing the next.
            auto m = psx_model();
            if (!c.field) {  // players 1 and 2 share it
                m->settings.deadzone[0] = c.from[i];
                c.cycle(m.get(), 0);
                EXPECT_EQ(m->settings.deadzone[0], c.to[i]);
                // Player 2's slot was not set here, so it can match only if the cycle writes both
                // slots.
                EXPECT_EQ(m->settings.deadzone[1], c.to[i]);
                continue;
            }
            m->settings.*c.field = c.from[i];
            c.cycle(m.get(), 0);
            EXPECT_EQ(m->settings.*c.field, c.to[i]);
        }
    }
    // Fullscreen holds the window scale; vsync 4 off the PlayStation gives Off.
    auto m = psx_model();
    // With fullscreen on, the step that would take the scale from 3 to 4 must leave it at 3.
    m->settings.fullscreen = 1;
    m->settings.window_scale = 3;
    launcher_model_cycle_scale(m.get(), 0);
    EXPECT_EQ(m->settings.window_scale, 3);
    auto snes = psx_model(false);
    // On the PlayStation model 4 steps to 1; here 4 is no valid stop, so the cycle goes to 2
    // instead.
    snes->settings.vsync = 4;
    launcher_model_cycle_vsync(snes.get(), 0);
    EXPECT_EQ(snes->settings.vsync, 2);
    EXPECT_STREQ(launcher_model_vsync_label(snes.get()), "Off");
    // Setting the value directly must not get around that limit: asking for 4 still leaves the
    // setting at 2.
    launcher_model_set_vsync(snes.get(), 4);
    EXPECT_EQ(snes->settings.vsync, 2);
}

TEST(LauncherSettingsOps, Labels) {
    auto m = psx_model();
    MarlLauncherCSettings& s = m->settings;
    // The set functions all change the one model, so a value set by an earlier case is still there
    // for later ones. A case whose label depends on two fields has to set both, as the window size
    // cases do with width and aspect.
    struct Case {
        LauncherLabelFn label;
        std::function<void()> set;
        const char* want;
    };
    // The window height follows from width and aspect: 960 at 4:3 and 1280 at 16:9 both give 720,
    // and 1920 at 21:9 gives 822.86, cut to 822. Values off the list are labelled as the stop they
    // count as: depth 75 and 0 read 50, interval 7 reads 8 and interval 30 reads 15, while a
    // deadzone of 90 stops at 50%. The \xC3\x97 bytes are the UTF-8 multiplication sign.
    const Case cases[] = {
        {launcher_model_scale_label, [&] { s.window_scale = 0; }, "1x"},
        {launcher_model_scale_label, [&] { s.window_scale = 4; }, "4x"},
        {launcher_model_fullscreen_label, [&] { s.fullscreen = 7; }, "Exclusive"},
        {launcher_model_freq_label, [&] { s.audio_rate = 48000; }, "48000 Hz"},
        {launcher_model_window_size_label, [&] { s.window_width = 0, s.aspect = 0; }, "960 \xC3\x97 720"},
        {launcher_model_window_size_label, [&] { s.window_width = 1280, s.aspect = 1; }, "1280 \xC3\x97 720"},
        {launcher_model_window_size_label, [&] { s.window_width = 1920, s.aspect = 2; }, "1920 \xC3\x97 822"},
        {launcher_model_aa_label, [&] { s.antialiasing = 16; }, "On"},
        {launcher_model_aa_label, [&] { s.antialiasing = 0; }, "Off"},
        {launcher_model_supersampling_label, [&] { s.supersampling = 9; }, "4x"},
        {launcher_model_fmv_filter_label, [&] { s.fmv_filter = 3; }, "Sharp"},
        {launcher_model_fmv_filter_label, [&] { s.fmv_filter = 9; }, "Bicubic"},
        {launcher_model_interp_fps_label, [&] { s.interp_fps = 0; }, "Display refresh"},
        {launcher_model_interp_fps_label, [&] { s.interp_fps = 144; }, "144 fps"},
        {launcher_model_rewind_depth_label, [&] { s.rewind_depth = 75; }, "50"},
        {launcher_model_rewind_interval_label, [&] { s.rewind_interval = 30; }, "15"},
        {launcher_model_rewind_interval_label, [&] { s.rewind_interval = 12; }, "12"},
        {launcher_model_rewind_depth_label, [&] { s.rewind_depth = 120; }, "100"},
        {launcher_model_rewind_interval_label, [&] { s.rewind_interval = 7; }, "8"},
        {launcher_model_rewind_depth_label, [&] { s.rewind_depth = 0; }, "50"},
        {launcher_model_deadzone_pct_label, [&] { s.deadzone[0] = 90; }, "50%"},
        {launcher_model_vsync_label, [&] { s.vsync = 4; }, "VRR"},
        {launcher_model_vsync_label, [&] { s.vsync = 0; }, "On"},
        {launcher_model_texture_filter_label, [&] { s.texture_filter = 1; }, "Bilinear"},
        {launcher_model_screen_kind_label, [&] { s.screen_kind = 9; }, "Trinitron"},
        {launcher_model_scaling_filter_label, [&] { s.linear_filter = 1, s.sharp_scaling = 0; }, "Linear"},
        {launcher_model_view_mode_label, [&] {}, "Native"},
        {launcher_model_ws_cells_label, [&] { s.ws_cells = 0; }, "8 cells"},
        {launcher_model_display_layout_label, [&] {}, "Default"},
        {launcher_model_language_label, [&] {}, ""},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_STREQ(c.label(m.get()), c.want);
    }
    // A null model is accepted and gives the same 50 percent as the real model does after its
    // toggle.
    EXPECT_EQ(launcher_model_scanline_strength_pct(nullptr), 50);
    launcher_model_toggle_scanlines(m.get(), 0);
    EXPECT_EQ(launcher_model_scanline_strength_pct(m.get()), 50);
}

// The function under test steps the cycle and passes each label to the callback until one comes
// round again, then returns how many it passed. The stepping must not show afterwards, so
// fullscreen has to be 0 again.
TEST(LauncherSettingsOps, EachCycleLabelLeavesTheModel) {
    auto m = psx_model();
    m->settings.fullscreen = 0;
    std::vector<std::string> seen;
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_fullscreen, launcher_model_fullscreen_label,
                                              collect, &seen),
              3);
    EXPECT_EQ(seen, (std::vector<std::string>{"Off", "Borderless", "Exclusive"}));
    EXPECT_EQ(m->settings.fullscreen, 0);
    seen.clear();
    // The expected list begins at this value, so it is set here rather than left to the model's
    // default.
    m->settings.rewind_interval = 1;
    EXPECT_EQ(launcher_model_each_cycle_label(m.get(), launcher_model_cycle_rewind_interval,
                                              launcher_model_rewind_interval_label, collect, &seen),
              5);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "4", "8", "12", "15"}));
    // A cycle whose labels never repeat stops after 64.
    m->settings.volume = 0;
    // Volume counts up from 0 and each number gives a new label, so only the limit can end this
    // walk. seen is not cleared first; the returned count alone is checked.
    EXPECT_EQ(launcher_model_each_cycle_label(
                  m.get(), [](LauncherModel* x, int) { ++x->settings.volume; },
                  [](const LauncherModel* x) {
                      // Static, so the returned pointer stays valid after the call. Each call
                      // overwrites it, so a caller has to copy a label before asking for the next.
                      static char b[16];
                      std::snprintf(b, sizeof b, "%d", int(x->settings.volume));
                      return static_cast<const char*>(b);
                  },
                  collect, &seen),
              64);
    EXPECT_EQ(launcher_model_each_cycle_label(nullptr, launcher_model_cycle_aa, launcher_model_aa_label, collect, &seen),
              0);
}

TEST(LauncherSettingsOps, ViewModeVisitsEveryAspectThenAdaptive) {
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    g.system_name = "PLAYSTATION";
    // Three bits are set, one for each of the three aspects; with Adaptive that makes four modes.
    g.aspect_mask = 7;
    g.adaptive_view_offered = 1;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    std::vector<std::string> seen;
    // Five rounds over four modes show the wrap back to the first. The label is read before the
    // step, so the starting mode is recorded too.
    for (int i = 0; i < 5; ++i) {
        seen.push_back(launcher_model_view_mode_label(m.get()));
        launcher_model_cycle_view_mode(m.get(), 0);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive",
                                              "4:3 (Native)"}));
    // Shader path: a non-empty one the run loads switches to the second renderer.
    const fennrel_test::TempFolder dir("shader_row");
    const std::string chain = (dir.path() / "crt.pfx").string();
    // The chain has to be a complete one that loads, because a path is kept only if its file does.
    // The temporary stream closes with this statement, so the text is written before the path is
    // set.
    std::ofstream(chain) << "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\n";
    launcher_model_set_shader_path(m.get(), chain.c_str());
    EXPECT_STREQ(m->settings.shader_path, chain.c_str());
    EXPECT_STREQ(m->shader_message, "");
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_EQ(m->settings.output_method, 2);
    // Puts back the first renderer, so the empty path below can be seen not to switch it again.
    m->settings.renderer_index = 0;
    launcher_model_set_shader_path(m.get(), "");
    EXPECT_EQ(m->settings.renderer_index, 0);
}

// What the Shader row offers, the run loads: a .pfx chain and a lone .glsl
// fragment program are kept; a .glslp preset, a broken chain and a missing
// file are refused with the run's reason and the stored path stays.
TEST(LauncherSettingsOps, ShaderRowKeepsOnlyWhatTheRunLoads) {
    auto m = std::make_unique<LauncherModel>();
    MarlLauncherCGameInfo g{};
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    const fennrel_test::TempFolder dir("shader_refusals");
    // Writes the file and returns its path. The tables below call it in their initialisers, so
    // their files exist before the loops start.
    const auto file = [&](const char* name, const char* text) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path) << text;
        return path;
    };
    const std::string kept = file("easy-mode.glsl", "void main() { o = texture(u_tex, v_uv); }\n");
    launcher_model_set_shader_path(m.get(), kept.c_str());
    EXPECT_STREQ(m->settings.shader_path, kept.c_str());
    EXPECT_STREQ(m->shader_message, "");
    // missing.pfx is only named and never written, which is what brings out "cannot open".
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {file("crt-royale.glslp", "shaders = 1\n"), "is a .glslp preset, which is not read here"},
        {file("broken.pfx", "pfx 2\n"), "line 1: expected 'pfx 1' first"},
        {(dir.path() / "missing.pfx").string(), "cannot open"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        launcher_model_set_shader_path(m.get(), r.path.c_str());
        // Each refusal must leave the .glsl path in place, so the order of the entries does not
        // matter.
        EXPECT_STREQ(m->settings.shader_path, kept.c_str()) << "a refused file replaced the choice";
        EXPECT_NE(std::string(m->shader_message).find(r.reason), std::string::npos) << m->shader_message;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the prefix; the reason may stand anywhere after it.
        EXPECT_EQ(std::string(m->shader_message).rfind("Shader not kept: ", 0), 0u) << m->shader_message;
    }
    // The last refusal left a message, so an empty one here shows that clearing the path removes
    // the note too.
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->shader_message, "");

    // A stored path (settings.toml's, the run's) is shown as it stands: one
    // the run loads without a word, one it does not load (a file moved away
    // since) kept with the run's reason under the row.
    const struct {
        std::string stored;
        const char* reason;  // null: no note
    } stored[] = {{kept, nullptr},
                  {(dir.path() / "moved-away.pfx").string(), "cannot open"},
                  {file("old.pfx", "pfx 2\n"), "line 1: expected 'pfx 1' first"}};
    for (const auto& c : stored) {
        SCOPED_TRACE(c.stored);
        MarlLauncherCSettings s{};
        // Bounded by the size of the array: a longer path would be cut and still end in a null
        // character.
        std::snprintf(s.shader_path, sizeof s.shader_path, "%s", c.stored.c_str());
        MarlLauncherCGameInfo offered{};
        // The shader row is offered here, unlike in the first init of this test, whose game info
        // is all zero.
        offered.shader_offered = 1;
        launcher_model_init(m.get(), &s, &offered, nullptr);
        // Init keeps a stored path even when its file does not load, whereas
        // launcher_model_set_shader_path drops a new path that fails.
        EXPECT_STREQ(m->settings.shader_path, c.stored.c_str());
        const std::string note = m->shader_message;
        if (!c.reason) {
            EXPECT_EQ(note, "");
        } else {
            // A stored path gets a different prefix from a refused choice, because here the path
            // is still in the settings.
            EXPECT_EQ(note.rfind("The run does not load this shader: ", 0), 0u) << note;
            EXPECT_NE(note.find(c.reason), std::string::npos) << note;
        }
    }
}
