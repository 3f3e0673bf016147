// Start-up switches and the traces they arm. The switches are read once, by
// debug_server_init: the ones that must catch the first guest instruction
// before the socket exists, the rest once the listener is up. The large
// memory (the recorded frame's access list, the function trace ring) is
// taken only when a trace is armed, never at start.
#include "debug/server/trace_watch.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "core/diag/fntrace.h"
#include "core/hooks.h"
#include "debug/server/commands.h"
#include "debug/server/reply.h"
#include "debug/frame_count.h"
#include "core/format_into.h"
#include "core/whole_number.h"

namespace {
// A variable set to the empty string counts as unset, so callers test one pointer only.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Clears the top three address bits, so every mirror of a location compares equal: 0x80001000 and
// 0xA0001000 both become 0x00001000.
uint32_t watch_phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// A whole number in C syntax (0x hexadecimal, a leading 0 octal) in [least,
// most], from `*p` up to a character of `stops` or the end; `*p` is moved past
// the number. No blank, sign or other text is skipped.
bool whole_number(const char** p, const char* stops, long long least, long long most, long long* out) {
    // `v` is read as unsigned and cast back at the end, so callers with a negative `least` get a
    // signed result from the same path.
    unsigned long long v = 0;
    if (!psx_read_whole(p, PsxNumberBase::c_rules, "-", least, static_cast<unsigned long long>(most), stops, &v))
        return false;
    *out = static_cast<long long>(v);
    return true;
}

// The way a start-up switch with a bad value is named; the switch stays off.
void switch_ignored(const char* name, const char* value, const char* expected, const char* then = "") {
    std::fprintf(stderr, "fennrel: %s=%s ignored (expected %s)%s\n", name, value, expected, then);
}

// A PC-probe list read whole into `pcs` (at most 256), or false.
bool probe_list_read(const char* text, uint32_t* pcs, size_t* count) {
    *count = 0;
    // No list is an empty list, not an error: PSX_KV_INTRO_PROBE may be set without PSX_PC_PROBE.
    if (!text) return true;
    // strtok_r writes terminators into the text it splits, so it works on a copy and the caller's
    // string can still be quoted in an error message.
    char copy[512];
    if (std::strlen(text) >= sizeof copy) return false;  // never the list's start alone
    std::snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    // strtok_r skips runs of separators, so "0x80, ,0xA0" gives two items and no empty one.
    for (char* tok = strtok_r(copy, ", \t\r\n", &save); tok; tok = strtok_r(nullptr, ", \t\r\n", &save)) {
        const char* p = tok;
        long long pc = 0;
        if (!whole_number(&p, "", 0, 0xFFFFFFFFll, &pc)) return false;
        // Not bounded here: the length check above limits the tokens to kProbeListMost, which the
        // caller's array must hold. After a false return the entries already written mean nothing.
        pcs[(*count)++] = uint32_t(pc);
    }
    return true;
}
// The densest list is 256 one-digit tokens with 255 separators, 511 bytes in all. This figure and
// the size of `copy` in probe_list_read must change together.
constexpr size_t kProbeListMost = 256;  // tokens of a 511-byte list

// ---- Recorded-frame access capture ----

constexpr uint32_t kAccessMax = 400000;
struct RecordedAccess {
    uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t address;
    uint32_t value;
    uint32_t pc;
    uint32_t ra;
    uint64_t cycle;
};
// Indexed by RecordedAccess::kind, so the order has to follow the numbering given there.
const char* const kAccessKind[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};

// State of the single recorded frame. `armed_frame` of -1 means off, and only the first `count`
// entries of `list` belong to the current recording.
struct Capture {
    int64_t armed_frame = -1;
    RecordedAccess* list = nullptr;  // taken at the first arming
    uint32_t count = 0;
    uint32_t overflow = 0;
    // Half open and compared directly with the RAM offset the bus hook passes: 0x1000,0x1010
    // covers 0x1000 to 0x100F. With both at 0 no offset matches.
    uint32_t read_lo = 0, read_hi = 0;
};
Capture g_cap;

// Arming starts an empty recording, so the previous one has to be dumped first. Any negative frame
// disarms.
void capture_arm(int64_t frame) {
    g_cap.armed_frame = frame < 0 ? -1 : frame;
    g_cap.count = 0;
    g_cap.overflow = 0;
    // The list is kept when disarmed and used again by later armings. If calloc fails the frame
    // stays armed with a null list, which is why the recorder and the dumps test `list`
    // themselves.
    if (g_cap.armed_frame >= 0 && !g_cap.list)
        g_cap.list = static_cast<RecordedAccess*>(std::calloc(kAccessMax, sizeof(RecordedAccess)));
}

// ---- PC probe ----

constexpr int kProbeMax = 16;
struct ProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t t0_zero, t0_nonzero;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
};
struct PcProbe {
    bool armed = false;
    int count = 0;
    uint32_t sample_max = 48;
    ProbeSlot slot[kProbeMax] = {};
};
PcProbe g_probe;

