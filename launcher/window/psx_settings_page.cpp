// The PlayStation settings page: the General tab (system, audio, rewind and
// input cards in one to four columns) and the Display tab (the Faithful and
// Best picture presets, then the Display, PGXP and Presentation cards). It
// mixes the launcher's own rows with the player-settings features
// ("psx.runtime.settings") and the built-in enhancement features, all
// reached through the game's mod provider.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ir_presets.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/model/settings_ops.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/screens.h"
#include "launcher/window/settings_rows.h"

namespace fennrel::launcher_window {

namespace {

// Draws the two PlayStation settings tabs, changing the launcher's own values in m->settings and
// sending feature options to the mod provider through its callbacks. The cards ask the provider
// for features and options anew on each frame, so no copy outlives a frame. Runtime options are
// sorted into cards by their ID through psx_option_group and psx_option_advanced, and
// psx_renderer_row dims or annotates rows the chosen renderer treats differently. One table,
// kPsxPreset, drives the check, the detection and the application of the two presets.
// draw_psx_settings_page is the entry and sets the shared layout flags around the drawing.
constexpr const char* kRuntime = "psx.runtime.settings";
constexpr const char* kIrPackage = "psx.enhancement.internal-resolution";
constexpr const char* kFilterPackage = "psx.enhancement.image-filtering";
constexpr const char* kPgxpPackage = "psx.enhancement.pgxp";
constexpr const char* kCrtPackage = "psx.enhancement.crt-filter";

// The four features a preset switches: on, on, off, off.
const struct {
    const char* package;
    const char* feature;
    // Both presets use this same state, so these switches tell a preset from a custom setup but
    // not Faithful from Best.
    bool on;
} kPresetFeatures[4] = {{kIrPackage, "internal-resolution", true},
                        {kFilterPackage, "image-filtering", true},
                        {kPgxpPackage, "pgxp", false},
                        {kCrtPackage, "crt-filter", false}};

const MarlLauncherCModProvider* psx_provider(const LauncherModel* m) { return mod_provider_of(m); }

// The first listed feature of `package` (and `id` when given).
bool psx_find_feature(const MarlLauncherCModProvider* p, const char* package, const char* id,
                      MarlLauncherCModFeature* out) {
    // Scans the provider's list from the start and copies the first match. Without an id, any
    // feature of the package matches. A null provider or missing callbacks give false, and out is
    // then left untouched, so callers may pass an unchecked provider.
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->user_data);
    for (int i = 0; i < n; ++i) {
        MarlLauncherCModFeature f{};
        // An entry the provider cannot deliver is skipped and does not end the search.
        if (!p->feature_get(p->user_data, i, &f)) continue;
        if (std::strcmp(f.package_id, package) != 0) continue;
        if (id && std::strcmp(f.id, id) != 0) continue;
        *out = f;
        return true;
    }
    return false;
}

// Looks the option up by its ID and not by a fixed index, so the provider may list its options in
// any order. The copy in out is a snapshot: a later change through the provider does not show in
// it.
bool psx_find_option(const MarlLauncherCModProvider* p, const MarlLauncherCModFeature& f, const char* option,
                     MarlLauncherCModOption* out) {
    if (!p || !p->feature_option_get) return false;
    for (int i = 0; i < f.option_count; ++i) {
        MarlLauncherCModOption o{};
        if (p->feature_option_get(p->user_data, f.package_id, f.id, i, &o) && std::strcmp(o.option_id, option) == 0) {
            *out = o;
            return true;
        }
    }
    return false;
}

// Leaves the provider's error text, or a general sentence if it has none, in the shared 256-byte
// message buffer. Call it right after the failed operation, while the provider's text still
// belongs to it.
void psx_note_error(const MarlLauncherCModProvider* p) {
    const char* e = p && p->error ? p->error(p->user_data) : nullptr;
    copy_str(launcher_window_mod_error(), 256, e && e[0] ? e : "The mod operation failed.");
}

bool psx_starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool s_page_layout = false;  // set while the page draws either tab
// Starts far below any real frame number, so the first time the page is drawn counts as entering
// it.
int s_last_display_tab_frame = -10;

}  // namespace

