/*
 * Hands out the words of a digital route one game update at a time. The route is unrolled to one
 * word a frame, and a single shared state counts how many of them the game has taken. Two hooks
 * drive that state: a port 1 poll picks the held word or the next one, and a guest store to the
 * input-update word confirms the pick. Configure must succeed before start, which opens the log
 * and arms both hooks, and the frame count has to be told before that frame's polls because the
 * decisions are compared by frame. Any disagreement marks the state failed, writes what is known
 * to the capture folder and ends the run through the failure function.
 */
#include "state/update_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "input/sio.h"
#include "state/route_files.h"
#include "state/route_observer.h"

// A named namespace: unity batches join this file with others.
namespace update_clock_impl {

// The limit counts decision lines after the heading line, and keeps the linear search made at each
// poll short.
constexpr uint32_t kMaxDecisions = 256;
constexpr uint32_t kHistory = 64;       // stores kept for the failure's access file
constexpr size_t kMaxFileBytes = 1u << 20;

// One measured line: at this frame the listed value replaces what the gate word would have
// decided.
struct Decision {
    uint32_t frame;
    uint32_t open;  // 0 closed, 1 open, 2 refresh start, 3 refresh end
};

struct Store {
    uint64_t frame, cycle;
    uint32_t address, old_value, value, width, pc;
};

// The whole state of the clock, so assigning a fresh Clock is a full reset. The log is a raw
// pointer that assignment neither closes nor frees, so it has to be deleted before the state is
// overwritten.
struct Clock {
    bool enabled = false, failed = false, started = false, pending = false;
    uint32_t n[12] = {};
    // One word a frame, with a cleared bit for a pressed button; 0xFFFF is all released.
    std::vector<uint16_t> words;
    // Also the index of the word the game holds now: at 5 the held word is words[5] and the next
    // on offer is words[6]. When it reaches words.size() the route is used up and polls answer
    // 0xFFFF.
    uint32_t accepted = 0;
    uint64_t last_accept_frame = 0, decision_frame = 0;
    bool decided = false;  // a decision frame is recorded
    // The word given at the latest decision, compared with the held word at the next one.
    uint16_t last_word = 0xFFFF;
    uint32_t refresh = 0;
    uint64_t refresh_frame = 0;
    // One byte of 0 or 1 for each word, or empty when no contexts were given; a refresh may start
    // only where the held and the next word both have 0.
    std::vector<uint8_t> contexts;
    bool protect = false;
    uint16_t protected_mask = 0;
    bool predictor = false, guard = false;
    uint32_t guard_address[4] = {};
    // The guard's observations: the u16 at guard addresses 1 and 2 (low
    // half) at the last acceptance and now; the flag bytes at 3 and 4.
    uint16_t guard_at_accept[2] = {};
    std::vector<Decision> decisions;
    uint64_t frame = 0;
    RouteLineLog* log = nullptr;
    std::string dir;
    Store history[kHistory] = {};
    // Counts every watched store and is not capped at the ring size; the slot is this count modulo
    // kHistory.
    uint64_t history_count = 0;
    std::string refusal;
};

// Made at first use and never destroyed, so hooks that still run while the process exits find it
// intact.
Clock& C() {
    static Clock* c = new Clock();
    return *c;
}

// Null means the default end of the run. It stands outside Clock, so a reset leaves it as it was.
UpdateClockFailFn g_fail_fn = nullptr;

// Puts the value together lowest byte first and masks the address of each byte, so a read near the
// top of RAM wraps instead of running past the buffer.
uint32_t ram_u32(uint32_t address) {
    if (!g_psx_ram) return 0;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(g_psx_ram[(address + k) & g_psx_ram_mask]) << (8 * k);
    return v;
}
uint16_t ram_u16(uint32_t address) { return uint16_t(ram_u32(address)); }
uint8_t ram_u8(uint32_t address) { return g_psx_ram ? g_psx_ram[address & g_psx_ram_mask] : 0; }

// Always returns false, so a bool function can return it directly; functions returning int write
// "refuse(...), 0" to keep the reason and give 0.
bool refuse(const std::string& why) {
    C().refusal = why;
    return false;
}

// An unsigned number that begins with a digit: decimal, 0x hexadecimal or
// 0-prefixed octal, at most 0xFFFFFFFF; `end` gets what follows it.
bool parse_number(const char* p, uint32_t* out, const char** end) {
    if (*p < '0' || *p > '9') return false;
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 is not skipped, so a plain "0" still has a digit to read and gives 0;
        // "010" gives 8.
        base = 8;
    }
    uint64_t v = 0;
    const char* start = p;
    for (;; ++p) {
        uint32_t d;
        if (*p >= '0' && *p <= '9') d = uint32_t(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = uint32_t(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = uint32_t(*p - 'A' + 10);
        else break;
        // Only octal gets here with a digit too large, as in "09"; the number is refused rather
        // than cut off at the 9.
        if (d >= base) return false;
        v = v * base + d;
        // Checked after each digit, so the 64-bit sum stays far from wrapping however long the
        // text is.
        if (v > 0xFFFFFFFFu) return false;
    }
    if (p == start) return false;  // "0x" alone
    *out = uint32_t(v);
    *end = p;
    return true;
}

// `count` numbers separated by single commas and nothing after.
bool parse_list(const char* text, uint32_t* out, uint32_t count) {
    const char* p = text;
    for (uint32_t i = 0; i < count; ++i) {
        if (!parse_number(p, &out[i], &p)) return false;
        // A comma is asked for only between numbers, so a trailing comma is left over and fails
        // the end check below.
        if (i + 1 < count) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

// Returns null when all checks hold, else the text of the first that fails. The messages count
// from 1 while the array counts from 0, so "number 8" is n[7].
const char* check_numbers(const uint32_t* n) {
    // The ceiling leaves room for a four-byte read: from 0x1FFFFC the last byte read is 0x1FFFFF.
    auto even_ram = [](uint32_t v) { return (v & 1) == 0 && v <= 0x1FFFFC; };
    if (!even_ram(n[0])) return "number 1 (input-update word) must be even and at most 0x1FFFFC";
    if (n[1] & 3) return "number 2 must be a multiple of 4";
    if (n[2] & 3) return "number 3 must be a multiple of 4";
    if ((n[3] & 3) || n[3] > 0x1FFFFC) return "number 4 (gate word) must be a multiple of 4 and at most 0x1FFFFC";
    if (!even_ram(n[4])) return "number 5 must be even and at most 0x1FFFFC";
    if (!even_ram(n[5])) return "number 6 must be even and at most 0x1FFFFC";
    if (n[6] > 0xFFFF) return "number 7 must be at most 0xFFFF";
    if (n[7] < 1 || n[7] > 60000) return "number 8 (last frame) must be 1 to 60000";
    // Keeps the watchdog at or before the last frame; the frame check relies on this order.
    if (n[8] < 1 || n[8] > n[7]) return "number 9 (watchdog frame) must be 1 to number 8";
    if (n[9] > 31) return "number 10 must be at most 31";
    return nullptr;
}

// A whole regular file of at most kMaxFileBytes (never a device or a pipe).
bool read_small_file(const char* path, std::string* out, std::string* why) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe; the
    // regular-file check then turns the pipe away.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // Asks about the open descriptor and not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = "not a regular file";
        return false;
    }
    if (st.st_size < 0 || size_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        *why = "larger than 1 MiB";
        return false;
    }
    out->assign(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t r = ::read(fd, out->data() + got, out->size() - got);
        // A signal may interrupt the read before any byte arrives; that is tried again, while end
        // of file or a real error leaves the loop and shows up as a short read.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    ::close(fd);
    if (got != out->size()) {
        *why = "short read";
        return false;
    }
    return true;
}

// Needs c.words filled in first, since the file must have exactly one byte for each route word: a
// route of 600 words takes 12 + 600 = 612 bytes.
bool read_contexts(const char* path) {
    Clock& c = C();
    std::string bytes, why;
    if (!read_small_file(path, &bytes, &why)) return refuse("PSX_INPUT_UPDATE_CONTEXTS " + why);
    const uint32_t n = uint32_t(c.words.size());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "PSXCTX1\0", 8) != 0)
        return refuse("PSX_INPUT_UPDATE_CONTEXTS is not a PSXCTX1 file");
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    // The count is stored lowest byte first and is built byte by byte, so the host's byte order
    // and alignment don't matter.
    const uint32_t count = uint32_t(b[8]) | uint32_t(b[9]) << 8 | uint32_t(b[10]) << 16 | uint32_t(b[11]) << 24;
    if (count != n) return refuse("PSX_INPUT_UPDATE_CONTEXTS count differs from the route's frames");
    if (bytes.size() != 12 + size_t(n)) return refuse("PSX_INPUT_UPDATE_CONTEXTS length differs from its count");
    if (!input_update_set_contexts(b + 12, n)) return refuse("PSX_INPUT_UPDATE_CONTEXTS holds a byte other than 0 or 1, "
                                                              "or its first two bytes are not 0");
    return true;
}

// Needs number 8 and the guard setting in place, as both decide which lines are allowed. Lines are
// checked one by one first, and the pairing of refresh starts and ends afterwards over the full
// list.
bool read_decisions(const char* path) {
    Clock& c = C();
    std::string text, why;
    if (!read_small_file(path, &text, &why)) return refuse("PSX_INPUT_UPDATE_DECISIONS " + why);
    size_t at = 0;
    auto next_line = [&](std::string* line) {
        // A last line without a line feed still counts, and a final line feed adds no empty line.
        // An empty line in between is returned and then fails as not being two numbers.
        if (at >= text.size()) return false;
        const size_t nl = text.find('\n', at);
        *line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        return true;
    };
    std::string line;
    if (!next_line(&line)) return refuse("PSX_INPUT_UPDATE_DECISIONS is empty");
    int version = 0;
    if (line == "PSX-UPDATE-DECISIONS1") version = 1;
    else if (line == "PSX-UPDATE-DECISIONS2") version = 2;
    else return refuse("PSX_INPUT_UPDATE_DECISIONS first line is not PSX-UPDATE-DECISIONS1 or 2");
    uint32_t previous = 0, number = 1;
    while (next_line(&line)) {
        ++number;
        const std::string where = " (line " + std::to_string(number) + ")";
        if (c.decisions.size() >= kMaxDecisions) return refuse("PSX_INPUT_UPDATE_DECISIONS holds more than 256 lines");
        uint32_t frame = 0, open = 0;
        const char* p = line.c_str();
        // Plain decimal, unlike parse_number: "010" is 10 here and not 8.
        auto decimal = [&](uint32_t* v) {
            if (*p < '0' || *p > '9') return false;
            uint64_t x = 0;
            while (*p >= '0' && *p <= '9') {
                x = x * 10 + uint64_t(*p++ - '0');
                if (x > 0xFFFFFFFFu) return false;
            }
            *v = uint32_t(x);
            return true;
        };
        bool ok = decimal(&frame) && (*p == ' ' || *p == '\t');
        while (ok && (*p == ' ' || *p == '\t')) ++p;
        // Nothing may follow the second number, so a trailing space or carriage return refuses the
        // line.
        ok = ok && decimal(&open) && *p == '\0';
        if (!ok) return refuse("PSX_INPUT_UPDATE_DECISIONS line is not two numbers" + where);
        // Strictly rising frames mean at most one decision for a frame, so the search by frame has
        // a single answer.
        if (frame < 1 || frame <= previous || frame > c.n[7])
            return refuse("PSX_INPUT_UPDATE_DECISIONS frames must rise from 1 up to number 8" + where);
        if (open > (version == 2 ? 3u : 1u)) return refuse("PSX_INPUT_UPDATE_DECISIONS decision out of range" + where);
        previous = frame;
        c.decisions.push_back({frame, open});
    }
    for (size_t i = 0; i < c.decisions.size(); ++i) {
        const Decision& d = c.decisions[i];
        if (!c.guard && d.open > 1)
            return refuse("PSX_INPUT_UPDATE_DECISIONS refresh decisions need PSX_INPUT_UPDATE_REFRESH_GUARD");
        // A refresh takes two neighbouring frames: a 2 at frame 120 must have a 3 at frame 121 as
        // the very next entry.
        if (d.open == 2 && (i + 1 >= c.decisions.size() || c.decisions[i + 1].open != 3 ||
                            c.decisions[i + 1].frame != d.frame + 1))
            return refuse("PSX_INPUT_UPDATE_DECISIONS refresh start not followed by its end at the next frame");
        if (d.open == 3 && (i == 0 || c.decisions[i - 1].open != 2))
            return refuse("PSX_INPUT_UPDATE_DECISIONS refresh end without its start");
    }
    return true;
}

// Null when the list says nothing about this frame, and the gate word then decides.
const Decision* measured(uint64_t frame) {
    for (const Decision& d : C().decisions)
        if (d.frame == frame) return &d;
    return nullptr;
}

void log_line(const std::string& line);

[[noreturn]] void end_failed(const char* reason) {
    std::fprintf(stderr, "accepted-update replay failed: %s\n", reason);
    input_route_observer_end_run("input_update_clock_failed", 4);
}

// The latest guest stores to the watched addresses as JSON Lines.
void write_access_file() {
    Clock& c = C();
    if (c.dir.empty()) return;
    std::string text;
    char line[256];
    // After 100 stores the ring holds numbers 36 to 99, so writing starts at 36 and goes oldest
    // first; "seq" keeps the overall number.
    const uint64_t first = c.history_count > kHistory ? c.history_count - kHistory : 0;
    for (uint64_t s = first; s < c.history_count; ++s) {
        const Store& h = c.history[s % kHistory];
        std::snprintf(line, sizeof line,
                      "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"address\":\"0x%06X\",\"width\":%u,"
                      "\"old\":\"0x%08X\",\"value\":\"0x%08X\",\"pc\":\"0x%08X\"}\n",
                      (unsigned long long)s, (unsigned long long)h.frame, (unsigned long long)h.cycle, h.address,
                      h.width, h.old_value, h.value, h.pc);
        text += line;
    }
    const std::string path = route_capture_path(c.dir.c_str(), "update-failure-access.jsonl");
    if (path.empty() || !route_file_put(path, text.data(), text.size(), 0644, true))
        std::fprintf(stderr, "accepted-update replay: cannot write update-failure-access.jsonl: %s\n",
                     std::strerror(errno));
}

// Sets the failed flag before anything else, so later polls and stores stop moving the clock. It
// returns only when a failure function was put in, so callers must still give a value afterwards.
void update_fail(const char* reason) {
    Clock& c = C();
    c.failed = true;
    // Appends directly and not through log_line, which answers a failed append by calling this
    // function again.
    if (c.log && c.log->is_open()) {
        std::string line = "{\"kind\":\"failure\",\"frame\":" + std::to_string(c.frame) +
                           ",\"accepted\":" + std::to_string(c.accepted) + ",\"reason\":\"";
        route_json_escape(line, reason);
        line += "\"}\n";
        c.log->append(line);  // failing already: a lost line changes nothing
    }
    write_access_file();
    if (g_fail_fn) {
        g_fail_fn(reason);
        return;
    }
    end_failed(reason);
}

// Does nothing while no log is open. A line that cannot be written fails the run, so callers must
// look at c.failed afterwards.
void log_line(const std::string& line) {
    Clock& c = C();
    if (!c.log || !c.log->is_open()) return;
    if (!c.log->append(line)) update_fail("log flush");
}

// The checks a pending decision makes before the next: the word the game
// was offered is the one it has now (it accepted it, or it was offered the
// word it had), and decisions move forward a frame at a time at least.
bool pending_checks_hold(uint64_t frame) {
    const Clock& c = C();
    // Example: with A = 5 the game was offered words[6]. If it took the word, A is 6 and nothing
    // is pending. If it did not, the decision is still pending and this passes only when words[6]
    // equals words[5], where the missed update makes no difference to the input.
    if (c.pending && c.last_word != c.words[c.accepted]) return false;
    // Equal frames fail too, so once the clock runs a second decision in one frame is an
    // inconsistency.
    if (c.decided && c.decision_frame >= frame) return false;
    return true;
}

// Past the end the pad is released: the last acceptance is made on an offered 0xFFFF, which takes
// A from n - 1 to n.
uint16_t word_at(uint32_t i) {
    const Clock& c = C();
    return i < c.words.size() ? c.words[i] : uint16_t(0xFFFF);
}

// The pending decision at the failure, then the failure itself.
uint16_t phase_mismatch() {
    Clock& c = C();
    c.failed = true;
    if (c.pending)
        log_line("{\"kind\":\"decision_failure\",\"decision_frame\":" + std::to_string(c.decision_frame) +
                 ",\"observed_open\":0,\"accepted\":" + std::to_string(c.accepted) + "}\n");
    update_fail("poll/acceptance phase mismatch");
    return 0xFFFF;
}

// Both ranges leave out their end. A one-byte store at 0x1001 touches the halfword at 0x1000; a
// four-byte store at 0x0FFC ends just before it and does not.
bool overlaps(uint32_t p, uint32_t width, uint32_t address, uint32_t size) {
    return p < address + size && address < p + width;
}


extern "C" {

// C linkage makes these the same functions the header declares outside the namespace. The returned
// pointer looks into the stored reason, so it should be used before the next call that changes it.
const char* input_update_clock_refusal(void) { return C().refusal.c_str(); }
int input_update_clock_enabled(void) { return C().enabled ? 1 : 0; }
uint32_t input_update_clock_last_frame(void) { return C().n[7]; }

int input_update_clock_configure(const RouteDigitalStep* steps, uint32_t step_count, uint32_t frame_count) {
    Clock& c = C();
    c.refusal.clear();
    const char* clock_numbers = std::getenv("PSX_INPUT_UPDATE_CLOCK");
    if (!clock_numbers) {
        // A dependent switch without the clock is refused rather than ignored, so a forgotten
        // clock setting does not pass unnoticed.
        for (const char* other : {"PSX_INPUT_UPDATE_CONTEXTS", "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK",
                                  "PSX_INPUT_UPDATE_PREDICTOR", "PSX_INPUT_UPDATE_REFRESH_GUARD",
                                  "PSX_INPUT_UPDATE_DECISIONS"})
            if (std::getenv(other)) return refuse(std::string(other) + " needs PSX_INPUT_UPDATE_CLOCK"), 0;
        return 1;
    }
    if (c.enabled || c.started || c.failed) return refuse("the accepted-update clock is already configured"), 0;
    uint32_t n[12];
    if (!parse_list(clock_numbers, n, 12))
        return refuse("PSX_INPUT_UPDATE_CLOCK must be twelve unsigned numbers separated by single commas"), 0;
    if (const char* why = check_numbers(n)) return refuse(std::string("PSX_INPUT_UPDATE_CLOCK ") + why), 0;
    // The steps, one word a frame.
    std::vector<uint16_t> words;
    // Steps are unrolled and cut at frame_count: 0xFFFF for 2 and 0xBFFF for 3 with four frames
    // give FFFF, FFFF, BFFF, BFFF.
    words.reserve(frame_count);
    for (uint32_t i = 0; i < step_count && words.size() < frame_count; ++i)
        for (uint32_t k = 0; k < steps[i].count && words.size() < frame_count; ++k) words.push_back(steps[i].buttons);
    if (words.size() < 2) return refuse("the accepted-update clock needs a route of two frames or more"), 0;
    // Polls before the clock starts answer 0xFFFF, and words[0] counts as held from the start
    // without being offered, so a press there would never be delivered as a new word.
    if (words[0] != 0xFFFF || words[1] != 0xFFFF)
        return refuse("the accepted-update clock needs the route's first two frames released (0xFFFF)"), 0;
    Clock fresh;
    std::memcpy(fresh.n, n, sizeof n);
    fresh.words = std::move(words);
    // The shared state is filled before the other switches are read, because their readers take
    // the words, the numbers and the guard setting from it. It stays disabled until all of them
    // pass.
    c = std::move(fresh);
    auto fail = [&](void) {
        // The reason is copied out first, since clearing the half-built state would wipe it as
        // well.
        const std::string why = c.refusal;
        c = Clock();
        c.refusal = why;
        return 0;
    };
    if (const char* path = std::getenv("PSX_INPUT_UPDATE_CONTEXTS"); path && !read_contexts(path)) return fail();
    if (const char* mask = std::getenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK")) {
        uint32_t v = 0;
        const char* end = nullptr;
        if (c.contexts.empty()) return refuse("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK needs PSX_INPUT_UPDATE_CONTEXTS"), fail();
        if (!parse_number(mask, &v, &end) || *end || v < 1 || v > 0xFFFF)
            return refuse("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK must be a number 1 to 0xFFFF"), fail();
        c.protect = true;
        c.protected_mask = uint16_t(v);
    }
    if (const char* p = std::getenv("PSX_INPUT_UPDATE_PREDICTOR")) {
        if (std::strcmp(p, "previous-accept") != 0)
            return refuse("PSX_INPUT_UPDATE_PREDICTOR must be previous-accept"), fail();
        c.predictor = true;
    }
    if (const char* g = std::getenv("PSX_INPUT_UPDATE_REFRESH_GUARD")) {
        // The chain guard, mask, contexts ensures that a refresh start, which needs the guard,
        // finds both a mask and a context for each word.
        if (!c.protect) return refuse("PSX_INPUT_UPDATE_REFRESH_GUARD needs PSX_INPUT_UPDATE_PROTECTED_RAW_MASK"), fail();
        uint32_t a[4];
        if (!parse_list(g, a, 4) || (a[0] & 1) || a[0] > 0x1FFFFE || (a[1] & 3) || a[1] > 0x1FFFFC || (a[2] & 1) ||
            a[2] > 0x1FFFFE || (a[3] & 1) || a[3] > 0x1FFFFE)
            return refuse("PSX_INPUT_UPDATE_REFRESH_GUARD must be four addresses: even, a multiple of 4, even, even"),
                   fail();
        c.guard = true;
        std::memcpy(c.guard_address, a, sizeof a);
    }
    if (const char* path = std::getenv("PSX_INPUT_UPDATE_DECISIONS"); path && !read_decisions(path)) return fail();
    if (std::getenv("PSX_INPUT_UPDATE_CONTEXTS") && c.contexts.empty()) return fail();
    c.enabled = true;
    return 1;
}

// The log is opened before the hooks go in, so the first poll already has somewhere to write. The
// log belongs to the state from here until reset deletes it.
int input_update_clock_start(const char* dir) {
    Clock& c = C();
    if (!c.enabled) return 1;
    if (!dir || !*dir) return refuse("the accepted-update clock needs PSX_INPUT_ROUTE_CAPTURE_DIR"), 0;
    const std::string path = route_capture_path(dir, "update-clock.jsonl");
    auto* log = new RouteLineLog();
    if (path.empty() || !log->create(path, 0644)) {
        delete log;
        return refuse(std::string("cannot create update-clock.jsonl in the capture folder: ") + std::strerror(errno)), 0;
    }
    c.log = log;
    c.dir = dir;
    sio_set_pad_poll_filter(input_update_clock_poll);
    psx_store_watch_install(input_update_clock_note_store);
    return 1;
}

void input_update_clock_frame(uint64_t frame) {
    Clock& c = C();
    c.frame = frame;
    if (!c.enabled || c.failed) return;
    // With the watchdog at 600, frame 600 passes and 601 fails if words are left. This also
    // catches a game that never stores to the update word, since A then stays 0.
    if (c.accepted < c.words.size() && (frame > c.n[7] || frame > c.n[8])) update_fail("accepted-update watchdog");
}

int input_update_set_contexts(const uint8_t* bytes, uint32_t count) {
    Clock& c = C();
    // Contexts are fixed once the clock runs, and the first two must be 0, matching the two
    // released words every route begins with.
    if (c.started || c.failed || count != c.words.size() || count < 2 || bytes[0] != 0 || bytes[1] != 0) return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] > 1) return 0;
    c.contexts.assign(bytes, bytes + count);
    return 1;
}

