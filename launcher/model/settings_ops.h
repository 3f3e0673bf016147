// The settings pages' operations on the model's settings copy: cycles,
// toggles, setters and the labels they show (launcher/model/settings_ops.cpp).
#pragma once

#include <cstdint>

#include "launcher/model/model.h"

extern "C" {

// Gives the settings pages a C-linkage set of functions that all work through a LauncherModel
// pointer. Functions that change a setting take the model as mutable, while the label, count and
// query functions take it as const, so drawing a page needs no write access. Many cycles and
// toggles carry an unnamed int purely to share the LauncherCycleFn shape, which lets a page keep
// them in one table or hand them to launcher_model_each_cycle_label. That function pairs a cycle
// with its label and reports the texts through a callback, leaving the caller's model as it was.
typedef void (*LauncherCycleFn)(LauncherModel* model, int unused);
// The model is const here, so a label can be read between two cycle steps without disturbing the
// setting being stepped. The caller passes no buffer and gets a bare pointer, so the text is not
// the caller's to free or edit.
typedef const char* (*LauncherLabelFn)(const LauncherModel* model);

void launcher_model_cycle_scale(LauncherModel* m, int);
// The int is the value to set, unlike the ignored one in the cycle above. Both have the same C
// type, so the compiler accepts a setter where a LauncherCycleFn is wanted; keep setters out of
// cycle tables.
void launcher_model_set_scale(LauncherModel* m, int scale);
const char* launcher_model_scale_label(const LauncherModel* m);
void launcher_model_cycle_fullscreen(LauncherModel* m, int);
void launcher_model_set_fullscreen(LauncherModel* m, int mode);
void launcher_model_toggle_fullscreen(LauncherModel* m, int);
const char* launcher_model_fullscreen_label(const LauncherModel* m);
void launcher_model_toggle_filter(LauncherModel* m, int);
void launcher_model_cycle_scaling_filter(LauncherModel* m, int);
const char* launcher_model_scaling_filter_label(const LauncherModel* m);
void launcher_model_toggle_affine_filter(LauncherModel* m, int);
void launcher_model_toggle_frame_blend(LauncherModel* m, int);
void launcher_model_set_run_ahead(LauncherModel* m, int frames);
void launcher_model_toggle_widescreen(LauncherModel* m, int);
// The video panel's Widescreen tick: the game's widescreen switch when it
// offers one, else its 16:9 aspect (the choice the run reads). Offered: 1
// when either exists; on: 1 when the choice is 16:9 / widescreen.
int launcher_model_widescreen_tick_offered(const LauncherModel* m);
int launcher_model_widescreen_tick_on(const LauncherModel* m);
void launcher_model_set_widescreen_tick(LauncherModel* m, int on);
void launcher_model_toggle_adaptive_view(LauncherModel* m, int);
int launcher_model_aspect_offered(const LauncherModel* m, int kind);
void launcher_model_cycle_view_mode(LauncherModel* m, int);
const char* launcher_model_aspect_label(const LauncherModel* m);
const char* launcher_model_view_mode_label(const LauncherModel* m);
void launcher_model_cycle_aspect(LauncherModel* m, int);
void launcher_model_cycle_display_layout(LauncherModel* m, int);
const char* launcher_model_display_layout_label(const LauncherModel* m);
// The int is a step relative to the current value and matters here, although the signature also
// matches LauncherCycleFn. The same holds for launcher_model_volume_delta.
void launcher_model_ws_cells_delta(LauncherModel* m, int delta);
const char* launcher_model_ws_cells_label(const LauncherModel* m);
void launcher_model_cycle_freq(LauncherModel* m, int);
const char* launcher_model_freq_label(const LauncherModel* m);
void launcher_model_volume_delta(LauncherModel* m, int delta);
void launcher_model_cycle_window_size(LauncherModel* m, int);
const char* launcher_model_window_size_label(const LauncherModel* m);
void launcher_model_set_vsync(LauncherModel* m, int mode);
void launcher_model_cycle_vsync(LauncherModel* m, int);
void launcher_model_toggle_vsync(LauncherModel* m, int);
const char* launcher_model_vsync_label(const LauncherModel* m);
void launcher_model_cycle_supersampling(LauncherModel* m, int);
const char* launcher_model_supersampling_label(const LauncherModel* m);
void launcher_model_cycle_aa(LauncherModel* m, int);
const char* launcher_model_aa_label(const LauncherModel* m);
void launcher_model_toggle_texture_filter(LauncherModel* m, int);
const char* launcher_model_texture_filter_label(const LauncherModel* m);
void launcher_model_cycle_fmv_filter(LauncherModel* m, int);
const char* launcher_model_fmv_filter_label(const LauncherModel* m);
void launcher_model_set_shader_path(LauncherModel* m, const char* path);
void launcher_model_clear_shader_path(LauncherModel* m);
int32_t launcher_model_screen_kind_count(const LauncherModel* m);
// The index selects one kind out of the number given by launcher_model_screen_kind_count, so ask
// for the count on the same model before walking the names.
const char* launcher_model_screen_kind_name(const LauncherModel* m, int index);
void launcher_model_cycle_screen_kind(LauncherModel* m, int);
void launcher_model_set_screen_kind(LauncherModel* m, int index);
const char* launcher_model_screen_kind_label(const LauncherModel* m);
void launcher_model_toggle_scanlines(LauncherModel* m, int);
// Strength crosses this interface as a whole-number percentage in both directions, so a slider can
// feed the getter's result straight back into the setter.
void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct);
int32_t launcher_model_scanline_strength_pct(const LauncherModel* m);
void launcher_model_toggle_frame_interp(LauncherModel* m, int);
void launcher_model_cycle_interp_fps(LauncherModel* m, int);
const char* launcher_model_interp_fps_label(const LauncherModel* m);
void launcher_model_toggle_spu_hq(LauncherModel* m, int);
void launcher_model_toggle_skip_fmv(LauncherModel* m, int);
void launcher_model_toggle_turbo_loads(LauncherModel* m, int);
void launcher_model_toggle_rewind_enabled(LauncherModel* m, int);
void launcher_model_cycle_rewind_depth(LauncherModel* m, int);
const char* launcher_model_rewind_depth_label(const LauncherModel* m);
void launcher_model_cycle_rewind_interval(LauncherModel* m, int);
const char* launcher_model_rewind_interval_label(const LauncherModel* m);
void launcher_model_cycle_language(LauncherModel* m, int);
const char* launcher_model_language_label(const LauncherModel* m);
void launcher_model_cycle_deadzone_pct(LauncherModel* m, int);
const char* launcher_model_deadzone_pct_label(const LauncherModel* m);
void launcher_model_cancel_restore_defaults(LauncherModel* m);

// Emits every label a cycle can show, on a scratch copy of the model (the
// model itself is not changed); at most 64. Returns how many were emitted.
int32_t launcher_model_each_cycle_label(const LauncherModel* model, LauncherCycleFn cycle, LauncherLabelFn label,
                                        void (*emit)(const char* text, void* user), void* user);

// The mouse (sensitivity 0.01..0.5; which 0 left, 1 right, 2 middle; -1
// unbinds) and the gyroscope (sensitivity 0.25..4).
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value);
// The mouse toggles lack the trailing int, so they do not fit LauncherCycleFn and have to be
// called directly instead of through a table of cycles.
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button);
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value);
// A player's button maps in the settings record back to the game's defaults
// (unbound without them).
void launcher_model_reset_player_bindings(LauncherModel* m, int player);

}
