// The settings pages' operations: each steps, toggles or sets one value of
// the model's settings copy, and a label operation gives the text to show.
// A cycle keeps the shape (model, unused int) so that any cycle can be
// enumerated for a drop-down.
#include <cstdio>
#include <cstring>

#include "config/options/rewind_steps.h"
#include "launcher/model/settings_ops.h"
#include "present/postfx/pfx_chain.h"

namespace {

// Stored settings come from the host or a file and may hold any number, so most operations here
// pass them through this clamp before they are stepped or used as an array index.
int settings_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Any nonzero value counts as on, so a stored 5 turns to 0 and the result is strictly 0 or 1.
int toggled(int v) { return v == 0 ? 1 : 0; }
// A model without a profile counts as not psx, which withholds vsync mode 4 from it.
bool settings_is_psx(const LauncherModel* m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// The next index of a list-based cycle.
int next_index(int index, int count) {
    // Leaves before the modulo below, which would otherwise divide by zero on an empty list.
    if (count <= 0) return 0;
    if (index < 0) return 1 % count;
    // An index past the end counts as the last entry and so wraps to 0: with count 3, both 2 and 7
    // give 0. A list of one entry stays at 0.
    return (settings_clamp(index, 0, count - 1) + 1) % count;
}

// The step for settings whose legal values are not consecutive. It looks up the current value and
// returns its right-hand neighbour, the last wrapping to the first. The values must be distinct,
// because the search stops at the first match and a repeated value would cut the cycle short.
template <typename T, size_t N>
int next_in(int v, const T (&seq)[N], int entry) {
    for (size_t i = 0; i < N; ++i)
        if (seq[i] == v) return seq[(i + 1) % N];
    // A value that is not in the sequence enters the cycle here, at the point the caller picked.
    return entry;
}

// When this holds, `aspect` is an index into the game's own labels and takes precedence over the
// built-in 4:3, 16:9, 21:9 steps and their mask.
bool has_aspect_list(const LauncherModel* m) { return m->game.aspect_labels && m->game.aspect_count > 0; }
const char* const kAspectNames[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

// A ratio the host handed over that none of the steps holds (settings.toml's
// 16:10): the row shows it until the player steps it.
bool has_kept_aspect(const MarlLauncherCSettings& s) { return s.aspect_width > 0 && s.aspect_height > 0; }
// Clearing both numbers ends the kept state. Code that picks a step has to do this, since the
// aspect label shows a kept ratio ahead of `aspect`.
void drop_kept_aspect(MarlLauncherCSettings& s) { s.aspect_width = s.aspect_height = 0; }

// The first step from a kept ratio: the first offered step wider than it
// (16:10 goes to 16:9), past the widest back to 4:3; on a game's own list,
// the entry the record already names.
void step_off_kept_aspect(LauncherModel* m) {
    MarlLauncherCSettings& s = m->settings;
    // Read before the drop below, which zeroes both fields.
    const long w = s.aspect_width, h = s.aspect_height;
    drop_kept_aspect(s);
    // The list entry was hidden behind the kept ratio, so the first step only reveals it and does
    // not move on to the next one.
    if (has_aspect_list(m)) {
        s.aspect = settings_clamp(s.aspect, 0, m->game.aspect_count - 1);
        return;
    }
    static const int kSteps[3][2] = {{4, 3}, {16, 9}, {21, 9}};
    s.aspect = 0;
    // Ratios are compared by cross-multiplying, which avoids fractions. For 16:10, step 1 gives 16
    // * 10 = 160 against 16 * 9 = 144, so 16:9 is wider and is taken. For 32:9 neither step is
    // wider, and `aspect` stays at the 0 set above.
    for (int k = 1; k <= 2; ++k)
        if (launcher_model_aspect_offered(m, k) && kSteps[k][0] * h > w * kSteps[k][1]) {
            s.aspect = k;
            return;
        }
}

}  // namespace

extern "C" {

// Runs 1 to 6 and back to 1; a value outside that range also restarts at 1. The scale is left
// alone in either fullscreen mode, so there the cycle has a single state.
void launcher_model_cycle_scale(LauncherModel* m, int) {
    if (!m || m->settings.fullscreen != 0) return;
    const int v = m->settings.window_scale;
    m->settings.window_scale = v >= 1 && v <= 5 ? v + 1 : 1;
}
void launcher_model_set_scale(LauncherModel* m, int scale) {
    if (!m || m->settings.fullscreen != 0) return;
    m->settings.window_scale = settings_clamp(scale, 1, 6);
}
// The text lives in a static buffer that the next call overwrites, so a caller that needs it
// longer must copy it. The other labels here that format a number work the same way.
const char* launcher_model_scale_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m ? m->settings.window_scale : 1;
    std::snprintf(buf, sizeof buf, "%dx", v < 2 ? 1 : v);
    return buf;
}

// Steps Off, Borderless, Exclusive, Off. A negative value counts as Off and so goes to 1, in line
// with the label, which clamps it to Off.
void launcher_model_cycle_fullscreen(LauncherModel* m, int) {
    if (!m) return;
    const int v = m->settings.fullscreen;
    m->settings.fullscreen = v < 0 ? 1 : v >= 2 ? 0 : v + 1;
}
void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
    if (m) m->settings.fullscreen = settings_clamp(mode, 0, 2);
}
// Unlike the cycle, this knows two states: from Borderless or Exclusive it goes to Off, and from
// Off it goes to Borderless.
void launcher_model_toggle_fullscreen(LauncherModel* m, int) {
    if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}
const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    static const char* const names[3] = {"Off", "Borderless", "Exclusive"};
    return names[m ? settings_clamp(m->settings.fullscreen, 0, 2) : 0];
}

