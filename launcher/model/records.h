// The records the host and the launcher exchange: the game description,
// the settings edited in place, the results of the host's disc, BIOS and
// memory-card checks, the disc roster and the negotiated-match block.
//
// One definition for every console the launcher framework serves: fields a
// console does not use stay zero. The launcher's own fields come first and
// in a fixed order; the fields only this host reads or writes follow them.
// Producers zero a record before filling it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct MarlLauncherCModProvider;
struct MarlLauncherCSettings;
struct MarlLauncherCNetplayLaunch;

struct MarlLauncherCNpLobbyEntry;
struct MarlLauncherCNpMember;
struct MarlLauncherCNpChatLine;
struct MarlLauncherCNpPlanEntry;
struct MarlLauncherCNpHostAddress;
struct MarlLauncherCNpOnlinePlayer;
struct MarlLauncherCNpQueue;
struct MarlLauncherCNpMatchOffer;

// The online-play client's table (no client in this build; a test build
// carries a fake one). The user pointer comes first; every function
// receives it first and every function may be null (not offered). The
// first twelve members keep their places; the views' functions follow in
// the client's slot order (the slot number of each is noted).
struct MarlLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_lobby_url)(void* user);     // 1: the lobby server in use
    const char* (*default_display_name)(void* user);  // 7
    int (*in_lobby)(void* user);                      // 16: in a lobby room
    void (*launch_done)(void* user);                  // 26
    int (*launch_take)(void* user, MarlLauncherCNetplayLaunch* launch);  // 27
    const char* (*last_error)(void* user);            // 30
    int32_t (*input_delay)(void* user);               // 32
    int (*rollback_enabled)(void* user);              // 39
    int32_t (*room_max_players)(void* user, int flag);   // 116
    int32_t (*set_room_max_players)(void* user, int32_t count);  // 117
    int (*launch_record_parse)(void* user, const char* text, char* reason, size_t reason_size);  // 118

    void (*set_lobby_url)(void* user, const char* url);                     // 2
    void (*server_connect)(void* user);                                     // 3
    int (*server_connected)(void* user);                                    // 4
    void (*pump)(void* user);                                               // 5
    void (*set_player_name)(void* user, const char* name);                  // 6
    void (*refresh_lobbies)(void* user);                                    // 8
    int (*lobby_count)(void* user);                                         // 9
    int (*lobby_get)(void* user, int index, MarlLauncherCNpLobbyEntry* out);  // 10
    int (*local_address)(void* user, char* out, int size);                  // 11
    int (*public_address)(void* user, char* out, int size);                 // 12
    int (*create_lobby)(void* user, const char* name, const char* endpoint, const char* password,
                        const MarlLauncherCSettings* settings, int lan, int players);  // 13
    int (*join_lobby)(void* user, const MarlLauncherCNpLobbyEntry* entry, const char* password,
                      const char* bind);                                    // 14
    void (*leave_lobby)(void* user);                                        // 15
    int (*is_host)(void* user);                                             // 17
    int (*member_count)(void* user);                                        // 18
    int (*member_get)(void* user, int index, MarlLauncherCNpMember* out);   // 19
    int (*move_member)(void* user, int from, int to);                       // 20
    void (*set_ready)(void* user, int ready);                                // 23
    int (*start_match)(void* user, const MarlLauncherCSettings* settings);  // 24
    int (*launch_ready)(void* user);                                        // 25
    int (*host_address_get)(void* user, int index, MarlLauncherCNpHostAddress* out);  // 28
    void (*kick_member)(void* user, int slot);                              // 29
    void (*clear_error)(void* user);                                        // 31
    void (*set_input_delay)(void* user, int frames);                        // 33
    int32_t (*room_size)(void* user);                                       // 36
    void (*set_lobby_kind)(void* user, int kind);                           // 40
    int32_t (*input_prediction)(void* user);                                // 41
    void (*set_input_prediction)(void* user, int frames);                   // 42
    int (*multitap_analog)(void* user);                                     // 43
    void (*set_multitap_analog)(void* user, int on);                        // 44
    int (*server_connecting)(void* user);                                   // 45
    void (*mod_download_cancel)(void* user);                                // 50
    int (*mod_download_progress)(void* user);                               // 51
    int (*mod_transfer_error)(void* user, char* out, int size);             // 52
    int (*link_room)(void* user);                                           // 53: two-console rooms offered
    int (*link_mode)(void* user);                                           // 54: 1 two linked consoles
    void (*set_link_mode)(void* user, int kind);                            // 55
    void (*mods_changed)(void* user);                                       // 56
    int (*plan_count)(void* user);                                          // 57
    int (*plan_get)(void* user, int index, MarlLauncherCNpPlanEntry* out);  // 58
    int (*plan_missing_count)(void* user);                                  // 59
    int (*plan_download_all)(void* user);                                   // 60
    int (*plan_can_download)(void* user);                                   // 61
    int (*plan_download)(void* user, int index);                            // 62
    int (*plan_download_state)(void* user, int index);                      // 63
    int (*request_seat)(void* user, int slot);                              // 64
    int (*request_swap)(void* user, int slot);                              // 65
    int (*swap_request_pending)(void* user, char* name, int size, int* slot);  // 66
    void (*swap_request_answer)(void* user, int swap);                      // 67
    int (*swap_status)(void* user);                                         // 68
    void (*swap_status_ack)(void* user);                                    // 69
    int (*spectators_allowed)(void* user);                                  // 70
    void (*set_spectators_allowed)(void* user, int on);                     // 71
    int (*spectators_enabled)(void* user);                                  // 72
    int (*spectator_capacity)(void* user);                                  // 73
    int (*spectator_base)(void* user, int zero);                            // 76
    void (*memcard_offer)(void* user, int can_offer, int offer);            // 77
    int (*guest_memcards_allowed)(void* user);                              // 78
    void (*set_guest_memcards_allowed)(void* user, int on);                 // 79
    int (*chat_send)(void* user, const char* text);                         // 80
    int (*chat_count)(void* user);                                          // 81
    int (*chat_get)(void* user, int index, MarlLauncherCNpChatLine* out);   // 82
    int (*host_can_spectate)(void* user);                                   // 83
    int (*online_count)(void* user);                                        // 84
    int (*online_get)(void* user, int index, MarlLauncherCNpOnlinePlayer* out);  // 85
    int (*server_chat_send)(void* user, const char* text);                  // 86
    int (*server_chat_count)(void* user);                                   // 87
    int (*server_chat_get)(void* user, int index, MarlLauncherCNpChatLine* out);  // 88
    int (*validate_name)(void* user, const char* name);                     // 89
    int (*signin_offered)(void* user);                                      // 90
    int (*signin_start)(void* user);                                        // 91
    int (*signin_state)(void* user);                                        // 92
    const char* (*signin_name)(void* user);                                 // 93
    const char* (*signin_handle)(void* user);                               // 94
    const char* (*signin_error)(void* user);                                // 95
    void (*sign_out)(void* user);                                           // 96
    int (*set_account_name)(void* user, const char* name);                  // 97
    int (*report_message)(void* user, const char* const* ids, int count, const char* reason,
                          const char* note);                                // 98
    void (*set_blocked_list)(void* user, const char* ids);                  // 99
    void (*lan_discover)(void* user, int mode);                             // 100: 1 LAN, 2 online
    int (*automatch_available)(void* user);                                 // 101
    int (*automatch_queue_count)(void* user);                               // 102
    int (*automatch_queue_get)(void* user, int index, MarlLauncherCNpQueue* out);  // 103
    int (*automatch_join)(void* user, const char* queue);                   // 104
    void (*automatch_leave)(void* user);                                    // 105
    int (*automatch_state)(void* user);                                     // 106
    int (*automatch_seconds)(void* user);                                   // 107
    int (*automatch_waiting)(void* user);                                   // 108
    int (*automatch_offer)(void* user, MarlLauncherCNpMatchOffer* out);     // 109
    void (*automatch_answer)(void* user, int accept);                       // 110
    const char* (*matchmaking_status)(void* user);                          // 111
    int (*connection_type_count)(void* user);                               // 112
    const char* (*connection_type_get)(void* user, int index, int* id);     // 113
    int (*connection_type)(void* user);                                     // 114
    void (*set_connection_type)(void* user, int id);                        // 115
    void (*view_visit_a)(void* user, int on);                               // 120
    int (*match_relay_info)(void* user, char* out, int size);               // 121
    void (*set_can_launch)(void* user, int can);                            // 122
    int (*relay_hint)(void* user);                                          // 123
    void (*view_visit_b)(void* user, int on);                               // 124
};