// This runtime carries no game, so there is no title's start-up to watch:
// every preset number selects the kernel's fixed entry points (reset, the
// exception vector and the three call tables).
const uint32_t kProbePreset[] = {0x1FC00000u, 0x00000080u, 0x000000A0u, 0x000000B0u, 0x000000C0u};

// Replaces the whole probe, so it also disarms it and drops its PCs. Callers add PCs afterwards
// and set `armed` last.
void probe_reset(uint32_t sample_max) {
    g_probe = PcProbe{};
    g_probe.sample_max = sample_max;
}

// Drops 0, repeats and anything past 16 slots without telling the caller, who has to look at
// `g_probe.count`. Repeats are found after masking: 0x80000080 and 0xA0000080 share the slot for
// 0x80.
void probe_add(uint32_t pc) {
    pc = watch_phys(pc);
    if (pc == 0 || g_probe.count >= kProbeMax) return;
    for (int i = 0; i < g_probe.count; ++i)
        if (g_probe.slot[i].pc == pc) return;
    g_probe.slot[g_probe.count++].pc = pc;
}

void probe_add_preset(long) {
    for (const uint32_t pc : kProbePreset) probe_add(pc);
}

// ---- Cycle watch ----

constexpr uint32_t kCycRing = 1024;
// `cycles` has two meanings: the length of the window when the watch has an end address, and the
// absolute cycle count of the hit when it has none.
struct CycHit {
    uint32_t hit_index;
    uint32_t pc;
    uint64_t cycles;
};
// One watch in one of two modes, chosen by `end_phys`: nonzero times each stretch from anchor to
// end, zero logs each arrival at the anchor.
struct CycWatch {
    bool armed = false;
    uint32_t anchor = 0, end = 0, anchor_phys = 0, end_phys = 0;
    bool in_window = false;
    uint64_t window_start = 0;
    uint32_t max_hits = 16;
    uint32_t hits = 0;
    // No masked address can equal this value, so the first dispatch after arming is never mistaken
    // for a repeat.
    uint32_t last_target = 0xFFFFFFFFu;
    uint64_t last_cycle = ~uint64_t(0);
    CycHit ring[kCycRing] = {};
};
CycWatch g_cyc;

// Starts from a fresh CycWatch, so hits of an earlier watch and a half-open window are lost.
void cyc_arm(uint32_t anchor, uint32_t end, long long n) {
    g_cyc = CycWatch{};
    g_cyc.anchor = anchor;
    g_cyc.end = end;
    g_cyc.anchor_phys = watch_phys(anchor);
    g_cyc.end_phys = watch_phys(end);
    // The upper limit equals kCycRing, so the ring never wraps and entry 0 is always the first
    // hit. Raising one without the other would break the dump's order.
    g_cyc.max_hits = uint32_t(n < 1 ? 1 : n > 1024 ? 1024 : n);
    g_cyc.armed = true;
    // The core calls the dispatch hook only while this is set; without it an armed watch would see
    // nothing. The hook lowers it again when no watch is left.
    g_debug_dispatch_watch = 1;
}

// ---- Function filter and the function entry / exit rings ----

