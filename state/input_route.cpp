/*
 * Plays a recorded pad-input route into the console and checks the run against it. Admission reads
 * and validates the route file, then moves its steps into one process-wide session that the other
 * calls share. After that each frame makes two calls in order: the boundary runs the disc events
 * and compares the markers due at that frame, then the release override takes the next pad word.
 * For PSXRTI3 routes the position also travels in machine states, through the cursor callbacks
 * registered at admission. The disc roster and event executor have to be set before admission,
 * because admission checks both.
 */
#include "state/input_route.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <new>
#include <string>

#include "input/sio.h"
#include "core/checked_file.h"
#include "core/pst_io.h"
#include "state/boot_state.h"
#include "state/route_files.h"
#include "state/route_observer.h"
#include "state/instruction_histogram.h"
#include "state/update_clock.h"
#include <sys/stat.h>
#include <unistd.h>
#include "state/replay_host.h"
#include "state/replay_identity.h"

namespace {

// The flags overlap but differ. `loaded` means steps are held and words are supplied, `present`
// that a route is armed, `active` that boundaries still have markers or events to handle, and
// `owns_ports` that the route is digital and sets up the ports itself. Just one of the three step
// arrays is filled, chosen by two_port and dualshock, so every reader of a step has to branch on
// those two in the same way.
struct RouteSession {
    bool loaded = false, present = false, active = false, owns_ports = false;
    bool two_port = false, dualshock = false;
    // `cursor` is the step being played and `remaining` the frames it still has to give. When
    // cursor reaches step_count the route has run out and its words read as released.
    uint32_t frame_count = 0, step_count = 0, cursor = 0, remaining = 0;
    std::unique_ptr<RouteDigitalStep[]> digital;
    std::unique_ptr<RouteStep[]> ds;
    std::unique_ptr<RouteTwoPortStep[]> two;
    uint16_t port2 = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t analog = 0;
    // input_frame counts the boundaries passed, so while a boundary is being handled its own frame
    // number is input_frame - 1. event_ordinal and marker_cursor index the next event and the next
    // marker still to come.
    uint32_t input_frame = 0, event_ordinal = 0, marker_cursor = 0;
    bool all_matched = true, exit_after_markers = false;
    bool capture = false;
    uint32_t capture_frame = 0;
    uint64_t runtime_frame = 0;  // the host's frame count, told each frame
    std::unique_ptr<RouteMeta> meta;
    RouteMarker markers[ROUTE_MAX_MARKERS] = {};
};

// The session is allocated once and not deleted, so code that runs while the process exits can
// still reach it. The reset for tests rebuilds it at the same address.
RouteSession& route_session() {
    static RouteSession* s = new RouteSession();
    return *s;
}

// Kept for the life of the process once the first PSXRTI3 admission made it.
std::unique_ptr<RouteCheckpoint[]>& checkpoint_table() {
    static auto* t = new std::unique_ptr<RouteCheckpoint[]>();
    return *t;
}

// Holds what the host supplies around a route, kept apart from the session because it is set
// before a route is admitted. `count` stays at 8 or less, since the setter refuses longer lists,
// and that bounds the loops over `paths`.
struct Roster {
    std::string paths[8];
    uint32_t count = 0;
    RouteEventExecutor executor = nullptr;
    // The disc-event receipts: the log (created once, then grown a whole
    // line at a time, see RouteLineLog) and a copy of every line written so
    // far, which a machine state carries (at most one line per event).
    RouteLineLog log;
    // log_text follows the log file byte for byte: appending and cutting back change the file
    // first and this copy after it succeeded.
    std::string log_path, log_text;
};
Roster& R() {
    static Roster* r = new Roster();
    return *r;
}

// `out` needs room for 2 * n + 1 characters, which is why the callers pass 65 for a 32-byte
// digest.
void hex_of(const uint8_t* bytes, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}

// The largest route file taken: the longest route (4,000,000 frames of the
// widest record) with its extension fits well within it.
constexpr uint64_t kRouteFileMost = 256u << 20;

// Returns 0 so that a caller can report and fail in one statement. In a function returning bool
// the same value becomes false.
int refuse(const char* why, const char* path) {
    std::fprintf(stderr, "input route rejected: %s (%s)\n", why, path ? path : "");
    return 0;
}

// Returns null when the host can play the route's events. Checking here, before anything is armed,
// means that a missing executor or a wrong disc refuses the route at the start and not in the
// middle of a run. A reset event (kind 1) is turned away here, so the event loop does not have to
// handle it.
const char* roster_check(const RouteMeta& m) {
    if (m.event_count) {
        if (!R().executor) return "console event executor not configured";
        for (uint32_t i = 0; i < m.event_count; ++i)
            if (m.events[i].kind == 1) return "console reset event not supported";
    }
    if (m.event_count || m.disc_count) {
        // The counts must be equal, not merely sufficient, because events name discs by their
        // position in the roster. Equality also keeps disc_count within the eight paths held.
        if (R().count != m.disc_count) return "console event disc roster count";
        for (uint32_t d = 0; d < m.disc_count; ++d) {
            uint32_t kind = 0;
            uint8_t digest[32];
            // Reading the image first separates a file that cannot be read from one that reads
            // well but has another digest, so the two get different reasons.
            if (disc_digest_path(R().paths[d].c_str(), &kind, digest, 0)) return "console event disc roster unreadable";
            if (!disc_digest_accepts(R().paths[d].c_str(), m.discs[d].kind, m.discs[d].digest, 0))
                return "console event disc roster digest";
        }
    }
    return nullptr;
}

// An unset variable matches no value, not even an empty one.
bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// Scales a route's stick byte by 0xFF00 / 0xFFFF with rounding, unless the byte model is selected.
// Values from 0 to 0x80 come out unchanged and those from 0x81 up come out one lower: 0x80 stays
// 0x80, 0x81 becomes 0x80 and 0xFF becomes 0xFE. The centre is therefore kept exactly, and the
// product fits in 32 bits even for 0xFF.
uint8_t axis(uint8_t v) {
    if (env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte")) return v;
    return uint8_t((uint32_t(v) * 0xFF00u + 0x7FFFu) / 0xFFFFu);
}

// One word a frame; a step of count n lasts n frames, then every port reads
// as released.
uint16_t next_word() {
    // Besides returning port 1's word, this leaves the same frame's port 2 word, sticks and mode
    // button in the session, where the other release calls pick them up. They are put back to
    // neutral first, so nothing of the last step lingers once the route has ended.
    RouteSession& s = route_session();
    uint16_t word = 0xFFFF;
    if (s.two_port) s.port2 = 0xFFFF;
    if (s.dualshock) {
        std::memset(s.sticks, 0x80, 4);
        s.analog = 0;
    }
    if (s.cursor >= s.step_count) return word;
    if (s.two_port) {
        word = s.two[s.cursor].port1;
        s.port2 = s.two[s.cursor].port2;
    } else if (s.dualshock) {
        const RouteStep& st = s.ds[s.cursor];
        word = st.buttons;
        std::memcpy(s.sticks, st.sticks, 4);
        s.analog = st.analog;
    } else {
        word = s.digital[s.cursor].buttons;
    }
    // The count drops after the word was read. With steps of 3 and 2 frames, the third call
    // returns the first step's word, brings remaining to 0, moves to the second step and loads its
    // 2, so the fourth call starts there.
    if (s.remaining > 0) --s.remaining;
    if (s.remaining == 0) {
        ++s.cursor;
        if (s.cursor < s.step_count) {
            s.remaining = s.two_port ? s.two[s.cursor].count
                          : s.dualshock ? s.ds[s.cursor].count
                                        : s.digital[s.cursor].count;
        }
    }
    return word;
}

uint32_t step_count_at(uint32_t i) {
    const RouteSession& s = route_session();
    return s.two_port ? s.two[i].count : s.dualshock ? s.ds[i].count : s.digital[i].count;
}

// Puts the step cursor where it stands after `words` words were taken.
void seek_words(uint32_t words) {
    // Skips whole steps rather than taking words one at a time, and leaves the sticks and port 2
    // untouched. With steps of 3 and 2 frames, seek_words(4) passes the first step with 1 left
    // over and sets remaining to 1 in the second, so the next word taken is the route's fifth.
    // Seeking beyond the end leaves cursor at step_count, where words read as released.
    RouteSession& s = route_session();
    s.cursor = 0;
    s.remaining = s.step_count ? step_count_at(0) : 0;
    uint64_t left = words;
    while (left > 0 && s.cursor < s.step_count) {
        if (left < s.remaining) {
            s.remaining -= uint32_t(left);
            return;
        }
        left -= s.remaining;
        ++s.cursor;
        s.remaining = s.cursor < s.step_count ? step_count_at(s.cursor) : 0;
    }
}

// Release capture: the observer checks every word and leaves the capture
// folder. A release product honours only the folder and the interval.
bool release_capture_start(const char* dir, uint32_t frames, bool dualshock, const char* path) {
    // Variables in this list refuse the capture by being set at all, even to an empty value. Those
    // in the next list may be present as long as their value is exactly "0".
    static const char* const kSet[] = {"PSX_INPUT_ROUTE_WATCH_U16", "PSX_INPUT_ROUTE_CARD1_SHA256"};
    static const char* const kOn[] = {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "PSX_INPUT_ROUTE_CPU_STATE",
                                      "PSX_INPUT_ROUTE_VIDEO_STATE", "PSX_INPUT_ROUTE_TRACE"};
    const char* diagnostic = nullptr;
    for (const char* n : kSet)
        if (!diagnostic && std::getenv(n)) diagnostic = n;
    for (const char* n : kOn)
        if (const char* v = std::getenv(n); !diagnostic && v && std::strcmp(v, "0") != 0) diagnostic = n;
    if (diagnostic) {
        std::fprintf(stderr,
                     "input route rejected: %s needs the diagnostic product; a release product honours "
                     "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
                     diagnostic, path ? path : "");
        return false;
    }
    const std::string complete = route_capture_path(dir, "complete.json");
    if (complete.empty()) return refuse("the capture directory name is too long", path);
    struct stat st;
    // A complete.json in the folder marks a capture that finished, so a new one is refused rather
    // than mixed into its files. lstat does not follow links, so a dangling link of that name
    // counts as present too.
    if (*dir && ::lstat(complete.c_str(), &st) == 0)
        return refuse("the capture directory already holds a finished capture", path);
    const int ok = dualshock ? input_route_observer_dualshock_init(frames) : input_route_observer_init(frames);
    if (!ok || !*dir) return refuse("the capture directory or interval is not valid", path);
    route_session().capture = true;
    route_session().capture_frame = 0;
    std::printf("input_route_capture: product=release frames=%u\n", frames);
    return true;
}

// Stops the route after a failed console event.
int stop_route() {
    // Called when an event failed. Clearing `active` makes later boundaries return -1 at once,
    // while `loaded` stays set, so another route still cannot be admitted over this one. The 2 is
    // the boundary's result for a failed event.
    RouteSession& s = route_session();
    s.owns_ports = s.present = s.active = false;
    return 2;
}

// Runs every event due at this frame and returns null, or a short word saying which step failed.
// The failed kind and disc are written before each attempt, so on failure they describe the event
// that caused it.
const char* run_events(uint32_t frame, uint32_t* failed_kind, uint32_t* failed_disc, char* error, size_t size) {
    RouteSession& s = route_session();
    const RouteMeta& m = *s.meta;
    // The frame is tested for equality, so the table has to be in frame order. An event whose
    // frame had already gone by would stay at event_ordinal and hold back all that follow it.
    while (s.event_ordinal < m.event_count && m.events[s.event_ordinal].frame == frame) {
        const RouteMetaEvent& e = m.events[s.event_ordinal];
        *failed_kind = e.kind;
        *failed_disc = e.disc;
        const char* path = nullptr;
        // Disc numbers in events start at 1, while the roster and the route's disc table start at
        // 0. The digest accepted at admission is checked again here, because the image may have
        // been replaced on the host since then.
        if (e.kind == 4) {
            path = R().paths[e.disc - 1].c_str();
            if (!disc_digest_accepts(path, m.discs[e.disc - 1].kind, m.discs[e.disc - 1].digest, 0))
                return "disc changed";
        }
        // Cleared before each call so that an executor which fails without giving a reason does
        // not leave the text of an earlier event in the message.
        std::memset(error, 0, size);
        if (!R().executor || !R().executor(e.kind, e.disc, path, error, size)) return "executor";
        // Advances only after the executor succeeded. While it runs,
        // input_route_session_event_position() therefore still names this event, which is what a
        // receipt written from inside the executor needs.
        ++s.event_ordinal;
    }
    return nullptr;
}

// Compares the machine with the route's checkpoint for the same frame, if it has one. A marker
// without a checkpoint prints "unrecorded" and does not affect all_matched, so a route with no
// checkpoints at all still finishes as a match.
void check_marker(uint32_t frame, const RouteMarker& marker) {
    RouteSession& s = route_session();
    const RouteMeta& m = *s.meta;
    const RouteCheckpoint* recorded = nullptr;
    for (uint32_t i = 0; i < m.checkpoint_count; ++i)
        if (checkpoint_table()[i].frame == frame) recorded = &checkpoint_table()[i];
    // make_unique zeroes the record, so when the host has no RAM to offer the line prints cycle 0
    // and a zero digest instead of stale values.
    auto now = std::make_unique<RouteCheckpoint>();
    const uint8_t* ram = replay_host_ram();
    if (ram) route_checkpoint_build(frame, replay_host_cycle(), ram, now.get());
    const char* result = "unrecorded";
    if (recorded) {
        // Both the cycle count and the RAM digest must agree. Equal memory reached at another
        // cycle is a mismatch, and its list of differing pages is then empty with a count of 0.
        const bool same = recorded->cycle == now->cycle && std::memcmp(recorded->sha256, now->sha256, 32) == 0;
        result = same ? "match" : "mismatch";
        if (!same) s.all_matched = false;
    }
    char hex[65];
    hex_of(now->sha256, 32, hex);
    std::printf("input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n", frame,
                marker.kind == 1 ? "menu" : "gameplay", (unsigned long long)now->cycle, hex, result);
    if (recorded && std::strcmp(result, "mismatch") == 0) {
        hex_of(recorded->sha256, 32, hex);
        std::printf("input_route_marker_expected: frame=%u cycle=%llu ram_sha256=%s differing_pages=", frame,
                    (unsigned long long)recorded->cycle, hex);
        uint32_t differing = 0;
        // Lists the addresses of the first 16 differing pages but counts all of them. With 18
        // differing pages the line shows 16 addresses, then ",... (18)". Page 3 prints as
        // 0x003000.
        for (uint32_t p = 0; p < ROUTE_PAGE_COUNT; ++p) {
            if (recorded->pages[p] == now->pages[p]) continue;
            if (differing < 16) std::printf("%s0x%06X", differing ? "," : "", p * 4096u);
            ++differing;
        }
        std::printf("%s (%u)\n", differing > 16 ? ",..." : "", differing);
    }
    std::fflush(stdout);
}

void arm_cold_ports() {
    RouteSession& s = route_session();
    if (s.owns_ports) {
        input_route_admit_cold_p1(0);
        if (s.two_port) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_config_capable(1, 0);
        }
    }
}

// Adds lines to the receipts log, creating it (it must not exist) on first
// use.
bool receipts_append(const std::string& text) {
    // Writes to the file before extending the copy, so a failed write cannot leave machine states
    // carrying a receipt that the log lacks.
    Roster& r = R();
    if (!r.log.is_open() && !r.log.create(r.log_path, 0644)) return false;
    if (!r.log.append(text)) return false;
    r.log_text += text;
    return true;
}

// Only works out the log's path. The file itself is created by the first append, so a run that has
// no disc events leaves no empty log behind.
bool receipts_open_path() {
    Roster& r = R();
    const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    if (!dir || !*dir) return false;
    r.log_path = route_capture_path(dir, "disc-events.jsonl");
    return !r.log_path.empty();
}

// Why a cursor record does not fit the admitted route (null when it does).
const char* checkpoint_misfit(const RouteSessionCheckpoint& c) {
    // `active` and `all_matched` are taken from the record on restore, so they only have to be
    // valid flags. The ports and exit settings are not restored; they must equal this run's, which
    // also rules out values other than 0 and 1.
    const RouteSession& s = route_session();
    if (!s.meta) return "no route";
    if (c.active > 1 || c.all_matched > 1) return "a flag is neither 0 nor 1";
    if (c.owns_ports != (s.owns_ports ? 1u : 0u) || c.present != (s.present ? 1u : 0u))
        return "the route's ports differ";
    if (c.exit_after_markers != (s.exit_after_markers ? 1u : 0u))
        return "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS differs from the run that saved it";
    // The sum is done in 64 bits so that the largest possible frame_count cannot wrap to 0. One
    // boundary beyond the route's frames is allowed.
    if (uint64_t(c.input_frame) > uint64_t(s.meta->frame_count) + 1) return "past the route's frames";
    if (c.marker_cursor > s.meta->marker_count || c.event_ordinal > s.meta->event_count)
        return "more markers or events than the route has";
    return nullptr;
}

bool checkpoint_fits(const RouteSessionCheckpoint& c) { return checkpoint_misfit(c) == nullptr; }

// Whether a cursor record with these receipts may be restored. Receipts are
// only written under the full audit, so without it the text is not needed
// (a run without the audit keeps no receipts; refusing every state saved
// after an event would make such states useless). Under the audit the text
// holds one line per event run; when this run's log is already open (a
// state of this same run, loaded again) it must be what the log began with.
bool receipts_fit(const RouteSessionCheckpoint& c, const char* text, size_t length) {
    if (!checkpoint_fits(c)) return false;
    if (length && !text) return false;
    if (!env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) return true;
    if (length == 0) {
        if (c.event_ordinal != 0) return false;
    } else {
        // Each receipt is one line ending in a newline, so the count of newlines is the count of
        // events run. A record with event_ordinal 2 needs exactly two, the last of them as the
        // final byte, which refuses text cut off in the middle of a line.
        if (text[length - 1] != '\n') return false;
        size_t lines = 0;
        for (size_t i = 0; i < length; ++i) lines += text[i] == '\n';
        if (lines != c.event_ordinal) return false;
    }
    const Roster& r = R();
    if (r.log.is_open())
        return length <= r.log_text.size() && std::memcmp(r.log_text.data(), text, length) == 0;
    return true;
}

// The cursor record as a machine state carries it. One visitor walks it for
// the save and for the load, so the two cannot drift apart.
constexpr uint32_t kCursorVersion = 1;
struct CursorImage {
    uint32_t version = kCursorVersion;
    RouteSessionCheckpoint c{};
    std::string receipts;
};

// Save side of the visitor. The arguments are non-const references only so that the visitor can
// call it exactly as it calls the load side; nothing in them is changed.
struct CursorSave {
    PstWriter w;
    bool u32(uint32_t& v) { return pst_w_i32(&w, int32_t(v)) != 0; }
    bool text(std::string& t) {
        uint32_t n = uint32_t(t.size());
        return u32(n) && (n == 0 || pst_w_bytes(&w, t.data(), n) != 0);
    }
};
struct CursorLoad {
    PstReader r;
    bool u32(uint32_t& v) {
        int32_t x = 0;
        if (!pst_r_i32(&r, &x)) return false;
        v = uint32_t(x);
        return true;
    }
    bool text(std::string& t) {
        uint32_t n = 0;
        // The stored length is compared with the bytes left before anything is copied, so a
        // damaged length cannot make the read run past the section.
        if (!u32(n) || n > size_t(r.end - r.cur)) return false;
        t.assign(reinterpret_cast<const char*>(r.cur), n);
        r.cur += n;
        return true;
    }
};

template <class Io>
bool visit_cursor(Io& io, CursorImage& m) {
    RouteSessionCheckpoint& c = m.c;
    // The order of this chain is the stored layout, and it stops at the first value that fails.
    // Adding, removing or moving a field changes the layout, so kCursorVersion has to change with
    // it.
    return io.u32(m.version) && io.u32(c.active) && io.u32(c.owns_ports) && io.u32(c.present) &&
           io.u32(c.input_frame) && io.u32(c.marker_cursor) && io.u32(c.event_ordinal) && io.u32(c.all_matched) &&
           io.u32(c.exit_after_markers) && io.text(m.receipts);
}

std::string& cursor_refusal() {
    static auto* s = new std::string();
    return *s;
}

// Parses and checks a cursor without touching the session, so validation can run before the
// machine is changed. Each refusal assigns the reason and then returns false through the comma
// operator. The reason is cleared on entry, so it is empty after a success.
bool cursor_parse(const uint8_t* in, size_t size, CursorImage* out) {
    std::string& why = cursor_refusal();
    why.clear();
    const RouteSession& s = route_session();
    if (!s.meta) return why = "no route of this run keeps a cursor", false;
    if (s.capture) return why = "a route capture cannot go on from a machine state", false;
    CursorLoad io{{in, in ? in + size : nullptr}};
    // The reader must stop exactly at the end: bytes left over refuse the record just as missing
    // ones do.
    if (!in || !visit_cursor(io, *out) || io.r.cur != io.r.end) return why = "malformed", false;
    if (out->version != kCursorVersion) return why = "unknown version", false;
    if (const char* misfit = checkpoint_misfit(out->c)) return why = misfit, false;
    if (!receipts_fit(out->c, out->receipts.data(), out->receipts.size()))
        return why = "its disc-event receipts do not match the events run", false;
    return true;
}

}  // namespace

