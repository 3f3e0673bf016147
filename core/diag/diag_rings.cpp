/*
 * Records what the guest program does around dispatch and return, and hands the records to debug
 * readers as copies, counts or JSON text. Most recorders stamp an entry with a running sequence
 * number, store it at that number modulo the ring size and then advance the counter, so one
 * counter serves as total, next sequence and write position. The crossing probe also keeps live
 * state between calls: it pairs entries with returns, rolls counts up per frame and can halt the
 * core past a threshold. Its settings and watch list load from the environment on first use unless
 * a setter came first. Nothing here takes a lock.
 */
#include "core/diag/diag_rings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/diag/ring_read.h"
#include "core/dispatch/scheduler.h"
#include "core/hooks.h"

extern "C" {
// Weak, so a program that links no definition still links; the symbol's address is then null and
// has to be tested before the value is read.
extern uint64_t s_frame_count __attribute__((weak));

PsxPublishRecord g_publish_ring[PSX_PUBLISH_RING_SIZE];
// Sequence the next record will get. The newest record is therefore at g_publish_seq - 1, and 0
// means nothing has been published.
uint64_t g_publish_seq = 0;

// This log and the two below hold one record each, the latest; their sequence counters tell a
// reader how many came before it.
PsxInsnLogRecord g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq = 0;
PsxDirtyBlockLogRecord g_dirty_ram_block_log;
uint64_t g_dirty_ram_block_log_seq = 0;
PsxDirtyFlowLogRecord g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq = 0;
uint32_t g_dirty_ram_logs_wanted = 0;
// Nonzero stops dirty_ram_log_marker, its sequence included; the block and flow logs don't look at
// it.
uint32_t g_insn_log_frozen = 0;
}

namespace {

// Drops the three segment bits, so 0x80010000 and 0xA0010000 both compare as 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// Bounded text output into the caller's buffer. A piece that does not fit
// is dropped whole, so the text never ends in half a value.
struct Out {
    char* buf;
    size_t size;
    size_t len = 0;

    // Counts the byte for the terminator too: a room of 10 takes at most 9 characters.
    size_t room() const { return size > len ? size - len : 0; }
    bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (room() == 0) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, room(), fmt, ap);
        va_end(ap);
        // vsnprintf answers the length it wanted, so n >= room means the piece was cut. Putting
        // the terminator back at len removes the part already written, and a shorter piece may
        // still fit later.
        if (n < 0 || size_t(n) >= room()) {
            buf[len] = '\0';
            return false;
        }
        len += size_t(n);
        return true;
    }
};

// Follows two guest pointers: the word at 0x108 gives the process block, whose first word is the
// current thread block. Answers 0 if either read fails or the first pointer is null.
uint32_t current_tcb() {
    uint32_t pcb = 0, tcb = 0;
    if (!psx_peek_word(0x108u, &pcb) || pcb == 0) return 0;
    if (!psx_peek_word(pcb, &tcb)) return 0;
    return tcb;
}

// ---- Segment misses
PsxSegmentMissRecord s_miss_ring[PSX_SEGMENT_MISS_RING_SIZE];
uint64_t s_miss_total = 0;
PsxSegmentMissUnique s_miss_unique[PSX_SEGMENT_MISS_UNIQUE_SIZE];
uint32_t s_miss_distinct = 0;

// Open-addressed table keyed by address, with linear probing from address / 4, so neighbouring
// instructions start in neighbouring slots. Address 0 marks a free slot and so can't be stored
// itself. A repeat only raises the count; home and kind stay as first seen. Once the table is
// full, a new address is left out here, though the ring still gets it.
void miss_unique_update(uint32_t address, uint32_t home, uint32_t kind) {
    if (address == 0) return;
    for (uint32_t i = 0; i < PSX_SEGMENT_MISS_UNIQUE_SIZE; ++i) {
        PsxSegmentMissUnique& u = s_miss_unique[((address >> 2) + i) % PSX_SEGMENT_MISS_UNIQUE_SIZE];
        if (u.address == address) {
            ++u.count;
            return;
        }
        if (u.address == 0) {
            u = PsxSegmentMissUnique{address, home, kind, 0, 1};
            ++s_miss_distinct;
            return;
        }
    }
}

