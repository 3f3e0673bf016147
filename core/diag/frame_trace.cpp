/*
 * Gathers timings, counters and flags for one frame at a time and exports the newest frames as
 * JSON, CSV or Chrome trace events. psx_frame_trace_open starts a single open record, the setters
 * write into it and do nothing when none is open, and psx_frame_trace_commit completes it and
 * copies it into the ring. Ids start at 1 and rise by one per open, which lets the exports compute
 * a record's slot from its id. Settings come from the environment at first use. All of this lives
 * in file-level state without locking, so callers must not overlap.
 */
#include "core/diag/frame_trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both sizes are powers of two, as the slot is found by masking with the capacity minus one.
constexpr unsigned kRingMax = 4096;
constexpr unsigned kDefaultCap = 2048;

// Indexed by stage number, so the order must follow the FT_ stage constants. A missing name would
// leave a null pointer that the exports hand to %s.
const char* const kStageNames[FT_STAGE_COUNT] = {
    "guest_sim",     "pair_total",    "eye_begin_l",  "eye_guest_l",   "eye_end_l",      "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",   "eye_end_r",    "eye_restore_r", "xr_wait_frame",  "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",      "xr_release",    "xr_end_frame",   "pose_age",
    "hud_capture",   "hud_draw",      "hud_readback", "game_env",      "game_world",     "game_text",
    "game_traverse", "game_icon",     "game_submit",  "game_laser",    "game_select",
};

// Entry i names bit i of a record's flags.
const char* const kFlagNames[10] = {"published", "stale",        "shed",         "failed",          "xr_empty",
                                    "scene",     "io",           "no_telemetry", "baseline_reused", "xr_repeat"};

// While no record is open, last_id equals committed; while one is open it is one ahead. The export
// range relies on this.
struct TraceState {
    bool configured = false;
    int enabled = 0;
    unsigned cap = kDefaultCap;
    FrameTraceRecord open{};
    bool is_open = false;
    // Source of open_ms, which the Chrome export treats as milliseconds. Without a clock the times
    // stay 0.
    uint64_t (*clock)(void) = nullptr;
    uint64_t last_start = 0;
    uint64_t last_id = 0;
    uint64_t committed = 0;
    uint64_t missing = 0;
    bool have_published = false;
    uint64_t published_start = 0;
    char runtime[128] = {};
    uint32_t target_period_us = 0;
};

TraceState g_ft;
FrameTraceRecord g_ft_ring[kRingMax];
// Whether a record went into the ring since it was last cleared: a run that
// never traces (most) leaves its 1.2 MB untouched, and clearing it at every
// session start would fault in every page of it.
bool g_ft_ring_dirty = false;

// Cuts the text to size - 1 characters and terminates it, so size must be at least 1.
void copy_text(char* dst, size_t size, const char* text) {
    size_t n = 0;
    for (; text[n] && n + 1 < size; ++n) dst[n] = text[n];
    dst[n] = '\0';
}

// The capacity asked for in PSX_FRAME_TRACE_CAP: 64 or more becomes the next
// power of two up to 4,096; anything else leaves it as it is.
void read_cap(const char* v) {
    if (!v || !*v) return;
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts 0x hex and leading-0 octal. Trailing characters, as in 128k, or a value
    // beyond long long leave the capacity unchanged.
    const long long n = std::strtoll(v, &end, 0);
    if (end == v || *end != '\0' || errno != 0) {
        std::fprintf(stderr, "fennrel: PSX_FRAME_TRACE_CAP=\"%s\" is not a number; the frame trace keeps %u records\n",
                     v, g_ft.cap);
        return;
    }
    if (n < 64) {
        std::fprintf(stderr, "fennrel: PSX_FRAME_TRACE_CAP=%s is below 64; the frame trace keeps %u records\n", v,
                     g_ft.cap);
        return;
    }
    // Limited before it is narrowed to 32 bits, so a huge value is the
    // largest ring rather than whatever its low bits happen to be.
    const uint32_t want = n > static_cast<long long>(kRingMax) ? kRingMax : uint32_t(n);
    // 100 gives 128 and 5000, limited above, gives 4096. The limit is itself a power of two, so
    // the loop cannot pass it.
    unsigned cap = 64;
    while (cap < want) cap <<= 1;
    g_ft.cap = cap;
}