void launcher_model_toggle_filter(LauncherModel* m, int) {
    if (!m) return;
    m->settings.linear_filter = toggled(m->settings.linear_filter);
    // Sharp scaling outranks linear in the label, so it is cleared when linear comes on; otherwise
    // the row would go on showing "Sharp fractional".
    if (m->settings.linear_filter && m->game.sharp_scaling_offered) m->settings.sharp_scaling = 0;
}
// Two flags make up one three-way choice: Nearest (both 0), Linear, Sharp fractional, then Nearest
// again. Sharp is tested first, as in the label, so a record with both flags set counts as Sharp
// and steps to Nearest.
void launcher_model_cycle_scaling_filter(LauncherModel* m, int) {
    if (!m || !m->game.sharp_scaling_offered) return;
    MarlLauncherCSettings& s = m->settings;
    if (s.sharp_scaling) s.sharp_scaling = 0, s.linear_filter = 0;
    else if (s.linear_filter) s.sharp_scaling = 1, s.linear_filter = 0;
    else s.linear_filter = 1;
}
const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    return m->settings.sharp_scaling ? "Sharp fractional" : m->settings.linear_filter ? "Linear" : "Nearest";
}
void launcher_model_toggle_affine_filter(LauncherModel* m, int) {
    if (m && m->game.affine_filter_offered) m->settings.affine_filter = toggled(m->settings.affine_filter);
}
void launcher_model_toggle_frame_blend(LauncherModel* m, int) {
    if (m && m->game.frame_blend_offered) m->settings.frame_blend = toggled(m->settings.frame_blend);
}
// Zero is the off end of the range; a request for 9 frames is stored as 4.
void launcher_model_set_run_ahead(LauncherModel* m, int frames) {
    if (m && m->game.run_ahead_offered) m->settings.run_ahead = settings_clamp(frames, 0, 4);
}
void launcher_model_toggle_widescreen(LauncherModel* m, int) {
    if (m && m->game.widescreen_offered) m->settings.widescreen = toggled(m->settings.widescreen);
}
// One tick box can stand for either of two settings: the game's own widescreen flag, or the 16:9
// step of `aspect`. The reading and setting functions below test them in the same order, flag
// first, and must stay in step with each other.
int launcher_model_widescreen_tick_offered(const LauncherModel* m) {
    return m && (m->game.widescreen_offered || launcher_model_aspect_offered(m, 1)) ? 1 : 0;
}