struct FnFilter {
    bool active = false;
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
};
FnFilter g_filter;
// The entry and exit rings have no recorder in this runtime, so they hold
// no memory: they "exist" once the server has started, and read empty.
bool g_fn_rings = false;
// Only reported by fn_stats; nothing of this size is allocated.
constexpr uint64_t kFnRingCapacity = 262144;

// "lo-hi" (or lo,hi lo:hi lo;hi), two 32-bit addresses read whole with lo
// below hi; anything else is named and the filter stays off. Unlike the
// other switches it takes blanks around its numbers, as it always has.
void fn_filter_from_env() {
    const char* v = env("PSX_FN_FILTER");
    if (!v) return;
    const auto blanks = [](const char*& p) {
        while (*p == ' ' || *p == '\t') ++p;
    };
    const char* p = v;
    long long lo = 0, hi = 0;
    blanks(p);
    // Blanks are among the stop characters, so "0x80010000 - 0x80020000" ends its first number at
    // the blank, and the separator is looked for after the blanks are skipped.
    bool read = whole_number(&p, " \t,-:;", 0, 0xFFFFFFFFll, &lo);
    if (read) {
        blanks(p);
        // The test for the terminator is needed because strchr also finds '\0', which would let a
        // lone address pass and move `p` beyond the end of the string.
        read = *p != '\0' && std::strchr(",-:;", *p);
    }
    if (read) {
        ++p;
        blanks(p);
        read = whole_number(&p, " \t", 0, 0xFFFFFFFFll, &hi);
        blanks(p);
        read = read && *p == '\0';
    }
    // g_filter is written only below this check, so a refused value leaves the filter as it was.
    if (!read || hi <= lo) {
        switch_ignored("PSX_FN_FILTER", v, "lo-hi: two 32-bit addresses, lo below hi");
        return;
    }
    g_filter.lo = uint32_t(lo);
    g_filter.hi = uint32_t(hi);
    g_filter.active = true;
}

// A heap reply of at most `cap` bytes, appended as one line.
struct HeapReply {
    char* buf;
    size_t cap;
    size_t pos = 0;
    // The allocation may fail, so every user checks `buf` and answers "oom" before filling the
    // reply.
    explicit HeapReply(size_t c) : buf(static_cast<char*>(std::malloc(c))), cap(c) {
        if (buf) buf[0] = '\0';
    }
    ~HeapReply() { std::free(buf); }
    // The destructor frees `buf`; a copy would free it a second time.
    HeapReply(const HeapReply&) = delete;
    HeapReply& operator=(const HeapReply&) = delete;
    template <class... A>
    void put(const char* f, A... a) {
        if (!buf || pos >= cap) return;
        const int n = format_into(buf + pos, cap - pos, f, a...);
        if (n < 0) return;
        // Text that does not fit is cut and `pos` parks on the last byte, so later calls add
        // nothing. With cap 512 and pos 500, a 20-byte piece leaves pos at 511. A cut reply loses
        // its closing brackets, so callers size the buffer or stop early.
        pos = size_t(n) < cap - pos ? pos + size_t(n) : cap - 1;
    }
    void send() { debug_server_send_line(buf); }
};

}  // namespace

// ---- Switches ----

void dbg_trace_reset(void) {
    // Disarms without freeing the access list, which the next arming uses again.
    g_cap.armed_frame = -1;
    g_cap.count = g_cap.overflow = 0;
    g_cap.read_lo = g_cap.read_hi = 0;
    g_ram_read_watch_active = 0;
    probe_reset(48);
    // g_debug_dispatch_watch is left alone here; the next dispatch finds the cycle watch disarmed
    // and lowers the flag if the other watches are idle too.
    g_cyc = CycWatch{};
    g_filter = FnFilter{};
    g_fn_rings = false;
}

// Adds to the slots already held; a caller that wants a fresh list calls probe_reset first. True
// means the text was well formed, not that every PC got a slot.
bool pc_probe_parse_list(const char* text) {
    // Every number is read whole before any is taken.
    uint32_t pcs[kProbeListMost];
    size_t n = 0;
    if (!probe_list_read(text, pcs, &n)) return false;
    for (size_t i = 0; i < n; ++i) probe_add(pcs[i]);
    return true;
}

