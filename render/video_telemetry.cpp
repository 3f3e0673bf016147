/*
 * Collects what each present leaves behind and hands it to tools as structs, JSON text or PNG
 * files. Presents feed an interval ring and counters guarded by sequence counts, so a reader
 * copies, checks that the count held still, and retries instead of blocking the writer. The
 * present and load rings use plain totals, where an entry's number modulo the ring size is its
 * slot. Screenshots pass through a one-place mailbox: a request leaves a path, the presenter takes
 * it, and reporting the result advances a counter to poll. The PNG encoder builds the whole file
 * in memory before it is written.
 */
#include "render/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings/atomic_file.h"
#include "core/checksums.h"
#include "render/frame_pacing.h"
#include "core/irq/vblank.h"
#include "geometry/widescreen.h"
#include "media/spu/spu_shadow.h"
#include "render/gl_renderer.h"

namespace {

// ---- Cadence telemetry ----
constexpr uint32_t kIntervals = 4096;
std::atomic<uint64_t> s_ok{0}, s_fail{0};
std::atomic<uint32_t> s_last_ok{0};
// Microseconds between successful presents; interval n sits at n % kIntervals, with
// s_interval_count as the next n.
std::atomic<uint32_t> s_interval[kIntervals];
// s_ring_seq is odd while the interval ring is being changed and even when it is at rest.
std::atomic<uint64_t> s_ring_seq{0}, s_interval_count{0};
// Set by a cadence reader and consumed by the next successful present, which empties the ring
// inside its own odd window.
std::atomic<int> s_reset_request{0};
std::atomic<uint64_t> s_last_time_us{0};
std::atomic<int> s_have_last{0};
// Follows the same odd/even scheme for s_record; zero also means that nothing has been composed
// yet.
std::atomic<uint32_t> s_record_seq{0};
std::atomic<uint32_t> s_record[8];

// ---- Present ring ----
PresentRingEntry s_pres_ring[PRESENT_RING_SIZE];
// Counts every commit and is never reduced to a slot number, so readers can tell overwritten
// entries from held ones.
uint64_t s_pres_ring_total = 0;

// ---- Load transitions and the frame-stamp profile ----
LoadTransition s_load_transitions[LOAD_TRANSITION_RING_SIZE];
uint64_t s_load_total = 0;
uint32_t s_stack_prof[STACK_PROFILE_SIZE][2];
uint32_t s_stack_count = 0;
uint32_t s_stack_now = 0;
PsxDisplayTimingFacts s_facts{false, 4.0, 0};

// ---- Screenshots ----
std::mutex s_shot_mutex;
// The path and the pending flag belong together and are touched only under s_shot_mutex.
char s_shot_path[512];
bool s_shot_pending = false;
std::atomic<int> s_shot_ok{0}, s_shot_seq{0};
std::atomic<int> s_shot_available{0};

uint64_t steady_us() {
    // The steady clock never steps back, so wall-clock adjustments cannot distort an interval.
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void put_be32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

// The length field counts the data alone, while the CRC covers type and data. That is why start is
// taken after the length is written; an empty chunk still gets a CRC over its four type bytes.
void png_chunk(std::vector<uint8_t>& file, const char type[4], const uint8_t* data, size_t length) {
    put_be32(file, uint32_t(length));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    if (length) file.insert(file.end(), data, data + length);
    put_be32(file, crc32_compute(file.data() + start, length + 4));
}

}  // namespace

extern "C" {

void psx_video_telemetry_present_at(int result, uint64_t now) {
    s_last_ok.store(result >= 0 ? 1u : 0u);
    // A failed present leaves the last time alone, so the next interval runs from the last success
    // across the failures.
    if (result < 0) {
        s_fail.fetch_add(1);
        return;
    }
    s_ok.fetch_add(1);
    s_ring_seq.fetch_add(1);  // odd: updating
    if (s_reset_request.exchange(0)) {
        // The present that honours a reset adds no interval, but its time is stored below as the
        // start of the next one.
        s_interval_count.store(0);
    } else if (s_have_last.load() && s_last_time_us.load() < now) {
        // Reached only when time has moved forward, so a stored interval is at least 1. An equal
        // or earlier time adds nothing yet still becomes the new starting point.
        const uint64_t d = now - s_last_time_us.load();
        const uint64_t n = s_interval_count.load();
        // Saturates instead of wrapping: a gap of 2^32 microseconds (about 71 minutes) or more is
        // stored as 0xFFFFFFFF.
        s_interval[n % kIntervals].store(d >= (uint64_t(1) << 32) ? 0xFFFFFFFFu : uint32_t(d));
        s_interval_count.store(n + 1);
    }
    s_last_time_us.store(now);
    s_have_last.store(1);
    s_ring_seq.fetch_add(1);  // even again
}

void psx_video_telemetry_present(int result) { psx_video_telemetry_present_at(result, steady_us()); }

void psx_video_telemetry_compose(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5, uint32_t v6,
                                 uint32_t v7, uint32_t v8) {
    s_record_seq.fetch_add(1);
    const uint32_t v[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
    for (int i = 0; i < 8; ++i) s_record[i].store(v[i]);
    s_record_seq.fetch_add(1);
}

// Clearing s_have_last makes the next present only set a starting time, so no interval spans the
// reset. A pending reset request is dropped as well; s_last_ok and the composed record stay.
void psx_video_telemetry_reset(void) {
    s_ring_seq.fetch_add(1);
    s_interval_count.store(0);
    s_have_last.store(0);
    s_reset_request.store(0);
    s_ok.store(0);
    s_fail.store(0);
    s_ring_seq.fetch_add(1);
}

// Copies the newest intervals that fit the window, at most three tries, then computes the
// statistics from the private copy. If no try succeeds, out stays all zero with valid 0.
void psx_video_telemetry_cadence(uint32_t window_ms, int reset, PsxVideoCadence* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    std::vector<uint32_t> v;
    bool valid = false;
    for (int attempt = 0; attempt < 3 && !valid; ++attempt) {
        const uint64_t seq = s_ring_seq.load();
        if (seq & 1) continue;
        v.clear();
        // A pending reset already counts as an empty ring, so readers see no old intervals while
        // waiting for the next present to clear it.
        if (!s_reset_request.load()) {
            const uint64_t count = s_interval_count.load();
            const uint64_t n = std::min<uint64_t>(count, kIntervals);
            uint64_t sum = 0;
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t x = s_interval[(count - 1 - i) % kIntervals].load();
                // Walking back from the newest, the interval that would pass the window is left
                // out. With a 50 ms window and intervals of 16667, two are kept, as a third would
                // make 50001. A window of 0 takes everything held.
                if (window_ms >= 1 && sum + x > uint64_t(window_ms) * 1000u) break;
                sum += x;
                v.push_back(x);
            }
        }
        // A changed count means a present or reset ran during the copy, so the values may be mixed
        // and are discarded.
        valid = s_ring_seq.load() == seq;
    }
    // Set after the copy, so this caller still gets the intervals it is clearing. The request
    // stands even when the copy failed.
    if (reset) s_reset_request.store(1);
    if (!valid) return;
    out->valid = 1;
    // An empty ring is a valid answer with zero statistics; going on would index an empty vector
    // and divide by zero.
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    uint64_t sum = 0;
    for (uint32_t x : v) sum += x;
    out->swaps = uint32_t(n);
    // Percentiles are elements of the sorted copy, not interpolated. For n = 100 the indexes are
    // 50 for p50, 94 for p95 and 98 for p99.
    out->p50_us = v[n / 2];
    out->p95_us = v[95 * (n - 1) / 100];
    out->p99_us = v[99 * (n - 1) / 100];
    out->max_us = v[n - 1];
    out->mean_us = uint32_t(sum / n);
    // A hitch is an interval above one and a half times the median, compared in 64-bit integers:
    // with a median of 16667 it starts at 25001.
    for (uint32_t x : v)
        if (2ull * x > 3ull * out->p50_us) ++out->hitches;
    out->span_ms = double(sum) / 1000.0;
    out->fps = sum ? double(n) * 1000000.0 / double(sum) : 0.0;
}

// Writes JSON members without braces. A requested reset is made even when there is no buffer to
// write to.
int32_t psx_video_telemetry_cadence_json(uint32_t window_ms, int reset, char* buffer, size_t size) {
    PsxVideoCadence c;
    psx_video_telemetry_cadence(window_ms, reset, &c);
    if (!buffer || size == 0) return 0;
    const int n = std::snprintf(buffer, size,
                                "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                                "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                                "\"hitches\":%u",
                                c.valid ? "true" : "false", c.swaps, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us,
                                c.p99_us, c.max_us, c.hitches);
    // snprintf reports the length it wanted, so a cut-off text is reported as the size - 1
    // characters really present.
    return n < 0 ? 0 : int32_t(std::min<size_t>(size_t(n), size - 1));
}

void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->successes = s_ok.load();
    out->failures = s_fail.load();
    out->last_ok = s_last_ok.load();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t seq = s_record_seq.load();
        // Skips a record never composed or being written; each skip uses up one of the three
        // tries, after which valid stays 0.
        if (seq == 0 || (seq & 1)) continue;
        uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = s_record[i].load();
        if (s_record_seq.load() != seq) continue;
        out->valid = 1;
        out->value1 = v[0], out->value2 = v[1], out->value3 = v[2], out->value4 = v[3];
        out->value5 = v[4], out->value6 = v[5], out->value7 = v[6], out->value8 = v[7];
        return;
    }
}

