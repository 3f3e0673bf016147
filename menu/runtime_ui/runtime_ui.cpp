/*
 * Keeps the whole menu in one state struct that the C functions read and change. Creation derives
 * the list of distinct section names from the item paths; folders are not stored, and the rows of
 * a page are worked out again from the item array on each query by walk_page, on which counting,
 * selection and row display rest. Inputs enter through marl_runtime_ui_handle_input, which moves
 * the selection, changes the page or passes the press to marl_runtime_ui_adjust_current, and that
 * one reads and writes values through the owner's callbacks. Successful stores end in after_store,
 * which reports them and calls the changed callback. A pending confirmation counts only while
 * status_frames is non-zero, so the status line and the second press are tied together.
 */
#include "menu/runtime_ui/runtime_ui.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Must not exceed the length of row_stack in MarlRuntimeUi, since entering a folder pushes one row
// per level.
constexpr size_t kMaxDepth = 8;
// Counted in frames, not time: 180 frames last three seconds at 60 frames per second.
constexpr uint32_t kPromptFrames = 180;
constexpr uint32_t kDoneFrames = 90;

// Items without a section land on the same page as items that name "Settings" outright.
const char* item_path(const MarlRuntimeUiItem& it) {
    return (it.section && *it.section) ? it.section : "Settings";
}

// A path that starts with "/" or holds an empty component names no page.
bool path_valid(const char* p) {
    // The loop below looks only at what follows a slash, so a leading one needs its own test.
    if (p[0] == '/') return false;
    for (const char* c = p; *c; ++c)
        if (*c == '/' && (c[1] == '/' || c[1] == 0)) return false;
    return true;
}

// Falls back to comparing ids, so two descriptions of one setting at different addresses still
// match. Items without an id match only by address.
bool same_id(const MarlRuntimeUiItem* a, const MarlRuntimeUiItem* b) {
    if (!a || !b) return false;
    if (a == b) return true;
    if (!a->id || !b->id) return false;
    return std::strcmp(a->id, b->id) == 0;
}

// cap must be at least 1, because cap - 1 would wrap around at 0. Text that is too long is cut and
// still terminated, null counts as empty, and src must not overlap dst.
void copy_text(char* dst, size_t cap, const char* src) {
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The current page path: the section name, then "/" and the folder path.
bool page_path(const MarlRuntimeUi* ui, char* buf, size_t cap, size_t* len) {
    // The section list can be empty when no item has a valid path, and then there is no page at
    // all.
    if (ui->section_index >= ui->section_count || !ui->section_names[ui->section_index]) return false;
    const int n = std::snprintf(buf, cap, "%s%s%s", ui->section_names[ui->section_index],
                                ui->folder_path[0] ? "/" : "", ui->folder_path);
    // snprintf returns the length it wanted to write, so n >= cap means the path was cut. A cut
    // path could match the wrong page and is refused.
    if (n < 0 || size_t(n) >= cap) return false;
    *len = size_t(n);
    return true;
}

// How an item relates to the current page: directly on it, somewhere below it (so that it shows up
// as a folder), or elsewhere.
enum class EntryKind { kNone, kItem, kFolder };

// On page "Display", an item at "Display/Advanced/Color" gives kFolder with fname at
// "Advanced/Color" and flen 8. The name points into the item's own path and is not terminated, so
// it must be used with its length. For the other kinds fname and flen are left untouched.
EntryKind classify(const MarlRuntimeUiItem& it, const char* page, size_t plen, const char** fname, size_t* flen) {
    const char* p = item_path(it);
    if (!path_valid(p)) return EntryKind::kNone;
    if (std::strcmp(p, page) == 0) return EntryKind::kItem;
    // The slash test keeps "DisplayExtra" from counting as a child of "Display", which the prefix
    // comparison alone would allow.
    if (std::strncmp(p, page, plen) == 0 && p[plen] == '/' && p[plen + 1]) {
        const char* rest = p + plen + 1;
        const char* slash = std::strchr(rest, '/');
        *fname = rest;
        *flen = slash ? size_t(slash - rest) : std::strlen(rest);
        return EntryKind::kFolder;
    }
    return EntryKind::kNone;
}

// Visits the entries of the current page in order until the visitor answers
// true. A folder takes the place of the first item that names it.
template <class F>
void walk_page(const MarlRuntimeUi* ui, F&& visit) {
    // A section name too long for this buffer makes page_path fail, and the page then has no
    // entries.
    char page[256 + 192 + 2];
    size_t plen = 0;
    if (!page_path(ui, page, sizeof page, &plen)) return;
    const MarlRuntimeUiItem* items = ui->desc.items;
    size_t n = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* fname = nullptr;
        size_t flen = 0;
        const EntryKind k = classify(items[i], page, plen, &fname, &flen);
        if (k == EntryKind::kNone) continue;
        if (k == EntryKind::kFolder) {
            // Looks back for an earlier item that already produced this folder, so that it takes
            // one row only. This makes a walk quadratic in the item count in the worst case.
            bool seen = false;
            for (size_t j = 0; j < i && !seen; ++j) {
                const char* f2 = nullptr;
                size_t l2 = 0;
                if (classify(items[j], page, plen, &f2, &l2) == EntryKind::kFolder && l2 == flen &&
                    std::memcmp(f2, fname, flen) == 0)
                    seen = true;
            }
            if (seen) continue;
        }
        // n numbers rows, not items. On page "Display", the paths "Display", "Display/Advanced",
        // "Display/Advanced", "Display" give an item, a folder and an item, so row 2 is items[3].
        if (visit(n, k == EntryKind::kItem ? &items[i] : nullptr, fname, flen)) return;
        ++n;
    }
}

