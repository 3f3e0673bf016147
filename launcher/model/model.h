// The launcher's whole state: one flat record built from the host's game
// description and settings, edited by the launcher's operations and
// committed back into the caller's settings record when the launcher ends.
// Operations take the model first and ignore a null model; texts are fixed
// arrays, filled with truncation and always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/records.h"
#include "launcher/start_entries.h"

extern "C" {

enum LauncherView : int32_t {
    LAUNCHER_VIEW_DASHBOARD = 0,
    LAUNCHER_VIEW_SETTINGS = 1,
    LAUNCHER_VIEW_CONTROLLERS = 2,
    LAUNCHER_VIEW_NETPLAY = 3,
    LAUNCHER_VIEW_MODS = 4,
    LAUNCHER_VIEW_ASSIST = 5,
    LAUNCHER_VIEW_CREDITS = 6,
    LAUNCHER_VIEW_LOBBY = 7,
    LAUNCHER_VIEW_NETPLAY_MODE = 8,
    LAUNCHER_VIEW_ONLINE = 9,
};

struct LauncherPadMode {
    int32_t value;
    const char* label;
    int32_t buttons;
};

// The constant per-console descriptor.
struct LauncherSystemProfile {
    const char* id;
    const char* system_name;
    int32_t pad_button_count;
    const char* pad_image;
    const char* pad_analog_image;
    const char* pad_digital_image;
    int32_t max_players;
    int32_t source_count;
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t gamepad_profile;
    int32_t pak_ports;
    int32_t dashboard_tabbed;
    int32_t card_layout;
    int32_t cards_per_tab;
    int32_t ws_cells_offered;
    int32_t disc_media;
    uint32_t hotkey_mask;
    const char* const* screen_kind_names;
    int32_t screen_kind_count;
    const char* const* media_patterns;
    int32_t media_pattern_count;
    const char* media_picker_label;
    const char* const* renderer_labels;
    int32_t sample_rate_hidden;
    const char* brand_image;
    const char* wordmark_image;
    int32_t start_from_offered;
};

enum { LAUNCHER_PROFILE_COUNT = 11 };

// What the game's transfer-pak callback tells of the cartridge in a port.
struct LauncherPakInfo {
    int32_t first_word;
    char title[96];
    char save_label[32];
    char save_id[16];
    int32_t kind;
};
static_assert(sizeof(LauncherPakInfo) == 152, "the transfer-pak record is 152 bytes");
const LauncherSystemProfile* launcher_system_profiles(void);

// What the online-play screens keep between frames (the client holds the
// rest).
struct LauncherNetplayState {
    int32_t mode;  // 1 LAN / Direct IP, 2 online, 0 not chosen
    char status[160];
    int32_t list_requested;
    int32_t selected_lobby;  // -1 none
    int32_t joined_lan;
    char joined_address[96];
    char shown_address[64];
    char preferred_address[64];
    MarlLauncherCNpHostAddress host_addresses[8];
    int32_t host_address_count;
    char room_password[64];
    int32_t password_prompt_open;  // "Join Lobby"
    int32_t host_open;             // "Host Lobby"
    int32_t direct_open;           // "Join Direct"
    char direct_ip[64];
    char direct_port[16];
    char direct_password[64];
    int32_t settings_open;         // "Lobby Settings"
    int32_t mods_open;             // "Lobby Mods"
    int32_t network_open;          // "Network Settings"
    int32_t name_open;             // "Player Name"
    int32_t name_prompted;
    int32_t moderation_open;       // "Ignored & Blocked"
    int32_t report_open;           // "Report Message"
    char report_message_id[40];
    char report_author[64];
    int32_t report_reason;
    char report_note[512];
    char report_error[160];
    char name_editor[64];
    char name_error[160];
    char host_error[160];
    char url_editor[256];
    char host_port[16];
    char host_password[64];
    int32_t lobby_kind;  // 0 one console, 1 two consoles
    int32_t input_delay;
    int32_t manual_delay;
    int32_t input_prediction;
    int32_t manual_prediction;
    int32_t rollback;
    char match_relay[200];
    int32_t public_queried;
    char lobby_chat[256];
    uint32_t lobby_chat_serial;
    int32_t lobby_chat_focus;
    char server_chat[256];
    uint32_t server_chat_serial;
    int32_t server_chat_focus;
    int32_t first_visit_done;
    int32_t match_offer_shown;
    int32_t automatch_open;  // "Automatch": the queue choice
    char signin_error[160];  // a sign-in that could not start
};

struct LauncherModel {
    // 1. Game copy: the host's record (it outlives the launcher run) and
    // the values normalised from it.
    MarlLauncherCGameInfo game;
    int32_t has_game;
    char title[128];
    char region[32];
    int32_t player_count;
    const char* media_noun;
    int32_t shortcut_index;  // 0-based, -1 none
    int32_t default_shortcut_keys[8];
    int32_t default_shortcut_pads[8];
    char user_folder[512];
    char cache_name[128];

    // 2. Setup and job state.
    char built_exe[512];
    int32_t setup_open;
    int32_t bios_confirm_open;
    int32_t toolchain_ready;
    int32_t setup_built;  // a build succeeded while the launcher was open
    int32_t tools_step_passed;
    int32_t auto_download;
    int32_t update_available;
    int32_t keep_current_toolchain;
    char toolchain_zip[512];
    int32_t return_to_setup;
    int32_t old_bios_saved;
    char old_bios_path[512];
    char pending_bios_path[512];
    int32_t refused_by_setup;
    int32_t play_prompt_open;  // "BIOS not ready to Play"
    int32_t pgo_confirm_open;
    int32_t fmv_confirm_open;
    char toolchain_current[64];  // installed and offered toolchain versions
    char toolchain_latest[64];
    char toolchain_note[256];  // the host's repair hint while the tools are missing
    int32_t job_running;
    int32_t mod_install_running;  // a package installs on its own thread (mods page)
    float spinner;
    float progress;
    char job_title[128];
    char job_status[256];
    char job_error[256];

    // 3. Password text.
    char password[128];

    // 4. Memory-card summaries (bit n of the mask: save block n + 1 in use).
    uint16_t card_used[2];
    int32_t card_valid[2];
    int32_t card_inspected[2];
    // Why a run would refuse the card file of each slot (empty: it takes it).
    char card_refusal[2][160];
    int32_t card_fresh[2];  // just created, known empty

    // 5. Dashboard tabs, accessory ports and the other consoles' extras.
    int32_t player_tab;  // 0..7
    int32_t card_tab;    // 0..1
    LauncherPakInfo pak_info[4];
    int32_t pak_loaded[4];
    int32_t zapper_mouse;
    int32_t zapper_crosshair;
    int32_t msu1_patch_pending;
    int32_t msu1_patch_done;
    char rom_patch_message[256];
    char shader_message[256];  // why the last shader chosen was not kept, or why the stored one does not load; or empty

    // 7. System profile.
    const LauncherSystemProfile* profile;

    // 8. Media.
    int32_t has_media;
    char media_path[512];
    char file_name[128];
    char size_text[48];
    int32_t verdict;  // 0 none, 1 verified, 2 not verified, 3 wrong, 4 not recognized, 5 archive, 6 unreadable
    char sha256[65];
    char sha1[41];
    char crc32[9];
    int32_t crc_match, sha256_match, sha1_match;
    char identified[128];
    char explanation[1024];
    char remembered_gone[1024];  // the remembered disc, when it no longer opens
    char prepared_path[512];
    char prepared_sha1[41];
    int32_t confirmed;

    // 9. Disc roster.
    const MarlLauncherCDisc* roster;
    int32_t roster_count;
    int32_t disc_selected;  // -1 none
    char disc_paths[8][512];
    char disc_labels[8][32];

    // 10. Disc verdict: the host's last disc check as it answered it
    // (verdict 0 none, 1 ok, 2 warning, 3 refused); the regional take stays
    // set once a check reported it.
    MarlLauncherCDiscVerify disc;
    int32_t regional_take;
    char disc_reveal[256];
    int32_t disc_reveal_count;
    // Said under the disc check when a picked image was filed under another
    // disc's row than the selected one ("Disc 2 (SLUS-00002): ...").
    char disc_placed[192];

    // 11. Media lock and artwork.
    int32_t disc_selection_locked;
    const char* artwork_folder;
    int32_t has_artwork;

    // 12, 13. Settings copy and the game's defaults.
    MarlLauncherCSettings settings;
    MarlLauncherCSettings defaults;
    int32_t has_defaults;
    int32_t restore_confirm_open;

    // 14. Interface state.
    int32_t settings_file_in_use;
    int32_t view;
    int32_t action;  // 0 none, 1 play, 2 close, 3 relaunch
    int32_t config_page;
    int32_t start_from_offered;
    LauncherStartEntry entries[LAUNCHER_START_ENTRIES];
    int32_t entry_count;
    LauncherStartSummary summary;
    int32_t chosen;  // the selected start entry, -1 power-on
    int32_t launch_state;  // 0 idle, 1 requested, 2 announced, 3 launching or launched

    // 15. Online-play state.
    char lobby_display_name[64];
    char lobby_url[256];
    char lobby_name[96];
    char preferred_port[16];
    char public_address[64];
    char local_address[64];
    char local_port[16];
    int32_t room_size;
    int32_t lobby_count;
    int32_t lobby_visible;
    int32_t room_max_players;
    char join_text[96];
    int32_t join_text_present;
    int32_t netplay_entered;
    int32_t netplay_opened_at_start;
    LauncherNetplayState np;

    // Controller pages: per player the gamepad's device number and name,
    // and the binding capture.
    int32_t pad_device_number[8];
    char pad_name[8][64];
    int32_t capture_active;
    int32_t capture_target;
    int32_t capture_slot;
    int32_t capture_pad;
    int32_t capture_assist;
    int32_t capture_mouse_buttons;
    int32_t map_all_active;
    int32_t map_all_step;
    int32_t wait_for_rest;
    int32_t hk_capture_active;
    int32_t hk_index;
    int32_t hk_slot;
    int32_t camera_capture_active;
    int32_t camera_index;
    // What the controller pages show of each player's bindings, per input:
    // key slot 0, key slot 1 and the gamepad source (the bindings layer
    // fills them from the files).
    char bind_labels[8][24][3][32];
    // The NES family's twelve camera keys, as shown.
    char camera_labels[12][32];

    // 16. BIOS status.
    int32_t bios_usable;
    int32_t bios_crc_mismatch;
    int32_t bios_needs_rebuild;
    int32_t bios_builtin_usable;
    char bios_message[256];
    int32_t bios_fallback;
    int32_t bios_refused;
};

// Builds the model; settings and game_info may be null. Returns 0.
int32_t launcher_model_init(LauncherModel* model, const MarlLauncherCSettings* settings,
                            const MarlLauncherCGameInfo* game_info, const char* media_path);
void launcher_model_set_view(LauncherModel* model, int32_t view);
int32_t launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);
int launcher_model_negcon_mode_available(const LauncherModel* model);
int32_t launcher_model_pak_ports(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
int32_t launcher_model_normalize_texture_filter(const LauncherModel* model, int32_t value);
void launcher_model_apply_renderer_settings(LauncherModel* model);
void launcher_model_password_reload(LauncherModel* model);
char* copy_str(char* destination, size_t size, const char* text);
// ASCII-only case folding; two null texts are equal, one null equals nothing.
int lps_streq_ci(const char* a, const char* b);

// Media and disc roster.
int32_t launcher_model_set_rom(LauncherModel* model, const char* path);
int lm_load_cached_rom_path(const MarlLauncherCGameInfo* game_info, const char* path, char* out);
// The remembered media (the game's own file, rom.cfg, disc.cfg) that is no
// longer there, when none of them opens, into `out`; "" otherwise.
void lm_remembered_media_gone(const MarlLauncherCGameInfo* game, char* out, size_t out_size);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
int32_t launcher_model_rom_headline(const LauncherModel* model, char* buffer, size_t size);
void lm_bind_disc_selection(LauncherModel* model);
void run_verify(LauncherModel* model);
int32_t launcher_model_disc_count(const LauncherModel* model);
int32_t launcher_model_disc_selected(const LauncherModel* model);
int32_t launcher_model_disc_number(const LauncherModel* model, int32_t i);
const char* launcher_model_disc_label(LauncherModel* model, int32_t i);
const char* launcher_model_disc_path(const LauncherModel* model, int32_t i);
int launcher_model_disc_ready(const LauncherModel* model, int32_t i);
int32_t launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int32_t i);
void launcher_model_set_disc_path(LauncherModel* model, int32_t i, const char* path);
// The file name of a disc's path as the game names it ("" without one).
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int32_t i);
// Discs not found yet looked up by their file name in the folders of the
// discs that are: the number found.
int32_t launcher_model_autofill_sibling_discs(LauncherModel* model);
int launcher_model_disc_serial_ok(const LauncherModel* model);
int launcher_model_disc_serial_refused(const LauncherModel* model);
const char* launcher_model_disc_note(const LauncherModel* model, char* buffer, size_t size, int* out_is_serial_note);
void launcher_model_commit(LauncherModel* model, MarlLauncherCSettings* settings);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int32_t i);
int32_t launcher_model_start_selected(const LauncherModel* model);