extern "C" {

uint32_t input_route_snapshot_bytes(void) {
    CursorImage m;
    if (!input_route_session_checkpoint_get(&m.c)) return 0;
    m.receipts = R().log_text;
    // With no buffer behind it the writer only counts, so the size comes from the same walk that
    // later writes the bytes and always agrees with it.
    CursorSave io{{nullptr, nullptr, 0}};
    visit_cursor(io, m);
    return uint32_t(io.w.count);
}

int input_route_snapshot_write(uint8_t* out, uint32_t size) {
    CursorImage m;
    if (!out || !input_route_session_checkpoint_get(&m.c)) return 0;
    m.receipts = R().log_text;
    CursorSave io{{out, out + size, 0}};
    // `size` has to be what input_route_snapshot_bytes() returned for the same state. A receipt
    // added between the two calls changes the count and fails the write.
    return visit_cursor(io, m) && io.w.count == size ? 1 : 0;
}

int input_route_snapshot_validate(const uint8_t* in, size_t size) {
    CursorImage m;
    return cursor_parse(in, size, &m) ? 1 : 0;
}

int input_route_snapshot_read(const uint8_t* in, size_t size) {
    CursorImage m;
    // Parses again instead of relying on an earlier validate call, so this entry is also correct
    // when used alone.
    if (!cursor_parse(in, size, &m)) return 0;
    return input_route_session_checkpoint_restore(&m.c, m.receipts.data(), m.receipts.size());
}

const char* input_route_snapshot_refusal(void) { return cursor_refusal().c_str(); }

void input_route_admit_cold_p1(int analog_capable) {
    // Puts port 1 into a known state whatever the settings made of it: no multitap, a connected
    // pad, analog off, sticks centred and every button released. A pressed button is a 0 bit,
    // hence 0xFFFF.
    sio_set_multitap(0);
    sio_set_port_device(0, 0);  // a pad, whatever device the player's settings named
    sio_set_pad_connected(0, 1);
    sio_set_pad_config_capable(0, analog_capable ? 1 : 0);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, 0xFFFF);
}

