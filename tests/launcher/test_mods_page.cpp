// The launcher's mods page without a display: the provider's slots as the
// page reads them, which packages it lists, the selection it keeps, the
// actions behind its controls and their status line, and whole frames of
// the page drawn in an offscreen ImGui context.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/model/model.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/screens.h"

using namespace fennrel::launcher_window;

namespace {

struct Pkg {
    std::string id, name, version, author, error;
    int enabled = 0, removable = 1;
    std::vector<std::string> versions;
};

// A provider over a list of packages, recording the calls that change them.
struct ModsFake {
    static inline std::vector<Pkg> pkgs;
    static inline std::string calls;
    static inline int result = 1;
    static inline const char* error_text = "";

    static int count(void*) { return int(pkgs.size()); }
    static int get(void*, int i, MarlLauncherCModPackage* out) {
        if (i < 0 || i >= int(pkgs.size())) return 0;
        const Pkg& p = pkgs[size_t(i)];
        std::snprintf(out->id, sizeof out->id, "%s", p.id.c_str());
        std::snprintf(out->name, sizeof out->name, "%s", p.name.c_str());
        std::snprintf(out->version, sizeof out->version, "%s", p.version.c_str());
        std::snprintf(out->author, sizeof out->author, "%s", p.author.c_str());
        std::snprintf(out->error, sizeof out->error, "%s", p.error.c_str());
        out->enabled = p.enabled;
        out->removable = p.removable;
        out->option_count = 1;
        return 1;
    }
    static int option_get(void*, const char*, int i, MarlLauncherCModOption* out) {
        if (i != 0) return 0;
        std::snprintf(out->option_id, sizeof out->option_id, "speed");
        std::snprintf(out->label, sizeof out->label, "Speed");
        std::snprintf(out->current_value, sizeof out->current_value, "true");
        return 1;
    }
    static int version_count(void*, const char* id) {
        for (const Pkg& p : pkgs)
            if (p.id == id) return int(p.versions.size());
        return 0;
    }
    static int version_get(void*, const char* id, int i, MarlLauncherCModVersion* out) {
        for (const Pkg& p : pkgs)
            if (p.id == id && i >= 0 && i < int(p.versions.size())) {
                std::snprintf(out->version, sizeof out->version, "%s", p.versions[size_t(i)].c_str());
                out->current = p.versions[size_t(i)] == p.version;
                return 1;
            }
        return 0;
    }
    static int install(void*, const char* path) { return note("install", path, ""); }
    static int remove(void*, const char* id, const char* v) { return note("remove", id, v); }
    static int enable(void*, const char* id, int on) { return note("enable", id, on ? "1" : "0"); }
    static int select(void*, const char* id, const char* v) { return note("select", id, v); }
    static int set_option(void*, const char* id, const char* o, const char* v) {
        return note("set", id, (std::string(o) + "=" + v).c_str());
    }
    static const char* error(void*) { return error_text; }
    static int note(const char* what, const char* a, const char* b) {
        calls += std::string(what) + " " + a + " " + b + ";";
        return result;
    }
    static int feature_count(void*) { return 0; }

    MarlLauncherCModProvider table{};
    ModsFake() {
        pkgs.clear();
        calls.clear();
        result = 1;
        error_text = "";
        auto put = [&](int k, auto fn) { table.slots_1_to_12[k - 1] = reinterpret_cast<MarlLauncherCSlot>(fn); };
        put(1, &count);
        put(2, &get);
        put(3, &option_get);
        put(5, &version_count);
        put(6, &version_get);
        put(7, &install);
        put(8, &remove);
        put(9, &enable);
        put(10, &select);
        put(11, &set_option);
        table.error = &error;
    }
};

class ModsPage : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = std::make_unique<LauncherModel>();
        info_ = MarlLauncherCGameInfo{};
        info_.mod_provider = &fake_.table;
        launcher_model_init(model_.get(), nullptr, &info_, nullptr);
        mods_page_state() = ModsPageState{};
        launcher_window_mod_error()[0] = '\0';
    }
    void TearDown() override {
        mods_page_state() = ModsPageState{};
        launcher_window_mod_error()[0] = '\0';
    }
    ModsFake fake_;
    std::unique_ptr<LauncherModel> model_;
    MarlLauncherCGameInfo info_;
};

TEST_F(ModsPage, SlotsAreReadInTableOrder) {
    const char* ext = ".zipmod";
    std::memcpy(&fake_.table.slots_20_to_34[2], &ext, sizeof ext);  // slot 22 holds a text
    ModSlots s = mod_slots(&fake_.table);
    EXPECT_EQ(s.package_count, &ModsFake::count);
    EXPECT_EQ(s.set_option, &ModsFake::set_option);
    EXPECT_STREQ(s.extension, ".zipmod");
    EXPECT_EQ(s.description, nullptr);
    EXPECT_FALSE(s.features);
    // Feature support needs all five feature slots.
    fake_.table.feature_count = &ModsFake::feature_count;
    EXPECT_FALSE(mod_slots(&fake_.table).features);
    EXPECT_EQ(mod_slots(nullptr).package_count, nullptr);
}

