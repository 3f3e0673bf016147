// The runtime menu model: sections and folders from paths, navigation with
// wrap-around and skipping, stepping by kind, two-press confirmation, page
// titles and view rows; the standard catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/options/option_table.h"
#include "menu/runtime_ui/runtime_ui.h"

namespace {

// An owner whose values live in a map by id.
struct Owner {
    // An id absent from this map makes `get_cb` fail. Reading it with `values[id]` in a test
    // inserts 0, and from then on `get_cb` succeeds for that id.
    std::map<std::string, int> values;
    // Only the key counts: `enabled_cb` never looks at the mapped number, so an entry of 0
    // disables an item just as 1 does.
    std::map<std::string, int> disabled;
    std::vector<std::string> actions;
    // One entry per visibility call, in order, so {1, 0} reads as opened once, then closed once.
    std::vector<int> visibility;
    int changed = 0;
    int action_result = 1;
};

// Returns 0 and leaves `*out` alone for an id without a value. `ValueTexts` leans on this to get a
// "?" row.
int get_cb(void* u, const MarlRuntimeUiItem* it, int* out) {
    auto* o = static_cast<Owner*>(u);
    auto f = o->values.find(it->id);
    if (f == o->values.end()) return 0;
    *out = f->second;
    return 1;
}
// Stores whatever arrives without clamping, so the limits and wrapping the tests see are the
// menu's own work.
int set_cb(void* u, const MarlRuntimeUiItem* it, int v) {
    static_cast<Owner*>(u)->values[it->id] = v;
    return 1;
}
// The id is logged before the result is returned, so `actions` shows a call even when
// `action_result` is set to report failure.
int action_cb(void* u, const MarlRuntimeUiItem* it) {
    auto* o = static_cast<Owner*>(u);
    o->actions.push_back(it->id);
    return o->action_result;
}
int enabled_cb(void* u, const MarlRuntimeUiItem* it) { return static_cast<Owner*>(u)->disabled.count(it->id) ? 0 : 1; }
void changed_cb(void* u) { ++static_cast<Owner*>(u)->changed; }
void visibility_cb(void* u, int open) { static_cast<Owner*>(u)->visibility.push_back(open); }

// Builds a zeroed item whose id doubles as its label. The strings are kept as pointers, so callers
// pass literals; fields such as `choices` and `values` stay null until a test fills them in.
MarlRuntimeUiItem item(const char* id, const char* section, uint32_t kind = MARL_RUNTIME_UI_RANGE, int32_t min = 0,
                       int32_t max = 10, int32_t step = 1) {
    MarlRuntimeUiItem it{};
    it.id = id;
    it.section = section;
    it.label = id;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

// Ties a menu to its item array and to the owner behind its callbacks. The descriptor holds the
// address of `owner` and the destructor destroys `ui`, so a `Menu` has to stay where it was built
// and must not be copied.
struct Menu {
    Owner owner;
    std::vector<MarlRuntimeUiItem> items;
    MarlRuntimeUi* ui = nullptr;
    // The descriptor takes its pointer from the member vector, after the move, and not from the
    // argument, which is gone once construction ends. Tests leave `items` unresized, so that
    // pointer stays good as long as the menu.
    explicit Menu(std::vector<MarlRuntimeUiItem> its, uint8_t options = 0) : items(std::move(its)) {
        MarlRuntimeUiDesc d{};
        d.title = "Test";
        d.items = items.data();
        d.item_count = items.size();
        d.user = &owner;
        d.get = get_cb;
        d.set = set_cb;
        d.action = action_cb;
        d.enabled = enabled_cb;
        d.changed = changed_cb;
        d.visibility = visibility_cb;
        d.options = options;
        ui = marl_runtime_ui_create(&d);
    }
    ~Menu() { marl_runtime_ui_destroy(ui); }
    std::vector<std::string> sections() const {
        std::vector<std::string> s;
        for (size_t i = 0; i < ui->section_count; ++i) s.push_back(ui->section_names[i]);
        return s;
    }
    // Lists the current page as text. A folder entry comes back as a null item with its name
    // written to the buffer, so it shows in brackets: "v1" is an item, "[Advanced]" a folder.
    std::vector<std::string> page() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < marl_runtime_ui_page_entry_count(ui); ++i) {
            char name[64];
            const MarlRuntimeUiItem* it = marl_runtime_ui_page_entry(ui, i, name, sizeof name);
            out.push_back(it ? it->id : std::string("[") + name + "]");
        }
        return out;
    }
    void in(int code, int repeat = 0) { marl_runtime_ui_handle_input(ui, code, 1, repeat); }
};

