// The settings pages without a window: the picture presets over a provider
// of our own (availability, detection, apply stopping at the first
// failure), the option groups, the shader presets' names and stored paths,
// the row widths, the hotkey chips, the binding tables' columns and the
// PlayStation page's column counts in a headless ImGui context.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace fennrel::launcher_window;

namespace {

// A provider holding the preset's features: every option a choice of the
// Faithful and Best values (and "2x"), all features listed and enabled as
// asked.
struct PresetFake {
    // The value is free text: nothing in the fake checks it against the choices, which lets a test
    // plant one that belongs to no preset.
    struct Option {
        std::string id, value;
        std::vector<std::string> choices;
        bool disabled = false;
    };
    // A feature is found by package and id together, so the same id may occur in two packages.
    struct Feature {
        std::string package, id;
        bool enabled = false;
        std::vector<Option> options;
    };
    std::vector<Feature> features;
    // Refused calls count too, since both counters go up before the outcome is known.
    int set_calls = 0, enable_calls = 0;
    // The default of -1 never equals a call index, so nothing fails unless a test asks for it.
    int fail_set_at = -1;  // the set call (0-based) that fails
    std::string error = "refused by the fake";

    // The pointer leads into the vector, so it must not be kept across a call to feature(), which
    // may grow the vector and move its elements.
    Feature* find(const char* package, const char* id) {
        for (auto& f : features)
            if (f.package == package && f.id == id) return &f;
        return nullptr;
    }
    // Finds or adds, so several preset rows naming the same feature gather their options under one
    // entry. A new feature starts disabled and without options.
    Feature& feature(const std::string& package, const std::string& id) {
        if (Feature* f = find(package.c_str(), id.c_str())) return *f;
        features.push_back({package, id, false, {}});
        return features.back();
    }
};

// The provider's callbacks are plain functions, and user_data is their only way to the fake.
PresetFake* fake_of(void* u) { return static_cast<PresetFake*>(u); }

int pf_count(void* u) { return int(fake_of(u)->features.size()); }
// The index must lie below pf_count: at() throws on a bad one, where the option and choice
// callbacks return 0.
int pf_get(void* u, int i, MarlLauncherCModFeature* out) {
    const auto& f = fake_of(u)->features.at(size_t(i));
    *out = MarlLauncherCModFeature{};
    // snprintf cuts an id too long for the field and still ends it with a zero.
    std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
    std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
    out->enabled = f.enabled;
    out->option_count = int(f.options.size());
    return 1;
}
// Returns 0 for an unknown feature or an index out of range and leaves the output untouched, so a
// caller must look at the result before it reads the option.
int pf_option(void* u, const char* package, const char* feature, int i, MarlLauncherCModOption* out) {
    PresetFake::Feature* f = fake_of(u)->find(package, feature);
    if (!f || i < 0 || size_t(i) >= f->options.size()) return 0;
    const auto& o = f->options[size_t(i)];
    *out = MarlLauncherCModOption{};
    std::snprintf(out->option_id, sizeof out->option_id, "%s", o.id.c_str());
    std::snprintf(out->label, sizeof out->label, "%s", o.id.c_str());
    std::snprintf(out->current_value, sizeof out->current_value, "%s", o.value.c_str());
    out->kind = MARL_OPTION_CHOICE;
    out->choice_count = int(o.choices.size());
    out->disabled = o.disabled;
    return 1;
}
// An index past the choices finds no match in the loop and ends at the same 0 as an unknown
// option.
int pf_choice(void* u, const char* package, const char* feature, const char* option, int i,
              MarlLauncherCModChoice* out) {
    PresetFake::Feature* f = fake_of(u)->find(package, feature);
    if (!f) return 0;
    for (const auto& o : f->options)
        if (o.id == option && i >= 0 && size_t(i) < o.choices.size()) {
            *out = MarlLauncherCModChoice{};
            std::snprintf(out->value, sizeof out->value, "%s", o.choices[size_t(i)].c_str());
            return 1;
        }
    return 0;
}
// The count goes up before the lookup result is tested, so a call for a missing feature is seen as
// well.
int pf_enable(void* u, const char* package, const char* feature, int on) {
    PresetFake::Feature* f = fake_of(u)->find(package, feature);
    ++fake_of(u)->enable_calls;
    if (!f) return 0;
    f->enabled = on != 0;
    return 1;
}
int pf_set(void* u, const char* package, const char* feature, const char* option, const char* value) {
    PresetFake* p = fake_of(u);
    // The old count is compared, then raised. With fail_set_at at 3, calls 0, 1 and 2 go through,
    // the fourth is refused before anything is written, and set_calls ends at 4.
    if (p->set_calls++ == p->fail_set_at) return 0;
    PresetFake::Feature* f = p->find(package, feature);
    if (!f) return 0;
    for (auto& o : f->options)
        if (o.id == option) {
            o.value = value;
            return 1;
        }
    return 0;
}
// The pointer holds only until the error text changes, so the text has to be read or copied before
// then.
const char* pf_error(void* u) { return fake_of(u)->error.c_str(); }

// Each test gets a fake in the Faithful state, a provider wired to it and a model opened on that
// provider. The model is declared last and so destroyed first, while the fake and the provider it
// may point to still exist.
class PsxPresets : public ::testing::Test {
protected:
    void SetUp() override {
        // The options come from the preset table itself, so the fake follows when a row is added
        // or changed there.
        for (const PsxPresetRow& r : kPsxPreset) {
            auto& f = fake_.feature(r.package, r.feature);
            std::vector<std::string> choices = {r.faithful};
            // Where both presets want the same value it is listed once, so the choices hold no
            // duplicate.
            if (std::strcmp(r.best, r.faithful) != 0) choices.push_back(r.best);
            choices.push_back("2x");
            // Options start at their Faithful value, which is what lets detection report preset 0
            // before anything is applied.
            f.options.push_back({r.option, r.faithful, choices, false});
        }
        fake_.feature("psx.enhancement.pgxp", "pgxp");
        // This has to be the last feature in the list, because the "no crt feature" case removes
        // whichever comes last.
        fake_.feature("psx.enhancement.crt-filter", "crt-filter");
        // These two features have to be on for the starting state to count as Faithful, while pgxp
        // stays off.
        fake_.find("psx.enhancement.internal-resolution", "internal-resolution")->enabled = true;
        fake_.find("psx.enhancement.image-filtering", "image-filtering")->enabled = true;
        // The provider keeps a bare pointer, so the fake must stay at this address. Tests may
        // assign to fake_ as a whole, which changes its contents and not its place.
        provider_.user_data = &fake_;
        provider_.error = pf_error;
        provider_.feature_count = pf_count;
        provider_.feature_get = pf_get;
        provider_.feature_option_get = pf_option;
        provider_.feature_choice_get = pf_choice;
        provider_.feature_enable = pf_enable;
        provider_.feature_set_option = pf_set;
        info_.system_id = "psx";
        info_.system_name = "PLAYSTATION";
        info_.renderer_offered = 1;
        info_.frame_interp_offered = 1;
        info_.mod_provider = &provider_;
        model_ = std::make_unique<LauncherModel>();
        launcher_model_init(model_.get(), nullptr, &info_, nullptr);
        // Set after launcher_model_init, which would otherwise be free to overwrite these fields.
        model_->has_media = 1;  // a verified disc: the mods may be opened
        std::snprintf(model_->media_path, sizeof model_->media_path, "%s", "/discs/demo.cue");
        model_->disc.verdict = 1;
        // Index 1 is OpenGL. Index 0, the software renderer, would already make the detected
        // preset Custom.
        model_->settings.renderer_index = 1;
        model_->settings.aspect = 0;
        // The message buffer lies outside the model, so text left by an earlier test would still
        // be there.
        launcher_window_mod_error()[0] = '\0';
    }
    PresetFake fake_;
    MarlLauncherCModProvider provider_{};
    MarlLauncherCGameInfo info_{};
    std::unique_ptr<LauncherModel> model_;
};

}  // namespace

