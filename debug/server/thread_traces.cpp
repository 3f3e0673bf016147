// The commands of the thread, restore, saved-register and probe traces:
// their rings read through filters and windows, and their clears.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/server/commands_guest.h"
#include "debug/server/debug_server.h"
#include "debug/server/reply.h"
#include "debug/server/thread_trace_rings.h"

namespace {

// The reply carries the raw number beside this name, so a kind that maps to "other" can still be
// told apart.
const char* tt_thread_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 30: return "switch";
        case 31: return "switch_deferred";
        case 32: return "deferred_taken";
        case 33: return "deferred_dropped";
    }
    return "other";
}

// Restore kinds are numbered apart from thread kinds: 2 is "restore" in a thread event but
// "exception_escape" here, so the two tables can't be merged.
const char* tt_restore_kind_name(uint32_t kind) {
    switch (kind) {
        case 2: return "exception_escape";
        case 3: return "entry_escape";
        case 4: return "entry_return";
        case 7: return "rfe_resume";
    }
    return "other";
}

// An optional address field: the value, or `fallback` when it is absent.
uint32_t tt_hex_or(const char* line, const char* key, uint32_t fallback) {
    // The commands pass 0 as the fallback and read 0 as "no filter", so a filter for address 0
    // can't be asked for.
    uint32_t v = 0;
    return json_get_hex(line, key, &v) ? v : fallback;
}

// The tt_window of ring records [first, total) a command walks: the newest
// `count` with "newest":1, else the oldest from `seq_lo` on.
void tt_window(uint64_t total, uint64_t capacity, const char* line, long long count, uint64_t* first) {
    // Example with total 5000 and capacity 4096: the oldest seq still held is 904. With "newest"
    // and count 64 the walk starts at 4936; with seq_lo 100 it starts at 904, because the records
    // before that are overwritten.
    const uint64_t oldest = total > capacity ? total - capacity : 0;
    if (json_get_int(line, "newest", 0) != 0) {
        *first = total > uint64_t(count) ? std::max(oldest, total - uint64_t(count)) : oldest;
        return;
    }
    // A seq_lo at or past the total is left as it is: the callers loop while s < total, so they
    // list nothing.
    const long long seq_lo = json_get_int(line, "seq_lo", 0);
    *first = std::max<uint64_t>(oldest, seq_lo > 0 ? uint64_t(seq_lo) : 0);
}

// Keeps the count within 1..most, so a zero or negative request still lists one record and the
// later casts to unsigned are harmless.
long long tt_count_field(const char* line, long long fallback, long long most) {
    return std::clamp(json_get_int(line, "count", fallback), 1LL, most);
}

}  // namespace

// ---- Commands ----

void dbg_cmd_thread_trace(int32_t id, const char* line) {
    const long long count = tt_count_field(line, 64, kTtThreadRing);
    const long long frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const long long kind = json_get_int(line, "kind", -1);
    const uint32_t current = tt_hex_or(line, "current_tcb", 0), target = tt_hex_or(line, "target_tcb", 0);
    const uint32_t tcb = tt_hex_or(line, "tcb", 0);
    // The total is read once, so the window, the header and the loop all work from the same
    // number.
    const uint64_t total = dbg_thread_trace_counts().thread;
    const uint64_t oldest = total > kTtThreadRing ? total - kTtThreadRing : 0;
    uint64_t first = 0;
    // The window is chosen before the filters run. With "newest" they see just the last `count`
    // records, so fewer may be listed; without it the walk goes on until `count` records match or
    // the ring ends.
    tt_window(total, kTtThreadRing, line, count, &first);
    std::string out;
    char piece[320];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)(total - oldest));
    out += piece;
    int emitted = 0;
    for (uint64_t s = first; s < total && emitted < count; ++s) {
        const TtThreadEvent& e = dbg_thread_trace_at(s);
        // The sign is tested before the cast: -1 means no bound, and cast to unsigned it would
        // become a huge limit that rejects every frame.
        if (frame_lo >= 0 && e.frame < uint64_t(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > uint64_t(frame_hi)) continue;
        if (kind >= 0 && e.kind != uint64_t(kind)) continue;
        if (current && e.current_tcb != current) continue;
        if (target && e.target_tcb != target) continue;
        // "tcb" accepts the thread on either side of the event, while "current_tcb" and
        // "target_tcb" each pin one side. Filters that are given must all hold.
        if (tcb && e.current_tcb != tcb && e.target_tcb != tcb) continue;
        // The longest entry, with every number at full width, is under 200 characters, so it fits
        // `piece`. Check this again when adding a field, since snprintf would cut the entry short
        // and break the JSON.
        std::snprintf(piece, sizeof piece,
                      "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\","
                      "\"target_tcb\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, e.kind,
                      tt_thread_kind_name(e.kind), e.current_tcb, e.target_tcb, e.pc);
        out += piece;
        // Counts the entries written, not the records walked; the comma before the next entry
        // depends on it as well.
        ++emitted;
    }
    std::snprintf(piece, sizeof piece, "],\"emitted\":%d,\"oldest_seq\":%llu}", emitted, (unsigned long long)oldest);
    out += piece;
    debug_server_send_line(out.c_str());
}