// Returns the live slot so the caller can still fill in fields left zero here, such as fallback.
// The pointer refers to this frame only until PRESENT_RING_SIZE further commits reuse the slot.
PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t width, uint16_t lines, uint16_t present_width) {
    PresentRingEntry& e = s_pres_ring[s_pres_ring_total % PRESENT_RING_SIZE];
    e = PresentRingEntry{};
    // The widescreen machinery's view of this frame. Its "event" is the last
    // sprite tag (a HUD the game itself marked); the two counters are the
    // previous frame's off-screen polygons and GTE projections.
    WsDebugRecord ws{};
    gpu_ws_get_debug(&ws);
    e.frame = static_cast<uint32_t>(ws.cur_frame);
    e.native_wide_offset = static_cast<uint16_t>(std::clamp(ws.nw_extra, 0, 0xFFFF));
    e.gameplay = static_cast<uint8_t>(ws.game_mode != 0);
    e.native_43 = static_cast<uint8_t>(ws.present_native_43 != 0);
    // Unsigned subtraction stays right when the frame number wraps. A last tag frame of 0 means no
    // tag so far and is reported as the largest distance.
    const uint32_t since = e.frame - ws.last_tag_frame;
    e.frames_since_event = ws.last_tag_frame == 0 ? 0x7FFFFFFF : static_cast<int32_t>(std::min(since, 0x7FFFFFFFu));
    e.counter_a = static_cast<uint16_t>(std::min(ws.ovh_prims, 0xFFFFu));
    e.counter_b = static_cast<uint16_t>(std::min(ws.gte_verts, 0xFFFFu));
    // A tag at frame 100 keeps this set up to and including frame 106.
    e.recent_event = static_cast<uint8_t>(ws.last_tag_frame != 0 && since <= 6u);
    e.width = width;
    e.lines = lines;
    e.present_width = present_width;
    e.kind = kind;
    ++s_pres_ring_total;
    return &e;
}

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingEntry* out) {
    // With 5000 commits, entries 904 to 4999 are held; older ones are overwritten and newer ones
    // do not exist. A null out only asks whether the entry is held.
    if (seq >= s_pres_ring_total || s_pres_ring_total - seq > PRESENT_RING_SIZE) return 0;
    if (out) *out = s_pres_ring[seq % PRESENT_RING_SIZE];
    return 1;
}

