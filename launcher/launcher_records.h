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