TEST(RuntimeUi, SectionsAndPagesFromPaths) {
    // Items a and b name no section, yet they lead the first section's page. The three bad paths
    // (a leading slash, an empty middle part, a trailing slash) add neither a section nor a page
    // entry.
    Menu m({item("a", nullptr), item("b", ""), item("c", "Settings"), item("bad1", "/x"), item("bad2", "Video//x"),
            item("bad3", "Video/"), item("v1", "Video"), item("v2", "Video/Advanced"), item("v3", "Video/Advanced"),
            item("v4", "Video/Other/Deep")});
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(m.sections(), (std::vector<std::string>{"Settings", "Video"}));
    marl_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(m.page(), (std::vector<std::string>{"a", "b", "c"}));
    marl_runtime_ui_enter_section(m.ui, 1);
    // Two items under Video/Advanced make one folder, and Video/Other/Deep shows only its next
    // level, Other.
    EXPECT_EQ(m.page(), (std::vector<std::string>{"v1", "[Advanced]", "[Other]"}));
    // Items in folders are not counted as the section's own; null counts as "".
    EXPECT_EQ(marl_runtime_ui_section_item_count(m.ui, 1), 1u);
    // The page lists a, b and c, but only c names Settings itself, hence 1 and not 3.
    EXPECT_EQ(marl_runtime_ui_section_item_count(m.ui, 0), 1u);
    // The argument is an index into the page's entries, not into its folders: 0 is v1 and 1 is
    // [Advanced].
    ASSERT_EQ(marl_runtime_ui_enter_folder(m.ui, 1), 1);
    EXPECT_EQ(m.page(), (std::vector<std::string>{"v2", "v3"}));
    char title[64];
    marl_runtime_ui_page_title(m.ui, title, sizeof title);
    EXPECT_STREQ(title, "Video > Advanced");
    // A title that does not fit is dropped whole: four bytes give an empty string, not "Vid".
    marl_runtime_ui_page_title(m.ui, title, 4);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(marl_runtime_ui_enter_folder(m.ui, 0), 0);  // an item, not a folder
    EXPECT_EQ(marl_runtime_ui_leave_folder(m.ui), 1);
    EXPECT_EQ(m.ui->row, 1u);  // the row the folder was entered from
    // Already at the section's top level, so there is no folder to leave and the call reports 0.
    EXPECT_EQ(marl_runtime_ui_leave_folder(m.ui), 0);
    MarlRuntimeUiDesc empty{};
    EXPECT_EQ(marl_runtime_ui_create(&empty), nullptr);
    EXPECT_EQ(marl_runtime_ui_create(nullptr), nullptr);
}

TEST(RuntimeUi, NinthFolderIsRefused) {
    // The path holds nine folders below section S, one more than the menu will descend.
    Menu m({item("deep", "S/1/2/3/4/5/6/7/8/9")});
    marl_runtime_ui_enter_section(m.ui, 0);
    // Each level has a single entry, so index 0 is the next folder every time. The assertion stops
    // the test at the first refusal, as later levels would then mean nothing.
    for (int d = 0; d < 8; ++d) ASSERT_EQ(marl_runtime_ui_enter_folder(m.ui, 0), 1) << d;
    EXPECT_EQ(marl_runtime_ui_enter_folder(m.ui, 0), 0);
    // The refused call must leave the position untouched: depth and path still describe the eighth
    // folder. The path leaves out the section name.
    EXPECT_EQ(m.ui->depth, 8u);
    EXPECT_STREQ(m.ui->folder_path, "1/2/3/4/5/6/7/8");
}