int launcher_model_widescreen_tick_on(const LauncherModel* m) {
    if (!m) return 0;
    if (m->game.widescreen_offered) return m->settings.widescreen != 0;
    // On the aspect route only step 1 counts as ticked; at 21:9 (`aspect` 2) the box reads as off.
    return launcher_model_aspect_offered(m, 1) && m->settings.aspect == 1 ? 1 : 0;
}

void launcher_model_set_widescreen_tick(LauncherModel* m, int on) {
    if (!m) return;
    if (m->game.widescreen_offered) {
        m->settings.widescreen = on ? 1 : 0;
    } else if (launcher_model_aspect_offered(m, 1)) {
        // The run takes its aspect from `aspect`; the flag follows it so the
        // record says one thing.
        m->settings.aspect = on ? 1 : 0;
        m->settings.widescreen = on ? 1 : 0;
        // A kept ratio would still be shown in place of the step just chosen.
        drop_kept_aspect(m->settings);
    }
}

void launcher_model_toggle_adaptive_view(LauncherModel* m, int) {
    if (m && m->game.adaptive_view_offered) m->settings.adaptive_view = toggled(m->settings.adaptive_view);
}

// Kind 0 (4:3) is offered even without a model, so a search over the kinds has a place to land.
// Kinds 1 and 2 are bits of the mask: a mask of 4 offers 21:9 but not 16:9. The range test also
// keeps odd kinds out of the shift.
int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
    if (kind == 0) return 1;
    if (!m || (kind != 1 && kind != 2)) return 0;
    return (m->game.aspect_mask >> kind) & 1;
}

// Joins two settings in one row: first the fixed shapes, then Adaptive if the game offers it, then
// back to the first shape. The fixed shapes come from the game's list, from the aspect mask, or,
// when it has neither, from the plain widescreen flag. The view mode label reads the same fields
// in the same order of precedence, so a change to one needs the other.
void launcher_model_cycle_view_mode(LauncherModel* m, int) {
    if (!m) return;
    MarlLauncherCSettings& s = m->settings;
    const MarlLauncherCGameInfo& g = m->game;
    const bool list = has_aspect_list(m);
    const bool none = !list && g.aspect_mask == 0;
    // Adaptive is the last stop, so leaving it resets the fixed shape to its first entry. Without
    // that reset the row would return to the shape it had before Adaptive, and the cycle would
    // never reach the start.
    if (g.adaptive_view_offered && s.adaptive_view) {
        s.adaptive_view = 0;
        if (none) s.widescreen = 0;
        else s.aspect = 0;
        drop_kept_aspect(s);
        return;
    }
    // Applies only where `aspect` is in use; a game with just the widescreen flag does not show a
    // kept ratio in this row.
    if (!none && has_kept_aspect(s)) {
        step_off_kept_aspect(m);
        return;
    }
    // The order is Native, 16:9 fixed, Adaptive, Native. A stop the game does not offer is passed
    // over, so with Adaptive alone the row alternates between Native and Adaptive.
    if (none) {
        if (g.widescreen_offered && !s.widescreen) {
            s.widescreen = 1;
        } else {
            s.widescreen = 0;
            if (g.adaptive_view_offered) s.adaptive_view = 1;
        }
        return;
    }
    // A negative value counts as the first step, so the searches below start from a real one.
    if (s.aspect < 0) s.aspect = 0;
    if (list) {
        if (s.aspect + 1 < g.aspect_count) {
            s.aspect = s.aspect + 1;
        } else if (g.adaptive_view_offered) {
            // `aspect` keeps its last entry while Adaptive is on; the branch at the top resets it
            // on the way out.
            s.adaptive_view = 1;
        } else {
            s.aspect = 0;
        }
        return;
    }
    int next = -1;
    // Looks only upward, skipping steps the mask lacks. With mask 4, `aspect` 0 finds 2; from 2
    // nothing is left, `next` stays -1, and the row moves to Adaptive or wraps to 0.
    for (int k = s.aspect + 1; k <= 2 && next < 0; ++k)
        if (launcher_model_aspect_offered(m, k)) next = k;
    if (next >= 0) s.aspect = next;
    else if (g.adaptive_view_offered) s.adaptive_view = 1;
    else s.aspect = 0;
}

