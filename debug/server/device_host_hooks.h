// What the device commands of the debug server ask the host for: the host
// audio output, the turbo audio sink and the multi-disc tray live above the
// debug layer, so the host enters them here at start-up. Without an entry a
// command answers from what it has (the audio output inactive, no tray).
#pragma once

#include <cstdint>

extern "C" {

// One disc-tray event as the tray logs it.
struct DebugTrayEvent {
    uint64_t seq;
    uint64_t cycle;
    int32_t origin;
    int32_t requested;
    int32_t from;
    int32_t to;
    int32_t result;
    int32_t rewind_dropped;
};

struct DebugDeviceHostHooks {
    // The host audio output: 1 while open; the values of the "out" object.
    int32_t (*audio_out_stats)(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overruns,
                               double* correction, int32_t* legacy, int32_t* host_rate);
    // The turbo audio sink: the switch (set: 0/1), whether it sinks now, the
    // SPU frames it threw away.
    int32_t (*turbo_sink_enabled)(void);
    void (*turbo_sink_set_enabled)(int32_t on);
    int32_t (*turbo_sink_active)(void);
    uint64_t (*turbo_sink_frames)(void);
    // The tray: a change to disc `requested` (0: reinsert the current one)
    // with `origin`, answering the tray's result code (0 ok).
    int32_t (*tray_cycle)(int32_t requested, int32_t origin);
    // Copies the newest min(total, max) events oldest first; returns the
    // number copied and the log's total.
    uint32_t (*tray_log)(DebugTrayEvent* out, uint32_t max, uint64_t* total);
    const char* (*tray_origin_name)(int32_t origin);
    const char* (*tray_result_name)(int32_t result);
    // Turbo loading: the switch, its turbo frames, whether the drive loads.
    int32_t* turbo_loads_enabled;
    const uint64_t* turbo_loads_frames;
    int32_t (*load_active)(void);
};

// The game's configuration file and its movie-skip values as the run set-up
// read them (whether movies are skipped is the mod runtime's choice).
struct DebugFmvConfig {
    const char* config_path;  // null without a game configuration
    int32_t fmv_skip_no_xa_hold;
    uint32_t fmv_skip_total_table;
    uint32_t fmv_skip_movie_id;
};
// Copies the record (the path text too); null clears it.
void debug_server_set_fmv_config(const DebugFmvConfig* config);
void debug_server_get_fmv_config(DebugFmvConfig* out);

// Copies the table (null clears it).
void debug_server_set_device_host_hooks(const DebugDeviceHostHooks* hooks);
const DebugDeviceHostHooks* debug_device_host_hooks(void);

}  // extern "C"