// ---- Crossing probe
uint32_t s_xp_watch[PSX_XPROBE_MAX_WATCH];
// The entries are physical addresses, so a target must be masked before it is compared with them.
uint32_t s_xp_watch_count = 0;
bool s_xp_watch_loaded = false;
bool s_xp_settings_loaded = false;
// Thresholds, trip state, live depth and the two ring sequences in one record, which
// dirty_ram_xprobe_state copies out whole.
PsxXprobeState s_xp{};
PsxXprobeSummary s_xp_summary[PSX_XPROBE_SUMMARY_SIZE];
PsxXprobeDetail s_xp_detail[PSX_XPROBE_DETAIL_SIZE];
bool s_xp_frame_open = false;
uint32_t s_xp_cur_frame = 0;
uint32_t s_xp_cur_count = 0;
uint32_t s_xp_cur_max_depth = 0;
uint64_t s_xp_cur_first_cycle = 0;
uint64_t s_xp_cur_last_cycle = 0;
// Host stack address taken at the outermost crossing; the stack threshold measures from here.
uintptr_t s_xp_stack_base = 0;

const char kXprobeTripMessage[] =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
    "\xE2\x80\x94 see xprobe rings)";

// A number switch read whole: unset or empty is 0 (off); a value that is not
// a whole 32-bit number is named and the switch stays off.
uint32_t env_u32(const char* name) {
    const char* v = psx_getenv(name);
    if (!v || !*v) return 0;
    uint32_t out = 0;
    if (psx_env_word_u32(v, &out)) return out;
    std::fprintf(stderr, "fennrel: %s=%s ignored (expected a whole 32-bit number)\n", name, v);
    return 0;
}

// The flag goes up before the reads, so the environment is consulted once, and not at all if
// dirty_ram_xprobe_arm ran first.
void xp_load_settings() {
    if (s_xp_settings_loaded) return;
    s_xp_settings_loaded = true;
    s_xp.frame_trip = env_u32("PSX_XPROBE_FRAME_TRIP");
    s_xp.stk_kb_trip = env_u32("PSX_XPROBE_STK_KB");
    s_xp.warmup = env_u32("PSX_XPROBE_WARMUP");
}

// The addresses of a watch list into `list`, their count the result; `bad`
// gets each word that is not a 32-bit address (its start and length, and
// false) or that comes after the list is full (true).
template <typename Bad>
uint32_t xp_read_watch(const char* text, uint32_t (&list)[PSX_XPROBE_MAX_WATCH], Bad&& bad) {
    // A word is checked as a number before the list is checked for space, so a malformed word
    // after the list is full is still reported as malformed. Duplicates are kept and each takes a
    // place.
    uint32_t count = 0;
    psx_env_for_each_word(
        text,
        [&](const char* word) {
            uint32_t v = 0;
            if (!psx_env_word_u32(word, &v)) bad(word, std::strlen(word), false);
            else if (count == PSX_XPROBE_MAX_WATCH) bad(word, std::strlen(word), true);
            else list[count++] = v & kPhysMask;
        },
        [&](const char* word, size_t n) { bad(word, n, false); });
    return count;
}

// Runs once. A list installed by dirty_ram_xprobe_watch_set raises the same flag, which keeps the
// environment from replacing it.
void xp_load_watch() {
    if (s_xp_watch_loaded) return;
    s_xp_watch_loaded = true;
    const char* v = psx_getenv("PSX_XPROBE_WATCH");
    if (!v) return;
    // A word that is not an address is named and skipped; the others are
    // watched still.
    s_xp_watch_count = xp_read_watch(v, s_xp_watch, [](const char* word, size_t n, bool full) {
        if (full)
            std::fprintf(stderr, "fennrel: PSX_XPROBE_WATCH word \"%.*s\" ignored (the watch holds %d addresses)\n",
                         int(n), word, int(PSX_XPROBE_MAX_WATCH));
        else
            std::fprintf(stderr, "fennrel: PSX_XPROBE_WATCH word \"%.*s\" ignored (expected a 32-bit address)\n",
                         int(n), word);
    });
}