TEST(RuntimeUi, NavigationWrapsAndSkipsDisabledWithTheOption) {
    // Runs the same script with the skip option off (0) and on (1), on a fresh menu each time.
    for (uint8_t options : {0, 1}) {
        Menu m({item("x", "P"), item("y", "P"), item("z", "P")}, options);
        m.owner.disabled = {{"x", 1}, {"y", 1}, {"z", 1}};
        m.owner.values = {{"x", 3}};
        m.in(MARL_RUNTIME_UI_INPUT_MENU);
        EXPECT_EQ(m.owner.visibility, std::vector<int>{1});
        // Opening lands on the section list, so Accept is needed to enter P before Up can move
        // between rows.
        m.in(MARL_RUNTIME_UI_INPUT_ACCEPT);
        ASSERT_TRUE(m.ui->in_section);
        m.in(MARL_RUNTIME_UI_INPUT_UP);
        // Every item disabled: with the option the selection stays; without
        // it, disabled rows are selected but cannot be changed.
        EXPECT_EQ(m.ui->row, options ? 0u : 2u) << int(options);
        // Puts both runs back on x, since the run without the option wrapped from row 0 to row 2.
        m.ui->row = 0;
        // An enabled x would go from 3 to 4 here.
        m.in(MARL_RUNTIME_UI_INPUT_RIGHT);
        EXPECT_EQ(m.owner.values["x"], 3);
        // With all rows enabled both runs behave alike, and three Downs visit rows 1, 2 and 0.
        m.owner.disabled.clear();
        m.in(MARL_RUNTIME_UI_INPUT_DOWN);
        m.in(MARL_RUNTIME_UI_INPUT_DOWN);
        m.in(MARL_RUNTIME_UI_INPUT_DOWN);
        EXPECT_EQ(m.ui->row, 0u);  // wrapped
        // Back leaves the section, back again closes.
        m.in(MARL_RUNTIME_UI_INPUT_BACK);
        EXPECT_FALSE(m.ui->in_section);
        EXPECT_TRUE(m.ui->open);
        m.in(MARL_RUNTIME_UI_INPUT_BACK);
        EXPECT_FALSE(m.ui->open);
        EXPECT_EQ(m.owner.visibility, (std::vector<int>{1, 0}));
        // A closed menu does not take the input, which the 0 reports to the caller.
        EXPECT_EQ(marl_runtime_ui_handle_input(m.ui, MARL_RUNTIME_UI_INPUT_UP, 1, 0), 0);
    }
}

TEST(RuntimeUi, OpenOnAnOpenMenuReturnsToTheListOnce) {
    Menu m({item("x", "P"), item("y", "Q")});
    marl_runtime_ui_open(m.ui);
    marl_runtime_ui_enter_section(m.ui, 1);
    // The second open drops back to the section list but keeps Q selected, and the owner is not
    // told again: `visibility` still holds a single 1.
    marl_runtime_ui_open(m.ui);
    EXPECT_FALSE(m.ui->in_section);
    EXPECT_EQ(m.ui->section_index, 1u);
    EXPECT_EQ(m.owner.visibility, std::vector<int>{1});
    // An unknown name is reported with 0, while a known one enters its section directly, without a
    // trip through the list.
    EXPECT_EQ(marl_runtime_ui_open_section(m.ui, "Nope"), 0);
    EXPECT_EQ(marl_runtime_ui_open_section(m.ui, "P"), 1);
    EXPECT_TRUE(m.ui->in_section);
    EXPECT_EQ(m.ui->section_index, 0u);
}

