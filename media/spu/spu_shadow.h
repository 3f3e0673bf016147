// The high-quality SPU mix: every rendered block is mixed a second time from
// per-frame voice taps with cubic (Catmull-Rom) interpolation in single
// precision instead of the console's Gaussian table. A verifier follows the
// loudness envelopes of both mixes over windows of 65,536 frames; only once
// it has shown that they agree in level and shape does the shadow mix
// replace the canonical block. Mixes the shadow leaves out (reverb-heavy
// mixes, noise, ...) fall back to the canonical mix after verification, and
// CD/XA input switches the shadow off at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { SPU_SHADOW_MAX_FRAMES = 2048, SPU_SHADOW_VOICES = 48, SHADOW_HISTORY = 1024 };

struct SpuShadowVoiceTap {
    int16_t s0;     // the sample before the current one
    int16_t s1;     // the current sample
    int16_t s2;     // the next one
    int16_t s3;     // the one after
    float t;        // pitch fraction / 4096
    uint16_t env;   // envelope level of this frame
    int16_t vol_l;  // voice volume / 2
    int16_t vol_r;
    uint8_t recorded;
    uint8_t pad;
};
static_assert(sizeof(SpuShadowVoiceTap) == 20, "SpuShadowVoiceTap layout");

struct SpuShadowTapFrame {
    SpuShadowVoiceTap voice[SPU_SHADOW_VOICES];
    int16_t main_l;  // main volume / 2
    int16_t main_r;
    int32_t spu_enabled;
};
static_assert(sizeof(SpuShadowTapFrame) == 968 && offsetof(SpuShadowTapFrame, main_l) == 960 &&
                  offsetof(SpuShadowTapFrame, spu_enabled) == 964,
              "SpuShadowTapFrame layout");

struct ShadowVerifier {
    float canon_env_l, canon_env_r, shadow_env_l, shadow_env_r;
    float canon_history[SHADOW_HISTORY][2];
    float shadow_history[SHADOW_HISTORY][2];
    uint32_t history_index;  // 0..1024
    uint32_t window_frame;   // frame within the current 64-frame step
    uint32_t bad_windows;
    float gain;
    uint8_t calibrated;
    float ratio_samples[3];
    uint32_t ratio_count;
    uint8_t proven;
    uint32_t required_good;
    uint32_t good_windows;
    uint64_t reverts;
    char message[160];
    float last_correlation;
    float last_level_ratio;
    uint8_t low_correlation;
};

struct SpuShadowInfo {
    int32_t enabled;
    int32_t proven;
    uint64_t reverts;
    float correlation;
    float level_ratio;
    float gain;
    char message[164];
};
static_assert(sizeof(SpuShadowInfo) == 192, "SpuShadowInfo layout");

// On or off for the run (nonzero on): the run's set-up gives the resolved
// "High-quality SPU" choice, its switch already applied by the option layer.
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled(void);
// Called by spu_init: verifier, info record and CD-input tracking start over.
void spu_shadow_reset(void);
// The renderer's end-of-block call: `block` holds n interleaved stereo frames.
void spu_shadow_process(int16_t* block, int32_t n);
void spu_shadow_get_info(SpuShadowInfo* out);
SpuShadowTapFrame* spu_shadow_tap_buffer(void);
int32_t spu_shadow_tap_count(void);
void spu_shadow_set_tap_count(int32_t n);  // the renderer's, as it records frames

void shadow_verifier_init(ShadowVerifier* v);
// One frame, samples as floats of full scale 1.0. 0 while collecting, 1 for
// a good window, 2 for a bad one.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

}  // extern "C"
