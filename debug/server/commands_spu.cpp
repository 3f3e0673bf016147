// The SPU and the audio path as a tool reads them: the 24 voices, sound RAM,
// the key-on/key-off event ring, the audio trace's taps and events, the host
// audio output and the turbo audio sink. These commands name their errors
// with the key "err".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/device_host_hooks.h"
#include "debug/server/guest_text.h"
#include "media/spu/audio_trace.h"
#include "media/spu/spu.h"

namespace {

using ull = unsigned long long;

// The voice mask keeps 24 bits, one per voice, to match the six hex digits printed. The address
// mask keeps 20 bits for five digits; sound RAM ends at 0x7FFFF, so an in-range address passes
// unchanged.
constexpr uint32_t kSpuVoiceMask = 0xFFFFFFu, kSpuRamMask = 0xFFFFFu, kSpuRamBytes = 512 * 1024;

// The text is placed between the quotes without escaping, so pass plain words with no quotation
// mark or backslash.
void spucmd_err(int32_t id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// The kind is the index into the table; 0 and values above 5 read "?".
const char* spucmd_event_kind(uint8_t kind) {
    static const char* const kNames[6] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? kNames[kind] : "?";
}

}  // namespace

void dbg_cmd_spu_voices(int32_t id, const char*) {
    GuestDiagText t(16 * 1024);
    if (!t.ok()) return spucmd_err(id, "alloc");
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The main volumes pass through uint16_t first so that a negative one prints as four digits:
    // -1 gives 0xFFFF, where widening it directly would give 0xFFFFFFFF.
    t.put("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
          "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
          "\"active_mask\":\"0x%06X\",\"voices\":[",
          id, unsigned(g.ctrl), unsigned(uint16_t(g.main_volume_left)), unsigned(uint16_t(g.main_volume_right)),
          g.kon & kSpuVoiceMask, g.koff & kSpuVoiceMask, g.pmon & kSpuVoiceMask, g.non & kSpuVoiceMask,
          g.eon & kSpuVoiceMask, g.endx & kSpuVoiceMask, g.active_mask & kSpuVoiceMask);
    for (int v = 0; v < 24; ++v) {
        // Declared inside the loop so that each voice starts from zeros and can't show values left
        // from the one before.
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // "start" and "loop" are held in units of 8 bytes and are multiplied to give byte
        // addresses: 0x0200 prints as 0x01000. The current and repeat addresses are only masked,
        // with no scaling. The running volumes print as signed decimals, unlike the hex volume
        // settings.
        t.put("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
              "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
              "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,\"phase\":\"0x%04X\",\"env\":\"0x%04X\","
              "\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
              v ? "," : "", v, int(s.active ? 1 : 0), unsigned(s.volume_left), unsigned(s.volume_right),
              unsigned(s.pitch), (uint32_t(s.start) * 8u) & kSpuRamMask, (uint32_t(s.repeat) * 8u) & kSpuRamMask,
              unsigned(s.adsr_low), unsigned(s.adsr_high), s.current_address & kSpuRamMask,
              s.repeat_address & kSpuRamMask, unsigned(s.block_flags), int(s.sample_idx), unsigned(s.pitch_fraction),
              unsigned(s.env_level), int(s.env_phase), int(s.current_volume_left), int(s.current_volume_right));
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_spu_ram(int32_t id, const char* line) {
    const long long addr_in = json_get_int(line, "addr", 0);
    long long len = json_get_int(line, "len", 16);
    // The upper limit is the size of the byte array below, and the hex array is sized from the
    // same number; the three must change together.
    len = len < 1 ? 1 : len > 4096 ? 4096 : len;
    // A negative address reads nothing, as one past the end does.
    const uint32_t addr = addr_in < 0 || addr_in >= kSpuRamBytes ? kSpuRamBytes : uint32_t(addr_in);
    uint8_t bytes[4096];
    uint32_t n = 0;
    if (addr < kSpuRamBytes) {
        // Cuts the read at the end of sound RAM: address 0x7FFF0 with a length of 64 reads 16
        // bytes.
        const uint32_t want = uint32_t(len) < kSpuRamBytes - addr ? uint32_t(len) : kSpuRamBytes - addr;
        n = spu_ram_peek(addr, bytes, want);
    }
    char hex[2 * 4096 + 1];
    static const char kHex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < n; ++i) {
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 15];
    }
    // Ends the string after the bytes actually read. If nothing was read this gives an empty hex
    // field, so an address outside sound RAM gets an ok reply with len 0, not an error.
    hex[2 * n] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                          addr_in < 0 ? 0u : uint32_t(addr_in) & kSpuRamMask, n, hex);
}

