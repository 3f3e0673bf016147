// The settings page's card bodies: display, audio, input and system, each a
// column of rows laid out by the shared row layout. Every control calls a
// model operation; nothing here is saved (the settings go back to the host
// when the launcher closes).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/options/rewind_steps.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/pickers.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

namespace fennrel::launcher_window {

namespace {

// Draws on one unwrapped line, unlike muted_wrapped, so callers can keep adding items beside it
// with SameLine. The text goes out unformatted, so a percent sign in a folder name is harmless.
void cards_muted(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(12));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A label and a button cycling the model's choice, as wide as its widest
// label; `tip`, when given, shows on a delayed hover.
void cycle_row(LauncherModel* m, const LauncherTheme& t, const char* label, LauncherCycleFn cycle,
               LauncherLabelFn text, const char* tip = nullptr) {
    // The width comes from the widest label the cycle can show, not from the current one, so the
    // button keeps its size while the player clicks through the choices.
    float widest = 0;
    launcher_model_each_cycle_label(m, cycle, text, settings_measure_label, &widest);
    const float w = settings_fit_w(label, t, widest, false);
    row_label_right(label, t, w);
    // ImGui derives the button's ID from its text, which here is the current choice and changes on
    // a click. That is why several callers wrap this row in PushID: two rows showing the same word
    // would otherwise share an ID.
    if (ImGui::Button(T(text(m)), ImVec2(w, 30))) cycle(m, 0);
    if (tip && item_hovered_delayed()) ImGui::SetTooltip("%s", tip);
}

// Draws the model's value as a checkbox and leaves the change to `toggle`: the local bool is only
// a copy for ImGui and is never written back. The ids passed in start with "##", so the box has no
// text of its own and the label comes from row_label_right. The reserved width is the frame height
// because a bare checkbox is a square of that side.
void check_row(LauncherModel* m, const LauncherTheme& t, const char* label, const char* id, int value,
               void (*toggle)(LauncherModel*, int), const char* tip = nullptr) {
    row_label_right(label, t, ImGui::GetFrameHeight());
    bool on = value != 0;
    if (ImGui::Checkbox(id, &on)) toggle(m, 0);
    if (tip && item_hovered_delayed()) ImGui::SetTooltip("%s", tip);
}

// Pairs of stored value and label. settings_combo_row takes the stored value and returns a stored
// value, not an index, and gets the array length as a separate argument, so adding an entry means
// changing the count at the call too.
const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kRunAheadChoices[5] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

// Adapts a model operation that takes only the model to the two-argument toggle that check_row
// expects.
void toggle_integer_scale_row(LauncherModel* m, int) { launcher_model_toggle_integer_scale(m); }

// A game without layouts gets no row at all. The pushed ID keeps the cycle button, named after its
// current label, apart from other buttons on the card that show the same text.
void screen_layout_row(LauncherModel* m, const LauncherTheme& t) {
    if (m->game.display_layout_count < 1) return;
    ImGui::PushID("screen_layout");
    cycle_row(m, t, "Screen layout", launcher_model_cycle_display_layout, launcher_model_display_layout_label);
    ImGui::PopID();
}

void integer_scaling_row(LauncherModel* m, const LauncherTheme& t) {
    if (m->game.integer_scaling_offered)
        check_row(m, t, "Integer scaling", "##intscale", m->settings.integer_scale, toggle_integer_scale_row);
}

// The filter row: the scaling filter, else the texture filter (full layout
// only), else the plain linear filter unless the game withholds it.
void filter_row(LauncherModel* m, const LauncherTheme& t, bool texture_filter) {
    // At most one of the three rows appears, and the order of the tests is the priority. A game
    // offering both sharp scaling and a texture filter gets just the scaling row. An offered
    // texture filter by itself selects the full layout in draw_display_controls, so the short
    // layout, which passes false, loses nothing.
    const MarlLauncherCGameInfo& g = m->game;
    if (g.sharp_scaling_offered)
        cycle_row(m, t, "Scaling filter", launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label);
    else if (texture_filter && g.texture_filter_offered)
        cycle_row(m, t, "Texture filtering", launcher_model_toggle_texture_filter, launcher_model_texture_filter_label);
    else if (!g.linear_filter_hidden)
        check_row(m, t, "Linear filtering", "##filter", m->settings.linear_filter, launcher_model_toggle_filter);
}

void affine_row(LauncherModel* m, const LauncherTheme& t) {
    if (m->game.affine_filter_offered)
        check_row(m, t, "Affine background smoothing", "##affine_filter", m->settings.affine_filter,
                  launcher_model_toggle_affine_filter);
}

void frame_blend_row(LauncherModel* m, const LauncherTheme& t) {
    // The toggle is absent, not dimmed, when the game does not offer blending; the other optional
    // rows of this card follow the same rule.
    if (!m->game.frame_blend_offered) return;
    check_row(m, t, "Frame blending", "##frame_blend", m->settings.frame_blend, launcher_model_toggle_frame_blend,
              "Average each frame with the previous one.\nSteadies alternate-frame flicker "
              "transparency\n(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void run_ahead_row(LauncherModel* m, const LauncherTheme& t) {
    if (!m->game.run_ahead_offered) return;
    // The combo returns the value now selected, which equals the stored one in frames where
    // nothing was picked; the comparison below keeps the model from being called in those frames.
    // The hover test sits between the two because it refers to the item drawn last.
    const int v = settings_combo_row("Run-ahead", t, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead);
    if (item_hovered_delayed())
        ImGui::SetTooltip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. "
                          "Each frame of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the "
                          "runtime turns it off during netplay,\nwhere a peer's input cannot be predicted.");
    if (v != m->settings.run_ahead) launcher_model_set_run_ahead(m, v);
}

// The rest of a switch's line: its folder (shortened from the left, "(not
// set)" when empty) and a Browse button at the right edge choosing it.
void folder_browse_row(LauncherModel* m, const LauncherTheme& t, const char* folder, const char* button,
                       const char* title, void (*set)(LauncherModel*, const char*)) {
    // Continues the line the caller has begun, so a checkbox or text must have been drawn just
    // before. The three parts are the gap, the shortened folder and the button.
    ImGui::SameLine(0, 14);
    char shown[192];
    // The folder gets what is left of the line after the 78-pixel button and one spacing, but
    // never less than 50 pixels. With 400 pixels left and a spacing of 8 that is 314; with 100
    // left the sum gives 14, so 50 is used.
    elide_left(folder[0] ? folder : "(not set)", std::max(ImGui::GetContentRegionAvail().x - 78 - t.metrics[5], 50.0f),
               shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    cards_muted(shown);
    // The position is counted from the window's right content edge, so the button stays put
    // however long the folder text is.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    if (ImGui::Button(T(button), ImVec2(78, 30))) {
        // The choice arrives through the completion, possibly after this function has returned, so
        // the lambda captures the model pointer and the setter by value and nothing from this
        // stack frame. The model must still exist when it runs. A null path leaves the stored
        // folder unchanged.
        PickRequest r;
        r.kind = 2;
        r.title = title;
        r.completion = [m, set](const char* path) {
            if (path) set(m, path);
        };
        ui_pick(m, std::move(r));
    }
}

// The short layout's pack row: the folder and a button choosing it.
void hdpack_row_short(LauncherModel* m, const LauncherTheme& t) {
    if (!m->game.hdpack_offered) return;
    // A copy for ImGui; the stored flag changes through the model's toggle. The folder part is
    // drawn whether the pack is on or off, so a folder can be chosen before switching it on.
    bool on = m->settings.hdpack != 0;
    if (ImGui::Checkbox(T("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
    folder_browse_row(m, t, m->settings.hdpack_folder, "Browse##hdpack", "Select HD pack folder (contains hires.txt)",
                      launcher_model_set_hdpack_dir);
}

// The full layout's pack row: the folder's last part, its whole path on
// hover; no browse button.
void hdpack_row_full(LauncherModel* m) {
    if (!m->game.hdpack_offered) return;
    bool on = m->settings.hdpack != 0;
    if (ImGui::Checkbox(T("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    // Kept in a named string because elide_left reads its characters through c_str() further down.
    const std::string leaf = hdpack_folder_leaf(m->settings.hdpack_folder);
    char shown[192];
    elide_left(leaf.empty() ? "(none selected)" : leaf.c_str(), ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    cards_muted(shown);
    // The hover test applies to the text cards_muted has just drawn, so no item may come between
    // them. With no folder stored there is no path to show and no tooltip.
    if (m->settings.hdpack_folder[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.hdpack_folder);
}

// The game's internal-resolution list (labels and resolution codes).
int internal_resolution_at(const LauncherModel* m) {
    const MarlLauncherCGameInfo& g = m->game;
    // Reads the value array without a null check, so call it only after internal_resolution_listed
    // has returned true.
    for (int i = 0; i < g.internal_resolution_count; ++i)
        if (g.internal_resolution_values[i] == m->settings.internal_resolution) return i;
    // A stored code that is not in the game's list falls back to the first entry. The combo then
    // previews and marks that entry, while the setting keeps its old code until the player picks
    // something.
    return 0;
}

// True only when the offer comes with both arrays and at least one entry, which makes index 0
// valid for the combo. When the game offers the setting without a usable list,
// draw_display_controls shows the Supersampling row instead.
bool internal_resolution_listed(const LauncherModel* m) {
    const MarlLauncherCGameInfo& g = m->game;
    return g.internal_resolution_offered && g.internal_resolution_labels && g.internal_resolution_values &&
           g.internal_resolution_count > 0;
}

void render_pipeline_row(LauncherModel* m, const LauncherTheme& t, const char* label, const char* id, int32_t& word,
                         const char* tip, bool disabled_tip) {
    // Reserves 150 pixels, far more than the box needs, so the three boxes of this group line up
    // with one another.
    row_label_right(label, t, 150);
    bool on = word != 0;
    // Writes straight into the settings field instead of going through a model operation, and
    // stores exactly 0 or 1. An untouched field keeps whatever value it had.
    if (ImGui::Checkbox(id, &on)) word = on ? 1 : 0;
    // `disabled_tip` lets the explanation appear on a dimmed row too. The two rows that need the
    // render thread pass true, so the player can read why they cannot be clicked.
    if (item_hovered_delayed(disabled_tip)) ImGui::SetTooltip("%s", tip);
    (void)m;
}

void draw_render_pipeline(LauncherModel* m, const LauncherTheme& t) {
    if (!m->game.render_pipeline_offered) return;
    // The chosen renderer may have no render thread: the rows are dimmed
    // and keep the stored values.
    const PsxRendererRow without = psx_renderer_row(m, "render_thread");
    // Two disabled scopes are nested: this one follows the chosen renderer and covers all three
    // rows, the inner one follows the Render thread box. In ImGui an inner scope given false does
    // not re-enable what an outer one disabled.
    ImGui::BeginDisabled(without.dimmed);
    render_pipeline_row(m, t, "Render thread", "##render_thread", m->settings.render_pipeline,
                        "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if "
                        "you see stutter or glitches. Applies at next launch.",
                        false);
    // Read after the Render thread row has been drawn, so a click there dims or frees the next two
    // rows in the same frame. Dimming does not clear them: their stored values return with the
    // render thread.
    ImGui::BeginDisabled(m->settings.render_pipeline == 0);
    render_pipeline_row(m, t, "Present thread", "##present_thread", m->settings.present_thread,
                        "Shows finished frames from another thread so waiting for the display never stalls "
                        "drawing.\nNeeds Render thread. Applies at next launch.",
                        true);
    render_pipeline_row(m, t, "Smooth motion", "##frame_generation", m->settings.smooth_motion,
                        "Adds extra in-between frames up to your display's refresh rate, made from the "
                        "camera.\nAdds up to one frame of delay. Needs Render thread. Applies at next launch.",
                        true);
    // Closes the inner scope, then the outer one. Both calls are needed even when the conditions
    // were false, since BeginDisabled opens a scope either way.
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    // Drawn after both scopes have ended so the explanation itself is not dimmed.
    if (without.note) muted_wrapped(T(without.note));
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& t) {
    // The position in this array is the stored value: 0 Off, 1 Borderless, 2 Exclusive. Reordering
    // the names would change what existing settings mean.
    static const char* const kModes[3] = {"Off", "Borderless", "Exclusive"};
    float widest = 0;
    // Measures the translated words, since a translation may be wider than the English one.
    for (const char* s : kModes) widest = std::max(widest, ImGui::CalcTextSize(T(s)).x);
    const float w = settings_fit_w("Fullscreen", t, widest, true);
    row_label_right("Fullscreen", t, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##fullscreen", T(launcher_model_fullscreen_label(m)))) {
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(T(kModes[i]), m->settings.fullscreen == i)) launcher_model_set_fullscreen(m, i);
        ImGui::EndCombo();
    }
}

// The full layout's VSync row; the short layout has a plain checkbox. Its width comes from
// vsync_combo_w, which the overridden row also uses, so the two are the same size when one
// replaces the other.
void vsync_combo_row(LauncherModel* m, const LauncherTheme& t) {
    const float w = vsync_combo_w(t);
    row_label_right("VSync", t, w);
    ImGui::SetNextItemWidth(w);
    const bool psx = m->profile && std::strcmp(m->profile->id, "psx") == 0;
    if (ImGui::BeginCombo("##vsync_mode", T(launcher_model_vsync_label(m)))) {
        // The list is in reading order and not in order of value, so always go through `value`:
        // picking the third entry, Adaptive, has index 2 but stores 3. VRR must stay last, because
        // the loop stops after three entries for profiles other than psx.
        static const SettingsChoice kModes[4] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
        for (int i = 0; i < (psx ? 4 : 3); ++i)
            if (ImGui::Selectable(T(kModes[i].label), m->settings.vsync == kModes[i].value))
                launcher_model_set_vsync(m, kModes[i].value);
        ImGui::EndCombo();
    }
    if (item_hovered_delayed())
        ImGui::SetTooltip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display "
                          "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below "
                          "the refresh rate.\n\nThe runtime still paces frames to the console's own rate either way, "
                          "so Off does not run the game fast.");
}

}  // namespace

// All four conditions must hold: a medium is present, its path is not empty, the identified text
// is something other than "--", and no job is running. The optimise button in the system card is
// enabled by this result.
bool fmv_optimise_ready(const LauncherModel* m) {
    return m->has_media && m->media_path[0] && std::strcmp(m->identified, "--") != 0 && !m->job_running;
}

// Returns the part after the last separator, accepting both slash directions. The final character
// is left out of the search, so a trailing separator does not produce an empty name:
// "C:\packs\hires\" gives "hires\". Null and "" both give "".
std::string hdpack_folder_leaf(const char* folder) {
    const std::string s = folder ? folder : "";
    size_t start = 0;
    // Written as i + 1 < size, not i < size - 1, because the size is unsigned and the subtraction
    // would wrap around for an empty string.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '/' || s[i] == '\\') start = i + 1;
    return s.substr(start);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& t) {
    if (!m) return;
    const MarlLauncherCGameInfo& g = m->game;
    // A game can describe its aspects by a label list or by a mask; either is enough. A label
    // pointer with a count of zero does not qualify.
    if (!((g.aspect_labels && g.aspect_count > 0) || g.aspect_mask)) return;
    const char* label = "Aspect ratio";
    float widest = 0;
    launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label,
                                    settings_measure_label, &widest);
    const float w = settings_fit_w(label, t, widest, false);
    const bool experimental = g.aspect_experimental != 0;
    // The reserved width includes the badge and the gap before it, so button and badge together
    // end at the right edge. The 8 must match the SameLine spacing below: a 120-pixel button and a
    // 90-pixel badge reserve 218.
    row_label_right(label, t, experimental ? w + ImGui::CalcTextSize("EXPERIMENTAL").x + 8 : w);
    // Needed because the button takes its ID from the current aspect text.
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(w, 30))) launcher_model_cycle_aspect(m, 0);
    if (experimental) {
        ImGui::SameLine(0, 8);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(14));
        ImGui::TextUnformatted("EXPERIMENTAL");
        ImGui::PopStyleColor();
    }
    ImGui::PopID();
}

// Draws a locked VSync row and returns true when an enabled mod feature forces vsync off;
// otherwise it draws nothing and returns false, and the caller draws the normal row. The stored
// vsync setting is not touched, so the player's choice comes back once the feature is off.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& t) {
    // The mod features that force vsync off while they run.
    const MarlLauncherCModProvider* p = m && m->has_game ? m->game.mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->user_data);
    for (int i = 0; i < n; ++i) {
        // Cleared for each feature, so a field the provider does not fill reads as zero instead of
        // keeping the previous feature's value.
        MarlLauncherCModFeature f{};
        // The first matching feature ends the search. With two such features enabled, just the
        // earlier one is named below the row.
        if (!p->feature_get(p->user_data, i, &f) || !f.enabled || !f.vsync_off) continue;
        const float w = vsync_combo_w(t);
        row_label_right("VSync", t, w);
        ImGui::SetNextItemWidth(w);
        ImGui::BeginDisabled();
        // ImGui wants EndCombo only when BeginCombo returned true, hence the guard on an otherwise
        // empty popup.
        if (ImGui::BeginCombo("##vsync_overridden", T("Off"))) ImGui::EndCombo();
        ImGui::EndDisabled();
        char line[300];
        std::snprintf(line, sizeof line, "%s %s", T("Off while this mod is on:"), f.name);
        muted_wrapped(line);
        return true;
    }
    return false;
}

bool display_optional_rows_offered(const LauncherModel* m) {
    // The aspect condition repeats the one in draw_aspect_row; change both together, or this
    // answer will disagree with whether that row is drawn. The model must not be null here.
    const MarlLauncherCGameInfo& g = m->game;
    return g.renderer_offered || g.screen_kind_offered || g.aspect_mask || (g.aspect_labels && g.aspect_count > 0) ||
           g.shader_offered || g.sharp_scaling_offered || g.affine_filter_offered || g.frame_blend_offered ||
           g.vsync_offered || g.run_ahead_offered || g.window_size_offered || g.hdpack_offered ||
           g.display_layout_count > 0;
}

// "50 / 100 / 150 / 200": the steps a Rewind row offers.
template <size_t N>
std::string rewind_steps_text(const int32_t (&steps)[N]) {
    // The separator is added in front of a step once the text has content, so none is left at
    // either end. The array is taken by reference to let N follow the table's length.
    std::string out;
    for (int32_t v : steps) out += (out.empty() ? "" : " / ") + std::to_string(v);
    return out;
}

void draw_rewind_rows(LauncherModel* m, const LauncherTheme& t) {
    if (!m->game.rewind_offered) return;
    // Built once, on the first call that gets here, from the same tables that define the steps, so
    // the tip follows a change to them. Being static, the strings also stay valid for the c_str()
    // pointers handed to cycle_row.
    static const std::string depth_tip = "How many local rewind snapshots to keep (" +
                                         rewind_steps_text(FennrelV4::kRewindDepths) +
                                         ").\nKeeping more history uses more memory.\nTakes effect on the next launch.";
    static const std::string interval_tip =
        "Frames between rewind snapshots (" + rewind_steps_text(FennrelV4::kRewindIntervals) +
        ").\nSmaller intervals give finer control when choosing a moment.\nTakes effect on the next launch.";
    check_row(m, t, "Rewind", "##rewind_enabled", m->settings.rewind_enabled, launcher_model_toggle_rewind_enabled,
              "Preview earlier moments and continue from one (F8, or Select+R3).\n"
              "Turning rewind off clears the stored history.");
    // The checkbox as this frame's click left it.
    ImGui::BeginDisabled(m->settings.rewind_enabled == 0);
    cycle_row(m, t, "Rewind buffer", launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label,
              depth_tip.c_str());
    cycle_row(m, t, "Rewind interval", launcher_model_cycle_rewind_interval, launcher_model_rewind_interval_label,
              interval_tip.c_str());
    ImGui::EndDisabled();
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked(T("DISPLAY"));
    const MarlLauncherCGameInfo& g = m->game;
    // References, not copies: a row drawn later in the same frame sees what a click on an earlier
    // row has just changed.
    const MarlLauncherCSettings& s = m->settings;
    // Any one of these offers switches the card to the full layout. The two layouts share many
    // rows but differ in order and in the form of some controls, so a new row usually has to be
    // placed in both branches.
    const bool full = g.window_size_offered || g.renderer_offered || g.internal_resolution_offered ||
                      g.antialiasing_offered || g.texture_filter_offered || g.screen_kind_offered ||
                      g.scanlines_offered || g.fmv_filter_offered || g.frame_interp_offered || g.skip_fmv_offered ||
                      g.rewind_offered;
    auto window_scale = [&] {
        // The scale applies to a window, so it cannot be changed in either fullscreen mode. The
        // row stays visible with its value.
        ImGui::BeginDisabled(s.fullscreen != 0);
        // Stored scales below 2, including zero and negative ones, select the "1x" entry, so the
        // combo is given a value it can find.
        const int v = settings_combo_row("Window scale", t, "##window_scale", kScaleChoices, 6,
                                         s.window_scale < 2 ? 1 : s.window_scale);
        ImGui::EndDisabled();
        // Called in every frame that draws the row, not just after a pick. A stored 0 is therefore
        // passed to the model as 1 without the player touching anything.
        launcher_model_set_scale(m, v);
    };
    if (!full) {
        window_scale();
        draw_render_pipeline(m, t);
        row_fullscreen(m, t);
        screen_layout_row(m, t);
        draw_aspect_row(m, t);
        integer_scaling_row(m, t);
        filter_row(m, t, false);
        affine_row(m, t);
        frame_blend_row(m, t);
        run_ahead_row(m, t);
        // The order matters because the second test also draws. When vsync is not offered, neither
        // the locked row nor the checkbox may appear.
        if (g.vsync_offered && !draw_vsync_overridden_row(m, t)) {
            // The value 2 means Off, so the box is ticked for any other value; a stored Adaptive
            // (3) shows as on here.
            check_row(m, t, "VSync", "##vsync", s.vsync != 2, launcher_model_toggle_vsync,
                      "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest "
                      "display latency, may tear.\n\nThe runtime still paces frames to the console's own "
                      "rate either way, so Off does not run the game fast.");
        }
        draw_shader_row(m, t);
        hdpack_row_short(m, t);
        return;
    }
    // A game with its own window sizes gets those; the others keep the plain scale combo used by
    // the short layout.
    if (g.window_size_offered) cycle_row(m, t, "Window size", launcher_model_cycle_window_size,
                                         launcher_model_window_size_label);
    else window_scale();
    integer_scaling_row(m, t);
    draw_renderer_row(m, t);
    if (internal_resolution_listed(m)) {
        // Measured by hand instead of through cycle_row, because the labels come from the game's
        // array and the control is a dropdown.
        float widest = 0;
        for (int i = 0; i < g.internal_resolution_count; ++i)
            widest = std::max(widest, ImGui::CalcTextSize(T(g.internal_resolution_labels[i])).x);
        const float w = settings_fit_w("Internal resolution", t, widest, true);
        row_label_right("Internal resolution", t, w);
        ImGui::SetNextItemWidth(w);
        const int at = internal_resolution_at(m);
        if (ImGui::BeginCombo("##internal_resolution", T(g.internal_resolution_labels[at]))) {
            for (int i = 0; i < g.internal_resolution_count; ++i)
                if (ImGui::Selectable(T(g.internal_resolution_labels[i]), i == at)) {
                    // The field is written first because the following call receives nothing but
                    // the model and has to find the new code there.
                    m->settings.internal_resolution = g.internal_resolution_values[i];
                    launcher_model_apply_internal_resolution_settings(m);
                }
            ImGui::EndCombo();
        }
        if (item_hovered_delayed())
            ImGui::SetTooltip("%s", T("Renders the game at this height, not an upscale.\nCost grows with the square "
                                      "of the scale.\nApplies when the game starts."));
        // The chosen renderer's own word on the scale comes before the game's.
        const PsxRendererRow r = psx_renderer_row(m, "internal_resolution");
        if (r.note) muted_wrapped(T(r.note));
        else if (g.internal_resolution_note && g.internal_resolution_note[0])
            muted_wrapped(T(g.internal_resolution_note));
    } else if (g.internal_resolution_offered) {
        // As with the other wrapped cycle rows, the ID scope separates buttons whose current
        // labels may be the same.
        ImGui::PushID("supersampling");
        cycle_row(m, t, "Supersampling", launcher_model_cycle_supersampling, launcher_model_supersampling_label);
        ImGui::PopID();
    }
    row_fullscreen(m, t);
    screen_layout_row(m, t);
    draw_aspect_row(m, t);
    filter_row(m, t, true);
    frame_blend_row(m, t);
    if (g.antialiasing_offered) {
        ImGui::PushID("antialiasing");
        cycle_row(m, t, "Antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
        ImGui::PopID();
    }
    if (g.fmv_filter_offered) {
        ImGui::PushID("fmv_filter");
        // Without antialiasing, movies are shown with hard pixels whatever
        // the stored filter.
        const bool hard = g.antialiasing_offered && s.antialiasing == 0;
        // A disabled button with the fixed text "Nearest" stands in for the row. It changes no
        // setting, so the stored filter is shown again as soon as antialiasing is switched on.
        if (hard) {
            const float w = settings_fit_w("FMV filtering", t, ImGui::CalcTextSize(T("Nearest")).x, false);
            row_label_right("FMV filtering", t, w);
            ImGui::BeginDisabled();
            ImGui::Button(T("Nearest"), ImVec2(w, 30));
            ImGui::EndDisabled();
            if (item_hovered_delayed(true))
                ImGui::SetTooltip("Antialiasing is off, so video is presented with hard pixels.");
        } else {
            cycle_row(m, t, "FMV filtering", launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
        }
        ImGui::PopID();
    }
    affine_row(m, t);
    draw_shader_row(m, t);
    if (g.screen_kind_offered)
        cycle_row(m, t, "Screen model", launcher_model_cycle_screen_kind, launcher_model_screen_kind_label);
    if (g.scanlines_offered) {
        check_row(m, t, "Scanlines", "##scanlines", s.scanlines, launcher_model_toggle_scanlines);
        // Tested after the checkbox, so the slider appears or disappears in the very frame of the
        // click.
        if (m->settings.scanlines) {
            ImGui::PushID("scanline_strength");
            row_label_right("Scanline strength", t, 150);
            // The slider works on a whole percentage from the model and passes it back just when
            // it moves. The range starts at 1 because switching scanlines off belongs to the
            // checkbox above.
            int pct = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(150);
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
            ImGui::PopID();
        }
    }
    // The full layout shows the render thread rows for the psx profile only, while the short
    // layout leaves it to the game's offer. The offer is checked inside the function in both
    // cases.
    if (m->profile && std::strcmp(m->profile->id, "psx") == 0) draw_render_pipeline(m, t);
    // Hidden for the renderer at index 0. The target row below depends on the checkbox as this
    // frame's click left it.
    if (g.frame_interp_offered && s.renderer_index != 0) {
        check_row(m, t, "Frame interpolation", "##fi", s.frame_interp, launcher_model_toggle_frame_interp);
        if (m->settings.frame_interp)
            cycle_row(m, t, "Presentation target", launcher_model_cycle_interp_fps, launcher_model_interp_fps_label);
    }
    if (g.vsync_offered && !draw_vsync_overridden_row(m, t)) vsync_combo_row(m, t);
    if (g.skip_fmv_offered) check_row(m, t, "Skip FMVs", "##skipfmv", s.skip_fmv, launcher_model_toggle_skip_fmv);
    draw_rewind_rows(m, t);
    run_ahead_row(m, t);
    hdpack_row_full(m);
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked(T("AUDIO"));
    // Outside card rows the width is the exact sum of the parts: button 32, gap 6, number 58, gap
    // 6, button 32, together 134.
    const float w = card_rows_mode() ? settings_fit_w("Volume", t, 0, true) : 32 + 6 + 58 + 6 + 32;
    // A missing profile counts as not hiding the row.
    if (!(m->profile && m->profile->sample_rate_hidden)) {
        cycle_row(m, t, "Sample rate", launcher_model_cycle_freq, launcher_model_freq_label);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
    }
    row_label_right("Volume", t, w);
    ImGui::PushID("vol");
    // The number's field takes what the two buttons and two gaps (76) leave, and at least 58. A
    // width of 134 gives 58; a width of 200 gives 124, which pushes the plus button to the right
    // edge.
    const float field = w - 76 > 58 && w > 0 ? w - 76 : 58;
    // Both buttons use the id "glyph", so the pushed "minus" and "plus" scopes are what tells them
    // apart.
    ImGui::PushID("minus");
    const bool minus = centered_button("glyph", "-", ImVec2(32, 30));
    ImGui::PopID();
    ImGui::SameLine(0, 6);
    char text[32];
    std::snprintf(text, sizeof text, "%d%s", int(m->settings.volume), "%");
    // The field's left edge is remembered before the cursor moves, as both the number and the plus
    // button are placed from it. The number is centred and rounded down to a whole pixel: a
    // 26-pixel text in a 58-pixel field starts 16 pixels in.
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::SetCursorPosX(x + std::floor((field - ImGui::CalcTextSize(text).x) / 2));
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0, 0);
    // Placed from the field and not from the end of the text, so the button does not shift when
    // the number goes from "5%" to "100%".
    ImGui::SetCursorPosX(x + field + 6);
    ImGui::PushID("plus");
    const bool plus = centered_button("glyph", "+", ImVec2(32, 30));
    ImGui::PopID();
    // Refers to the plus button, the last item drawn.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adjust the game's output volume.");
    ImGui::PopID();
    // Applied after the whole row is drawn, so the new number appears in the next frame.
    if (plus) launcher_model_volume_delta(m, 5);
    else if (minus) launcher_model_volume_delta(m, -5);
    const MarlLauncherCGameInfo& g = m->game;
    if (g.audio_device_labels && g.audio_device_count > 0) {
        ImGui::AlignTextToFramePadding();
        cards_muted(T("Output device"));
        ImGui::SameLine(0, t.metrics[6]);
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##audiodev", T(launcher_model_audio_device_label(m)))) {
            // An empty stored name stands for the system default, and choosing it passes null
            // instead of a name.
            if (ImGui::Selectable(T("(system default)"), !m->settings.audio_device[0]))
                launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < g.audio_device_count; ++i) {
                const char* name = g.audio_device_labels[i];
                // Entries without a name are skipped, since an empty one could not be told from
                // the default choice.
                if (!name || !name[0]) continue;
                // Two devices may carry the same name, so the index keeps their entries separate
                // for ImGui. The names are shown as given, without translation.
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    if (g.spu_hq_offered) {
        check_row(m, t, "High-quality SPU", "##spuhq", m->settings.spu_hq, launcher_model_toggle_spu_hq);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the "
                              "full original mix; other unsupported mixes fall back after verification. No extra "
                              "delay is added.");
    }
    if (g.msu1_offered) {
        bool on = m->settings.msu1_enabled != 0;
        if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
        const char* help = g.msu1_texts[0];
        if (help && help[0]) {
            ImGui::SameLine(0, 6);
            ImGui::PushStyleColor(ImGuiCol_Text, th_color(7));
            ImGui::TextUnformatted("(?)");
            ImGui::PopStyleColor();
            if (ImGui::IsItemHovered()) {
                // An explicit tooltip window is used because the help comes from the game at any
                // length and needs a wrap width; SetTooltip would not wrap it.
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(360);
                ImGui::TextUnformatted(help);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        // Begins with SameLine, so the folder follows the checkbox, or the help mark when there is
        // one, on the same line.
        folder_browse_row(m, t, m->settings.msu1_folder, "Browse##msu1", "Select MSU-1 music folder",
                          launcher_model_set_msu1_dir);
    }
    if (g.language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked(T("LOCALIZATION"));
        cycle_row(m, t, "Language", launcher_model_cycle_language, launcher_model_language_label);
    }
}

void draw_input_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked(T("INPUT"));
    bool first = true;
    // Draws one checkbox row, or nothing when the feature is unavailable. Unlike check_row, the
    // box carries its own label and the toggle takes just the model.
    auto row = [&](const char* label, bool available, bool enabled, void (*toggle)(LauncherModel*), const char* tip) {
        if (!available) return;
        // The gap goes in front of a row, and only if another was drawn before it, so unavailable
        // rows leave no empty space.
        if (!first) ImGui::Dummy(ImVec2(0, t.metrics[5]));
        first = false;
        bool on = enabled;
        if (ImGui::Checkbox(label, &on) && on != enabled) toggle(m);
        if (tip && item_hovered_delayed()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(320);
            ImGui::TextUnformatted(tip);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    };
    row("Multitap", launcher_model_multitap_available(m), launcher_model_multitap_enabled(m),
        launcher_model_toggle_multitap,
        "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
        "Netplay lobbies with 3 or more players always use multitap.");
    // Its availability is asked after the Multitap row has run, so a click there already counts
    // for this row in the same frame.
    row("Multitap analog (hack)", launcher_model_multitap_analog_available(m), launcher_model_multitap_analog_enabled(m),
        launcher_model_toggle_multitap_analog,
        "Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital taps). Saved to "
        "game.toml / settings. Netplay hosts can enforce this for the lobby.");
    row("Virtual Stylus", launcher_model_virtual_stylus_available(m), launcher_model_virtual_stylus_enabled(m),
        launcher_model_toggle_virtual_stylus, nullptr);
}

}  // namespace fennrel::launcher_window

namespace fennrel::launcher_window {

namespace {

// The end of a text that fits `width`, "..." in front when cut.
std::string cards_elide_left(const char* text, float width) {
    // Drops whole characters from the front until the rest fits behind the dots, measuring again
    // after each one. With room for eleven equally wide characters, "/home/a/bios.bin" becomes
    // "...bios.bin". A null text counts as empty.
    std::string s = text ? text : "";
    if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
    size_t cut = 0;
    while (cut < s.size()) {
        ++cut;
        while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
        const std::string e = "..." + s.substr(cut);
        if (ImGui::CalcTextSize(e.c_str()).x <= width) return e;
    }
    // Reached when even the bare dots are too wide; they are returned anyway, so the result can
    // exceed the width.
    return "...";
}


// The BIOS row when the game names the firmware it needs: the file, or
// whether it was found; a status line; a button forgetting the file.
void system_named_firmware(LauncherModel* m, const LauncherTheme& t, const char* firmware) {
    // Static so that the title outlives this call, because the picker is only requested here and
    // may show it later.
    static char named_bios_picker_title[160];
    const char* path = m->settings.bios_path;
    ImGui::AlignTextToFramePadding();
    cards_muted(T("BIOS"));
    ImGui::SameLine(0, t.metrics[6]);
    // A chosen file is shown by its path. Without one, the row reports whether a usable BIOS was
    // found anyway.
    const char* shown = path[0] ? path : m->bios_usable ? T("Found automatically") : T("Not selected");
    const float room = std::max(ImGui::GetContentRegionAvail().x - 120 - t.metrics[5], 50.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(path[0] ? 11 : 12));
    ImGui::TextUnformatted(cards_elide_left(shown, room).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
    if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) {
        std::snprintf(named_bios_picker_title, sizeof named_bios_picker_title, "Select %s", firmware);
        request_bios_picker(m, named_bios_picker_title, false);
    }
    char status[320];
    // A message from the model takes precedence; otherwise the line is the firmware's name
    // followed by OK or required.
    if (m->bios_message[0]) copy_str(status, sizeof status, m->bios_message);
    else std::snprintf(status, sizeof status, "%s %s", firmware, m->bios_usable ? T("OK") : T("required"));
    // Usable and refused are separate flags, and a refusal wins: the line takes colour 13 only
    // when the BIOS is usable and nothing was refused.
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(m->bios_usable && !m->bios_refused ? 13 : 14));
    ImGui::TextWrapped("%s", status);
    ImGui::PopStyleColor();
    if (path[0]) {
        // An empty path is the request to forget the file. It goes through the same model
        // operation as other path requests, so this code does not clear the setting itself.
        if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                              firmware);
    }
}

// The profile-guided optimisation of the movie player (a setup host only).
void system_pgo_row(LauncherModel* m) {
    if (!m->game.pgo_optimize) return;
    ImGui::Dummy(ImVec2(0, 14));
    muted_wrapped("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                        "rollback netplay — each peer may optimize independently.");
    ImGui::Dummy(ImVec2(0, 8));
    // Taken once before the button, so the disabled state and the tooltip agree even if the click
    // starts a job in this same frame.
    const bool ready = fmv_optimise_ready(m);
    ImGui::BeginDisabled(!ready);
    if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
    ImGui::EndDisabled();
    // ImGui's own hover test ignores disabled items, so the dimmed button needs item_hovered_any
    // to explain itself.
    if (ready && ImGui::IsItemHovered())
        ImGui::SetTooltip("Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup "
                          "wizard).");
    else if (!ready && item_hovered_any())
        ImGui::SetTooltip("%s", m->job_running ? "A build job is already running." : "Select a disc image first.");
}

}  // namespace

// The BIOS file, chosen through the picker; the model applies it, refuses
// it, or asks first ("Switch BIOS?").
void draw_system_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked(T("SYSTEM"));
    // Pushed for the whole card, including the rows drawn by the two helpers, so both ways out of
    // this function have to pop it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const char* firmware = m->game.bios_label;
    if (firmware && firmware[0]) {
        system_named_firmware(m, t, firmware);
        ImGui::PopStyleVar();
        return;
    }
    const float gap = t.metrics[6];
    const bool psx = m->profile && std::strcmp(m->profile->id, "psx") == 0;
    const bool gba = m->profile && std::strcmp(m->profile->id, "gba") == 0;
    const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
    const char* path = m->settings.bios_path;
    ImGui::AlignTextToFramePadding();
    cards_muted(T("BIOS"));
    ImGui::SameLine(0, gap);
    // The order decides: a chosen path first, then the gba requirement, then the bundled BIOS. A
    // gba game without a file therefore reports the requirement even if a bundled BIOS is offered.
    const char* shown = path[0] ? path : gba ? T("Retail GBA BIOS required") : openbios ? "OpenBIOS" : "(none selected)";
    const float room = std::max(ImGui::GetContentRegionAvail().x - 96 - t.metrics[5], 50.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(path[0] ? 11 : 12));
    ImGui::TextUnformatted(cards_elide_left(shown, room).c_str());
    ImGui::PopStyleColor();
    // The line may have been shortened from the left, so hovering shows it whole.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shown);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 96);
    // The button is 34 high while the text line is one frame high, so it moves up by half the
    // difference to centre on it. With a 14-pixel font and the padding of 8 pushed above, the
    // frame is 30 and the shift is 2.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (34 - ImGui::GetFrameHeight()) / 2);
    if (ImGui::Button(T("Browse##bios"), ImVec2(96, 34)))
        request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
    if (psx && openbios) {
        // Indents the button past the BIOS label and the gap, so it sits under the path.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize("BIOS").x + gap);
        // With no path stored OpenBIOS is already in use, so the button is dimmed and its tooltip
        // says so. Requesting an empty path is what returns to it.
        ImGui::BeginDisabled(!path[0]);
        if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        ImGui::EndDisabled();
        if (item_hovered_any())
            ImGui::SetTooltip("%s", path[0] ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    } else if (!psx && path[0]) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize("BIOS").x + gap);
        // Appears only while a file is chosen. What clearing leads to differs by profile, hence
        // the two tooltips: a gba game then cannot launch, another goes back to the included BIOS.
        if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                          "launch."
                                        : "Stop using this BIOS and go back to the one included with this build.");
    }
    if (m->bios_message[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_color(m->bios_usable && !m->bios_refused ? 13 : 14));
        ImGui::TextWrapped("%s", m->bios_message);
        ImGui::PopStyleColor();
    }
    if (psx) system_pgo_row(m);
    ImGui::PopStyleVar();
}

}  // namespace fennrel::launcher_window