void ensure_configured() {
    if (!g_ft.configured) psx_frame_trace_configure_from_env();
}

// Appends formatted text at `pos` when it lies inside the buffer; in every
// case answers pos plus the text's full length.
int app(char* out, int size, int pos, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Lets the exports build text and measure it with the same calls. With size 10 and pos 8, five
// more characters store one character and the terminator and answer 13; later calls then see pos
// beyond the size and just count. A null buffer measures from the start.
int app(char* out, int size, int pos, const char* format, ...) {
    if (pos < 0) pos = 0;
    va_list ap;
    va_start(ap, format);
    int n;
    if (out && pos < size) {
        n = std::vsnprintf(out + pos, size_t(size - pos), format, ap);
    } else {
        n = std::vsnprintf(nullptr, 0, format, ap);
    }
    va_end(ap);
    return n < 0 ? pos : pos + n;
}

// JSON escaping into `dst` (at most `limit` characters); an escape that
// would not fit ends the text there.
void escape_json(const char* text, char* dst, size_t limit) {
    size_t n = 0;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        int k;
        if (c == '"' || c == '\\') k = std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c == '\n') k = std::snprintf(piece, sizeof piece, "\\n");
        else if (c < 0x20) k = std::snprintf(piece, sizeof piece, "\\u%04x", c);
        else piece[0] = char(c), piece[1] = '\0', k = 1;
        // Whole pieces are tested, so an escape is not split. The limit leaves out the terminator,
        // so the buffer needs limit + 1 bytes.
        if (n + size_t(k) > limit) break;
        std::memcpy(dst + n, piece, size_t(k));
        n += size_t(k);
    }
    dst[n] = '\0';
}

// A CSV field's text: a quotation mark doubled, control characters as
// spaces, so one record stays one line.
void escape_csv(const char* text, char* dst, size_t size) {
    size_t n = 0;
    // Demands room for a doubled quotation mark and the terminator before taking a character, so a
    // pair is not split at the end.
    for (const char* p = text; *p && n + 3 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') dst[n++] = '"', dst[n++] = '"';
        else dst[n++] = c < 0x20 ? ' ' : char(c);
    }
    dst[n] = '\0';
}

// The records an export lists: the newest `max` (0 or more than held: all
// held), as first and last id.
void export_span(int max, uint64_t* first, uint64_t* last) {
    // With capacity 64 and 100 commits, 64 records are held: a max of 10 gives ids 91 to 100, a
    // max of 0 gives 37 to 100. With no commits the result is first 1 and last 0, an empty range.
    const uint64_t held = g_ft.committed < g_ft.cap ? g_ft.committed : g_ft.cap;
    const uint64_t n = (max <= 0 || uint64_t(max) > held) ? held : uint64_t(max);
    // Ids are given at open and every open but the current one has been
    // committed: the newest committed record has id `committed`.
    *last = g_ft.committed;
    *first = *last - n + 1;
}

const FrameTraceRecord* record_of(uint64_t id) {
    // Id 2049 at capacity 2048 shares slot 0 with id 1. The stored id is checked because the slot
    // may hold another record, for instance after the capacity was configured anew.
    const FrameTraceRecord& r = g_ft_ring[(id - 1) & (g_ft.cap - 1)];
    return r.seq == id ? &r : nullptr;
}

}  // namespace

