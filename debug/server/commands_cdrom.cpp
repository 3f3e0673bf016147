// The CD-ROM controller, the disc tray and the MDEC as a tool reads them:
// the last sector, the sector, command and register histories, the sector
// timing records, the CD DMA log, accelerated loading, the disc roster and
// tray, and the MDEC's state. The controller keeps its rings; the commands
// format them and forward the few settings they change.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma/dma.h"
#include "core/diag/fntrace.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "input/sio.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "debug/server/device_host_hooks.h"
#include "debug/server/guest_text.h"
#include "debug/server/ring_window.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "render/gl_renderer.h"

// The mod runtime's movie settings (mods/plugin_api).
extern "C" void debug_get_fmv_config(int* auto_skip, int* blend_enabled, int* blend_mode, int* blend_source,
                                     const char** path);

namespace {

using ull = unsigned long long;

// Disc-tray origins of the debug server's own requests.
enum : int32_t { kTrayOriginDebugSelect = 3, kTrayOriginDebugReinsert = 4 };

// Writes two lower-case digits per byte and a terminator, so `out` needs 2 * n + 1 characters.
// With n = 0 it yields an empty string. The byte 0xA5 becomes "a5", high half first.
void cdcmd_hex(char* out, const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// Letters are case-sensitive: 'S' is a delivered sector and 's' a skipped one, 'F' a fired
// interrupt and 'f' a masked one. An unlisted letter still gives a real string, because the caller
// prints the result with %s.
const char* cdcmd_trace_kind(char k) {
    switch (k) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'P': return "int1_lost";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'd': return "cdda_sector";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

// Path text for a JSON string: quotation marks and backslashes escaped, other
// characters below 32 as \u00XX; cut before the escaped text passes `limit`.
void cdcmd_escape_path(const char* text, char* out, size_t limit) {
    // `out` must hold limit + 1 bytes, since the terminator is not counted in `limit`. A null
    // `text` is read as an empty string. The bytes are walked as unsigned, so those above 127 are
    // copied as they are and do not compare as negative values below 32.
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char piece[8];
        int n;
        if (*p == '"' || *p == '\\') n = std::snprintf(piece, sizeof piece, "\\%c", *p);
        else if (*p < 32) n = std::snprintf(piece, sizeof piece, "\\u00%02X", unsigned(*p));
        else n = std::snprintf(piece, sizeof piece, "%c", *p);
        // A piece goes in whole or not at all, so an escape is never split. With limit 5 and 4
        // bytes already written, a quotation mark needs 2 more and ends the copy. Half an escape
        // would leave a lone backslash that swallows the closing quotation mark of the JSON
        // string.
        if (o + size_t(n) > limit) break;
        std::memcpy(out + o, piece, size_t(n));
        o += size_t(n);
    }
    out[o] = '\0';
}

}  // namespace

// Replies with a slice of the last sector as hex text, next to the state of the sector currently
// being read. `offset` and `len` are brought into range instead of being refused, and the reply
// repeats the offset used and the number of bytes really copied.
void dbg_cmd_cdrom_sector_dump(int32_t id, const char* line) {
    long long offset = json_get_int(line, "offset", 0);
    long long len = json_get_int(line, "len", 128);
    // Both values are limited while still 64 bits wide, so the casts to int32_t below keep their
    // value. The upper bound of `len` equals the size of `bytes`, and the `hex` array is sized
    // from the same number; the three must change together.
    if (offset < 0) offset = 0;
    if (offset > 0x7FFFFFFF) offset = 0x7FFFFFFF;
    len = len < 1 ? 1 : len > 2340 ? 2340 : len;
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    int32_t n = cdrom_debug_copy_last_sector(int32_t(offset), int32_t(len), bytes, &info);
    // A negative count, once cast to size_t, would send cdcmd_hex far past the end of `bytes`. As
    // zero it gives an empty "hex" and "len" 0.
    if (n < 0) n = 0;
    char hex[2 * 2340 + 1];
    cdcmd_hex(hex, bytes, size_t(n));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
        "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"%s\"}",
        id, info.available, info.read_pos, info.fifo_size, info.lba, info.size, info.frame, unsigned(info.mode),
        unsigned(info.have_raw), int(offset), unsigned(n), hex);
}

