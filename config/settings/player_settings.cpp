/*
 * Carries player settings between settings.toml, the table the launcher shows and the option
 * values the run uses. player_settings_baseline takes a snapshot of the present values as text;
 * player_settings_configure makes it the current table and lays the file's values over it.
 * player_settings_merge copies the file's settings into a record, and the apply functions turn
 * text back into host_option_values without touching the current table. Configure has to come
 * before merge and before a relative card folder is resolved, since both use the path it stores.
 * The baseline shows the run without the player only if taken before the player's values are
 * applied.
 */
#include "config/settings/player_settings.h"

#include <cmath>
#include <cstdlib>

#include "config/host_option_values.h"
#include "config/ir_presets.h"
#include "config/options/option_layers.h"
#include "config/settings/player_registry.h"
#include "gpu/gpu_device.h"
#include "config/texture_window_batching.h"

namespace FennrelV4 {

namespace {

// Written only by player_settings_configure; the merge and the card folder read it, and until then
// it is empty.
std::filesystem::path g_settings_path;
// Maps a setting's id to its text. player_settings_current hands out this object itself, so a
// change made by one caller is seen by the others.
PlayerSettingValues g_current;
std::string g_last_error;

const char* yes_no(int v) { return v ? "true" : "false"; }

std::string resolution_text(int code) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.token;
    return std::to_string(code);
}

// The validated number as an int. Validation has checked that the text is a
// whole number inside the row's range, so "1e1" gives 10, not the 1 that its
// leading digits would.
int whole(const std::string& text) { return static_cast<int>(player_setting_number(text)); }

}  // namespace

const std::filesystem::path& player_settings_path() { return g_settings_path; }
PlayerSettingValues& player_settings_current() { return g_current; }
std::string& player_settings_last_error() { return g_last_error; }

PlayerSettingValues player_settings_baseline(bool fast_boot, bool bios_hle, bool bios_hle_keep_intro,
                                             int32_t audio_buffer_ms, const std::filesystem::path& memcard_dir) {
    const HostOptionValues& h = host_option_values;
    PlayerSettingValues m;
    // The word choices here are the reverse of those in apply_registry_rows, so a new value needs
    // both places changed. The last word also stands for any number past the ones tested.
    m["video.antialiasing_mode"] = h.aa_mode == 0 ? "off" : h.aa_mode == 1 ? "fxaa" : "fxaa_hq";
    m["video.bloom"] = player_setting_text(h.bloom_strength);
    m["video.post_shader"] = h.pfx_chain_file;
    // The option is held in thousandths: 1500 gives "1.5". Dividing by 1000.0 rather than 1000
    // keeps the fraction.
    m["video.supersample"] = player_setting_text(h.supersample_milli_requested / 1000.0);
    m["video.pgxp_tolerance"] = player_setting_text(h.pgxp_tolerance);
    m["video.pgxp_position_fallback"] = yes_no(h.pgxp_position_fallback);
    m["video.pgxp_preserve_projection"] = yes_no(h.pgxp_preserve_projection);
    m["video.pgxp_depth_buffer"] = yes_no(h.pgxp_depth_buffer);
    m["video.fmv_chroma_smoothing"] = yes_no(h.movie_chroma_smoothing);
    m["video.fmv_crop_to_picture"] = yes_no(h.crop_movies);
    m["video.texture_lod"] = h.texture_mipmaps == 0 ? "off" : "mipmap";
    m["video.anisotropic_filtering"] = player_setting_text(h.anisotropic_level);
    m["video.accurate_blending"] = yes_no(h.accurate_blending);
    m["video.dithering"] = h.dithering == 0 ? "off" : h.dithering == 1 ? "on" : "fine";
    m["video.pgxp_color_correction"] = yes_no(h.pgxp_colour_correction);
    m["video.pgxp_seam"] = h.pgxp_seam_correction == 0 ? "off" : h.pgxp_seam_correction == 1 ? "fine" : "wide";
    m["video.pgxp_depth_threshold"] = player_setting_text(h.pgxp_depth_threshold);
    m["video.texture_window_batching"] = yes_no(h.texture_window_batching);
    m["video.frame_generation_method"] = h.smooth_motion_method ? "reprojection" : "redraw";
    // 0: no floor of the player's (the game's, else automatic resolution's own).
    m["video.dynamic_resolution_min"] = h.auto_resolution_floor ? resolution_text(h.auto_resolution_floor) : "";
    m["video.match_display_max_lines"] = player_setting_text(h.display_match_ceiling);
    m["video.supersample_disable_at_lines"] = player_setting_text(h.supersample_off_height);
    m["video.geometry_correction"] = yes_no(h.pgxp_vertex_correction);
    m["video.perspective_texturing"] = yes_no(h.perspective_correct_textures);
    // This value and the audio buffer length come from the arguments, as the apply functions hand
    // them back through out-parameters instead of host_option_values.
    m["runtime.bios_hle_keep_intro"] = yes_no(bios_hle_keep_intro);
    m["audio.buffer_ms"] = std::to_string(audio_buffer_ms);
    m["controller.anti_deadzone"] = player_setting_text(h.analog_anti_dead_zone);
    m["controller.experimental_jogcon_force_feedback_invert"] = yes_no(h.invert_jogcon_ffb);
    m["controller.select_shortcuts"] = yes_no(h.fallback_select_shortcuts);
    m["runtime.gpu_draw_timing"] = yes_no(gpu_draw_timing());
    m["video.fov_scale"] = player_setting_text(h.projection_scale);
    m["video.fast_boot"] = yes_no(fast_boot);
    m["video.bios_hle"] = yes_no(bios_hle);
    m["video.low_latency_input"] = yes_no(h.resample_before_present);
    m["memcard.dir"] = memcard_dir.string();
    m["controller.mouse_sensitivity"] = player_setting_text(h.mouse_sensitivity);
    m["controller.mouse_capture"] = yes_no(h.capture_mouse);
    return m;
}