bool xp_watched(uint32_t phys) {
    for (uint32_t i = 0; i < s_xp_watch_count; ++i)
        if (s_xp_watch[i] == phys) return true;
    return false;
}

// Moves the open frame's tallies into the summary ring; without an open frame it does nothing. The
// cycle figure spans the first to the last entry, so a frame with one crossing reports 0.
void xp_close_frame() {
    if (!s_xp_frame_open) return;
    s_xp_frame_open = false;
    s_xp_summary[s_xp.summary_seq % PSX_XPROBE_SUMMARY_SIZE] = PsxXprobeSummary{
        s_xp_cur_frame, s_xp_cur_count, s_xp_cur_max_depth, 0, s_xp_cur_last_cycle - s_xp_cur_first_cycle};
    ++s_xp.summary_seq;
}

// Nonzero phase is a return, reported as JR. For a call, the instruction sits 8 bytes before the
// return address because of the MIPS delay slot. With return address 0x80010008 it reads
// 0x80010000; the word 0x0040F809 has top six bits 0 and low six bits 9, so it is JALR. An
// unreadable word counts as JAL.
uint32_t xp_call_op(uint32_t return_address, uint32_t phase) {
    if (phase != 0) return PSX_XPROBE_OP_JR;
    uint32_t word = 0;
    if (return_address >= 8 && psx_peek_word(return_address - 8, &word) && (word >> 26) == 0 && (word & 0x3Fu) == 9)
        return PSX_XPROBE_OP_JALR;
    return PSX_XPROBE_OP_JAL;
}

const char* xp_op_name(uint32_t op) {
    switch (op) {
        case PSX_XPROBE_OP_JALR: return "JALR";
        case PSX_XPROBE_OP_JR: return "JR";
        default: return "JAL";
    }
}

// ---- Fixed-site counters. The guest function addresses of the title these
// were kept for; 0 leaves a counter off.
constexpr uint32_t kFixedSiteDispatchA = 0;
// With both addresses 0, site_matches refuses every target, and the counters stay at zero.
constexpr uint32_t kFixedSiteDispatchB = 0;
// Entries 0 and 1 are matched on dispatch and entry 2 on re-entry; the order must agree with
// kFixedSiteKey and with the indices the two note functions pass.
const uint32_t kFixedSite[PSX_SITE_COUNTERS] = {kFixedSiteDispatchA, kFixedSiteDispatchB, kFixedSiteDispatchA};
const char* const kFixedSiteKey[PSX_SITE_COUNTERS] = {"dispatch_site_a", "dispatch_site_b", "reentry_site_a"};
PsxSiteCounter s_sites[PSX_SITE_COUNTERS];
uint64_t s_site_cycle[PSX_SITE_COUNTERS];  // cycle of the current frame's first count

// The test for 0 comes first, since a switched-off site would otherwise match guest address 0.
bool site_matches(uint32_t index, uint32_t target) {
    return kFixedSite[index] != 0 && (target & kPhysMask) == (kFixedSite[index] & kPhysMask);
}

// A finished frame enters the history only when a later frame counts. Three hits in frame 10 and
// one in frame 12 leave {10, 3} in the history and frame 12 current with 1; frame 11 gets no
// entry.
void site_count(uint32_t index) {
    PsxSiteCounter& c = s_sites[index];
    const uint32_t frame = parity_host_frame();
    if (c.cur_count == 0 || frame != c.cur_frame) {
        // A zero count means no frame has been counted yet, so there is nothing to file.
        if (c.cur_count != 0) {
            c.history[c.history_next] = PsxSiteHistory{c.cur_frame, c.cur_count, s_site_cycle[index]};
            c.history_next = (c.history_next + 1) % PSX_SITE_HISTORY;
            if (c.history_count < PSX_SITE_HISTORY) ++c.history_count;
        }
        c.cur_frame = frame;
        c.cur_count = 0;
        s_site_cycle[index] = parity_host_cycle();
    }
    ++c.cur_count;
    c.max_per_frame = std::max(c.max_per_frame, c.cur_count);
}