void load_transition_record(uint32_t frame, uint32_t reads, bool data_read, bool load, bool accel) {
    LoadTransition& t = s_load_transitions[s_load_total % LOAD_TRANSITION_RING_SIZE];
    t = LoadTransition{};
    t.frame = frame;
    // Milliseconds on the steady clock cut to 32 bits, so they wrap after about 49.7 days; compare
    // them by unsigned difference.
    t.host_ms = uint32_t(steady_us() / 1000u);
    t.reads = uint16_t(std::min<uint32_t>(reads, 0xFFFF));
    t.data_read_active = data_read;
    t.load_in_progress = load;
    t.load_accel_active = accel;
    ++s_load_total;
}

uint64_t load_transition_total(void) { return s_load_total; }

int load_transition_get(uint64_t seq, LoadTransition* out) {
    if (seq >= s_load_total || s_load_total - seq > LOAD_TRANSITION_RING_SIZE) return 0;
    if (out) *out = s_load_transitions[seq % LOAD_TRANSITION_RING_SIZE];
    return 1;
}

void stack_profile_frame(uint32_t frame) {
    s_stack_now = frame;
    // Frame 0 is stamped too. At one stamp per 128 frames the 512 slots reach back 65536 frames.
    if (frame % 128 == 0) {
        s_stack_prof[s_stack_count % STACK_PROFILE_SIZE][0] = frame;
        s_stack_prof[s_stack_count % STACK_PROFILE_SIZE][1] = 0;
        ++s_stack_count;
    }
}

