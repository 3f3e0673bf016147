// The device event ring (always on), the device trace of interrupt requests
// and the parity trace of dispatches and thread switches: their dumps and
// switches over the debug protocol.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diag/device_rings.h"
#include "core/diag/parity_trace.h"
#include "debug/server/commands_guest.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_text.h"

// Kinds count from 1, so kind 1 reads names[0], "IRQ_DELIVER", and kind 10 reads names[9], "DEQ".
// Zero and anything above 10 give "NONE" instead of indexing outside the table, so a new kind
// needs both a name and a higher bound.
const char* dbg_event_kind_name(uint32_t kind) {
    static const char* const names[] = {"IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE",    "MODE",     "DMA_SCHED",   "ENQ",          "DEQ"};
    return kind >= 1 && kind <= 10 ? names[kind - 1] : "NONE";
}

const char* dbg_event_mode_name(uint32_t mode) {
    return mode == 1 ? "STATIC" : mode == 2 ? "NATIVE_OVERLAY" : mode == 3 ? "INTERP" : "UNKNOWN";
}

const char* dbg_device_source_str(uint32_t line) {
    static const char* const names[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                        "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return line <= 10 ? names[line] : "?";
}

// Writes one record as a JSON object without a separator, so the file dump and the tail can each
// join records in their own way. The result is snprintf's length, which exceeds size when the text
// was cut. Only the low byte of source is printed as "detail": 0x0103 comes out as 3.
int dbg_event_format_entry(char* out, size_t size, const EventRingEntry& e) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":"
                         "\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,"
                         "\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.guest_cycle, dbg_event_kind_name(e.kind),
                         dbg_event_mode_name(e.run_mode), e.last_store_pc, e.current_func, e.overlay, e.i_stat,
                         e.i_mask, e.source & 0xFF, e.aux);
}

// The retained records as a JSON array, one per line; the count written or
// -1 on a write error.
int dbg_event_ring_dump_stream(FILE* f) {
    if (!f) return -1;
    const uint64_t total = event_ring_count();
    std::fputc('[', f);
    int n = 0;
    // After EVENT_RING_SIZE + 5 records the walk begins at sequence 5; until the ring has filled
    // it begins at 0. The total is read once, so records added during the dump do not lengthen the
    // loop.
    for (uint64_t s = total > EVENT_RING_SIZE ? total - EVENT_RING_SIZE : 0; s < total; ++s) {
        EventRingEntry e{};
        // A sequence the ring cannot supply is passed over uncounted. The separator depends on n,
        // not on s, so a gap at the start leaves no stray comma.
        if (!event_ring_get(s, &e)) continue;
        char rec[512];
        dbg_event_format_entry(rec, sizeof rec, e);
        std::fprintf(f, "%s%s", n ? ",\n" : "", rec);
        ++n;
    }
    std::fputs("]\n", f);
    return std::ferror(f) ? -1 : n;
}

void dbg_cmd_event_ring_dump(int32_t id, const char* line) {
    char path[256];
    const bool given = json_get_text(line, "path", path, sizeof path) && path[0];
    std::string resolved;
    if (!debug_out_path(given ? path : nullptr, "event_ring.json", &resolved)) {
        send_error(id, debug_out_refusal());
        return;
    }
    // The array goes to a temporary name beside the target and is renamed at the end, so a dump
    // that fails part way leaves no partial array under the final name.
    const std::string tmp = resolved + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    // When fopen fails, f is null, the dump returns -1 and closed is false, so the one branch
    // below covers open, write, close and rename failures. The close is checked and precedes the
    // rename because buffered text may reach the file, and fail, only then.
    const int n = dbg_event_ring_dump_stream(f);
    const bool closed = f && std::fclose(f) == 0;
    if (n < 0 || !closed || std::rename(tmp.c_str(), resolved.c_str()) != 0) {
        std::remove(tmp.c_str());
        send_error(id, "event_ring file open failed");
        return;
    }
    char file[1024];
    json_escape(resolved.c_str(), file, sizeof file);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, file, n);
}

