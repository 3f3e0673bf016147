/*
 * Records guest execution into one ring and notes who last wrote each watched word. Configuration
 * sets the filter, trigger and watch list, and arming allocates the ring once. Store notes update
 * the per-slot writer fields, and the next record copies them beside the words' current values.
 * Going the other way, each record call that passes the entry checks leaves the current thread in
 * the shared state, and later store notes use it as the writer's thread. A trigger hit freezes
 * records and notes alike until a reset.
 */
#include "core/diag/parity_trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/diag_rings.h"

namespace {

struct ParityState {
    // Null until the first successful arming; disarming keeps it, so the records stay readable
    // afterwards.
    ParityTraceRecord* ring = nullptr;
    uint64_t total = 0;
    int armed = 0;
    int frozen = 0;
    uint32_t filter = 0, trigger = 0;
    int32_t epc_off = 136, state_off = 0;
    int watch_count = 0;
    uint32_t watch[PARITY_WATCH_MAX] = {};
    uint32_t wpc[PARITY_WATCH_MAX] = {};
    uint64_t wcy[PARITY_WATCH_MAX] = {};
    uint32_t wf[PARITY_WATCH_MAX] = {};
    uint32_t wt[PARITY_WATCH_MAX] = {};
    // Store notes get no memory reader, so they name the thread that the latest record call found.
    uint32_t last_tcb = 0;
};
ParityState s_par;

void parity_clear_writers() {
    std::memset(s_par.wpc, 0, sizeof s_par.wpc);
    std::memset(s_par.wcy, 0, sizeof s_par.wcy);
    std::memset(s_par.wf, 0, sizeof s_par.wf);
    std::memset(s_par.wt, 0, sizeof s_par.wt);
}

// The store probe looks at the parity trace while the range watch or the
// watched words need it.
void parity_refresh_probe() {
    const bool want = parity_trace_is_armed() != 0;
    // Only the parity bit changes, so the other bits of the shared word keep their state.
    if (want) g_psx_store_probes_armed |= PSX_STORE_PROBE_PARITY;
    else g_psx_store_probes_armed &= ~uint32_t(PSX_STORE_PROBE_PARITY);
}

bool parity_env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

bool parity_env_u32(const char* name, uint32_t* out, FILE* log) {
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long x = std::strtoul(v, &end, 0);
    // Trailing text, overflow and values above 32 bits are all refused, and the caller's default
    // in `out` stays. Base 0 takes 0x as hexadecimal and a leading 0 as octal, so "010" is 8.
    if (end == v || *end || errno == ERANGE || x > 0xFFFFFFFFul) {
        if (log) std::fprintf(log, "fennrel: %s=\"%s\" is not an address; ignored\n", name, v);
        return false;
    }
    *out = uint32_t(x);
    return true;
}

}  // namespace

extern "C" {

void parity_trace_config(uint32_t thread_filter, uint32_t trigger, int32_t epc_offset, int32_t state_offset,
                         const uint32_t* watch, int watch_count) {
    s_par.filter = thread_filter;
    s_par.trigger = trigger;
    s_par.epc_off = epc_offset;
    s_par.state_off = state_offset;
    s_par.watch_count = watch_count < 0 ? 0 : watch_count > PARITY_WATCH_MAX ? PARITY_WATCH_MAX : watch_count;
    std::memset(s_par.watch, 0, sizeof s_par.watch);
    if (watch)
        for (int i = 0; i < s_par.watch_count; ++i) s_par.watch[i] = watch[i];
    // A slot may now stand for another address, so its old writer must not carry over.
    parity_clear_writers();
}

void parity_trace_set_armed(int armed) {
    if (armed && !s_par.ring) {
        s_par.ring = static_cast<ParityTraceRecord*>(std::calloc(PARITY_RING_SIZE, sizeof(ParityTraceRecord)));
        if (!s_par.ring) {
            std::fprintf(stderr, "fennrel: parity trace: no memory for its ring; not armed\n");
            return;
        }
    }
    // Reached only with a ring in place when arming; a failed allocation returns earlier and
    // leaves the armed state as it was.
    s_par.armed = armed ? 1 : 0;
    parity_refresh_probe();
}

int parity_trace_records_armed(void) { return s_par.armed; }

void parity_trace_reset(void) {
    s_par.total = 0;
    if (s_par.ring) std::memset(s_par.ring, 0, sizeof(ParityTraceRecord) * PARITY_RING_SIZE);
    s_par.frozen = 0;
    s_par.last_tcb = 0;
    parity_clear_writers();
}

int parity_trace_is_frozen(void) { return s_par.frozen; }
uint64_t parity_trace_total(void) { return s_par.total; }

const char* parity_kind_str(uint32_t kind) {
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    // The table follows the order of the PARITY_KIND values, so a new kind needs its name here and
    // a higher bound.
    return kind <= 6 ? names[kind] : "?";
}

void parity_trace_record_now(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                             PsxGuestWordReader reader, const CPUState* cpu) {
    if (!reader || !s_par.armed || s_par.frozen || !s_par.ring) return;
    // The current thread is found in two reads: the word at 0x108 is a pointer, and the word it
    // points to is the thread. A zero pointer gives thread 0 without a second read.
    const uint32_t pcb = reader(cpu, 0x108);
    const uint32_t cur = pcb ? reader(cpu, pcb) : 0;
    // Set before the filter test, so stores made by threads that are filtered out are still
    // credited to them.
    s_par.last_tcb = cur;
    if (s_par.filter && s_par.filter != cur) return;
    ParityTraceRecord& r = s_par.ring[s_par.total % PARITY_RING_SIZE];
    // The slot may hold an overwritten record; clearing it leaves epc and state at 0 when no
    // filter is set.
    r = ParityTraceRecord{};
    r.seq = s_par.total;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.kind = kind;
    r.cur_tcb = cur;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    if (s_par.filter) {
        // A filtered record's thread equals the filter, so this reads the current thread's block.
        // Unsigned wrap-around makes a negative offset work: adding uint32_t(-4) subtracts 4.
        r.epc = reader(cpu, s_par.filter + uint32_t(s_par.epc_off));
        r.state = reader(cpu, s_par.filter + uint32_t(s_par.state_off));
    }
    for (int i = 0; i < PARITY_WATCH_MAX; ++i) {
        // Slots past the count, and those with address 0, give 0 without a guest read.
        r.w[i] = i < s_par.watch_count && s_par.watch[i] ? reader(cpu, s_par.watch[i]) : 0;
        r.wwpc[i] = s_par.wpc[i];
        r.wwcy[i] = s_par.wcy[i];
        r.wwf[i] = s_par.wf[i];
        r.wwt[i] = s_par.wt[i];
    }
    ++s_par.total;
    // The record is counted before the freeze, so the trigger hit is the newest one in the ring. A
    // filtered-out thread never gets this far and cannot trigger.
    if (s_par.trigger && target == s_par.trigger) {
        r.kind = PARITY_KIND_TRIGGER;
        s_par.frozen = 1;
    }
}

uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t n) {
    if (!out || !n || !s_par.ring) return 0;
    uint64_t k = s_par.total < PARITY_RING_SIZE ? s_par.total : uint64_t(PARITY_RING_SIZE);
    if (k > n) k = n;
    // With a total of 131,075 and n of 4, the copy reads slots 131071, 0, 1 and 2.
    for (uint64_t i = 0; i < k; ++i) out[i] = s_par.ring[(s_par.total - k + i) % PARITY_RING_SIZE];
    return uint32_t(k);
}