void player_settings_configure_one(const UserSettings& record, const std::string& id) {
    std::string text;
    // Without a value in the record the baseline entry stays. The text is laid down as the record
    // holds it; the check against the row is made in apply_registry_rows.
    if (player_setting_typed_get(record, id, text)) g_current[id] = text;
}

std::string player_settings_card_folder(const std::string& text) {
    // An empty text stays empty, which player_settings_configure takes as no folder given;
    // resolving it would turn it into the settings folder.
    if (text.empty()) return text;
    std::filesystem::path dir(text);
    if (dir.is_relative()) dir = g_settings_path.parent_path() / dir;
    // With the settings file in /opt/game, "." has become "/opt/game/." and is now "/opt/game/";
    // the step below removes the last separator. This works on the text alone: links are not
    // followed and the folder need not exist.
    dir = dir.lexically_normal();
    // A root such as "/" has no relative part and is kept, since it is nothing but its separator.
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    return dir.string();
}

void player_settings_configure(const std::filesystem::path& settings_path, PlayerSettingValues baseline) {
    g_settings_path = settings_path;
    g_current = std::move(baseline);
    // The memory-card folder the run resolved (settings.toml's, kept there
    // relative to the executable's folder and "." for that folder itself,
    // or --memcard-dir's): the row names the folder the cards come from,
    // the same text whichever layer gave it.
    const std::string run_folder = player_settings_card_folder(g_current["memcard.dir"]);
    const UserSettings record = load_user_settings(g_settings_path);
    // These loops may overwrite the memcard.dir entry with the file's text, which is why
    // run_folder is taken before them.
    for (const auto& row : kExistingPlayerSettings) player_settings_configure_one(record, player_setting_id(row));
    for (const auto& row : kExtraPlayerSettings) player_settings_configure_one(record, player_setting_id(row));
    // The run's folder wins over the file's, so a folder from the command line is still shown.
    // Only when the run gave none is the file's used, brought to the same form.
    g_current["memcard.dir"] = run_folder.empty() ? player_settings_card_folder(g_current["memcard.dir"]) : run_folder;
    g_last_error.clear();
}

