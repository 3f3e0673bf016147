// The launcher's mods page without a display: the provider's slots as the
// page reads them, which packages it lists, the selection it keeps, the
// actions behind its controls and their status line, and whole frames of
// the page drawn in an offscreen ImGui context.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_theme.h"
#include "launcher/mod_listing.h"
#include "launcher/model/model.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/native_pickers.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"

using namespace fennrel::launcher_window;

namespace {

// Runs the mods page's functions against two in-memory providers, one of packages and one of
// features, and checks what the page lists, selects, switches and reports. Each fake puts its
// static functions into a provider table; a fixture hands that table to a model through the game
// info, and the tests call the page with the model or with the table itself. The fakes' lists and
// call logs are static, since their functions ignore the context pointer, so each fake's
// constructor empties them for the next test. The page state and the status line are shared as
// well, and the fixtures reset them before and after a test.
struct Pkg {
    std::string id, name, version, author, error;
    int enabled = 0, removable = 1;
    std::vector<std::string> versions;
};

// A provider over a list of packages, recording the calls that change them.
struct ModsFake {
    static inline std::vector<Pkg> pkgs;
    // One string holds the whole history, each call ended by a semicolon, so a single comparison
    // checks which calls came, their arguments and their order.
    static inline std::string calls;
    // What each changing call returns: 1 plays a provider that accepts, 0 one that refuses. The
    // package list stays as the test set it in both cases.
    static inline int result = 1;
    static inline const char* error_text = "";

