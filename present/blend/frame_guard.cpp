// The frame blend and flash guard filters (see frame_guard.h).
#include "present/blend/frame_guard.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Per byte, truncating: all four channels, alpha included.
inline uint32_t fg_avg(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Copies through memcpy because the stride counts bytes and need not be a multiple of 4, so a row
// may start unaligned.
inline uint32_t fg_load(const uint8_t* row, int32_t x) {
    uint32_t v;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return v;
}
inline void fg_store(uint8_t* row, int32_t x, uint32_t v) { std::memcpy(row + size_t(x) * 4, &v, 4); }

inline uint8_t* fg_row(uint32_t* pixels, int32_t stride, int32_t y) {
    return reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(stride);
}

// The 64-bit comparison keeps 4 * width from overflowing; it also refuses negative strides, which
// fg_row would turn into huge offsets.
bool fg_args_ok(const void* state, const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
    return state && pixels && width > 0 && height > 0 && int64_t(stride) >= 4 * int64_t(width);
}

// Makes the buffer hold width x height pixels. The count is taken in 64
// bits: a frame too large to buffer is refused, never wrapped into a small
// buffer.
bool fg_grow(uint32_t** buffer, uint64_t* capacity, int32_t width, int32_t height) {
    const uint64_t need = uint64_t(width) * uint64_t(height);
    if (*buffer && *capacity >= need) return true;
    if (need > SIZE_MAX / sizeof(uint32_t)) return false;
    auto* fresh = static_cast<uint32_t*>(std::malloc(size_t(need) * sizeof(uint32_t)));
    if (!fresh) return false;
    // Freed only once the new block exists, so a failed allocation leaves the old buffer and its
    // capacity usable. The old pixels are not carried over: callers must mark their history
    // invalid.
    std::free(*buffer);
    *buffer = fresh;
    *capacity = need;
    return true;
}

// Packed rows follow each other without padding: row y starts at pixel y * width, whatever the
// stride of the frame.
void fg_copy_in(uint32_t* packed, uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(packed + size_t(y) * size_t(width), fg_row(pixels, stride, y), size_t(width) * 4);
}

// Blends the frame with `previous`; with `keep_input` the unblended input
// replaces `previous`.
void fg_blend_rows(uint32_t* previous, uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                   bool keep_input) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = fg_row(pixels, stride, y);
        uint32_t* prev = previous + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t in = fg_load(row, x);
            fg_store(row, x, fg_avg(in, prev[x]));
            if (keep_input) prev[x] = in;
        }
    }
}

// Channel 0..2 means over every fourth pixel of every second row.
template <typename Pixel>
void fg_sample_means(Pixel pixel, int32_t width, int32_t height, int32_t mean[3]) {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
    // An 8 x 4 frame is sampled at columns 0 and 4 of rows 0 and 2, four pixels in all.
    for (int32_t y = 0; y < height; y += 2)
        for (int32_t x = 0; x < width; x += 4) {
            const uint32_t v = pixel(x, y);
            sum[0] += v & 0xFFu;
            sum[1] += (v >> 8) & 0xFFu;
            sum[2] += (v >> 16) & 0xFFu;
            ++n;
        }
    if (n == 0) n = 1;
    for (int c = 0; c < 3; ++c) mean[c] = int32_t(sum[c] / n);
}

int32_t fg_abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

// Zeroed memory means no buffer and no valid history, so the first frame applied allocates and is
// only stored.
MarlFrameBlend* marl_frame_blend_create(void) {
    return static_cast<MarlFrameBlend*>(std::calloc(1, sizeof(MarlFrameBlend)));
}

void marl_frame_blend_destroy(MarlFrameBlend* blend) {
    if (!blend) return;
    std::free(blend->previous);
    std::free(blend);
}

void marl_frame_blend_reset(MarlFrameBlend* blend) {
    // The buffer and its size stay; the next applied frame is stored without being blended.
    if (blend) blend->valid = 0;
}

