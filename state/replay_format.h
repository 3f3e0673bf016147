// The replay and input-route file ("PSXRTI3", replays end in ".psxrpl"): a
// 28-byte header, tagged extension entries, then one 12-byte DualShock record
// per frame. The reader checks every entry and names the first fault with a
// constant reason text; the writer makes a new file (never over an existing
// one) and reads it back before it counts as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

extern "C" {

enum : uint32_t {
    ROUTE_HEADER_BYTES = 28,
    ROUTE_VERSION = 3,
    ROUTE_MAX_FRAMES = 4000000,
    REPLAY_MAX_FRAMES = 1000000,
    ROUTE_MAX_EXTENSION = 0x1000000,
    ROUTE_MAX_STEPS = 65536,
    ROUTE_CAPACITY_STEPS = 131072,  // with the capacity admission entry
    ROUTE_MAX_MARKERS = 256,
    ROUTE_MAX_CHECKPOINTS = 256,
    ROUTE_RAM_BYTES = 2u << 20,
    ROUTE_PAGE_COUNT = 512,
    REPLAY_CARD_BYTES = 131072,
    REPLAY_NAME_MAX = 96,
    REPLAY_SETTINGS_MAX = 4096,
    REPLAY_PRODUCT_MAX = 1024,
    REPLAY_THUMB_W = 128,
    REPLAY_THUMB_H = 96,
    REPLAY_MAX_ANCHOR = 8u << 20,
};

enum : uint32_t {
    ROUTE_TAG_PORT_LAYOUT = 0x00000201u,
    ROUTE_TAG_CONSOLE_EVENTS = 0x00000202u,
    ROUTE_TAG_DISC_SET = 0x00000203u,
    ROUTE_TAG_CAPACITY = 0x00000204u,
    ROUTE_TAG_PIN = 0x80000101u,
    ROUTE_TAG_SERIAL = 0x80000102u,
    ROUTE_TAG_DISC_DIGEST = 0x80000103u,
    ROUTE_TAG_BIOS = 0x80000104u,
    ROUTE_TAG_BOOT_MODE = 0x80000105u,
    ROUTE_TAG_MARKER = 0x80000110u,
    ROUTE_TAG_CHECKPOINT = 0x80000111u,
    REPLAY_TAG_ANCHOR = 0x00000301u,
    REPLAY_TAG_SETTINGS = 0x00000302u,
    REPLAY_TAG_DIGESTS = 0x00000303u,
    REPLAY_TAG_POWER_ON = 0x00000306u,
    REPLAY_TAG_CARDS = 0x00000307u,
    REPLAY_TAG_THUMB = 0x80000304u,
    REPLAY_TAG_NAME = 0x80000305u,
    REPLAY_TAG_PRODUCT = 0x80000308u,
    REPLAY_TAG_INTEGRITY = 0x80000309u,
};

// What a route or replay was made on: build pin, disc serial, BIOS name,
// boot mode and disc digest (kind 1 a cue sheet with its tracks, 2 one file).
struct RouteIdentity {
    uint32_t present;
    char pin[128];
    char serial[128];
    char bios[128];
    char boot_mode[128];
    uint32_t digest_kind;
    uint8_t digest[32];
};

// Frame, guest cycles, SHA-256 of the first 2 MiB of RAM and the FNV-1a hash
// of each of its 4 KiB pages; laid out as in the file.
struct RouteCheckpoint {
    uint32_t frame;
    uint32_t reserved;
    uint64_t cycle;
    uint8_t sha256[32];
    uint64_t pages[ROUTE_PAGE_COUNT];
};
static_assert(sizeof(RouteCheckpoint) == 4144, "checkpoint layout");

struct RouteMarker {
    uint32_t frame;
    uint32_t kind;  // 1, 2 route markers; 3 the replay's END
};

// Consecutive equal records folded: `count` frames of this input.
struct RouteStep {
    uint32_t count;
    uint16_t buttons;   // active low
    uint8_t sticks[4];  // in file order (LY, LX, RY, RX)
    uint8_t analog;
    uint8_t zero;
};

// A digital route's step, and a two-digital-pad route's (both ports' words).
struct RouteDigitalStep {
    uint32_t count;
    uint16_t buttons;
    uint16_t zero;
};
struct RouteTwoPortStep {
    uint32_t count;
    uint16_t port1, port2;
};

struct ReplayStateDigest {
    uint32_t frame, core, av, aux, ext;
};
static_assert(sizeof(ReplayStateDigest) == 20, "digest layout");

struct RouteMetaEvent {
    uint32_t frame;
    uint8_t kind, disc;
};
struct RouteMetaDisc {
    uint8_t kind;
    uint8_t digest[32];
};

struct RouteMeta {
    uint32_t record_size, frame_count, step_count, identity_present;
    char pin[128], serial[128], bios[128], boot_mode[128];
    uint32_t digest_kind;
    uint8_t digest[32];
    uint32_t marker_count, checkpoint_count, capacity_admitted;
    uint8_t port_count, port1_device, port2_device;
    uint32_t event_count;
    RouteMetaEvent events[256];
    uint32_t disc_count;
    RouteMetaDisc discs[8];
};

// Large payloads are located, not loaded: offsets count from where the read
// started.
struct ReplayFileInfo {
    uint32_t anchor_present;
    uint64_t anchor_offset;
    uint32_t anchor_length;
    uint32_t settings_length;
    char settings[REPLAY_SETTINGS_MAX + 1];
    uint32_t digest_count;
    uint32_t digest_length;
    uint64_t digest_offset;  // of the count field
    uint16_t thumb_width, thumb_height;
    uint64_t thumb_offset;
    char name[REPLAY_NAME_MAX + 1];
    uint32_t power_on;
    uint32_t cards_present;
    uint32_t card_mask;
    uint64_t cards_offset;
    char product[REPLAY_PRODUCT_MAX + 1];
    // The integrity entry (SHA-256 of the whole file with the digest's own
    // 32 bytes read as zeros), when the file has one; earlier files do not.
    uint32_t integrity_present;
    uint64_t integrity_offset;
    uint8_t integrity[32];
};

// Writes the integrity digest of a replay file whose entries changed (a
// rename): 1 when done or the file has no integrity entry, 0 on a fault.
int replay_file_seal(const char* path);
// One entry: tag, length, payload, zero padding to 4 bytes.
bool input_route_v3_put_entry(FILE* f, uint32_t tag, const void* data, uint32_t length);
// Reads one replay from the file's current position; null or the reason.
const char* input_route_v3_read_ex(FILE* f, RouteMeta* meta, RouteStep* steps, RouteMarker* markers,
                                   RouteCheckpoint* checkpoints, ReplayFileInfo* info);
const char* input_dualshock_route_read_records_capacity(FILE* f, uint32_t frames, RouteStep* steps,
                                                        uint32_t* step_count);

// An input route ("PSXRTI3") from the file's current position into whichever
// step table its layout declares (a null table refuses that kind); markers and
// checkpoints into the caller's tables. Null, or the reason; `meta` stays
// zeroed on a refusal. Step tables hold ROUTE_CAPACITY_STEPS.
const char* input_route_v3_read_impl_capacity(FILE* f, RouteMeta* meta, RouteDigitalStep* digital,
                                              RouteStep* dualshock, RouteTwoPortStep* two_port, RouteMarker* markers,
                                              RouteCheckpoint* checkpoints);
// The older whole-file routes: "PSXRTI1" (digital, 8-byte records) and
// "PSXRTI2" (DualShock, 12-byte records), 24-byte header, no extensions. The
// outputs are filled only on success.
const char* input_route_read(FILE* f, RouteDigitalStep* steps, uint32_t* step_count, uint32_t* frame_count);
const char* input_dualshock_route_read(FILE* f, RouteStep* steps, uint32_t* step_count, uint32_t* frame_count);

// FNV-1a 64 of one page; the END checkpoint of a RAM image.
uint64_t route_page_hash(const uint8_t* page, size_t length);
void route_checkpoint_build(uint32_t frame, uint64_t cycle, const uint8_t* ram, RouteCheckpoint* out);

// A finished recording, as the writer takes it.
struct ReplayRecordingView {
    uint32_t frames;
    const uint8_t* samples;  // 6 bytes a frame: u16 buttons, sticks in file order
    const uint8_t* ram;      // 2 MiB at the last boundary
    uint64_t cycle;
    const RouteIdentity* identity;
    const uint8_t* anchor;  // null for a power-on start
    size_t anchor_length;
    int power_on;
    uint32_t card_mask;
    const uint8_t* cards;  // two images, card 1 first
    const char* product;   // may be empty
    const char* settings;  // may be empty
    const ReplayStateDigest* digests;
    uint32_t digest_count;
    const uint32_t* thumb;  // 128 x 96, or null
    time_t start_time;
    const char* title;
    int frame_rate;
};

// The display name: the title (or "Replay") cut on a character boundary,
// then " · M:SS · YYYY-MM-DD HH:MM" in local time. `out` holds 97 bytes.
void replay_compose_name(const char* title, uint32_t frames, int frame_rate, time_t start, char out[97]);
// Writes a new replay file and reads it back; null or the reason (a failed
// write ends with the system's words, "write record (No space left on
// device)", kept until the thread's next call). A file that fails is
// removed; an existing file is never touched.
const char* replay_write_file(const char* path, const ReplayRecordingView* r);

}  // extern "C"