    static int count(void*) { return int(pkgs.size()); }
    // Answers 0 and leaves the output untouched for an index outside the list; otherwise copies
    // the package at that index and answers 1.
    static int get(void*, int i, MarlLauncherCModPackage* out) {
        if (i < 0 || i >= int(pkgs.size())) return 0;
        const Pkg& p = pkgs[size_t(i)];
        // snprintf cuts a text to the size of its array and still ends it with a zero byte, so a
        // long test string cannot run into the next field.
        std::snprintf(out->id, sizeof out->id, "%s", p.id.c_str());
        std::snprintf(out->name, sizeof out->name, "%s", p.name.c_str());
        std::snprintf(out->version, sizeof out->version, "%s", p.version.c_str());
        std::snprintf(out->author, sizeof out->author, "%s", p.author.c_str());
        std::snprintf(out->error, sizeof out->error, "%s", p.error.c_str());
        out->enabled = p.enabled;
        out->removable = p.removable;
        // Must agree with option_get, which answers for index 0 and refuses the rest.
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
                // The current version is found by comparing texts: a package at "1.0" with
                // versions "0.9" and "1.0" marks the second. If its version is missing from the
                // list, no entry is marked.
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
    // Logs a call as "what a b;" before returning the preset result, so refused calls are logged
    // too. An empty last argument still leaves its space, which is why an install reads "install
    // /tmp/x.psxmod ;".
    static int note(const char* what, const char* a, const char* b) {
        calls += std::string(what) + " " + a + " " + b + ";";
        return result;
    }
    static int feature_count(void*) { return 0; }

    MarlLauncherCModProvider table{};
    // Resets the static state first, then fills the table. Slots 4 and 12 are not filled and stay
    // null from the table's initialisation.
    ModsFake() {
        pkgs.clear();
        calls.clear();
        result = 1;
        error_text = "";
        // Slot numbers count from 1 and the array from 0, hence k - 1. The cast drops the
        // function's real type, so a function put under the wrong number would still compile and
        // be called with the wrong signature.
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
        // The model is given the table's address, not its contents. Tests rely on this when they
        // clear a slot after SetUp and expect the next call to notice.
        info_.mod_provider = &fake_.table;
        launcher_model_init(model_.get(), nullptr, &info_, nullptr);
        mods_page_state() = ModsPageState{};
        // The status line is a writable text buffer; a zero in its first byte makes it empty.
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
    // The array's elements are typed as functions, so the text pointer's bytes are copied in
    // rather than assigned. The array starts at slot 20, so index 2 is slot 22.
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
    // A missing provider gives a set of empty slots, so callers can test a slot without testing
    // the provider first.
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
        // Case does not matter and each hit lies in a different field: "SPEED TW" in the name,
        // across its space, "kit" in the author, "INTRO" in the description and "demo." in the id.
        // "outro" is in none of them, and an empty search keeps the package.
        bool shown;
    } cases[] = {{"", true},       {"speed", true}, {"SPEED TW", true}, {"kit", true},
                 {"INTRO", true},  {"outro", false}, {"demo.", true}};
    for (const auto& c : cases) EXPECT_EQ(mod_package_shown(p, c.search), c.shown) << c.search;
    // Only the id changes, so the text "rewind" would now be found in it. The package stays out
    // all the same: being hidden outranks a matching search, and an empty one too.
    std::strcpy(p.id, "psx.feature.rewind");
    EXPECT_FALSE(mod_package_shown(p, "rewind"));
    EXPECT_FALSE(mod_package_shown(p, ""));
    EXPECT_TRUE(mod_package_hidden("psx.runtime.settings"));
    // One more character makes this an ordinary package, so the settings id is compared whole and
    // not as a prefix.
    EXPECT_FALSE(mod_package_hidden("psx.runtime.settings2"));
}

TEST_F(ModsPage, SelectionMovesOffHiddenPackages) {
    ModsFake::pkgs = {{"psx.feature.rewind", "Rewind", "1.0", "", "", 0, 0, {}},
                      {"a.one", "One", "1.0", "", "", 0, 1, {}},
                      {"b.two", "Two", "1.0", "", "", 0, 1, {}}};
    const ModSlots s = mod_slots(&fake_.table);
    // A listed package keeps its selection. The two cases below fall to index 1, the first package
    // that is not hidden, rather than to index 0.
    EXPECT_EQ(mod_page_fix_selection(s, 2), 2);
    EXPECT_EQ(mod_page_fix_selection(s, 0), 1);  // hidden
    EXPECT_EQ(mod_page_fix_selection(s, 7), 1);  // gone
    ModsFake::pkgs.clear();
    // With no packages at all the selection becomes 0, so an empty list must still be checked
    // before that index is used.
    EXPECT_EQ(mod_page_fix_selection(s, 3), 0);
}

// The picker's install runs on its own thread: the page and PLAY wait for
// it (the mods page stays shut), and its end sets the status line once.
TEST_F(ModsPage, InstallRunsOffTheDrawingThread) {
    LauncherModel* m = model_.get();
    ASSERT_TRUE(mod_page_begin_install(m, "/tmp/x.psxmod"));
    EXPECT_EQ(m->mod_install_running, 1);
    // The first install counts as running until a poll has seen its end, so this second one is
    // refused however quickly the first finishes. The log further down holds no trace of y.psxmod.
    EXPECT_FALSE(mod_page_begin_install(m, "/tmp/y.psxmod"));  // one at a time
    while (mod_page_poll_install(m)) std::this_thread::yield();
    // The flag falls in the poll, not in the install's own thread. The fake's log has no lock, so
    // it is read only after the loop has ended.
    EXPECT_EQ(m->mod_install_running, 0);
    EXPECT_STREQ(launcher_window_mod_error(), "Package installed. Changes apply when you press PLAY.");
    EXPECT_EQ(ModsFake::calls, "install /tmp/x.psxmod ;");

    ModsFake::result = 0;
    ModsFake::error_text = "archive root does not contain manifest.toml";
    ASSERT_TRUE(mod_page_begin_install(m, "/tmp/z.zip"));
    while (mod_page_poll_install(m)) std::this_thread::yield();
    EXPECT_STREQ(launcher_window_mod_error(), "archive root does not contain manifest.toml");
    // Polling again once the end has been handled reports nothing running, so a caller may poll in
    // each frame.
    EXPECT_FALSE(mod_page_poll_install(m));
    ModsFake::calls.clear();
    ModsFake::result = 1;
    ModsFake::error_text = "";
}

TEST_F(ModsPage, ActionsReachTheProviderAndSetTheStatusLine) {
    LauncherModel* m = model_.get();
    EXPECT_TRUE(mod_page_install(m, "/tmp/x.psxmod"));
    EXPECT_STREQ(launcher_window_mod_error(), "Package installed. Changes apply when you press PLAY.");
    EXPECT_TRUE(mod_page_enable(m, "a.one", true));
    // A change that succeeds without a message of its own clears the line, so the install's text
    // does not linger under a later action.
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
    // With the provider's error text empty the general sentence takes its place; a refusal never
    // leaves the line blank.
    EXPECT_FALSE(mod_page_enable(m, "a.one", false));
    EXPECT_STREQ(launcher_window_mod_error(), "The mod operation failed.");
    EXPECT_FALSE(mod_page_install(m, "/tmp/y.psxmod"));
    EXPECT_STREQ(launcher_window_mod_error(), "The mod operation failed.");

    // A provider without the slot refuses the same way.
    ModsFake::result = 1;
    fake_.table.slots_1_to_12[8] = nullptr;  // slot 9: enable
    ModsFake::calls.clear();
    EXPECT_FALSE(mod_page_enable(m, "a.one", true));
    // The empty log shows that the refusal came from the page itself. The fake would have
    // accepted, as its result is back at 1.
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
    // There is no platform backend to supply a window size, so the test must set one before the
    // first frame.
    io.DisplaySize = ImVec2(1100, 880);
    // A null name keeps ImGui from reading or writing its layout file, so a run leaves nothing on
    // disk and does not depend on an earlier one.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which a renderer backend would otherwise do.
    // The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    // The global points at a local variable, so it is set back to null before the test returns.
    g_th = &theme;
    for (int frame = 0; frame < 3; ++frame) {
        // The last frame starts from a selection past the two packages and a search that matches
        // neither, so the page has to cope with both at once.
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

// ---- The Features tab ----

struct Feat {
    std::string package, id, name, group;
    int enabled = 0, concealable = 0, shown_anyway = 0, channel = 0;
    std::string description = "";
};

// Also filled by position, with defaults that describe a required file: {"bios", "BIOS image", ""}
// is one that has no path yet, and a fourth value of 0 makes an entry optional.
struct Res {
    std::string id, label, path;
    int required = 1;
    std::string format = "file";
    std::string patterns = "*.bin";
};

// A provider of features (slots 13 to 19, the resources and Quick Mods),
// recording the calls that change them; `refuse` names a feature whose
// switch fails.
struct FeaturesFake {
    static inline std::vector<Feat> feats;
    static inline std::vector<Res> res;
    static inline std::string calls;
    static inline std::string refuse;
    static inline std::string refuse_path;

    static int count(void*) { return int(feats.size()); }
    static int get(void*, int i, MarlLauncherCModFeature* out) {
        if (i < 0 || i >= int(feats.size())) return 0;
        const Feat& f = feats[size_t(i)];
        std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
        std::snprintf(out->package_id, sizeof out->package_id, "%s", f.package.c_str());
        std::snprintf(out->name, sizeof out->name, "%s", f.name.c_str());
        std::snprintf(out->group, sizeof out->group, "%s", f.group.c_str());
        std::snprintf(out->description, sizeof out->description, "%s", f.description.c_str());
        out->enabled = f.enabled;
        out->concealable = f.concealable;
        out->shown_anyway = f.shown_anyway;
        out->channel = f.channel;
        return 1;
    }
    static int option_get(void*, const char*, const char*, int, MarlLauncherCModOption*) { return 0; }
    static int enable(void*, const char* package, const char* id, int on) {
        // The call is logged before the refusal is decided, so a switch that fails still appears
        // in the log.
        calls += std::string(on ? "on " : "off ") + package + "/" + id + ";";
        if (refuse == id) return 0;
        for (Feat& f : feats)
            if (f.package == package && f.id == id) f.enabled = on;
        return 1;
    }
    static int set_option(void*, const char*, const char*, const char*, const char*) { return 1; }
    // The text depends on whether a refusal is set up, not on whether one has happened, so a test
    // reads it only after the refused call.
    static const char* error(void*) { return refuse.empty() && refuse_path.empty() ? "" : "refused by the runtime"; }
    // The package and feature arguments are ignored: all features share the one list of resources.
    static int res_count(void*, const char*, const char*) { return int(res.size()); }
    static int res_get(void*, const char*, const char*, int i, MarlLauncherCModResource* out) {
        if (i < 0 || i >= int(res.size())) return 0;
        std::snprintf(out->id, sizeof out->id, "%s", res[size_t(i)].id.c_str());
        std::snprintf(out->label, sizeof out->label, "%s", res[size_t(i)].label.c_str());
        std::snprintf(out->path, sizeof out->path, "%s", res[size_t(i)].path.c_str());
        std::snprintf(out->format, sizeof out->format, "%s", res[size_t(i)].format.c_str());
        std::snprintf(out->file_patterns, sizeof out->file_patterns, "%s", res[size_t(i)].patterns.c_str());
        out->required = res[size_t(i)].required;
        return 1;
    }
    static int res_set(void*, const char* package, const char* feature, const char* id, const char* path) {
        calls += std::string("path ") + package + "/" + feature + "/" + id + "=" + path + ";";
        if (refuse_path == path) return 0;
        for (Res& r : res)
            if (r.id == id) r.path = path;
        return 1;
    }

    MarlLauncherCModProvider table{};
    FeaturesFake() {
        feats.clear();
        res.clear();
        calls.clear();
        refuse.clear();
        refuse_path.clear();
        table.error = &error;
        table.feature_count = &count;
        table.feature_get = &get;
        table.feature_option_get = &option_get;
        table.feature_enable = &enable;
        table.feature_set_option = &set_option;
        // The array starts at slot 20, so indices 5, 6 and 7 are slots 25, 26 and 27.
        table.slots_20_to_34[5] = reinterpret_cast<MarlLauncherCSlot>(&res_count);
        table.slots_20_to_34[6] = reinterpret_cast<MarlLauncherCSlot>(&res_get);
        table.slots_20_to_34[7] = reinterpret_cast<MarlLauncherCSlot>(&res_set);
    }
    // Slot 30 holds a number instead of a function. The switch goes into the first 32-bit word and
    // zero into the second, together the eight bytes of a 64-bit slot; the bytes are copied
    // because the element's type is a function pointer.
    void conceal(bool on) {
        const int32_t words[2] = {on ? 1 : 0, 0};
        std::memcpy(&table.slots_20_to_34[10], words, sizeof words);
    }
};

class ModFeatures : public ::testing::Test {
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
        // The picker outlives a test, so one left open by a failed assertion is cancelled here.
        // This comes first because a cancel writes a note to the status line, which is emptied
        // below.
        if (builtin_picker().open) builtin_picker_finish(nullptr);
        mods_page_state() = ModsPageState{};
        launcher_window_mod_error()[0] = '\0';
    }
    FeaturesFake fake_;
    std::unique_ptr<LauncherModel> model_;
    MarlLauncherCGameInfo info_;
};

TEST_F(ModFeatures, ListingRulesOfConcealableFeatures) {
    MarlLauncherCModFeature f{};
    const struct {
        int concealable, shown_anyway;
        bool conceal;
        bool listed, concealed;
    } cases[] = {
        {0, 0, false, true, false}, {0, 0, true, true, false},  {1, 0, false, false, false},
        {1, 1, false, true, false}, {1, 1, true, false, true},
    };
    for (const auto& c : cases) {
        f.concealable = c.concealable;
        f.shown_anyway = c.shown_anyway;
        fake_.conceal(c.conceal);
        EXPECT_EQ(launcher_mod_feature_listed(&fake_.table, &f), c.listed) << c.concealable << c.shown_anyway << c.conceal;
        EXPECT_EQ(launcher_mod_feature_concealed(&fake_.table, &f), c.concealed);
    }
    EXPECT_FALSE(launcher_mod_feature_listed(&fake_.table, nullptr));
    EXPECT_FALSE(launcher_mod_feature_concealed(nullptr, &f));

    FeaturesFake::feats = {{"p", "a", "A", ""}, {"q", "b", "B", "", 0, 1}, {"r", "c", "C", "", 0, 1}, {"r", "d", "D", ""}};
    fake_.conceal(true);
    EXPECT_TRUE(launcher_mod_package_listed(&fake_.table, "p"));
    EXPECT_FALSE(launcher_mod_package_listed(&fake_.table, "q"));  // all its features concealed
    // One plain feature, d, is enough to keep the package although c is concealed.
    EXPECT_TRUE(launcher_mod_package_listed(&fake_.table, "r"));
    // A package without any features has nothing concealed and stays listed.
    EXPECT_TRUE(launcher_mod_package_listed(&fake_.table, "none"));
    EXPECT_EQ(launcher_mod_listed_feature_count(&fake_.table), 2);
    fake_.conceal(false);
    // The feature of q is still unlisted with the switch off, but it is no longer concealed. A
    // package goes only when its features are concealed, so q is back.
    EXPECT_TRUE(launcher_mod_package_listed(&fake_.table, "q"));
}

TEST_F(ModFeatures, OrderSearchAndSelection) {
    FeaturesFake::feats = {
        {"p", "z", "Zoom", "Video"},
        {"p", "b", "Bloom", "Video", 0, 0, 0, 1},
        {"q", "a", "Aim", ""},
        {"psx.feature.rewind", "rewind", "Rewind", ""},
        {"q", "h", "Hidden", "", 0, 1},
        {"p", "b", "Bloom", "Video"},  // equal keys keep their provider order
    };
    // The selection is an index into the provider's list, not a row on the page. Feature 3 is not
    // listed, so the selection moves to 2, the head of the sorted list.
    int selected = 3;  // a built-in package's feature
    int installed = 0;
    std::vector<ModFeatureListItem> items = mod_feature_list(&fake_.table, "", &selected, &installed);
    std::vector<int> order;
    for (const auto& i : items) order.push_back(i.index);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 5, 0}));  // the empty group first
    // Counts features 0, 1, 2 and 5; the built-in one and the unlisted "Hidden" are left out.
    EXPECT_EQ(installed, 4);
    EXPECT_EQ(selected, 2);

