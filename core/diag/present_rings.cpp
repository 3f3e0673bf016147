/*
 * Keeps small RGB565 copies of presented pictures for a client to fetch by frame or sequence. Both
 * push paths first ask whether the ring accepts pictures, which also allocates storage on first
 * use, then claim the next slot and fill its pixels. Readers scan the slots and expand a match
 * into a new RGB buffer. The wanted flag, the freeze flag and the environment switch all gate
 * storing, while reading needs only the storage. The server flag and frame number are separate
 * small services for the same diagnostics.
 */
#include "core/diag/present_rings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Weak, so a program that does not define it still links; its address is then null, which
// psx_diag_frame tests before reading.
extern "C" uint64_t s_frame_count __attribute__((weak));

namespace {

std::atomic<int> s_server_running{0};

// A slot's pixel pointer is fixed once storage exists; reuse changes only the tags and the pixels.
struct ThumbEntry {
    uint32_t frame;
    uint32_t sequence;
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};

// Sized for the widest thumbnail: 720 x 120 is 86,400 pixels, or 172,800 bytes for each slot.
constexpr size_t kEntryPixels = size_t(PRESENT_IMAGE_RING_MAX_WIDTH) * PRESENT_IMAGE_RING_HEIGHT;

// Unknown (-1), off (0) or on (1): read once from the environment.
int s_switch = -1;
std::atomic<int> s_frozen{0};
// Set once a client has asked for the ring: until then a producer stores
// nothing (a window would otherwise scale down and, with OpenGL, read back
// every presented picture for a server nobody talks to).
std::atomic<int> s_wanted{0};
uint16_t* s_storage = nullptr;
ThumbEntry s_entries[PRESENT_IMAGE_RING_CAPACITY];
// The write index and the push counter: producers may sit on the render
// thread or the emulation thread, so the claim is one atomic step.
std::atomic<uint32_t> s_pushes{0};

bool ring_ready() {
    // Tested before anything else, so an unwanted or frozen ring never causes the large
    // allocation.
    if (!s_wanted.load(std::memory_order_relaxed) || s_frozen.load(std::memory_order_relaxed)) return false;
    if (s_switch < 0) {
        const char* v = std::getenv("PSX_PRESENT_IMAGE_RING");
        // An unset or empty variable counts as on.
        s_switch = (v && v[0] == '0') ? 0 : 1;
    }
    if (s_switch == 0) return false;
    if (!s_storage) {
        s_storage = static_cast<uint16_t*>(std::calloc(size_t(PRESENT_IMAGE_RING_CAPACITY) * kEntryPixels, 2));
        if (!s_storage) {
            std::fprintf(stderr, "fennrel: present image ring: no memory for its storage; off for this run\n");
            // Turning the switch off stops every later push from trying the allocation again.
            s_switch = 0;
            return false;
        }
        for (int i = 0; i < PRESENT_IMAGE_RING_CAPACITY; ++i) s_entries[i].pixels = s_storage + size_t(i) * kEntryPixels;
    }
    return true;
}

ThumbEntry& claim(uint32_t frame, uint32_t width) {
    // fetch_add returns the old count, so the first sequence is 1 and uses slot 0; sequence 601
    // comes back to slot 0 and replaces it.
    const uint32_t seq = s_pushes.fetch_add(1, std::memory_order_relaxed) + 1;
    ThumbEntry& e = s_entries[(seq - 1) % PRESENT_IMAGE_RING_CAPACITY];
    e.frame = frame;
    e.sequence = seq;
    // Rows are packed at this width rather than at the maximum, so writers and expand must use the
    // same value as row length.
    e.width = uint16_t(width);
    e.valid = 1;
    return e;
}

// Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 0xFC01.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

int expand(const ThumbEntry& e, uint8_t** rgb, int* width, int* height) {
    const size_t n = size_t(e.width) * PRESENT_IMAGE_RING_HEIGHT;
    // Ownership passes to the caller, who must free it. On failure the outputs are left untouched.
    uint8_t* out = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!out) return 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t p = e.pixels[i];
        // The lost low bits come back as zero, so 0xFC01 gives (248, 128, 8) and white reads as
        // (248, 252, 248).
        out[i * 3 + 0] = uint8_t((p >> 8) & 0xF8);
        out[i * 3 + 1] = uint8_t((p >> 3) & 0xFC);
        out[i * 3 + 2] = uint8_t((p << 3) & 0xF8);
    }
    *rgb = out;
    if (width) *width = e.width;
    if (height) *height = PRESENT_IMAGE_RING_HEIGHT;
    return 1;
}

}  // namespace

