// The run's audio output: the one device stream, the rate-adaptive ring the
// device pulls from ("bridge-pull", the default) or the device's own queue
// ("legacy-push", with FENNREL_AUDIO_LEGACY), and the pump that moves the
// SPU's output there at every vertical blank and at SPU sample boundaries.
#pragma once

#include <cstdint>

#include "host/audio/rate_audio_ring.h"

extern "C" {

enum { PSX_AUDIO_PUMP_FRAMES = 2048, PSX_AUDIO_FADE_IN_FRAMES = 1764 };

// AudioOutMode: 0 normal, 1 held (muted, the SPU gate closed), 2 turbo sink.
enum { AUDIO_OUT_NORMAL = 0, AUDIO_OUT_HELD = 1, AUDIO_OUT_TURBO_SINK = 2 };

struct PsxAudioOutState {
    uint32_t device;           // 0: no audio
    int32_t ring_ready;
    int32_t mode;              // AudioOutMode
    int32_t flush_request;
    int32_t fade_in_frames;
    int32_t unmute_resync;     // g_audio_unmute_resync
    int32_t queue_started;
    int32_t pad0;
    uint64_t legacy_underruns;
    uint64_t last_ring_underruns;
    uint64_t turbo_sink_frames;  // g_turbo_audio_sink_frames
    int32_t host_rate;           // g_audio_host_rate
    int32_t pad1;
    RabBuffer ring;
};

PsxAudioOutState* psx_audio_out(void);

// FENNREL_AUDIO_LEGACY set, non-empty and not starting with "0"; read once.
bool audio_legacy_mode(void);
// Re-reads the switch (tests).
void audio_legacy_mode_reset(void);

// Run set-up: initialises the audio subsystem, opens the device, sets up the
// ring (bridge-pull), resumes the device, installs the mid-frame pump and
// the SPU output gate and runs one pump. `target_ms` is the ring's target
// fill (180 unless configured). A missing device never stops the run.
// Answers the device id, 0 without audio.
uint32_t host_audio_open(double target_ms);
// A run without audio: installs the pump and the gate only, so the SPU's
// output is consumed and thrown away.
void host_audio_open_none(void);
// Teardown: clears and closes the stream, then frees the ring.
void host_audio_close(void);

void sdl_drc_callback(void* userdata, uint8_t* buffer, int32_t bytes);
void sdl_audio_pump(bool turbo);
void sdl_audio_pump_midframe(void);
int spu_output_suppressed(uint64_t guest_cycle);
void psx_audio_request_flush(void);

// The frame's audio (once per vertical blank): mutes across a skipped movie
// (a faded-out block, then held until 8 frames after it), fades back in over
// PSX_AUDIO_FADE_IN_FRAMES, sinks the output while the emulation runs ahead
// (load acceleration, fast forward, or a host a full frame behind with the
// ring at its target), and pumps.
struct PsxFrameAudioInput {
    uint32_t frame;
    bool movie_skip_active;
    bool turbo_sink_wanted;
    bool audio_sync;         // the audio-sync pacing is on
    bool pacer_independent;  // audio sync off, online play, no pacer period
    uint64_t pacer_deadline;  // counter ticks, 0 none
    uint64_t pacer_period_ticks;
    uint64_t now_ticks;
};
void frame_audio_step(const PsxFrameAudioInput* in);
int32_t frame_audio_hold_frames(void);
// 1 while the frame's audio is being sunk (turbo or over-fill).
int32_t frame_audio_sink_active(void);

int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overruns,
                            double* correction, int32_t* legacy, int32_t* host_rate);

// The pump's sample steps, in place over interleaved stereo frames:
// a linear fade-in over the frames left of a PSX_AUDIO_FADE_IN_FRAMES ramp
// (answers the frames still left after these), and the host volume 0..100.
int32_t audio_apply_fade_in(int16_t* frames, int32_t count, int32_t frames_left);
void audio_apply_volume(int16_t* frames, int32_t count, int volume);

}  // extern "C"