TEST_F(PsxPresets, AvailabilityNeedsEveryRowChoiceAndFeature) {
    // With the mods closed the preset could not be judged by its rows, so the test is skipped and
    // not failed.
    if (!launcher_model_can_open_mods(model_.get())) GTEST_SKIP() << "the model keeps the mods closed here";
    EXPECT_TRUE(psx_preset_available(model_.get()));
    const struct {
        const char* what;
        // The lambdas capture nothing, which lets them turn into plain function pointers. Each
        // breaks one condition and leaves the rest whole.
        void (*spoil)(PresetFake&, MarlLauncherCGameInfo&);
    } cases[] = {
        {"no 4x choice",
         [](PresetFake& f, MarlLauncherCGameInfo&) {
             // Best wants "4x" here, so a list without it makes the whole preset unavailable,
             // although "2x" is still on offer.
             f.find("psx.enhancement.internal-resolution", "internal-resolution")->options[0].choices = {"1x", "2x"};
         }},
        {"a disabled row",
         [](PresetFake& f, MarlLauncherCGameInfo&) {
             f.find("psx.runtime.settings", "display")->options[2].disabled = true;
         }},
        {"no crt feature",
         [](PresetFake& f, MarlLauncherCGameInfo&) {
             // Erases the last element, which is crt-filter by the order in SetUp.
             f.features.erase(f.features.begin() + ptrdiff_t(f.features.size()) - 1);
         }},
        {"no frame interpolation offer",
         [](PresetFake&, MarlLauncherCGameInfo& g) { g.frame_interp_offered = 0; }},
    };
    for (const auto& c : cases) {
        // Saved and put back around each case, so the spoiled conditions never add up.
        PresetFake saved = fake_;
        const MarlLauncherCGameInfo info = model_->game;
        // The offer flags are changed in the model's own game info, since the preset functions are
        // handed the model and not info_.
        c.spoil(fake_, model_->game);
        EXPECT_FALSE(psx_preset_available(model_.get())) << c.what;
        // Applying has to refuse by itself, without relying on the caller to have asked about
        // availability first.
        EXPECT_FALSE(psx_apply_preset(model_.get(), true)) << c.what;
        fake_ = saved;
        model_->game = info;
    }
    EXPECT_EQ(fake_.set_calls, 0);  // an unavailable preset writes nothing
    EXPECT_EQ(fake_.enable_calls, 0);
}