// exists is needed because a folder and a missing row both have a null item. name borrows from the
// owner's path strings and is set for folders only.
struct Entry {
    bool exists = false;
    const MarlRuntimeUiItem* item = nullptr;  // null: a folder
    const char* name = nullptr;
    size_t name_len = 0;
};

// Walks from the first row on each call, and an index past the last row leaves exists false.
Entry entry_at(const MarlRuntimeUi* ui, size_t index) {
    Entry e;
    walk_page(ui, [&](size_t n, const MarlRuntimeUiItem* it, const char* fname, size_t flen) {
        if (n != index) return false;
        e.exists = true;
        e.item = it;
        e.name = fname;
        e.name_len = flen;
        return true;
    });
    return e;
}

// The callback is asked anew each time, so an item may become enabled or disabled while the menu
// is open.
bool item_enabled(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* it) {
    return !ui->desc.enabled || ui->desc.enabled(ui->desc.user, it) != 0;
}

// An empty text sets the frame count to 0, which also ends any confirmation waiting on it.
// status_serial is left alone on purpose: it must move only for texts the owner sets, or
// after_store could not tell them apart.
void show_status(MarlRuntimeUi* ui, const char* text, uint32_t frames) {
    copy_text(ui->status, sizeof ui->status, text);
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_fraction = 0.0f;
}

// Row 0 stands when option bit 0 is clear, and also when every entry is a disabled item.
void select_first_row(MarlRuntimeUi* ui) {
    ui->row = 0;
    if (!(ui->desc.options & 1)) return;
    walk_page(ui, [&](size_t n, const MarlRuntimeUiItem* it, const char*, size_t) {
        if (!it || item_enabled(ui, it)) {
            ui->row = n;
            return true;
        }
        return false;
    });
}

// section_index is kept, so the section list comes back with the last section still selected.
void reset_to_list(MarlRuntimeUi* ui) {
    ui->in_section = 0;
    ui->row = 0;
    ui->folder_path[0] = 0;
    ui->depth = 0;
}

// std_prompts runs parallel to std_items, so the item's offset in that array is its prompt index.
// The range check turns away items from any other array, for which the offset would mean nothing.
const char* prompt_of(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* it) {
    if (!ui->std_prompts || !ui->std_items) return nullptr;
    if (it < ui->std_items || it >= ui->std_items + ui->desc.item_count) return nullptr;
    return ui->std_prompts[it - ui->std_items];
}

// A store's "Saved" gives way to a status the owner's callback put up
// itself during the store (such as "Applies with a quick restart ..."),
// which the player would otherwise never see.
void after_store(MarlRuntimeUi* ui, uint32_t serial_before) {
    if (ui->status_serial == serial_before) show_status(ui, "Saved", kDoneFrames);
    // A store between the two presses of a confirmation voids the first press.
    ui->pending_confirm = nullptr;
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
}

