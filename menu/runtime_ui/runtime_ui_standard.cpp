// The standard catalogue: well-known settings every game that uses the
// runtime menu shares, picked by a mask. What each item does is the owner's,
// through its callbacks.
#include <cstdlib>
#include <cstring>

#include "menu/runtime_ui/runtime_ui.h"

namespace {

const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells the creation loop which part of an item's copy is replaced from the descriptor: the upper
// limit for the two scales and the state slot, the choice list for the view mode. With kNone the
// row is used as written.
enum Fill { kNone, kWindowScale, kViewMode, kResolutionScale, kStateSlot };

// One catalogue row. The bit is a position in the descriptor's mask and need not be unique: both
// rows with bit 19 come and go together. A prompt that is not null goes into a separate array, at
// the index of its item.
struct StandardItem {
    int bit;
    MarlRuntimeUiItem item;
    Fill fill;
    const char* prompt;
};

constexpr uint32_t T = MARL_RUNTIME_UI_TOGGLE, R = MARL_RUNTIME_UI_RANGE, C = MARL_RUNTIME_UI_CHOICE,
                   A = MARL_RUNTIME_UI_ACTION;

// In emission order.
const StandardItem kStandard[] = {
    {0, {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", C, 0, 2, 1,
         kFullscreenChoices, 3, nullptr}, kNone, nullptr},
    {1, {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", R, 2, 8, 1,
         nullptr, 0, nullptr}, kWindowScale, nullptr},
    {2, {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", C, 0, 2, 1,
         nullptr, 0, nullptr}, kViewMode, nullptr},
    {3, {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", T, 0, 1, 1,
         nullptr, 0, nullptr}, kNone, nullptr},
    {19, {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", R, 0, 100, 10,
          nullptr, 0, nullptr}, kNone, nullptr},
    {19, {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", R, 0, 100, 10,
          nullptr, 0, nullptr}, kNone, nullptr},
    {4, {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", T, 0,
         1, 1, nullptr, 0, nullptr}, kNone, nullptr},
    {5, {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", T, 0, 1, 1, nullptr, 0,
         nullptr}, kNone, nullptr},
    {6, {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", C, 0, 1, 1,
         kTextureFilterChoices, 2, nullptr}, kNone, nullptr},
    {16, {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", C, 0, 3, 1,
          kFmvFilterChoices, 4, nullptr}, kNone, nullptr},
    {7, {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", R, 1, 8,
         1, nullptr, 0, nullptr}, kResolutionScale, nullptr},
    {8, {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
         T, 0, 1, 1, nullptr, 0, nullptr}, kNone, nullptr},
    {9, {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", T, 0, 1, 1,
         nullptr, 0, nullptr}, kNone, nullptr},
    {10, {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", T, 0, 1, 1, nullptr, 0, nullptr},
     kNone, nullptr},
    {11, {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", R, 0, 100, 5, nullptr, 0, nullptr}, kNone,
     nullptr},
    {12, {"system.resume", "System", "Resume game", "Close settings and return to the game.", A, 0, 0, 0, nullptr, 0,
          nullptr}, kNone, nullptr},
    {21, {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.", R, 1, 10, 1, nullptr,
          0, nullptr}, kStateSlot, nullptr},
    {13, {"system.save_state", "System", "Save state", "Save the current state.", A, 0, 0, 0, nullptr, 0, nullptr},
     kNone, nullptr},
    {14, {"system.load_state", "System", "Load state", "Load the current state slot.", A, 0, 0, 0, nullptr, 0, nullptr},
     kNone, nullptr},
    {20, {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", T, 0, 1, 1, nullptr,
          0, nullptr}, kNone, nullptr},
    {15, {"system.reset", "System", "Reset game", "Reset the emulated machine.", A, 0, 0, 0, nullptr, 0, nullptr}, kNone,
     nullptr},
    {17, {"system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
          A, 0, 0, 0, nullptr, 0, nullptr}, kNone, "Press again for the launcher"},
    {18, {"system.quit", "System", "Quit game", "Close the game. Press twice.", A, 0, 0, 0, nullptr, 0, nullptr}, kNone,
     "Press again to quit"},
};

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0b1100 becomes 0b1000,
// then 0, giving 2.
size_t popcount64(uint64_t v) {
    size_t n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

}  // namespace

// Builds the item list in heap arrays, creates the menu from it and then records the arrays in the
// menu. Returns null for a null descriptor, an empty request, a failed allocation or a failed
// creation; the last two release the arrays first.
extern "C" MarlRuntimeUi* marl_runtime_ui_create_standard(const MarlRuntimeUiStandardDesc* d) {
    if (!d) return nullptr;
    // Bit 19 yields two items.
    const size_t count = popcount64(d->standard) + ((d->standard >> 19) & 1) + d->extra_count;
    // The count sizes the arrays and is an upper bound: bits 2, 17 and 19 with two extras give 3 +
    // 1 + 2 = 6. A mask bit without a row is counted but emits nothing, so the number really
    // written is tracked in n.
    if (count == 0) return nullptr;
    // Bits 17 and 18 are the rows that carry a prompt. Another row with a prompt needs its bit
    // tested here, or its prompt is dropped when neither of these is set.
    const bool prompts = (d->standard >> 17 & 1) || (d->standard >> 18 & 1);
    const bool views = (d->standard >> 2 & 1) != 0;
    auto* items = static_cast<MarlRuntimeUiItem*>(std::calloc(count, sizeof(MarlRuntimeUiItem)));
    // Zeroed, so items without a prompt, extras included, keep a null entry.
    auto* prompt_arr = prompts ? static_cast<const char**>(std::calloc(count, sizeof(const char*))) : nullptr;
    auto* labels = views ? static_cast<const char**>(std::calloc(3, sizeof(const char*))) : nullptr;
    auto* values = views ? static_cast<int32_t*>(std::calloc(3, sizeof(int32_t))) : nullptr;
    // free accepts null, so this also serves when an array was not wanted or could not be
    // allocated.
    auto free_all = [&] {
        std::free(items);
        std::free(prompt_arr);
        std::free(labels);
        std::free(values);
    };
    if (!items || (prompts && !prompt_arr) || (views && (!labels || !values))) {
        free_all();
        return nullptr;
    }
    // Labels and values run in parallel, and a mode left out does not renumber the others:
    // view_modes 4 gives Native and Adaptive with values 0 and 2, and a count of 2. Native is
    // listed whatever view_modes holds.
    size_t views_n = 0;
    if (views) {
        labels[views_n] = d->native_label ? d->native_label : "Native";
        values[views_n++] = 0;
        if (d->view_modes & 2) {
            labels[views_n] = d->fixed_label ? d->fixed_label : "16:9 fixed";
            values[views_n++] = 1;
        }
        if (d->view_modes & 4) {
            labels[views_n] = d->adaptive_label ? d->adaptive_label : "Adaptive";
            values[views_n++] = 2;
        }
    }
    size_t n = 0;
    for (const StandardItem& s : kStandard) {
        if (!((d->standard >> s.bit) & 1)) continue;
        // The table is constant and shared between menus, so the limits and choices are changed in
        // a copy.
        MarlRuntimeUiItem it = s.item;
        switch (s.fill) {
        // A limit below 1 selects the default: 0 gives 8, while 5 is taken as it is.
        case kWindowScale: it.max = d->window_scale_max < 1 ? 8 : d->window_scale_max; break;
        case kResolutionScale: it.max = d->resolution_scale_max < 1 ? 8 : d->resolution_scale_max; break;
        case kStateSlot: it.max = d->state_slots < 1 ? 10 : d->state_slots; break;
        case kViewMode:
            // Both arrays exist whenever this case is reached, because the row and their
            // allocation depend on the same bit 2.
            it.choices = labels;
            it.values = values;
            it.choice_count = views_n;
            break;
        case kNone: break;
        }
        // Stored before n moves on, so that a prompt and its item share an index.
        if (s.prompt && prompt_arr) prompt_arr[n] = s.prompt;
        items[n++] = it;
    }
    // Extras come after the standard items. The structs are copied, but strings and choice lists
    // they point to remain the caller's.
    for (size_t i = 0; i < d->extra_count && d->extra_items; ++i) items[n++] = d->extra_items[i];
    // A copy keeps the caller's descriptor unchanged; an item list already in it is replaced, not
    // merged.
    MarlRuntimeUiDesc base = d->base;
    base.items = items;
    base.item_count = n;
    MarlRuntimeUi* ui = marl_runtime_ui_create(&base);
    if (!ui) {
        free_all();
        return nullptr;
    }
    // From here the arrays belong with the menu, whose items point into the label and value
    // arrays, so they must not be released before it.
    ui->std_items = items;
    ui->std_view_labels = labels;
    ui->std_view_values = values;
    ui->std_prompts = prompt_arr;
    return ui;
}