// BIOS status, choice and the switch that needs a regenerated build.
void launcher_model_refresh_bios_status(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bundled_bios_offered(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);

// The first-run setup page: what blocks or allows each step.
int launcher_model_setup_bios_blocks_generate(const LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
// Why a regeneration cannot start now, or null.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
int launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
int launcher_model_disc_refused_by_setup(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);

// Setup jobs (one at a time, on a detached thread; the poll collects the
// result on the user-interface thread).
int launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
int launcher_model_start_rebuild(LauncherModel* model);
// The rebuild that follows a generate: the job's title stays.
int launcher_model_begin_rebuild_locked(LauncherModel* model);
int launcher_model_start_ensure_toolchain(LauncherModel* model);
int launcher_model_begin_bios_prepare(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
int launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
int launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
// Starts the regeneration a BIOS switch needs (or the BIOS preparation);
// restores an uncommitted switch where no build can follow.
void lm_kick_bios_regen(LauncherModel* model);
void lm_revert_bios_switch(LauncherModel* model);
void launcher_model_poll_prepare_disc(LauncherModel* model);
// Blocks until a running job's thread has finished and collects its
// result: a launcher closing while a job runs waits for it, so no job
// thread outlives the model it reports to.
void launcher_model_wait_setup_job(LauncherModel* model);
void lm_persist_setup_sidecars(LauncherModel* model);
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);

// Memory cards (slots 0 and 1), multitap, dashboard tabs, transfer paks and
// the per-system media options.
void lm_inspect_memcard(LauncherModel* model, int slot);
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
// The memory-card folder changed from `old_folder` to `new_folder` (either
// relative to the launcher's own folder; empty is that folder): a card at
// its usual place in the old folder (card1.mcd, card2.mcd) moves to the
// new folder's, where the run takes it, and the start-from list is read
// from the new folder. A card the player picked elsewhere stays.
void launcher_model_follow_memcard_folder(LauncherModel* model, const char* old_folder, const char* new_folder);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
// Writes a formatted card at a new path (never over an existing file).
int launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
const char* launcher_model_user_dir(const LauncherModel* model);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int32_t launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_dashboard_tabbed(const LauncherModel* model);
int32_t launcher_model_player_tabs(const LauncherModel* model);
int32_t launcher_model_player_tab(const LauncherModel* model);
void launcher_model_set_player_tab(LauncherModel* model, int32_t tab);
int32_t launcher_model_card_tabs(const LauncherModel* model);
int32_t launcher_model_card_tab(const LauncherModel* model);
void launcher_model_set_card_tab(LauncherModel* model, int32_t tab);
void lm_inspect_pak(LauncherModel* model, int port);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_import_sram(LauncherModel* model, const char* file);
void launcher_model_clear_sram(LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* folder);
void launcher_model_skip_msu1_patch(LauncherModel* model);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int32_t source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int32_t step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int32_t value);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* folder);
// 1 when written; twelve digits 1..8 (spaces, tabs, line ends and '-' skipped).
int launcher_model_password_commit(LauncherModel* model, const char* text);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// The launch's patch step: 1 when the launch may go on, 0 with the message.
int launcher_model_prepare_rom_patch(LauncherModel* model);
void launcher_model_apply_msu1_patch(LauncherModel* model);
// A fresh, empty 128 KiB card at a path where nothing exists yet: 0, else -1.
int marlui_memcard_format_file(const char* path);

