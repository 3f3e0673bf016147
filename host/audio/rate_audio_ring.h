// Rate-adaptive audio ring: sits between the SPU's output (pushed by the frame
// work at guest pace) and the audio device (pulling at the host's pace).
//
// Pushed 16-bit frames are stored as floats; a windowed-sinc resampler reads
// them back at a step of in_rate / out_rate × (1 + correction), and a
// proportional-integral controller with a low-passed error, a dead band and
// a slew limit steers the correction so that the fill stays near target_ms.
// Nothing is allocated after rab_init. A full ring drops its oldest frames;
// an empty one holds the last frame and fades to silence over 3 ms, then
// fades back in when data returns.
//
// The ring has no lock of its own: its one producer (rab_push,
// rab_resume_after_sink) and its one consumer (rab_pull, on the audio
// device's thread) must be serialised by the caller — the host uses the
// audio stream's lock. rab_get_stats may be called without it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct RabConfig {
    int32_t channels;     // interleaved channels per frame: 1 or 2
    int32_t pad0;
    double in_rate;       // Hz of the pushed frames
    double out_rate;      // Hz of the pulled frames
    int32_t taps;         // filter length in frames; even, at least 4
    int32_t phases;       // sub-frame phases of the filter table; at least 16
    double target_ms;     // fill to hold, in milliseconds of input
    double max_ms;        // capacity, in milliseconds of input
    double kp;            // proportional gain
    double ki;            // integral gain per second
    double max_adjust;    // bound of the correction and of the integral term
    double smooth_ms;     // time constant of the error low-pass
    double slew_pct;      // greatest change of the correction, percent per second
    double deadband_ms;   // half-width of the band around the target counted as no error
    double spare_a;       // carried, not read by the ring
    double spare_b;       // carried, not read by the ring
};
static_assert(sizeof(RabConfig) == 112, "RabConfig layout");
static_assert(offsetof(RabConfig, taps) == 24 && offsetof(RabConfig, target_ms) == 32 &&
                  offsetof(RabConfig, spare_b) == 104,
              "RabConfig layout");

struct RabStats {
    uint64_t pushed_frames;    // frames accepted by pushes
    uint64_t pulled_frames;    // frames requested by pulls
    uint64_t underrun_frames;  // output frames produced without data after priming
    uint64_t overrun_frames;   // input frames dropped because the ring was full
    double fill_ms;            // fill at the start of the last pull
    double correction;         // correction after the last pull
};
static_assert(sizeof(RabStats) == 48, "RabStats layout");

struct RabBuffer {
    RabConfig cfg;
    int32_t half_taps;
    int32_t pad0;
    float* kernel;         // phases × taps, phase-major
    float* ring;           // capacity × channels, interleaved, −1..1
    int64_t capacity;      // frames
    uint64_t write_pos;    // frames ever written; slot = write_pos % capacity
    double read_pos;       // fractional input frame of the next output frame
    double step;           // input frames per output frame
    double err_filtered;
    double correction;
    double integral;
    double gain;           // output fade gain, 0..1
    int32_t primed;        // 0 until the fill first reaches target_ms
    float last_left, last_right;  // the held output frame
    int32_t pad1;
    RabStats stats;
};

// Status codes of rab_init.
enum {
    RAB_OK = 0,
    RAB_ERR_NULL = 1,
    RAB_ERR_CHANNELS = 2,
    RAB_ERR_TAPS = 3,
    RAB_ERR_PHASES = 4,
    RAB_ERR_RATE = 5,
    RAB_ERR_KERNEL_ALLOC = 6,
    RAB_ERR_RING_ALLOC = 7,
};

void rab_config_defaults(RabConfig* out);
int32_t rab_init(RabBuffer* rb, const RabConfig* cfg);
void rab_free(RabBuffer* rb);
double rab_fill_ms(const RabBuffer* rb);
void rab_push(RabBuffer* rb, const int16_t* frames, int32_t count);
void rab_pull(RabBuffer* rb, int16_t* out, int32_t count);
void rab_resume_after_sink(RabBuffer* rb);
void rab_get_stats(const RabBuffer* rb, RabStats* out);

}  // extern "C"