// Sources are tried in order: the kept ratio, the game's list, then the built-in names. The kept
// ratio must come first because `aspect` still holds a step alongside it.
const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (!m) return kAspectNames[0];
    if (has_kept_aspect(m->settings)) {
        static char buf[32];
        std::snprintf(buf, sizeof buf, "%d:%d", int(m->settings.aspect_width), int(m->settings.aspect_height));
        return buf;
    }
    if (has_aspect_list(m)) {
        const char* t = m->game.aspect_labels[settings_clamp(m->settings.aspect, 0, m->game.aspect_count - 1)];
        return t ? t : "";
    }
    return kAspectNames[settings_clamp(m->settings.aspect, 0, 2)];
}

// Adaptive hides whatever fixed shape is stored beneath it. The widescreen flag is consulted only
// when the game has neither a list nor a mask.
const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (m->game.adaptive_view_offered && m->settings.adaptive_view) return "Adaptive";
    if (has_aspect_list(m) || m->game.aspect_mask) return launcher_model_aspect_label(m);
    return m->settings.widescreen ? "16:9 fixed" : "Native";
}

// Steps the shape alone and never touches `adaptive_view`. It does nothing while Adaptive is
// active in a fullscreen mode, or when the game has no shapes to choose from.
void launcher_model_cycle_aspect(LauncherModel* m, int) {
    if (!m) return;
    MarlLauncherCSettings& s = m->settings;
    if (m->game.adaptive_view_offered && s.adaptive_view && s.fullscreen != 0) return;
    if (!has_aspect_list(m) && !m->game.aspect_mask) return;
    if (has_kept_aspect(s)) {
        step_off_kept_aspect(m);
        return;
    }
    if (has_aspect_list(m)) {
        s.aspect = next_index(s.aspect, m->game.aspect_count);
        return;
    }
    // The third step comes back to the starting kind. As kind 0 is offered in all cases, one of
    // the three tries succeeds, even for a mask with neither bit 1 nor bit 2 set.
    for (int step = 1; step <= 3; ++step) {
        const int k = (settings_clamp(s.aspect, 0, 2) + step) % 3;
        if (launcher_model_aspect_offered(m, k)) {
            s.aspect = k;
            return;
        }
    }
}

void launcher_model_cycle_display_layout(LauncherModel* m, int) {
    if (m && m->game.display_layout_labels && m->game.display_layout_count > 0)
        m->settings.display_layout = next_index(m->settings.display_layout, m->game.display_layout_count);
}
const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->game.display_layout_labels || m->game.display_layout_count <= 0) return "Default";
    const char* t = m->game.display_layout_labels[settings_clamp(m->settings.display_layout, 0, m->game.display_layout_count - 1)];
    return t ? t : "Default";
}

// A stored 0 means the default of 8, so a delta of -1 from 0 gives 7. The result is held to 1 to
// 16, so this never writes 0 back.
void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m || !m->profile || !m->profile->ws_cells_offered) return;
    const int v = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
    m->settings.ws_cells = settings_clamp(v + delta, 1, 16);
}
const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char buf[16];
    // Shows the default 0 as "8 cells", the same reading the step above starts from.
    const int v = !m || m->settings.ws_cells == 0 ? 8 : settings_clamp(m->settings.ws_cells, 1, 16);
    std::snprintf(buf, sizeof buf, "%d cells", v);
    return buf;
}