int input_route_session_admit(const char* path) {
    RouteSession& s = route_session();
    // One admission per process: `loaded` is not cleared when the route ends, and only the reset
    // for tests makes room for another.
    if (s.loaded || s.active) return refuse("a route is already armed", path);
    // Never waits on a FIFO and takes only a regular file: a folder or a
    // device is named as such, not read as a short header.
    psx_file::Outcome opened;
    const int fd = psx_file::open_regular(path, kRouteFileMost, opened);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !f) ::close(fd);
    if (!f) return refuse(("cannot open: " + opened.reason()).c_str(), path);
    uint8_t magic[8];
    // The file goes back to its start because the format readers take the magic as part of what
    // they read.
    if (std::fread(magic, 1, 8, f) != 8 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return refuse("short header", path);
    }
    int version = 0;
    if (std::memcmp(magic, "PSXRTI3\0", 8) == 0) version = 3;
    else if (std::memcmp(magic, "PSXRTI2\0", 8) == 0) version = 2;
    else if (std::memcmp(magic, "PSXRTI1\0", 8) == 0) version = 1;
    if (!version) {
        std::fclose(f);
        return refuse("unsupported route format", path);
    }
    // All three arrays are allocated at full capacity because a PSXRTI3 file shows which kind of
    // step it holds only while it is being read. One of them moves into the session below and the
    // others are freed on return. The nothrow form turns a failed allocation into an ordinary
    // refusal.
    std::unique_ptr<RouteDigitalStep[]> digital(new (std::nothrow) RouteDigitalStep[ROUTE_CAPACITY_STEPS]);
    std::unique_ptr<RouteStep[]> ds(new (std::nothrow) RouteStep[ROUTE_CAPACITY_STEPS]);
    std::unique_ptr<RouteTwoPortStep[]> two(new (std::nothrow) RouteTwoPortStep[ROUTE_CAPACITY_STEPS]);
    std::unique_ptr<RouteMeta> meta(new (std::nothrow) RouteMeta());
    if (!digital || !ds || !two || !meta) {
        std::fclose(f);
        return refuse("out of memory", path);
    }
    const char* why = nullptr;
    bool dualshock = false, two_port = false;
    uint32_t steps = 0, frames = 0;
    // This reader fills the session's own marker table before the route is accepted, which is why
    // the refusal paths below have to zero it again.
    if (version == 3) {
        auto& table = checkpoint_table();
        if (!table) {
            table.reset(new (std::nothrow) RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]);
            if (table) std::memset(table.get(), 0, sizeof(RouteCheckpoint) * ROUTE_MAX_CHECKPOINTS);
        }
        if (!table) why = "out of memory";
        if (!why)
            why = input_route_v3_read_impl_capacity(f, meta.get(), digital.get(), ds.get(), two.get(), s.markers,
                                                    table.get());
        if (!why) why = roster_check(*meta);
        if (!why) {
            // A file that declares no ports is classed by its record size, 12 bytes meaning
            // DualShock. Two-port routes have their own step type and are kept apart from
            // DualShock in every branch that follows.
            two_port = meta->port_count == 2;
            dualshock = (meta->port_count == 1 && meta->port1_device == 2) ||
                        (meta->port_count == 0 && meta->record_size == 12);
            steps = meta->step_count;
            frames = meta->frame_count;
        }
    } else if (version == 2) {
        why = input_dualshock_route_read(f, ds.get(), &steps, &frames);
        dualshock = true;
    } else {
        why = input_route_read(f, digital.get(), &steps, &frames);
    }
    if (std::fclose(f) != 0 && !why) why = "close error";
    // A DualShock route that presses the Analog button anywhere is refused unless one of the two
    // mode models is named. Routes that leave the button alone pass without either.
    if (!why && dualshock && !two_port && !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2") &&
        !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0")) {
        for (uint32_t i = 0; i < steps; ++i)
            if (ds[i].analog) {
                why = "physical Analog press is not qualified";
                break;
            }
    }
    if (!why && two_port) {
        if (const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR"); dir)
            why = "two-port release capture is not supported";
    }
    // The accepted-update clock retimes a digital route only; then the
    // instruction histogram. Both leave their files in the capture folder.
    const char* capture_dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
    if (!why && std::getenv("PSX_INPUT_UPDATE_CLOCK") && (dualshock || two_port))
        why = two_port ? "two-pad routes do not admit input retiming" : "DualShock does not admit input retiming";
    if (!why && !dualshock && !two_port && !input_update_clock_configure(digital.get(), steps, frames))
        why = input_update_clock_refusal();
    if (!why && input_update_clock_enabled() && (!capture_dir || !*capture_dir))
        why = "the accepted-update clock needs PSX_INPUT_ROUTE_CAPTURE_DIR";
    if (!why && !input_instruction_histogram_configure(capture_dir)) why = input_instruction_histogram_refusal();
    if (why) {
        const std::string reason = why;  // the refusals live in what the resets clear
        input_update_clock_reset();
        input_instruction_histogram_reset();
        std::memset(s.markers, 0, sizeof s.markers);
        return refuse(reason.c_str(), path);
    }
    if (capture_dir) {
        // With the update clock on, the last input frame is the one the clock works out, so the
        // capture is given that length and not the route's own frame count.
        const uint32_t input_end = input_update_clock_enabled() ? input_update_clock_last_frame() : frames;
        bool started = release_capture_start(capture_dir, input_end, dualshock && !two_port, path);
        // The clock starts after the observer, so its failure has to take the observer down again
        // before the route is refused.
        if (started && !input_update_clock_start(capture_dir)) {
            refuse(input_update_clock_refusal(), path);
            input_route_observer_reset_for_tests();
            started = false;
        }
        if (!started) {
            input_update_clock_reset();
            input_instruction_histogram_reset();
            std::memset(s.markers, 0, sizeof s.markers);
            return 0;
        }
    }
    // Arm.
    s.present = true;
    s.two_port = two_port;
    s.dualshock = dualshock && !two_port;
    if (two_port) s.two = std::move(two);
    else if (dualshock) s.ds = std::move(ds);
    else s.digital = std::move(digital);
    s.step_count = steps;
    s.frame_count = frames;
    s.cursor = 0;
    // Reads from the session's arrays, because the local pointers were emptied by the moves above.
    s.remaining = steps ? (two_port ? s.two[0].count : dualshock ? s.ds[0].count : s.digital[0].count) : 0;
    s.loaded = true;
    if (s.dualshock) input_route_admit_cold_p1(1);
    // A digital route of any version owns the ports: port 1 is the digital
    // pad its records are, whatever pad the player's settings plug in (an
    // analog mode would answer as another controller and mirror the d-pad
    // onto a stick).
    s.owns_ports = !s.dualshock;
    arm_cold_ports();
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=%s product=release\n", frames, steps,
                version == 3 ? "PSXRTI3" : version == 2 ? "PSXRTI2" : "PSXRTI1");
    // PSXRTI1 and PSXRTI2 routes stop here. With no meta they have no events or markers, their
    // boundary always returns -1, and machine states carry no cursor for them.
    if (version != 3) return 1;
    s.meta = std::move(meta);
    s.input_frame = s.event_ordinal = s.marker_cursor = 0;
    s.all_matched = true;
    s.active = s.meta->marker_count > 0 || s.meta->event_count > 0;
    s.exit_after_markers = env_is("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1") && s.meta->marker_count > 0;
    // From now on machine states carry the route's cursor.
    static const BootStateRouteCursorOps kCursorOps = {input_route_snapshot_bytes, input_route_snapshot_write,
                                                       input_route_snapshot_validate, input_route_snapshot_read,
                                                       input_route_snapshot_refusal};
    boot_state_set_route_cursor_ops(&kCursorOps);
    std::printf("input_route_extension: identity=%s markers=%u checkpoints=%u\n",
                s.meta->identity_present ? "present" : "absent", s.meta->marker_count, s.meta->checkpoint_count);
    return 1;
}