extern "C" {

void psx_frame_trace_configure_from_env(void) {
    const char* on = std::getenv("PSX_FRAME_TRACE");
    // The first character decides: unset, empty or starting with 0 means off, so 01 is off too.
    g_ft.enabled = (on && on[0] != '\0' && on[0] != '0') ? 1 : 0;
    read_cap(std::getenv("PSX_FRAME_TRACE_CAP"));
    g_ft.configured = true;
}

void psx_frame_trace_set_enabled(int on) {
    // The environment is read first; otherwise the first later use would read it and overwrite the
    // value set here.
    ensure_configured();
    g_ft.enabled = on != 0;
}

int psx_frame_trace_enabled(void) {
    ensure_configured();
    return g_ft.enabled;
}

void psx_frame_trace_set_clock(uint64_t (*clock)(void)) { g_ft.clock = clock; }

// Drops the history and an open record but keeps the enabled switch, capacity and clock. Ids
// restart at 1, so last_id and committed have to be cleared together.
void psx_frame_trace_reset(void) {
    if (g_ft_ring_dirty) std::memset(g_ft_ring, 0, sizeof g_ft_ring);
    g_ft_ring_dirty = false;
    g_ft.last_start = 0;
    g_ft.missing = 0;
    g_ft.committed = 0;
    g_ft.last_id = 0;
    g_ft.have_published = false;
    g_ft.published_start = 0;
    g_ft.is_open = false;
    g_ft.runtime[0] = '\0';
    g_ft.target_period_us = 0;
}

void psx_frame_trace_unconfigure_for_tests(void) {
    // The reset leaves the settings alone, so they are put back by hand; with configured false the
    // next use reads the environment again.
    psx_frame_trace_reset();
    g_ft.configured = false;
    g_ft.enabled = 0;
    g_ft.cap = kDefaultCap;
    g_ft.clock = nullptr;
}

const char* psx_frame_trace_stage_name(unsigned stage) { return stage < FT_STAGE_COUNT ? kStageNames[stage] : "?"; }

// Joins the names of the set bits with a bar and ignores bits above the tenth. The ten names
// joined take 84 characters, so the 96-byte buffers of the exports hold them.
char* psx_frame_trace_flag_names(uint32_t flags, char* buf, int size) {
    static char empty[1] = {'\0'};
    if (!buf || size <= 0) return empty;
    int pos = 0;
    buf[0] = '\0';
    for (int i = 0; i < 10; ++i) {
        if (!(flags & (1u << i))) continue;
        const int n = std::snprintf(buf + pos, size_t(size - pos), "%s%s", pos ? "|" : "", kFlagNames[i]);
        // The piece that did not fit has already been stored in part: with size 12, published and
        // stale give "published|s".
        if (n < 0 || pos + n >= size) break;
        pos += n;
    }
    return buf;
}

// Before the settings are first read this is the default of 2048.
unsigned psx_frame_trace_capacity(void) { return g_ft.cap; }
uint64_t psx_frame_trace_committed(void) { return g_ft.committed; }
// Commits whose slot has been overwritten: 3000 commits at capacity 2048 give 952.
uint64_t psx_frame_trace_dropped(void) { return g_ft.committed > g_ft.cap ? g_ft.committed - g_ft.cap : 0; }
uint64_t psx_frame_trace_missing(void) { return g_ft.missing; }

unsigned psx_frame_trace_read(FrameTraceRecord* buf, unsigned max) {
    if (!buf || max == 0 || g_ft.committed == 0) return 0;
    uint64_t first = 0, last = 0;
    // Limited before the cast, since a count above the int range could turn negative and be taken
    // as a request for everything.
    export_span(int(max > g_ft.cap ? g_ft.cap : max), &first, &last);
    unsigned n = 0;
    for (uint64_t id = first; id <= last; ++id)
        if (const FrameTraceRecord* r = record_of(id)) buf[n++] = *r;
    return n;
}

// Answers 1 when a record was opened. When tracing is off or a record is still open it answers 0,
// and the open record carries on untouched.
int psx_frame_trace_open(void) {
    ensure_configured();
    if (!g_ft.enabled || g_ft.is_open) return 0;
    FrameTraceRecord& r = g_ft.open;
    std::memset(&r, 0, sizeof r);
    // Stands for no failed eye, because 0 is a valid eye number.
    r.eye_failed = -1;
    r.seq = g_ft.last_id + 1;
    uint64_t t = g_ft.clock ? g_ft.clock() : 0;
    // A clock that steps back is held at the last start, so open times do not decrease and the age
    // worked out at commit cannot wrap below zero.
    if (t < g_ft.last_start) t = g_ft.last_start;
    g_ft.last_start = t;
    r.open_ms = t;
    g_ft.last_id = r.seq;
    g_ft.is_open = true;
    return 1;
}

int psx_frame_trace_is_open(void) { return g_ft.is_open ? 1 : 0; }

// Times for the same stage add up, so a stage may be reported in several parts.
void psx_frame_trace_add(unsigned stage, uint64_t us) {
    if (!g_ft.is_open || stage >= FT_STAGE_COUNT) return;
    const uint64_t sum = uint64_t(g_ft.open.stages_us[stage]) + us;
    // Stops at the 32-bit maximum: 0xFFFFFFF0 plus 0x20 is stored as 0xFFFFFFFF. The second test
    // catches a sum that wrapped in 64 bits.
    g_ft.open.stages_us[stage] = sum > 0xFFFFFFFFull || sum < us ? 0xFFFFFFFFu : uint32_t(sum);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
    if (!g_ft.is_open) return;
    g_ft.open.guest_frame = guest_frame;
    g_ft.open.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, unsigned shed, unsigned shed_ms) {
    if (!g_ft.is_open) return;
    g_ft.open.attempt = attempt;
    g_ft.open.shed = shed;
    g_ft.open.shed_ms = shed_ms;
    // The flag stays once set, even if a later attempt on the same record passes shed as 0.
    if (shed) g_ft.open.flags |= FT_FLAG_SHED;
}

// A published result sets source to 1, replacing an earlier one, and ignores the reason. Otherwise
// the record is stale, and a non-empty reason marks it failed as well.
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* reason) {
    if (!g_ft.is_open) return;
    FrameTraceRecord& r = g_ft.open;
    r.pair_id = pair_id;
    r.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (published) {
        r.flags |= FT_FLAG_PUBLISHED;
        r.source = 1;
        return;
    }
    r.flags |= FT_FLAG_STALE;
    if (reason && *reason) {
        r.flags |= FT_FLAG_FAILED;
        copy_text(r.failure, sizeof r.failure, reason);
    }
}