// One listed lobby (240 bytes). A LAN or Direct IP lobby's id is "lan:"
// followed by its address and port.
struct MarlLauncherCNpLobbyEntry {
    char id[96];
    char name[96];
    int32_t players;
    int32_t spectators;
    int32_t spectator_limit;
    int32_t room_size;  // values above 1 count
    int32_t password_required;
    int32_t latency_ms;  // negative: unknown
    int32_t latency_estimated;
    int32_t two_console;
    char country[4];
    int32_t reserved[3];
};

// One member of the room (424 bytes).
struct MarlLauncherCNpMember {
    int32_t slot;
    char name[64];
    char account_id[40];
    int32_t ready;
    int32_t host;
    int32_t latency_ms;
    int32_t is_self;
    int32_t bios_known;
    int32_t has_scph1001;
    int32_t uses_openbios;
    int32_t spectator;
    int32_t memcard_capable;
    int32_t has_memcard;
    int32_t memcard_offered;
    char country[4];
    int32_t mods_known;
    int32_t missing_mods;
    int32_t missing_files;
    char files[256];  // "package/feature" items joined by ';'
};

// One chat line (412 bytes).
struct MarlLauncherCNpChatLine {
    char name[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    int32_t own;
    int32_t system;
    uint32_t serial;
};

// One entry of the host's mod plan (684 bytes).
struct MarlLauncherCNpPlanEntry {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    int32_t built_in;
    int32_t reserved;
    char host_runs[192];
    char features[192];
};

// One address this machine can host on (128 bytes).
struct MarlLauncherCNpHostAddress {
    char address[64];
    char label[64];
};

// One player online for this game.
struct MarlLauncherCNpOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    int32_t is_self;
    int32_t in_lobby;
    int32_t hosting;
    char lobby_name[96];
};