// Returns 1 when the frame was blended, 0 when it was refused or only stored. History keeps the
// unblended input, so an output mixes two frames at most: inputs 100, 200, 100 come out as 100,
// 150, 150.
int marl_frame_blend_apply(MarlFrameBlend* b, uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
    if (!fg_args_ok(b, pixels, width, height, stride)) return 0;
    if (width != b->width || height != b->height || !b->previous) {
        if (!fg_grow(&b->previous, &b->capacity, width, height)) return 0;
        b->width = width;
        b->height = height;
        // The stored pixels are packed for the former width, so they can't be blended with this
        // frame.
        b->valid = 0;
    }
    const int was_valid = b->valid;
    if (was_valid)
        fg_blend_rows(b->previous, pixels, width, height, stride, true);
    else
        fg_copy_in(b->previous, pixels, width, height, stride);
    b->valid = 1;
    return was_valid;
}

// Blends against the stored frame without replacing it, so repeated calls use the same history. It
// never makes history valid itself: after a reset or a size change it returns 0 until
// marl_frame_blend_apply has stored a frame.
int marl_frame_blend_apply_holding(MarlFrameBlend* b, uint32_t* pixels, int32_t width, int32_t height,
                                   int32_t stride) {
    if (!fg_args_ok(b, pixels, width, height, stride)) return 0;
    if (width == b->width && height == b->height && b->previous) {
        if (!b->valid) return 0;
        fg_blend_rows(b->previous, pixels, width, height, stride, false);
        return 1;
    }
    if (!fg_grow(&b->previous, &b->capacity, width, height)) return 0;
    b->width = width;
    b->height = height;
    b->valid = 0;
    return 0;
}

MarlFlashGuard* marl_flash_guard_create(void) {
    auto* g = static_cast<MarlFlashGuard*>(std::calloc(1, sizeof(MarlFlashGuard)));
    // In levels of a channel mean, 0 to 255.
    if (g) g->limit = 12;
    return g;
}

void marl_flash_guard_destroy(MarlFlashGuard* guard) {
    if (!guard) return;
    std::free(guard->reference);
    std::free(guard);
}