void dbg_cmd_cdrom_sector_history(int32_t id, const char* line) {
    // "lba" is hexadecimal text: a bare decimal 16 reaches us as 0x10, the
    // quoted text "16" as 0x16.
    uint64_t lba = 0;
    // The result has three cases: negative ends the command here, zero leaves the list unfiltered,
    // and positive turns the sector filter on. The INT32_MAX ceiling lets the value be compared as
    // int32_t below without changing it.
    const int lba_got = json_get_uint(line, "lba", 32, 16, INT32_MAX, &lba);
    if (lba_got < 0) return;
    const bool by_lba = lba_got > 0;
    GuestDiagRingWindow w(id, line, 64, CDROM_SECTOR_HISTORY_SIZE, cdrom_debug_sector_total(), 760);
    // Newest first. `s` stands one past the record to read and is lowered after the test, so the
    // unsigned counter cannot wrap below zero: with total 3 and oldest 0 the loop reads records 2,
    // 1 and 0.
    for (uint64_t s = w.total; s > w.oldest && !w.full();) {
        --s;
        CdromSectorRecord r{};
        // Records that cannot be read and records of other sectors are passed over before listed()
        // is reached. The walk therefore continues to older records until the window is full or
        // the oldest one has been tried.
        if (!cdrom_debug_sector_get(s, &r)) continue;
        if (by_lba && r.lba != int32_t(lba)) continue;
        // The stored length is limited to the bytes the record can hold, which also bounds the
        // `hex` buffer sized from the same array. "bytes_len" reports this limited length, so it
        // always matches the hex text.
        const size_t kept = r.kept < sizeof r.head ? r.kept : sizeof r.head;
        char hex[2 * sizeof r.head + 1];
        cdcmd_hex(hex, r.head, kept);
        w.text().put("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                     "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                     "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                     "\"bytes_len\":%u,\"hex\":\"%s\"}",
                     w.sep(), ull(r.seq), r.lba, r.size, r.frame, unsigned(r.mode), unsigned(r.have_raw),
                     unsigned(r.header_mode), unsigned(r.file), unsigned(r.channel), unsigned(r.submode),
                     unsigned(r.coding), unsigned(r.delivered), unsigned(r.consumed), unsigned(r.skipped),
                     unsigned(kept), hex);
        w.listed();
    }
    w.send();
}