// Called once per frame before the frame's word is taken. Returns -1 to go on, 0 or 3 when the run
// should end after its last marker (all matched, or some did not), and 2 when an event failed.
// Events run before the markers of the same frame, so a marker sees the machine with the disc
// already changed.
int input_route_session_boundary(void) {
    RouteSession& s = route_session();
    if (!s.active || !s.meta) return -1;
    const RouteMeta& m = *s.meta;
    // Counted before the events run, which is why the event position is given as input_frame - 1.
    const uint32_t frame = s.input_frame++;
    uint32_t kind = 0, disc = 0;
    char error[160] = {};
    if (const char* failed = run_events(frame, &kind, &disc, error, sizeof error)) {
        if (std::strcmp(failed, "disc changed") == 0)
            std::fprintf(stderr,
                         "input route event failed: frame=%u kind=%u disc=%u reason=disc changed after admission\n",
                         frame, kind, disc);
        else
            std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u%s%s\n", frame, kind, disc,
                         error[0] ? " reason=" : "", error);
        return stop_route();
    }
    if (s.marker_cursor < m.marker_count && s.markers[s.marker_cursor].frame == frame) {
        while (s.marker_cursor < m.marker_count && s.markers[s.marker_cursor].frame == frame) {
            const RouteMarker& marker = s.markers[s.marker_cursor++];
            check_marker(frame, marker);
        }
        if (s.marker_cursor == m.marker_count) {
            std::printf("input_route_markers_complete: markers=%u result=%s\n", m.marker_count,
                        s.all_matched ? "match" : "mismatch");
            std::fflush(stdout);
            if (s.exit_after_markers) return s.all_matched ? 0 : 3;
        }
    }
    return -1;
}

