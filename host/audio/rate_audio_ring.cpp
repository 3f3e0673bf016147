/*
 * Turns the producer's 16-bit frames into the device's frames through a circular float store and a
 * precomputed filter table. write_pos and read_pos are absolute frame numbers that never wrap;
 * only the slot index is taken modulo the capacity, so the fill is simply their difference.
 * rab_push advances write_pos, and read_pos too when there is no room. rab_pull takes one control
 * step from the fill, then filters frame by frame at the resulting step. rab_init has to succeed
 * first; after rab_free, a push is ignored and a pull gives silence.
 */
#include "host/audio/rate_audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Largest ring we agree to allocate (frames × channels floats); a
// configuration asking for more is refused as an allocation failure rather
// than overflowing the size computation.
constexpr double kMaxRingSamples = 1ull << 30;

// The reader starts at half_taps - 1, ahead of an empty ring's writer, so the difference can be
// negative and is held at 0.
double fill_frames(const RabBuffer* rb) {
    double f = static_cast<double>(rb->write_pos) - rb->read_pos;
    return f < 0.0 ? 0.0 : f;
}

double clamp_abs(double v, double limit) {
    return std::min(std::max(v, -limit), limit);
}

// Fills one row per sub-frame phase, so that a pull only has to pick a row. x is the distance in
// input frames from the read point to tap k; tap h - 1 is the frame at or just before that point.
// The cutoff follows the lower of the two rates to limit aliasing: 48000 to 44100 gives 0.92 ×
// 0.91875, about 0.845 of the input's Nyquist frequency.
void build_kernel(RabBuffer* rb) {
    const RabConfig& c = rb->cfg;
    const double fc = c.out_rate < c.in_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
    const int32_t h = rb->half_taps;
    for (int32_t p = 0; p < c.phases; ++p) {
        float* row = rb->kernel + static_cast<size_t>(p) * c.taps;
        double sum = 0.0;
        for (int32_t k = 0; k < c.taps; ++k) {
            const double x = static_cast<double>(k + 1 - h) - static_cast<double>(p) / c.phases;
            const double u = x / h;
            double w = 0.0;
            // Blackman window: 1 at u = 0 and 0 at both ends, where the filter is cut off.
            if (std::fabs(u) < 1.0)
                w = 0.42 - 0.5 * std::cos(kPi * (u + 1.0)) + 0.08 * std::cos(2.0 * kPi * (u + 1.0));
            const double a = kPi * fc * x;
            // The limit of sin(a)/a at zero is 1; dividing there would give NaN.
            const double s = std::fabs(fc * x) < 1e-9 ? 1.0 : std::sin(a) / a;
            const double coef = w * fc * s;
            sum += coef;
            row[k] = static_cast<float>(coef);
        }
        // Each row is scaled to sum to 1, so a constant input keeps its level whichever phase is
        // read.
        if (sum > 1e-12) {
            const float norm = static_cast<float>(1.0 / sum);
            for (int32_t k = 0; k < c.taps; ++k) row[k] *= norm;
        }
    }
}

int16_t to_pcm(float value, double gain) {
    double v = static_cast<double>(value) * gain * 32768.0;
    // The negated comparison also catches NaN, which becomes silence. A full-scale 1.0 would give
    // 32768 and is clamped to 32767 below.
    if (!(v >= -32768.0)) v = std::isnan(v) ? 0.0 : -32768.0;
    if (v > 32767.0) v = 32767.0;
    return static_cast<int16_t>(std::nearbyint(v));  // default rounding: nearest, ties to even
}

}  // namespace

