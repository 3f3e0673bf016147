/*
 * Carries the SPU's stereo output to the SDL audio device, either through a ring that the device's
 * callback pulls from or, in legacy mode, by pushing to SDL's queue. frame_audio_step picks the
 * mode for the frame (normal, held or turbo sink), and sdl_audio_pump then takes the waiting
 * frames, fades and scales them, and hands them on or drops them. The mid-frame pump follows the
 * mode the last step left in s_out. The callback reads the ring while the emulator fills it, so
 * pushes are made under the device lock. Opening also installs the mid-frame pump and the SPU's
 * output gate.
 */
#include "host/audio/audio_output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/irq/vblank.h"
#include "mods/netplay/netplay_interface.h"
#include "media/spu/audio_trace.h"
#include "media/spu/spu.h"
#include "menu/osd.h"
#include "platform/sdl/sdl_audio.h"

namespace {

// Zeroed but for the rate, so psx_audio_out_stats has a usable host rate before a device is
// opened.
PsxAudioOutState s_out = [] {
    PsxAudioOutState s{};
    s.host_rate = 44100;
    return s;
}();
// -1 until the environment is read, then 0 or 1.
int s_legacy = -1;  // not read yet
int16_t sdl_audio_buf[PSX_AUDIO_PUMP_FRAMES * 2];

// 200 ms is exactly 35,280 bytes, or 8,820 frames of 4 bytes. That much is still accepted; one
// frame more, 35,284, makes the pump skip.
constexpr uint32_t kLegacySkipBytes = 35281;  // over 200 ms at 176,400 bytes per second

}  // namespace