// ---- RA tripwire
PsxRaTripwire s_ra_trip{};

// The position in this table is the site number, so reordering names would relabel the records.
const char* const kPublishSiteNames[] = {
    "unknown",     "epc_real", "epc_sentinel",    "epc_delay_slot", "cop0_swi",   "sched_resume_at",
    "sched_tcb",   "rfe",      "deferred_switch", "precise_exit",   "interp_exit",
};

}  // namespace

extern "C" {

uint32_t parity_host_frame(void) { return &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0u; }

uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }

// Has the shape of a PsxGuestWordReader but ignores the CPU record. A failed read gives 0, which
// the caller can't tell from a stored 0.
uint32_t parity_rw_cb(const CPUState*, uint32_t address) {
    uint32_t w = 0;
    return psx_peek_word(address, &w) ? w : 0u;
}

// ---- Segment misses

uint32_t psx_segment_miss_home(uint32_t address, PsxCodeTestFn has_code) {
    if (!has_code) return 0;
    const uint32_t phys = address & kPhysMask;
    const uint32_t aliases[3] = {phys, phys | 0x80000000u, phys | 0xA0000000u};
    for (int i = 0; i < 3; ++i) {
        if (aliases[i] == address) continue;
        if (has_code(aliases[i])) return aliases[i];
    }
    return 0;
}

// The 0 result has two meanings: the address has code (or there is no test function) and nothing
// was recorded, or it missed with no alias and the miss was recorded with home 0.
uint32_t psx_segment_miss_note(uint32_t address, PsxCodeTestFn has_code, uint32_t v0, uint32_t v1, uint32_t v2) {
    if (!has_code || has_code(address)) return 0;
    const uint32_t home = psx_segment_miss_home(address, has_code);
    psx_segment_miss_record_kind(address, home, v0, v1, v2, 0);
    return home;
}

void psx_segment_miss_record(uint32_t address, uint32_t home, uint32_t v0, uint32_t v1, uint32_t v2) {
    psx_segment_miss_record_kind(address, home, v0, v1, v2, 0);
}

void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t v0, uint32_t v1, uint32_t v2,
                                  uint32_t kind) {
    s_miss_ring[s_miss_total % PSX_SEGMENT_MISS_RING_SIZE] =
        PsxSegmentMissRecord{s_miss_total, address, home, {v0, v1, v2}, kind};
    ++s_miss_total;
    miss_unique_update(address, home, kind);
}

uint64_t psx_segment_miss_total(void) { return s_miss_total; }

uint32_t psx_segment_miss_unique(void) { return s_miss_distinct; }