// Each row holds package, feature, option, Faithful value and Best value. Values are compared as
// exact strings, so "1x" and "1" differ. Rows with equal values, such as supersample, are pinned
// by both presets: a different value there makes the setup Custom.
const PsxPresetRow kPsxPreset[15] = {
    {kIrPackage, "internal-resolution", "resolution", "1x", "4x"},
    {kFilterPackage, "image-filtering", "smoothing", "sharp", "smooth"},
    {kFilterPackage, "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {kFilterPackage, "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kRuntime, "display", "video.geometry_correction", "false", "true"},
    {kRuntime, "display", "video.perspective_texturing", "false", "true"},
    {kRuntime, "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {kRuntime, "display", "video.dithering", "on", "fine"},
    {kRuntime, "display", "video.texture_lod", "off", "mipmap"},
    {kRuntime, "display", "video.anisotropic_filtering", "1", "16"},
    {kRuntime, "display", "video.fmv_chroma_smoothing", "false", "true"},
    {kRuntime, "display", "video.accurate_blending", "true", "true"},
    {kRuntime, "display", "video.bloom", "0", "0"},
    {kRuntime, "display", "video.post_shader", "", ""},
    {kRuntime, "display", "video.supersample", "1", "1"},
};

// 759 gives one column, 760 to 1179 two, and from 1180 on three, or four when there is an input
// card to fill the last one.
int psx_general_columns(float available, bool input_card) {
    if (available < 760) return 1;
    if (available < 1180) return 2;
    return input_card ? 4 : 3;
}

// Uses the same 760 limit at which the General tab goes to two columns.
bool psx_cards_side_by_side(float available) { return available >= 760; }

// Chooses the card for a runtime option by its ID. An ID no test knows, or a null one, lands in
// "Effects", so a new option still shows up in the Presentation card.
const char* psx_option_group(const char* id) {
    if (!id) return "Effects";
    if (psx_starts(id, "audio.")) return "Audio";
    if (psx_starts(id, "controller.")) return "Input";
    // No card on this page asks for "Picture", so these two get no row of their own here; the
    // presets set them.
    if (!std::strcmp(id, "video.geometry_correction") || !std::strcmp(id, "video.perspective_texturing"))
        return "Picture";
    // The "Display" group holds the PGXP options, and the PGXP card draws it, not the card headed
    // DISPLAY.
    if (psx_starts(id, "video.pgxp_")) return "Display";
    if (!std::strcmp(id, "video.fast_boot") || !std::strcmp(id, "video.bios_hle") ||
        !std::strcmp(id, "video.low_latency_input") || psx_starts(id, "runtime.") || psx_starts(id, "memcard."))
        return "System";
    for (const char* s : {"video.fov_scale", "video.texture_lod", "video.anisotropic_filtering",
                          "video.fmv_chroma_smoothing", "video.accurate_blending", "video.dithering"})
        if (!std::strcmp(id, s)) return "Image";
    return "Effects";
}

// Decides whether an option sits under its card's Advanced header. psx_runtime_rows draws either
// the advanced or the plain ones in a call, so an option is not drawn in both places.
bool psx_option_advanced(const char* id) {
    if (!id) return false;
    for (const char* s : {"video.bios_hle", "runtime.bios_hle_keep_intro", "video.low_latency_input",
                          "video.fov_scale", "video.texture_lod", "video.anisotropic_filtering",
                          "video.fmv_chroma_smoothing", "video.accurate_blending"})
        if (!std::strcmp(id, s)) return true;
    return false;
}

// Tells how a renderer treats a row: dimmed means the row has no effect there, and a note says
// why. A note without dimming marks a row that still works, but differently. The names mix
// provider option IDs with the launcher's own row names.
PsxRendererRow psx_renderer_row(const char* row, int renderer) {
    if (!row) return {false, nullptr};
    const auto is = [row](const char* name) { return std::strcmp(row, name) == 0; };
    // Any other index, 1 among them, passes through all tests below and leaves the row unchanged.
    const bool software = renderer == 0, vulkan = renderer == 2;
    if (is("video.dithering")) {
        if (software)
            return {true, "The software renderer draws the console's own dither pattern; this row is the OpenGL "
                          "renderer's."};
        if (vulkan) return {true, "The Vulkan renderer draws without the dither pattern."};
    } else if (is("video.antialiasing_mode")) {
        if (software || vulkan) return {true, "Only the OpenGL renderer draws antialiasing."};
    } else if (is("video.bloom")) {
        if (software || vulkan) return {true, "Only the OpenGL renderer draws bloom."};
    } else if (is("video.post_shader") || is("shader")) {
        if (software || vulkan) return {true, "Only the OpenGL renderer runs post effects."};
    } else if (is("texture_filtering")) {
        // Not dimmed: the choice still matters here, since a filtered setting is drawn, only
        // always as bilinear.
        if (vulkan) return {false, "The Vulkan renderer draws each filtered choice as bilinear."};
    } else if (is("scanlines") || is("scanline_strength")) {
        if (vulkan) return {true, "The Vulkan renderer draws no scanlines."};
    } else if (is("render_thread") || is("video.frame_generation_method")) {
        if (vulkan) return {true, "The Vulkan renderer has no render thread."};
    } else if (is("internal_resolution")) {
        // The stored scale is kept while the row is dimmed, so it returns with the next renderer
        // that uses it.
        if (software) return {true, "The software renderer draws at 1x."};
        if (vulkan) return {false, "The Vulkan renderer draws at this scale, up to 4x."};
    }
    return {false, nullptr};
}

PsxRendererRow psx_renderer_row(const LauncherModel* m, const char* row) {
    // The notes speak of the PlayStation renderers, so other profiles, and games without a
    // renderer choice, get a plain row.
    if (!m || !m->game.renderer_offered || !m->profile || std::strcmp(m->profile->id, "psx") != 0)
        return {false, nullptr};
    return psx_renderer_row(row, m->settings.renderer_index);
}

// Checks everything psx_apply_preset is going to touch before either button is enabled, so a
// preset is not offered when part of it is known to be missing. One absent feature, one disabled
// option or one missing choice value turns both presets off.
bool psx_preset_available(LauncherModel* m) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    if (!p || !p->feature_option_get || !p->feature_set_option || !p->feature_enable) return false;
    if (!launcher_model_can_open_mods(m)) return false;
    // Applying a preset also writes the renderer and frame interpolation settings, so the game has
    // to offer both.
    if (!m->game.renderer_offered || !m->game.frame_interp_offered) return false;
    for (const PsxPresetRow& r : kPsxPreset) {
        MarlLauncherCModFeature f{};
        MarlLauncherCModOption o{};
        if (!psx_find_feature(p, r.package, r.feature, &f) || !psx_find_option(p, f, r.option, &o) || o.disabled)
            return false;
        // Only choice options list their values. For other kinds it is enough that the option
        // exists and is not disabled.
        if (o.kind != MARL_OPTION_CHOICE) continue;
        if (!p->feature_choice_get) return false;
        // Both values must be on the list: if the resolution choices stopped at "2x", the "4x" of
        // Best would be missing and Faithful would be unavailable too.
        bool faithful = false, best = false;
        for (int i = 0; i < o.choice_count; ++i) {
            MarlLauncherCModChoice c{};
            if (!p->feature_choice_get(p->user_data, f.package_id, f.id, o.option_id, i, &c)) return false;
            faithful = faithful || std::strcmp(c.value, r.faithful) == 0;
            best = best || std::strcmp(c.value, r.best) == 0;
        }
        if (!faithful || !best) return false;
    }
    for (const auto& k : kPresetFeatures) {
        MarlLauncherCModFeature f{};
        if (!psx_find_feature(p, k.package, k.feature, &f)) return false;
    }
    return true;
}