extern "C" {

void psx_diag_set_server_running(int on) { s_server_running.store(on ? 1 : 0, std::memory_order_relaxed); }
int psx_diag_server_running(void) { return s_server_running.load(std::memory_order_relaxed); }
uint32_t psx_diag_frame(void) { return &s_frame_count ? uint32_t(s_frame_count) : 0u; }

int present_image_ring_thumb_w(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Adding half the height rounds to nearest: 1920 x 1080 gives 230,940 / 1080 = 213. The 64-bit
    // product cannot overflow, and the clamp turns a 10000 x 100 picture's 12,000 into 720.
    const long long w = (static_cast<long long>(width) * PRESENT_IMAGE_RING_HEIGHT + height / 2) / height;
    return int(std::clamp<long long>(w, 1, PRESENT_IMAGE_RING_MAX_WIDTH));
}

int present_image_ring_accepting(void) { return ring_ready() ? 1 : 0; }

void present_image_ring_push(uint32_t frame, const uint8_t* rgba, uint32_t width, uint32_t stride, int bottom_up) {
    // The arguments are checked first, so a rejected picture neither allocates storage nor uses up
    // a sequence number.
    if (!rgba || width < 1 || width > PRESENT_IMAGE_RING_MAX_WIDTH || !ring_ready()) return;
    ThumbEntry& e = claim(frame, width);
    for (uint32_t r = 0; r < PRESENT_IMAGE_RING_HEIGHT; ++r) {
        // For a bottom-up source, row 0 of the thumbnail comes from source row 119, so stored
        // pictures are always top row first.
        const uint32_t k = bottom_up ? PRESENT_IMAGE_RING_HEIGHT - 1 - r : r;
        const uint8_t* src = rgba + size_t(k) * stride;
        uint16_t* dst = e.pixels + size_t(r) * width;
        for (uint32_t x = 0; x < width; ++x) dst[x] = rgb565(src[x * 4], src[x * 4 + 1], src[x * 4 + 2]);
    }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride) {
    if (!argb || width <= 0 || height <= 0 || !ring_ready()) return;
    const int tw = present_image_ring_thumb_w(width, height);
    ThumbEntry& e = claim(frame, uint32_t(tw));
    const int64_t W = width, H = height;
    for (int i = 0; i < PRESENT_IMAGE_RING_HEIGHT; ++i) {
        const int64_t y0 = H * i / PRESENT_IMAGE_RING_HEIGHT;
        // Each thumbnail row averages source rows y0 up to but not including y1. At height 240 row
        // 1 covers rows 2 and 3; at height 60 the range would be empty, so it is widened to one
        // row and rows 0 and 1 both use source row 0.
        const int64_t y1 = std::min(std::max(H * (i + 1) / PRESENT_IMAGE_RING_HEIGHT, y0 + 1), H);
        for (int j = 0; j < tw; ++j) {
            const int64_t x0 = W * j / tw;
            // Columns follow the same rule, so a source narrower than the thumbnail repeats
            // pixels.
            const int64_t x1 = std::min(std::max(W * (j + 1) / tw, x0 + 1), W);
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int64_t y = y0; y < y1; ++y) {
                const uint32_t* row = argb + y * int64_t(stride);
                for (int64_t x = x0; x < x1; ++x) {
                    r += (row[x] >> 16) & 0xFF;
                    g += (row[x] >> 8) & 0xFF;
                    b += row[x] & 0xFF;
                    ++n;
                }
            }
            if (n == 0) n = 1;
            e.pixels[size_t(i) * size_t(tw) + size_t(j)] = rgb565(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n));
        }
    }
}

void present_image_ring_want(void) { s_wanted.store(1, std::memory_order_relaxed); }
int present_image_ring_wanted(void) { return s_wanted.load(std::memory_order_relaxed); }

// Freezing drops new pushes before they claim a slot, so sequences stand still and the held
// pictures can still be read.
void present_image_ring_set_frozen(int on) { s_frozen.store(on ? 1 : 0, std::memory_order_relaxed); }
int present_image_ring_frozen(void) { return s_frozen.load(std::memory_order_relaxed); }

void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count) {
    uint32_t lo = 0, hi = 0;
    int n = 0;
    for (const ThumbEntry& e : s_entries) {
        if (!e.valid) continue;
        // Every slot is compared because frame tags come from the producers and need not rise with
        // slot order. The first valid entry sets both ends, as the initial 0 is not a real
        // minimum.
        if (n == 0 || e.frame < lo) lo = e.frame;
        if (n == 0 || e.frame > hi) hi = e.frame;
        ++n;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
    uint32_t lo = 0, hi = 0;
    bool any = false;
    for (const ThumbEntry& e : s_entries) {
        if (!e.valid) continue;
        if (!any || e.sequence < lo) lo = e.sequence;
        if (!any || e.sequence > hi) hi = e.sequence;
        any = true;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* width, int* height) {
    if (!rgb || !s_storage) return 0;
    for (const ThumbEntry& e : s_entries)
        if (e.valid && e.frame == frame) return expand(e, rgb, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame) {
    if (!rgb || !s_storage) return 0;
    for (const ThumbEntry& e : s_entries)
        if (e.valid && e.sequence == sequence) {
            // Filled in before the expansion, so the frame is known even when the buffer
            // allocation fails and the call returns 0.
            if (frame) *frame = e.frame;
            return expand(e, rgb, width, height);
        }
    return 0;
}

void present_image_ring_reset_for_tests(void) {
    std::free(s_storage);
    s_storage = nullptr;
    // This also clears the pixel pointers into the freed block; the next allocation sets them
    // again.
    std::memset(s_entries, 0, sizeof s_entries);
    s_pushes.store(0);
    s_frozen.store(0);
    s_wanted.store(0);
    s_switch = -1;
}

}  // extern "C"