namespace {

// Appends the restore events of [first, total) to `out` for both restore commands, stopping once
// *emitted reaches `most`. The caller sets *emitted to 0, as it also decides whether a comma is
// needed.
void tt_restore_entries(std::string& out, uint64_t first, uint64_t total, long long most, int* emitted,
                     long long byte_lo, long long byte_hi) {
    char piece[256];
    for (uint64_t s = first; s < total && *emitted < most; ++s) {
        const TtRestoreEvent& e = dbg_restore_trace_at(s);
        // Both byte bounds are inclusive. A negative byte_lo switches the whole filter off, and
        // byte_hi is then not looked at.
        if (byte_lo >= 0 && (e.byte_seq < uint64_t(byte_lo) || e.byte_seq > uint64_t(byte_hi))) continue;
        std::snprintf(piece, sizeof piece,
                      "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"kind\":%u,\"name\":\"%s\",\"pc\":\"0x%08X\","
                      "\"detail\":%u,\"byte_seq\":%u}",
                      *emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, e.kind,
                      tt_restore_kind_name(e.kind), e.pc, e.detail, e.byte_seq);
        out += piece;
        ++*emitted;
    }
}

}  // namespace

void dbg_cmd_restore_trace(int32_t id, const char* line) {
    const long long count = tt_count_field(line, 64, kTtRestoreRing);
    const uint64_t total = dbg_thread_trace_counts().restore;
    const uint64_t available = std::min<uint64_t>(total, kTtRestoreRing);
    // Taking the smaller of available and count keeps the subtraction from wrapping below 0: total
    // 10 with count 64 starts at 0, total 5000 with count 64 at 4936.
    const uint64_t first = total - std::min<uint64_t>(available, uint64_t(count));
    std::string out;
    char head[160];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)available);
    out += head;
    int emitted = 0;
    // The two -1 turn the byte filter off. `emitted` is needed by the helper alone; this reply has
    // no such field.
    tt_restore_entries(out, first, total, count, &emitted, -1, -1);
    out += "]}";
    debug_server_send_line(out.c_str());
}

// The restores made while the serial port had moved byte_seq - before to
// byte_seq + after bytes: what the guest restored around one byte.
void dbg_cmd_restore_trace_window(int32_t id, const char* line) {
    const long long byte_seq = json_get_int(line, "byte_seq", -1);
    // There is no sensible default byte to centre on, so the request is refused.
    if (byte_seq < 0) {
        send_error(id, "missing byte_seq");
        return;
    }
    // A negative "before" or "after" counts as 0, so the window always contains byte_seq itself.
    // With the defaults, byte_seq 100 covers 92 to 116.
    const long long before = std::max(0LL, json_get_int(line, "before", 8));
    const long long after = std::max(0LL, json_get_int(line, "after", 16));
    const uint64_t total = dbg_thread_trace_counts().restore;
    const uint64_t available = std::min<uint64_t>(total, kTtRestoreRing);
    std::string out;
    char head[192];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)available, int(byte_seq));
    out += head;
    int emitted = 0;
    // Walks all the ring holds, so the limit of kTtRestoreRing never cuts the list. The lower
    // bound is held at 0 because byte_seq 3 with before 8 would give -5, which the helper takes as
    // "no filter".
    tt_restore_entries(out, total - available, total, kTtRestoreRing, &emitted, std::max(0LL, byte_seq - before),
                    byte_seq + after);
    std::snprintf(head, sizeof head, "],\"emitted\":%d}", emitted);
    out += head;
    debug_server_send_line(out.c_str());
}