// One automatch queue.
struct MarlLauncherCNpQueue {
    char id[64];
    char title[96];
    char description[256];
    char release[32];
};

// The offered automatch match.
struct MarlLauncherCNpMatchOffer {
    char name[64];
    char handle[64];
    char country[4];
    char queue_title[96];
    int32_t latency_ms;  // negative: unknown
    int32_t seconds_left;
};

enum { MARL_LAUNCHER_MAX_DISCS = 8, MARL_DISC_VERDICT_REFUSED = 3 };

// Result of disc_verify; zeroed before the call.
struct MarlLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t serial_found;
    int32_t verdict;  // 1 ok, 2 warning, 3 refused
    int32_t identified;
    int32_t content_ok;
    char content_id[65];
    char note[160];
    int32_t regional_take;
    int32_t expected_kind;  // 1 accepted by the roster, 2 another disc is required
    char expected[96];
    // Host-only.
    int32_t track_count;
    // The disc of a multi-disc game this image is (1-based), found by its
    // file name or, for a renamed copy, by its boot serial; 0 when the host
    // cannot tell. The picker files the image under that disc's row.
    int32_t roster_disc;
};

// Result of bios_verify and bios_check.
struct MarlLauncherCBiosVerify {
    int32_t usable;
    int32_t crc_mismatch;
    char message[160];
    int32_t needs_rebuild;
    int32_t fallback;  // never set by this build
};

// Result of memcard_inspect; zeroed before the call.
struct MarlLauncherCMemcard {
    int32_t valid;
    uint8_t used[15];  // one per save block, non-zero = in use
    // Host-only.
    uint8_t pad_;
    int32_t used_blocks;
};