void dbg_cmd_event_ring_tail(int32_t id, const char* line) {
    long long n = json_get_int(line, "n", 64);
    // A request below 1 falls back to 64, not to 1. For 64 records the buffer is 64 * 256 + 512 =
    // 16896 bytes.
    if (n < 1) n = 64;
    if (n > 4000) n = 4000;
    const size_t size = size_t(n) * 256 + 512;
    GuestDiagText t(size);
    if (!t.ok()) {
        send_error(id, "alloc failed");
        return;
    }
    const uint64_t total = event_ring_count();
    t.put("{\"id\":%d,\"ok\":true,\"ring\":{\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    // The 600 bytes held back cover the longest text rec can hold, 511 characters, with its comma
    // and the closing "]}}". A larger rec needs a larger reserve.
    for (uint64_t s = total > uint64_t(n) ? total - uint64_t(n) : 0; s < total && t.size() < size - 600; ++s) {
        EventRingEntry e{};
        if (!event_ring_get(s, &e)) continue;
        char rec[512];
        dbg_event_format_entry(rec, sizeof rec, e);
        t.put("%s%s", first ? "" : ",", rec);
        first = false;
    }
    t.put("]}}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_event_ring_clear(int32_t id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

void dbg_cmd_devtrace_ctl(int32_t id, const char* line) {
    // The reset comes before the arming, so one request can empty the trace and start it. An
    // absent "arm" reads as -1 and leaves the switch alone, which makes a bare request a status
    // query.
    if (json_get_int(line, "reset", 0) != 0) device_trace_reset();
    const long long arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) g_device_trace_armed = uint32_t(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, int(g_device_trace_armed),
                          (unsigned long long)device_trace_count());
}

namespace {

uint64_t devtrace_u64(const char* line, const char* key, uint64_t fallback) {
    uint64_t v = fallback;
    json_get_uint(line, key, 40, 0, UINT64_MAX, &v);  // a bad value marks the request
    return v;
}

// This is 12582912 bytes. The device trace dump stops adding events 256 bytes short of it and the
// parity dump 2048 bytes short; both limits are written as plain numbers and must move with this
// size.
constexpr size_t kTraceText = 12u << 20;

}  // namespace

void dbg_cmd_devtrace_dump(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 65536);
    if (count < 1) count = 1;
    if (count > DEVICE_TRACE_RING_SIZE) count = DEVICE_TRACE_RING_SIZE;
    const uint64_t lo = devtrace_u64(line, "cyc_lo", 0);
    const uint64_t hi = devtrace_u64(line, "cyc_hi", UINT64_MAX);
    const long long src = json_get_int(line, "src", -1);
    // This check has to follow the last field read, because a bad value marks the request only
    // when it is read.
    if (dbg_request_bad_field()[0]) return;  // refused naming the field
    GuestDiagText t(kTraceText);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    const uint64_t total = device_trace_count();
    const uint64_t held = total < DEVICE_TRACE_RING_SIZE ? total : uint64_t(DEVICE_TRACE_RING_SIZE);
    // n is the smallest of the request, the ring size and the total, so total - n cannot wrap
    // below zero. With 100 events held and a count of 30, the walk covers sequences 70 to 99.
    const uint64_t n = held < uint64_t(count) ? held : uint64_t(count);
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          (unsigned long long)total, int(g_device_trace_armed), unsigned(n));
    unsigned emitted = 0;
    for (uint64_t s = total - n; s < total; ++s) {
        DeviceTraceEntry e{};
        if (!device_trace_get(s, &e)) continue;
        // The low bound is inclusive and the high one exclusive: with 1000 and 2000, cycle 1000
        // passes and 2000 does not. A negative src turns the source filter off. The filters work
        // inside the window already chosen, so "emitted" can be smaller than "count".
        if (e.host_cycle < lo || e.host_cycle >= hi || (src >= 0 && e.source != uint32_t(src))) continue;
        if (t.size() > 12582656) break;
        t.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
              emitted ? "," : "", (unsigned long long)s, (unsigned long long)e.host_cycle, e.host_frame, e.source,
              dbg_device_source_str(e.source), e.value);
        ++emitted;
    }
    t.put("],\"emitted\":%u}", emitted);
    debug_server_send_line(t.c_str());
}

