// What the frame work leaves for tools: present cadence telemetry, the
// present record, the present ring, present screenshots (PNG) and the
// atomic file writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

struct PsxVideoTelemetrySnapshot {
    uint64_t successes;
    uint64_t failures;
    uint32_t valid;
    uint32_t value1, value2;
    uint32_t last_ok;
    uint32_t value3, value4, value5, value6, value7, value8;
};
static_assert(sizeof(PsxVideoTelemetrySnapshot) == 56, "PsxVideoTelemetrySnapshot layout");

struct PsxVideoCadence {
    uint32_t valid;
    uint32_t swaps;
    uint32_t mean_us, p50_us, p95_us, p99_us, max_us;
    uint32_t hitches;
    double span_ms;
    double fps;
};
static_assert(sizeof(PsxVideoCadence) == 48, "PsxVideoCadence layout");

void psx_video_telemetry_present(int result);
void psx_video_telemetry_present_at(int result, uint64_t time_us);
void psx_video_telemetry_compose(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5, uint32_t v6,
                                 uint32_t v7, uint32_t v8);
void psx_video_telemetry_cadence(uint32_t window_ms, int reset, PsxVideoCadence* out);
int32_t psx_video_telemetry_cadence_json(uint32_t window_ms, int reset, char* buffer, size_t size);
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out);
// Empties the interval ring and the counts (a new session; tests).
void psx_video_telemetry_reset(void);

struct PresentRingEntry {
    uint32_t frame;
    uint16_t width;
    uint16_t lines;
    uint16_t present_width;
    uint16_t native_wide_offset;
    uint8_t kind;  // 0 blank, 1 native43, 2 wide, 3 canonical
    uint8_t fallback;
    uint8_t gameplay;
    uint8_t native_43;
    int32_t frames_since_event;
    uint16_t counter_a;
    uint16_t counter_b;
    uint8_t recent_event;
    uint8_t pad[3];
};
static_assert(sizeof(PresentRingEntry) == 28, "PresentRingEntry layout");
enum { PRESENT_RING_SIZE = 4096 };
PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t width, uint16_t lines, uint16_t present_width);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresentRingEntry* out);

struct LoadTransition {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t reads;  // reads in the load window, saturated
    uint8_t data_read_active;
    uint8_t load_in_progress;
    uint8_t load_accel_active;
    uint8_t pad[3];
};
static_assert(sizeof(LoadTransition) == 16, "LoadTransition layout");
enum { LOAD_TRANSITION_RING_SIZE = 512, STACK_PROFILE_SIZE = 512 };
void load_transition_record(uint32_t frame, uint32_t reads, bool data_read, bool load, bool accel);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransition* out);

// The frame-stamp profile: (frame, 0) every 128 frames; no stack depth is
// measured by this build.
void stack_profile_frame(uint32_t frame);
int32_t stack_profile_json(char* buffer, size_t size);

// Display timing facts as JSON members (no braces).
struct PsxDisplayTimingFacts {
    bool fast_forward;
    double fast_forward_target;  // -1 unlimited
    int32_t fast_forward_toggle_mode;
};
int32_t psx_display_timing_json(char* buffer, size_t size);
void psx_display_timing_set_facts(const PsxDisplayTimingFacts* facts);

// Screenshot of the next present. Refused (0) for a null or empty path, a
// headless run or a presenter without read-back.
int present_shot_request(const char* path);
int psx_video_telemetry_capture(const char* path, int ignored);
int present_shot_take(char* buffer, size_t size);
void present_shot_done(int ok);
int present_shot_seq(void);
int present_shot_ok(void);
// Whether shots can be taken (a window is presenting); set by run set-up.
void present_shot_set_available(int on);

}  // extern "C"

namespace psx {
// Writes tightly packed 8-bit RGB rows as a PNG with stored deflate blocks.
// The file is written beside `path` under a fresh name and renamed over it,
// so an existing file or link at `path` is replaced, never written through.
bool write_png_rgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);
// The PNG bytes themselves.
std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, uint32_t width, uint32_t height);
bool atomic_write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
}  // namespace psx