int64_t clamp_range(int64_t v, int32_t lo, int32_t hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// Only the sign of delta counts, and zero steps forward. A value that cannot be read is never
// written.
void step_value(MarlRuntimeUi* ui, const MarlRuntimeUiItem* it, int delta, int repeat) {
    if (!ui->desc.get || !ui->desc.set) return;
    int v = 0;
    if (!ui->desc.get(ui->desc.user, it, &v)) return;
    const int d = delta < 0 ? -1 : 1;
    int64_t nv = v;
    if (it->kind == MARL_RUNTIME_UI_CHOICE) {
        // The label count wins over the limits. Without one, min 2 and max 5 make four choices.
        const int64_t n = it->choice_count ? int64_t(it->choice_count) : int64_t(it->max) - it->min + 1;
        if (n < 1) return;
        // A value list is as long as its labels: without a count there is
        // nothing to index it by.
        if (it->values && !it->choice_count) return;
        if (it->values) {
            // A current value that is not in the list counts as position 0, so a step forward goes
            // to the second entry and a step back to the last.
            int64_t i = 0;
            for (int64_t k = 0; k < n; ++k)
                if (it->values[k] == v) {
                    i = k;
                    break;
                }
            // Adding n before the remainder keeps the index from going negative: with n = 4 and i
            // = 0, a step back gives (4 + 0 - 1) % 4 = 3.
            nv = it->values[(n + i + d) % n];
        } else {
            nv = it->min + ((int64_t(v) - it->min + d + n) % n);
        }
    } else if (it->kind == MARL_RUNTIME_UI_TOGGLE) {
        // Without this, holding the button would flip the toggle on every repeat.
        if (repeat) return;
        nv = v == 0 ? 1 : 0;
    } else {
        const int64_t s = it->step > 1 ? it->step : 1;
        // Ranges stop at their ends instead of wrapping: 95 with step 10 and max 100 becomes 100.
        // The sum is taken in 64 bits so that it cannot overflow near the int limits.
        nv = clamp_range(int64_t(v) + d * s, it->min, it->max);
        if (it->min > it->max) nv = it->max;
    }
    // At the end of a range nothing is stored, so neither "Saved" nor the changed callback
    // follows.
    if (nv == v) return;
    // Read before the call, since set may put up its own status and thereby raise the counter.
    const uint32_t serial = ui->status_serial;
    if (ui->desc.set(ui->desc.user, it, int(nv))) after_store(ui, serial);
}

// An item with a prompt needs two presses, the second while the prompt's frames are still running;
// other items act at once. The caller has already checked that desc.action is set.
void run_action(MarlRuntimeUi* ui, const MarlRuntimeUiItem* it) {
    if (const char* prompt = prompt_of(ui, it)) {
        if (same_id(ui->pending_confirm, it) && ui->status_frames) {
            ui->pending_confirm = nullptr;
        } else {
            show_status(ui, prompt, kPromptFrames);
            ui->pending_confirm = it;
            return;
        }
    }
    // On a zero result the status and pending item stay as the callback left them. An action that
    // calls marl_runtime_ui_confirm itself and returns 0 therefore keeps its prompt on screen.
    if (ui->desc.action(ui->desc.user, it)) {
        show_status(ui, "Done", kDoneFrames);
        ui->pending_confirm = nullptr;
    }
}

}  // namespace

extern "C" {

MarlRuntimeUi* marl_runtime_ui_create(const MarlRuntimeUiDesc* desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    // Zeroed memory is the valid start state: closed, on the section list, nothing pending. The
    // std_ pointers are null too, which prompt_of checks and free accepts.
    auto* ui = static_cast<MarlRuntimeUi*>(std::calloc(1, sizeof(MarlRuntimeUi)));
    if (!ui) return nullptr;
    ui->desc = *desc;
    ui->dim = 150.0f / 255.0f;
    ui->opacity = 1.0f;
    // Each item adds at most one section, so item_count slots are enough.
    ui->section_names = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
    if (!ui->section_names) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < desc->item_count; ++i) {
        const char* p = item_path(desc->items[i]);
        if (!path_valid(p)) continue;
        // Only the part before the first slash names a section, so "Display" and
        // "Display/Advanced" share one. Sections keep the order in which items first mention them.
        const char* slash = std::strchr(p, '/');
        const size_t len = slash ? size_t(slash - p) : std::strlen(p);
        bool known = false;
        for (size_t s = 0; s < ui->section_count && !known; ++s)
            known = std::strlen(ui->section_names[s]) == len && std::memcmp(ui->section_names[s], p, len) == 0;
        if (known) continue;
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (!name) continue;  // left out of the list
        std::memcpy(name, p, len);
        name[len] = 0;
        ui->section_names[ui->section_count++] = name;
    }
    return ui;
}