int32_t stack_profile_json(char* buffer, size_t size) {
    if (!buffer || size < 64) return 0;
    const uint32_t held = std::min<uint32_t>(s_stack_count, STACK_PROFILE_SIZE);
    int n = std::snprintf(buffer, size, "{\"now\":{\"f\":%u,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":%u,\"samples\":[",
                          s_stack_now, held);
    size_t at = size_t(n);
    for (uint32_t i = 0; i < held; ++i) {
        if (size - at < 48) break;
        // Lists the oldest held stamp first: after 600 stamps, i = 0 gives slot 88 and i = 511
        // gives slot 87, the newest.
        const uint32_t k = (s_stack_count - held + i) % STACK_PROFILE_SIZE;
        at += size_t(std::snprintf(buffer + at, size - at, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "",
                                   s_stack_prof[k][0], s_stack_prof[k][1]));
    }
    at += size_t(std::snprintf(buffer + at, size - at, "]}"));
    return int32_t(std::min(at, size - 1));
}

void psx_display_timing_set_facts(const PsxDisplayTimingFacts* facts) {
    // A null pointer keeps the facts set before.
    if (facts) s_facts = *facts;
}

int32_t psx_display_timing_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const PsxPresentCadence* c = psx_present_cadence();
    const bool pal = psx_video_timing_is_pal() != 0;
    // The high-quality SPU mix's state, as its verifier last judged it.
    SpuShadowInfo hq{};
    spu_shadow_get_info(&hq);
    const int n = std::snprintf(
        buffer, size,
        "\"pal\":%s,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
        "\"swap_requested\":%d,\"vsync_owns_clock\":%s,\"fast_forward\":%s,\"spu_hq_enabled\":%s,"
        "\"spu_hq_proven\":%s,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
        "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
        "\"fast_forward_toggle_mode\":%d,\"swaps\":{",
        pal ? "true" : "false", pal ? 50.0 : 59.94, c->pacer_period_ms > 0 ? 1000.0 / c->pacer_period_ms : 0.0,
        c->host_refresh_hz, c->vsync_request, present_effective_swap_interval(),
        psx_present_vsync_owns_cadence() ? "true" : "false", s_facts.fast_forward ? "true" : "false",
        hq.enabled ? "true" : "false", hq.proven ? "true" : "false", static_cast<unsigned long long>(hq.reverts),
        double(hq.correlation), double(hq.level_ratio), double(hq.gain), s_facts.fast_forward_target,
        s_facts.fast_forward_toggle_mode);
    // The text so far ends inside an open "swaps" object. Clamping keeps the write position on the
    // terminator when the buffer was too small.
    if (n < 0) return 0;
    size_t at = std::min<size_t>(size_t(n), size - 1);
    // The OpenGL renderer's swap-gap histogram fills the "swaps" object.
    if (at + 1 < size) at += size_t(gl_renderer_swap_timing_json(buffer + at, size - at));
    // Closes "swaps" only if the brace and a new terminator both fit.
    if (at + 1 < size) buffer[at++] = '}', buffer[at] = '\0';
    return int32_t(std::min<size_t>(at, size - 1));
}