extern "C" {

PsxAudioOutState* psx_audio_out(void) { return &s_out; }

// Reads the variable once and keeps the answer. Unset, empty or starting with '0' means off, so
// "01" is off and "no" is on. The mode has to stay the same while a device is open, because
// host_audio_open chose callback or queue by it.
bool audio_legacy_mode(void) {
    if (s_legacy < 0) {
        const char* v = std::getenv("FENNREL_AUDIO_LEGACY");
        s_legacy = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    }
    return s_legacy == 1;
}

void audio_legacy_mode_reset(void) { s_legacy = -1; }

// Runs on SDL's audio thread. Without a ring it plays silence. A frame is 4 bytes, so a request of
// 4,098 bytes pulls 1,024 frames and zeroes the last 2 bytes.
void sdl_drc_callback(void*, uint8_t* buffer, int32_t bytes) {
    if (!buffer || bytes <= 0) return;
    if (!s_out.ring_ready) {
        std::memset(buffer, 0, size_t(bytes));
        return;
    }
    const int32_t frames = bytes / 4;
    auto* out = reinterpret_cast<int16_t*>(buffer);
    rab_pull(&s_out.ring, out, frames);
    audio_trace_pcm(2, out, frames);
    if (bytes % 4) std::memset(buffer + size_t(frames) * 4, 0, size_t(bytes % 4));
}

// Scales the start of a block along a ramp that may span several pumps; the result is the number
// of ramp frames still to come, which the caller passes in next time. With half the ramp left and
// a block a quarter of it long, gain runs from 0.5 to 0.75 and a quarter is returned. Frames past
// the ramp's end keep full level.
int32_t audio_apply_fade_in(int16_t* frames, int32_t count, int32_t frames_left) {
    if (frames_left <= 0 || count <= 0) return std::max(frames_left, 0);
    const int32_t m = std::min(frames_left, count);
    const float start = 1.0f - float(frames_left) / float(PSX_AUDIO_FADE_IN_FRAMES);
    const float end = 1.0f - float(frames_left - m) / float(PSX_AUDIO_FADE_IN_FRAMES);
    for (int32_t i = 0; i < m; ++i) {
        // A single frame takes the end gain, which avoids dividing by zero.
        const float gain = m > 1 ? start + (end - start) * float(i) / float(m - 1) : end;
        frames[2 * i] = int16_t(float(frames[2 * i]) * gain);
        frames[2 * i + 1] = int16_t(float(frames[2 * i + 1]) * gain);
    }
    return frames_left - m;
}

// Volume is a percentage that can lower the level but not raise it: 100 and above leave the
// samples alone, below 0 counts as 0. At 50 a sample of 1001 becomes 500, as the conversion cuts
// toward zero.
void audio_apply_volume(int16_t* frames, int32_t count, int volume) {
    if (volume >= 100 || count <= 0) return;
    const float gain = float(std::max(volume, 0)) / 100.0f;
    for (int32_t i = 0; i < count * 2; ++i) frames[i] = int16_t(float(frames[i]) * gain);
}

void sdl_audio_pump(bool turbo) {
    const bool legacy = audio_legacy_mode();
    const uint32_t dev = s_out.device;
    bool discard = false;
    if (turbo) {
        // counted as thrown away below
    } else if (legacy && dev) {
        const uint32_t queued = psx_sdl_audio_queued_size();
        // An empty queue counts as an underrun once a push has succeeded; before that it is just
        // the start.
        if (queued == 0 && s_out.queue_started) {
            ++s_out.legacy_underruns;
            audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
        } else if (queued >= kLegacySkipBytes) {
            audio_trace_event(AUDIO_EV_SKIP, queued, 0);
            // Drops the new frames and leaves the queue alone, so the backlog plays itself down.
            discard = true;
        }
    } else if (!legacy && dev && s_out.ring_ready) {
        const uint64_t under = s_out.ring.stats.underrun_frames;
        // The ring's underrun count is a running total, and the trace gets the difference: 100
        // then 160 logs 60. After a mute or flush the total is taken over silently, so the gap
        // made on purpose is not logged.
        if (s_out.unmute_resync) {
            s_out.last_ring_underruns = under;
            s_out.unmute_resync = 0;
        } else if (under > s_out.last_ring_underruns) {
            audio_trace_event(AUDIO_EV_UNDERRUN, uint32_t(under - s_out.last_ring_underruns), 1);
            s_out.last_ring_underruns = under;
        }
    } else {
        discard = true;
    }

    // Comes before the flush and the count below, so that both cover the output it adds.
    spu_catch_up();

    if (s_out.flush_request) {
        spu_output_flush();
        s_out.flush_request = 0;
        if (legacy && dev) {
            psx_sdl_audio_clear(dev);
            return;
        }
        s_out.unmute_resync = 1;
        return;
    }

    uint32_t avail = spu_output_available();
    if (avail == 0) return;
    // sdl_audio_buf holds PSX_AUDIO_PUMP_FRAMES frames, so the surplus goes first and the pop
    // cannot overrun it. In turbo the surplus is counted here and the rest further down.
    if (avail > PSX_AUDIO_PUMP_FRAMES) {
        const uint32_t excess = avail - PSX_AUDIO_PUMP_FRAMES;
        spu_output_drop(excess);
        if (turbo) s_out.turbo_sink_frames += excess;
        avail = PSX_AUDIO_PUMP_FRAMES;
    }
    // Bytes in legacy mode, milliseconds of fill with the ring, 0 without either.
    uint32_t level = 0;
    if (legacy && dev)
        level = psx_sdl_audio_queued_size();
    else if (!legacy && dev && s_out.ring_ready)
        level = uint32_t(std::max(0.0, s_out.ring.stats.fill_ms));
    audio_trace_event(AUDIO_EV_RENDER, avail, level);
    // Frames nobody plays (turbo's sink, no device) are dropped from the
    // ring rather than copied out first.
    const bool played = !turbo && !discard;
    int32_t n = 0;
    if (played) {
        n = int32_t(spu_output_pop(sdl_audio_buf, avail));
    } else {
        // The number dropped is measured as the change in what is available.
        const uint32_t before = spu_output_available();
        spu_output_drop(avail);
        n = int32_t(before - spu_output_available());
    }

    // Returns before the fade, so a pending fade-in is kept for frames that are heard.
    if (turbo) {
        s_out.turbo_sink_frames += uint64_t(n);
        audio_trace_event(AUDIO_EV_SINK_DROP, uint32_t(n), 0);
        return;
    }
    if (!played || n <= 0) return;

    s_out.fade_in_frames = audio_apply_fade_in(sdl_audio_buf, n, s_out.fade_in_frames);
    audio_apply_volume(sdl_audio_buf, n, host_volume_get());

    if (legacy) {
        audio_trace_pcm(2, sdl_audio_buf, n);
        if (psx_sdl_audio_queue(dev, sdl_audio_buf, uint32_t(n) * 4) == 0) s_out.queue_started = 1;
    } else {
        psx_sdl_audio_lock(dev);
        rab_push(&s_out.ring, sdl_audio_buf, n);
        psx_sdl_audio_unlock(dev);
    }
}

// Does nothing while held, since a movie skip has already faded the sound out.
void sdl_audio_pump_midframe(void) {
    if (s_out.mode == AUDIO_OUT_HELD) return;
    sdl_audio_pump(s_out.mode == AUDIO_OUT_TURBO_SINK);
}

// Non-zero shuts the SPU's output off. The pumps here rest while the mode is held, so output let
// through then would pile up.
int spu_output_suppressed(uint64_t) {
    // The self-check's re-simulation would also close the gate; this build
    // has no self-check.
    return psx_netplay_is_resimulating() || s_out.mode == AUDIO_OUT_HELD;
}

// Takes effect in the next sdl_audio_pump, which during a hold means after the hold has ended.
void psx_audio_request_flush(void) { s_out.flush_request = 1; }

}  // extern "C"