// The negotiated online match, 248 bytes. The launcher reads three words:
// settled (byte 0), the local slot (byte 4) and the session number
// (byte 140); the rest belongs to the online-play client and the host.
struct MarlLauncherCNetplayLaunch {
    int32_t valid;  // non-zero: a settled match
    int32_t slot;
    uint32_t player_mask;
    char bind[64];
    char peer[64];
    uint32_t session_id;
    int32_t input_player;
    int32_t delay;
    int32_t transport;
    int32_t hub;  // non-zero: the match asks for the relay hub
    int32_t host_spectates;
    int32_t launch_d;  // 0 or less: the slot count
    uint8_t reserved[80];
};

// One disc of the roster, in disc order.
struct MarlLauncherCDisc {
    int32_t number;            // 0 or less: position + 1
    const char* label;         // null or empty: "Disc %d"
    const char* default_path;  // the roster ends at the first empty one
};

// A named image the build recognises.
struct MarlLauncherCKnownRom {
    const char* name;
    const char* sha256;
    const char* sha1;
    const char* crc32;
    int32_t accepted;
    const char* note;
};

typedef int (*MarlLauncherCDiscVerifyFn)(const char* path, MarlLauncherCDiscVerify* record);
typedef int (*MarlLauncherCBiosVerifyFn)(const char* path, MarlLauncherCBiosVerify* record);
typedef int (*MarlLauncherCBiosCheckFn)(void* user, const char* path, const char* media,
                                        MarlLauncherCBiosVerify* record);
typedef int (*MarlLauncherCMemcardInspectFn)(const char* path, MarlLauncherCMemcard* record);
typedef int (*MarlLauncherCPakInspectFn)(const char* image, const char* save, void* record);

// Progress of the BIOS preparation: (user, fraction, text).
typedef void (*MarlLauncherCProgressFn)(void* user, float fraction, const char* text);
// Progress of the other setup jobs: (user, text or null, fraction 0..1 or -1).
typedef void (*MarlLauncherCJobProgressFn)(void* user, const char* text, float fraction);
// A setup job (generate, rebuild, optimise): input, output buffer, message
// buffer, progress. Non-zero on success; called on the launcher's job thread.
typedef int (*MarlLauncherCJobFn)(const char* input, char* out, size_t out_size, char* message, size_t message_size,
                                  MarlLauncherCJobProgressFn progress, void* user);
typedef bool (*MarlLauncherCBiosPrepareFn)(const char* path, char* message, size_t message_size,
                                           MarlLauncherCProgressFn progress, void* user);
typedef bool (*MarlLauncherCPrepareDiscFn)(const char* input, char* out, size_t out_size, char* message,
                                           size_t message_size);
typedef int (*MarlLauncherCToolchainEnsureFn)(void* context, int mode, char* message, size_t message_size,
                                              MarlLauncherCJobProgressFn progress, void* user);
typedef int (*MarlLauncherCPersistSetupFn)(void* user, const char* media, const char* bios);
typedef int (*MarlLauncherCPersistDiscsFn)(void* user, const char* const* discs, int count, const char* bios);
typedef void (*MarlLauncherCViewChangedFn)(int shown);
typedef int (*MarlLauncherCDescribeDumpFn)(void* user, const uint8_t* bytes, size_t length, char* out,
                                           size_t out_size);