TEST(RuntimeUi, SteppingByKind) {
    static const char* const labels[] = {"A", "B", "C"};
    static const int32_t vals[] = {10, 20, 30};
    // The `values` table decides what is stored, so stepping yields 10, 20 or 30 and not the 0 to
    // 2 of the range.
    MarlRuntimeUiItem choice = item("choice", "P", MARL_RUNTIME_UI_CHOICE, 0, 2);
    choice.choices = labels;
    choice.values = vals;
    choice.choice_count = 3;
    // Without labels or values, the choice cycles through the range itself: 5, 6, 7 and back to 5.
    MarlRuntimeUiItem plain = item("plain", "P", MARL_RUNTIME_UI_CHOICE, 5, 7);
    struct Case {
        const char* id;
        int start;
        int code;
        int repeat;
        int want;
    };
    // Choices wrap while ranges stop at their ends. The stray 99 counts as index 0, so Right goes
    // to index 1 (20) and Left wraps to index 2 (30). For step5, 8 + 5 = 13 is held at 10 and 3 -
    // 5 = -2 at 0. A toggle holding 5 counts as on, so it flips to 0.
    const std::vector<Case> cases = {
        {"choice", 99, MARL_RUNTIME_UI_INPUT_RIGHT, 0, 20},  // not among values: steps from index 0
        {"choice", 99, MARL_RUNTIME_UI_INPUT_LEFT, 0, 30},
        {"choice", 30, MARL_RUNTIME_UI_INPUT_RIGHT, 0, 10},
        {"plain", 7, MARL_RUNTIME_UI_INPUT_RIGHT, 0, 5},
        {"plain", 5, MARL_RUNTIME_UI_INPUT_LEFT, 0, 7},
        {"step0", 9, MARL_RUNTIME_UI_INPUT_RIGHT, 0, 10},  // step 0 moves by 1
        {"step0", 10, MARL_RUNTIME_UI_INPUT_RIGHT, 0, 10},
        {"step5", 8, MARL_RUNTIME_UI_INPUT_RIGHT, 1, 10},  // past max: max
        {"step5", 3, MARL_RUNTIME_UI_INPUT_LEFT, 0, 0},
        {"toggle", 0, MARL_RUNTIME_UI_INPUT_ACCEPT, 0, 1},
        {"toggle", 5, MARL_RUNTIME_UI_INPUT_LEFT, 0, 0},
        {"toggle", 0, MARL_RUNTIME_UI_INPUT_RIGHT, 1, 0},  // auto-repeat does not flip
    };
    Menu m({choice, plain, item("step0", "P", MARL_RUNTIME_UI_RANGE, 0, 10, 0),
            item("step5", "P", MARL_RUNTIME_UI_RANGE, 0, 10, 5), item("toggle", "P", MARL_RUNTIME_UI_TOGGLE, 0, 1)});
    marl_runtime_ui_open_section(m.ui, "P");
    for (const Case& c : cases) {
        // Every item sits directly in P, so an item's index in the array is also its row on the
        // page.
        for (size_t r = 0; r < m.items.size(); ++r)
            if (std::strcmp(m.items[r].id, c.id) == 0) m.ui->row = r;
        m.owner.values[c.id] = c.start;
        m.in(c.code, c.repeat);
        EXPECT_EQ(m.owner.values[c.id], c.want) << c.id << " from " << c.start;
    }
    // The last case stores nothing, so this text is left from an earlier store. No frame is drawn
    // in this test to run the 90 down.
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(m.ui->status_frames, 90u);
}

TEST(RuntimeUi, ValueTexts) {
    // With labels but no `values`, the label index is the value minus `min`: 2 - 1 = 1 gives
    // "High".
    static const char* const labels[] = {"Low", "High"};
    MarlRuntimeUiItem ch = item("ch", "P", MARL_RUNTIME_UI_CHOICE, 1, 2);
    ch.choices = labels;
    ch.choice_count = 2;
    Menu m({ch, item("t", "P", MARL_RUNTIME_UI_TOGGLE), item("a", "P", MARL_RUNTIME_UI_ACTION),
            item("r", "P"), item("missing", "P")});
    // Neither a nor missing has a value. The action row shows ">" regardless, while the range row
    // falls back to "?".
    m.owner.values = {{"ch", 2}, {"t", 1}, {"r", -4}};
    marl_runtime_ui_open_section(m.ui, "P");
    std::vector<std::string> got;
    for (size_t i = 0; i < 5; ++i) {
        MarlRuntimeUiRow row;
        ASSERT_EQ(marl_runtime_ui_view_row(m.ui, i, &row), 1);
        got.push_back(row.value);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"High", "On", ">", "-4", "?"}));
    // 3 - 1 = 2 lies past the two labels, so the row shows "?" and does not read beyond the array.
    m.owner.values["ch"] = 3;
    MarlRuntimeUiRow row;
    marl_runtime_ui_view_row(m.ui, 0, &row);
    EXPECT_STREQ(row.value, "?");
    EXPECT_EQ(marl_runtime_ui_view_row(m.ui, 5, &row), 0);
}