void psx_frame_trace_source(uint8_t source) {
    // The first non-zero source is kept; later calls do not replace it.
    if (g_ft.is_open && g_ft.open.source == 0) g_ft.open.source = source;
}

void psx_frame_trace_draw(unsigned eye, unsigned prims, unsigned tex_prims) {
    if (!g_ft.is_open || eye > 1) return;
    FrameTraceRecord& r = g_ft.open;
    (eye == 0 ? r.prims_l : r.prims_r) = prims;
    (eye == 0 ? r.tex_prims_l : r.tex_prims_r) = tex_prims;
    // The fields without an eye suffix hold the eye reported last, not the sum of both.
    r.prims = prims;
    r.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(unsigned eye, unsigned cycles) {
    if (!g_ft.is_open || eye > 1) return;
    (eye == 0 ? g_ft.open.cycles_l : g_ft.open.cycles_r) = cycles;
}

void psx_frame_trace_gpu(uint64_t bytes, unsigned leaks) {
    if (!g_ft.is_open) return;
    FrameTraceRecord& r = g_ft.open;
    // Bytes and leaks add up over the calls in a frame, and the leak count stops at the 32-bit
    // maximum.
    r.tex_bytes += bytes;
    const uint64_t sum = uint64_t(r.vram_leaks) + leaks;
    r.vram_leaks = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
}

void psx_frame_trace_xr_cadence(unsigned delta_us, int fresh) {
    if (!g_ft.is_open) return;
    g_ft.open.xr_display_delta_us = delta_us;
    g_ft.open.xr_submit_fresh = fresh ? 1 : 0;
    // One repeated submit marks the whole record, while the two fields above follow the latest
    // call.
    if (!fresh) g_ft.open.flags |= FT_FLAG_XR_REPEAT;
}

void psx_frame_trace_flag(uint32_t bits) {
    if (g_ft.is_open) g_ft.open.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
    // The record has one note, shared with the io and mod calls; the last text written wins.
    if (g_ft.is_open && text) copy_text(g_ft.open.note, sizeof g_ft.open.note, text);
}

void psx_frame_trace_io(const char* text) {
    if (!g_ft.is_open) return;
    // The flag is set even without a text, and the earlier note then stays.
    g_ft.open.flags |= FT_FLAG_IO;
    if (text) copy_text(g_ft.open.note, sizeof g_ft.open.note, text);
}

// Needs no open record, since runtime name and period belong to the session and not to a frame. A
// null runtime updates the period alone.
void psx_frame_trace_session(const char* runtime, unsigned target_period_us) {
    if (!psx_frame_trace_enabled()) return;
    g_ft.target_period_us = target_period_us;
    // Compares 127 characters, as many as the stored name can hold, so a longer name with the same
    // beginning is not copied again.
    if (runtime && std::strncmp(runtime, g_ft.runtime, sizeof g_ft.runtime - 1) != 0)
        copy_text(g_ft.runtime, sizeof g_ft.runtime, runtime);
}

void psx_frame_trace_commit(void) {
    if (!g_ft.is_open) return;
    FrameTraceRecord& r = g_ft.open;
    bool any = false;
    for (uint32_t us : r.stages_us) any = any || us != 0;
    // A frame without stage time counts as missing, unless it was shed and so carries an
    // explanation.
    if (!any && !(r.flags & FT_FLAG_SHED)) {
        ++g_ft.missing;
        r.flags |= FT_FLAG_NO_TELEMETRY;
    }
    // A published frame has age 0 and becomes the reference. If it opened at 1000 ms and a later
    // unpublished one at 1033 ms, that one gets age 33. Before the first publication the age keeps
    // the 0 from open.
    if (r.flags & FT_FLAG_PUBLISHED) {
        g_ft.have_published = true;
        g_ft.published_start = r.open_ms;
        r.pair_age_ms = 0;
    } else if (g_ft.have_published) {
        r.pair_age_ms = r.open_ms - g_ft.published_start;
    }
    // Copied after the flags and the age are final, because the ring copy is not changed
    // afterwards.
    g_ft_ring[(r.seq - 1) & (g_ft.cap - 1)] = r;
    g_ft_ring_dirty = true;
    ++g_ft.committed;
    g_ft.is_open = false;
}

void psx_mod_frame_trace_note(const char* text) {
    // Tested here as well as in the call below, because the scene flag is written straight into
    // the open record.
    if (!g_ft.is_open || !text) return;
    psx_frame_trace_note(text);
    g_ft.open.flags |= FT_FLAG_SCENE;
}

void psx_mod_frame_trace_stage_end(unsigned stage, uint64_t us) { psx_frame_trace_add(stage, us); }

// Answers the full text length without the terminator, even when the buffer was too small. A null
// buffer with size 0 measures, and length + 1 bytes then hold the text.
int psx_frame_trace_to_json(char* out, int size, int max) {
    if (size < 0 || (out && size == 0)) return 0;
    char runtime[256];
    escape_json(g_ft.runtime, runtime, 255);
    int pos = app(out, size, 0,
                  "{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
                  "\"target_period_us\":%u,\"records\":[",
                  g_ft.enabled, g_ft.cap, static_cast<unsigned long long>(g_ft.committed),
                  static_cast<unsigned long long>(psx_frame_trace_dropped()),
                  static_cast<unsigned long long>(g_ft.missing), runtime, g_ft.target_period_us);
    uint64_t first = 0, last = 0;
    // The header's count is the number of commits since the reset, so it can exceed the number of
    // records listed from here.
    export_span(max, &first, &last);
    bool comma = false;
    for (uint64_t id = first; g_ft.committed && id <= last; ++id) {
        const FrameTraceRecord* r = record_of(id);
        // A slot that no longer holds this id is left out. The comma depends on a record having
        // been written, not on the id, so the list stays well formed.
        if (!r) continue;
        char failure[56], note[56];
        escape_json(r->failure, failure, 55);
        escape_json(r->note, note, 55);
        pos = app(out, size, pos,
                  "%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
                  "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
                  "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
                  "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
                  "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\",\"note\":\"%s\","
                  "\"stages_us\":{",
                  comma ? "," : "", static_cast<unsigned long long>(r->seq),
                  static_cast<unsigned long long>(r->open_ms), static_cast<unsigned long long>(r->guest_frame),
                  static_cast<unsigned long long>(r->guest_cycle), static_cast<unsigned long long>(r->attempt),
                  static_cast<unsigned long long>(r->pair_id), static_cast<unsigned long long>(r->pair_age_ms),
                  unsigned(r->source), r->eye_failed, r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l,
                  r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r, r->vram_leaks,
                  static_cast<unsigned long long>(r->tex_bytes), r->flags, r->xr_display_delta_us,
                  unsigned(r->xr_submit_fresh), failure, note);
        for (unsigned s = 0; s < FT_STAGE_COUNT; ++s)
            pos = app(out, size, pos, "%s\"%s\":%u", s ? "," : "", kStageNames[s], r->stages_us[s]);
        pos = app(out, size, pos, "}}");
        comma = true;
    }
    return app(out, size, pos, "]}");
}

int psx_frame_trace_to_csv(char* out, int size, int max) {
    if (size < 0 || (out && size == 0)) return 0;
    // The column order must match the value order in the row format below; the streak_ms column
    // carries shed_ms.
    int pos = app(out, size, 0,
                  "seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,"
                  "streak_ms,prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,"
                  "tex_bytes,xr_display_delta_us,xr_submit_fresh");
    // Stage columns follow the name table in the header and in the rows alike, so a new stage
    // appears in both.
    for (unsigned s = 0; s < FT_STAGE_COUNT; ++s) pos = app(out, size, pos, ",%s", kStageNames[s]);
    pos = app(out, size, pos, ",failure,note\n");
    uint64_t first = 0, last = 0;
    export_span(max, &first, &last);
    for (uint64_t id = first; g_ft.committed && id <= last; ++id) {
        const FrameTraceRecord* r = record_of(id);
        if (!r) continue;
        char flags[96], failure[64], note[64];
        psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
        // The escaped text goes between quotation marks in the row, so a comma in it does not
        // split the field.
        escape_csv(r->failure, failure, sizeof failure);
        escape_csv(r->note, note, sizeof note);
        pos = app(out, size, pos, "%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u",
                  static_cast<unsigned long long>(r->seq), static_cast<unsigned long long>(r->open_ms),
                  static_cast<unsigned long long>(r->guest_frame), static_cast<unsigned long long>(r->guest_cycle),
                  static_cast<unsigned long long>(r->attempt), static_cast<unsigned long long>(r->pair_id),
                  static_cast<unsigned long long>(r->pair_age_ms), unsigned(r->source), r->eye_failed, flags,
                  r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l,
                  r->tex_prims_r, r->cycles_l, r->cycles_r, r->vram_leaks,
                  static_cast<unsigned long long>(r->tex_bytes), r->xr_display_delta_us,
                  unsigned(r->xr_submit_fresh));
        for (unsigned s = 0; s < FT_STAGE_COUNT; ++s) pos = app(out, size, pos, ",%u", r->stages_us[s]);
        pos = app(out, size, pos, ",\"%s\",\"%s\"\n", failure, note);
    }
    return pos;
}

int psx_frame_trace_to_chrome_json(char* out, int size, int max) {
    if (size < 0 || (out && size == 0)) return 0;
    int pos = app(out, size, 0, "{\"traceEvents\":[");
    uint64_t first = 0, last = 0;
    export_span(max, &first, &last);
    bool comma = false;
    for (uint64_t id = first; g_ft.committed && id <= last; ++id) {
        const FrameTraceRecord* r = record_of(id);
        if (!r) continue;
        char flags[96];
        psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
        // Records store durations but no start times for stages, so the stages are laid end to end
        // from the opening time in table order. With open_ms 5 and stages of 200 and 300
        // microseconds, the events start at 5000 and 5200. Their positions do not show when a
        // stage really ran.
        uint64_t ts = r->open_ms * 1000;
        for (unsigned s = 0; s < FT_STAGE_COUNT; ++s) {
            const uint64_t dur = r->stages_us[s];
            // A stage without time produces no event and does not move the next one.
            if (dur == 0) continue;
            pos = app(out, size, pos,
                      "%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{"
                      "\"seq\":%llu,\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                      comma ? "," : "", kStageNames[s], static_cast<unsigned long long>(ts),
                      static_cast<unsigned long long>(dur), static_cast<unsigned long long>(r->seq),
                      static_cast<unsigned long long>(r->attempt), static_cast<unsigned long long>(r->pair_id), flags);
            ts += dur;
            comma = true;
        }
    }
    return app(out, size, pos, "]}");
}

}  // extern "C"
