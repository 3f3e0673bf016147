// Records the launcher model reads and the game's callbacks fill. Their
// layouts are shared with the launcher, so they are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Filled by the game's BIOS-verify callback.
struct MarlLauncherCBiosVerify {
    int32_t usable;          // 1: the launcher may start with this BIOS choice
    int32_t crc_differs;     // 1: the CRC-32 is not the reference value
    char message[160];       // the row text under the BIOS field
    int32_t action_offered;  // 1: the fix named in the message is offered
    int32_t reserved;
};

// Filled by the game's disc-verify callback.
struct MarlLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t header_found;
    int32_t verdict;  // 1 ok, 2 warning, 3 refused
    int32_t identified;
    char note[160];
    int32_t regional_took;
    int32_t serial_judgement;  // 0 none, 1 match, 2 mismatch
    char expected[96];         // the serial (or serials) the game expects
    int32_t track_count;
    char reserved[72];
};

enum { MARL_LAUNCHER_MAX_DISCS = 8, MARL_DISC_VERDICT_REFUSED = 3 };

// Filled by the memory-card inspect callback.
#pragma pack(push, 1)
struct MarlLauncherCMemcard {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];
};
#pragma pack(pop)

// The launcher's progress callback for BIOS preparation.
typedef void (*MarlLauncherCProgressFn)(void* user, float fraction, const char* text);

// A launcher job (generate, rebuild, optimise): disc path, output buffer and
// size, error buffer and size, progress. 1 on success, 0 with a text in the
// error buffer. Its progress gets (user, text or null, fraction 0..1 or -1
// when unknown) and is called on the launcher's job thread.
typedef void (*MarlLauncherCJobProgressFn)(void* user, const char* text, float fraction);
typedef int (*MarlLauncherCJobFn)(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                  MarlLauncherCJobProgressFn progress, void* user);

// The game's callbacks the launcher calls while it is open.
typedef int (*MarlLauncherCDiscVerifyFn)(void* user, const char* disc, MarlLauncherCDiscVerify* record);
typedef int (*MarlLauncherCBiosVerifyFn)(const char* path, MarlLauncherCBiosVerify* record);
typedef int (*MarlLauncherCMemcardInspectFn)(const char* path, MarlLauncherCMemcard* record);
typedef bool (*MarlLauncherCBiosPrepareFn)(const char* path, char* error, size_t error_size,
                                           MarlLauncherCProgressFn progress, void* user);
typedef bool (*MarlLauncherCPrepareDiscFn)(const char* source, char* out, size_t out_size, char* error,
                                           size_t error_size);
typedef void (*MarlLauncherCLobbyViewFn)(int shown);

struct MarlLauncherCModProvider;
struct MarlLauncherCNetplayCallbacks;  // no online-play client in this build

// The online match a launcher start carries (valid 0: none).
struct MarlLauncherCNetplayLaunch {
    int32_t valid;
    int32_t slot;
    uint32_t player_mask;
    int32_t input_player;
    uint32_t session_id;
    int32_t delay;
    int32_t transport;
    int32_t hub;  // non-zero: the match asks for the relay hub
    int32_t host_spectates;
    int32_t launch_d;  // 0 or less: the slot count
    char bind[64];
    char peer[64];
};

// One disc of a multi-disc game, in disc order.
struct MarlLauncherCDisc {
    int32_t number;     // 1-based
    const char* label;  // may be null
    char path[1024];
};

// The offer to prepare the player's BIOS image once, shown when no other
// setup is offered.
struct MarlLauncherCBiosPrepareOffer {
    int32_t offered;
    MarlLauncherCBiosPrepareFn prepare;
    const char* title;
    const char* description;
    const char* button;
    const char* progress_text;
    const char* done_text;
};