// The order is 32000, 44100, 48000, 32040 and round again. A rate off the list, such as 22050, is
// shown as it is until the first step takes it to 32000.
void launcher_model_cycle_freq(LauncherModel* m, int) {
    static const int seq[] = {32000, 44100, 48000, 32040};
    if (m) m->settings.audio_rate = next_in(m->settings.audio_rate, seq, 32000);
}
const char* launcher_model_freq_label(const LauncherModel* m) {
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d Hz", m ? int(m->settings.audio_rate) : 32000);
    return buf;
}
void launcher_model_volume_delta(LauncherModel* m, int delta) {
    if (m) m->settings.volume = settings_clamp(m->settings.volume + delta, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel* m, int) {
    static const int seq[] = {960, 1280, 1600, 1920};
    // The entry is 1280 because the label shows an unset width as 960; stepping from 0 therefore
    // moves to the size after the one on display.
    if (m) m->settings.window_width = next_in(m->settings.window_width, seq, 1280);
}
const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char buf[32];
    const int w = !m || m->settings.window_width <= 0 ? 960 : m->settings.window_width;
    const int a = m ? m->settings.aspect : 0;
    // The height is worked out from the width with integer division: 960 gives 720 at 4:3, 540 at
    // 16:9 and 411 at 21:9.
    int h = a >= 2 ? w * 9 / 21 : a == 1 ? w * 9 / 16 : w * 3 / 4;
    // A kept ratio overrides the step: 960 at 16:10 gives 600. The check requires both numbers to
    // be above zero, so the division is defined, and the 64-bit product keeps a large width from
    // overflowing.
    if (m && has_kept_aspect(m->settings))
        h = int(int64_t(w) * m->settings.aspect_height / m->settings.aspect_width);
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
    return buf;
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
    if (!m || !m->game.vsync_offered) return;
    // A mode that does not apply is ignored, not clamped, so the previous choice stands. Mode 4 is
    // accepted for the psx profile alone.
    if ((mode >= 1 && mode <= 3) || (mode == 4 && settings_is_psx(m))) m->settings.vsync = mode;
}
// The cycle is On, Off, Adaptive, with VRR as a fourth stop on psx. A value outside 1 to 4 counts
// as On and so moves to Off.
void launcher_model_cycle_vsync(LauncherModel* m, int) {
    if (!m || !m->game.vsync_offered) return;
    const int top = settings_is_psx(m) ? 4 : 3;
    int v = m->settings.vsync;
    if (v < 1 || v > 4) v = 1;
    // A stored 4 on a system without VRR goes to 2, as if it had been On; the ordinary top value
    // wraps to 1.
    m->settings.vsync = v >= top ? (v == 4 && top == 3 ? 2 : 1) : v + 1;
}
// Anything but Off turns Off, Adaptive and VRR included, and Off returns to On. The earlier mode
// is not remembered.
void launcher_model_toggle_vsync(LauncherModel* m, int) {
    if (m && m->game.vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}
const char* launcher_model_vsync_label(const LauncherModel* m) {
    const int v = m ? m->settings.vsync : 1;
    return v == 2 ? "Off" : v == 3 ? "Adaptive" : v == 4 ? "VRR" : "On";
}

// Zero and below count as 1x, as in the label, so the first step gives 2x. From 4x or more it
// wraps to 1x.
void launcher_model_cycle_supersampling(LauncherModel* m, int) {
    if (!m) return;
    const int v = m->settings.supersampling;
    m->settings.supersampling = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}
const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char buf[8];
    const int v = m ? m->settings.supersampling : 1;
    std::snprintf(buf, sizeof buf, "%dx", v <= 1 ? 1 : v > 4 ? 4 : v);
    return buf;
}