struct MarlLauncherCGameInfo {
    const char* title;
    const char* region;
    uint32_t rom_crc32;
    int32_t has_rom_crc32;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1;
    uint64_t rom_sha1_count;
    int32_t widescreen_offered;
    int32_t player_count;  // 0: 2; clamped to 1..8
    int32_t msu1_offered;
    const char* msu1_texts[2];
    const char* sram_path;
    const char* system_name;
    const char* system_id;
    const char* config_path;
    const char* keybinds_path;
    int32_t pad_mode_offered;
    int32_t per_player_pad_mode;
    int32_t default_pad_mode;
    int32_t player_tabs_hidden;
    int32_t aspect_mask;
    int32_t window_size_offered;
    int32_t renderer_offered;
    int32_t internal_resolution_offered;
    int32_t antialiasing_offered;
    int32_t texture_filter_offered;
    int32_t screen_kind_offered;
    int32_t frame_interp_offered;
    int32_t spu_hq_offered;
    int32_t skip_fmv_offered;
    int32_t bios_offered;
    int32_t shared_deadzone;
    const char* media_noun;
    const char* const* language_labels;
    int32_t language_count;
    MarlLauncherCDiscVerifyFn disc_verify;
    MarlLauncherCMemcardInspectFn memcard_inspect;
    const char* boxart_path;
    const char* const* aspect_labels;
    int32_t aspect_count;
    int32_t aspect_experimental;
    const char* const* audio_device_labels;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t pak_slot_count;
    MarlLauncherCPakInspectFn pak_inspect;
    int32_t bindings_hidden;
    int32_t mouse_offered;
    int32_t integer_scaling_offered;
    int32_t hdpack_offered;
    const char* password_text_path;
    const char* password_save_path;
    int32_t password_save_word;
    int32_t password_save_offset;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t adaptive_view_offered;
    int32_t netplay_offered;
    const MarlLauncherCNetplayCallbacks* netplay_callbacks;
    int32_t open_netplay_at_start;
    const char* netplay_join_text;
    int32_t open_setup_at_start;
    MarlLauncherCBiosVerifyFn bios_verify;
    MarlLauncherCPrepareDiscFn prepare_disc;
    const char* prepare_disc_label;
    const char* prepare_disc_hint;
    const char* rom_cache_name;
    MarlLauncherCPersistSetupFn persist_setup;
    void* persist_setup_user;
    const MarlLauncherCModProvider* mod_provider;
    int32_t motion_offered;
    int32_t sharp_scaling_offered;
    int32_t affine_filter_offered;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t generate_offered;
    const char* generate_texts[3];  // button label, progress, done
    MarlLauncherCJobFn generate;
    MarlLauncherCJobFn rebuild;
    int32_t rebuild_offered;
    int32_t rebuild_flag;
    const char* rebuild_texts[2];  // progress, done
    MarlLauncherCJobFn pgo_optimize;
    const char* pgo_texts[2];
    MarlLauncherCJobFn fmv_timing_optimize;
    const char* fmv_timing_texts[2];
    int32_t setup_forced;
    int32_t toolchain_offered;
    int (*toolchain_is_ready)(void);
    MarlLauncherCToolchainEnsureFn ensure_toolchain;
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t setup_mode;
    int (*toolchain_update_available)(char* current, size_t current_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);
    const char* aspect_notes[2];
    const MarlLauncherCSettings* default_settings;
    int32_t assist_offered;
    const char* assist_note;
    const char* credits_text;
    int32_t host_shortcuts_offered;
    const char* const* host_shortcut_labels;
    int32_t host_shortcut_count;  // clamped to 0..8
    int32_t identity_offered;
    const char* identity_note;
    int32_t shader_offered;
    int32_t fmv_filter_offered;
    const int32_t* default_shortcut_keys;  // 8 entries
    const int32_t* default_shortcut_pads;  // 8 entries
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t rom_patch_offered;
    const char* rom_patch_texts[2];
    const char* rom_patch_sha1;
    const MarlLauncherCDisc* discs;
    int32_t disc_count;
    const char* icon_path;
    MarlLauncherCPersistDiscsFn persist_setup_discs;
    int32_t virtual_stylus_offered;
    int32_t frame_blend_offered;
    int32_t run_ahead_offered;
    int32_t display_aspect_offered;
    int32_t resume_mode;
    int32_t launcher_hotkey_offered;
    int32_t scanlines_offered;
    const char* const* netplay_display_labels;
    int32_t netplay_display_count;
    const char* const* media_patterns;
    int32_t media_pattern_count;
    const char* media_picker_label;
    const char* bios_label;
    const char* const* bios_patterns;
    int32_t bios_pattern_count;
    const char* bios_picker_label;
    MarlLauncherCBiosCheckFn bios_check;
    void* bios_check_user;
    int32_t setup_sidecars_skipped;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t render_pipeline_offered;
    MarlLauncherCViewChangedFn netplay_view_changed;
    MarlLauncherCBiosPrepareFn bios_prepare;
    const char* bios_prepare_texts[5];  // title, explanation, button, progress, done
    int32_t shortcut_index;             // 1-based; 0 none
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const MarlLauncherCKnownRom* known_roms;
    int32_t known_rom_count;
    const char* identify_note;
    MarlLauncherCDescribeDumpFn describe_dump;
    void* describe_dump_user;
    int32_t fast_forward_default;
    int32_t disc_selection_locked;
    const char* artwork_folder;
    int32_t quick_mods_offered;
    int32_t linear_filter_hidden;
    int32_t replay_recording_offered;