int dbg_pc_probe_count(void) { return g_probe.count; }
uint32_t dbg_pc_probe_pc(int index) { return index >= 0 && index < g_probe.count ? g_probe.slot[index].pc : 0; }
int dbg_pc_probe_armed(void) { return g_probe.armed ? 1 : 0; }

void dbg_trace_read_switches_before_listen(void) {
    if (const char* v = env("PSX_DEBUG_INITIAL_PAD_TYPE")) {
        char* end = nullptr;
        const long type = std::strtol(v, &end, 0);
        // Trailing text leaves `end` short of the terminator, and a number too large for strtol
        // saturates and then fails the range test.
        if (*end != '\0' || type < 0 || type > 2) {
            std::fprintf(stderr, "fennrel: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        } else {
            dbg_input_arm_cold_boot_pad_type(int32_t(type));
            std::printf("fennrel: debug cold-boot pad type=%ld\n", type);
        }
    }
    if (const char* v = env("PSX_RECORD_FRAME")) {
        const char* p = v;
        long long frame = 0;
        if (whole_number(&p, "", 0, INT64_MAX, &frame)) capture_arm(frame);
        else switch_ignored("PSX_RECORD_FRAME", v, "a frame number, 0 or more");
    }
    if (const char* v = env("PSX_READ_WATCH")) {
        const char* p = v;
        long long lo = 0, hi = 0;
        // The order of the && operands matters: the comma is stepped over only once the first
        // number has been read, and the second number starts just after it.
        const bool read = whole_number(&p, ",", 0, 0xFFFFFFFFll, &lo) && *p++ == ',' &&
                          whole_number(&p, "", 0, 0xFFFFFFFFll, &hi);
        if (read && lo < hi) {
            g_cap.read_lo = uint32_t(lo);
            g_cap.read_hi = uint32_t(hi);
            // Makes the bus report its loads from now on; the hook itself decides whether the
            // current frame is the armed one.
            g_ram_read_watch_active = 1;
        } else {
            switch_ignored("PSX_READ_WATCH", v, "lo,hi: two 32-bit addresses, lo below hi");
        }
    }
    const char* kv = env("PSX_KV_INTRO_PROBE");
    const char* pcs = env("PSX_PC_PROBE");
    long long preset = 0;
    if (kv) {
        const char* p = kv;
        if (!whole_number(&p, "", LONG_MIN, LONG_MAX, &preset)) {
            switch_ignored("PSX_KV_INTRO_PROBE", kv, "a whole number, 0 for off");
            // A bad preset counts as none, and a PSX_PC_PROBE list is still taken.
            preset = 0;
        }
    }
    if (preset != 0 || pcs) {
        probe_reset(48);
        // The preset goes in first, so its five entry points have their slots before the list can
        // fill the remaining eleven.
        if (preset != 0) probe_add_preset(long(preset));
        if (!pc_probe_parse_list(pcs))
            switch_ignored("PSX_PC_PROBE", pcs, "32-bit addresses separated by blanks or commas");
    }
    // Decided by the slots filled, so a refused PC list does not keep the preset's entry points
    // from being armed.
    if (g_probe.count > 0) {
        g_probe.armed = true;
        std::printf("fennrel: pc_probe armed (%d pcs)\n", g_probe.count);
    }
    if (const char* v = env("PSX_CYC_WATCH")) {
        const char* p = v;
        // A `stop` left at 0 selects the mode without an end: "0x80010000" logs arrivals,
        // "0x80010000-0x80010100" times the stretch between the two.
        long long anchor = 0, stop = 0, hits = 16;
        const char* n = env("PSX_CYC_WATCH_N");
        const char* np = n;
        bool read = whole_number(&p, "-", 0, 0xFFFFFFFFll, &anchor);
        if (read && *p == '-') {
            ++p;
            read = whole_number(&p, "", 0, 0xFFFFFFFFll, &stop);
        }
        if (!read) {
            switch_ignored("PSX_CYC_WATCH", v, "a 32-bit address, or anchor-end");
        } else if (n && !whole_number(&np, "", LLONG_MIN, LLONG_MAX, &hits)) {
            // Taken as 1 to 1,024 when a whole number; else the watch stays off.
            switch_ignored("PSX_CYC_WATCH_N", n, "a whole number of hits", "; the cycle watch stays off");
        } else {
            cyc_arm(uint32_t(anchor), uint32_t(stop), hits);
            // Prints the limit after clamping, so PSX_CYC_WATCH_N=5000 shows as n=1024.
            std::printf("fennrel: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", uint32_t(anchor),
                        uint32_t(stop), g_cyc.max_hits);
        }
    }
    // stdout is buffered when it is a pipe or a file; flushing puts these lines out now rather
    // than when the buffer fills.
    std::fflush(stdout);
}

void dbg_trace_read_switches_after_listen(void) {
    // From here on the entry and exit dumps answer with an empty list instead of "not
    // initialized".
    g_fn_rings = true;
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    fn_filter_from_env();
}

// ---- Recorders ----

void dbg_cycle_watch_observe(uint32_t target) {
    if (!g_cyc.armed) return;
    const uint32_t t = watch_phys(target);
    const uint64_t now = psx_get_cycle_count();
    // The same target at the same cycle count is taken as one dispatch reported twice. Without
    // this test one arrival could count as two hits or, with equal anchor and end, open and close
    // a window at once.
    if (t == g_cyc.last_target && now == g_cyc.last_cycle) return;
    g_cyc.last_target = t;
    g_cyc.last_cycle = now;
    if (g_cyc.end_phys != 0) {
        // An open window is not restarted by another anchor, and an end without an open window is
        // ignored. Anchor at cycle 1000, anchor again at 1200 and end at 1500 record one hit of
        // 500 cycles.
        if (!g_cyc.in_window) {
            if (t == g_cyc.anchor_phys) {
                g_cyc.in_window = true;
                g_cyc.window_start = now;
            }
        } else if (t == g_cyc.end_phys) {
            g_cyc.ring[g_cyc.hits % kCycRing] = CycHit{g_cyc.hits, t, now - g_cyc.window_start};
            ++g_cyc.hits;
            g_cyc.in_window = false;
            // Disarming stops the recording but keeps the ring, so the hits can still be dumped.
            if (g_cyc.hits >= g_cyc.max_hits) g_cyc.armed = false;
        }
        return;
    }
    if (t != g_cyc.anchor_phys) return;
    if (g_cyc.hits < g_cyc.max_hits) {
        // Without an end address the entry holds the absolute cycle count; the gap between two
        // hits is the difference of their entries.
        g_cyc.ring[g_cyc.hits % kCycRing] = CycHit{g_cyc.hits, t, now};
        ++g_cyc.hits;
    }
    if (g_cyc.hits >= g_cyc.max_hits) g_cyc.armed = false;
}

extern "C" void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value) {
    // The range test comes first because the bus calls this for loads in every frame while the
    // watch is on.
    if (ram_offset < g_cap.read_lo || ram_offset >= g_cap.read_hi) return;
    // The negative test has to precede the unsigned comparison. A null list means the allocation
    // failed at arming.
    if (g_cap.armed_frame < 0 || uint64_t(g_cap.armed_frame) != debug_frames() || !g_cap.list) return;
    // A full list keeps its first records and counts the rest, so a dump shows how many were lost.
    if (g_cap.count >= kAccessMax) {
        ++g_cap.overflow;
        return;
    }
    // The hook receives no program counter or return address, so both are stored as 0.
    g_cap.list[g_cap.count++] = RecordedAccess{4, ram_offset, value, 0, 0, psx_get_cycle_count()};
}