// What the port delivered for the word supplied last frame, told to the
// observer: the buttons (and, for a DualShock route, the sticks in route
// order, the mode button and whether port 2 stands neutral).
void input_route_report_port_delivery(bool dualshock) {
    if (dualshock) {
        uint8_t port[4];
        sio_get_pad_sticks(0, port);
        // The port keeps each stick's two axes in the opposite order to the route. This swap
        // undoes the one made when the sticks were set, so the observer can compare like with
        // like.
        const uint8_t route_order[4] = {port[1], port[0], port[3], port[2]};
        int port2_neutral = sio_get_multitap() ? 0 : sio_get_pad_connected(0);
        if (port2_neutral && env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral")) {
            uint8_t p2[4];
            sio_get_pad_sticks(1, p2);
            port2_neutral = sio_get_pad_config_capable(1) && sio_get_pad_buttons_slot(1) == 0xFFFF &&
                            !sio_get_pad_mode_button(1) && p2[0] == 0x80 && p2[1] == 0x80 && p2[2] == 0x80 &&
                            p2[3] == 0x80;
        }
        input_route_observer_dualshock_applied(sio_get_pad_buttons_slot(0), route_order,
                                               uint8_t(sio_get_pad_mode_button(0) ? 1 : 0), port2_neutral,
                                               sio_get_pad_config_capable(0), sio_get_pad_analog(0));
    } else {
        input_route_observer_applied(sio_get_pad_buttons_slot(0), sio_get_pad_connected(0), sio_get_pad_analog(0));
    }
}