// Controller sources and binding capture.
void launcher_model_set_source(LauncherModel* model, int player, int source, int device, const char* name,
                               const char* id);
// The player's own pick of a source (the controller page's list, a script):
// as launcher_model_set_source, and for player 1 the pad it names (`id`, its
// GUID) becomes the named gamepad that settings.toml keeps; a gamepad
// without an id, or any other source, names none.
void launcher_model_choose_source(LauncherModel* model, int player, int source, int device, const char* name,
                                  const char* id);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
// Source 3 (PS1 Mouse) or 4 (GunCon) on the PlayStation.
int32_t launcher_model_source_is_pointer(const LauncherModel* model, int player);
// A one-player game may pair a PS1 Mouse with a pad on the other port.
int32_t launcher_model_mouse_pair_available(const LauncherModel* model);
// The mouse's port (1 or 2) while paired, else 0.
int32_t launcher_model_mouse_pair_port(const LauncherModel* model);
// The pad's seat while paired (1 with the mouse in port 1, 0 with it in
// port 2), else -1.
int32_t launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
// Moves the mouse to port 1 or 2: players 1 and 2 exchange their whole input.
void launcher_model_set_mouse_pair_port(LauncherModel* model, int port);
void launcher_model_set_pad_mode(LauncherModel* model, int port, int mode);
int32_t launcher_model_active_button_count(const LauncherModel* model, int port);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
void launcher_model_begin_capture(LauncherModel* model, int index);
void launcher_model_begin_capture_slot(LauncherModel* model, int index, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int index);
void launcher_model_begin_assist_capture(LauncherModel* model, int index, int pad);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_set_captured_key(LauncherModel* model, int32_t key);
void launcher_model_set_captured_pad(LauncherModel* model, int32_t value);
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int index, int button);
void launcher_model_reset_assist_bindings(LauncherModel* model);
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int view);
extern const int32_t kPsxGamepadBindOrder[24];

// Launch request and start-from.
void launcher_model_launch_request(LauncherModel* model);
int launcher_model_launch_announced(const LauncherModel* model);
int launcher_model_launch_due(LauncherModel* model);
void launcher_model_launch_finish(LauncherModel* model, int ok);
int launcher_model_can_open_mods(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
int32_t launcher_model_start_count(const LauncherModel* model);
void launcher_model_select_start(LauncherModel* model, int32_t index);
void launcher_model_toggle_record_replay(LauncherModel* model);

// Play gating: media verified (discs: a disc verdict other than refused and
// none), and the BIOS usable where the game needs one.
int launcher_model_can_launch(const LauncherModel* model);

}  // extern "C"