namespace {
// Steps still to stay silent after a movie skip.
int32_t s_hold_after_skip = 0;
bool s_sink_active = false;  // g_turbo_audio_sink_active
bool s_overfill_latch = false;
uint64_t s_last_pushed = 0;
int16_t s_fade_block[PSX_AUDIO_FADE_IN_FRAMES * 2];
}  // namespace

extern "C" {

int32_t frame_audio_hold_frames(void) { return s_hold_after_skip; }

int32_t frame_audio_sink_active(void) { return s_sink_active ? 1 : 0; }

// Settles the over-fill latch, then movie skip, hold and sink in that order, and pumps unless the
// first two return early.
void frame_audio_step(const PsxFrameAudioInput* in) {
    if (!in) return;
    const uint32_t dev = s_out.device;
    const bool bridge = dev && s_out.ring_ready && !audio_legacy_mode();
    // Over-fill sink: a host a full frame behind with the ring at its target
    // throws the frame's audio away instead of letting latency build up.
    bool overfill = false;
    if (bridge) {
        psx_sdl_audio_lock(dev);
        const uint64_t pushed = s_out.ring.stats.pushed_frames;
        const double fill = rab_fill_ms(&s_out.ring);
        const double target = s_out.ring.cfg.target_ms;
        psx_sdl_audio_unlock(dev);
        // The first test clears the latch, the second sets it, and in between it keeps its value.
        // With a deadline of 1000 and a period of 100, a time of 990 clears it, 1050 leaves it and
        // 1100 sets it if frames were pushed since the last step. A pushed count that went
        // backwards also clears it.
        if (in->pacer_independent || in->pacer_deadline == 0 || in->now_ticks < in->pacer_deadline ||
            pushed < s_last_pushed || in->movie_skip_active || in->turbo_sink_wanted ||
            (s_sink_active && !s_overfill_latch))
            s_overfill_latch = false;
        else if (in->now_ticks >= in->pacer_deadline + in->pacer_period_ticks && pushed > s_last_pushed)
            s_overfill_latch = true;
        s_last_pushed = pushed;
        // The latch alone drops nothing: once the ring falls below its target, sound goes through
        // again even if the host is still late.
        overfill = s_overfill_latch && target > 0 && fill >= target;
    }
    audio_trace_note_frame(in->frame);
    if (in->movie_skip_active) {
        // Runs on the first step of a skip, as the mode is held from then on.
        if (s_out.mode != AUDIO_OUT_HELD) {
            const int vol = host_volume_get();
            const int32_t fade = s_out.fade_in_frames;
            s_out.fade_in_frames = 0;
            spu_catch_up();
            const int32_t n = int32_t(spu_output_pop(s_fade_block, PSX_AUDIO_FADE_IN_FRAMES));
            // Starts at the level now heard, so the fade-out does not jump. These frames bypass
            // audio_apply_volume, hence the volume here: at 80 with half a fade-in left, the ramp
            // starts at 0.8 * 0.5 = 0.4 and ends at 0.
            const float start = float(vol) / 100.0f * (1.0f - float(fade) / float(PSX_AUDIO_FADE_IN_FRAMES));
            for (int32_t i = 0; i < n; ++i) {
                const float gain = n > 1 ? start * (1.0f - float(i) / float(n - 1)) : 0.0f;
                s_fade_block[2 * i] = int16_t(float(s_fade_block[2 * i]) * gain);
                s_fade_block[2 * i + 1] = int16_t(float(s_fade_block[2 * i + 1]) * gain);
            }
            audio_trace_event(AUDIO_EV_MUTE, uint32_t(n), 0);
            if (dev && n > 0) {
                if (audio_legacy_mode()) {
                    audio_trace_pcm(2, s_fade_block, n);
                    psx_sdl_audio_queue(dev, s_fade_block, uint32_t(n) * 4);
                } else if (s_out.ring_ready) {
                    psx_sdl_audio_lock(dev);
                    rab_push(&s_out.ring, s_fade_block, n);
                    psx_sdl_audio_unlock(dev);
                }
            }
        }
        s_out.mode = AUDIO_OUT_HELD;
        // Set again on each step of the skip, so the count starts when it ends: eight silent
        // steps, and the ninth fades in.
        s_hold_after_skip = 8;
        return;
    }
    if (s_out.mode == AUDIO_OUT_HELD) {
        if (s_hold_after_skip > 0) {
            --s_hold_after_skip;
            return;
        }
        s_out.mode = AUDIO_OUT_NORMAL;
        s_out.fade_in_frames = PSX_AUDIO_FADE_IN_FRAMES;
        audio_trace_event(AUDIO_EV_UNMUTE, PSX_AUDIO_FADE_IN_FRAMES, 0);
        s_out.unmute_resync = 1;
    }
    const bool sink = in->turbo_sink_wanted || overfill;
    if (sink) {
        if (!s_sink_active) audio_trace_event(AUDIO_EV_MUTE, 0, 2);
        s_sink_active = true;
        s_out.mode = AUDIO_OUT_TURBO_SINK;
    } else {
        // Frames were thrown away while sinking, so the ring is told to resume and the sound fades
        // in. Without audio_sync or the ring, normal output simply goes on.
        if (s_sink_active && in->audio_sync && bridge) {
            psx_sdl_audio_lock(dev);
            rab_resume_after_sink(&s_out.ring);
            psx_sdl_audio_unlock(dev);
            s_out.fade_in_frames = PSX_AUDIO_FADE_IN_FRAMES;
            audio_trace_event(AUDIO_EV_UNMUTE, PSX_AUDIO_FADE_IN_FRAMES, 2);
            s_out.unmute_resync = 1;
        }
        s_sink_active = false;
        s_out.mode = AUDIO_OUT_NORMAL;
    }
    sdl_audio_pump(sink);
}

// Returns the device id, or 0 when there is no sound; the emulator can run on either way, as the
// pump then discards.
uint32_t host_audio_open(double target_ms) {
    s_out.device = 0;
    s_out.ring_ready = 0;
    if (psx_sdl_audio_init() != 0) {
        std::fprintf(stderr, "fennrel: audio unavailable: %s\n", psx_sdl_audio_error());
    } else {
        const bool legacy = audio_legacy_mode();
        PsxSdlAudioSpec want{};
        want.freq = 44100;
        want.format = PSX_SDL_AUDIO_S16LE;
        want.channels = 2;
        want.samples = 1024;
        want.uses_callback = legacy ? 0 : 1;
        want.callback = legacy ? nullptr : sdl_drc_callback;
        PsxSdlAudioSpec have{};
        const uint32_t id = psx_sdl_audio_open(&want, &have);
        if (id == 0) {
            std::fprintf(stderr, "fennrel: audio device could not be opened: %s\n", psx_sdl_audio_error());
        } else {
            // If rab_init fails the device stays open but silent: the callback writes zeros and
            // the pump discards.
            if (!legacy) {
                RabConfig cfg;
                rab_config_defaults(&cfg);
                cfg.channels = 2;
                cfg.in_rate = 44100.0;
                // The device may settle on a rate other than the 44,100 asked for, and the ring
                // converts to the one it reports.
                cfg.out_rate = double(have.freq);
                cfg.taps = 32;
                cfg.phases = 512;
                cfg.target_ms = target_ms > 0 ? target_ms : 180.0;
                // The device thread is paused until the resume below, so the
                // ring can be set up without the lock.
                s_out.ring_ready = rab_init(&s_out.ring, &cfg) == RAB_OK ? 1 : 0;
            }
            s_out.device = id;
            s_out.host_rate = have.freq;
            audio_trace_set_tap_rate(2, uint32_t(have.freq));
            // Starts the callback, so the ring and the fields of s_out must be set by now.
            psx_sdl_audio_resume();
            if (legacy)
                std::printf("fennrel: audio %d Hz via %s (legacy-push), volume %d%%\n", have.freq, psx_sdl_audio_driver(),
                            host_volume_get());
            else
                std::printf("fennrel: audio %d Hz via %s (bridge-pull, buffer %.0f ms), volume %d%%\n", have.freq,
                            psx_sdl_audio_driver(), target_ms > 0 ? target_ms : 180.0, host_volume_get());
        }
    }
    // Installed even when no device opened, so the SPU's output goes on being drained.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    if (s_out.mode != AUDIO_OUT_HELD) sdl_audio_pump(s_out.mode == AUDIO_OUT_TURBO_SINK);
    return s_out.device;
}

void host_audio_open_none(void) {
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
}

// The device is closed before the ring is freed, because its callback pulls from the ring until
// then.
void host_audio_close(void) {
    if (s_out.device) {
        psx_sdl_audio_clear(s_out.device);
        psx_sdl_audio_close();
    }
    s_out.device = 0;
    if (s_out.ring_ready) rab_free(&s_out.ring);
    s_out.ring_ready = 0;
}

// Any pointer may be null. Returns 1 when a ring or a device stands behind the figures, else 0.
// Without a ring the fill comes from SDL's queue: 17,640 bytes is 100 ms.
int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overruns,
                            double* correction, int32_t* legacy, int32_t* host_rate) {
    const bool leg = audio_legacy_mode();
    if (legacy) *legacy = leg ? 1 : 0;
    if (host_rate) *host_rate = s_out.host_rate;
    if (!leg && s_out.ring_ready) {
        RabStats st;
        rab_get_stats(&s_out.ring, &st);
        if (fill_ms) *fill_ms = st.fill_ms;
        if (target_ms) *target_ms = s_out.ring.cfg.target_ms;
        if (underruns) *underruns = st.underrun_frames;
        if (overruns) *overruns = st.overrun_frames;
        if (correction) *correction = st.correction;
        return 1;
    }
    if (fill_ms) *fill_ms = s_out.device ? double(psx_sdl_audio_queued_size()) / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0;
    if (overruns) *overruns = 0;
    if (correction) *correction = 0;
    if (underruns) *underruns = s_out.legacy_underruns;
    return s_out.device ? 1 : 0;
}

}  // extern "C"