void marl_runtime_ui_destroy(MarlRuntimeUi* ui) {
    if (!ui) return;
    // Called before anything is freed, so the menu is still whole while the callback runs.
    if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->section_names[s]);
    std::free(ui->section_names);
    std::free(ui->std_items);
    std::free(ui->std_view_labels);
    std::free(ui->std_view_values);
    std::free(ui->std_prompts);
    std::free(ui);
}

int marl_runtime_ui_is_open(const MarlRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// Calling this on an open menu takes it back to the section list without a second visibility call.
void marl_runtime_ui_open(MarlRuntimeUi* ui) {
    if (!ui) return;
    reset_to_list(ui);
    if (!ui->open) {
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
    }
}

void marl_runtime_ui_close(MarlRuntimeUi* ui) {
    if (!ui) return;
    ui->text_entry = 0;
    // Done even when the menu is already closed. Left in place, the first press would still count
    // after a quick reopening. A status with no confirmation behind it stays up.
    if (ui->pending_confirm) {
        ui->pending_confirm = nullptr;
        ui->status[0] = 0;
        ui->status_frames = 0;
        ui->status_fraction = 0.0f;
    }
    if (!ui->open) return;
    ui->depth = 0;
    ui->open = 0;
    ui->in_section = 0;
    ui->folder_path[0] = 0;
    // Comes last so that a callback querying the menu already sees it closed.
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
}

// The name must equal a whole section name, so "Display/Advanced" is not found. On failure the
// menu stays as it was.
int marl_runtime_ui_open_section(MarlRuntimeUi* ui, const char* name) {
    if (!ui || !name) return 0;
    size_t found = ui->section_count;
    for (size_t s = 0; s < ui->section_count; ++s)
        if (std::strcmp(ui->section_names[s], name) == 0) {
            found = s;
            break;
        }
    if (found == ui->section_count) return 0;
    // Opening must come first, because it resets to the section list and would undo the entry.
    marl_runtime_ui_open(ui);
    marl_runtime_ui_enter_section(ui, found);
    return 1;
}

void marl_runtime_ui_enter_section(MarlRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section_index = index;
    ui->in_section = 1;
    ui->folder_path[0] = 0;
    ui->depth = 0;
    select_first_row(ui);
}

void marl_runtime_ui_leave_section(MarlRuntimeUi* ui) {
    if (ui) reset_to_list(ui);
}

size_t marl_runtime_ui_page_entry_count(const MarlRuntimeUi* ui) {
    if (!ui) return 0;
    size_t count = 0;
    // The visitor never answers true, so the walk reaches every row.
    walk_page(ui, [&](size_t, const MarlRuntimeUiItem*, const char*, size_t) {
        ++count;
        return false;
    });
    return count;
}

// Null is returned for a folder as well as for a missing row; a non-empty name tells them apart. A
// name longer than the buffer is cut.
const MarlRuntimeUiItem* marl_runtime_ui_page_entry(const MarlRuntimeUi* ui, size_t index, char* name,
                                                    size_t name_len) {
    if (name && name_len) name[0] = 0;
    if (!ui) return nullptr;
    const Entry e = entry_at(ui, index);
    if (!e.exists) return nullptr;
    if (!e.item && name && name_len) {
        const size_t n = e.name_len < name_len - 1 ? e.name_len : name_len - 1;
        std::memcpy(name, e.name, n);
        name[n] = 0;
    }
    return e.item;
}

// Every check runs before the first change, so a refused call leaves page and selection untouched.
int marl_runtime_ui_enter_folder(MarlRuntimeUi* ui, size_t row) {
    if (!ui || ui->depth >= kMaxDepth) return 0;
    const Entry e = entry_at(ui, row);
    if (!e.exists || e.item) return 0;
    const size_t old = std::strlen(ui->folder_path);
    const size_t sep = old ? 1 : 0;
    if (old + sep + e.name_len > sizeof ui->folder_path - 1) return 0;
    // Remembers the folder's row on the parent page, which leaving the folder restores.
    ui->row_stack[ui->depth++] = row;
    if (sep) ui->folder_path[old] = '/';
    std::memcpy(ui->folder_path + old + sep, e.name, e.name_len);
    ui->folder_path[old + sep + e.name_len] = 0;
    select_first_row(ui);
    return 1;
}

// "Advanced/Color" becomes "Advanced", and that becomes empty. The 0 at the top page of a section
// tells the Back input to return to the section list.
int marl_runtime_ui_leave_folder(MarlRuntimeUi* ui) {
    if (!ui || (!ui->depth && !ui->folder_path[0])) return 0;
    if (char* slash = std::strrchr(ui->folder_path, '/')) *slash = 0;
    else ui->folder_path[0] = 0;
    if (ui->depth) ui->row = size_t(ui->row_stack[--ui->depth]);
    else ui->row = 0;
    return 1;
}

// confirm is set for Accept and clear for Left and Right. Folders, text items and actions react
// only to a fresh Accept, while values step on either, so Accept moves a value forward by one.
void marl_runtime_ui_adjust_current(MarlRuntimeUi* ui, int delta, int confirm, int repeat) {
    if (!ui) return;
    const Entry e = entry_at(ui, ui->row);
    if (!e.exists) return;
    if (!e.item) {
        if (confirm && !repeat) marl_runtime_ui_enter_folder(ui, ui->row);
        return;
    }
    const MarlRuntimeUiItem* it = e.item;
    if (!item_enabled(ui, it)) return;
    switch (it->kind) {
    case MARL_RUNTIME_UI_TEXT:
        if (confirm && !repeat) {
            // Entry starts from the current text, or from an empty one if it cannot be read.
            ui->text[0] = 0;
            if (ui->desc.get_text && !ui->desc.get_text(ui->desc.user, it, ui->text, sizeof ui->text))
                ui->text[0] = 0;
            ui->text[sizeof ui->text - 1] = 0;
            ui->text_entry = 1;
        }
        return;
    case MARL_RUNTIME_UI_ACTION:
        if (confirm && !repeat && ui->desc.action) run_action(ui, it);
        return;
    default:
        step_value(ui, it, delta, repeat);
        return;
    }
}

}  // extern "C"

