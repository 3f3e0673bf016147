// The two memory cards as files on the host: loading, formatting, frame
// access for the card protocol and atomic publishing of every change.
//
// A card file is a raw image of 131,072 bytes (1024 frames of 128 bytes),
// optionally followed by an extension tail of 1 to 131,072 bytes that only
// an installed extension codec interprets. Card files are players' saves:
// every write goes to a temporary file in the same folder, is synced and
// renamed over the old file, so a failed write leaves the old card whole,
// and a file that exists but cannot be read is never replaced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/memcard/card_layout.h"

extern "C" {

struct MemcardSlotOptions {
    const char* card1_path;  // explicit path, or null/empty for "<dir>/card1.mcd"
    uint32_t card1_enabled;
    const char* card2_path;
    uint32_t card2_enabled;
};

// Card index 0 is card 1. All return 0 for success and -1 for failure
// unless said otherwise.
int memcard_init(const char* dir);
int memcard_init_slots(const char* dir, const MemcardSlotOptions* options);
int memcard_read_sector(int card, uint32_t frame, uint8_t out[MEMCARD_FRAME_BYTES]);
int memcard_write_sector(int card, uint32_t frame, const uint8_t in[MEMCARD_FRAME_BYTES]);
int memcard_flush(int card);
void memcard_flush_all(void);
// The last write of a process that ends from another thread than the one
// running the guest: waits up to `wait_ms` for a card access in progress,
// writes both cards and keeps every later card access waiting until the
// process is gone. -1 (nothing written) when the access did not end in time:
// the files on disk then hold the last complete publish.
int memcard_flush_all_for_exit(int wait_ms);
// Whether a card holds writes its file does not have yet, read without the
// cards' lock (a signal handler may ask: it takes no lock and writes nothing).
int memcard_unsaved_unlocked(void);
// 0 published, -1 write failure, -2 refused (a tail that must not be lost).
int memcard_last_flush_result(int card);
int memcard_is_present(int card);
void memcard_format(uint8_t image[MEMCARD_IMAGE_BYTES]);
int memcard_format_file(const char* path);
int memcard_export_raw(int card, uint8_t out[MEMCARD_IMAGE_BYTES]);
int memcard_import_raw(int card, const uint8_t in[MEMCARD_IMAGE_BYTES]);
int memcard_debug_info(int card, const char** path, uint8_t first_bytes[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int card, uint32_t offset, uint32_t size, uint8_t* dst);

// Extension codec: decode returns a negative value to refuse a card;
// encode returns the length of the tail it wrote (at most the capacity).
typedef int (*MemcardDecodeFn)(int card, const uint8_t* image, const uint8_t* tail, uint32_t tail_length);
typedef int (*MemcardEncodeFn)(int card, const uint8_t* image, uint8_t* out, uint32_t capacity);
void memcard_set_extension_codec(MemcardDecodeFn decode, MemcardEncodeFn encode);
int memcard_extension_codec_active(void);

// Replay cards: a replay's own images stand in for the real cards and are
// never written to disk; the real cards come back unchanged at the end.
int memcard_replay_supported(void);
int memcard_replay_begin(const uint8_t images[2 * MEMCARD_IMAGE_BYTES], uint32_t presence);
void memcard_replay_end(void);

// Re-binding never writes over a card file: a card already at the new place
// is loaded instead, and a file there that is no readable card is refused.
// The folder form writes the current card where there is none yet.
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* card1_path, const char* card2_path);
int memcard_rebind_path(int card, const char* path);
int memcard_reload_bound(void);

struct MemcardSummary {
    uint32_t exists;
    uint32_t is_card;
    uint32_t used_blocks;
    uint32_t total_blocks;  // always 15
    uint8_t block_in_use[15];
    int64_t mtime;
    int64_t size;
};
int memcard_summary_path(const char* path, MemcardSummary* out);
// Why a run would refuse the file at `path` as a card (it leaves the slot
// empty then), in the words of its start line: "is not a memory card:
// 131076 bytes, a card image has 131072"; 0 and an empty text when a run
// takes it (or there is no file: a new card is made).
int memcard_path_refusal(const char* path, char* why, size_t size);

// Creates every directory along `path` (mode 0755); the result is that of
// the last creation (0 also when it exists).
int ensure_dir(const char* path);

}  // extern "C"