    const struct {
        const char* search;
        std::vector<int> found;
    } searches[] = {
        {"experimental", {1}}, {"EXPERIMENTAL", {1}}, {"video b", {}}, {"bloom b", {1, 5}},  // name then id
        {"q a", {}},           {"aim a", {2}},       {"rewind", {}},  {"nothing", {}},
    };
    for (const auto& c : searches) {
        selected = 0;
        items = mod_feature_list(&fake_.table, c.search, &selected, &installed);
        std::vector<int> got;
        for (const auto& i : items) got.push_back(i.index);
        EXPECT_EQ(got, c.found) << c.search;
        if (got.empty()) {
            EXPECT_EQ(selected, 0) << c.search;  // the first kept feature
        }
    }
    FeaturesFake::feats = {{"psx.runtime.settings", "general", "General", ""}};
    items = mod_feature_list(&fake_.table, "", &selected, &installed);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(installed, 0);
}

TEST_F(ModFeatures, DisableAllLeavesConcealedAndBuiltInsAndUndoesAFailure) {
    fake_.conceal(true);
    FeaturesFake::feats = {{"p", "a", "A", "", 1}, {"psx.feature.rewind", "rewind", "R", "", 1},
                           {"p", "h", "H", "", 1, 1, 1}, {"q", "b", "B", "", 0}, {"q", "c", "C", "", 1}};
    EXPECT_TRUE(mod_features_disable_all(model_.get()));
    // Three enabled features are passed over or reached by rule: the built-in and the concealed h
    // are left on, and b is not called because it is already off.
    EXPECT_EQ(FeaturesFake::calls, "off p/a;off q/c;");
    EXPECT_STREQ(launcher_window_mod_error(), "All mod features disabled. Changes apply on PLAY.");

    FeaturesFake::calls.clear();
    // The first run switched these two off in the fake's list, so they are turned on again by
    // hand.
    FeaturesFake::feats[0].enabled = FeaturesFake::feats[4].enabled = 1;
    FeaturesFake::feats.push_back({"r", "d", "D", "", 1});
    FeaturesFake::refuse = "d";
    EXPECT_FALSE(mod_features_disable_all(model_.get()));
    // The undo runs backwards through the features already switched off, c before a. Feature d
    // refused, so it never changed and is not switched back.
    EXPECT_EQ(FeaturesFake::calls, "off p/a;off q/c;off r/d;on q/c;on p/a;");
    EXPECT_STREQ(launcher_window_mod_error(), "refused by the runtime");
    EXPECT_EQ(FeaturesFake::feats[0].enabled, 1);
    EXPECT_EQ(FeaturesFake::feats[4].enabled, 1);
}

