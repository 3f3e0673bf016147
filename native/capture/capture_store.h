// The overlay capture store: the evidence from which code that a game loads
// at run time is compiled into native shards. It keeps the CD-ROM DMA loads
// into RAM (and answers region CRC queries over them), and writes the
// executed-instruction and dispatch-entry bitmaps with the RAM image as the
// latest capture file "overlay_captures.json" (schema "fennrel overlay
// capture v3"), a content-addressed history beside it and, when asked,
// durable copies with a JSON-lines addendum. Evidence that a DMA is about to
// overwrite is preserved first by a background writer thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    OVERLAY_CAPTURE_PATH_MAX = 768,     // paths of this many bytes or more are refused
    OVERLAY_CAPTURE_LOAD_CAP = 4096,    // CD load table entries
    OVERLAY_CAPTURE_QUEUE_CAP = 64,     // snapshots held before commits turn synchronous
};

// One snapshot of the evidence (owned by whoever holds it).
struct OverlayCaptureSnapshot {
    uint8_t* ram;            // g_psx_ram_size bytes
    uint32_t ram_size;
    uint32_t* dispatch;      // 65536 words
    uint32_t* segments;      // 3 x 65536 words: kuseg, kseg0, kseg1
    uint32_t* executed;      // 65536 words
    uint32_t* pages;         // executed-page set, word_count words
    uint32_t word_count;
    uint64_t result;         // hash of the committed latest file; 0 until committed
    uint64_t sequence;
    uint64_t retry_frame;    // autocapture: no write retry before this frame
    uint32_t write_retries;  // autocapture: failed write attempts
};

int overlay_capture_set_path(const char* path);
int overlay_capture_init(const char* directory);
int overlay_capture_set_out_dir(const char* directory);
const char* overlay_capture_path(void);
void overlay_capture_set_enabled(int on);
int overlay_capture_enabled(void);
int overlay_capture_armed(void);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_serial);

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
void overlay_capture_before_dma(uint32_t address, uint32_t length);
int overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size);

uint64_t overlay_capture_write_json(void);
void overlay_capture_wait_pending(void);
int overlay_capture_queue_report_json(char* buffer, int size);
// The last file-operation failure ("" when none).
const char* overlay_capture_last_error(void);

// Snapshots (autocapture and the preserve writer).
OverlayCaptureSnapshot* overlay_capture_snapshot_create(uint32_t first, uint32_t end);
void overlay_capture_snapshot_free(OverlayCaptureSnapshot* snapshot);
int overlay_capture_snapshot_queue(OverlayCaptureSnapshot* snapshot);
uint64_t overlay_capture_snapshot_commit(const OverlayCaptureSnapshot* snapshot, const char* reason);
// The latest-file text of a snapshot (what a commit writes), into a malloc'd
// buffer the caller frees; null when memory runs out.
char* overlay_capture_snapshot_json(const OverlayCaptureSnapshot* snapshot, size_t* length);

// The snapshot hash: FNV-1a with its own start value.
uint64_t overlay_capture_hash(const void* data, size_t length, uint64_t seed);
enum : uint64_t { OVERLAY_CAPTURE_HASH_SEED = 0x14650FB0739D0383ull };

// Standard base64 with "=" padding, no line breaks: the text's length.
size_t overlay_base64_encode(const uint8_t* data, size_t length, char* out);
// Decodes; -1 for text that is not base64 (white space is not allowed).
long overlay_base64_decode(const char* text, size_t length, uint8_t* out, size_t capacity);

// Back to the unconfigured state (tests): the writer stopped, tables
// emptied, counters cleared.
void overlay_capture_reset(void);

}  // extern "C"
