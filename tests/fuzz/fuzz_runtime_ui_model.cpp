// The runtime menu model driven by a random item table and random inputs
// (navigation, stepping, folders, text, confirmation, both renderers' reads):
// it never crashes, the folder depth stays within 8 and its path within 191
// characters, the selection stays on the page, ranges stay within their
// bounds and every text it keeps stays terminated.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "menu/runtime_ui/runtime_ui.h"

namespace {

// Hands out the input byte by byte. Past the end it returns 0 without touching the pointer, so a
// short input still builds a whole item table.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t next() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    bool done() const { return n == 0; }
};

// Eight entries, matching the modulus that picks them. The empty word produces paths with empty
// components, such as "Video//x".
const char* const kWords[] = {"Video", "Audio", "Advanced", "Settings", "", "x", "Deep", "A"};
const char* const kLabels[] = {"Off", "Low", "High", "Max"};

// The state behind the callbacks. Values are keyed by item address, not by id, because ids repeat;
// the item table must therefore not move while the menu lives.
struct Owner {
    std::map<const MarlRuntimeUiItem*, int> values;
    std::string text = "name";
    bool fail = false;
};

// An item never set is entered as 0 on its first read. That is why the range check after each step
// lets 0 pass, even for a range starting at 5.
int get_cb(void* u, const MarlRuntimeUiItem* it, int* out) {
    auto* o = static_cast<Owner*>(u);
    if (o->fail) return 0;
    *out = o->values[it];
    return 1;
}
int set_cb(void* u, const MarlRuntimeUiItem* it, int v) {
    static_cast<Owner*>(u)->values[it] = v;
    return 1;
}
int action_cb(void* u, const MarlRuntimeUiItem*) { return static_cast<Owner*>(u)->fail ? 0 : 1; }
// A value of 2, 5 or 8 disables the item, so stepping can switch an item off. Negative values
// never do, as their remainder is not positive.
int enabled_cb(void* u, const MarlRuntimeUiItem* it) {
    return static_cast<Owner*>(u)->values[it] % 3 != 2 ? 1 : 0;
}
// Cuts the text to the buffer and terminates it, since the owner may hold up to 255 characters.
int get_text_cb(void* u, const MarlRuntimeUiItem*, char* buf, size_t len) {
    std::snprintf(buf, len, "%s", static_cast<Owner*>(u)->text.c_str());
    return 1;
}
int set_text_cb(void* u, const MarlRuntimeUiItem*, const char* t) {
    static_cast<Owner*>(u)->text = t;
    return 1;
}

void check(const MarlRuntimeUi* ui) {
    if (ui->depth > 8) std::abort();
    if (std::strlen(ui->folder_path) > 191) std::abort();
    // Searches only within each array, so a lost terminator is found without reading past the end.
    if (!std::memchr(ui->status, 0, sizeof ui->status) || !std::memchr(ui->text, 0, sizeof ui->text)) std::abort();
    const size_t n = marl_runtime_ui_view_row_count(ui);
    // An empty page has no valid row, so the selection is checked only when there are rows.
    if (ui->in_section && n && ui->row >= n) std::abort();
    if (!ui->in_section && ui->section_count && ui->section_index >= ui->section_count) std::abort();
}

}  // namespace