int psx_segment_miss_get(uint64_t seq, PsxSegmentMissRecord* out) {
    return psx_ring_get(s_miss_ring, PSX_SEGMENT_MISS_RING_SIZE, s_miss_total, seq, out);
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

// Ranks the distinct addresses by count, highest first, with the lower address first on a tie so
// that the order is stable between calls. Each output array may be null; the others must hold n
// entries. Answers the entries written, which is fewer than n when fewer addresses are known.
uint32_t psx_segment_miss_summary(uint32_t* addresses, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                  uint32_t n) {
    const PsxSegmentMissUnique* used[PSX_SEGMENT_MISS_UNIQUE_SIZE];
    uint32_t m = 0;
    for (const PsxSegmentMissUnique& u : s_miss_unique)
        if (u.address != 0) used[m++] = &u;
    const uint32_t k = std::min(n, m);
    // Only the first k places are sorted; the pointers lead into the live table, which is not
    // disturbed.
    std::partial_sort(used, used + k, used + m, [](const PsxSegmentMissUnique* a, const PsxSegmentMissUnique* b) {
        return a->count != b->count ? a->count > b->count : a->address < b->address;
    });
    for (uint32_t i = 0; i < k; ++i) {
        if (addresses) addresses[i] = used[i]->address;
        if (homes) homes[i] = used[i]->home;
        if (counts) counts[i] = used[i]->count;
        if (kinds) kinds[i] = used[i]->kind;
    }
    return k;
}

// Sequences start again at 0, so a reader that remembers an old position must drop it. Table and
// distinct count are cleared together because each insertion changes both.
void psx_segment_miss_reset(void) {
    std::memset(s_miss_ring, 0, sizeof(s_miss_ring));
    std::memset(s_miss_unique, 0, sizeof(s_miss_unique));
    s_miss_total = 0;
    s_miss_distinct = 0;
}

// ---- PC publication

void psx_publish_note(uint32_t site, uint32_t pc, uint32_t detail) {
    g_publish_ring[g_publish_seq % PSX_PUBLISH_RING_SIZE] =
        PsxPublishRecord{g_publish_seq, psx_get_cycle_count(), parity_host_frame(), site, pc, detail,
                         static_cast<uint32_t>(psx_is_dispatchable(pc) ? 1 : 0), 0};
    ++g_publish_seq;
}

uint64_t psx_publish_seq(void) { return g_publish_seq; }

int psx_publish_get(uint64_t seq, PsxPublishRecord* out) {
    return psx_ring_get(g_publish_ring, PSX_PUBLISH_RING_SIZE, g_publish_seq, seq, out);
}

// Walks from the newest record back, so the first match is the latest. Segments are ignored:
// 0x80010000 finds a record for 0xA0010000.
int psx_publish_last_for(uint32_t pc, PsxPublishRecord* out) {
    // Limits the walk to slots that were written, which also keeps g_publish_seq - i from going
    // below 0. After 5 records the first one looked at is sequence 4.
    const uint64_t n = std::min<uint64_t>(g_publish_seq, PSX_PUBLISH_RING_SIZE);
    for (uint64_t i = 1; i <= n; ++i) {
        const PsxPublishRecord& r = g_publish_ring[(g_publish_seq - i) % PSX_PUBLISH_RING_SIZE];
        if ((r.pc & kPhysMask) == (pc & kPhysMask)) {
            if (out) *out = r;
            return 1;
        }
    }
    return 0;
}

const char* psx_publish_site_name(uint32_t site) {
    return site < sizeof(kPublishSiteNames) / sizeof(kPublishSiteNames[0]) ? kPublishSiteNames[site]
                                                                            : kPublishSiteNames[0];
}

// ---- Crossing probe

void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stack_kb, uint32_t warmup) {
    s_xp_settings_loaded = true;
    s_xp.frame_trip = frame_trip;
    s_xp.stk_kb_trip = stack_kb;
    s_xp.warmup = warmup;
    s_xp.tripped = 0;
    s_xp.trip_frame = 0;
}

// Parses into a local list and installs it only if every word is good, so a fault leaves the
// current watch as it was. Answers 1 when installed, 0 for a word that is not an address, -1 for
// too many; `bad` gets the first offending word, cut to its size.
int dirty_ram_xprobe_watch_set(const char* text, char* bad, size_t bad_size) {
    uint32_t list[PSX_XPROBE_MAX_WATCH];
    int result = 1;
    const uint32_t count = xp_read_watch(text, list, [&](const char* word, size_t n, bool full) {
        if (result != 1) return;  // the first fault is the one named
        result = full ? -1 : 0;
        if (bad && bad_size) std::snprintf(bad, bad_size, "%.*s", int(n), word);
    });
    if (result != 1) return result;
    s_xp_watch_loaded = true;
    std::memcpy(s_xp_watch, list, count * sizeof list[0]);
    s_xp_watch_count = count;
    return 1;
}

int dirty_ram_xprobe_watch_get(uint32_t index, uint32_t* out) {
    xp_load_watch();
    if (index >= s_xp_watch_count) return 0;
    if (out) *out = s_xp_watch[index];
    return 1;
}

uint32_t dirty_ram_xprobe_watch_count(void) {
    xp_load_watch();
    return s_xp_watch_count;
}