namespace {

// True when the record passes every filter given. The ranges differ at their upper end: func_hi is
// excluded, frame_hi is included.
bool tt_sreg_matches(const TtSregRecord& r, uint32_t tcb, uint32_t func_lo, uint32_t func_hi, long long frame_lo,
                  long long frame_hi) {
    if (tcb && r.tcb != tcb) return false;
    // An empty or reversed range, such as both fields absent (0 and 0), means no filter on the pc.
    // Giving func_lo alone therefore filters nothing.
    if (func_hi > func_lo && (r.pc < func_lo || r.pc >= func_hi)) return false;
    if (frame_lo >= 0 && r.frame < uint64_t(frame_lo)) return false;
    return frame_hi < 0 || r.frame <= uint64_t(frame_hi);
}

// Shared by the dump and the find command, so both describe a saved context with the same fields.
// `first` leaves out the leading comma.
void tt_sreg_entry(std::string& out, const TtSregRecord& r, bool first) {
    // An entry at full width takes just under 300 characters.
    char piece[400];
    std::snprintf(piece, sizeof piece,
                  "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"pc\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\","
                  "\"s7\":\"0x%08X\",\"fp\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\"}",
                  first ? "" : ",", (unsigned long long)r.seq, r.frame, r.tcb, r.pc, r.s[0], r.s[1], r.s[2], r.s[3],
                  r.s[4], r.s[5], r.s[6], r.s[7], r.fp, r.sp, r.ra);
    out += piece;
}

}  // namespace

void dbg_cmd_sreg_trace_dump(int32_t id, const char* line) {
    // One reply is limited to 4096 entries although the ring holds 262144. A client reads further
    // by asking again with seq_lo set to one past the last seq it received.
    const long long count = tt_count_field(line, 256, 4096);
    const uint64_t total = dbg_thread_trace_counts().sreg;
    const uint64_t oldest = total > kTtSregRing ? total - kTtSregRing : 0;
    uint64_t first = 0;
    // As in the thread trace, "newest" picks the last `count` records first and the filters then
    // thin them out.
    tt_window(total, kTtSregRing, line, count, &first);
    const uint32_t tcb = tt_hex_or(line, "tcb", 0);
    const uint32_t func_lo = tt_hex_or(line, "func_lo", 0), func_hi = tt_hex_or(line, "func_hi", 0);
    const long long frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    std::string out;
    char piece[200];
    std::snprintf(piece, sizeof piece,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)(total - oldest), (unsigned long long)oldest);
    out += piece;
    int emitted = 0;
    for (uint64_t s = first; s < total && emitted < count; ++s) {
        const TtSregRecord& r = dbg_sreg_trace_at(s);
        if (!tt_sreg_matches(r, tcb, func_lo, func_hi, frame_lo, frame_hi)) continue;
        tt_sreg_entry(out, r, emitted == 0);
        ++emitted;
    }
    std::snprintf(piece, sizeof piece, "],\"emitted\":%d}", emitted);
    out += piece;
    debug_server_send_line(out.c_str());
}