bool player_settings_merge(UserSettings& record) {
    const UserSettings file = load_user_settings(g_settings_path);
    if (file.read_error) return false;
    // These four are copied with their has flags, so one the file leaves unset becomes unset in
    // the record too. The rows carried below differ: where the file has no value, the record keeps
    // its own.
    record.has_adaptive_view = file.has_adaptive_view;
    record.adaptive_view = file.adaptive_view;
    record.has_timing_mode = file.has_timing_mode;
    record.timing_mode = file.timing_mode;
    record.has_extra_early = file.has_extra_early;
    record.extra_early = file.extra_early;
    record.has_extra_late = file.has_extra_late;
    record.extra_late = file.extra_late;
    auto carry = [&](const PlayerSettingSpec& row) {
        const std::string id = player_setting_id(row);
        std::string text;
        if (player_setting_typed_get(file, id, text)) player_setting_typed_set(record, id, text);
    };
    for (const auto& row : kExistingPlayerSettings) carry(row);
    for (const auto& row : kExtraPlayerSettings) carry(row);
    return true;
}

namespace {

// The registry's rows whose value game.toml gives the host's option values
// (what the run takes, and the launcher shows, while the player has set
// none). The others' game.toml values go to the run settings and the
// subsystems that own them.
constexpr const char* kGameBaselineRows[] = {
    "video.fmv_crop_to_picture", "video.fmv_chroma_smoothing", "video.texture_window_batching", "video.texture_lod",
    "video.anisotropic_filtering", "video.accurate_blending", "video.dithering", "video.pgxp_tolerance",
    "video.pgxp_position_fallback", "video.pgxp_depth_buffer", "video.pgxp_color_correction", "video.pgxp_seam",
    "video.pgxp_depth_threshold", "video.antialiasing_mode", "video.frame_generation_method", "video.bloom",
    "video.post_shader", "video.supersample", "video.geometry_correction", "video.perspective_texturing",
    "video.dynamic_resolution_min",
};

// Applies the record's values of the registry's rows. A value of the
// player's is checked against its row and marks the rows that remember a
// choice of the player's; game.toml's values come checked by its reader.
void apply_registry_rows(const UserSettings& record, bool player, bool& bios_hle_keep_intro,
                         int32_t& audio_buffer_ms) {
    HostOptionValues& h = host_option_values;
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        const std::string id = player_setting_id(row);
        const auto it = record.registry_values.find(id);
        // A skipped row leaves the option as it stands, so a refused value of the player's falls
        // back to what the game or the host had set, not to zero.
        if (it == record.registry_values.end() || (player && !player_setting_valid(row, it->second))) continue;
        const std::string& t = it->second;
        const bool yes = t == "true";
        // In this chain the last word of a choice row takes whatever the tests before it did not
        // match, so "fxaa_hq" gives 2. For supersample, adding 0.5 before the cut to int rounds to
        // the nearest thousandth: 1.5 gives 1500.5 and so 1500, and a product just under a whole
        // number does not lose one. The result goes to both the requested and the in-use value.
        if (id == "video.antialiasing_mode") h.aa_mode = t == "off" ? 0 : t == "fxaa" ? 1 : 2;
        else if (id == "video.bloom") h.bloom_strength = static_cast<float>(player_setting_number(t));
        else if (id == "video.post_shader") h.pfx_chain_file = t;
        else if (id == "video.supersample")
            h.supersample_milli_requested = h.supersample_milli_in_use =
                static_cast<int>(player_setting_number(t) * 1000 + 0.5);
        else if (id == "video.pgxp_tolerance")
            h.pgxp_tolerance = static_cast<float>(player_setting_number(t)), h.pgxp_tolerance_player = player;
        else if (id == "video.pgxp_position_fallback")
            h.pgxp_position_fallback = yes, h.pgxp_position_fallback_player = player;
        else if (id == "video.pgxp_preserve_projection") h.pgxp_preserve_projection = yes;
        else if (id == "video.pgxp_depth_buffer") h.pgxp_depth_buffer = yes;
        else if (id == "video.fmv_chroma_smoothing") h.movie_chroma_smoothing = yes;
        else if (id == "video.fmv_crop_to_picture") h.crop_movies = yes;
        else if (id == "video.accurate_blending") h.accurate_blending = yes;
        else if (id == "video.pgxp_color_correction") h.pgxp_colour_correction = yes;
        else if (id == "video.texture_lod") h.texture_mipmaps = t == "off" ? 0 : 1;
        else if (id == "video.anisotropic_filtering") h.anisotropic_level = whole(t);
        else if (id == "video.match_display_max_lines") h.display_match_ceiling = whole(t);
        else if (id == "video.supersample_disable_at_lines") h.supersample_off_height = whole(t);
        else if (id == "controller.anti_deadzone") h.analog_anti_dead_zone = whole(t);
        else if (id == "video.dithering") h.dithering = t == "off" ? 0 : t == "on" ? 1 : 2;
        else if (id == "video.pgxp_seam") h.pgxp_seam_correction = t == "off" ? 0 : t == "fine" ? 1 : 2;
        else if (id == "video.pgxp_depth_threshold") h.pgxp_depth_threshold = static_cast<float>(player_setting_number(t));
        else if (id == "video.texture_window_batching") {
            // Both the option value and the renderer are told; changing only the first would let
            // player_settings_baseline report a value the renderer was not given.
            h.texture_window_batching = yes;
            gl_renderer_set_texture_window_batching(yes);
        } else if (id == "video.frame_generation_method") h.smooth_motion_method = t == "redraw" ? 0 : 1;
        else if (id == "video.dynamic_resolution_min") ir_parse_text(t, h.auto_resolution_floor);
        else if (id == "video.geometry_correction")
            h.pgxp_vertex_correction = yes, h.pgxp_vertex_correction_player = true;
        else if (id == "video.perspective_texturing")
            h.perspective_correct_textures = yes, h.perspective_correct_textures_player = true;
        else if (id == "runtime.bios_hle_keep_intro") bios_hle_keep_intro = yes;
        else if (id == "runtime.gpu_draw_timing") gpu_set_draw_timing(yes);
        else if (id == "audio.buffer_ms") audio_buffer_ms = whole(t);
        else if (id == "controller.experimental_jogcon_force_feedback_invert") h.invert_jogcon_ffb = yes;
        else if (id == "controller.select_shortcuts")
            h.fallback_select_shortcuts = h.fallback_select_permission ? yes : 0;
    }
}

}  // namespace