// Switching a feature on asks for each missing required file in turn: a
// pick that the provider takes moves on to the next, a cancel ends the
// chain with a note; switching off asks nothing.
TEST_F(ModFeatures, SwitchingOnAsksForMissingFiles) {
    if (launcher_native_file_picker_available()) GTEST_SKIP() << "a native picker would open";
    ASSERT_TRUE(launcher_model_can_open_mods(model_.get()));
    FeaturesFake::feats = {{"p", "a", "A", ""}};
    FeaturesFake::res = {{"bios", "BIOS image", ""}, {"opt", "Extra", "", 0}, {"pack", "Pack", "", 1, "folder"}};
    MarlLauncherCModFeature f{};
    // f is a copy taken now. It does not follow the fake's later changes, so each call below
    // states the wanted state itself.
    ASSERT_EQ(FeaturesFake::get(nullptr, 0, &f), 1);
    EXPECT_TRUE(change_mod_feature(model_.get(), f, true));
    ASSERT_TRUE(builtin_picker().open);
    EXPECT_EQ(builtin_picker().kind, 0);
    EXPECT_EQ(builtin_picker().patterns, std::vector<std::string>{"*.bin"});
    // Finishing runs the waiting action at once: it hands the path to the provider, sets the
    // status line and opens the next picker before returning.
    builtin_picker_finish("/x/bios.bin");
    EXPECT_STREQ(launcher_window_mod_error(), "BIOS image verified. Changes apply on PLAY.");
    ASSERT_TRUE(builtin_picker().open);  // the folder, the optional file is skipped
    EXPECT_EQ(builtin_picker().kind, 2);
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(launcher_window_mod_error(), "Pack not selected. Select it under Files before PLAY.");
    // The cancel stores no path and does not undo the switch: the feature stays on with its pack
    // still missing.
    EXPECT_EQ(FeaturesFake::calls, "on p/a;path p/a/bios=/x/bios.bin;");

    // A refused file ends the chain with the provider's text.
    FeaturesFake::res[0].path.clear();
    FeaturesFake::refuse_path = "/x/bad.bin";
    EXPECT_TRUE(change_mod_feature(model_.get(), f, true));
    builtin_picker_finish("/x/bad.bin");
    EXPECT_STREQ(launcher_window_mod_error(), "refused by the runtime");
    EXPECT_FALSE(builtin_picker().open);

    FeaturesFake::calls.clear();
    EXPECT_TRUE(change_mod_feature(model_.get(), f, false));
    EXPECT_FALSE(builtin_picker().open);
    EXPECT_EQ(FeaturesFake::calls, "off p/a;");

    // A feature the launcher does not list is never switched.
    FeaturesFake::calls.clear();
    // Concealable, without shown_anyway and with the conceal switch off, the feature is unlisted,
    // so the change is refused before the provider is called.
    f.concealable = 1;
    EXPECT_FALSE(change_mod_feature(model_.get(), f, true));
    EXPECT_EQ(FeaturesFake::calls, "");
}