void input_route_session_set_runtime_frame(uint64_t frame) { route_session().runtime_frame = frame; }

// Returns the word for port 1, or -1 when no route is loaded; the wider type keeps -1 apart from
// 0xFFFF, the released pad. Each call uses up one frame of the route, so it belongs once in a
// frame. The sticks and port 2 calls have to come after it, as they hand out what it left in the
// session.
int32_t input_route_session_release_override(void) {
    RouteSession& s = route_session();
    if (!s.loaded) return -1;
    // The update clock's watchdog, then the histogram's frame edge.
    input_update_clock_frame(s.runtime_frame);
    input_instruction_histogram_boundary(uint32_t(s.runtime_frame));
    if (!s.capture) return next_word();
    // What the port delivered for the previous word, then the boundary,
    // then the next word as it is supplied.
    if (s.capture_frame > 0) {
        input_route_report_port_delivery(s.dualshock);
    }
    input_route_observer_boundary(s.capture_frame, s.runtime_frame);
    // Past the capture's last frame the pad keeps what it holds and no further route word is used
    // up.
    if (input_route_observer_terminal_frame()) return sio_get_pad_buttons_slot(0);
    // With the update clock on, the port reads a released pad at each frame
    // and the clock hands the route's words to the game at its polls.
    const uint16_t word = input_update_clock_enabled() ? (next_word(), uint16_t(0xFFFF)) : next_word();
    if (s.dualshock) {
        input_route_observer_source_frame(s.capture_frame + 1);
        input_route_observer_dualshock_input(word, s.sticks, s.analog);
    }
    else input_route_observer_input(word);
    ++s.capture_frame;
    return word;
}

int input_route_session_release_dualshock(uint16_t word) {
    RouteSession& s = route_session();
    // Returns 0 for any other kind of route, which tells the caller that the pad was not set.
    // `word` should be the one just returned by the override, since the sticks and the mode button
    // come from that same step.
    if (!s.loaded || !s.dualshock) return 0;
    sio_set_pad_state_slot(0, word);
    sio_set_pad_sticks(0, axis(s.sticks[1]), axis(s.sticks[0]), axis(s.sticks[3]), axis(s.sticks[2]));
    sio_set_pad_mode_button(0, s.analog ? 1 : 0);
    return 1;
}