// Called with phase 0 on entry to a target and nonzero on return. Both write a detail record, but
// only entries add to the frame's count and can trip.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t phase) {
    xp_load_settings();
    xp_load_watch();
    if (s_xp_watch_count == 0 || !xp_watched(target & kPhysMask)) return;
    const uint32_t frame = parity_host_frame();
    const uint64_t cycle = parity_host_cycle();
    if (phase == 0) {
        // The frame is closed lazily, by the first watched entry of a later frame, so the summary
        // lags behind the current frame.
        if (!s_xp_frame_open || frame != s_xp_cur_frame) {
            xp_close_frame();
            s_xp_frame_open = true;
            s_xp_cur_frame = frame;
            s_xp_cur_count = 0;
            s_xp_cur_max_depth = 0;
            s_xp_cur_first_cycle = cycle;
        }
        ++s_xp_cur_count;
        s_xp_cur_last_cycle = cycle;
        // Taken only at depth 0, so that nested crossings are all measured from the outermost one.
        if (s_xp.mixed_depth_now == 0) s_xp_stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        ++s_xp.mixed_depth_now;
        s_xp_cur_max_depth = std::max(s_xp_cur_max_depth, s_xp.mixed_depth_now);
        if (s_xp.mixed_depth_now > s_xp.max_depth) {
            s_xp.max_depth = s_xp.mixed_depth_now;
            s_xp.first_depth_frame = frame;
            s_xp.first_depth_cycle = cycle;
        }
    } else if (s_xp.mixed_depth_now > 0) {
        --s_xp.mixed_depth_now;
    }
    // Register 4 is the first argument and register 2 the result, which is why the phase picks
    // between them; 29 is the stack pointer and 31 the return address. Depth is taken after the
    // update: a call nested in another records 1, 2, 1, 0.
    const uint32_t* g = cpu ? cpu->gpr : nullptr;
    s_xp_detail[s_xp.detail_seq % PSX_XPROBE_DETAIL_SIZE] = PsxXprobeDetail{
        cycle,
        frame,
        return_address >= 8 ? return_address - 8 : 0,
        target,
        g ? (phase == 0 ? g[4] : g[2]) : 0,
        g ? g[29] : 0,
        g ? g[31] : return_address,
        i_stat,
        i_mask,
        s_xp.mixed_depth_now,
        xp_call_op(return_address, phase),
    };
    ++s_xp.detail_seq;

    // The detail record is already stored here, so the crossing that trips is in the ring. A trip
    // is reported once until the probe is armed again.
    if (phase != 0 || s_xp.tripped || frame < s_xp.warmup) return;
    // The limit itself is allowed: with a frame trip of 100, the 101st entry trips.
    const bool over_frame = s_xp.frame_trip >= 1 && s_xp_cur_count > s_xp.frame_trip;
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // Assumes a host stack that grows down; the comparison guards the unsigned subtraction. Whole
    // kilobytes are compared, so a limit of 64 trips from 66,560 bytes.
    const bool over_stack = s_xp.stk_kb_trip >= 1 && s_xp_stack_base > here &&
                            (s_xp_stack_base - here) / 1024 > s_xp.stk_kb_trip;
    if (over_frame || over_stack) {
        // State is set before the halt so that a reader finds the trip and its frame.
        s_xp.tripped = 1;
        s_xp.trip_frame = frame;
        psx_core_fatal_halt(kXprobeTripMessage);
    }
}

// Loads the settings first, so a query made before any crossing already shows the environment's
// thresholds.
void dirty_ram_xprobe_state(PsxXprobeState* out) {
    xp_load_settings();
    if (out) *out = s_xp;
}

int dirty_ram_xprobe_summary_get(uint64_t seq, PsxXprobeSummary* out) {
    return psx_ring_get(s_xp_summary, PSX_XPROBE_SUMMARY_SIZE, s_xp.summary_seq, seq, out);
}

int dirty_ram_xprobe_detail_get(uint64_t seq, PsxXprobeDetail* out) {
    return psx_ring_get(s_xp_detail, PSX_XPROBE_DETAIL_SIZE, s_xp.detail_seq, seq, out);
}