TEST_F(PsxPresets, DetectionAndCustom) {
    if (!launcher_model_can_open_mods(model_.get())) GTEST_SKIP() << "the model keeps the mods closed here";
    EXPECT_EQ(psx_preset_detect(model_.get()), 0);  // every row at Faithful
    // Fatal on failure, because the totals and the Custom cases below start from a preset fully
    // applied.
    ASSERT_TRUE(psx_apply_preset(model_.get(), true));
    EXPECT_EQ(psx_preset_detect(model_.get()), 1);
    // SetUp fills the fake directly and not through the callbacks, so these totals belong to the
    // one apply above.
    EXPECT_EQ(fake_.set_calls, 15);
    EXPECT_EQ(fake_.enable_calls, 4);
    // Each case moves one thing away from the applied Best state. The launcher's own settings
    // count as much as the mod options: a single one out of place gives Custom.
    const struct {
        const char* what;
        void (*change)(PresetFake&, LauncherModel&);
    } customs[] = {
        {"frame interpolation on", [](PresetFake&, LauncherModel& m) { m.settings.frame_interp = 1; }},
        {"smooth motion on", [](PresetFake&, LauncherModel& m) { m.settings.smooth_motion = 1; }},
        {"software renderer", [](PresetFake&, LauncherModel& m) { m.settings.renderer_index = 0; }},
        {"pgxp on", [](PresetFake& f, LauncherModel&) { f.find("psx.enhancement.pgxp", "pgxp")->enabled = true; }},
        {"one option off both",
         [](PresetFake& f, LauncherModel&) { f.find("psx.runtime.settings", "display")->options[0].value = "x"; }},
    };
    for (const auto& c : customs) {
        // The fake and the settings are both restored, since a change may land in either and the
        // next case must start from Best again.
        PresetFake saved = fake_;
        const MarlLauncherCSettings settings = model_->settings;
        c.change(fake_, *model_);
        EXPECT_EQ(psx_preset_detect(model_.get()), 2) << c.what;
        fake_ = saved;
        model_->settings = settings;
    }
    EXPECT_STREQ(psx_preset_name(2), "Custom");
}