void parity_trace_note_watch_write(uint32_t physical_address, uint32_t width, uint32_t pc) {
    if (!s_par.armed || s_par.frozen) return;
    // Dropping the top three bits makes the mirrored segments compare equal: 0x80010000 and
    // 0xA0010000 both become 0x00010000.
    const uint32_t a = physical_address & 0x1FFFFFFFu;
    const uint32_t end = a + (width ? width : 1);
    for (int i = 0; i < s_par.watch_count; ++i) {
        if (!s_par.watch[i]) continue;
        const uint32_t w = s_par.watch[i] & 0x1FFFFFFFu;
        // Tests whether the store overlaps the four watched bytes. For a word at 0x1000, a byte
        // store at 0x1003 counts, while one at 0x1004 or a halfword at 0x0FFE does not.
        if (a < w + 4 && w < end) {
            s_par.wpc[i] = pc;
            s_par.wcy[i] = parity_host_cycle();
            s_par.wf[i] = parity_host_frame();
            s_par.wt[i] = s_par.last_tcb;
        }
    }
}

int parity_trace_arm_from_env(FILE* out) {
    if (!parity_env_on("PSX_PARITY_TRACE")) return 0;
    uint32_t filter = 0, trigger = 0;
    parity_env_u32("PSX_PARITY_TCB", &filter, out ? out : stderr);
    parity_env_u32("PSX_PARITY_TRIGGER", &trigger, out ? out : stderr);
    // No built-in watch words: without PSX_PARITY_WATCH nothing is watched.
    uint32_t watch[PARITY_WATCH_MAX] = {};
    int count = 0;
    if (const char* v = std::getenv("PSX_PARITY_WATCH"); v && *v) {
        const char* p = v;
        // Stops at six accepted words; rejected items use no slot. An empty item is passed over
        // silently, so "0x100,,0x200" gives two words. An accepted 0 does take a slot, but is then
        // treated as unwatched.
        while (*p && count < PARITY_WATCH_MAX) {
            const char* comma = std::strchr(p, ',');
            const size_t len = comma ? size_t(comma - p) : std::strlen(p);
            // Under 32 characters leaves room for the terminator that strtoul needs, as the item
            // in the environment string ends in a comma.
            if (len > 0 && len < 32) {
                char item[32];
                std::memcpy(item, p, len);
                item[len] = '\0';
                char* end = nullptr;
                errno = 0;
                const unsigned long x = std::strtoul(item, &end, 0);
                if (end != item && !*end && errno != ERANGE && x <= 0xFFFFFFFFul) watch[count++] = uint32_t(x);
                else std::fprintf(out ? out : stderr, "fennrel: PSX_PARITY_WATCH item \"%s\" is not an address; skipped\n", item);
            } else if (len >= 32) {
                std::fprintf(out ? out : stderr, "fennrel: PSX_PARITY_WATCH item too long; skipped\n");
            }
            if (!comma) break;
            p = comma + 1;
        }
    }
    parity_trace_config(filter, trigger, 136, 0, watch, count);
    parity_trace_set_armed(1);
    if (out)
        std::fprintf(out, "fennrel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", filter, trigger, count);
    return s_par.armed;
}

}  // extern "C"