TEST(RuntimeUi, ConfirmationWithinTheStatusLine) {
    MarlRuntimeUiStandardDesc d{};
    Owner owner;
    d.base.user = &owner;
    d.base.action = action_cb;
    d.standard = 1ull << 18;  // Quit game, with its prompt
    MarlRuntimeUi* ui = marl_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    marl_runtime_ui_open_section(ui, "System");
    // The first press only puts up the prompt; the action runs on a second press while that status
    // still counts down.
    marl_runtime_ui_handle_input(ui, MARL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_TRUE(owner.actions.empty());
    EXPECT_STREQ(ui->status, "Press again to quit");
    EXPECT_EQ(ui->status_frames, 180u);
    marl_runtime_ui_handle_input(ui, MARL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(owner.actions, std::vector<std::string>{"system.quit"});
    EXPECT_STREQ(ui->status, "Done");
    // After the status line ran out, the prompt shows again.
    owner.actions.clear();
    // A completed confirmation does not carry over, so this press prompts afresh.
    marl_runtime_ui_handle_input(ui, MARL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    // Stands in for the countdown running out, as nothing here draws frames.
    ui->status_frames = 0;
    marl_runtime_ui_handle_input(ui, MARL_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_TRUE(owner.actions.empty());
    EXPECT_STREQ(ui->status, "Press again to quit");
    marl_runtime_ui_destroy(ui);
    // The plain two-press helper.
    Menu m({item("x", "P", MARL_RUNTIME_UI_ACTION)});
    // A null prompt selects the default text. The first call returns 0 and the second, with the
    // prompt still showing, returns 1.
    EXPECT_EQ(marl_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(marl_runtime_ui_confirm(m.ui, &m.items[0], nullptr), 1);
}

TEST(RuntimeUi, StatusKeepsLongProviderTexts) {
    Menu m({item("x", "P")});
    const std::string text = "Move controller 1 to console port 2 or back, as if the plug were moved.";
    marl_runtime_ui_set_status(m.ui, text.c_str());
    EXPECT_EQ(std::string(m.ui->status), text);
    marl_runtime_ui_set_status(m.ui, std::string(300, 'x').c_str());
    // Overlong text is cut to 159 characters and stays terminated.
    EXPECT_EQ(std::strlen(m.ui->status), 159u);
    // Null ends the countdown at once.
    marl_runtime_ui_set_status(m.ui, nullptr);
    EXPECT_EQ(m.ui->status_frames, 0u);
    // Both numbers are held to 0..1: dim -1 becomes 0 and opacity 2 becomes 1.
    marl_runtime_ui_set_backdrop(m.ui, -1.0f, 2.0f);
    EXPECT_EQ(m.ui->dim, 0.0f);
    EXPECT_EQ(m.ui->opacity, 1.0f);
}

// The store callback is handed the owner, not the menu, so it reaches the menu through this
// global, which must be set before the first input.
MarlRuntimeUi* g_owner_ui = nullptr;
int set_with_status(void*, const MarlRuntimeUiItem*, int) {
    marl_runtime_ui_set_status(g_owner_ui, "Applies with a quick restart when you close the menu");
    return 1;
}

TEST(RuntimeUi, OwnerStatusFromAStoreIsNotReplacedBySaved) {
    Menu m({item("x", "P")});
    m.owner.values["x"] = 1;
    // Swapped after creation, which works because the menu calls the store through its own `desc`.
    m.ui->desc.set = set_with_status;
    g_owner_ui = m.ui;
    marl_runtime_ui_open_section(m.ui, "P");
    m.in(MARL_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_STREQ(m.ui->status, "Applies with a quick restart when you close the menu");
    // The owner's text gets 180 frames, against the 90 of the "Saved" it takes the place of;
    // `changed` still fires once.
    EXPECT_EQ(m.ui->status_frames, 180u);
    EXPECT_EQ(m.owner.changed, 1);
}

std::vector<std::string> ids(const MarlRuntimeUi* ui) {
    std::vector<std::string> out;
    for (size_t i = 0; i < ui->desc.item_count; ++i) out.push_back(ui->desc.items[i].id);
    return out;
}

TEST(RuntimeUiStandard, MaskLimitsAndExtras) {
    MarlRuntimeUiStandardDesc d{};
    EXPECT_EQ(marl_runtime_ui_create_standard(&d), nullptr);  // mask 0, no extras
    d.standard = 1ull << 19;
    MarlRuntimeUi* ui = marl_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ids(ui), (std::vector<std::string>{"display.menu_dim", "display.menu_opacity"}));
    marl_runtime_ui_destroy(ui);

    MarlRuntimeUiItem extras[] = {item("own.sys", "System"), item("own.new", "Tools")};
    // The order of the bits does not matter: items come out in catalogue order, with the extras
    // after them.
    d.standard = (1ull << 1) | (1ull << 2) | (1ull << 21) | (1ull << 12) | (1ull << 11);
    // Limits of zero or less fall back to defaults: 0 gives a window scale up to 8, and -3 gives
    // state slots up to 10.
    d.window_scale_max = 0;
    d.state_slots = -3;
    d.extra_items = extras;
    d.extra_count = 2;
    ui = marl_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ids(ui), (std::vector<std::string>{"display.window_scale", "display.view_mode", "audio.volume",
                                                 "system.resume", "system.state_slot", "own.sys", "own.new"}));
    EXPECT_EQ(ui->desc.items[0].max, 8);
    EXPECT_EQ(ui->desc.items[4].max, 10);
    const MarlRuntimeUiItem& view = ui->desc.items[1];
    // No view labels were supplied, so the row offers the single choice "Native", stored as 0.
    ASSERT_EQ(view.choice_count, 1u);
    EXPECT_STREQ(view.choices[0], "Native");
    EXPECT_EQ(view.values[0], 0);
    std::vector<std::string> sections;
    for (size_t i = 0; i < ui->section_count; ++i) sections.push_back(ui->section_names[i]);
    // own.sys joins the existing System section, while own.new opens Tools at the end.
    EXPECT_EQ(sections, (std::vector<std::string>{"Display", "Audio", "System", "Tools"}));
    marl_runtime_ui_destroy(ui);
}

// Every step the Window scale row offers (320 px a step) is a window width
// the settings keep: a step below `window_width`'s minimum would be lost at
// the next start.
TEST(RuntimeUiStandard, WindowScaleStepsAreWidthsTheSettingsKeep) {
    const FennrelV4::OptionRow* width = FennrelV4::option_named("video.window_width");
    ASSERT_NE(width, nullptr);
    // 0 asks for the default upper limit, so that range is checked as well as the explicit ones.
    for (const int max : {0, 4, 8}) {
        MarlRuntimeUiStandardDesc d{};
        d.standard = 1ull << 1;
        d.window_scale_max = max;
        MarlRuntimeUi* ui = marl_runtime_ui_create_standard(&d);
        ASSERT_NE(ui, nullptr);
        const MarlRuntimeUiItem& row = ui->desc.items[0];
        ASSERT_STREQ(row.id, "display.window_scale");
        // An empty range would skip the loop below and pass without checking a width.
        ASSERT_LE(row.min, row.max);
        // A step of 0 moves by 1, as in the menu, which also keeps this loop from running forever.
        for (int step = row.min; step <= row.max; step += row.step < 2 ? 1 : row.step) {
            EXPECT_GE(320 * step, width->min) << "step " << step;
            EXPECT_LE(320 * step, width->max) << "step " << step;
        }
        marl_runtime_ui_destroy(ui);
    }
}

TEST(RuntimeUiStandard, ViewModeWithOneLabelStaysAtNative) {
    Owner owner;
    owner.values["display.view_mode"] = 0;
    MarlRuntimeUiStandardDesc d{};
    d.base.user = &owner;
    d.base.get = get_cb;
    d.base.set = set_cb;
    d.standard = 1ull << 2;
    MarlRuntimeUi* ui = marl_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    marl_runtime_ui_open_section(ui, "Display");
    // With one choice, the step to the right wraps from index 0 back to index 0.
    marl_runtime_ui_handle_input(ui, MARL_RUNTIME_UI_INPUT_RIGHT, 1, 0);
    EXPECT_EQ(owner.values["display.view_mode"], 0);
    marl_runtime_ui_destroy(ui);
}

}  // namespace