extern "C" {

void rab_config_defaults(RabConfig* out) {
    if (!out) return;
    *out = RabConfig{};
    out->channels = 2;
    out->in_rate = 48000.0;
    out->out_rate = 48000.0;
    out->taps = 32;
    out->phases = 512;
    out->target_ms = 180.0;
    out->max_ms = 280.0;
    out->kp = 0.02;
    out->ki = 0.0;
    out->max_adjust = 0.005;
    out->smooth_ms = 75.0;
    out->slew_pct = 0.75;
    out->deadband_ms = 1.0;
    out->spare_a = 12.0;
    out->spare_b = 235.0;
}

// Refused arguments return before the memset and leave *rb as it was. The memset drops any
// pointers already held, so a ring in use must go through rab_free before being set up again.
int32_t rab_init(RabBuffer* rb, const RabConfig* cfg) {
    if (!rb || !cfg) return RAB_ERR_NULL;
    if (cfg->channels != 1 && cfg->channels != 2) return RAB_ERR_CHANNELS;
    if (cfg->taps < 4 || (cfg->taps & 1)) return RAB_ERR_TAPS;
    if (cfg->phases < 16) return RAB_ERR_PHASES;
    if (!(cfg->in_rate > 0.0) || !(cfg->out_rate > 0.0)) return RAB_ERR_RATE;

    std::memset(rb, 0, sizeof(*rb));
    rb->cfg = *cfg;
    rb->half_taps = cfg->taps / 2;

    const size_t kernel_count = static_cast<size_t>(cfg->phases) * static_cast<size_t>(cfg->taps);
    rb->kernel = static_cast<float*>(std::calloc(kernel_count, sizeof(float)));
    if (!rb->kernel) return RAB_ERR_KERNEL_ALLOC;

    // At least 40 ms of room above the target lets the fill reach it and prime the ring even when
    // max_ms is set lower. With the defaults: 280 ms at 48000 Hz is 13440 frames, plus 34 for the
    // filter, 13474 in all.
    double span_ms = std::max(cfg->max_ms, cfg->target_ms + 40.0);
    double frames = std::floor(cfg->in_rate * span_ms / 1000.0);
    if (!(frames >= 0.0)) frames = 0.0;  // a negative span (or NaN) leaves only the filter's room
    frames += cfg->taps + 2;
    if (!(frames * cfg->channels <= kMaxRingSamples)) {
        std::free(rb->kernel);
        rb->kernel = nullptr;
        return RAB_ERR_RING_ALLOC;
    }
    rb->capacity = static_cast<int64_t>(frames);
    rb->ring = static_cast<float*>(
        std::calloc(static_cast<size_t>(rb->capacity) * static_cast<size_t>(cfg->channels), sizeof(float)));
    if (!rb->ring) {
        std::free(rb->kernel);
        rb->kernel = nullptr;
        return RAB_ERR_RING_ALLOC;
    }

    build_kernel(rb);
    rb->write_pos = 0;
    // The first filter window then starts exactly at frame 0; an earlier start would make its
    // unsigned index wrap.
    rb->read_pos = rb->half_taps - 1;
    rb->step = cfg->in_rate / cfg->out_rate;
    return RAB_OK;
}

void rab_free(RabBuffer* rb) {
    if (!rb) return;
    std::free(rb->kernel);
    std::free(rb->ring);
    rb->kernel = nullptr;
    rb->ring = nullptr;
}

double rab_fill_ms(const RabBuffer* rb) {
    if (!rb || !(rb->cfg.in_rate > 0.0)) return 0.0;
    return fill_frames(rb) * 1000.0 / rb->cfg.in_rate;
}

void rab_push(RabBuffer* rb, const int16_t* frames, int32_t count) {
    if (!rb || !rb->ring || !frames || count <= 0) return;
    const int32_t ch = rb->cfg.channels;
    const double full = static_cast<double>(rb->capacity - 1);
    for (int32_t i = 0; i < count; ++i) {
        if (fill_frames(rb) >= full) {
            // Moving by one whole frame drops the oldest input but keeps the fractional phase.
            rb->read_pos += 1.0;
            rb->stats.overrun_frames++;
        }
        float* slot = rb->ring + static_cast<size_t>(rb->write_pos % static_cast<uint64_t>(rb->capacity)) * ch;
        for (int32_t c = 0; c < ch; ++c) slot[c] = static_cast<float>(frames[i * ch + c]) / 32768.0f;
        rb->write_pos++;
    }
    rb->stats.pushed_frames += static_cast<uint64_t>(count);
}

void rab_pull(RabBuffer* rb, int16_t* out, int32_t count) {
    if (!rb || !out || count <= 0) return;
    const int32_t ch = rb->cfg.channels;
    if (!rb->ring || !rb->kernel) {
        std::memset(out, 0, static_cast<size_t>(count) * ch * sizeof(int16_t));
        return;
    }
    const RabConfig& c = rb->cfg;

    // Controller: one step per pull, on the fill found at its start.
    const double fill_ms = rab_fill_ms(rb);
    rb->stats.fill_ms = fill_ms;
    // Priming latches: a later underrun does not clear it, so output resumes as soon as the filter
    // has enough frames, without waiting for the target again.
    if (!rb->primed && fill_ms >= c.target_ms) rb->primed = 1;

    const double dt = std::min(std::max(count * 1000.0 / c.out_rate, 0.1), 100.0);
    double e = 0.0;
    // Relative error, positive when too full. At 198 ms against 180, e is 0.1; once settled, with
    // kp 0.02, the correction is 0.002 and input is consumed 0.2 % faster.
    if (!(fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms))
        e = (fill_ms - c.target_ms) / (c.target_ms != 0.0 ? c.target_ms : 1.0);
    rb->err_filtered += (e - rb->err_filtered) * dt / (dt + c.smooth_ms);
    const double u = rb->integral + c.kp * rb->err_filtered;
    // The integral stops growing while the output is beyond its bound, unless the error is pulling
    // it back; otherwise it would wind up and overshoot.
    if ((u >= -c.max_adjust && u <= c.max_adjust) || (u > c.max_adjust && rb->err_filtered < 0.0) ||
        (u < -c.max_adjust && rb->err_filtered > 0.0)) {
        rb->integral = clamp_abs(rb->integral + c.ki * (dt / 1000.0) * rb->err_filtered, c.max_adjust);
    }
    const double wanted = clamp_abs(u, c.max_adjust);
    // At 0.75 percent per second, going from 0 to the default bound of 0.005 takes about 0.67 s,
    // so pitch changes gradually.
    const double slew = (c.slew_pct / 100.0) * (dt / 1000.0);
    rb->correction += clamp_abs(wanted - rb->correction, slew);
    if (!std::isfinite(rb->correction)) {
        // A degenerate configuration must not poison the read position.
        rb->correction = 0.0;
        rb->err_filtered = 0.0;
        rb->integral = 0.0;
    }
    rb->step = (c.in_rate / c.out_rate) * (1.0 + rb->correction);
    rb->stats.correction = rb->correction;

    // Resampler.
    const double fade = 1.0 / (c.out_rate * 0.003);
    const int32_t h = rb->half_taps;
    const uint64_t cap = static_cast<uint64_t>(rb->capacity);
    for (int32_t i = 0; i < count; ++i) {
        const double base_d = std::floor(rb->read_pos);
        const uint64_t base = static_cast<uint64_t>(base_d);
        double target_gain;
        // The last tap reads frame base + h, which must already be written. With 32 taps, read_pos
        // 100.25 uses frames 85 to 116 and, with 512 phases, row 128.
        if (rb->primed && base + static_cast<uint64_t>(h) < rb->write_pos) {
            int32_t phase = static_cast<int32_t>((rb->read_pos - base_d) * c.phases);
            if (phase > c.phases - 1) phase = c.phases - 1;
            const float* row = rb->kernel + static_cast<size_t>(phase) * c.taps;
            const uint64_t first = base + 1 - static_cast<uint64_t>(h);
            float acc[2] = {0.0f, 0.0f};
            for (int32_t k = 0; k < c.taps; ++k) {
                const float* s = rb->ring + static_cast<size_t>((first + k) % cap) * ch;
                for (int32_t cc = 0; cc < ch; ++cc) acc[cc] += row[k] * s[cc];
            }
            rb->last_left = acc[0];
            rb->last_right = ch == 2 ? acc[1] : acc[0];
            rb->read_pos += rb->step;
            target_gain = 1.0;
        } else {
            // read_pos stays put here, so no input is skipped during a gap. Waiting for the first
            // fill is not counted as an underrun.
            target_gain = 0.0;
            if (rb->primed) rb->stats.underrun_frames++;
        }
        // The gain moves from wherever it stands, by 1/144 per frame at 48000 Hz, so a short gap
        // causes only a dip.
        if (rb->gain < target_gain)
            rb->gain = std::min(rb->gain + fade, target_gain);
        else if (rb->gain > target_gain)
            rb->gain = std::max(rb->gain - fade, target_gain);
        out[i * ch] = to_pcm(rb->last_left, rb->gain);
        if (ch == 2) out[i * ch + 1] = to_pcm(rb->last_right, rb->gain);
    }
    rb->stats.pulled_frames += static_cast<uint64_t>(count);
}

// Below the target, the ring must prime again before it plays. The controller restarts from zero
// so that errors gathered earlier do not bend the pitch; stored frames and positions are kept.
void rab_resume_after_sink(RabBuffer* rb) {
    if (!rb) return;
    if (rab_fill_ms(rb) < rb->cfg.target_ms) rb->primed = 0;
    rb->err_filtered = 0.0;
    rb->correction = 0.0;
    rb->integral = 0.0;
    if (rb->cfg.out_rate > 0.0) rb->step = rb->cfg.in_rate / rb->cfg.out_rate;
}

void rab_get_stats(const RabBuffer* rb, RabStats* out) {
    if (!rb || !out) return;
    *out = rb->stats;
}

}  // extern "C"