void dbg_cmd_cdrom_sector_history_clear(int32_t id, const char*) {
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

// The source CD-audio model's record of a Play, as the command history
// keeps it beside the command.
void put_play_record(GuestDiagText& t, const CdromPlayRecord& p) {
    // The text starts with a comma because it continues a command object that is still open; the
    // caller adds the closing brace. Each flag bit is turned into a plain 0 or 1.
    t.put(",\"play\":{\"cycle\":%llu,\"first_due\":%llu,\"track\":%d,\"start_lba\":%d,\"seek\":%d,"
          "\"jitter\":%d,\"countdown\":%d,\"cursor\":[%u,%u],\"draws\":[%u,%u],\"motor_on\":%d,"
          "\"head_idle\":%d,\"playing\":%d,\"first_sector\":%d,\"setloc_pending\":%d,\"head_tracking\":%d,"
          "\"head\":{\"lba\":%d,\"target\":%d,\"next_step\":%llu},\"plays\":%u}",
          ull(p.cycle), ull(p.first_due), p.track, p.start_lba, p.seek_cycles, p.jitter, p.first_countdown,
          p.cursor_before, p.cursor_after, p.draws_before, p.draws_after, (p.flags & CDROM_PLAY_MOTOR_ON) ? 1 : 0,
          (p.flags & CDROM_PLAY_HEAD_IDLE) ? 1 : 0, (p.flags & CDROM_PLAY_ALREADY_PLAYING) ? 1 : 0,
          (p.flags & CDROM_PLAY_FIRST_SECTOR) ? 1 : 0, (p.flags & CDROM_PLAY_SETLOC_PENDING) ? 1 : 0,
          (p.flags & CDROM_PLAY_HEAD_TRACKING) ? 1 : 0, p.head_lba, p.head_target, ull(p.head_next_step), p.plays);
}

// Newest first, within the frame bounds.
void dbg_cmd_cdrom_command_history(int32_t id, const char* line) {
    const GuestDiagFrames frames(line);
    GuestDiagRingWindow w(id, line, 128, CDROM_COMMAND_HISTORY_SIZE, cdrom_debug_command_total(), 1280);
    GuestDiagText& t = w.text();
    for (uint64_t s = w.total; s > w.oldest && !w.full();) {
        --s;
        CdromCommandRecord r{};
        if (!cdrom_debug_command_get(s, &r)) continue;
        // The frame test comes before anything is written, because an entry is put together by
        // several put() calls and could not be withdrawn halfway.
        if (!frames.holds(r.frame)) continue;
        const char* kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
        t.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
              "\"param_count\":%u,\"params\":[",
              w.sep(), ull(r.seq), ull(r.cycle), r.frame, kind, unsigned(r.cmd), unsigned(r.param_count));
        // Only 16 parameters are printed at most, while "param_count" above carries the recorded
        // number unchanged. A reader should take the array's own length as the number of values
        // present.
        const unsigned np = r.param_count < 16 ? r.param_count : 16;
        for (unsigned k = 0; k < np; ++k)
            t.put("%s\"0x%02X\"", k ? "," : "", unsigned(r.params[k]));
        t.put("],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
              "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
              "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
              "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
              unsigned(r.stat), unsigned(r.request), unsigned(r.irq_enable), unsigned(r.irq_flag), unsigned(r.mode),
              unsigned(r.setloc_msf[0]), unsigned(r.setloc_msf[1]), unsigned(r.setloc_msf[2]), unsigned(r.read_msf[0]),
              unsigned(r.read_msf[1]), unsigned(r.read_msf[2]), unsigned(r.read_cmd), unsigned(r.reading),
              unsigned(r.pending_cmd), unsigned(r.pending_active), unsigned(r.queued_cmd), unsigned(r.queued_present), r.func,
              r.store_pc, r.i_stat);
        // The same limit of 16 applies to the response bytes, but here no separate count is sent,
        // so the array length is all the reader gets.
        const unsigned nr = r.response_count < 16 ? r.response_count : 16;
        for (unsigned k = 0; k < nr; ++k)
            t.put("%s\"0x%02X\"", k ? "," : "", unsigned(r.response[k]));
        t.put("],\"source_clock\":%u,\"tape_cursor\":%llu,\"tape_draws\":%llu", unsigned(r.source_clock),
              ull(r.tape_cursor), ull(r.tape_draws));
        // The play object appears only when the record is marked valid, so for other commands the
        // key is absent, not null. It has to come before the brace that closes the entry.
        if (r.play.valid) put_play_record(t, r.play);
        t.put("}");
        w.listed();
    }
    w.send();
}

void dbg_cmd_cdrom_command_history_clear(int32_t id, const char*) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

// The newest `count` register events oldest first, within the frame bounds.
void dbg_cmd_cdrom_trace_dump(int32_t id, const char* line) {
    const GuestDiagFrames frames(line);
    GuestDiagRingWindow w(id, line, 256, CDROM_TRACE_SIZE, cdrom_debug_trace_total(), 640);
    // The start is fixed before the frame bounds are applied. Events outside the bounds are
    // dropped from this stretch and are not replaced by older ones, so the reply can list fewer
    // than the requested number. The command history differs: it walks backwards and keeps
    // searching.
    for (uint64_t s = w.newest_from(); s < w.total && !w.full(); ++s) {
        CdromTraceRecord r{};
        if (!cdrom_debug_trace_get(s, &r)) continue;
        if (!frames.holds(r.frame)) continue;
        w.text().put(
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
            "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
            "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
            "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            w.sep(), ull(r.seq), cdcmd_trace_kind(r.kind), r.address, r.value, unsigned(r.width), r.func, r.store_pc,
            r.frame, r.i_stat, unsigned(r.index), unsigned(r.stat), unsigned(r.request), unsigned(r.irq_enable),
            unsigned(r.irq_flag), unsigned(r.mode), unsigned(r.param_count), unsigned(r.response_read),
            unsigned(r.response_count), unsigned(r.data_available), r.fifo_read_pos, r.fifo_size,
            unsigned(r.pending_cmd), unsigned(r.pending_active), r.pending_cycles, unsigned(r.reading),
            unsigned(r.read_cmd), r.read_delay);
        w.listed();
    }
    w.send();
}

