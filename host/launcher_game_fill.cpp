#include "host/launcher_game_fill.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "config/settings/launcher_pages.h"
#include "config/settings/regional.h"
#include "core/bios/bios_backend.h"
#include "host/bios_resolution.h"
#include "host/disc_resolution.h"
#include "host/host_paths.h"
#include "host/launcher_callbacks.h"
#include "host/netplay_interface.h"
#include "host/session_state.h"
#include "host/window_icon.h"
#include "mods/mod_runtime_services.h"

namespace {

// Host-wide texts and tables the record points at; they outlive the window.
std::string* s_keybind_file = nullptr;
std::string* s_hotkey_file = nullptr;
std::string* s_artwork_folder = nullptr;
int32_t s_shortcut_codes[4] = {0, 0, 0, 0};

// Back + right stick, Back + right shoulder, Back + left shoulder.
constexpr int32_t kShortcutKeyDefaults[4] = {1272, 2040, 1528, 0};
constexpr int kMaxGamepadButton = 25;

std::string& host_text(std::string*& slot) {
    if (!slot) slot = new std::string();  // kept for the process
    return *slot;
}

// The launcher passes its user pointer along; the host's check needs none.
int disc_verify(void*, const char* disc, MarlLauncherCDiscVerify* record) { return zq_disc_verify(disc, record); }

const char* or_null(const std::string* s) { return s && !s->empty() ? s->c_str() : nullptr; }

void fill_shortcuts(MarlLauncherCGameInfo* info, const HostSessionState& s) {
    const bool direct = s.direct_shortcut >= 0 && s.direct_shortcut < 4 && s.direct_shortcut_button >= 0 &&
                        s.direct_shortcut_button <= kMaxGamepadButton;
    if (!direct && s.select_shortcuts) return;  // the launcher keeps its own defaults
    if (s.select_shortcuts)
        std::memcpy(s_shortcut_codes, kShortcutKeyDefaults, sizeof s_shortcut_codes);
    else
        std::memset(s_shortcut_codes, 0, sizeof s_shortcut_codes);
    if (direct) {
        s_shortcut_codes[s.direct_shortcut] = 1000 + (int32_t(1) << s.direct_shortcut_button);
        info->selected_host_shortcut = s.direct_shortcut + 1;
    }
    info->shortcut_key_defaults = kShortcutKeyDefaults;
    info->shortcut_codes = s_shortcut_codes;
}

}  // namespace

extern "C" {

const char* const kPsxRendererLabels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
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
    info->region_label = region_label && *region_label ? region_label : nullptr;
    info->player_count = player_count;
    info->system_name = "PLAYSTATION";
    info->system_id = "psx";
    info->hotkey_file = or_null(s_hotkey_file);
    info->keybind_file = or_null(s_keybind_file);
    info->option_word_a = 1;
    info->pad_type_choosable = pad_type_fixed ? 0 : 1;
    info->pad_type = pad_type;
    info->controller_switch = controller_switch ? 1 : 0;
    info->option_words_b[0] = 7;
    info->option_words_b[1] = 1;
    info->option_words_b[2] = 1;
    info->host_value = s.launcher_host_value;
    info->retail_bios_selectable = psx_bios_has_selectable() ? 1 : 0;
    info->option_word_c = 1;
    info->media_noun = "Disc";
    if (languages && language_count >= 1) {
        info->languages = languages;
        info->language_count = language_count;
    }
    info->disc_verify = disc_verify;
    info->disc_verify_user = nullptr;
    info->memcard_inspect = zq_memcard_inspect;
    info->renderer_labels = kPsxRendererLabels;
    info->renderer_count = offer_vulkan ? 3 : 2;
    info->netplay = nullptr;  // no online-play client in this build
    info->bios_verify = zq_bios_verify;
    info->mod_provider = FennrelV4::player_settings_wrap_provider(mod_runtime_launcher_provider());
    info->option_words_d[0] = 1;
    info->option_words_d[1] = 1;
    info->host_shortcut_labels = kPsxHostShortcutLabels;
    info->host_shortcut_count = 4;
    fill_shortcuts(info, s);
    info->range_min = 10;
    info->range_max = 50;
    info->icon_path = psx_window_icon_path(s.program_path.c_str()).c_str();
    info->offer_render_pipeline = s.offer_render_pipeline ? 1 : 0;
    // The lobby view is only wired for a title with an online-play profile,
    // which needs a netplay library this build does not have.
    info->lobby_view = nullptr;
    info->option_value = 10;
    info->disc_selection_locked = FennrelV4::regional::disc_selection_locked() ? 1 : 0;
    const std::filesystem::path& root = FennrelV4::regional::package_root();
    std::string& artwork = host_text(s_artwork_folder);
    artwork = root.empty() ? std::string() : (root / "artwork").string();
    info->artwork_folder = or_null(&artwork);
    info->runtime_switch = s.launcher_runtime_switch ? 1 : 0;
    info->closing_switches[0] = 1;
    info->closing_switches[1] = 1;
    return info->icon_path;
}

bool zq_np_launch_is_ice_hub(const MarlLauncherCNetplayLaunch* launch) {
    if (!launch || launch->hub == 0) return false;
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    return join && join->valid != 0 && join->hub != 0;
}

}  // extern "C"
