// Save-state slots on disk: where the files of each slot live, their names,
// and the scopes that keep states of other BIOS images, discs and mod
// content apart; the slot's companion files (thumbnail, HD residency).
//
// Slots 0..11 are the numbered slots (shown 1..12); slot 12 is the quick slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/save_scope.h"
#include "state/title_block.h"

extern "C" {

enum : int32_t {
    SAVESTATE_SLOT_COUNT = 13,
    SAVESTATE_QUICK_SLOT = 12,
    SAVESTATE_PATH_MAX = 600,
    STATE_THUMB_W = 128,
    STATE_THUMB_H = 96,
};
enum : uint32_t {
    STATE_THUMB_MAGIC = 0x48545350u,  // "PSTH"
    STATE_THUMB_FILE_BYTES = 12 + 128 * 96 * 4,
    SAVESTATE_MAX_PST_BYTES = 16u << 20,
};

// How a slot is named to the player: "slot 3" for slot 2 (shown 1-based),
// "the quick slot" for slot 12. `buf` holds at least 16 bytes.
const char* savestate_slot_words(int32_t slot, char* buf, size_t size);

// The thumbnail file: 12-byte header, then 128 x 96 pixels 0xAARRGGBB.
struct StateThumbnail {
    uint32_t magic;
    uint32_t width;
    uint32_t height;
    uint32_t pixels[128 * 96];
};

// Records the identity values, marks save states configured and chooses the
// save folder root/token (moving legacy files of the root once), creating it.
void savestate_configure(const char* root, uint32_t bios, uint32_t entry, const char* bios_token,
                         uint32_t openbios_wordsum);
// Forgets the configuration (tests and a new run).
void savestate_unconfigure(void);
int savestate_configured(void);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios, uint32_t* entry);

void savestate_set_disc_roster(const int32_t* numbers, int32_t count);
// A disc of the roster was mounted: the scope follows it (when both are
// multi-disc numbers) and the rewind history is dropped; returns how many
// rewind snapshots there were.
int32_t savestate_note_disc_mounted(int32_t disc);
// Empty or null: valid, no scope; 64 lowercase hex digits: valid, "_mods_<hex>";
// anything else: invalid (every slot name fails). Returns the validity.
int savestate_set_content_scope(const char* text);
int savestate_title_blocked(void);
int savestate_content_scope_valid(void);

// The "pst" file name of a slot for the present disc scope; 0 and "" when it
// cannot be built.
int savestate_slot_path(int32_t slot, char* out, size_t size);
// Any extension ("pst", "thumb", "hdres") for a given disc scope.
int savestate_slot_file(int32_t slot, int32_t disc, const char* ext, char* out, size_t size);
int32_t savestate_slot_disc(int32_t slot);
int savestate_slot_exists(int32_t slot);
// Whether anything stands at the slot's file path (an empty or damaged file,
// a folder, a special file): a load of it then says what is wrong with it
// instead of calling the slot empty.
int savestate_slot_taken(int32_t slot);
int savestate_slot_mtime(int32_t slot, int64_t* out);
// Reads the slot's "pst" file (1 byte to 16 MiB) into a new malloc'd buffer.
int savestate_read_slot(int32_t slot, uint8_t** out, size_t* length);
// Writes a snapshot into the slot's "pst" file (temporary file + rename).
int savestate_write_slot(int32_t slot, const uint8_t* data, size_t length);
// Reads the slot and checks its header against this run. Reasons:
// "not_configured", "missing", or the header check's text.
int savestate_slot_compatible(int32_t slot, char* reason, size_t size);

void savestate_render_thumb(uint32_t* pixels);
int savestate_capture_thumb(int32_t slot);
int savestate_read_thumb(int32_t slot, uint32_t* pixels, int32_t width, int32_t height);
int savestate_write_hd_residency(int32_t slot);
int savestate_read_hd_residency(int32_t slot);

}  // extern "C"

static_assert(sizeof(StateThumbnail) == STATE_THUMB_FILE_BYTES);