void apply_extra_player_settings(const UserSettings& record, bool& bios_hle_keep_intro, int32_t& audio_buffer_ms) {
    // Passing true makes each value pass player_setting_valid before use. The Select shortcuts row
    // reads fallback_select_permission as it stands, so the game's permission has to be in place
    // by then.
    apply_registry_rows(record, true, bios_hle_keep_intro, audio_buffer_ms);
}

void apply_player_setting_layers(const ResolvedOptions& resolved, bool& bios_hle_keep_intro,
                                 int32_t& audio_buffer_ms) {
    constexpr size_t game = size_t(OptionLayer::game_toml), player = size_t(OptionLayer::settings_toml);
    HostOptionValues& h = host_option_values;
    // The game's Select shortcuts bound the player's: they can be turned
    // off, never on where the game has none.
    if (const ResolvedOption* o = resolved.find("controller.select_shortcuts"))
        h.fallback_select_shortcuts = h.fallback_select_permission =
            o->given[game] ? o->layer_text[game] == "true" : option_default_on("controller.select_shortcuts");
    // Only registry_values of these two records is filled, so both layers can go through
    // apply_registry_rows. A row that a layer does not give is left out and changes nothing.
    UserSettings from_game, from_player;
    for (const char* id : kGameBaselineRows)
        if (const ResolvedOption* o = resolved.find(id); o && o->given[game]) from_game.registry_values[id] = o->layer_text[game];
    // The player's pass looks at the whole extra list, whereas the game's is held to
    // kGameBaselineRows; the fixed rows are not applied here.
    for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
        const std::string id = player_setting_id(row);
        if (const ResolvedOption* o = resolved.find(id); o && o->given[player])
            from_player.registry_values[id] = o->layer_text[player];
    }
    apply_registry_rows(from_game, false, bios_hle_keep_intro, audio_buffer_ms);
    // Runs second, so that the player's value replaces the game's in the same option. Select
    // shortcuts are bound by the permission written at the top: where that is 0, the player's
    // "true" still gives 0.
    apply_registry_rows(from_player, true, bios_hle_keep_intro, audio_buffer_ms);
}

}  // namespace FennrelV4