int input_route_session_owns_ports(void) { return route_session().owns_ports ? 1 : 0; }

int input_route_session_release_port2(uint16_t* out) {
    RouteSession& s = route_session();
    if (!s.loaded || !s.two_port) return 0;
    if (out) *out = s.port2;
    return 1;
}

int input_route_session_port_count(void) {
    RouteSession& s = route_session();
    if (!s.present) return 0;
    // Routes without a declared port count, the two older formats among them, are reported as one
    // port.
    if (s.meta && s.meta->port_count) return s.meta->port_count;
    return 1;
}

int input_route_session_armed(void) { return route_session().owns_ports || route_session().present ? 1 : 0; }
int input_route_session_preserves_ports_on_refresh(void) { return input_route_session_armed(); }
int input_route_session_recording(void) { return 0; }

int input_route_session_record_begin(const char* path) {
    std::fprintf(stderr, "input route recording refused: recording needs the diagnostic product (%s)\n",
                 path ? path : "");
    return 0;
}

int input_route_session_request_marker(void) { return 0; }

int input_route_session_record_status(char* buffer, size_t size) {
    static const char text[] = "\"recording\":false";
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
    // Returns the full text length, 17, even when the buffer is missing or too short, so a caller
    // can learn the size first.
    return int(sizeof text - 1);
}

int input_route_session_verify_identity(int call_emulation, int boot_skip) {
    RouteSession& s = route_session();
    // A route without a recorded identity passes. One that has it is always refused here, and the
    // lines printed below show the pin and whichever other fields differ, to explain the refusal.
    if (!s.meta || !s.meta->identity_present) return 1;
    const RouteMeta& m = *s.meta;
    std::fprintf(stderr, "fennrel: input route refused: it was recorded on a different product\n");
    auto line = [](const char* field, const char* route, const char* product) {
        std::fprintf(stderr, "  %-10s route=%s  product=%s\n", field, route, product);
    };
    line("pin", m.pin, "(none: built outside a fennrel git checkout)");
    const std::string serial = replay_identity_disc_serial();
    if (serial != m.serial) line("disc", m.serial, serial.empty() ? "(none)" : serial.c_str());
    // The BIOS name as the identity keeps it.
    RouteIdentity id{};
    char reason[160] = {};
    const bool have = replay_identity_identity(&id, call_emulation, boot_skip, reason, sizeof reason);
    // If this run's identity cannot be worked out the name is left empty and prints as "(none)".
    // BIOS names are compared without regard to case.
    const char* bios = have ? id.bios : "";
    if (strcasecmp(bios, m.bios) != 0) line("bios", m.bios, *bios ? bios : "(none)");
    const char* boot = replay_boot_mode_name(call_emulation, boot_skip);
    if (std::strcmp(boot, m.boot_mode) != 0) line("boot", m.boot_mode, boot);
    uint32_t kind = 0;
    uint8_t digest[32];
    const std::string disc = replay_identity_disc_path();
    if (const char* failed = disc_digest_path(disc.c_str(), &kind, digest, 0)) {
        line("disc hash", "(recorded)", failed);
    } else if (kind != m.digest_kind) {
        char a[16], b[16];
        std::snprintf(a, sizeof a, "%s image", m.digest_kind == 1 ? "cue" : "file");
        std::snprintf(b, sizeof b, "%s image", kind == 1 ? "cue" : "file");
        line("disc hash", a, b);
    } else if (std::memcmp(digest, m.digest, 32) != 0) {
        char a[65], b[65];
        hex_of(m.digest, 32, a);
        hex_of(digest, 32, b);
        line("disc hash", a, b);
    }
    return 0;
}

int input_route_session_set_disc_roster(const char* const* paths, uint32_t count) {
    Roster& r = R();
    // The old roster is dropped first, so a refused list leaves an empty roster and not the
    // previous one. All paths are checked before the first is stored, so a partly filled roster
    // cannot occur. A count of 0 simply clears it.
    for (auto& p : r.paths) p.clear();
    r.count = 0;
    if (count == 0) return 1;
    if (count > 8 || !paths) return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!paths[i] || !*paths[i] || std::strlen(paths[i]) >= 4096) return 0;
    for (uint32_t i = 0; i < count; ++i) r.paths[i] = paths[i];
    r.count = count;
    return 1;
}

void input_route_session_set_event_executor(RouteEventExecutor executor) { R().executor = executor; }

int input_route_session_event_position(uint32_t* frame, uint32_t* ordinal) {
    const RouteSession& s = route_session();
    // Needs at least one boundary to have begun, otherwise input_frame - 1 would wrap. It also
    // returns 0 once every event has run.
    if (!s.active || !s.meta || s.input_frame == 0 || s.event_ordinal >= s.meta->event_count) return 0;
    if (frame) *frame = s.input_frame - 1;
    if (ordinal) *ordinal = s.event_ordinal;
    return 1;
}

int input_route_session_event_receipt(uint32_t kind, uint32_t disc, int32_t result, uint64_t runtime_frame,
                                      uint64_t cycle, const RouteLidState* before, const RouteLidState* after,
                                      const char* image_path, int32_t source_available, const char* reason) {
    // Without the full audit this succeeds and writes nothing, so an executor can call it
    // unconditionally. Under the audit, 0 means that the receipt could not be recorded.
    if (!env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) return 1;
    Roster& r = R();
    if (!r.log.is_open() && !receipts_open_path()) return 0;
    uint32_t frame = 0, ordinal = 0;
    if (!input_route_session_event_position(&frame, &ordinal)) return 0;
    const RouteLidState none{};
    if (!before) before = &none;
    if (!after) after = &none;
    char head[512];
    // Only the numbers are formatted into the fixed buffer, as their width is bounded. The path
    // and the reason can be of any length and are escaped straight into the string. The input
    // frame is the boundary plus one: boundary 41 is recorded as source_input_frame 42.
    std::snprintf(head, sizeof head,
                  "{\"source_input_frame\":%u,\"route_boundary\":%u,\"runtime_frame\":%llu,"
                  "\"phase\":\"before_next_input\",\"ordinal\":%u,\"event\":%u,\"disc_index\":%u,"
                  "\"cycle\":%llu,\"result\":%d,\"tray_open_before\":%u,\"tray_open_after\":%u,"
                  "\"media_ready_after\":%u,\"actual_sectors\":%u,\"actual_tracks\":%u,"
                  "\"actual_source_available\":%d,\"actual_bin_path\":\"",
                  frame + 1, frame, (unsigned long long)runtime_frame, ordinal, kind, disc, (unsigned long long)cycle,
                  int(result), before->lid_open, after->lid_open, after->disc_present, after->sectors, after->tracks,
                  int(source_available));
    std::string line = head;
    route_json_escape(line, image_path ? image_path : "");
    line += "\",\"reason\":\"";
    route_json_escape(line, reason ? reason : "");
    line += "\"}\n";
    return receipts_append(line) ? 1 : 0;
}