// Before the clock starts and after the last word it succeeds with 0xFFFF and records no decision.
int input_update_poll(uint32_t frame, int open, uint16_t* out) {
    Clock& c = C();
    *out = 0xFFFF;
    if (c.failed) return 0;
    if (!c.started || c.accepted >= c.words.size()) return 1;
    if (!pending_checks_hold(frame)) {
        c.failed = true;
        return 0;
    }
    c.decision_frame = frame;
    c.decided = true;
    c.pending = open != 0;
    c.last_word = word_at(c.accepted + (open ? 1 : 0));
    *out = c.last_word;
    return 1;
}

uint16_t input_update_clock_poll(uint32_t port, uint16_t word, int non_digital) {
    Clock& c = C();
    if (port != 0 || !c.enabled) return word;
    if (c.failed) return 0xFFFF;
    if (non_digital) {
        update_fail("non-digital P1 poll");
        return 0xFFFF;
    }
    const uint64_t f = c.frame;
    const uint32_t gate = ram_u32(c.n[3]);
    // Gate 0 means open. With the predictor, gate 1 also counts as open in the frame right after
    // an acceptance: accepted at 100, open at 101, closed again at 102 unless the gate is 0.
    uint32_t d = gate == 0 || (c.predictor && gate == 1 && c.started && f == c.last_accept_frame + 1) ? 1 : 0;
    const Decision* m = measured(f);
    if (m) d = m->open;
    const uint32_t n = uint32_t(c.words.size());
    uint16_t w = 0xFFFF;
    // A completed refresh is over: the next decisions run as before it. (Left
    // at "completed", every decision after a refresh would fail.)
    if (c.refresh == 3 && d != 3) c.refresh = 0;
    if (d == 3) {
        // The end needs the refresh to have been seen, which only a store to the update word after
        // its start brings about, and must fall on the very next frame.
        if (c.refresh != 2 || f != c.refresh_frame + 1) return phase_mismatch();
        if (c.started && c.accepted < n) {
            if (!pending_checks_hold(f)) return phase_mismatch();
            c.decision_frame = f;
            c.decided = true;
            c.pending = false;
            w = c.last_word = c.words[c.accepted];
        }
        c.refresh = 3;
    } else if (d == 2) {
        if (c.refresh != 0 || !c.started || !c.protect) return phase_mismatch();
        // A refresh may start only while the held word is fully released and another word follows;
        // the length test comes first because the later ones index the next word.
        if (c.accepted + 1 >= n || c.words[c.accepted] != 0xFFFF || c.contexts[c.accepted] != 0 ||
            c.contexts[c.accepted + 1] != 0)
            return phase_mismatch();
        const uint16_t now[2] = {ram_u16(c.guard_address[0]), ram_u16(c.guard_address[1])};
        // Collects each bit in which either guard halfword differs from its value at the last
        // acceptance.
        const uint16_t e = uint16_t((now[0] ^ c.guard_at_accept[0]) | (now[1] ^ c.guard_at_accept[1]));
        // Fails when the next word presses a protected button and a protected bit has changed.
        // With mask 0x4000 and next word 0xBFFF, a change of 0x4000 fails here, while a change of
        // 0x0001 goes on to the flag check.
        if ((c.protected_mask & ~c.words[c.accepted + 1] & 0xFFFF) && (c.protected_mask & e)) return phase_mismatch();
        // Any change at all is accepted only while the third guard address holds byte 0 and the
        // fourth holds byte 1.
        if (e && (ram_u8(c.guard_address[2]) != 0 || ram_u8(c.guard_address[3]) != 1)) return phase_mismatch();
        // Decided as closed: the held word is repeated and nothing is pending, so the store that
        // follows marks the refresh as seen and does not raise A.
        if (!input_update_poll(uint32_t(f), 0, &w)) return phase_mismatch();
        c.refresh = 1;
        c.refresh_frame = f;
    } else {
        // A started refresh must be finished by its end decision; an ordinary decision in between
        // fails.
        if (c.refresh != 0) return phase_mismatch();
        if (c.started && c.accepted < n) {
            if (!pending_checks_hold(f)) return phase_mismatch();
            c.decision_frame = f;
            c.decided = true;
            c.pending = d != 0;
            w = c.last_word = word_at(c.accepted + d);
        }
    }
    log_line("{\"kind\":\"poll\",\"frame\":" + std::to_string(f) + ",\"accepted\":" + std::to_string(c.accepted) +
             ",\"gate\":" + std::to_string(gate) + ",\"word\":" + std::to_string(w) + "}\n");
    if (m) log_line("{\"kind\":\"measured_decision\",\"frame\":" + std::to_string(f) + ",\"open\":" +
                    std::to_string(m->open) + "}\n");
    // Writing the log may itself have failed the clock, and the answer is then a released pad.
    return c.failed ? 0xFFFF : w;
}