TEST_F(ModFeatures, IntegerOptionsAndPatterns) {
    MarlLauncherCModOption o{};
    o.min = 0;
    o.max = 100;
    o.step = 10;
    const struct {
        const char* stored;
        long long shown;
        long long typed, committed;
    } cases[] = {{"57", 57, 57, 50}, {"", 0, 130, 100}, {"12x", 0, -5, 0}, {" -3", -3, 99, 90},
                 {"99999999999999999999", 0, 10, 10}};
    for (const auto& c : cases) {
        std::snprintf(o.current_value, sizeof o.current_value, "%s", c.stored);
        EXPECT_EQ(mod_integer_option_value(o), c.shown) << c.stored;
        EXPECT_EQ(mod_integer_option_commit(o, c.typed), c.committed) << c.typed;
    }
    o.step = 1;
    EXPECT_EQ(mod_integer_option_commit(o, 57), 57);
    o.min = o.max = 0;  // no range: any value
    EXPECT_EQ(mod_integer_option_commit(o, 1234), 1234);
    // The empty piece between the two commas is dropped, so it never becomes a pattern of its own.
    EXPECT_EQ(mod_resource_patterns("*.a,,*.b"), (std::vector<std::string>{"*.a", "*.b"}));
    EXPECT_EQ(mod_resource_patterns(""), std::vector<std::string>{});
}

// Whole frames of the Features tab: grouped list, detail with its files,
// and the searched-out list; drawing changes nothing.
TEST_F(ModFeatures, FramesDrawWithoutAWindow) {
    FeaturesFake::feats = {{"p", "a", "A", "Video", 1, 0, 0, 1}, {"q", "b", "B", ""}};
    FeaturesFake::res = {{"pack", "Pack", "/some/pack", 0, "folder"}};
    mods_page_state().tab = 0;
    mods_page_state().selected_feature = 7;  // beyond the list: the last one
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
        if (frame == 2) std::strcpy(mods_page_state().search, "nothing like it");
        ImGui::NewFrame();
        ImGui::Begin("page");
        draw_mods_page(model_.get(), theme);
        ImGui::End();
        ImGui::Render();
    }
    // Cleared while the theme still exists, so no later drawing can follow a pointer to a variable
    // that is gone.
    g_th = nullptr;
    ImGui::DestroyContext(ctx);
    EXPECT_EQ(FeaturesFake::calls, "");
    // The index counts in the provider's order, so 1 is feature b of package q, even after a last
    // frame whose search matches nothing.
    EXPECT_EQ(mods_page_state().selected_feature, 1);
}

}  // namespace