void launcher_model_cycle_aa(LauncherModel* m, int) {
    static const int seq[] = {0, 2, 4, 8};
    if (m) m->settings.antialiasing = next_in(m->settings.antialiasing, seq, 0);
}
// A sample count outside the cycle's 0, 2, 4, 8 reads "On"; the next step takes such a value to 0.
const char* launcher_model_aa_label(const LauncherModel* m) {
    const int v = m ? m->settings.antialiasing : 0;
    return v == 0 ? "Off" : v == 2 ? "2x" : v == 4 ? "4x" : v == 8 ? "8x" : "On";
}

// With a value list from the game this is a cycle, not a toggle: the stored setting is the listed
// value, not its index. With values {0, 2, 5}, 2 steps to 5 and 5 to 0, while an unlisted 1 goes
// to the first value.
void launcher_model_toggle_texture_filter(LauncherModel* m, int) {
    if (!m) return;
    const MarlLauncherCGameInfo& g = m->game;
    if (g.texture_filter_values && g.texture_filter_count > 0) {
        int next = g.texture_filter_values[0];
        for (int i = 0; i < g.texture_filter_count; ++i)
            if (g.texture_filter_values[i] == m->settings.texture_filter) {
                next = g.texture_filter_values[(i + 1) % g.texture_filter_count];
                break;
            }
        m->settings.texture_filter = next;
    } else {
        m->settings.texture_filter = toggled(m->settings.texture_filter);
    }
}
const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    const MarlLauncherCGameInfo& g = m->game;
    if (g.texture_filter_values && g.texture_filter_labels && g.texture_filter_count > 0) {
        // An unlisted value shows the first label. This branch needs the labels as well as the
        // values; without labels the text falls back to Nearest or Bilinear.
        int at = 0;
        for (int i = 0; i < g.texture_filter_count; ++i)
            if (g.texture_filter_values[i] == m->settings.texture_filter) {
                at = i;
                break;
            }
        return g.texture_filter_labels[at] ? g.texture_filter_labels[at] : "";
    }
    return m->settings.texture_filter == 0 ? "Nearest" : "Bilinear";
}

// Modes run 1 to 4 and wrap to 1. A value outside the range is labelled Bicubic, like mode 4, and
// likewise steps to 1.
void launcher_model_cycle_fmv_filter(LauncherModel* m, int) {
    if (!m || !m->game.fmv_filter_offered) return;
    const int v = m->settings.fmv_filter;
    m->settings.fmv_filter = v >= 1 && v <= 3 ? v + 1 : 1;
}
const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    const int v = m ? m->settings.fmv_filter : 4;
    return v == 1 ? "Nearest" : v == 2 ? "Bilinear" : v == 3 ? "Sharp" : "Bicubic";
}

// Choosing a shader also switches the output method and renderer. A file that fails to load leaves
// the earlier path, output method and renderer untouched and sets only the message. A null or
// empty path clears the stored one without changing the output method or renderer.
void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m) return;
    // Cleared first, so a message from an earlier refusal does not outlive a new attempt.
    m->shader_message[0] = '\0';
    if (path && *path) {
        // What the row offers, the run loads: a file the run would refuse
        // is not kept, and the row says why.
        PfxChain chain;
        char why[200] = "";
        if (!pfx_chain_load_file(path, &chain, why, sizeof why)) {
            std::snprintf(m->shader_message, sizeof m->shader_message, "Shader not kept: %s", why);
            return;
        }
        // The chain was loaded only to prove that the file is usable; the model keeps the path,
        // not the chain.
        pfx_chain_free(&chain);
    }
    copy_str(m->settings.shader_path, sizeof m->settings.shader_path, path ? path : "");
    if (!m->settings.shader_path[0]) return;
    m->settings.output_method = 2;
    // Index and name describe the same renderer and are set together. The name is left empty when
    // the game lists fewer than two renderers.
    m->settings.renderer_index = 1;
    const MarlLauncherCGameInfo& g = m->game;
    copy_str(m->settings.renderer_name, sizeof m->settings.renderer_name,
             g.renderer_ids && g.renderer_count >= 2 && g.renderer_ids[1] ? g.renderer_ids[1] : "");
}
void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m) m->settings.shader_path[0] = m->shader_message[0] = '\0';
}