// Returns 0 for Faithful, 1 for Best and 2 for anything else. Both flags start true and each
// differing option clears the one it contradicts, so a single mixed value is enough to end at 2.
int psx_preset_detect(LauncherModel* m) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    bool faithful = true, best = true;
    for (const PsxPresetRow& r : kPsxPreset) {
        MarlLauncherCModFeature f{};
        // A missing feature is passed over here and also guards the calls below against a null
        // provider. The page asks for detection only after psx_preset_available has found every
        // row.
        if (!psx_find_feature(p, r.package, r.feature, &f)) continue;
        for (int i = 0; p->feature_option_get && i < f.option_count; ++i) {
            MarlLauncherCModOption o{};
            if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o) || std::strcmp(o.option_id, r.option))
                continue;
            if (std::strcmp(o.current_value, r.faithful) != 0) faithful = false;
            if (std::strcmp(o.current_value, r.best) != 0) best = false;
        }
    }
    bool base = true;
    for (const auto& k : kPresetFeatures) {
        MarlLauncherCModFeature f{};
        // A feature that is not listed counts as switched off.
        const bool on = psx_find_feature(p, k.package, k.feature, &f) && f.enabled;
        if (on != k.on) base = false;
    }
    const MarlLauncherCSettings& s = m->settings;
    // The launcher's side of a preset: the values psx_apply_preset writes. Turning on widescreen,
    // for example, makes the result Custom even when all provider options agree.
    const bool launcher_agrees = s.renderer_index == 1 && s.aspect == 0 && s.aspect_width == 0 && !s.widescreen && !s.frame_interp &&
                                 !s.smooth_motion;
    if (!launcher_agrees || !base) return 2;
    // Faithful is tested first, so it would win if both flags were still true.
    return faithful ? 0 : best ? 1 : 2;
}

const char* psx_preset_name(int preset) { return preset == 0 ? "Faithful" : preset == 1 ? "Best" : "Custom"; }

// Sets the provider's options, then its feature switches, then the launcher's settings. The first
// refusal stores the error and returns false; changes the provider has accepted by then stay, and
// the launcher's settings are not reached.
bool psx_apply_preset(LauncherModel* m, bool best) {
    if (!psx_preset_available(m)) return false;
    const MarlLauncherCModProvider* p = psx_provider(m);
    for (const PsxPresetRow& r : kPsxPreset)
        if (!p->feature_set_option(p->user_data, r.package, r.feature, r.option, best ? r.best : r.faithful)) {
            psx_note_error(p);
            return false;
        }
    // The switches use the table's own state and do not depend on which preset was chosen.
    for (const auto& k : kPresetFeatures)
        if (!p->feature_enable(p->user_data, k.package, k.feature, k.on ? 1 : 0)) {
            psx_note_error(p);
            return false;
        }
    // Renderer 1 is the one psx_renderer_row leaves without dimming or notes, so each option of
    // the preset takes effect.
    m->settings.renderer_index = 1;
    launcher_model_apply_renderer_settings(m);
    m->settings.aspect = 0;
    m->settings.aspect_width = m->settings.aspect_height = 0;
    m->settings.widescreen = 0;
    m->settings.frame_interp = 0;
    m->settings.smooth_motion = 0;
    mod_refresh_bios(m);
    return true;
}