void dbg_cmd_spu_events(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 256);
    // Bounds the request before it sizes two allocations. A count below 1 becomes 1, so the array
    // is never empty.
    count = count < 1 ? 1 : count > 4096 ? 4096 : count;
    // The nothrow form yields null on failure instead of throwing, which lets one test below cover
    // both the array and the text buffer.
    std::unique_ptr<SpuEvent[]> events(new (std::nothrow) SpuEvent[size_t(count)]);
    // Allows 200 bytes per event and 256 for the surrounding text: the default of 256 events takes
    // 51456 bytes. A longer event format needs a larger allowance here and in the loop condition.
    const size_t cap = size_t(count) * 200 + 256;
    GuestDiagText t(cap);
    if (!events || !t.ok()) return spucmd_err(id, "alloc");
    const uint64_t total = spu_event_total();
    const uint32_t n = spu_event_get(events.get(), uint32_t(count));
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(total), n);
    // An event is begun only if more than 200 bytes remain, so the closing brackets still have
    // room after the last one.
    for (uint32_t k = 0; k < n && t.size() + 200 < cap; ++k) {
        const SpuEvent& e = events[k];
        t.put("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
              "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
              k ? "," : "", ull(e.seq), e.frame, spucmd_event_kind(e.kind), int(e.voice), unsigned(e.pitch),
              e.address & kSpuRamMask, unsigned(e.adsr_low), unsigned(e.adsr_high), unsigned(e.volume_left),
              unsigned(e.volume_right));
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_spu_events_reset(int32_t id, const char*) {
    spu_event_reset();
    send_ok(id);
}

void dbg_cmd_audio_stats(int32_t id, const char*) {
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, overruns = 0;
    int32_t legacy = 0, host_rate = 0, active = 0;
    const DebugDeviceHostHooks* hooks = debug_device_host_hooks();
    // Both the hook table and the single hook may be absent. The zeros set above then stand, and
    // the "out" part reports active 0 with the mode "bridge-pull", as legacy is 0.
    if (hooks && hooks->audio_out_stats)
        active = hooks->audio_out_stats(&fill, &target, &underruns, &overruns, &correction, &legacy, &host_rate) ? 1 : 0;
    char buf[2048];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"taps\":[", id));
    // One object per tap. pos moves on by each written length, so the rest of the reply continues
    // directly after the third.
    for (int t = 0; t < 3; ++t)
        pos += size_t(std::snprintf(buf + pos, sizeof buf - pos,
                                    "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                                    t ? "," : "", audio_trace_tap_name(t), ull(st.frames[t]), ull(st.nonzero[t]),
                                    ull(st.audible[t]), st.peak[t], audio_trace_tap_rate(t)));
    // "underruns" appears twice with different sources: the outer one is counted by the audio
    // trace, the one inside "out" comes from the host output hook. The drops in "spu_out" are a
    // third source, read from the SPU's own output queue.
    std::snprintf(buf + pos, sizeof buf - pos,
                  "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
                  "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\","
                  "\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,"
                  "\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
                  ull(st.pump_calls), ull(st.pump_skips), ull(st.underruns), uint32_t(st.queue_hiwater),
                  uint32_t(st.queue_lowater), ull(st.mutes), ull(st.unmutes), ull(st.events_total), active,
                  legacy ? "legacy-push" : "bridge-pull", host_rate, fill, target, ull(underruns), ull(overruns),
                  correction, spu_output_available(), ull(spu_output_overflow_drops()));
    debug_server_send_line(buf);
}