namespace {
// Moves the row by one with wrap-around; with option bit 0, over disabled
// items (one pass at most; folders are never skipped).
void move_row(MarlRuntimeUi* ui, int d) {
    const size_t n = marl_runtime_ui_page_entry_count(ui);
    if (n == 0) return;
    const bool skip = (ui->desc.options & 1) != 0;
    // A row beyond the end of the page counts as row 0 before the move.
    size_t r = ui->row < n ? ui->row : 0;
    // The last of the n tries is the starting row itself, so a page of disabled items leaves the
    // selection where it was.
    for (size_t tries = 0; tries < n; ++tries) {
        r = d < 0 ? (r == 0 ? n - 1 : r - 1) : (r + 1 >= n ? 0 : r + 1);
        if (!skip) {
            ui->row = r;
            return;
        }
        const Entry e = entry_at(ui, r);
        if (!e.item || item_enabled(ui, e.item)) {
            ui->row = r;
            return;
        }
    }
}
}  // namespace

extern "C" {

// Returns 1 when the menu takes the input. A closed menu takes only a fresh Menu press; an open
// one takes everything, including releases and unknown codes.
int marl_runtime_ui_handle_input(MarlRuntimeUi* ui, int code, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (code != MARL_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
        reset_to_list(ui);
        ui->open = 1;
        if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
        return 1;
    }
    if (!pressed) return 1;
    switch (code) {
    case MARL_RUNTIME_UI_INPUT_MENU:
        if (!repeat) marl_runtime_ui_close(ui);
        break;
    case MARL_RUNTIME_UI_INPUT_BACK:
        if (repeat) break;
        if (ui->in_section) {
            // Back climbs one level per press: out of the folder, then to the section list, then
            // it closes the menu.
            if (!marl_runtime_ui_leave_folder(ui)) reset_to_list(ui);
        } else {
            marl_runtime_ui_close(ui);
        }
        break;
    case MARL_RUNTIME_UI_INPUT_UP:
    case MARL_RUNTIME_UI_INPUT_DOWN: {
        const int d = code == MARL_RUNTIME_UI_INPUT_UP ? -1 : 1;
        if (ui->in_section) {
            move_row(ui, d);
        } else if (ui->section_count) {
            const size_t n = ui->section_count;
            const size_t s = ui->section_index < n ? ui->section_index : 0;
            // Wraps at both ends: with three sections, Up from 0 selects 2.
            ui->section_index = d < 0 ? (s == 0 ? n - 1 : s - 1) : (s + 1 >= n ? 0 : s + 1);
        }
        break;
    }
    case MARL_RUNTIME_UI_INPUT_LEFT:
    case MARL_RUNTIME_UI_INPUT_RIGHT:
        if (ui->in_section) marl_runtime_ui_adjust_current(ui, code == MARL_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case MARL_RUNTIME_UI_INPUT_ACCEPT:
        if (ui->in_section) marl_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat && ui->section_index < ui->section_count) marl_runtime_ui_enter_section(ui, ui->section_index);
        break;
    default:
        break;
    }
    return 1;
}

// "Display/Advanced" becomes "Display > Advanced". A buffer of four bytes or fewer yields an empty
// title.
void marl_runtime_ui_page_title(const MarlRuntimeUi* ui, char* buf, size_t len) {
    if (!buf || len == 0) return;
    buf[0] = 0;
    if (!ui || len <= 4 || ui->section_index >= ui->section_count) return;
    char path[256];
    std::snprintf(path, sizeof path, "%s%s%s", ui->section_names[ui->section_index], ui->folder_path[0] ? "/" : "",
                  ui->folder_path);
    size_t w = 0;
    // The margin of 4 is room for a three-character separator and the terminator: with len 8, a
    // separator begun at w = 3 ends with the terminator at index 6.
    for (const char* c = path; *c && w + 4 < len; ++c) {
        if (*c == '/') {
            std::memcpy(buf + w, " > ", 3);
            w += 3;
        } else {
            buf[w++] = *c;
        }
    }
    buf[w] = 0;
}

// Counts only items whose path is exactly the section name; those in its folders are left out.
size_t marl_runtime_ui_section_item_count(const MarlRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* s = ui->desc.items[i].section ? ui->desc.items[i].section : "";
        if (std::strcmp(s, ui->section_names[section]) == 0) ++n;
    }
    return n;
}