// Never less than 1, so the callers can clamp to count - 1 and take a modulo by the count.
int32_t launcher_model_screen_kind_count(const LauncherModel* m) {
    return m && m->profile && m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
}
const char* launcher_model_screen_kind_name(const LauncherModel* m, int index) {
    static const char* const builtin[4] = {"Raw", "CRT", "Composite", "Trinitron"};
    const int n = launcher_model_screen_kind_count(m);
    const int i = settings_clamp(index, 0, n - 1);
    // Uses the same test as the count. The built-in names are reached only when the count is their
    // own 4, which keeps the index inside that array.
    if (m && m->profile && m->profile->screen_kind_count > 0) return m->profile->screen_kind_names[i];
    return builtin[i];
}
void launcher_model_cycle_screen_kind(LauncherModel* m, int) {
    if (m) m->settings.screen_kind = next_index(m->settings.screen_kind, launcher_model_screen_kind_count(m));
}
void launcher_model_set_screen_kind(LauncherModel* m, int index) {
    if (m && m->game.screen_kind_offered)
        m->settings.screen_kind = settings_clamp(index, 0, launcher_model_screen_kind_count(m) - 1);
}
const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    return launcher_model_screen_kind_name(m, m ? m->settings.screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel* m, int) {
    if (!m || !m->game.scanlines_offered) return;
    m->settings.scanlines = toggled(m->settings.scanlines);
    // A strength of 0 means none has been chosen, so switching scanlines on fills in 50. A
    // strength already set survives turning them off and on again.
    if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct) {
    // The lower bound is 1 because 0 is reserved for "not chosen"; turning scanlines off is the
    // toggle's job.
    if (m && m->game.scanlines_offered) m->settings.scanline_strength = settings_clamp(pct, 1, 100);
}
// A strength outside 1 to 100 reads as 50, the value the toggle fills in. The stored value is not
// changed.
int32_t launcher_model_scanline_strength_pct(const LauncherModel* m) {
    const int v = m ? m->settings.scanline_strength : 0;
    return v >= 1 && v <= 100 ? v : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* m, int) {
    if (m) m->settings.frame_interp = toggled(m->settings.frame_interp);
}
// Zero stands for the display's own refresh rate and is part of the cycle, between 240 and 90. A
// rate off the list, such as 60, goes to 90.
void launcher_model_cycle_interp_fps(LauncherModel* m, int) {
    static const int seq[] = {0, 90, 120, 144, 165, 240};
    if (m) m->settings.interp_fps = next_in(m->settings.interp_fps, seq, 90);
}
const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char buf[16];
    const int v = m ? m->settings.interp_fps : 0;
    if (v == 0) return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", v);
    return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel* m, int) {
    if (m) m->settings.spu_hq = toggled(m->settings.spu_hq);
}
void launcher_model_toggle_skip_fmv(LauncherModel* m, int) {
    if (m) m->settings.skip_fmv = toggled(m->settings.skip_fmv);
}
void launcher_model_toggle_turbo_loads(LauncherModel* m, int) {
    if (m) m->settings.turbo_loads = toggled(m->settings.turbo_loads);
}
void launcher_model_toggle_rewind_enabled(LauncherModel* m, int) {
    if (m && m->game.rewind_offered) m->settings.rewind_enabled = toggled(m->settings.rewind_enabled);
}
// The Rewind rows offer only the buffers and intervals a run keeps
// (config/options/rewind_steps.h); a value off the list is shown, and
// stepped from, as the run takes it (the nearest step).
void launcher_model_cycle_rewind_depth(LauncherModel* m, int) {
    // The stored depth is snapped to a kept step before the lookup, so stepping starts from the
    // number the label shows and not from the raw setting.
    if (m && m->game.rewind_offered)
        m->settings.rewind_depth = next_in(FennrelV4::rewind_depth_kept(m->settings.rewind_depth), FennrelV4::kRewindDepths,
                                           FennrelV4::kRewindDefaultDepth);
}
const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char buf[12];
    std::snprintf(buf, sizeof buf, "%d", int(FennrelV4::rewind_depth_kept(m ? m->settings.rewind_depth : 0)));
    return buf;
}
void launcher_model_cycle_rewind_interval(LauncherModel* m, int) {
    if (m && m->game.rewind_offered)
        m->settings.rewind_interval = next_in(FennrelV4::rewind_interval_kept(m->settings.rewind_interval),
                                              FennrelV4::kRewindIntervals, FennrelV4::kRewindDefaultInterval);
}
const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char buf[12];
    std::snprintf(buf, sizeof buf, "%d", int(FennrelV4::rewind_interval_kept(m ? m->settings.rewind_interval : 0)));
    return buf;
}