size_t dirty_ram_xprobe_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    xp_load_settings();
    xp_load_watch();
    // After a trip no later frame may come to close this one, so it is filed here to appear in the
    // summary.
    if (s_xp.tripped) xp_close_frame();
    Out o{buffer, size};
    // If the header doesn't fit, the answer is 0 and the text is empty.
    if (!o.put("{\"tripped\":%u,\"trip_frame\":%u,\"mixed_depth_now\":%u,\"first_depth_frame\":%u,"
               "\"first_depth_cycle\":%llu,\"frame_trip\":%u,\"stk_kb_trip\":%u,\"warmup\":%u,\"watched\":[",
               s_xp.tripped, s_xp.trip_frame, s_xp.mixed_depth_now, s_xp.first_depth_frame,
               static_cast<unsigned long long>(s_xp.first_depth_cycle), s_xp.frame_trip, s_xp.stk_kb_trip,
               s_xp.warmup))
        return o.len;
    // Room kept back so that the text is always closed.
    constexpr size_t kClose = 16;
    for (uint32_t i = 0; i < s_xp_watch_count && o.room() > kClose + 16; ++i)
        o.put("%s\"0x%08X\"", i ? "," : "", s_xp_watch[i]);

    // The newest records that fit, oldest first: a quarter of the room for
    // the summary, the rest for the detail.
    constexpr size_t kSummaryMax = 96, kDetailMax = 224;
    o.put("],\"summary\":[");
    const size_t sum_room = o.room() > kClose ? (o.room() - kClose) / 4 : 0;
    // The least of records written, ring size and what fits. With 16,400 bytes of room, (16,400 -
    // 16) / 4 is 4,096, and 4,096 / 96 allows 42 records.
    uint64_t n = std::min<uint64_t>({s_xp.summary_seq, PSX_XPROBE_SUMMARY_SIZE, sum_room / kSummaryMax});
    for (uint64_t s = s_xp.summary_seq - n, first = s; s < s_xp.summary_seq; ++s) {
        const PsxXprobeSummary& r = s_xp_summary[s % PSX_XPROBE_SUMMARY_SIZE];
        o.put("%s{\"frame\":%u,\"crossings\":%u,\"max_depth\":%u,\"cycles\":%llu}", s == first ? "" : ",", r.frame,
              r.crossings, r.max_depth, static_cast<unsigned long long>(r.cycles));
    }
    o.put("],\"detail\":[");
    // Measured again after the summary, so space the summary didn't use goes to the detail.
    const size_t det_room = o.room() > kClose ? o.room() - kClose : 0;
    n = std::min<uint64_t>({s_xp.detail_seq, PSX_XPROBE_DETAIL_SIZE, det_room / kDetailMax});
    for (uint64_t s = s_xp.detail_seq - n, first = s; s < s_xp.detail_seq; ++s) {
        const PsxXprobeDetail& r = s_xp_detail[s % PSX_XPROBE_DETAIL_SIZE];
        o.put("%s{\"frame\":%u,\"cycle\":%llu,\"op\":\"%s\",\"site\":\"0x%08X\",\"target\":\"0x%08X\","
              "\"arg\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"i_stat\":\"0x%03X\",\"i_mask\":\"0x%03X\","
              "\"depth\":%u}",
              s == first ? "" : ",", r.frame, static_cast<unsigned long long>(r.cycle), xp_op_name(r.op), r.site,
              r.target, r.arg, r.sp, r.ra, r.i_stat, r.i_mask, r.depth);
    }
    o.put("]}");
    return o.len;
}

// ---- Fixed-site counters

void dirty_ram_site_note_dispatch(uint32_t target) {
    if (site_matches(0, target)) site_count(0);
    if (site_matches(1, target)) site_count(1);
}

void dirty_ram_site_note_reentry(uint32_t target) {
    if (site_matches(2, target)) site_count(2);
}

void dirty_ram_site_counter_get(uint32_t index, PsxSiteCounter* out) {
    if (out) *out = index < PSX_SITE_COUNTERS ? s_sites[index] : PsxSiteCounter{};
}

