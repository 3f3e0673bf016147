// The runtime menu: a small renderer-independent menu model. An owner
// describes its settings as a flat array of items, each naming a section
// path such as "Graphics" or "Display/Advanced", and supplies callbacks that
// read and write the values. The model derives sections and folders from the
// paths, keeps the selection, applies navigation inputs, steps values by each
// item's rules, runs actions (optionally after a second press), runs
// single-line text entry and keeps a status line and a toast. It draws
// nothing: marl_runtime_ui_render_argb8888 draws it into a 32-bit ARGB
// buffer, marl_runtime_ui_render_imgui through Dear ImGui. No lock of its
// own: owners on several threads hold theirs around every call.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum MarlRuntimeUiItemKind : uint32_t {
    MARL_RUNTIME_UI_TOGGLE = 0,
    MARL_RUNTIME_UI_RANGE = 1,
    MARL_RUNTIME_UI_CHOICE = 2,
    MARL_RUNTIME_UI_ACTION = 3,
    MARL_RUNTIME_UI_TEXT = 4,
};

enum MarlRuntimeUiInput : int {
    MARL_RUNTIME_UI_INPUT_MENU = 0,
    MARL_RUNTIME_UI_INPUT_BACK = 1,
    MARL_RUNTIME_UI_INPUT_UP = 2,
    MARL_RUNTIME_UI_INPUT_DOWN = 3,
    MARL_RUNTIME_UI_INPUT_LEFT = 4,
    MARL_RUNTIME_UI_INPUT_RIGHT = 5,
    MARL_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// One item. The owner's array is referenced, never copied, and must outlive
// the menu.
struct MarlRuntimeUiItem {
    const char* id;       // stable key (strcmp)
    const char* section;  // "Graphics", "Display/Advanced"; null or "" is "Settings"
    const char* label;
    const char* help;
    uint32_t kind;  // MarlRuntimeUiItemKind; other kinds step like a range
    int32_t min;
    int32_t max;
    int32_t step;                 // below 2 counts as 1
    const char* const* choices;   // labels, or null
    size_t choice_count;
    const int32_t* values;  // value of each label, or null (label i is min + i)
};


typedef int (*MarlRuntimeUiGetFn)(void* user, const MarlRuntimeUiItem* item, int* out);
typedef int (*MarlRuntimeUiSetFn)(void* user, const MarlRuntimeUiItem* item, int value);
typedef int (*MarlRuntimeUiActionFn)(void* user, const MarlRuntimeUiItem* item);
typedef int (*MarlRuntimeUiEnabledFn)(void* user, const MarlRuntimeUiItem* item);
typedef void (*MarlRuntimeUiChangedFn)(void* user);
typedef void (*MarlRuntimeUiVisibilityFn)(void* user, int open);
typedef int (*MarlRuntimeUiGetTextFn)(void* user, const MarlRuntimeUiItem* item, char* buf, size_t len);
typedef int (*MarlRuntimeUiSetTextFn)(void* user, const MarlRuntimeUiItem* item, const char* text);

// Handed to marl_runtime_ui_create; copied into the menu (strings and the
// item array by pointer). Every callback may be null: the operation that
// needs it then does nothing.
struct MarlRuntimeUiDesc {
    const char* title;     // null shows "Settings"
    const char* subtitle;  // the owner may rewrite this buffer while the menu lives
    const MarlRuntimeUiItem* items;
    size_t item_count;  // 0 makes creation fail
    void* user;
    MarlRuntimeUiGetFn get;
    MarlRuntimeUiSetFn set;
    MarlRuntimeUiActionFn action;
    MarlRuntimeUiEnabledFn enabled;  // absent: always enabled
    MarlRuntimeUiChangedFn changed;
    MarlRuntimeUiVisibilityFn visibility;
    MarlRuntimeUiGetTextFn get_text;
    MarlRuntimeUiSetTextFn set_text;
    const char* theme;         // palette name (launcher_theme_by_name)
    const char* accept_label;  // null: "Select"
    const char* back_label;    // null: "Back"
    uint32_t flags;            // bit 0: large layout (immediate-mode renderer)
    uint8_t options;           // bit 0: navigation and first-row selection skip disabled items
};

// The status line keeps up to 159 characters: the console menu provider's
// texts run to 59, and the renderers cut or wrap what does not fit.
#define MARL_RUNTIME_UI_STATUS_SIZE 160

struct MarlRuntimeUi {
    MarlRuntimeUiDesc desc;
    char** section_names;
    size_t section_count;
    size_t section_index;
    size_t row;
    uint32_t open;
    uint32_t in_section;
    char folder_path[192];
    size_t depth;
    uint64_t row_stack[8];
    uint32_t status_frames;
    float status_fraction;
    char status[MARL_RUNTIME_UI_STATUS_SIZE];
    uint32_t status_serial;  // counts marl_runtime_ui_set_status calls
    // Owned by a menu made by marl_runtime_ui_create_standard; freed with it.
    MarlRuntimeUiItem* std_items;
    const char** std_view_labels;
    int32_t* std_view_values;
    const char** std_prompts;  // per item, null without a prompt
    const MarlRuntimeUiItem* pending_confirm;
    uint32_t text_entry;
    char text[128];
    float dim;      // 0..1, starts at 150/255
    float opacity;  // 0..1, starts at 1
    char toast_title[96];
    char toast_body[320];
};

struct MarlRuntimeUiRow {
    const MarlRuntimeUiItem* item;  // null for a section or folder row
    char label[96];
    char value[96];
    int32_t enabled;
};

// Standard catalogue (see runtime_ui_standard.cpp for the items).
struct MarlRuntimeUiStandardDesc {
    MarlRuntimeUiDesc base;  // items and item_count ignored
    uint64_t standard;       // mask of standard items
    uint32_t view_modes;     // bit 1 fixed 16:9, bit 2 adaptive
    const char* native_label;
    const char* fixed_label;
    const char* adaptive_label;
    int32_t window_scale_max;      // below 1: 8
    int32_t resolution_scale_max;  // below 1: 8
    const MarlRuntimeUiItem* extra_items;
    size_t extra_count;
    int32_t state_slots;  // below 1: 10
};

MarlRuntimeUi* marl_runtime_ui_create(const MarlRuntimeUiDesc* desc);
MarlRuntimeUi* marl_runtime_ui_create_standard(const MarlRuntimeUiStandardDesc* desc);
void marl_runtime_ui_destroy(MarlRuntimeUi* ui);
int marl_runtime_ui_is_open(const MarlRuntimeUi* ui);
void marl_runtime_ui_open(MarlRuntimeUi* ui);
void marl_runtime_ui_close(MarlRuntimeUi* ui);
int marl_runtime_ui_open_section(MarlRuntimeUi* ui, const char* name);
void marl_runtime_ui_enter_section(MarlRuntimeUi* ui, size_t index);
void marl_runtime_ui_leave_section(MarlRuntimeUi* ui);
int marl_runtime_ui_handle_input(MarlRuntimeUi* ui, int code, int pressed, int repeat);
void marl_runtime_ui_adjust_current(MarlRuntimeUi* ui, int delta, int confirm, int repeat);
size_t marl_runtime_ui_page_entry_count(const MarlRuntimeUi* ui);
const MarlRuntimeUiItem* marl_runtime_ui_page_entry(const MarlRuntimeUi* ui, size_t index, char* name,
                                                    size_t name_len);
int marl_runtime_ui_enter_folder(MarlRuntimeUi* ui, size_t row);
int marl_runtime_ui_leave_folder(MarlRuntimeUi* ui);
void marl_runtime_ui_page_title(const MarlRuntimeUi* ui, char* buf, size_t len);
size_t marl_runtime_ui_section_item_count(const MarlRuntimeUi* ui, size_t section);
const MarlRuntimeUiItem* marl_runtime_ui_section_item(const MarlRuntimeUi* ui, size_t section, size_t n);
int marl_runtime_ui_item_enabled(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item);
int marl_runtime_ui_current_value(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, int* out);
void marl_runtime_ui_current_text(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, char* buf, size_t len);
int marl_runtime_ui_commit_text(MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, const char* text);
int marl_runtime_ui_wants_text_input(const MarlRuntimeUi* ui);
int marl_runtime_ui_confirm(MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, const char* prompt);
void marl_runtime_ui_set_status(MarlRuntimeUi* ui, const char* text);
void marl_runtime_ui_set_toast(MarlRuntimeUi* ui, const char* title, const char* body);
int marl_runtime_ui_toast_visible(const MarlRuntimeUi* ui);
void marl_runtime_ui_set_backdrop(MarlRuntimeUi* ui, float dim, float opacity);
size_t marl_runtime_ui_view_row_count(const MarlRuntimeUi* ui);
size_t marl_runtime_ui_view_selected_row(const MarlRuntimeUi* ui);
int marl_runtime_ui_view_row(const MarlRuntimeUi* ui, size_t index, MarlRuntimeUiRow* out);
// The value text of an item as the rows show it (at most 95 characters).
void marl_runtime_ui_item_value(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, char* buf, size_t len);

// Draws the menu (when open) and then its toast (when set) into a 32-bit
// 0xAARRGGBB buffer, rows `stride` bytes apart. Scales in whole multiples of
// a 224-line layout.
void marl_runtime_ui_render_argb8888(MarlRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);
// Draws the menu through Dear ImGui inside a frame the caller has begun.
void marl_runtime_ui_render_imgui(MarlRuntimeUi* ui);

}  // extern "C"