    // Host-only: the setup host's first-run offer texts, and the mod
    // runtime's switch that hides concealable features.
    int32_t setup_offered;
    int32_t setup_needed;
    const char* setup_label;
    const char* setup_help;
    int32_t conceal_mod_features;
    // The toolchain callbacks only check the tools installed on this
    // machine: nothing is downloaded, the mode and the archive are ignored
    // and no update is ever offered.
    int32_t toolchain_checks_only;
};

// The player's settings, edited in place by the launcher.
struct MarlLauncherCSettings {
    int32_t output_method;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t ignore_aspect;
    int32_t linear_filter;
    int32_t widescreen;
    int32_t audio_enabled;
    int32_t audio_rate;
    int32_t volume;
    int32_t input_source[8];  // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 light gun
    int32_t deadzone[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_folder[512];
    int32_t pad_mode[8];
    int32_t aspect;
    int32_t window_width;
    int32_t renderer_index;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    char audio_device[128];
    char pak_image_path[4][512];
    char pak_save_path[4][512];
    int32_t pak_enabled[4];
    // keyboard-with-mouse, sensitivity (float), invert X, invert Y, left,
    // right and middle button bindings.
    int32_t mouse_keyboard;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_buttons[3];
    int32_t integer_scale;
    int32_t hdpack;
    char hdpack_folder[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char player_name[64];
    MarlLauncherCNetplayLaunch netplay_launch;
    char pad_guid[8][40];
    float gyro_sensitivity;
    int32_t sharp_scaling;
    int32_t affine_filter;
    char solar_postal_code[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_reference;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_enabled;
    int32_t key_bindings[8][24];
    int32_t pad_bindings[8][24];
    int32_t fast_forward;
    int32_t shortcut_keys[8];
    int32_t shortcut_pads[8];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char identity_name[64];
    char shader_path[512];
    int32_t fmv_filter;
    int32_t vsync;  // 1 on, 2 off, 3 adaptive, 4 variable refresh
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char patched_source[512];
    char patched_sha1[41];
    char patched_crc32[9];
    int32_t rewind_enabled;
    int32_t disc_number;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer_name[64];
    int32_t pad_device[8];
    int32_t scanlines;
    int32_t scanline_strength;
    int32_t netplay_display;
    int32_t internal_resolution;
    int32_t zapper_mouse;
    int32_t zapper_crosshair;
    int32_t render_pipeline;
    int32_t present_thread;
    int32_t smooth_motion;
    int32_t fast_forward_toggle;
    int32_t record_replay;

    // Host-only: the record's format. The named gamepad of player 1 (the
    // host fills it from settings.toml's p1_device; the model sets it to the
    // pad the player picks for player 1, and clears it for any other source).
    int32_t format;
    char input_device_name[40];
    // Host-only: a value the host hands over that no step of its row holds,
    // shown as it stands until the player steps the row (which clears it).
    // The aspect ratio as width and height (0 when it is one of the steps),
    // and a language code the game does not list ("" when it does).
    int32_t aspect_width;
    int32_t aspect_height;
    char language_code[64];
};

}  // extern "C"

static_assert(sizeof(MarlLauncherCNetplayLaunch) == 248);
// The first twelve members of the client's table keep their places.
static_assert(offsetof(MarlLauncherCNetplayCallbacks, user) == 0);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, default_lobby_url) == 8);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, in_lobby) == 24);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, launch_done) == 32);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, launch_take) == 40);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, last_error) == 48);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, input_delay) == 56);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, rollback_enabled) == 64);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, launch_record_parse) == 88);
static_assert(offsetof(MarlLauncherCNetplayCallbacks, set_lobby_url) == 96);
static_assert(sizeof(MarlLauncherCNpLobbyEntry) == 240);
static_assert(offsetof(MarlLauncherCNpLobbyEntry, room_size) == 204);
static_assert(offsetof(MarlLauncherCNpLobbyEntry, password_required) == 208);
static_assert(sizeof(MarlLauncherCNpMember) == 424);
static_assert(offsetof(MarlLauncherCNpMember, account_id) == 68);
static_assert(offsetof(MarlLauncherCNpMember, spectator) == 136);
static_assert(offsetof(MarlLauncherCNpMember, country) == 152);
static_assert(offsetof(MarlLauncherCNpMember, files) == 168);
static_assert(sizeof(MarlLauncherCNpChatLine) == 412);
static_assert(offsetof(MarlLauncherCNpChatLine, text) == 144);
static_assert(offsetof(MarlLauncherCNpChatLine, serial) == 408);
static_assert(sizeof(MarlLauncherCNpPlanEntry) == 684);
static_assert(offsetof(MarlLauncherCNpPlanEntry, installed) == 192);
static_assert(offsetof(MarlLauncherCNpPlanEntry, status) == 196);
static_assert(offsetof(MarlLauncherCNpPlanEntry, built_in) == 292);
static_assert(offsetof(MarlLauncherCNpPlanEntry, host_runs) == 300);
static_assert(offsetof(MarlLauncherCNpPlanEntry, features) == 492);
static_assert(sizeof(MarlLauncherCNpHostAddress) == 128);
static_assert(offsetof(MarlLauncherCNetplayLaunch, valid) == 0);
static_assert(offsetof(MarlLauncherCNetplayLaunch, slot) == 4);
static_assert(offsetof(MarlLauncherCNetplayLaunch, session_id) == 140);
static_assert(offsetof(MarlLauncherCDiscVerify, serial_found) == 24);
static_assert(offsetof(MarlLauncherCDiscVerify, content_id) == 40);
static_assert(offsetof(MarlLauncherCDiscVerify, note) == 105);
static_assert(offsetof(MarlLauncherCDiscVerify, regional_take) == 268);
static_assert(offsetof(MarlLauncherCDiscVerify, expected) == 276);
static_assert(offsetof(MarlLauncherCDiscVerify, track_count) == 372);
static_assert(offsetof(MarlLauncherCDiscVerify, roster_disc) == 376);
static_assert(sizeof(MarlLauncherCDiscVerify) == 380);
static_assert(sizeof(MarlLauncherCBiosVerify) == 176);
static_assert(offsetof(MarlLauncherCBiosVerify, message) == 8);
static_assert(offsetof(MarlLauncherCBiosVerify, needs_rebuild) == 168);
static_assert(offsetof(MarlLauncherCMemcard, used) == 4);
static_assert(offsetof(MarlLauncherCMemcard, used_blocks) == 20);
static_assert(offsetof(MarlLauncherCSettings, input_source) == 36);
static_assert(offsetof(MarlLauncherCSettings, msu1_folder) == 108);
static_assert(offsetof(MarlLauncherCSettings, bios_path) == 704);
static_assert(offsetof(MarlLauncherCSettings, player_name) == 7044);
static_assert(offsetof(MarlLauncherCSettings, netplay_launch) == 7108);
static_assert(offsetof(MarlLauncherCSettings, record_replay) < offsetof(MarlLauncherCSettings, format));
static_assert(offsetof(MarlLauncherCGameInfo, replay_recording_offered) < offsetof(MarlLauncherCGameInfo, setup_offered));
static_assert(sizeof(MarlLauncherCMemcard) == 24);
static_assert(sizeof(MarlLauncherCSettings) == 11292);