namespace {

void psx_heading(const char* text) { eyebrow_tracked(T(text)); }

// A bordered child growing with its content, in the panel colours.
bool psx_begin_card(const char* id) {
    // The colour and padding pushed here are popped in psx_end_card, so that call is needed even
    // when this one returns false.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, th_color(2));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    // The flag makes the pushed padding apply even to a child window without a border.
    return begin_fit_child(id, -1, ImGuiWindowFlags_AlwaysUseWindowPadding);
}
void psx_end_card() {
    // The child has to end before the style is popped, because it was begun with that style in
    // place.
    end_fit_child();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void psx_renderer_note(const char* note) {
    muted_wrapped(T(note));
}

// A feature's option row as the chosen renderer draws it: dimmed when that
// renderer leaves it out (the value stays as stored), with the note below.
void psx_option_for_renderer(LauncherModel* m, const MarlLauncherCModFeature& f, MarlLauncherCModOption o) {
    const PsxRendererRow r = psx_renderer_row(m, o.option_id);
    // The option was passed by value, so this dims the row for this frame only and the provider
    // never sees it.
    if (r.dimmed) o.disabled = 1;
    draw_mod_feature_option(m, f, o);
    if (r.note) psx_renderer_note(r.note);
}

// Draws those rows of one runtime feature that belong to the given group and level. Draws nothing
// when the provider or the feature is missing, so the cards can call it without a check.
void psx_runtime_rows(LauncherModel* m, const char* feature, const char* group, bool advanced) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    MarlLauncherCModFeature f{};
    if (!p || !p->feature_option_get || !psx_find_feature(p, kRuntime, feature, &f)) return;
    // Package and feature IDs together keep equally named widgets of different features apart in
    // ImGui.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // Rows stay visible but locked while the model does not allow mods to be opened.
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    for (int i = 0; i < f.option_count; ++i) {
        MarlLauncherCModOption o{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
        if (std::strcmp(psx_option_group(o.option_id), group) != 0 || psx_option_advanced(o.option_id) != advanced)
            continue;
        // Renames the row in the local copy only; the option ID, which identifies it to the
        // provider, is unchanged.
        if (std::strcmp(o.option_id, "video.fast_boot") == 0) copy_str(o.label, sizeof o.label, "Skip BIOS");
        psx_option_for_renderer(m, f, o);
    }
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
}

// Counts the matching options first, so a group without advanced options gets no empty header. The
// tests must stay the same as in psx_runtime_rows, which then draws the rows.
void psx_advanced_section(LauncherModel* m, const char* feature, const char* group) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    MarlLauncherCModFeature f{};
    if (!p || !p->feature_option_get || !psx_find_feature(p, kRuntime, feature, &f)) return;
    int count = 0;
    for (int i = 0; i < f.option_count; ++i) {
        MarlLauncherCModOption o{};
        if (p->feature_option_get(p->user_data, f.package_id, f.id, i, &o) &&
            std::strcmp(psx_option_group(o.option_id), group) == 0 && psx_option_advanced(o.option_id))
            ++count;
    }
    if (count < 1) return;
    ImGui::Dummy(ImVec2(0, 4));
    // Every such header reads "Advanced", so the group name makes its ID, and with it its open
    // state, separate.
    ImGui::PushID(group);
    // The rows are fetched and drawn only while the header is open.
    if (ImGui::CollapsingHeader(T("Advanced"))) psx_runtime_rows(m, feature, group, true);
    ImGui::PopID();
}

void psx_switch_row(LauncherModel* m, const LauncherTheme& t, const char* label, const MarlLauncherCModFeature& f) {
    const float fh = ImGui::GetFrameHeight();
    row_label_right(label, t, fh);
    // On this page the box is moved to the right edge: with the content ending at 400 and a frame
    // height of 24 it starts at 376. A card too narrow for that keeps the default place.
    if (s_page_layout) {
        const float x = ImGui::GetWindowContentRegionMax().x - fh;
        if (x > 0) ImGui::SetCursorPosX(x);
    }
    bool on = f.enabled != 0;
    // The new state goes to change_mod_feature and the local value is dropped; on the next frame
    // the box shows whatever the provider then reports.
    if (ImGui::Checkbox("##switch", &on)) change_mod_feature(m, f, on);
    if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
}

// Returns whether the feature exists, not whether its card was visible. The General tab relies on
// this to decide between a rewind mod's card and its own rewind rows.
bool psx_feature_card(LauncherModel* m, const LauncherTheme& t, const char* heading, const char* package,
                      bool with_note) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    MarlLauncherCModFeature f{};
    if (!p || !p->feature_option_get || !psx_find_feature(p, package, nullptr, &f)) return false;
    if (psx_begin_card(package)) {
        psx_heading(heading);
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
        psx_switch_row(m, t, "Enabled", f);
        // A second, inner level: turning the feature off greys its options while the switch above
        // stays usable.
        ImGui::BeginDisabled(!f.enabled);
        for (int i = 0; i < f.option_count; ++i) {
            MarlLauncherCModOption o{};
            if (p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) psx_option_for_renderer(m, f, o);
        }
        ImGui::EndDisabled();
        ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
        if (with_note && f.note[0]) {
            muted_wrapped(f.note);
        }
    }
    psx_end_card();
    return true;
}