// Runs before the store reaches RAM. Watched stores are recorded first, even after a failure, and
// only those touching the update word can move the clock.
void input_update_clock_note_store(uint32_t physical_address, uint32_t old_value, uint32_t value, uint32_t width) {
    Clock& c = C();
    if (!c.enabled) return;
    // Brings mirrored addresses down to the 2 MiB range in which the watched addresses are given.
    const uint32_t p = physical_address & 0x1FFFFF;
    const bool update = overlaps(p, width, c.n[0], 2);
    bool watched = update || overlaps(p, width, c.n[3], 4) || overlaps(p, width, c.n[4], 2) ||
                   overlaps(p, width, c.n[5], 2);
    if (c.guard)
        for (uint32_t k = 0; k < 4; ++k) watched = watched || overlaps(p, width, c.guard_address[k], k == 1 ? 4 : 2);
    if (!watched) return;
    Store& h = c.history[c.history_count++ % kHistory];
    h = Store{c.frame, psx_get_cycle_count(), p, old_value, value, width, g_debug_last_store_pc};
    if (!update || c.failed) return;
    // The order matters: the first store only starts the clock, a store during a refresh only
    // marks it, and one with nothing pending changes nothing. Each offered word is therefore
    // accepted at most once, however often the game writes.
    if (!c.started) {
        c.started = true;
    } else if (c.refresh == 1) {
        c.refresh = 2;
    } else if (c.pending) {
        ++c.accepted;
        c.last_accept_frame = c.frame;
        c.pending = false;
        // The guard's observations start over at each acceptance (the store
        // itself lands after this note: guard words it touches are read
        // at the next poll all the same).
        if (c.guard) {
            c.guard_at_accept[0] = ram_u16(c.guard_address[0]);
            c.guard_at_accept[1] = ram_u16(c.guard_address[1]);
        }
    }
}

void input_update_clock_view(UpdateClockView* out) {
    const Clock& c = C();
    *out = UpdateClockView{c.enabled, c.failed, c.started, c.pending, c.accepted, uint32_t(c.words.size()),
                           c.refresh, c.last_accept_frame, c.decision_frame, c.refresh_frame, c.last_word};
}

void input_update_clock_set_fail(UpdateClockFailFn fn) { g_fail_fn = fn; }

// The hooks come out before the log is deleted, so no poll or store can reach a log that is gone.
void input_update_clock_reset(void) {
    Clock& c = C();
    if (c.enabled) {
        sio_set_pad_poll_filter(nullptr);
        psx_store_watch_install(nullptr);
    }
    delete c.log;
    c = Clock();
}
}

}  // namespace update_clock_impl