int input_route_session_checkpoint_get(RouteSessionCheckpoint* out) {
    const RouteSession& s = route_session();
    if (!out || !s.meta) return 0;
    out->active = s.active ? 1 : 0;
    out->owns_ports = s.owns_ports ? 1 : 0;
    out->present = s.present ? 1 : 0;
    out->input_frame = s.input_frame;
    out->marker_cursor = s.marker_cursor;
    out->event_ordinal = s.event_ordinal;
    out->all_matched = s.all_matched ? 1 : 0;
    out->exit_after_markers = s.exit_after_markers ? 1 : 0;
    return 1;
}

int input_route_session_checkpoint_validate(const RouteSessionCheckpoint* in) {
    return in && checkpoint_fits(*in) ? 1 : 0;
}

int input_route_session_checkpoint_restore(const RouteSessionCheckpoint* in, const char* text, size_t length) {
    // All checks come before any change, and the log is brought into line before the session is.
    // If the log fails, the cursor is still where it was.
    if (!in || !receipts_fit(*in, text, length)) return 0;
    Roster& r = R();
    if (env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) {
        if (r.log.is_open()) {
            // Back to an earlier point of this same run: the receipts of the
            // events after it go, as those events will run again.
            if (!r.log.cut_back(length)) return 0;
            r.log_text.resize(length);
        } else if (length > 0) {
            if (!receipts_open_path()) return 0;
            // A new run that picks up a saved state begins its log with the receipts the state
            // carried, so the log covers the route from its first event.
            if (!receipts_append(std::string(text, length))) return 0;
        }
    }
    RouteSession& s = route_session();
    // The port and exit flags are not copied, because the check above already proved them equal to
    // the session's.
    s.active = in->active != 0;
    s.input_frame = in->input_frame;
    s.event_ordinal = in->event_ordinal;
    s.marker_cursor = in->marker_cursor;
    s.all_matched = in->all_matched != 0;
    // The pad words follow the boundaries: one taken after each. The ports
    // hold the word of the state's frame again (the machine state does not
    // carry what the host put into the pads, and the guest may still read
    // them before the next frame's word).
    if (in->input_frame == 0) {
        seek_words(0);
    } else {
        // Goes back one word and takes it again. With input_frame 10, nine words are skipped and
        // the tenth is put into the pads, which leaves the cursor at the eleventh for the next
        // frame.
        seek_words(in->input_frame - 1);
        const uint16_t word = next_word();
        if (s.dualshock) {
            // Takes the same path as a normal frame, so the sticks get the same scaling and axis
            // order as they do in play.
            input_route_session_release_dualshock(word);
        } else if (s.owns_ports) {
            sio_set_pad_state_slot(0, word);
            sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
            sio_request_pad_type(0, 0);
            if (s.two_port) {
                sio_set_pad_state_slot(1, s.port2);
                sio_set_pad_sticks(1, 0x80, 0x80, 0x80, 0x80);
                sio_request_pad_type(1, 0);
            }
        }
    }
    return 1;
}

// Each receipt reaches the file in its own write; nothing waits in a buffer.
int input_route_session_checkpoint_flush(void) { return 1; }

const char* input_route_session_receipts_text(size_t* length) {
    const Roster& r = R();
    if (length) *length = r.log_text.size();
    return r.log_text.c_str();
}

// Reads a PSXRTI3 file into the caller's arrays without admitting it and returns null on success.
// The file stays open for the caller to close. A route that reads well but is refused afterwards
// has its meta zeroed, so it cannot be mistaken for a usable one.
const char* input_route_session_read_v3_any(FILE* f, RouteMeta* meta, RouteDigitalStep* digital, RouteStep* dualshock,
                                            RouteTwoPortStep* two_port) {
    if (!f || !meta) return "no file";
    // Markers and checkpoints go to tables of this read's own: an admitted
    // route's stay as they are.
    std::unique_ptr<RouteMarker[]> markers(new (std::nothrow) RouteMarker[ROUTE_MAX_MARKERS]);
    std::unique_ptr<RouteCheckpoint[]> checkpoints(new (std::nothrow) RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]);
    if (!markers || !checkpoints) return "out of memory";
    const char* why =
        input_route_v3_read_impl_capacity(f, meta, digital, dualshock, two_port, markers.get(), checkpoints.get());
    if (why) return why;
    if (meta->port_count == 2 && (meta->port1_device != 1 || meta->port2_device != 1)) {
        std::memset(meta, 0, sizeof *meta);
        return "route does not declare two digital pads";
    }
    if (meta->event_count) {
        std::memset(meta, 0, sizeof *meta);
        return "console events play only in a route named by PSX_INPUT_ROUTE_FILE";
    }
    return nullptr;
}

void input_route_session_reset_for_tests(void) {
    // The cursor callbacks go first, so that a machine state saved later does not ask a session
    // that is no longer there.
    boot_state_set_route_cursor_ops(nullptr);
    input_route_observer_reset_for_tests();
    input_update_clock_reset();
    input_instruction_histogram_reset();
    // Destroying and rebuilding in place frees the step arrays and restores every default while
    // references to the session keep the same address.
    route_session().~RouteSession();
    new (&route_session()) RouteSession();
    Roster& r = R();
    for (auto& p : r.paths) p.clear();
    r.count = 0;
    r.executor = nullptr;
    r.log.close();
    r.log_path.clear();
    r.log_text.clear();
}

}  // extern "C"