// A language code in the record outranks the index. While one is set, the first step only clears
// it and selects entry 0; later steps walk the game's list and wrap at its end.
void launcher_model_cycle_language(LauncherModel* m, int) {
    if (!m || !m->game.language_labels || m->game.language_count <= 0) return;
    if (m->settings.language_code[0]) {  // off the game's list: its first language next
        m->settings.language_code[0] = '\0';
        m->settings.language = 0;
        return;
    }
    m->settings.language = (settings_clamp(m->settings.language, 0, m->game.language_count - 1) + 1) % m->game.language_count;
}
const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || !m->game.language_labels || m->game.language_count <= 0) return "";
    if (m->settings.language_code[0]) return m->settings.language_code;  // a code the game does not list
    const char* t = m->game.language_labels[settings_clamp(m->settings.language, 0, m->game.language_count - 1)];
    return t ? t : "";
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m, int) {
    if (!m) return;
    // Integer division rounds down to a multiple of 5 before the step: 12 becomes 10 and then 15.
    // From 50 the sum is 55, which the next line wraps to 0.
    int v = settings_clamp(m->settings.deadzone[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    // Both entries are written together, while the step and the label read only the first; a
    // differing second value is overwritten here.
    m->settings.deadzone[0] = m->settings.deadzone[1] = v;
}
const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%d%%", m ? settings_clamp(m->settings.deadzone[0], 0, 50) : 0);
    return buf;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_confirm_open = 0;
}

// Lists what a row can show by running its own cycle on a copy of the model, starting at the
// current value, until a label comes round again. At scale 3 in a window it emits 3x, 4x, 5x, 6x,
// 1x, 2x and returns 6. Labels of different steps must differ, since the first repeat ends the
// list.
int32_t launcher_model_each_cycle_label(const LauncherModel* m, LauncherCycleFn cycle, LauncherLabelFn label,
                                        void (*emit)(const char* text, void* user), void* user) {
    if (!m || !cycle || !label || !emit) return 0;
    // Static storage is shared by all calls, so `emit` must not call this function again, and the
    // texts it receives hold only until the next enumeration.
    static LauncherModel scratch;
    static char seen[64][64];
    // A plain struct copy: the cycle may change the copy's settings freely, but anything reached
    // through a pointer is still shared with the real model.
    scratch = *m;
    int32_t n = 0;
    // The bound matches the number of rows in `seen` and ends a cycle whose labels do not repeat
    // in time.
    for (int round = 0; round < 64; ++round) {
        const char* t = label(&scratch);
        if (!t) t = "";
        bool repeat = false;
        // Compares 63 characters because that is what a row of `seen` can hold beside its
        // terminator; a longer label would otherwise never match its stored copy.
        for (int i = 0; i < n && !repeat; ++i) repeat = std::strncmp(seen[i], t, 63) == 0;
        if (repeat) break;
        // The copy is needed because many labels return a static buffer that the next round
        // overwrites.
        copy_str(seen[n], sizeof seen[n], t);
        emit(seen[n], user);
        ++n;
        cycle(&scratch, 0);
    }
    return n;
}

}  // extern "C"