const MarlRuntimeUiItem* marl_runtime_ui_section_item(const MarlRuntimeUi* ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        const char* s = ui->desc.items[i].section ? ui->desc.items[i].section : "";
        // n drops only on a match, because && skips the decrement otherwise, so n = 1 returns the
        // second matching item.
        if (std::strcmp(s, ui->section_names[section]) == 0 && n-- == 0) return &ui->desc.items[i];
    }
    return nullptr;
}

int marl_runtime_ui_item_enabled(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item) {
    if (!ui || !item) return 0;
    return item_enabled(ui, item) ? 1 : 0;
}

int marl_runtime_ui_current_value(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, int* out) {
    if (!ui || !item || !out || !ui->desc.get) return 0;
    return ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

void marl_runtime_ui_current_text(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, char* buf, size_t len) {
    if (!buf || len == 0) return;
    buf[0] = 0;
    if (!ui || !item || !ui->desc.get_text) return;
    if (!ui->desc.get_text(ui->desc.user, item, buf, len)) buf[0] = 0;
    // Guarantees termination even if the callback filled the whole buffer.
    buf[len - 1] = 0;
}

// Null text is stored as an empty string. text_entry is not changed here.
int marl_runtime_ui_commit_text(MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !ui->desc.set_text) return 0;
    const uint32_t serial = ui->status_serial;
    if (!ui->desc.set_text(ui->desc.user, item, text ? text : "")) return 0;
    after_store(ui, serial);
    return 1;
}

int marl_runtime_ui_wants_text_input(const MarlRuntimeUi* ui) { return ui && ui->open && ui->text_entry ? 1 : 0; }