// Writes keyed members, each ending in a comma and a newline, with no enclosing braces; these
// belong to the text around it.
size_t dirty_ram_re954_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    Out o{buffer, size};
    for (uint32_t i = 0; i < PSX_SITE_COUNTERS; ++i) {
        const PsxSiteCounter& c = s_sites[i];
        if (!o.put("\"%s\":{\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", kFixedSiteKey[i],
                   c.max_per_frame, c.cur_frame, c.cur_count))
            break;
        // Adding the size before subtracting keeps the unsigned sum from wrapping. With 3 entries
        // held and the next slot 3, the oldest is slot 0; once the history is full, it is the next
        // slot itself.
        const uint32_t oldest = (c.history_next + PSX_SITE_HISTORY - c.history_count) % PSX_SITE_HISTORY;
        for (uint32_t k = 0; k < c.history_count && o.room() >= 96; ++k) {
            const PsxSiteHistory& h = c.history[(oldest + k) % PSX_SITE_HISTORY];
            o.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", k ? "," : "", h.frame, h.count,
                  static_cast<unsigned long long>(h.cycle));
        }
        if (!o.put("]},\n")) break;
    }
    return o.len;
}

// ---- Instruction log

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t value) {
    // Checked before the sequence moves, so a freeze leaves no gap in the numbering.
    if (g_insn_log_frozen) return;
    PsxInsnLogRecord r{};
    r.seq = g_dirty_ram_insn_log_seq;
    r.pc = pc;
    r.insn = value;
    r.target = target;
    r.current_tcb = current_tcb();
    r.frame = parity_host_frame();
    g_dirty_ram_insn_log = r;
    ++g_dirty_ram_insn_log_seq;
}

// ---- Dirty-RAM block and flow logs

void dirty_ram_log_block(const CPUState* cpu, uint32_t target) {
    if (!cpu) return;
    PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
    r.seq = g_dirty_ram_block_log_seq;
    r.target = target;
    r.ra = cpu->gpr[31];
    r.a0 = cpu->gpr[4];
    r.a1 = cpu->gpr[5];
    r.a2 = cpu->gpr[6];
    r.a3 = cpu->gpr[7];
    r.t0 = cpu->gpr[8];
    r.t1 = cpu->gpr[9];
    r.t2 = cpu->gpr[10];
    r.sp = cpu->gpr[29];
    r.frame = parity_host_frame();
    r.reserved = 0;
    ++g_dirty_ram_block_log_seq;
}

// Works like dirty_ram_log_block, but also keeps the PC the flow left from and omits the
// temporaries.
void dirty_ram_log_flow(const CPUState* cpu, uint32_t pc, uint32_t target) {
    if (!cpu) return;
    PsxDirtyFlowLogRecord& r = g_dirty_ram_flow_log;
    r.seq = g_dirty_ram_flow_log_seq;
    r.pc = pc;
    r.target = target;
    r.ra = cpu->gpr[31];
    r.a0 = cpu->gpr[4];
    r.a1 = cpu->gpr[5];
    r.a2 = cpu->gpr[6];
    r.a3 = cpu->gpr[7];
    r.sp = cpu->gpr[29];
    r.frame = parity_host_frame();
    r.reserved = 0;
    ++g_dirty_ram_flow_log_seq;
}

// ---- RA tripwire

void psx_ra_tripwire(CPUState* cpu, uint32_t previous_ra, uint32_t pc, uint32_t site) {
    if (s_ra_trip.latched || !cpu || previous_ra == 1 || cpu->gpr[31] != 1) return;
    s_ra_trip = PsxRaTripwire{1,
                              site,
                              pc,
                              previous_ra,
                              parity_host_frame(),
                              static_cast<uint32_t>(psx_get_in_exception() ? 1 : 0),
                              cpu->gpr[29]};
}

// Fills `out` even when nothing is latched, with all fields zero; the result says which case it
// is.
int psx_ra_tripwire_get(PsxRaTripwire* out) {
    if (out) *out = s_ra_trip;
    return static_cast<int>(s_ra_trip.latched);
}

void psx_ra_tripwire_reset(void) { s_ra_trip = PsxRaTripwire{}; }

// ---- Interpreter stepping and breakpoints: empty in this build.

void interp_init(void) {}
// From here on the calls ignore their arguments: no instruction is stepped, and no breakpoint or
// trace entry is kept.
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
uint32_t interp_break_add(uint32_t) { return 0xFFFFFFFFu; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
uint32_t interp_trace_count(void) { return 0; }
int interp_trace_get(uint32_t, uint32_t*) { return 0; }

}  // extern "C"