// ---- Recorded-frame commands ----

void dbg_cmd_record_frame(int32_t id, const char* line) {
    // Without a "frame" field the value is -1, which disarms and empties the recording.
    capture_arm(json_get_int(line, "frame", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(g_cap.armed_frame), static_cast<unsigned long long>(debug_frames()));
}

static void offset_count(const char* line, long long* offset, long long* count) {
    *offset = json_get_int(line, "offset", 0);
    if (*offset < 0) *offset = 0;
    *count = json_get_int(line, "count", 1500);
    if (*count < 1) *count = 1;
    // Limits the reply buffer: 4000 entries at 160 bytes plus 512 make 640,512 bytes.
    if (*count > 4000) *count = 4000;
}

void dbg_cmd_record_frame_dump(int32_t id, const char* line) {
    long long offset = 0, count = 0;
    offset_count(line, &offset, &count);
    const long long kind = json_get_int(line, "kind", -1);
    // An entry needs at most about 130 bytes with its comma, so 160 per entry leaves room and the
    // closing brackets fit.
    HeapReply r(size_t(count) * 160 + 512);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          static_cast<long long>(g_cap.armed_frame), g_cap.count, g_cap.overflow, int(offset));
    int written = 0;
    // Here `offset` is a position in the whole list, counted before the kind filter. To read on, a
    // client passes the last "i" it received plus 1.
    for (uint64_t i = uint64_t(offset); g_cap.list && i < g_cap.count && written < count; ++i) {
        const RecordedAccess& e = g_cap.list[i];
        if (kind >= 0 && e.kind != kind) continue;
        r.put("%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"cyc\":%llu}",
              written ? "," : "", int(i), e.kind <= 4 ? kAccessKind[e.kind] : "?", e.address, e.value, e.pc, e.ra,
              static_cast<unsigned long long>(e.cycle));
        ++written;
    }
    r.put("]}");
    r.send();
}