void dbg_cmd_cdrom_trace_clear(int32_t id, const char*) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

void dbg_cmd_cdrom_timing_dump(int32_t id, const char* line) {
    long long tail = json_get_int(line, "tail", 1024);
    // At least one record and at most one full ring is examined; a zero or negative tail becomes
    // 1.
    tail = tail < 1 ? 1 : tail > (long long)CDROM_TIMING_RING_SIZE ? (long long)CDROM_TIMING_RING_SIZE : tail;
    // A negative bound, which is also the default, means no limit on that side. Either bound can
    // be given alone, and both are inclusive.
    const long long lo = json_get_int(line, "lba_lo", -1), hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    // The reply is sent in pieces while the ring is read. From here on the function must reach the
    // closing line at its end, since an early return would leave the JSON unfinished.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    // The comparison avoids an unsigned underflow when fewer records exist than asked for. With
    // total 5000 and tail 1024 the walk starts at 3976; with total 10 it starts at 0. The sector
    // bounds then thin out this stretch and do not extend it.
    for (uint64_t s = total > uint64_t(tail) ? total - uint64_t(tail) : 0; s < total; ++s) {
        CdromTimingRecord r{};
        if (!cdrom_timing_record(s, &r)) continue;
        if ((lo >= 0 && r.lba < lo) || (hi >= 0 && r.lba > hi)) continue;
        // Six flag bits are unpacked from the lowest up. Flags 0x13, for example, give data 1, dma
        // 1, pended 0, lost 0, irq_armed 1 and intc_seen 0.
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
            first ? "" : ",", ull(r.seq), r.lba, r.frame, ull(r.due), ull(r.buffer), ull(r.irq_arm), ull(r.intc),
            unsigned(r.flags & 1), unsigned((r.flags >> 1) & 1), unsigned((r.flags >> 2) & 1),
            unsigned((r.flags >> 3) & 1), unsigned((r.flags >> 4) & 1), unsigned((r.flags >> 5) & 1));
        // Cleared only after an entry has gone out, so skipped records cannot cause a leading or
        // doubled comma.
        first = false;
    }
    debug_server_send_line("]}");
}