void present_shot_set_available(int on) { s_shot_available.store(on ? 1 : 0); }

// There is room for one request: a second one before the presenter takes the first replaces its
// path.
int present_shot_request(const char* path) {
    if (!path || !*path || !s_shot_available.load()) return 0;
    std::lock_guard<std::mutex> lock(s_shot_mutex);
    std::snprintf(s_shot_path, sizeof s_shot_path, "%s", path);
    s_shot_pending = true;
    return 1;
}

int psx_video_telemetry_capture(const char* path, int) {
    // The limit matches s_shot_path, 511 characters and a terminator, so a longer path is refused
    // here before it could be shortened.
    if (!path || std::strlen(path) >= 512) return 0;
    return present_shot_request(path);
}

int present_shot_take(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(s_shot_mutex);
    if (!s_shot_pending) return 0;
    // Clearing the flag under the lock hands each request out once, even if the caller passes no
    // buffer.
    s_shot_pending = false;
    if (buffer && size) std::snprintf(buffer, size, "%s", s_shot_path);
    return 1;
}

void present_shot_done(int ok) {
    // The result is stored before the counter moves, so a poller that sees a new sequence number
    // does not read the previous shot's result.
    s_shot_ok.store(ok ? 1 : 0, std::memory_order_seq_cst);
    s_shot_seq.fetch_add(1, std::memory_order_seq_cst);
}

int present_shot_seq(void) { return s_shot_seq.load(); }
int present_shot_ok(void) { return s_shot_ok.load(); }

}  // extern "C"

namespace psx {

std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Sizes are big-endian; then come 8 bits per channel, colour type 2 (RGB), and zero for
    // compression, filter method and no interlacing.
    uint8_t ihdr[13] = {uint8_t(width >> 24),  uint8_t(width >> 16),  uint8_t(width >> 8),  uint8_t(width),
                        uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                        8,                     2,                     0,                    0,
                        0};
    png_chunk(file, "IHDR", ihdr, sizeof ihdr);
    // Image data: every row behind filter byte 0.
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * row, rgb + (y + 1) * row);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // Stored blocks hold at most 65535 bytes, each led by a final flag, the length and its
    // complement, low byte first. A 640 x 480 image has 922080 raw bytes, giving 14 full blocks
    // and a last one of 4590. The loop runs at least once, so even empty data gets a final block.
    do {
        const size_t len = std::min<size_t>(raw.size() - pos, 65535);
        const bool last = pos + len == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(len));
        z.push_back(uint8_t(len >> 8));
        z.push_back(uint8_t(~len));
        z.push_back(uint8_t(~len >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(pos), raw.begin() + ptrdiff_t(pos + len));
        pos += len;
    } while (pos < raw.size());
    // Taken over the uncompressed rows with their filter bytes, not over the block headers.
    // Reducing at each byte keeps both sums within 16 bits, so they pack into one word, stored
    // big-endian.
    uint32_t a = 1, b = 0;  // Adler-32
    for (uint8_t c : raw) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    put_be32(z, (b << 16) | a);
    png_chunk(file, "IDAT", z.data(), z.size());
    png_chunk(file, "IEND", nullptr, 0);
    return file;
}

// On failure fills error if the caller gave one; only the rename step reports the system's own
// error text. On success error is left untouched.
bool atomic_write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    FennrelV4::AtomicWriteFailure failure;
    if (FennrelV4::replace_file_atomically(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &failure, false))
        return true;
    if (error) {
        switch (failure.step) {
            case FennrelV4::kAtomicFailNoName: *error = "destination has no filename"; break;
            case FennrelV4::kAtomicFailRename: *error = std::strerror(failure.err); break;
            default: *error = "temporary write failed"; break;
        }
    }
    return false;
}

bool write_png_rgb(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    // PNG does not allow a zero width or height. The caller must supply width * height * 3
    // readable bytes.
    if (!rgb || width == 0 || height == 0) return false;
    return atomic_write_file(path, encode_png_rgb(rgb, width, height), nullptr);
}

}  // namespace psx
