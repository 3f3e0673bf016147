// Where the host spends wall-clock time, as a tool reads it: the span ring,
// the frame stamps, the (empty) host sampler, the input-to-present latency
// ring and the presentation cadence.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diag/host_span.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_text.h"
#include "render/video_telemetry.h"

namespace {

using ull = unsigned long long;

}  // namespace

// Spans are addressed by their absolute sequence number, so a tool polls by passing the last
// number it saw plus one as "from". The reply carries "total" and "oldest", which show whether the
// ring overwrote spans between two polls.
void dbg_cmd_host_span_ring(int32_t id, const char* line) {
    const long long from_in = json_get_int(line, "from", -1);
    long long n = json_get_int(line, "n", 4096);
    // The count is clamped before it sizes the reply buffer, so a huge "n" costs at most one
    // ring's worth of memory.
    n = n < 1 ? 1 : n > (long long)HOST_SPAN_RING_SIZE ? (long long)HOST_SPAN_RING_SIZE : n;
    const uint64_t total = host_span_total();
    const uint64_t oldest = total > HOST_SPAN_RING_SIZE ? total - HOST_SPAN_RING_SIZE : 0;
    // A missing, negative or overwritten start moves up to the oldest span still held. With a
    // total of ring size + 100, oldest is 100, so "from":40 starts at 100. A start at or past the
    // total lists nothing.
    const uint64_t from = from_in < 0 || uint64_t(from_in) < oldest ? oldest : uint64_t(from_in);
    const size_t cap = size_t(n) * 96 + 256;
    GuestDiagText t(cap);
    if (!t.ok()) return send_error(id, "oom");
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id, ull(total),
          ull(oldest), ull(host_clock_us()));
    long long listed = 0;
    for (uint64_t s = from; s < total && listed < n; ++s) {
        HostSpanRecord r{};
        // A span that cannot be read is skipped without counting towards n. Each entry carries its
        // own sequence number, so the gap stays visible to the reader.
        if (!host_span_get(s, &r)) continue;
        // The list stops early once 96 bytes or fewer are left, rather than running into the end
        // of the buffer.
        if (t.size() + 96 >= cap) break;
        t.put("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", ull(s), host_span_kind_name(r.kind),
              ull(r.start_us), r.duration_us, r.frame, unsigned(r.frame_thread), r.detail);
        ++listed;
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// Works as the span ring does, with the same clamping of "n" and "from", but over one stamp per
// sequence number and with smaller entries.
void dbg_cmd_frame_wall_ring(int32_t id, const char* line) {
    const long long from_in = json_get_int(line, "from", -1);
    long long n = json_get_int(line, "n", 20000);
    n = n < 1 ? 1 : n > (long long)HOST_FRAME_STAMP_RING_SIZE ? (long long)HOST_FRAME_STAMP_RING_SIZE : n;
    const uint64_t total = host_frame_stamp_total();
    const uint64_t oldest = total > HOST_FRAME_STAMP_RING_SIZE ? total - HOST_FRAME_STAMP_RING_SIZE : 0;
    const uint64_t from = from_in < 0 || uint64_t(from_in) < oldest ? oldest : uint64_t(from_in);
    const size_t cap = size_t(n) * 80 + 256;
    GuestDiagText t(cap);
    if (!t.ok()) return send_error(id, "oom");
    // "f" is one flat array: "stride" tells the reader that each stamp takes six numbers, so stamp
    // k begins at index 6*k. A skipped stamp leaves no mark in it.
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
          id, ull(total), ull(oldest), ull(from), ull(host_clock_us()));
    long long listed = 0;
    for (uint64_t s = from; s < total && listed < n; ++s) {
        uint32_t frame = 0, a = 0, b = 0, faults = 0, blocks = 0;
        uint64_t time = 0;
        if (!host_frame_stamp_get(s, &frame, &time, &a, &b, &faults, &blocks)) continue;
        if (t.size() + 80 >= cap) break;
        t.put("%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, ull(time), a, b, faults, blocks);
        ++listed;
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// The host sampler has no samples in this build; the filters are read and
// the bins come out empty.
void dbg_cmd_host_profile(int32_t id, const char* line) {
    (void)json_get_int(line, "since", -1);
    (void)json_get_int(line, "frames", -1);
    (void)json_get_int(line, "frame_lo", -1);
    (void)json_get_int(line, "frame_hi", -1);
    (void)json_get_int(line, "pass", -1);
    (void)json_get_int(line, "top", 60);
    // Support, sequence and image base are still asked of the sampler; the sample counts and both
    // lists are constants.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":0,\"unbinned\":0,"
        "\"top\":[],\"modules\":[]}",
        id, host_sampler_supported(), ull(host_sampler_seq()), ull(host_sampler_image_base()));
}

void dbg_cmd_latency(int32_t id, const char* line) {
    const long long window = json_get_int(line, "window", 240), count = json_get_int(line, "count", 120);
    const bool raw = json_get_int(line, "raw", 0) != 0;
    char summary[2048];
    // The upper limit keeps the narrowing to 32 bits from wrapping: a window of 4294967296 would
    // otherwise arrive as 0.
    latency_ring_summary_json(summary, sizeof summary, int32_t(window > 0x7FFFFFFF ? 0x7FFFFFFF : window));
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
        return;
    }
    // The per-frame dump is asked for with "raw" and lives on the heap, so the plain summary
    // request allocates nothing here.
    char* frames = static_cast<char*>(std::malloc(16 * 1024));
    if (!frames) {
        send_error(id, "oom");
        return;
    }
    latency_ring_dump_json(frames, 16 * 1024, int32_t(count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
    std::free(frames);
}

// The window is brought into the unsigned 32-bit range before the cast: -5 becomes 0, and anything
// above 0xFFFFFFFF stays at that limit. Any nonzero "reset" is passed on as 1.
void dbg_cmd_perf(int32_t id, const char* line) {
    long long window_ms = json_get_int(line, "window_ms", 0);
    if (window_ms < 0) window_ms = 0;
    if (window_ms > 0xFFFFFFFFll) window_ms = 0xFFFFFFFFll;
    const int reset = json_get_int(line, "reset", 0) != 0 ? 1 : 0;
    char body[1024];
    if (psx_video_telemetry_cadence_json(uint32_t(window_ms), reset, body, sizeof body) < 0) body[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}