void dbg_cmd_cdrom_timing(int32_t id, const char* line) {
    // The reset runs before the statistics are read, so the reply describes the state after it.
    // Only the value 1 triggers it.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char body[4096];
    // The body is spliced in after "ok" and followed by the closing brace, so it has to consist of
    // bare JSON members without braces of its own.
    cdrom_timing_stats_json(body, int(sizeof body));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

void dbg_cmd_cd_read_log(int32_t id, const char* line) {
    long long tail = json_get_int(line, "tail", 256);
    const long long lo = json_get_int(line, "lba_lo", -1), hi = json_get_int(line, "lba_hi", -1);
    long long max_entries = json_get_int(line, "max_entries", 65536);
    const uint64_t total = cd_dma_log_get_total();
    if (tail < 0) tail = 0;
    // The window is the smallest of the total, the requested tail and the log size. With total
    // 100000 and tail 256 it covers entries 99744 to 99999. "count" in the reply is this window's
    // size, before the sector filter and `max_entries` reduce what is listed.
    long long count = (long long)(total < uint64_t(tail) ? total : uint64_t(tail));
    if (count > CD_DMA_LOG_SIZE) count = CD_DMA_LOG_SIZE;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, uint32_t(total),
                          int(count));
    long long listed = 0;
    // `max_entries` counts listed entries only, not skipped ones. The walk goes from old to new,
    // so a low limit keeps the oldest matches of the window; zero or less gives an empty array.
    for (uint64_t s = total - uint64_t(count); s < total && listed < max_entries; ++s) {
        int32_t lba = 0;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(s, &lba, &dest, &size);
        // Entries with a negative sector number are left out whether or not bounds were given.
        if (lba < 0 || (lo >= 0 && lba < lo) || (hi >= 0 && lba > hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", listed ? "," : "", lba, dest, size);
        ++listed;
    }
    debug_server_send_line("]}");
}

void dbg_cmd_cdrom_instant_rate(int32_t id, const char* line) {
    const long long n = json_get_int(line, "n", 0);
    // Only a positive `n` changes the rate, with 4096 as the ceiling. Without `n`, or with zero or
    // less, the command just reads. The reply asks the controller for the rate instead of
    // repeating the request.
    if (n > 0) cdrom_set_instant_rate(int32_t(n > 4096 ? 4096 : n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void dbg_cmd_cdrom_bursts(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 32);
    // The upper limit matches the length of the local array that cdrom_get_bursts fills.
    count = count < 1 ? 1 : count > (long long)CDROM_BURST_RING_SIZE ? (long long)CDROM_BURST_RING_SIZE : count;
    CdromBurst bursts[CDROM_BURST_RING_SIZE];
    const int n = cdrom_get_bursts(bursts, int(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int k = 0; k < n; ++k) {
        const CdromBurst& b = bursts[k];
        // The frame count includes both ends: a burst from frame 10 to 12 lasts 3 frames. The
        // millisecond difference is taken only when the last time is not before the first, and is
        // otherwise reported as 0, which keeps an unsigned subtraction from wrapping.
        debug_server_send_fmt(
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
            k ? "," : "", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
            ull(b.last_ms >= b.first_ms ? b.last_ms - b.first_ms : 0), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}");
}

void dbg_cmd_warm_cd_route(int32_t id, const char* line) {
    const long long enable = json_get_int(line, "enable", -1);
    // Any value other than 0 or 1, including a missing key, leaves the switch alone and only
    // reports the statistics.
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(int(enable));
    char body[2048];
    cdrom_warm_route_stats_json(body, int(sizeof body));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

// Lists the disc roster and, when `n` is not zero, first asks the host's tray to change to that
// disc. A refused change still returns the full list, with "ok" false, so the caller can see which
// disc is selected.
void dbg_cmd_disc_select(int32_t id, const char* line) {
    const int32_t count = cdrom_disc_roster_count();
    if (count <= 0) {
        send_error(id, "no multi-disc roster registered");
        return;
    }
    const long long n = json_get_int(line, "n", 0);
    bool ok = true;
    if (n != 0) {
        const DebugDeviceHostHooks* hooks = debug_device_host_hooks();
        if (hooks && hooks->tray_cycle) {
            // Out of int range is out of the roster's range too.
            const int32_t want = n < 0 || n > 0x7FFFFFFF ? -1 : int32_t(n);
            // The hook answers 0 for success. Limiting the number first matters because 3000000000
            // cast straight to int32_t would arrive as -1294967296; here it arrives as -1.
            ok = hooks->tray_cycle(want, kTrayOriginDebugSelect) == 0;
        } else {
            ok = false;  // no tray to ask
        }
    }
    // Each disc takes at most 2050 characters: 2047 of escaped path, two quotation marks and a
    // comma. The 2100 per disc leaves some room, and the 256 is for the fields around the list;
    // two discs give 4456. A longer path limit needs a larger factor here.
    const size_t cap = size_t(count) * 2100 + 256;
    GuestDiagText t(cap);
    if (!t.ok()) return send_error(id, "oom");
    t.put("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
          ok ? "true" : "false", count, cdrom_disc_selected());
    char path[2048];
    // Roster positions start at 1, the same numbering as `n`, which leaves 0 free to mean "list
    // only".
    for (int32_t k = 1; k <= count; ++k) {
        cdcmd_escape_path(cdrom_disc_roster_path(k), path, 2047);
        t.put("%s\"%s\"", k > 1 ? "," : "", path);
    }
    t.put("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}",
          cdrom_has_disc() ? "true" : "false", uint32_t(cdrom_mounted_sector_count()), cdrom_mounted_track_count());
    debug_server_send_line(t.c_str());
}

// Runs the tray cycle with disc number 0, a value disc_select never passes on. "has_disc" is read
// after the attempt, so it shows the outcome.
void dbg_cmd_cd_reinsert(int32_t id, const char*) {
    const DebugDeviceHostHooks* hooks = debug_device_host_hooks();
    bool ok;
    if (hooks && hooks->tray_cycle) {
        ok = hooks->tray_cycle(0, kTrayOriginDebugReinsert) == 0;
    } else {
        debug_force_cd_reinsert();  // no tray policy above us: the drive reinserts
        ok = true;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, ok ? "true" : "false",
                          cdrom_has_disc() ? "true" : "false");
}

void dbg_cmd_disc_tray_log(int32_t id, const char*) {
    constexpr uint32_t kMax = 32;
    DebugTrayEvent events[kMax];
    uint64_t total = 0;
    uint32_t n = 0;
    const DebugDeviceHostHooks* hooks = debug_device_host_hooks();
    // Without a tray log hook, `n` and `total` stay 0 and the reply is a valid, empty list.
    if (hooks && hooks->tray_log) n = hooks->tray_log(events, kMax, &total);
    // `pos` advances by the length snprintf reports, which is the full length even if the text was
    // cut. The buffer must therefore stay larger than kMax entries with their names; raising kMax
    // or adding a field means enlarging it.
    char buf[8192];
    size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total)));
    for (uint32_t k = 0; k < n; ++k) {
        const DebugTrayEvent& e = events[k];
        // `hooks` needs no null test here, because `n` is above zero only if the log hook was
        // called. The two naming hooks are optional on their own and fall back to "unknown".
        const char* origin = hooks->tray_origin_name ? hooks->tray_origin_name(e.origin) : "unknown";
        const char* result = hooks->tray_result_name ? hooks->tray_result_name(e.result) : "unknown";
        pos += size_t(std::snprintf(buf + pos, sizeof buf - pos,
                                    "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                                    "\"result\":\"%s\",\"rewind_dropped\":%d}",
                                    k ? "," : "", ull(e.seq), ull(e.cycle), origin, e.requested, e.from, e.to, result,
                                    e.rewind_dropped));
    }
    std::snprintf(buf + pos, sizeof buf - pos, "]}");
    debug_server_send_line(buf);
}

// Several reply keys differ from the fields behind them: "expected_halfwords" is `capacity`,
// "busy" is `receiving`, "decode_stop_reason" is `end_code` and "dma_out_words" is `words_read`.
// "input_full" is worked out here and needs a capacity above zero, so an idle 0 of 0 does not
// count as full.
void dbg_cmd_mdec_state(int32_t id, const char*) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.capacity, s.count, s.output_length, s.output_position, s.depth, s.output_signed, s.bit15,
        s.receiving, s.count >= s.capacity && s.capacity ? 1u : 0u, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.macroblocks, s.rle_blocks, s.end_code, s.halfwords_consumed, s.halfwords_given, s.dma_in_words, s.words_read,
        s.reads_past_end, ull(mdec_debug_get_event_total()));
}

// The MDEC keeps no event trace: the reply frames an empty window.
void dbg_cmd_mdec_trace(int32_t id, const char* line) {
    const uint64_t total = mdec_debug_get_event_total();
    // The window arithmetic stays meaningful for any total. With total 5000 the oldest number is
    // 904 and the default start 4744; with total 100 both are 0.
    const uint64_t oldest = total > 4096 ? total - 4096 : 0;
    uint64_t lo = total > 256 ? total - 256 : 0;
    uint64_t hi = total;
    // `lo` and `hi` already hold the defaults, which stand when a key is absent. A negative result
    // for either key ends the command before the reply is sent.
    if (json_get_uint(line, "seq_lo", 64, 0, UINT64_MAX, &lo) < 0 ||
        json_get_uint(line, "seq_hi", 64, 0, UINT64_MAX, &hi) < 0)
        return;
    // Requested bounds are pulled into the range the reply calls available, and the adjusted
    // values are the ones sent back.
    if (lo < oldest) lo = oldest;
    if (hi > total) hi = total;
    (void)json_get_int(line, "count", 256);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                          "\"entries\":[],\"emitted\":%u}",
                          id, ull(total), ull(oldest), ull(lo), ull(hi), mdec_debug_copy_events(nullptr, 0));
}

void dbg_cmd_mdec_trace_clear(int32_t id, const char*) {
    mdec_debug_clear();
    send_ok(id);
}

void dbg_cmd_fmv_chroma(int32_t id, const char* line) {
    const long long on = json_get_int(line, "on", -1);
    // A negative or missing "on" only reads the setting. Values beyond the int range become 1,
    // because a plain cast could turn them into 0 and switch the smoothing off: 4294967296 would
    // do so.
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on > 0x7FFFFFFF ? 1 : int32_t(on));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          ull(gl_renderer_fmv_chroma_frames()));
}

