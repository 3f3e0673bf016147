#include "host/launcher_game_fill.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "core/bios/bios_backend.h"
#include "host/bios_resolution.h"
#include "host/disc_resolution.h"
#include "config/program_paths.h"
#include "host/launcher_callbacks.h"
#include "mods/netplay/netplay_interface.h"
#include "host/regional.h"
#include "host/session_state.h"
#include "host/window_icon.h"
#include "launcher/launcher_pages.h"
#include "mods/mod_runtime_services.h"

// The online-play client's table: none in this build. Weak, so that the
// test build of the program can link a scripted client in its place.
extern "C" __attribute__((weak)) const MarlLauncherCNetplayCallbacks* fennrel_launcher_netplay_client(void) {
    return nullptr;
}
// What that client adds to the finished record (its own disc check for
// online play, the files its mods need): nothing in this build.
extern "C" __attribute__((weak)) void fennrel_launcher_netplay_fill(MarlLauncherCGameInfo*) {}

namespace {

// Host-wide texts and tables the record points at; they outlive the window.
std::string* s_keybind_file = nullptr;
std::string* s_hotkey_file = nullptr;
std::string* s_artwork_folder = nullptr;
// Eight entries each: the launcher copies whole tables.
int32_t s_shortcut_pads[8] = {};
constexpr int32_t kShortcutKeys[8] = {};

// Back + right stick, Back + right shoulder, Back + left shoulder.
constexpr int32_t kShortcutPadDefaults[4] = {1272, 2040, 1528, 0};
constexpr int kMaxGamepadButton = 25;

std::string& host_text(std::string*& slot) {
    if (!slot) slot = new std::string();  // kept for the process
    return *slot;
}

const char* or_null(const std::string* s) { return s && !s->empty() ? s->c_str() : nullptr; }

void fill_shortcuts(MarlLauncherCGameInfo* info, const HostSessionState& s) {
    const bool direct = s.direct_shortcut >= 0 && s.direct_shortcut < 4 && s.direct_shortcut_button >= 0 &&
                        s.direct_shortcut_button <= kMaxGamepadButton;
    if (!direct && s.select_shortcuts) return;  // the launcher keeps its own defaults
    std::memset(s_shortcut_pads, 0, sizeof s_shortcut_pads);
    if (s.select_shortcuts) std::memcpy(s_shortcut_pads, kShortcutPadDefaults, sizeof kShortcutPadDefaults);
    if (direct) {
        s_shortcut_pads[s.direct_shortcut] = 1000 + (int32_t(1) << s.direct_shortcut_button);
        info->shortcut_index = s.direct_shortcut + 1;
    }
    info->default_shortcut_keys = kShortcutKeys;
    info->default_shortcut_pads = s_shortcut_pads;
}

}  // namespace