// Meant to be called on each press: the first call shows the prompt and returns 0, and a second
// for the same item returns 1 while the prompt's frames last. A call for another item starts over
// with that one. The prompt needs some text, as an empty one leaves no frames to confirm in.
int marl_runtime_ui_confirm(MarlRuntimeUi* ui, const MarlRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    if (same_id(ui->pending_confirm, item) && ui->status_frames) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    show_status(ui, prompt ? prompt : "Press again to confirm", kPromptFrames);
    ui->pending_confirm = item;
    return 0;
}

// Replacing the status also removes any prompt, so the pending confirmation goes with it. Null or
// empty text clears the line.
void marl_runtime_ui_set_status(MarlRuntimeUi* ui, const char* text) {
    if (!ui) return;
    show_status(ui, text, kPromptFrames);
    ++ui->status_serial;
    ui->pending_confirm = nullptr;
}

// Null counts as empty, and the toast is hidden by setting both parts empty. It does not depend on
// the menu being open.
void marl_runtime_ui_set_toast(MarlRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int marl_runtime_ui_toast_visible(const MarlRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

void marl_runtime_ui_set_backdrop(MarlRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    ui->dim = clamp01(dim);
    ui->opacity = clamp01(opacity);
}

// The view is either the section list or the current page, and the selected row and row contents
// follow the same switch.
size_t marl_runtime_ui_view_row_count(const MarlRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? marl_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t marl_runtime_ui_view_selected_row(const MarlRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->row : ui->section_index;
}

void marl_runtime_ui_item_value(const MarlRuntimeUi* ui, const MarlRuntimeUiItem* it, char* buf, size_t len) {
    if (!buf || len == 0) return;
    if (len > 96) len = 96;
    buf[0] = 0;
    if (!ui || !it) return;
    if (it->kind == MARL_RUNTIME_UI_ACTION) {
        copy_text(buf, len, ">");
        return;
    }
    int v = 0;
    if (!ui->desc.get || !ui->desc.get(ui->desc.user, it, &v)) {
        copy_text(buf, len, "?");
        return;
    }
    if (it->kind == MARL_RUNTIME_UI_TOGGLE) {
        copy_text(buf, len, v ? "On" : "Off");
        return;
    }
    if (it->kind == MARL_RUNTIME_UI_CHOICE && it->choices) {
        const char* label = nullptr;
        if (it->values) {
            for (size_t k = 0; k < it->choice_count; ++k)
                if (it->values[k] == v) {
                    label = it->choices[k];
                    break;
                }
        } else if (v >= it->min) {
            // Widened before subtracting so that a very low min cannot overflow. With min 2, the
            // value 4 picks label 2.
            const uint64_t idx = uint64_t(int64_t(v) - it->min);
            if (idx < it->choice_count) label = it->choices[idx];
        }
        copy_text(buf, len, label ? label : "?");
        return;
    }
    // Ranges, and choices without labels, show the plain number.
    std::snprintf(buf, len, "%d", v);
}

int marl_runtime_ui_view_row(const MarlRuntimeUi* ui, size_t index, MarlRuntimeUiRow* out) {
    if (!ui || !out) return 0;
    // Clearing first leaves item null and value empty for section and folder rows, and for a row
    // that does not exist.
    std::memset(out, 0, sizeof *out);
    if (!ui->in_section) {
        if (index >= ui->section_count) return 0;
        copy_text(out->label, sizeof out->label, ui->section_names[index]);
        out->enabled = 1;
        return 1;
    }
    const Entry e = entry_at(ui, index);
    if (!e.exists) return 0;
    if (!e.item) {
        const size_t n = e.name_len < sizeof out->label - 1 ? e.name_len : sizeof out->label - 1;
        std::memcpy(out->label, e.name, n);
        out->label[n] = 0;
        out->enabled = 1;
        return 1;
    }
    out->item = e.item;
    copy_text(out->label, sizeof out->label, e.item->label);
    out->enabled = item_enabled(ui, e.item) ? 1 : 0;
    if (e.item->kind == MARL_RUNTIME_UI_TEXT) marl_runtime_ui_current_text(ui, e.item, out->value, sizeof out->value);
    else marl_runtime_ui_item_value(ui, e.item, out->value, sizeof out->value);
    return 1;
}

}  // extern "C"