// Response interrupts that replaced one the guest had not acknowledged.
void dbg_cmd_cd_overwrite(int32_t id, const char*) {
    CdromOverwriteStats s{};
    cdrom_get_overwrite_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
                          id, s.count, s.first.prev_int, s.first.new_int, s.first.frame, s.last.prev_int,
                          s.last.new_int, s.last.frame);
}

// Turbo loading: "n" 0 or 1 switches it; the switch lives in the host's
// frame work (without it, the command reports it off).
void dbg_cmd_turbo_loads(int32_t id, const char* line) {
    const DebugDeviceHostHooks* hooks = debug_device_host_hooks();
    const long long n = json_get_int(line, "n", -1);
    // Writes straight into the host's own variable, and only for 0 or 1. Every hook member is
    // tested separately, since a host may provide some and not others.
    if ((n == 0 || n == 1) && hooks && hooks->turbo_loads_enabled) *hooks->turbo_loads_enabled = int32_t(n);
    // Read after the write above, so the reply shows the new setting, reduced to 0 or 1 whatever
    // the host stored.
    const int enabled = hooks && hooks->turbo_loads_enabled ? (*hooks->turbo_loads_enabled ? 1 : 0) : 0;
    const int active = hooks && hooks->load_active ? hooks->load_active() : 0;
    const uint64_t frames = hooks && hooks->turbo_loads_frames ? *hooks->turbo_loads_frames : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}",
                          id, enabled, active, fntrace_is_game_started() ? 1 : 0, ull(frames));
}