using PsxCard = void (*)(LauncherModel*, const LauncherTheme&);

void psx_card_row(LauncherModel* m, const LauncherTheme& t, const char* id, PsxCard left, PsxCard right) {
    // A row with a single card takes the full width.
    if (!right) {
        left(m, t);
        return;
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gap = t.metrics[6];
    // Too narrow for two cards: they are stacked with the same gap that would separate them side
    // by side.
    if (!psx_cards_side_by_side(avail)) {
        left(m, t);
        ImGui::Dummy(ImVec2(0, gap));
        right(m, t);
        return;
    }
    // With 1000 px available and a gap of 12, each side gets 494.
    const float w = (avail - gap) / 2;
    char name[64];
    std::snprintf(name, sizeof name, "%s_l", id);
    // The outer child only holds the column's width and draws no background, since the card inside
    // paints its own. end_fit_child follows whether or not the child was visible.
    if (begin_fit_child(name, w, ImGuiWindowFlags_NoBackground)) left(m, t);
    end_fit_child();
    ImGui::SameLine(0, gap);
    std::snprintf(name, sizeof name, "%s_r", id);
    if (begin_fit_child(name, w, ImGuiWindowFlags_NoBackground)) right(m, t);
    end_fit_child();
}

// Returns false, with nothing drawn, unless the game supplies both lists and a positive count. The
// two arrays run in parallel: label i belongs to value i.
bool psx_launcher_resolution_row(LauncherModel* m, const LauncherTheme& t) {
    const MarlLauncherCGameInfo& g = m->game;
    if (!g.internal_resolution_offered || !g.internal_resolution_labels || !g.internal_resolution_values ||
        g.internal_resolution_count <= 0)
        return false;
    // Stays -1 when the stored value is not on the list; the combo then shows the text in own, and
    // no entry is marked as selected.
    int at = -1;
    float widest = 0;
    for (int i = 0; i < g.internal_resolution_count; ++i) {
        if (g.internal_resolution_values[i] == m->settings.internal_resolution) at = i;
        widest = std::max(widest, ImGui::CalcTextSize(T(g.internal_resolution_labels[i])).x);
    }
    // A resolution off the list (settings.toml's "1080p" or "10x") is the
    // run's: the row names it as the preset does, or by its lines.
    char own[32] = "";
    if (at < 0) {
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (p.code == m->settings.internal_resolution) std::snprintf(own, sizeof own, "%s", p.label);
        // No preset has this code, so the number itself is shown: a stored 1080 reads "1080
        // lines".
        if (!own[0]) std::snprintf(own, sizeof own, "%d lines", int(m->settings.internal_resolution));
    }
    const float w = settings_fit_w("Internal resolution", t, widest, true);
    row_label_right("Internal resolution", t, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##internal_resolution", at >= 0 ? T(g.internal_resolution_labels[at]) : own)) {
        for (int i = 0; i < g.internal_resolution_count; ++i)
            if (ImGui::Selectable(T(g.internal_resolution_labels[i]), i == at)) {
                // The value is stored before the call below, which takes only the model and so has
                // to find it there.
                m->settings.internal_resolution = g.internal_resolution_values[i];
                launcher_model_apply_internal_resolution_settings(m);
            }
        ImGui::EndCombo();
    }
    return true;
}

// False when no row was drawn.
bool psx_internal_resolution_row(LauncherModel* m, const LauncherTheme& t) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    MarlLauncherCModFeature f{};
    MarlLauncherCModOption o{};
    if (!psx_find_feature(p, kIrPackage, nullptr, &f) || !psx_find_option(p, f, "resolution", &o)) {
        // Without the enhancement package the game's own resolution list
        // stands in (the launcher record carries it to the run).
        return psx_launcher_resolution_row(m, t);
    }
    // With the enhancement switched off the row still shows its stored value, but it cannot be
    // changed.
    const bool disabled = o.disabled || !f.enabled;
    ImGui::BeginDisabled(disabled);
    // Choice options get a combo sized and aligned like the other rows of this card; other kinds
    // fall to the general option row below.
    if (o.kind == MARL_OPTION_CHOICE && p->feature_choice_get && o.choice_count > 0) {
        std::vector<MarlLauncherCModChoice> choices;
        float widest = 0;
        // Starts as the raw value, so a current value that matches no choice is still shown.
        std::string preview = o.current_value;
        for (int i = 0; i < o.choice_count; ++i) {
            MarlLauncherCModChoice c{};
            // Unreadable choices are left out, so positions in the vector can differ from the
            // provider's indexes. That does no harm, because a selection is sent by its value.
            if (!p->feature_choice_get(p->user_data, f.package_id, f.id, o.option_id, i, &c)) continue;
            const char* shown = c.label[0] ? c.label : c.value;
            widest = std::max(widest, ImGui::CalcTextSize(shown).x);
            if (std::strcmp(c.value, o.current_value) == 0) preview = shown;
            choices.push_back(c);
        }
        const float w = settings_fit_w("Internal resolution", t, widest, true);
        row_label_right("Internal resolution", t, w);
        ImGui::SetNextItemWidth(w);
        ImGui::PushID(o.option_id);
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (size_t i = 0; i < choices.size(); ++i) {
                const MarlLauncherCModChoice& c = choices[i];
                const bool current = std::strcmp(c.value, o.current_value) == 0;
                ImGui::PushID(int(i));
                // A provider without feature_set_option is treated like a refused change, and both
                // end in the error message.
                if (ImGui::Selectable(c.label[0] ? c.label : c.value, current) && !disabled &&
                    !(p->feature_set_option &&
                      p->feature_set_option(p->user_data, f.package_id, f.id, o.option_id, c.value)))
                    psx_note_error(p);
                if (current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    } else {
        // Overwrites the label in the local copy, so the row has the same name in every case.
        copy_str(o.label, sizeof o.label, "Internal resolution");
        draw_mod_feature_option(m, f, o);
    }
    ImGui::EndDisabled();
    return true;
}

// Measures the translated texts, so the combo is wide enough for its longest entry in the current
// language.
float psx_fit_combo(const LauncherTheme& t, const char* label, std::initializer_list<const char*> items) {
    float widest = 0;
    for (const char* s : items) widest = std::max(widest, ImGui::CalcTextSize(T(s)).x);
    return settings_fit_w(label, t, widest, true);
}

void psx_display_card(LauncherModel* m, const LauncherTheme& t) {
    // A card that is not visible skips its content but still has to be closed.
    if (!psx_begin_card("Display")) {
        psx_end_card();
        return;
    }
    psx_heading("DISPLAY");
    MarlLauncherCSettings& s = m->settings;
    static const char* const kModes[3] = {"Exclusive", "Borderless", "Windowed"};
    // Runs parallel to kModes: Exclusive is stored as 2, Borderless as 1 and Windowed as 0.
    static const int kModeValues[3] = {2, 1, 0};
    const float w = psx_fit_combo(t, "Display Mode", {"Exclusive", "Borderless", "Windowed"});
    row_label_right("Display Mode", t, w);
    ImGui::SetNextItemWidth(w);
    ImGui::PushID("psx_display_mode");
    // Any value other than 2 or 1 is shown as Windowed.
    const char* shown = s.fullscreen == 2 ? "Exclusive" : s.fullscreen == 1 ? "Borderless" : "Windowed";
    if (ImGui::BeginCombo("##mode", T(shown))) {
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(T(kModes[i]), s.fullscreen == kModeValues[i]))
                launcher_model_set_fullscreen(m, kModeValues[i]);
        ImGui::EndCombo();
    }
    ImGui::PopID();
    if (item_hovered_delayed())
        ImGui::SetTooltip("How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest "
                          "latency.\nBorderless: full-screen in a borderless window, fast to alt-tab.\nWindowed: a "
                          "resizable window at the size you choose.");
    draw_aspect_row(m, t);
    if (m->game.window_size_offered) {
        float widest = 0;
        // Measures every label the button can cycle through, not just the current one, so its
        // width stays the same from press to press.
        launcher_model_each_cycle_label(m, launcher_model_cycle_window_size, launcher_model_window_size_label,
                                        settings_measure_label, &widest);
        const float bw = settings_fit_w("Window size", t, widest, false);
        row_label_right("Window size", t, bw);
        // The size applies only to Windowed mode, stored as 0; the tooltip below gives the reason
        // while the button is locked.
        ImGui::BeginDisabled(s.fullscreen != 0);
        if (ImGui::Button(T(launcher_model_window_size_label(m)), ImVec2(bw, 30)))
            launcher_model_cycle_window_size(m, 0);
        ImGui::EndDisabled();
        if (s.fullscreen != 0 && item_hovered_any()) ImGui::SetTooltip("Only used in Windowed mode.");
    }
    {
        // The software renderer draws at 1x whatever the stored scale.
        const PsxRendererRow r = psx_renderer_row(m, "internal_resolution");
        ImGui::BeginDisabled(r.dimmed);
        // The row may be left out altogether, and a renderer note without its row would make no
        // sense.
        const bool drawn = psx_internal_resolution_row(m, t);
        ImGui::EndDisabled();
        if (drawn && r.note) psx_renderer_note(r.note);
    }
    // draw_vsync_overridden_row returns true when it has drawn its own row, and the combo is then
    // left out.
    if (m->game.vsync_offered && !draw_vsync_overridden_row(m, t)) {
        const float vw = vsync_combo_w(t);
        row_label_right("VSync", t, vw);
        ImGui::SetNextItemWidth(vw);
        ImGui::PushID("psx_vsync");
        // Listed in reading order, which is not the order of the stored values: Off is 2 and On is
        // 1.
        static const SettingsChoice kVsync[4] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
        if (ImGui::BeginCombo("##vsync", T(launcher_model_vsync_label(m)))) {
            for (const auto& c : kVsync)
                if (ImGui::Selectable(T(c.label), s.vsync == c.value)) launcher_model_set_vsync(m, c.value);
            ImGui::EndCombo();
        }
        ImGui::PopID();
        if (item_hovered_delayed())
            ImGui::SetTooltip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display "
                              "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it "
                              "drops.\nVRR: hand pacing to a variable-refresh display.");
    }
    if (m->game.shader_offered) {
        // The launcher's own shader row has no provider option, so it is looked up under the plain
        // name "shader".
        const PsxRendererRow r = psx_renderer_row(m, "shader");
        ImGui::BeginDisabled(r.dimmed);
        draw_shader_row(m, t);
        ImGui::EndDisabled();
        if (r.note) psx_renderer_note(r.note);
    }
    // The part after "##" is not shown; it gives this header an ID different from the other
    // Advanced headers.
    if (ImGui::CollapsingHeader(T("Advanced##psx_display_adv"))) {
        const MarlLauncherCGameInfo& g = m->game;
        draw_renderer_row(m, t);
        // The row disappears with renderer 0 instead of being dimmed, and the stored setting is
        // kept.
        if (g.frame_interp_offered && s.renderer_index != 0) {
            row_label_right("Frame interpolation", t, ImGui::GetFrameHeight());
            bool on = s.frame_interp != 0;
            if (ImGui::Checkbox("##fi", &on)) launcher_model_toggle_frame_interp(m, 0);
            // The target matters only while interpolation is on, so its row appears together with
            // the tick.
            if (s.frame_interp) {
                float widest = 0;
                launcher_model_each_cycle_label(m, launcher_model_cycle_interp_fps, launcher_model_interp_fps_label,
                                                settings_measure_label, &widest);
                const float bw = settings_fit_w("Presentation target", t, widest, false);
                row_label_right("Presentation target", t, bw);
                if (ImGui::Button(T(launcher_model_interp_fps_label(m)), ImVec2(bw, 30)))
                    launcher_model_cycle_interp_fps(m, 0);
            }
        }
        if (g.skip_fmv_offered) {
            row_label_right("Skip FMVs", t, ImGui::GetFrameHeight());
            bool on = s.skip_fmv != 0;
            if (ImGui::Checkbox("##skipfmv", &on)) launcher_model_toggle_skip_fmv(m, 0);
        }
    }
    psx_end_card();
}