TEST_F(PsxPresets, ApplyStopsAtTheFirstFailure) {
    if (!launcher_model_can_open_mods(model_.get())) GTEST_SKIP() << "the model keeps the mods closed here";
    // Detection calls this value Custom, so an apply that reached the launcher settings would have
    // to change it. That makes it a marker for the check further down.
    model_->settings.frame_interp = 1;
    // Counted from zero, so three writes succeed and the fourth is refused.
    fake_.fail_set_at = 3;
    EXPECT_FALSE(psx_apply_preset(model_.get(), true));
    EXPECT_EQ(fake_.set_calls, 4);
    // Options are written before any feature is switched, so a failure among the options leaves
    // every switch alone.
    EXPECT_EQ(fake_.enable_calls, 0);
    // The provider's own words reach the shared message buffer.
    EXPECT_STREQ(launcher_window_mod_error(), "refused by the fake");
    // Earlier steps stay; the launcher settings are left as they were.
    EXPECT_EQ(fake_.find("psx.enhancement.internal-resolution", "internal-resolution")->options[0].value, "4x");
    EXPECT_EQ(fake_.find("psx.enhancement.image-filtering", "image-filtering")->options[2].value, "nearest");
    EXPECT_EQ(model_->settings.frame_interp, 1);
    // With no text from the provider, the failure must still show a message, so a general sentence
    // takes its place.
    fake_.error.clear();
    // The failing index is compared with this counter, so index 0 can only match again after a
    // reset.
    fake_.set_calls = 0;
    fake_.fail_set_at = 0;
    EXPECT_FALSE(psx_apply_preset(model_.get(), false));
    EXPECT_STREQ(launcher_window_mod_error(), "The mod operation failed.");
}