void dbg_cmd_record_reads_dump(int32_t id, const char* line) {
    long long offset = 0, count = 0;
    offset_count(line, &offset, &count);
    const size_t cap = size_t(count) * 112 + 512;
    HeapReply r(cap);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
          static_cast<long long>(g_cap.armed_frame), g_cap.count, int(offset));
    long long skipped = 0;
    int written = 0;
    for (uint32_t i = 0; g_cap.list && i < g_cap.count && written < count && r.pos + 112 + 4 < cap; ++i) {
        const RecordedAccess& e = g_cap.list[i];
        if (e.kind != 3) continue;
        // Unlike record_frame_dump, the offset counts matching entries only: offset 2 passes over
        // the first two entries of kind 3, wherever they stand in the list.
        if (skipped++ < offset) continue;
        r.put("%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", written ? "," : "", int(i),
              e.address, e.value, e.pc);
        ++written;
    }
    r.put("]}");
    r.send();
}

// ---- Cycle watch commands ----

void dbg_cmd_cyc_watch(int32_t id, const char* line) {
    uint32_t anchor = 0, end = 0;
    if (!json_get_hex(line, "pc", &anchor)) {
        send_error(id, "cyc_watch requires pc");
        return;
    }
    // Optional: when it is absent `end` stays 0 and each arrival at the anchor is logged.
    json_get_hex(line, "end", &end);
    cyc_arm(anchor, end, json_get_int(line, "n", 16));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
        id, g_cyc.anchor, g_cyc.anchor_phys, g_cyc.end, g_cyc.end_phys, g_cyc.end_phys ? 1 : 0, g_cyc.max_hits);
}

void dbg_cmd_cyc_watch_dump(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, g_cyc.anchor, g_cyc.anchor_phys, g_cyc.end, g_cyc.end_phys, g_cyc.end_phys ? 1 : 0, g_cyc.armed ? 1 : 0,
        g_cyc.max_hits, g_cyc.hits);
    // Hits never exceed the ring's size, so reading from index 0 gives them in the order they
    // happened.
    const uint32_t n = g_cyc.hits < kCycRing ? g_cyc.hits : kCycRing;
    for (uint32_t i = 0; i < n; ++i) {
        const CycHit& h = g_cyc.ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.hit_index,
                              h.pc, static_cast<unsigned long long>(h.cycles));
    }
    debug_server_send_line("]}");
}

void dbg_cmd_cyc_watch_clear(int32_t id, const char*) {
    g_cyc = CycWatch{};
    send_ok(id);
}

// ---- PC probe commands ----