TEST_F(ModsPage, WhichPackagesAreShown) {
    MarlLauncherCModPackage p{};
    std::strcpy(p.id, "demo.speed");
    std::strcpy(p.name, "Speed Tweaks");
    std::strcpy(p.author, "Kit");
    std::strcpy(p.description, "Runs the intro faster.");
    const struct {
        const char* search;
        bool shown;
    } cases[] = {{"", true},       {"speed", true}, {"SPEED TW", true}, {"kit", true},
                 {"INTRO", true},  {"outro", false}, {"demo.", true}};
    for (const auto& c : cases) EXPECT_EQ(mod_package_shown(p, c.search), c.shown) << c.search;
    std::strcpy(p.id, "psx.feature.rewind");
    EXPECT_FALSE(mod_package_shown(p, "rewind"));
    EXPECT_FALSE(mod_package_shown(p, ""));
    EXPECT_TRUE(mod_package_hidden("psx.runtime.settings"));
    EXPECT_FALSE(mod_package_hidden("psx.runtime.settings2"));
}

TEST_F(ModsPage, SelectionMovesOffHiddenPackages) {
    ModsFake::pkgs = {{"psx.feature.rewind", "Rewind", "1.0", "", "", 0, 0, {}},
                      {"a.one", "One", "1.0", "", "", 0, 1, {}},
                      {"b.two", "Two", "1.0", "", "", 0, 1, {}}};
    const ModSlots s = mod_slots(&fake_.table);
    EXPECT_EQ(mod_page_fix_selection(s, 2), 2);
    EXPECT_EQ(mod_page_fix_selection(s, 0), 1);  // hidden
    EXPECT_EQ(mod_page_fix_selection(s, 7), 1);  // gone
    ModsFake::pkgs.clear();
    EXPECT_EQ(mod_page_fix_selection(s, 3), 0);
}

TEST_F(ModsPage, ActionsReachTheProviderAndSetTheStatusLine) {
    LauncherModel* m = model_.get();
    EXPECT_TRUE(mod_page_install(m, "/tmp/x.psxmod"));
    EXPECT_STREQ(launcher_window_mod_error(), "Package installed. Changes apply when you press PLAY.");
    EXPECT_TRUE(mod_page_enable(m, "a.one", true));
    EXPECT_STREQ(launcher_window_mod_error(), "");
    EXPECT_TRUE(mod_page_select_version(m, "a.one", "0.9"));
    EXPECT_TRUE(mod_page_set_option(m, "a.one", "speed", "false"));
    EXPECT_EQ(ModsFake::calls,
              "install /tmp/x.psxmod ;enable a.one 1;select a.one 0.9;set a.one speed=false;");

    // A refusal shows the provider's text, else a general one.
    ModsFake::result = 0;
    ModsFake::error_text = "package version is not installed";
    EXPECT_FALSE(mod_page_select_version(m, "a.one", "7.0"));
    EXPECT_STREQ(launcher_window_mod_error(), "package version is not installed");
    ModsFake::error_text = "";
    EXPECT_FALSE(mod_page_enable(m, "a.one", false));
    EXPECT_STREQ(launcher_window_mod_error(), "The mod operation failed.");
    EXPECT_FALSE(mod_page_install(m, "/tmp/y.psxmod"));
    EXPECT_STREQ(launcher_window_mod_error(), "The mod operation failed.");

    // A provider without the slot refuses the same way.
    ModsFake::result = 1;
    fake_.table.slots_1_to_12[8] = nullptr;  // slot 9: enable
    ModsFake::calls.clear();
    EXPECT_FALSE(mod_page_enable(m, "a.one", true));
    EXPECT_EQ(ModsFake::calls, "");
    EXPECT_STREQ(launcher_window_mod_error(), "The mod operation failed.");
}

TEST_F(ModsPage, RemovingKeepsTheSelectionInRange) {
    const struct {
        int before, after;
        int result;
    } cases[] = {{2, 1, 1}, {0, 0, 1}, {2, 2, 0}};
    for (const auto& c : cases) {
        ModsFake::result = c.result;
        mods_page_state().selected = c.before;
        EXPECT_EQ(mod_page_remove(model_.get(), "a.one", "1.0"), c.result != 0);
        EXPECT_EQ(mods_page_state().selected, c.after) << c.before;
    }
}

// Whole frames of the page in an ImGui context of its own (no window): the
// list, a selected package's detail with its version combo, and the page
// of a provider that lists nothing.
TEST_F(ModsPage, FramesDrawWithoutAWindow) {
    ModsFake::pkgs = {{"a.one", "One", "1.0", "Kit", "", 1, 1, {"0.9", "1.0"}},
                      {"b.two", "Two", "2.0", "", "missing file", 0, 0, {"2.0"}}};
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    g_th = &theme;
    for (int frame = 0; frame < 3; ++frame) {
        if (frame == 2) {
            mods_page_state().selected = 5;
            std::strcpy(mods_page_state().search, "nothing like it");
        }
        ImGui::NewFrame();
        ImGui::Begin("page");
        draw_mods_page(model_.get(), theme);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_EQ(mods_page_state().selected, 0);  // back on the first listed package
    fake_.table.slots_1_to_12[0] = nullptr;     // no package count: the status line only
    ImGui::NewFrame();
    ImGui::Begin("page");
    draw_mods_page(model_.get(), theme);
    ImGui::End();
    ImGui::Render();
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
    EXPECT_EQ(ModsFake::calls, "");  // drawing changes nothing
}

}  // namespace
