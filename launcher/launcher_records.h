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
    char expected[96];
    char reserved[76];
};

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

// The game's callbacks the launcher calls while it is open.
typedef int (*MarlLauncherCDiscVerifyFn)(const char* path, MarlLauncherCDiscVerify* record);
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
    const char* path;  // resolved image path
    int32_t number;    // 1-based
    int32_t reserved;
};

// A one-time setup the launcher offers before the first start: preparing
// the player's BIOS image, or generating and rebuilding the game.
enum MarlLauncherCSetupKind : int32_t {
    MARL_SETUP_NONE = 0,
    MARL_SETUP_BIOS_PREPARE = 1,
    MARL_SETUP_GENERATE_REBUILD = 2,
};
struct MarlLauncherCSetupOffer {
    int32_t kind;  // MarlLauncherCSetupKind
    int32_t reserved;
    MarlLauncherCBiosPrepareFn bios_prepare;
    const char* title;
    const char* description;
    const char* button;
    const char* progress_text;
    const char* done_text;
};

// What the game tells the launcher about itself before the window opens.
// The host zeroes it, fills it with zq_fill_psx_launcher_game_info and then
// adds the disc list and the setup offers. Every pointer must outlive the
// launcher window. The option words without a named meaning carry fixed
// values of the PlayStation game that the launcher model interprets.
struct MarlLauncherCGameInfo {
    const char* title;         // null when the game has none
    const char* region_label;  // null when the serial gives none
    int32_t player_count;      // the launcher clamps it to 1..8 and reads 0 as 2
    int32_t reserved0;
    const char* system_name;  // "PLAYSTATION"
    const char* system_id;    // "psx"
    const char* hotkey_file;  // config.ini beside the executable, or null
    const char* keybind_file;  // keybinds.ini beside the executable, or null
    int32_t option_word_a;    // 1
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
    int32_t reserved1;
    MarlLauncherCDiscVerifyFn disc_verify;
    MarlLauncherCMemcardInspectFn memcard_inspect;
    const char* const* renderer_labels;
    int32_t renderer_count;
    int32_t reserved2;
    const MarlLauncherCNetplayCallbacks* netplay;  // null: no online-play views
    MarlLauncherCBiosVerifyFn bios_verify;
    const MarlLauncherCModProvider* mod_provider;
    int32_t option_words_d[2];  // 1, 1
    const char* const* host_shortcut_labels;
    int32_t host_shortcut_count;  // 4
    int32_t reserved3;
    const int32_t* shortcut_key_defaults;
    const int32_t* shortcut_codes;  // 1000 + SDL gamepad button mask, 0 none
    int32_t range_min;  // 10
    int32_t range_max;  // 50
    const char* icon_path;
    int32_t offer_render_pipeline;
    int32_t reserved4;
    MarlLauncherCLobbyViewFn lobby_view;
    int32_t selected_host_shortcut;  // index + 1, 0 none
    int32_t option_value;            // 10
    int32_t disc_selection_locked;
    int32_t reserved5;
    const char* artwork_folder;  // null when there is no regional package
    int32_t runtime_switch;
    int32_t closing_switches[2];  // 1, 1
    int32_t reserved6;

    // Added by the hand-off after the fill.
    const MarlLauncherCDisc* discs;
    int32_t disc_count;
    int32_t reserved7;
    MarlLauncherCPrepareDiscFn prepare_disc;  // the disc-dump conversion, or null
    const char* prepare_disc_label;
    const char* prepare_disc_hint;
    MarlLauncherCSetupOffer setup;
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
static_assert(sizeof(MarlLauncherCDisc) == 16);
static_assert(sizeof(MarlLauncherCNetplayLaunch) == 168);
static_assert(sizeof(MarlLauncherCSetupOffer) == 56);
static_assert(offsetof(MarlLauncherCGameInfo, player_count) == 16);
static_assert(offsetof(MarlLauncherCGameInfo, option_word_a) == 56);
static_assert(offsetof(MarlLauncherCGameInfo, media_noun) == 96);
static_assert(offsetof(MarlLauncherCGameInfo, icon_path) == 224);
static_assert(offsetof(MarlLauncherCGameInfo, discs) == 288);
static_assert(sizeof(MarlLauncherCGameInfo) == 384);