void dbg_cmd_pc_probe_arm(int32_t id, const char* line) {
    long long n = json_get_int(line, "n", 32);
    const long long kv = json_get_int(line, "kv_intro", 0);
    char text[512];
    uint32_t pcs[kProbeListMost];
    size_t pc_count = 0;
    // The list is parsed before the probe is touched, so a malformed one cannot destroy a probe
    // that is already armed.
    if (json_get_str(line, "pcs", text, sizeof text) && !probe_list_read(text, pcs, &pc_count))
        dbg_request_note_bad("pcs", text, "a list of 32-bit addresses");
    if (dbg_request_bad_field()[0]) return;  // refused naming the field; the probe stands
    probe_reset(uint32_t(n < 1 ? 1 : n > 64 ? 64 : n));
    if (kv != 0) probe_add_preset(long(kv));
    for (size_t i = 0; i < pc_count; ++i) probe_add(pcs[i]);
    // A list such as "0" is well formed but fills no slot. The earlier probe is already gone at
    // this point, so this error leaves the probe empty and disarmed.
    if (g_probe.count == 0) {
        send_error(id, "pc_probe_arm needs pcs=... and/or kv_intro=1..5");
        return;
    }
    g_probe.armed = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"kv_intro\":%d}", id,
                          g_probe.count, g_probe.sample_max, int(kv));
}