FENNREL_FUZZ_TARGET(runtime_ui_model) {
    Reader r{data, size};
    const size_t count = 1 + r.next() % 12;
    // Sized before the items are filled, because they keep pointers into these strings.
    std::vector<std::string> paths(count), ids(count);
    std::vector<MarlRuntimeUiItem> items(count);
    std::vector<int32_t> values = {0, 5, 10, -3};
    for (size_t i = 0; i < count; ++i) {
        // One byte sets several traits: its remainder by 11 is the number of path components, and
        // the top three bits choose a leading slash, no section and a help text. 0x21 gives no
        // components but a help text.
        const uint8_t shape = r.next();
        std::string path;
        const int parts = shape % 11;  // up to 10 components: deeper than the menu goes
        for (int k = 0; k < parts; ++k) {
            if (k) path += '/';
            path += kWords[r.next() % 8];
        }
        if (shape & 0x80) path = "/" + path;
        paths[i] = path;
        ids[i] = "item" + std::to_string(i % 5);  // ids repeat
        MarlRuntimeUiItem& it = items[i];
        it.id = ids[i].c_str();
        it.section = (shape & 0x40) ? nullptr : paths[i].c_str();
        it.label = ids[i].c_str();
        it.help = (shape & 0x20) ? "help" : nullptr;
        it.kind = r.next() % 6;
        // Signed bytes, so 200 becomes -56. The minimum may exceed the maximum, and the step may
        // be zero or negative.
        it.min = int8_t(r.next());
        it.max = int8_t(r.next());
        it.step = int8_t(r.next());
        if (r.next() & 1) {
            it.choices = kLabels;
            // From 0 to 4, within both the four labels and the four values.
            it.choice_count = r.next() % 5;
            if (r.next() & 1) it.values = values.data();  // also with no count
        }
    }
    Owner owner;
    MarlRuntimeUiDesc d{};
    d.title = "Fuzz";
    d.items = items.data();
    d.item_count = items.size();
    d.user = &owner;
    d.get = get_cb;
    d.set = set_cb;
    d.action = action_cb;
    d.enabled = enabled_cb;
    d.get_text = get_text_cb;
    d.set_text = set_text_cb;
    d.options = r.next() & 1;
    MarlRuntimeUi* ui = marl_runtime_ui_create(&d);
    if (!ui) return 0;
    std::vector<uint32_t> pixels(64 * 64);
    // Each operation takes two bytes; a lone last byte gets an argument of 0.
    while (!r.done()) {
        const uint8_t op = r.next();
        const uint8_t arg = r.next();
        switch (op % 12) {
        case 0:
        case 1:
        case 2:
        // The low three bits are the input and the next two are flags: 20 gives input 4 with flags
        // 0 and 1.
        case 3: marl_runtime_ui_handle_input(ui, arg % 8, (arg >> 3) & 1, (arg >> 4) & 1); break;
        case 4: marl_runtime_ui_enter_folder(ui, arg % 8); break;
        case 5: marl_runtime_ui_leave_folder(ui); break;
        case 6: marl_runtime_ui_enter_section(ui, arg % 4); break;
        case 7: {
            char title[16];
            // The length passed runs from 0 to 15, so a zero-length buffer is tried too.
            marl_runtime_ui_page_title(ui, title, arg % sizeof title);
            MarlRuntimeUiRow row;
            // May ask for a row beyond the page.
            marl_runtime_ui_view_row(ui, arg % 10, &row);
            break;
        }
        // At most 63 rows of 64 pixels, which fits the buffer.
        case 8: marl_runtime_ui_render_argb8888(ui, pixels.data(), 64, 16 + arg % 48, 64 * 4); break;
        case 9: owner.fail = !owner.fail; break;
        case 10: marl_runtime_ui_set_status(ui, (arg & 1) ? std::string(arg, 's').c_str() : nullptr); break;
        case 11:
            if (ui->text_entry) {
                // Commits to the item under the selection, if there is one; text entry ends either
                // way.
                const MarlRuntimeUiItem* it = marl_runtime_ui_page_entry(ui, ui->row, nullptr, 0);
                if (it) marl_runtime_ui_commit_text(ui, it, std::string(arg, 't').c_str());
                ui->text_entry = 0;
            } else {
                marl_runtime_ui_open(ui);
            }
            break;
        }
        check(ui);
        // A range stepped by the menu stays within its bounds.
        for (const auto& [it, v] : owner.values)
            if (it->kind == MARL_RUNTIME_UI_RANGE && it->min <= it->max && v != 0 && (v < it->min || v > it->max))
                std::abort();
    }
    // Destroyed while the items and owner it was given still exist.
    marl_runtime_ui_destroy(ui);
    return 0;
}

FENNREL_FUZZ_SEEDS(runtime_ui_model) {
    using fennrel_fuzz::Bytes;
    // The first byte sets the item count, then each item starts with its shape. In "deep", 1 gives
    // two items, and shape 10 followed by ten 6s builds ten "Deep" components, two more than the
    // depth limit.
    return {
        {"flat", Bytes{3, 1, 0, 1, 0, 10, 1, 0, 2, 1, 0, 0, 4, 3, 2, 0, 1, 3, 2, 0, 6, 0, 0, 0, 2, 3, 5, 8, 20}},
        {"folders", Bytes{4, 3, 0, 2, 2, 1, 0, 20, 2, 0, 4, 0, 1, 2, 9, 0, 2, 5, 1, 0, 0, 5, 0, 0, 0, 0, 0, 1,
                          0, 6, 0, 4, 1, 4, 0, 7, 33, 8, 100, 2, 3, 5, 9}},
        {"deep", Bytes{1, 10, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1, 0, 5, 1, 0, 0, 0, 0, 6, 0, 4, 0, 4, 0, 4, 0, 4, 0,
                       4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 7, 200, 8, 60}},
        {"text", Bytes{2, 0x21, 4, 1, 0, 4, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0x16, 11, 200, 11, 3, 10, 99}},
    };
}