void marl_flash_guard_set_limit(MarlFlashGuard* guard, int32_t limit) {
    // A limit of 0 switches the guard off: marl_flash_guard_apply then returns before touching
    // pixels or counters.
    if (guard) guard->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int32_t marl_flash_guard_get_limit(const MarlFlashGuard* guard) { return guard ? guard->limit : 0; }

// Forgets the picture history and flicker state but keeps the limit, the buffer and the running
// statistics.
void marl_flash_guard_reset(MarlFlashGuard* guard) {
    if (!guard) return;
    guard->valid = 0;
    guard->run = 0;
    guard->last_sign = 0;
    guard->hold = 0;
}

// Compares channel means with the last output and, when they jump too far, moves the frame only
// part of the way. Returns 1 when pixels were changed.
int marl_flash_guard_apply(MarlFlashGuard* g, uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
    if (!fg_args_ok(g, pixels, width, height, stride) || g->limit <= 0) return 0;
    if (width != g->width || height != g->height || !g->reference) {
        if (!fg_grow(&g->reference, &g->capacity, width, height)) return 0;
        g->width = width;
        g->height = height;
        marl_flash_guard_reset(g);
    }
    ++g->frames;
    int32_t mean[3];
    fg_sample_means([&](int32_t x, int32_t y) { return fg_load(fg_row(pixels, stride, y), x); }, width, height,
                    mean);
    if (g->valid) {
        int32_t change = 0, sum = 0;
        for (int c = 0; c < 3; ++c) {
            const int32_t d = mean[c] - g->last_mean[c];
            sum += d;
            if (fg_abs(d) > change) change = fg_abs(d);
        }
        // The largest channel step gives the size, the sum gives the direction: steps of +20, -5
        // and 0 make a change of 20 upwards. Steps that cancel out, such as +20 and -20, have no
        // direction and can't count as flicker.
        const int32_t s = sum > 0 ? 1 : sum < 0 ? -1 : 0;
        if (change > g->peak) g->peak = change;
        if (change >= g->limit && s != 0) {
            // A large step against the previous large one is a flicker. With limit 12, means of
            // 50, 90, 50 trigger it on the third frame. Smaller steps in between leave last_sign
            // alone.
            if (g->last_sign != 0 && g->last_sign != s) {
                // Reversals during a running hold extend it without counting as new flickers.
                if (g->hold == 0) ++g->flickers;
                g->hold = 45;
            }
            g->last_sign = s;
        }
    }
    // Runs on the triggering frame too, so the test below sees 44 there, and one reversal covers
    // 44 frames including its own.
    if (g->hold > 0) --g->hold;
    // Taken from the input before any limiting, so flicker is still detected while the output is
    // being held back.
    std::memcpy(g->last_mean, mean, sizeof mean);
    if (!g->valid) {
        fg_copy_in(g->reference, pixels, width, height, stride);
        std::memcpy(g->reference_mean, mean, sizeof mean);
        g->valid = 1;
        g->run = 0;
        return 0;
    }
    // The reference is the last output, not the last input.
    int32_t d = 0;
    for (int c = 0; c < 3; ++c) {
        const int32_t diff = fg_abs(mean[c] - g->reference_mean[c]);
        if (diff > d) d = diff;
    }
    // Outside a hold, at most two frames in a row are limited and the third passes whole, so a
    // lasting scene change gets through. During a hold that cap is lifted.
    if (d > g->limit && (g->run < 2 || g->hold > 0)) {
        // Fraction of the way to go, in 256ths. With limit 12 and d 48, k is 64, a quarter: a
        // reference of 100 and an input of 148 give 112.
        int32_t k = g->limit * 256 / d;
        k = k < 1 ? 1 : k > 255 ? 255 : k;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = fg_row(pixels, stride, y);
            uint32_t* ref = g->reference + size_t(y) * size_t(width);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t in = fg_load(row, x), r = ref[x];
                // Alpha comes from the input unchanged; only the three lower channels are limited.
                uint32_t out = in & 0xFF000000u;
                for (int c = 0; c < 3; ++c) {
                    // Flooring makes small differences uneven: with k 64, an input of 99 against
                    // 100 gives 99, while 101 against 100 stays 100. The result lies between both
                    // values, so it fits a byte.
                    const int32_t iv = int32_t((in >> (8 * c)) & 0xFFu), rv = int32_t((r >> (8 * c)) & 0xFFu);
                    // Arithmetic shift: the floor of a signed quotient.
                    const int32_t v = rv + (((iv - rv) * k) >> 8);
                    out |= uint32_t(v & 0xFF) << (8 * c);
                }
                fg_store(row, x, out);
                // Storing the output lets the next frame continue from what was shown.
                ref[x] = out;
            }
        }
        // Measured again because per-pixel rounding makes the output mean differ from a scaled
        // one.
        const uint32_t* ref = g->reference;
        fg_sample_means([&](int32_t x, int32_t y) { return ref[size_t(y) * size_t(width) + size_t(x)]; }, width,
                        height, g->reference_mean);
        ++g->run;
        ++g->limited;
        return 1;
    }
    g->run = 0;
    fg_copy_in(g->reference, pixels, width, height, stride);
    std::memcpy(g->reference_mean, mean, sizeof mean);
    return 0;
}

void marl_flash_guard_get_stats(const MarlFlashGuard* guard, MarlFlashGuardStats* out) {
    // The result is cleared before the guard is checked, so a null guard reads as all zeros.
    if (!out) return;
    *out = MarlFlashGuardStats{};
    if (!guard) return;
    out->frames = guard->frames;
    out->limited = guard->limited;
    out->flickers = guard->flickers;
    out->peak = guard->peak;
    out->flicker_active = guard->hold > 0 ? 1 : 0;
}

}  // extern "C"