void dbg_cmd_pc_probe_dump(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
        g_probe.armed ? 1 : 0, g_probe.count, g_probe.sample_max, 0u);
    for (int i = 0; i < g_probe.count; ++i) {
        const ProbeSlot& s = g_probe.slot[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
            "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
            "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
            i ? "," : "", s.pc, static_cast<unsigned long long>(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
            s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void dbg_cmd_pc_probe_clear(int32_t id, const char*) {
    // Drops the PCs and disarms, but carries the sample limit over; it is passed by value, so it
    // survives the overwrite of g_probe.
    probe_reset(g_probe.sample_max);
    send_ok(id);
}

// ---- Function filter and rings ----

void dbg_cmd_fn_filter(int32_t id, const char* line) {
    json_get_hex(line, "lo", &g_filter.lo);
    json_get_hex(line, "hi", &g_filter.hi);
    g_filter.active = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
                          g_filter.lo, g_filter.hi, 1);
}

void dbg_cmd_fn_disable(int32_t id, const char*) {
    // The bounds stay in place and fn_stats goes on reporting them.
    g_filter.active = false;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void dbg_cmd_fn_clear(int32_t id, const char*) { send_ok(id); }

void dbg_cmd_fn_stats(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
        "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
        "\"direct_filtered\":0}\n",
        id, static_cast<unsigned long long>(kFnRingCapacity), static_cast<unsigned long long>(kFnRingCapacity),
        g_filter.lo, g_filter.hi, g_filter.active ? 1 : 0);
}

static void fn_ring_dump(int32_t id, const char* line) {
    if (!g_fn_rings) {
        send_error(id, "not initialized");
        return;
    }
    uint64_t seq_lo = 0;
    // A negative result means the field was refused; the command ends without building a reply.
    if (json_get_uint(line, "seq_lo", 32, 0, UINT64_MAX, &seq_lo) < 0) return;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,\"entries\":[],\"emitted\":0}",
        id, static_cast<unsigned long long>(seq_lo));
}

void dbg_cmd_fn_entry_dump(int32_t id, const char* line) { fn_ring_dump(id, line); }
void dbg_cmd_fn_exit_dump(int32_t id, const char* line) { fn_ring_dump(id, line); }

void dbg_cmd_fn_entry_tail(int32_t id, const char*) {
    if (!g_fn_rings) {
        send_error(id, "not initialized");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

// ---- Function trace (the machine core's ring) ----

void dbg_cmd_fntrace_arm(int32_t id, const char* line) {
    uint32_t target = 0;
    if (!json_get_hex(line, "target", &target)) {
        send_error(id, "missing target");
        return;
    }
    // Target 0 is not an address to trace but a request to clear the armed list.
    if (target == 0) {
        fntrace_arm_clear();
        send_ok(id);
        return;
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

void dbg_cmd_fntrace_arm_clear(int32_t id, const char*) {
    fntrace_arm_clear();
    send_ok(id);
}

void dbg_cmd_fntrace_clear(int32_t id, const char*) {
    fntrace_clear();
    send_ok(id);
}

void dbg_cmd_fntrace_armed(int32_t id, const char*) {
    // Each target takes 13 bytes with its comma, so this size holds roughly 150 of them.
    HeapReply r(2048);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, fntrace_arm_count());
    for (uint32_t i = 0; i < fntrace_arm_count(); ++i) r.put("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    r.put("]}");
    r.send();
}

void dbg_cmd_fntrace_dump(int32_t id, const char* line) {
    uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
    json_get_hex(line, "target_lo", &target_lo);
    json_get_hex(line, "target_hi", &target_hi);
    uint64_t seq_lo_req = 0, seq_hi_req = 0;
    const int lo_got = json_get_uint(line, "seq_lo", 32, 0, UINT64_MAX, &seq_lo_req);
    const int hi_got = json_get_uint(line, "seq_hi", 32, 0, UINT64_MAX, &seq_hi_req);
    // Both fields are read before the test, so a refusal of either one ends the command.
    if (lo_got < 0 || hi_got < 0) return;
    const bool has_lo = lo_got > 0, has_hi = hi_got > 0;
    long long count = json_get_int(line, "count", 256);
    if (count < 1) count = 1;
    if (count > FNTRACE_RING_SIZE) count = FNTRACE_RING_SIZE;
    const uint64_t total = g_fntrace_seq;
    const uint64_t available = total < uint64_t(FNTRACE_RING_SIZE) ? total : uint64_t(FNTRACE_RING_SIZE);
    // Sequence numbers count from 0 and `total` is the next one. Once the ring has wrapped, the
    // oldest record still held is `total` minus the ring size.
    const uint64_t oldest = total - available;
    const bool range = has_lo || has_hi;
    uint64_t lo = 0, hi = 0;
    if (range) {
        // The unsigned subtraction turns a missing or zero seq_hi into the largest value, which
        // selects `total`. With a total of 100, 0 gives 100, 40 gives 40 and 500 gives 100.
        hi = seq_hi_req - 1 < total ? seq_hi_req : total;
        lo = seq_lo_req > oldest ? seq_lo_req : oldest;
        // A range wholly outside the held records becomes empty instead of running backwards.
        if (lo > hi) lo = hi;
    }
    constexpr size_t kCap = 4u << 20;
    HeapReply r(kCap);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
          static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), target_lo, target_hi,
          fntrace_arm_count());
    int emitted = 0;
    auto visit = [&](uint64_t seq) {
        FntraceRecord rec{};
        // Records the ring cannot return and those outside the target range are passed over
        // without counting against `count`. `target_hi` itself is excluded.
        if (!fntrace_get(seq, &rec) || rec.pc < target_lo || rec.pc >= target_hi) return;
        r.put("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
              emitted ? "," : "", static_cast<unsigned long long>(seq), rec.pc, rec.ra, rec.a0, rec.a1, rec.a2, rec.a3,
              rec.s3, rec.sp, rec.frame);
        ++emitted;
    };
    if (range) {
        // An explicit range runs oldest first. The position limit is the 4 MiB buffer less 256
        // bytes, enough for one more entry of at most 196 bytes and the closing text.
        for (uint64_t s = lo; s < hi && emitted < count && r.pos < 4194048; ++s) visit(s);
    } else {
        // Without a range the newest come first: a total of 100 visits 99, 98 and so on, until
        // enough records match.
        for (uint64_t k = 0; k < available && emitted < count && r.pos < 4194048; ++k) visit(total - 1 - k);
    }
    r.put("],\"emitted\":%d}\n", emitted);
    r.send();
}

// ---- The dispatch watch ----

extern "C" int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
    // Recorded before the break check, so the dispatch that hits the break is still in the cycle
    // watch.
    dbg_cycle_watch_observe(target);
    dbg_insn_freeze_observe(target, cpu);
    const int hit = dbg_dirty_break_check(target, cpu);
    // Nothing left to watch: the core stops calling.
    if (!g_cyc.armed && !dbg_dirty_break_armed() && !dbg_insn_freeze_armed()) g_debug_dispatch_watch = 0;
    return hit;
}