// The prefix of an id doesn't settle its group: the "video." ids alone spread over Picture,
// Display, System, Image and Effects. Advanced is a separate answer, as System holds both plain
// rows (fast_boot) and advanced ones (bios_hle).
TEST(PsxSettingsPage, OptionGroupsAndAdvancedRows) {
    const struct {
        const char* id;
        const char* group;
        bool advanced;
    } cases[] = {
        {"audio.buffer_ms", "Audio", false},
        {"controller.anti_deadzone", "Input", false},
        {"video.geometry_correction", "Picture", false},
        {"video.pgxp_tolerance", "Display", false},
        {"video.fast_boot", "System", false},
        {"video.bios_hle", "System", true},
        {"runtime.bios_hle_keep_intro", "System", true},
        {"memcard.dir", "System", false},
        {"video.dithering", "Image", false},
        {"video.texture_lod", "Image", true},
        {"video.bloom", "Effects", false},
        {"video.post_shader", "Effects", false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(psx_option_group(c.id), c.group) << c.id;
        EXPECT_EQ(psx_option_advanced(c.id), c.advanced) << c.id;
    }
}

// Each renderer-bound picture row against what each renderer draws (0
// software, 1 OpenGL, 2 Vulkan): dimmed where the renderer leaves it out,
// a note where it draws it otherwise; OpenGL draws every row. A game
// without a renderer choice, or another system, keeps every row live.
TEST(PsxSettingsPage, PictureRowsFollowTheChosenRenderer) {
    const struct {
        const char* row;
        int renderer;
        bool dimmed;
        const char* note;  // a word the note holds, null for none
    } cases[] = {
        {"video.dithering", 0, true, "software renderer draws the console's own dither"},
        {"video.dithering", 2, true, "Vulkan renderer draws without the dither"},
        {"video.antialiasing_mode", 0, true, "Only the OpenGL renderer"},
        {"video.antialiasing_mode", 2, true, "Only the OpenGL renderer"},
        {"video.bloom", 2, true, "bloom"},
        {"video.post_shader", 0, true, "post effects"},
        {"shader", 2, true, "post effects"},
        {"texture_filtering", 2, false, "bilinear"},
        {"texture_filtering", 0, false, nullptr},
        {"scanlines", 2, true, "no scanlines"},
        {"scanline_strength", 2, true, "no scanlines"},
        {"scanlines", 0, false, nullptr},
        {"render_thread", 2, true, "no render thread"},
        {"video.frame_generation_method", 2, true, "no render thread"},
        {"render_thread", 0, false, nullptr},
        {"internal_resolution", 0, true, "draws at 1x"},
        {"internal_resolution", 2, false, "up to 4x"},
        {"video.geometry_correction", 2, false, nullptr},
    };
    for (const auto& c : cases) {
        // This overload takes the renderer index directly, so the table needs no model.
        const PsxRendererRow r = psx_renderer_row(c.row, c.renderer);
        // Dimming and the note are independent: texture_filtering on Vulkan stays live and still
        // carries a note.
        EXPECT_EQ(r.dimmed, c.dimmed) << c.row << " on " << c.renderer;
        // A null note is read as empty text, because building a string from null is undefined; the
        // row then fails as an ordinary mismatch.
        if (c.note) EXPECT_NE(std::string(r.note ? r.note : "").find(c.note), std::string::npos) << c.row;
        else EXPECT_EQ(r.note, nullptr) << c.row << " on " << c.renderer;
        const PsxRendererRow gl = psx_renderer_row(c.row, 1);
        EXPECT_FALSE(gl.dimmed) << c.row;
        EXPECT_EQ(gl.note, nullptr) << c.row;
    }
    MarlLauncherCGameInfo info{};
    info.system_id = "psx";
    info.system_name = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    // The index says Vulkan while the game offers no renderer choice. The stored index must then
    // be ignored, or rows would be dimmed for a renderer the player can't change.
    m->settings.renderer_index = 2;
    EXPECT_FALSE(psx_renderer_row(m.get(), "video.dithering").dimmed) << "no renderer choice offered";
    m->game.renderer_offered = 1;
    m->settings.renderer_index = 2;
    EXPECT_TRUE(psx_renderer_row(m.get(), "video.dithering").dimmed);
}

// The name comes from the relative path: the extension goes, slashes, dashes and underscores
// become spaces, and words get a capital. The extension is matched in either case, and a leading
// underscore or dot hides an entry, be it the folder or the file.
TEST(ShaderPresets, NamesListingAndStoredPaths) {
    const struct {
        const char* relative;
        bool listed;
        const char* name;
    } cases[] = {
        {"crt/easy-mode.glsl", true, "Crt Easy Mode"},
        {"crt-royale.GLSLP", true, "Crt Royale"},
        {"glow.pfx", true, "Glow"},
        {"my_shader.glslp", true, "My Shader"},
        {"_work/a.glsl", false, nullptr},
        {".hidden.glsl", false, nullptr},
        {"notes.txt", false, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shader_preset_listed(c.relative), c.listed) << c.relative;
        // Rows that are not listed have no name to compare.
        if (c.name) {
            EXPECT_EQ(shader_preset_name(c.relative), c.name) << c.relative;
        }
    }
    const fennrel_test::TempFolder dir("fennrel_shaders_");
    const fs::path folder = dir.path() / "assets/shaders";
    fs::create_directories(folder / "crt");
    fs::create_directories(folder / "_draft");
    // "b.glsl" and "B.glsl" are two files only on a case-sensitive file system, and both are shown
    // as "B".
    for (const char* f : {"crt/easy-mode.glsl", "crt-royale.GLSLP", "_draft/x.glsl", "b.glsl", "B.glsl", "readme.md"})
        std::ofstream(folder / f) << "//\n";
    std::vector<std::string> names;
    for (const auto& e : scan_shader_presets(folder.string())) names.push_back(e.name);
    // Entries sharing a name are both kept, and the order follows the shown names. The draft
    // folder and the readme are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "B", "Crt Easy Mode", "Crt Royale"}));
    // A folder that isn't there gives an empty list and no exception.
    EXPECT_TRUE(scan_shader_presets((dir.path() / "missing").string()).empty());
    const std::string preset = (folder / "crt/easy-mode.glsl").string();
    EXPECT_EQ(shader_preset_stored_path(preset, dir.path().string(), false, folder.string()),
              "assets/shaders/crt/easy-mode.glsl");
    // The stored path is relative to the base folder, so a base one level deeper drops "assets"
    // from the front.
    EXPECT_EQ(shader_preset_stored_path(preset, (dir.path() / "assets").string(), false, folder.string()),
              "shaders/crt/easy-mode.glsl");
    // With the flag set the base plays no part: "/elsewhere" shares nothing with the preset, yet
    // the result still starts at "assets/shaders".
    EXPECT_EQ(shader_preset_stored_path(preset, "/elsewhere", true, folder.string()),
              "assets/shaders/crt/easy-mode.glsl");
    EXPECT_TRUE(shader_path_matches(preset, preset.c_str()));
    // An empty stored path means no match, not a match with everything.
    EXPECT_FALSE(shader_path_matches(preset, ""));
    EXPECT_FALSE(shader_path_matches(preset, (folder / "b.glsl").string().c_str()));
}

// Content plus padding plus arrow is the wish, and the room left beside the label is the limit:
// 400 - 100 - 16 = 284. The floor of 150 wins over that limit, as 250 - 100 - 16 would leave just
// 134. Card rows use the available width less 144 and stop at 230, so 500 gives 230 and not 356.
TEST(SettingsRows, FitWidthsAndTooltips) {
    const struct {
        float available, label, content;
        bool arrow, card;
        float want;
    } cases[] = {
        {600, 100, 40, true, false, 150},      // narrow content: at least 150
        {600, 100, 300, true, false, 336},     // 300 + 2 x 8 padding + 20 arrow
        {250, 100, 300, false, false, 150},    // no room: never below 150
        {400, 100, 300, false, false, 284},    // shrinks to the room
        {500, 100, 300, false, true, 230},     // card rows: at most 230
        {300, 100, 300, false, true, 156},     // 300 - 144
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(settings_fit_w_for(c.available, c.label, 16, 8, 20, c.content, c.arrow, c.card), c.want)
            << c.available << " " << c.content;
    EXPECT_NE(settings_row_tooltip("Renderer"), nullptr);
    // A row without a tooltip gives null, so callers have to test before they use the text.
    EXPECT_EQ(settings_row_tooltip("Shader"), nullptr);
    // The Language row sets the run's language (the launcher has no
    // translations of its own): its tooltip says where the choice goes.
    const char* language = settings_row_tooltip("Language");
    // Fatal on null, because the next checks build strings from the pointer.
    ASSERT_NE(language, nullptr);
    EXPECT_NE(std::string(language).find("[localization] language"), std::string::npos) << language;
    EXPECT_EQ(std::string(language).find("launcher interface"), std::string::npos) << language;
}

// Three and four slots fit a strip of 240 with gaps of 4: (240 - 8) / 3 is 232 / 3, and (240 - 12)
// / 4 is 57. Two slots stay at 104 although the strip could give more, and no slots count as one.
TEST(HotkeyChips, WidthsBySlotCount) {
    const struct {
        int slots;
        float width;
    } cases[] = {{0, 150}, {1, 150}, {2, 104}, {3, 232.0f / 3}, {4, 57}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(hotkey_chip_width(c.slots), c.width) << c.slots;
}

TEST(BindingCard, ColumnsOfThePsxTables) {
    // 90-pixel labels: a gamepad column is 246 wide, a keyboard column 336.
    const struct {
        float available;
        bool keyboard;
        int columns;
    } cases[] = {{300, false, 1}, {486, false, 2}, {1000, false, 3}, {300, true, 1}, {666, true, 2}, {2000, true, 3}};
    // Two columns already stand in 486, which is 2 x 246 - 6, and in 666, which is 2 x 336 - 6.
    // The count stops at three: 1000 has room for four gamepad columns and 2000 for five keyboard
    // ones.
    for (const auto& c : cases) EXPECT_EQ(psx_bind_columns(c.available, 90, c.keyboard), c.columns) << c.available;
    // The steps come at exactly 760 and 1180. The flag matters only from the second one on, where
    // it allows a fourth column.
    EXPECT_EQ(psx_general_columns(759, true), 1);
    EXPECT_EQ(psx_general_columns(760, true), 2);
    EXPECT_EQ(psx_general_columns(1179, false), 2);
    EXPECT_EQ(psx_general_columns(1180, false), 3);
    EXPECT_EQ(psx_general_columns(1180, true), 4);
    // Changes at the same width as the second General column.
    EXPECT_FALSE(psx_cards_side_by_side(759));
    EXPECT_TRUE(psx_cards_side_by_side(760));
}

TEST(BindingCard, DuplicateKeysCountBothSlots) {
    auto m = std::make_unique<LauncherModel>();
    // Every label starts as an empty string, so only the slots written below can match.
    std::memset(m.get(), 0, sizeof *m);
    std::snprintf(m->bind_labels[0][6][0], 32, "X");      // Cross, primary
    std::snprintf(m->bind_labels[0][5][1], 32, "X");      // Circle, alternate
    std::snprintf(m->bind_labels[0][7][0], 32, "Z");
    std::snprintf(m->bind_labels[0][4][1], 32, "(unbound)");
    std::snprintf(m->bind_labels[1][4][0], 32, "X");      // another player's keys do not count
    // Primary and alternate slots count alike across all of one player's buttons, so the X on two
    // different buttons gives 2. The third X belongs to player index 1 and stays out.
    EXPECT_EQ(psx_key_label_count(m.get(), 0, "X"), 2);
    EXPECT_EQ(psx_key_label_count(m.get(), 0, "Z"), 1);
    // The placeholder is no key, so slots that show it never count as duplicates of each other.
    EXPECT_EQ(psx_key_label_count(m.get(), 0, "(unbound)"), 0);
    // Nearly all slots are empty here, so an empty label has to be ruled out by itself or it would
    // match them.
    EXPECT_EQ(psx_key_label_count(m.get(), 0, ""), 0);
}

// The General tab's table in a headless context: the column count follows
// the width the page is given.
TEST(PsxSettingsPage, GeneralColumnsHeadless) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 900);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Builds the font atlas, which NewFrame needs and no backend does here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    // Points at a local, so it is cleared again before the test ends.
    g_th = &theme;
    MarlLauncherCGameInfo info{};
    info.system_id = "psx";
    info.system_name = "PLAYSTATION";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    const struct {
        float width;
        int columns;
    } cases[] = {{759, 1}, {760, 2}, {1180, 3}};
    for (const auto& c : cases) {
        // Stays at -1 when the table is never found, which no expected count equals.
        int columns = -1;
        // The page is drawn over two frames so the layout can settle, and the count from the later
        // frame is the one compared.
        for (int pass = 0; pass < 2; ++pass) {
            io.DeltaTime = 1.0f / 60;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // The padding on both sides is added so the content area is exactly the width under
            // test. Without it the page would get less, and 760 would fall below its step.
            ImGui::SetNextWindowSize(ImVec2(c.width + 2 * ImGui::GetStyle().WindowPadding.x, 800));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            // An id depends on the window and the id stack, so it has to be taken inside Begin at
            // the level where the page makes its table.
            const ImGuiID id = ImGui::GetID("psx_general_groups");
            draw_psx_settings_page(m.get(), theme, 0);
            // Comes from ImGui's internal header and gives null for an unknown id, so it is asked
            // only after the page has been drawn.
            if (ImGuiTable* t = ImGui::TableFindByID(id)) columns = t->ColumnsCount;
            ImGui::End();
            ImGui::Render();
        }
        EXPECT_EQ(columns, c.columns) << c.width;
    }
    // Cleared while the theme still exists, so no later test finds a dangling pointer.
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
}