void psx_image_quality_card(LauncherModel* m, const LauncherTheme&) {
    const MarlLauncherCModProvider* p = psx_provider(m);
    MarlLauncherCModFeature f{};
    const bool listed = psx_find_feature(p, kFilterPackage, nullptr, &f);
    // The card has no switch of its own: drawing it turns an image filtering feature that is off
    // back on. The local copy is updated only if the change succeeded, so the rows below are
    // usable in this same frame.
    if (listed && !f.enabled && change_mod_feature(m, f, true)) f.enabled = 1;
    if (psx_begin_card("Image Quality")) {
        psx_heading("IMAGE QUALITY");
        // listed can be true only with a valid provider, so p needs no test of its own here.
        if (listed && p->feature_option_get) {
            ImGui::PushID(f.package_id);
            ImGui::BeginDisabled(!f.enabled || !launcher_model_can_open_mods(m));
            for (int i = 0; i < f.option_count; ++i) {
                MarlLauncherCModOption o{};
                if (p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) psx_option_for_renderer(m, f, o);
            }
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        // The filter package's options come first, then the runtime options of the "Image" group,
        // so one card joins two sources.
        psx_runtime_rows(m, "display", "Image", false);
        psx_advanced_section(m, "display", "Image");
    }
    psx_end_card();
}

void psx_pgxp_card(LauncherModel* m, const LauncherTheme&) {
    if (psx_begin_card("PGXP")) {
        psx_heading("PGXP");
        // This group is made up of the "video.pgxp_" options, see psx_option_group.
        psx_runtime_rows(m, "display", "Display", false);
        psx_advanced_section(m, "display", "Display");
    }
    psx_end_card();
}

void psx_pgxp_cpu_card(LauncherModel* m, const LauncherTheme& t) {
    psx_feature_card(m, t, "PGXP CPU / CULLING", kPgxpPackage, true);
}

void psx_presentation_card(LauncherModel* m, const LauncherTheme&) {
    if (psx_begin_card("Presentation")) {
        psx_heading("PRESENTATION");
        // "Effects" is also the fallback group, so display options no other rule claims appear in
        // this card.
        psx_runtime_rows(m, "display", "Effects", false);
        psx_advanced_section(m, "display", "Effects");
    }
    psx_end_card();
}

void psx_crt_card(LauncherModel* m, const LauncherTheme& t) {
    psx_feature_card(m, t, "CRT FILTER", kCrtPackage, false);
}

// Also feeds the column count, so the table gets a fourth column only when there is a card to put
// in it.
bool psx_input_card_offered(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}

// Lays out up to four cards in a table. Before each card after the first, the code either moves to
// the next column or adds a gap, depending on the column count; with two columns, Rewind and Input
// are stacked under Audio.
void psx_general_page(LauncherModel* m, const LauncherTheme& t) {
    const bool input = psx_input_card_offered(m);
    const int cols = psx_general_columns(ImGui::GetContentRegionAvail().x, input);
    // ImGui expects EndTable only after BeginTable returned true, so this exit skips it.
    if (!ImGui::BeginTable("psx_general_groups", cols, ImGuiTableFlags_SizingStretchSame)) return;
    auto next = [] { ImGui::TableNextColumn(); };
    auto gap = [&t] { ImGui::Dummy(ImVec2(0, t.metrics[6])); };
    next();
    if (psx_begin_card("System")) {
        draw_system_controls(m, t);
        psx_runtime_rows(m, "general", "System", false);
        psx_advanced_section(m, "general", "System");
    }
    psx_end_card();
    if (cols == 1) gap();
    else next();
    if (psx_begin_card("Audio")) {
        draw_audio_controls(m, t);
        psx_runtime_rows(m, "general", "Audio", false);
        const MarlLauncherCModProvider* p = psx_provider(m);
        MarlLauncherCModFeature f{};
        // Enhanced audio is a feature of its own package; only its switch is shown here, between
        // the plain and the advanced audio rows.
        if (p && p->feature_enable && psx_find_feature(p, "psx.enhancement.enhanced-audio", nullptr, &f)) {
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
            psx_switch_row(m, *g_th, "Enhanced Audio", f);
            ImGui::EndDisabled();
            ImGui::PopID();
            ImGui::PopID();
        }
        psx_advanced_section(m, "general", "Audio");
    }
    psx_end_card();
    // Two columns are already taken by System and Audio, so this card moves on only from three
    // columns up.
    if (cols <= 2) gap();
    else next();
    // A rewind mod's card where one is installed (it decides rewind then),
    // else the player's own Rewind rows.
    if (!psx_feature_card(m, t, "REWIND", "psx.feature.rewind", true) && m->game.rewind_offered) {
        if (psx_begin_card("Rewind card")) {
            psx_heading("REWIND");
            draw_rewind_rows(m, t);
        }
        psx_end_card();
    }
    if (input) {
        // With an input card the column count is 1, 2 or 4, so this moves on only in the widest
        // layout.
        if (cols <= 3) gap();
        else next();
        if (psx_begin_card("Input card")) draw_input_controls(m, t);
        psx_end_card();
    }
    ImGui::EndTable();
}

void psx_display_page(LauncherModel* m, const LauncherTheme& t) {
    const bool available = psx_preset_available(m);
    // Detection runs only when every row of the preset was found; otherwise the label reads
    // Custom. It is worked out before the buttons, so a press shows in the label on the next
    // frame.
    const int preset = available ? psx_preset_detect(m) : 2;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T("Picture preset"));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", T(psx_preset_name(preset)));
    ImGui::SameLine(0, 16);
    ImGui::BeginDisabled(!available);
    if (ImGui::Button(T("Faithful"))) psx_apply_preset(m, false);
    ImGui::SameLine();
    if (ImGui::Button(T("Best"))) psx_apply_preset(m, true);
    ImGui::EndDisabled();
    // The hover test concerns the last item drawn, the Best button, and still answers while the
    // buttons are disabled.
    if (item_hovered_any()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(
            "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: 4x "
            "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
            "resolution.\nBoth use 4:3 and keep original game timing and motion. Audio, bindings, cards and "
            "game-specific tuning are retained. Applies next launch; explicit command-line and environment "
            "overrides still win.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::Spacing();
    const int frame = ImGui::GetFrameCount();
    // The page is drawn on each frame it is open, so a break in the frame numbers means it was
    // left and entered again: after frame 100, frame 101 continues and frame 150 enters.
    const bool entered = s_last_display_tab_frame != frame - 1;
    s_last_display_tab_frame = frame;
    if (!ImGui::BeginTabBar("PSX display tabs")) return;
    // The tab is forced only on the entering frame. Forcing it on each one would undo the user's
    // clicks on the other tabs.
    if (ImGui::BeginTabItem(T("Display"), nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
        psx_card_row(m, t, "psxdisp", psx_display_card, psx_image_quality_card);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("PGXP")) {
        psx_card_row(m, t, "psxpgxp", psx_pgxp_card, psx_pgxp_cpu_card);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(T("Presentation"))) {
        psx_card_row(m, t, "psxpres", psx_presentation_card, psx_crt_card);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

}  // namespace

// Page 0 is the General tab and page 1 the Display tab; any other number goes to the hotkeys
// panel, which is drawn without the layout flags below.
void draw_psx_settings_page(LauncherModel* m, const LauncherTheme& t, int page) {
    if (page != 0 && page != 1) {
        panel_hotkeys_draw(m, t);
        return;
    }
    s_page_layout = true;
    // card_rows_mode gives access to a setting shared with other drawing code, so the earlier
    // value is kept and put back after the page.
    const bool rows_before = card_rows_mode();
    card_rows_mode() = true;
    if (page == 0) psx_general_page(m, t);
    else psx_display_page(m, t);
    card_rows_mode() = rows_before;
    // Cleared after drawing, because psx_switch_row moves its box to the right edge only while
    // this is set.
    s_page_layout = false;
}

}  // namespace fennrel::launcher_window