// The audio trace keeps no sample data, so its dump always fails; the
// request is still checked in full first.
void dbg_cmd_audio_wav(int32_t id, const char* line) {
    char path[512];
    // An absent path and an empty one get the same error.
    if (!json_get_text(line, "path", path, sizeof path) || !path[0]) {
        spucmd_err(id, "missing path");
        return;
    }
    const long long tap = json_get_int(line, "tap", 0);
    uint64_t count = 0;
    if (json_get_uint(line, "count", 64, 0, UINT32_MAX, &count) < 0) return;
    (void)json_get_int(line, "start", -1);  // read for its check only: the dump has no start
    // Has to stay below the reads of tap, count and start: a non-empty name here means that a
    // field was bad, and the request ends before the dump is tried.
    if (dbg_request_bad_field()[0]) return;
    const int frames = audio_trace_dump_wav(int(tap), path, uint32_t(count));
    // Failure is a negative number; a result of 0 frames would count as success.
    if (frames < 0) {
        spucmd_err(id, "dump failed (bad tap/path or empty ring)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id,
                          int(tap), (long long)frames, audio_trace_tap_rate(int(tap)), ull(audio_trace_tap_total(int(tap))));
}

void dbg_cmd_audio_events(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 256);
    count = count < 1 ? 1 : count > 8192 ? 8192 : count;
    std::unique_ptr<AudioTraceEvent[]> events(new (std::nothrow) AudioTraceEvent[size_t(count)]);
    // Same scheme as the SPU events with a smaller allowance, 128 bytes per event: 256 events take
    // 33024 bytes. The loop condition below uses the same 128.
    const size_t cap = size_t(count) * 128 + 256;
    GuestDiagText t(cap);
    if (!events || !t.ok()) return spucmd_err(id, "alloc");
    const uint64_t total = audio_trace_events_total();
    const uint32_t n = audio_trace_events_get(events.get(), uint32_t(count));
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(total), n);
    for (uint32_t k = 0; k < n && t.size() + 128 < cap; ++k) {
        const AudioTraceEvent& e = events[k];
        // The name lookup is called only for kinds 1 to 10; other values become "?" without
        // reaching it.
        const char* kind = e.kind >= 1 && e.kind <= 10 ? audio_trace_kind_name(e.kind) : "?";
        t.put("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
              k ? "," : "", ull(e.seq), ull(e.smp), e.frame, kind, e.a, e.b);
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// Sets the sink if asked, then reports it, so the same command serves as switch and query.
void dbg_cmd_turbo_audio_sink(int32_t id, const char* line) {
    const DebugDeviceHostHooks* hooks = debug_device_host_hooks();
    const long long n = json_get_int(line, "n", -1);
    // Only 0 and 1 change the setting. The default of -1, or another number, leaves it alone and
    // the reply just reports the state.
    if ((n == 0 || n == 1) && hooks && hooks->turbo_sink_set_enabled) hooks->turbo_sink_set_enabled(int32_t(n));
    // Read after the change above, so the reply shows the state that resulted. Each hook is tested
    // on its own, and an absent one reads as 0.
    const int enabled = hooks && hooks->turbo_sink_enabled ? hooks->turbo_sink_enabled() : 0;
    const int active = hooks && hooks->turbo_sink_active ? hooks->turbo_sink_active() : 0;
    const uint64_t frames = hooks && hooks->turbo_sink_frames ? hooks->turbo_sink_frames() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          enabled, active, ull(frames));
}
