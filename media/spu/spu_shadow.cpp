// The high-quality SPU mix and its verifier (see spu_shadow.h). Single
// precision throughout, as the mix is defined; everything runs on the
// emulation thread inside the renderer's call.
#include "media/spu/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/spu/spu_core.h"

namespace {

// Mixes a block a second time from recorded voice taps, compares the result with the canonical
// block, and overwrites that block only while the comparison holds. The renderer fills the tap
// buffer and sets its frame count, then calls spu_shadow_process, which mixes, judges and perhaps
// replaces, in that order. Judging turns samples into envelope histories, and a full history goes
// to shadow_analyse, which moves the gain and the proven flag that spu_shadow_process reads. The
// state is file-wide, so there is one shadow mix, started over by spu_shadow_reset.
SpuShadowTapFrame s_shadow_tap[SPU_SHADOW_MAX_FRAMES];
int32_t s_shadow_tap_count = 0;
ShadowVerifier s_verifier;
// Whether the verifier may hold anything but its reset state: a reset of one
// that was never fed leaves its history alone (16 KB that a run without the
// shadow mix would otherwise write at every start).
bool s_verifier_fed = false;
SpuShadowInfo s_info;
int s_player_choice = 0;
bool s_cd_input = false;
uint64_t s_cd_consumed_before = 0;
float s_mix_l[SPU_SHADOW_MAX_FRAMES];
float s_mix_r[SPU_SHADOW_MAX_FRAMES];

void shadow_copy_text(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}


float shadow_mean(const float (*h)[2]) {
    float sum = 0.f;
    for (int i = 0; i < SHADOW_HISTORY; ++i) sum += h[i][0] + h[i][1];
    return sum / float(2 * SHADOW_HISTORY);
}

// Pearson correlation of canonical entries 56..1023 against shadow entries
// 56-lag..1023-lag on one channel; false when either side is flat.
bool shadow_pearson(const ShadowVerifier& v, int ch, int lag, float& r) {
    // The first 56 entries are given up so that kFirst - lag stays at 0 or above for the largest
    // lag, 56; a larger lag would read before the array. Each lag is thus measured over the same
    // 968 canonical entries.
    constexpr int kFirst = 56, kCount = SHADOW_HISTORY - kFirst;
    float ma = 0.f, mb = 0.f;
    for (int i = 0; i < kCount; ++i) {
        ma += v.canon_history[kFirst + i][ch];
        mb += v.shadow_history[kFirst - lag + i][ch];
    }
    ma /= float(kCount);
    mb /= float(kCount);
    float sab = 0.f, saa = 0.f, sbb = 0.f;
    for (int i = 0; i < kCount; ++i) {
        const float a = v.canon_history[kFirst + i][ch] - ma;
        const float b = v.shadow_history[kFirst - lag + i][ch] - mb;
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    const float va = saa / float(kCount), vb = sbb / float(kCount);
    // Written as negated comparisons so that a NaN variance counts as flat too. Passing both also
    // keeps the divisor below above zero.
    if (!(va > 1e-12f) || !(vb > 1e-12f)) return false;
    r = sab / std::sqrt(saa * sbb);
    return true;
}

// Returns the best match over the lags, so a shadow envelope that runs up to 56 entries (56 * 64 =
// 3,584 frames) ahead of the canonical one can still agree with it. A shadow that trails is not
// searched for.
float shadow_correlation(const ShadowVerifier& v) {
    float mean = 0.f;
    for (int i = 0; i < SHADOW_HISTORY; ++i) mean += v.canon_history[i][0] + v.canon_history[i][1];
    mean /= float(2 * SHADOW_HISTORY);
    float var = 0.f;
    for (int i = 0; i < SHADOW_HISTORY; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            const float d = v.canon_history[i][ch] - mean;
            var += d * d;
        }
    var /= float(2 * SHADOW_HISTORY);
    // Steady canonical loudness has no shape to compare, so the shape counts as matching and the
    // level ratio alone decides the window.
    if (var <= 1e-10f) return 1.f;
    // Needed because all correlations may be negative: a first value of -0.3 must be taken
    // although it is below the initial 0.
    bool any = false;
    float best = 0.f;
    for (int lag = 0; lag <= 56; lag += 2) {
        float sum = 0.f;
        int counted = 0;
        for (int ch = 0; ch < 2; ++ch) {
            float r = 0.f;
            if (shadow_pearson(v, ch, lag, r)) {
                sum += r;
                ++counted;
            }
        }
        if (!counted) continue;
        const float value = sum / float(counted);
        if (!any || value > best) best = value;
        any = true;
    }
    // No usable lag means the shadow is flat while the canonical mix moves; 0 makes that a bad
    // window.
    return any ? best : 0.f;
}

bool shadow_within(float x, float lo, float hi) { return x >= lo && x <= hi; }

int shadow_analyse(ShadowVerifier& v) {
    const float canon = shadow_mean(v.canon_history);
    const float shadow = shadow_mean(v.shadow_history);
    if (canon < 0.002f) return 0;  // too quiet to tell anything
    const float corr = shadow_correlation(v);
    const float ratio = shadow / canon;
    v.last_correlation = corr;
    v.last_level_ratio = ratio;

    // Calibration: the shape agrees but the level is off by more than 15 percent, so the window is
    // spent on measuring the gain and counts neither for nor against the mix. After six such
    // samples without agreement, windows are judged as they are.
    if (!v.calibrated && corr >= 0.7f && shadow_within(ratio, 0.2f, 5.f) && !shadow_within(ratio, 0.85f, 1.15f) &&
        v.ratio_count < 6) {
        // From the fourth sample on, the oldest of the three is replaced, so the test below sees
        // the latest three.
        v.ratio_samples[v.ratio_count % 3] = ratio;
        ++v.ratio_count;
        if (v.ratio_count >= 3) {
            const float m = (v.ratio_samples[0] + v.ratio_samples[1] + v.ratio_samples[2]) / 3.f;
            bool close = true;
            for (const float r : v.ratio_samples) close = close && std::fabs(r - m) <= 0.1f * m;
            if (close) {
                // Ratios 0.48, 0.50 and 0.52 have mean 0.50 and lie within 0.05 of it, so a gain
                // of 1 becomes 1 / 0.50 = 2. The clamp keeps the result within 0.25 to 4.
                float g = v.gain / m;
                v.gain = g < 0.25f ? 0.25f : g > 4.f ? 4.f : g;
                v.calibrated = 1;
                v.bad_windows = 0;
            }
        }
        return 0;
    }

    const bool in_range = shadow_within(ratio, 0.55f, 1.6f);
    const bool good = in_range && corr >= 0.5f;
    if (v.proven) {
        if (!good) {
            // Good windows take back bad ones, so single misses are forgiven: bad, bad, good, bad
            // counts 1, 2, 1, 2 and the mix stays proven; one more bad window reverts it.
            if (++v.bad_windows >= 3) {
                std::snprintf(v.message, sizeof v.message,
                              "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                              double(corr), double(ratio));
                v.proven = 0;
                v.bad_windows = 0;
                // Each revert makes the next proof longer: 1, 2, 4, 8, then at most 16 good
                // windows.
                v.required_good = v.required_good * 2 > 16 ? 16 : v.required_good * 2;
                v.good_windows = 0;
                ++v.reverts;
            }
        } else if (v.bad_windows > 0) {
            --v.bad_windows;
        }
    } else if (good) {
        if (++v.good_windows >= v.required_good) {
            v.proven = 1;
            v.bad_windows = 0;
        }
    } else {
        // The good windows must follow one another; one bad window starts the count again.
        v.good_windows = 0;
    }
    v.low_correlation = corr < 0.5f && in_range;
    return good ? 1 : 2;
}

void shadow_info_clear() {
    std::memset(&s_info, 0, sizeof s_info);
    s_info.gain = 1.f;
}

}  // namespace

extern "C" {

void shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.f;
    v->required_good = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    if (!v) return 0;
    // The envelopes move 0.75 percent of the way to the new level on each frame, about 133 frames
    // to cover 63 percent of a step. They run on across windows; only the history starts over.
    v->canon_env_l += (std::fabs(canon_l) - v->canon_env_l) * 0.0075f;
    v->canon_env_r += (std::fabs(canon_r) - v->canon_env_r) * 0.0075f;
    v->shadow_env_l += (std::fabs(shadow_l) - v->shadow_env_l) * 0.0075f;
    v->shadow_env_r += (std::fabs(shadow_r) - v->shadow_env_r) * 0.0075f;
    if (++v->window_frame < 64) return 0;
    v->window_frame = 0;
    if (v->history_index >= SHADOW_HISTORY) v->history_index = 0;  // (only a hand-made record holds more)
    v->canon_history[v->history_index][0] = v->canon_env_l;
    v->canon_history[v->history_index][1] = v->canon_env_r;
    v->shadow_history[v->history_index][0] = v->shadow_env_l;
    v->shadow_history[v->history_index][1] = v->shadow_env_r;
    if (++v->history_index < SHADOW_HISTORY) return 0;
    v->history_index = 0;
    return shadow_analyse(*v);
}

void spu_shadow_set_enabled(int on) {
    s_player_choice = on != 0;
}

int spu_shadow_enabled(void) { return s_player_choice; }

void spu_shadow_reset(void) {
    s_cd_input = false;
    s_cd_consumed_before = 0;
    if (s_verifier_fed) {
        shadow_verifier_init(&s_verifier);
        s_verifier_fed = false;
    } else {
        s_verifier.gain = 1.f;  // the rest is as the reset left it: zero
        s_verifier.required_good = 1;
    }
    shadow_info_clear();
    s_info.enabled = spu_shadow_enabled();
    s_shadow_tap_count = 0;
}

void spu_shadow_process(int16_t* block, int32_t n) {
    if (!spu_shadow_enabled() || n <= 0 || !block) return;
    // Set before anything below can touch the verifier, so that the next reset clears it in full.
    s_verifier_fed = true;

    // CD/XA audio: the shadow has no CD input, so the canonical mix stays
    // for as long as frames arrive or are being consumed.
    const spu::SpuState& s = spu::state();
    const uint64_t consumed = s.cd_pushed - s.cd_count;
    const bool cd_active = (s.regs[spu::R_SPUCNT] & 1u) && (s.cd_count > 0 || consumed != s_cd_consumed_before);
    // Stored even while the CD input is off, so that frames consumed in that time do not read as
    // activity later. With 1000 pushed and 200 waiting, consumed is 800; once the ring is drained
    // it is 1000, and that block still counts as CD input.
    s_cd_consumed_before = consumed;
    if (cd_active) {
        // Done once, on the first block of a CD stretch. Earlier proof, gain and reverts are
        // dropped, so the shadow must prove itself anew afterwards.
        if (!s_cd_input) {
            shadow_verifier_init(&s_verifier);
            shadow_copy_text(s_info.message, sizeof s_info.message, "CD/XA input uses the complete canonical mix");
            s_info.proven = 0;
            s_info.correlation = 0.f;
            s_info.level_ratio = 0.f;
            s_info.gain = 1.f;
            std::fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
        }
        s_cd_input = true;
        return;
    }
    s_cd_input = false;
    if (s_shadow_tap_count <= 0) return;

    // Frames of the block beyond the recorded taps are neither judged nor replaced.
    const int32_t frames = s_shadow_tap_count < n ? s_shadow_tap_count : n;
    const float gain = s_verifier.gain;
    for (int32_t i = 0; i < frames; ++i) {
        const SpuShadowTapFrame& f = s_shadow_tap[i];
        float left = 0.f, right = 0.f;
        if (f.spu_enabled) {
            for (const SpuShadowVoiceTap& t : f.voice) {
                if (!t.recorded) continue;
                const float s0 = t.s0, s1 = t.s1, s2 = t.s2, s3 = t.s3, x = t.t;
                // The curve passes through the samples: x = 0 gives s1 and x = 1 gives s2. For 0,
                // 100, 100, 0 at x = 0.5 it gives 100 + 25 - 12.5 = 112.5, above both neighbours.
                const float y = s1 + x * (-0.5f * s0 + 0.5f * s2) + x * x * (s0 - 2.5f * s1 + 2.f * s2 - 0.5f * s3) +
                                x * x * x * (-0.5f * s0 + 1.5f * s1 - 1.5f * s2 + 0.5f * s3);
                const float v = y * float(t.env) / 32768.f;
                // Volumes are stored halved, so 16384 is unity: a sample of 10000 with env 16384
                // and vol_l 8192 adds 10000 * 0.5 * 0.5 = 2500.
                left += v * float(t.vol_l) / 16384.f;
                right += v * float(t.vol_r) / 16384.f;
            }
            left *= float(f.main_l) / 16384.f;
            right *= float(f.main_r) / 16384.f;
            left = gain * left / 32768.f;
            right = gain * right / 32768.f;
        }
        s_mix_l[i] = left;
        s_mix_r[i] = right;
    }

    const bool was_proven = s_verifier.proven != 0;
    // Must come before the block is overwritten, or the verifier would compare the shadow mix with
    // itself. The gain was read before this loop, so a calibration reached here takes effect in
    // the next block.
    for (int32_t i = 0; i < frames; ++i)
        shadow_verifier_judge(&s_verifier, float(block[2 * i]) / 32768.f, float(block[2 * i + 1]) / 32768.f, s_mix_l[i],
                              s_mix_r[i]);

    s_info.enabled = 1;
    s_info.proven = s_verifier.proven;
    s_info.reverts = s_verifier.reverts;
    s_info.correlation = s_verifier.last_correlation;
    s_info.level_ratio = s_verifier.last_level_ratio;
    s_info.gain = s_verifier.gain;
    if (was_proven && !s_verifier.proven && s_verifier.message[0]) {
        shadow_copy_text(s_info.message, sizeof s_info.message, s_verifier.message);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.message);
        s_verifier.message[0] = '\0';
    }

    if (!s_verifier.proven) return;
    // The verdict at the end of the block holds for all its frames, so a block is never switched
    // part of the way through.
    for (int32_t i = 0; i < frames; ++i) {
        const float side[2] = {s_mix_l[i] * 32768.f, s_mix_r[i] * 32768.f};
        for (int c = 0; c < 2; ++c) {
            const float x = side[c];
            // Limited before the conversion: a float beyond int32's range
            // has no defined conversion.
            block[2 * i + c] = int16_t(x >= 32767.f ? 32767 : x <= -32768.f ? -32768 : int32_t(x));
        }
    }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_info;
}

SpuShadowTapFrame* spu_shadow_tap_buffer(void) { return s_shadow_tap; }
int32_t spu_shadow_tap_count(void) { return s_shadow_tap_count; }
void spu_shadow_set_tap_count(int32_t n) {
    // The limit guards the tap and mix arrays, which are indexed by this count. Processing does
    // not clear it, so it has to be set for each block or the old taps are mixed again.
    s_shadow_tap_count = n < 0 ? 0 : n > SPU_SHADOW_MAX_FRAMES ? SPU_SHADOW_MAX_FRAMES : n;
}

}  // extern "C"