void dbg_cmd_parity_ctl(int32_t id, const char* line) {
    if (json_get_int(line, "reset", 0) != 0) parity_trace_reset();
    const long long arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_set_armed(int(arm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                          parity_trace_records_armed(), parity_trace_is_frozen(),
                          (unsigned long long)parity_trace_total());
}

namespace {

// Two dispatches count as the same when epc, state and the w words agree; sequence, cycle, frame
// and the other registers may differ. Records of another kind do not match, so folding leaves them
// separate.
bool parity_same_state(const ParityTraceRecord& a, const ParityTraceRecord& b) {
    return a.kind == PARITY_KIND_DISPATCH && b.kind == PARITY_KIND_DISPATCH && a.epc == b.epc && a.state == b.state &&
           std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

}  // namespace

void dbg_cmd_parity_dump(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", PARITY_RING_SIZE);
    if (count < 1) count = 1;
    if (count > PARITY_RING_SIZE) count = PARITY_RING_SIZE;
    const bool fold = json_get_int(line, "transitions", 0) != 0;
    ParityTraceRecord* recs = static_cast<ParityTraceRecord*>(std::malloc(sizeof(ParityTraceRecord) * size_t(count)));
    GuestDiagText t(kTraceText);
    if (!recs || !t.ok()) {
        // Either allocation may have failed, and free accepts a null pointer, so one branch serves
        // both.
        std::free(recs);
        send_error(id, "oom");
        return;
    }
    const uint32_t n = parity_trace_get(recs, uint32_t(count));
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          (unsigned long long)parity_trace_total(), parity_trace_records_armed(), parity_trace_is_frozen(), n);
    unsigned emitted = 0;
    uint32_t skipped = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const ParityTraceRecord& r = recs[i];
        // Folding keeps the last record of a run and counts those before it. For A A A B, the
        // first two are skipped, the third is written with "reps" 3, and B follows with 1. The i +
        // 1 < n test protects the look-ahead and lets the final record through, so a run at the
        // end is still written.
        if (fold && i + 1 < n && parity_same_state(r, recs[i + 1])) {
            ++skipped;
            continue;
        }
        if (t.size() > 12580864) break;
        const uint32_t reps = fold ? 1 + skipped : 1;
        skipped = 0;
        // Six quoted hex words with five commas take 77 characters and six decimal values at most
        // 65, so 96 bytes hold either.
        char six[4][96];
        auto hex6 = [](char* out, const uint32_t* v) {
            std::snprintf(out, 96, "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"", v[0], v[1], v[2],
                          v[3], v[4], v[5]);
        };
        hex6(six[0], r.w);
        hex6(six[1], r.wwpc);
        hex6(six[2], r.wwt);
        std::snprintf(six[3], 96, "%u,%u,%u,%u,%u,%u", r.wwf[0], r.wwf[1], r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5]);
        // "wwf" is printed before "wwt", so the arguments end with six[3] and then six[2].
        t.put("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":"
              "\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":"
              "\"0x%08X\",\"w\":[%s],\"wwpc\":[%s],\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%s],\"wwt\":[%s]}",
              emitted ? "," : "", (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, reps,
              parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target, six[0], six[1],
              (unsigned long long)r.wwcy[0], (unsigned long long)r.wwcy[1], (unsigned long long)r.wwcy[2],
              (unsigned long long)r.wwcy[3], (unsigned long long)r.wwcy[4], (unsigned long long)r.wwcy[5], six[3],
              six[2]);
        ++emitted;
    }
    t.put("],\"emitted\":%u}", emitted);
    std::free(recs);
    debug_server_send_line(t.c_str());
}