// The newest saved context holding `value` in a callee-saved register (or
// in the one named by "reg": s0..s7, fp, sp, ra).
void dbg_cmd_sreg_trace_find(int32_t id, const char* line) {
    uint32_t value = 0;
    // Without a readable "value" the search loop is skipped and the reply says found:false, not an
    // error.
    const bool want = json_get_hex(line, "value", &value) != 0;
    char reg[8] = {};
    // With no "reg" given, a match in any of the eleven registers counts.
    const bool named = json_get_text(line, "reg", reg, sizeof reg) != nullptr;
    const uint64_t total = dbg_thread_trace_counts().sreg;
    const uint64_t oldest = total > kTtSregRing ? total - kTtSregRing : 0;
    std::string out;
    char head[160];
    // `s` runs one past the record looked at, so the unsigned counter can go down to `oldest`
    // without wrapping, even when that is 0. Going backwards makes the first hit the newest one.
    for (uint64_t s = total; want && s > oldest; --s) {
        const TtSregRecord& r = dbg_sreg_trace_at(s - 1);
        bool hit = false;
        for (int i = 0; i < 8; ++i) {
            // Builds "s0" to "s7"; the zero bytes after them end the string for strcmp. A "reg"
            // that is none of the known names matches nothing and ends in found:false.
            char name[4] = {'s', char('0' + i), 0, 0};
            hit = hit || (r.s[i] == value && (!named || std::strcmp(reg, name) == 0));
        }
        hit = hit || (r.fp == value && (!named || std::strcmp(reg, "fp") == 0));
        hit = hit || (r.sp == value && (!named || std::strcmp(reg, "sp") == 0));
        hit = hit || (r.ra == value && (!named || std::strcmp(reg, "ra") == 0));
        if (!hit) continue;
        std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"found\":true,\"total\":%llu,\"entries\":[", id,
                      (unsigned long long)total);
        out = head;
        // The list holds this one entry, so no comma is wanted.
        tt_sreg_entry(out, r, true);
        out += "]}";
        debug_server_send_line(out.c_str());
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":%llu,\"entries\":[]}", id,
                          (unsigned long long)total);
}

void dbg_cmd_sreg_trace_stats(int32_t id, const char*) {
    const uint64_t total = dbg_thread_trace_counts().sreg;
    // "total" goes on growing after the ring is full, while "available" stops at the capacity.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)total, (unsigned long long)std::min<uint64_t>(total, kTtSregRing), kTtSregRing);
}

void dbg_cmd_probe_trace(int32_t id, const char* line) {
    const long long count = tt_count_field(line, 64, kTtProbeRing);
    const uint64_t total = dbg_thread_trace_counts().probe;
    const uint64_t available = std::min<uint64_t>(total, kTtProbeRing);
    // n never exceeds the total, so total - n below can't wrap; with no records it is 0 and the
    // loop doesn't run.
    const uint64_t n = std::min<uint64_t>(available, uint64_t(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    std::string out;
    char piece[256];
    // No filter applies here, so the first entry is the one at total - n, and that is what decides
    // the comma.
    for (uint64_t s = total - n; s < total; ++s) {
        const TtProbeRecord& r = dbg_probe_trace_at(s);
        std::snprintf(piece, sizeof piece,
                      "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"kind\":\"watch_hit\",\"slot\":%u,\"addr\":\"0x%08X\","
                      "\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\"}",
                      s == total - n ? "" : ",", (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, r.slot,
                      r.addr, unsigned(r.old_value), unsigned(r.new_value), r.pc, r.ra);
        out += piece;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void dbg_cmd_thread_trace_clear(int32_t id, const char*) {
    // Clears the thread events alone; the registers saved along with them stay until
    // sreg_trace_clear.
    dbg_thread_trace_clear(0);
    send_ok(id);
}

void dbg_cmd_restore_trace_clear(int32_t id, const char*) {
    dbg_thread_trace_clear(1);
    send_ok(id);
}

void dbg_cmd_sreg_trace_clear(int32_t id, const char*) {
    // The seq numbers of this trace start again at 0, so a seq_lo a client kept from before no
    // longer points to the same record.
    dbg_thread_trace_clear(2);
    send_ok(id);
}

void dbg_cmd_probe_clear(int32_t id, const char*) {
    dbg_thread_trace_clear(3);
    send_ok(id);
}