// Movies: the game's movie-skip settings, the MDEC's decode counts, the XA
// stream, the drive's interrupt counts and the first pad's buttons.
void dbg_cmd_fmv_state(int32_t id, const char*) {
    DebugFmvConfig c{};
    debug_server_get_fmv_config(&c);
    // Skipping movies is the mod runtime's choice: what it has in force.
    int auto_skip = 0;
    // Only the skip setting is wanted, so the other four outputs are passed as null. `auto_skip`
    // starts at 0 and is reported that way if nothing is written to it.
    debug_get_fmv_config(&auto_skip, nullptr, nullptr, nullptr, nullptr);
    char path[1024];
    // The limit leaves one byte of the 1024 for the terminator. A missing path is shown as the
    // text "(null)", which keeps it apart from an empty path; cdcmd_escape_path would turn both
    // into an empty string.
    if (c.config_path) cdcmd_escape_path(c.config_path, path, 1023);
    else std::snprintf(path, sizeof path, "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, path, auto_skip, int(c.fmv_skip_no_xa_hold), c.fmv_skip_total_table, c.fmv_skip_movie_id,
        unsigned(mdec_get_decode_count()), m.macroblocks, m.words_read, cdrom_xa_stream_active() ? 1 : 0,
        ull(cdrom_get_dataready_fires()), ull(g_cdrom_deliver_count), unsigned(sio_get_pad_buttons()));
}