extern "C" {

const char* const kPsxRendererLabels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
// The internal-resolution choices the launcher offers: the game's own
// resolution (0) and fixed scales, as resolution codes.
const char* const kPsxResolutionLabels[8] = {"Game default", "1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const int32_t kPsxResolutionValues[8] = {0, -101, -102, -103, -104, -105, -106, -108};
const char* const kPsxHostShortcutLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

void zq_vui_set_sidecar_paths(const char* program_path) {
    const std::filesystem::path dir = exe_dir_from_argv(program_path ? program_path : "");
    host_text(s_keybind_file) = (dir / "keybinds.ini").string();
    host_text(s_hotkey_file) = (dir / "config.ini").string();
}

const char* zq_fill_psx_launcher_game_info(MarlLauncherCGameInfo* info, const char* title, const char* region_label,
                                           int player_count, int offer_vulkan, int pad_type_fixed,
                                           int controller_switch, int pad_type, const char* const* languages,
                                           int language_count) {
    if (!info) return nullptr;
    const HostSessionState& s = host_session();
    info->title = title && *title ? title : nullptr;
    info->region = region_label && *region_label ? region_label : nullptr;
    info->player_count = player_count;
    info->system_name = "PLAYSTATION";
    info->system_id = "psx";
    info->config_path = or_null(s_hotkey_file);
    info->keybinds_path = or_null(s_keybind_file);
    info->pad_mode_offered = 1;
    info->per_player_pad_mode = pad_type_fixed ? 0 : 1;
    info->default_pad_mode = pad_type;
    info->player_tabs_hidden = controller_switch ? 1 : 0;
    info->aspect_mask = 7;
    info->window_size_offered = 1;
    info->renderer_offered = 1;
    // The run takes these from the launcher's record: vsync and frame
    // interpolation as settings.toml keys, the shader as [video] post_shader.
    info->vsync_offered = 1;
    info->frame_interp_offered = 1;
    info->shader_offered = 1;
    info->internal_resolution_offered = 1;
    // The verified high-quality SPU mix ("High-quality SPU", [audio] spu_hq).
    info->spu_hq_offered = 1;
    // Rewind on, its buffer and interval ([rewind] enabled, depth, interval).
    info->rewind_offered = 1;
    info->internal_resolution_labels = kPsxResolutionLabels;
    info->internal_resolution_values = kPsxResolutionValues;
    info->internal_resolution_count = 8;
    info->internal_resolution_note = "The OpenGL renderer draws at this scale.";
    info->bios_offered = host_bios_choice_offered(s.program_path) ? 1 : 0;
    info->shared_deadzone = 1;
    info->media_noun = "Disc";
    if (languages && language_count >= 1) {
        info->language_labels = languages;
        info->language_count = language_count;
    }
    info->disc_verify = zq_disc_verify;
    info->memcard_inspect = zq_memcard_inspect;
    info->renderer_labels = kPsxRendererLabels;
    info->renderer_count = offer_vulkan ? 3 : 2;
    // No online-play client in this build (the table is null and the
    // online screens stay closed); a test build links a scripted one.
    info->netplay_callbacks = fennrel_launcher_netplay_client();
    info->netplay_offered = info->netplay_callbacks ? 1 : 0;
    info->bios_verify = zq_bios_verify;
    info->mod_provider = FennrelV4::player_settings_wrap_provider(mod_runtime_launcher_provider());
    // The mod runtime keeps which features the player shows in Quick Mods
    // (state.toml), so the mods page offers that choice.
    info->quick_mods_offered = info->mod_provider ? 1 : 0;
    info->host_shortcuts_offered = 1;
    info->host_shortcut_labels = kPsxHostShortcutLabels;
    info->host_shortcut_count = 4;
    fill_shortcuts(info, s);
    info->fast_forward_min = 10;
    info->fast_forward_max = 50;
    info->fast_forward_default = 10;
    info->icon_path = psx_window_icon_path(s.program_path.c_str()).c_str();
    info->render_pipeline_offered = s.offer_render_pipeline ? 1 : 0;
    // The netplay-view hook is only wired for a title with an online-play
    // profile, which needs a netplay library this build does not have.
    info->netplay_view_changed = nullptr;
    info->disc_selection_locked = FennrelV4::regional::disc_selection_locked() ? 1 : 0;
    const std::filesystem::path& root = FennrelV4::regional::package_root();
    std::string& artwork = host_text(s_artwork_folder);
    artwork = root.empty() ? std::string() : (root / "artwork").string();
    info->artwork_folder = or_null(&artwork);
    info->conceal_mod_features = s.launcher_runtime_switch ? 1 : 0;
    info->linear_filter_hidden = 1;
    info->replay_recording_offered = 1;
    info->widescreen_offered = 0;
    if (info->netplay_callbacks) fennrel_launcher_netplay_fill(info);
    return info->icon_path;
}

bool zq_np_launch_is_ice_hub(const MarlLauncherCNetplayLaunch* launch) {
    if (!launch || launch->hub == 0) return false;
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    return join && join->valid != 0 && join->hub != 0;
}

}  // extern "C"