// What the game tells the launcher about itself before the window opens.
// The host zeroes it, fills the game's part with
// zq_fill_psx_launcher_game_info, and then adds the disc list, the
// disc-dump conversion and the setup offers (a setup host's generate and
// rebuild jobs, or the BIOS preparation). Every pointer must outlive the
// launcher window. The option words without a named meaning carry fixed
// values of the PlayStation game that the launcher model interprets.
struct MarlLauncherCGameInfo {
    const char* title;         // null when the game has none
    const char* region_label;  // null when the serial gives none
    int32_t player_count;      // the launcher clamps it to 1..8 and reads 0 as 2
    const char* system_name;   // "PLAYSTATION"
    const char* system_id;     // "psx"
    const char* hotkey_file;   // config.ini beside the executable, or null
    const char* keybind_file;  // keybinds.ini beside the executable, or null
    int32_t option_word_a;     // 1
    int32_t pad_type_choosable;
    int32_t pad_type;  // the launcher clamps it to 0..2
    int32_t controller_switch;
    int32_t option_words_b[3];  // 7, 1, 1
    int32_t host_value;
    int32_t retail_bios_selectable;  // 0: the BIOS row offers only the open BIOS
    int32_t option_word_c;           // 1
    const char* media_noun;          // "Disc"
    const char* const* languages;
    int32_t language_count;
    MarlLauncherCDiscVerifyFn disc_verify;
    void* disc_verify_user;
    MarlLauncherCMemcardInspectFn memcard_inspect;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const MarlLauncherCNetplayCallbacks* netplay;  // null: no online-play views
    MarlLauncherCBiosVerifyFn bios_verify;
    const MarlLauncherCModProvider* mod_provider;
    int32_t option_words_d[2];  // 1, 1
    const char* const* host_shortcut_labels;
    int32_t host_shortcut_count;  // 4
    const int32_t* shortcut_key_defaults;
    const int32_t* shortcut_codes;  // 1000 + SDL gamepad button mask, 0 none
    int32_t range_min;              // 10
    int32_t range_max;              // 50
    const char* icon_path;
    int32_t offer_render_pipeline;
    MarlLauncherCLobbyViewFn lobby_view;
    int32_t selected_host_shortcut;  // index + 1, 0 none
    int32_t option_value;            // 10
    int32_t disc_selection_locked;
    const char* artwork_folder;  // null when there is no regional package
    int32_t runtime_switch;
    int32_t closing_switches[2];  // 1, 1

    // The disc roster, when the game has two or more discs.
    MarlLauncherCDisc discs[MARL_LAUNCHER_MAX_DISCS];
    int32_t disc_count;
    int (*persist_discs)(void* user, const char* const* discs, int count, const char* bios);

    // The disc-dump conversion, when its script is found.
    MarlLauncherCPrepareDiscFn prepare_disc;
    const char* prepare_disc_label;
    const char* prepare_disc_hint;

    // A setup host's first-run offer: generate the game's sources, rebuild,
    // manage the toolchain.
    int32_t setup_offered;
    int32_t setup_needed;
    int32_t setup_forced;
    const char* setup_label;
    const char* setup_help;
    int (*persist_choices)(void* user, const char* disc, const char* bios);
    void* persist_user;

    int32_t generate_offered;
    const char* generate_label;
    const char* generating_message;
    const char* generated_message;
    MarlLauncherCJobFn generate;

    MarlLauncherCJobFn rebuild;
    int32_t rebuild_offered;
    int32_t rebuild_after_generate;
    const char* rebuilding_message;
    const char* rebuilt_message;

    int32_t toolchain_offered;
    int (*toolchain_ready)(void);
    int (*toolchain_ensure)(void* context, int mode, char* err, size_t err_size, MarlLauncherCJobProgressFn progress,
                            void* user);
    int (*toolchain_update_available)(char* current, size_t current_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);

    MarlLauncherCJobFn fmv_optimize;
    const char* fmv_optimizing_message;
    const char* fmv_optimized_message;

    // Preparing the player's BIOS, when no other setup is offered.
    MarlLauncherCBiosPrepareOffer bios_prepare;
};

}  // extern "C"

static_assert(sizeof(MarlLauncherCBiosVerify) == 176);
static_assert(offsetof(MarlLauncherCBiosVerify, message) == 8);
static_assert(offsetof(MarlLauncherCBiosVerify, action_offered) == 168);
static_assert(sizeof(MarlLauncherCDiscVerify) == 376);
static_assert(offsetof(MarlLauncherCDiscVerify, header_found) == 24);
static_assert(offsetof(MarlLauncherCDiscVerify, note) == 36);
static_assert(offsetof(MarlLauncherCDiscVerify, regional_took) == 196);
static_assert(offsetof(MarlLauncherCDiscVerify, expected) == 204);
static_assert(sizeof(MarlLauncherCMemcard) == 23);
static_assert(offsetof(MarlLauncherCDiscVerify, track_count) == 300);
