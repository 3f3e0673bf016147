// Memory write, read and I/O-register traces: range tables, rings and their
// commands. Everything runs on the emulation thread without locks.
#include "debug/server/trace_rings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/diag/device_rings.h"
#include "core/hooks.h"
#include "core/irq/vblank.h"
#include "debug/server/reply.h"
#include "core/format_into.h"

extern "C" uint64_t s_frame_count __attribute__((weak));

namespace {

uint32_t frame_now() { return &s_frame_count ? uint32_t(s_frame_count) : 0u; }
uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// ---- Range tables ----

struct Range {
    uint32_t lo, hi;
};

constexpr int kWriteRangesMax = 64;
constexpr int kReadRangesMax = 8;
constexpr int kBootEnvMax = 8;

// The built-in write-trace ranges: the kernel's exception and call-vector
// page, then each I/O register block, so a fresh server traces every device
// a game programs.
const Range kBuiltinWriteRanges[] = {
    {0x00000000u, 0x00000100u},  // exception vector, A0/B0/C0 call vectors
    {0x1F801000u, 0x1F801024u},  // memory control 1
    {0x1F801040u, 0x1F801050u},  // SIO0 (pads, memory cards)
    {0x1F801050u, 0x1F801060u},  // SIO1
    {0x1F801060u, 0x1F801064u},  // RAM size
    {0x1F801070u, 0x1F801078u},  // I_STAT, I_MASK
    {0x1F801080u, 0x1F801090u},  // DMA 0 (MDEC in)
    {0x1F801090u, 0x1F8010A0u},  // DMA 1 (MDEC out)
    {0x1F8010A0u, 0x1F8010B0u},  // DMA 2 (GPU)
    {0x1F8010B0u, 0x1F8010C0u},  // DMA 3 (CD-ROM)
    {0x1F8010C0u, 0x1F8010D0u},  // DMA 4 (SPU)
    {0x1F8010D0u, 0x1F8010E0u},  // DMA 5 (PIO)
    {0x1F8010E0u, 0x1F8010F0u},  // DMA 6 (OTC)
    {0x1F8010F0u, 0x1F801100u},  // DPCR, DICR
    {0x1F801100u, 0x1F801110u},  // root counter 0
    {0x1F801110u, 0x1F801120u},  // root counter 1
    {0x1F801120u, 0x1F801130u},  // root counter 2
    {0x1F801800u, 0x1F801804u},  // CD-ROM
    {0x1F801810u, 0x1F801818u},  // GP0, GP1
    {0x1F801820u, 0x1F801828u},  // MDEC
    {0x1F801C00u, 0x1F801D80u},  // SPU voices
    {0x1F801D80u, 0x1F802000u},  // SPU control
};
static_assert(sizeof kBuiltinWriteRanges / sizeof kBuiltinWriteRanges[0] == 22);
// The boot range counted in the boot and transitions range counts: the
// kernel's RAM. Its stores always reach the bus, so watching it costs the
// plain-RAM shortcut nothing.
constexpr int kBuiltinBootRanges = 1;
constexpr Range kKernelRam = {0x00000000u, 0x00010000u};

const Range kDefaultReadRanges[] = {
    {0x1F801800u, 0x1F801804u},  // CD-ROM registers
    {0x1F801070u, 0x1F801078u},  // I_STAT, I_MASK
};

struct Tables {
    Range write[kWriteRangesMax] = {};
    int write_count = 0;
    Range read[kReadRangesMax] = {};
    int read_count = 0;
    int boot_count = 0;
    int trans_count = 0;
    int env_ranges = 0;
    char env_error[96] = {};
    Range boot_env[kBootEnvMax] = {};  // the switch's ranges, physical
    bool env_high = false;             // one of them reaches above the kernel's RAM
};
Tables g_tab;

bool in_ranges(const Range* r, int n, uint32_t address) {
    for (int i = 0; i < n; ++i)
        if (address >= r[i].lo && address < r[i].hi) return true;
    return false;
}

// ---- Rings ----

struct TraceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t addr;   // physical
    uint32_t value;
    uint32_t old;    // RAM stores: the bytes the store replaced
    uint32_t pc;     // store PC of a write
    uint32_t func;   // current guest function
    uint8_t width;   // 1, 2, 4; 0 when the bus did not say (I/O writes)
    uint8_t write;   // 1 write, 0 read
    uint8_t ram;     // 1: a guest RAM store (`old` holds)
    uint8_t fixed;   // a run at one address (a register polled), else each `width` bytes on
    // A stored record may stand for a run: `run` more accesses follow it,
    // each `stride` cycles later (and, unless `fixed`, `width` bytes further
    // on), with every other field equal. 0 in every record handed out.
    uint16_t run;
    uint16_t stride;
};
static_assert(sizeof(TraceRecord) == 48);

// A ring of trace records. Its sequence numbers count the accesses; a
// stored record may hold a run of them (see TraceRecord), which costs a
// compare instead of a fresh 48-byte record: a wait loop polling one
// register, or a kernel clearing its RAM, would otherwise write a record of
// new memory per access, a cost every run with a server pays while nobody
// reads them. Everything reads back exactly as if each access had its own
// record, and a ring holds its newest `capacity` accesses (or, filling
// once, its first) as it would record by record: `capacity` stored records
// always cover at least that many.
struct Ring {
    const char* not_initialized;
    uint32_t capacity;
    TraceRecord* rec = nullptr;
    uint64_t total = 0;  // accesses recorded
    bool failed = false;
    // Keeps its first `capacity` accesses instead of wrapping (the boot
    // ring, on from the server's start).
    bool fill_once = false;
    uint64_t stored = 0;  // records written; record i is in slot i mod capacity
    TraceRecord* newest = nullptr;  // the last record written, null when none
    uint32_t next_slot = 0;         // the slot of the next record

    // The storage, taken at the first need; false when it cannot be had.
    bool take() {
        if (!rec && !failed) {
            rec = static_cast<TraceRecord*>(std::calloc(capacity, sizeof(TraceRecord)));
            failed = rec == nullptr;
        }
        return rec != nullptr;
    }
    bool full() const { return fill_once && total >= capacity; }
    TraceRecord& last() { return *newest; }

    // A new record for one access at `cycle`.
    TraceRecord& push_at(uint32_t address, uint32_t value, uint32_t width, bool is_write, uint64_t cycle) {
        TraceRecord& r = rec[next_slot];
        if (++next_slot == capacity) next_slot = 0;
        ++stored;
        newest = &r;
        r.seq = total;
        r.cycle = cycle;
        r.frame = frame_now();
        r.addr = address;
        r.value = value;
        r.pc = is_write ? g_debug_last_store_pc : 0;
        r.func = g_debug_current_func_addr;
        r.width = uint8_t(width);
        r.write = is_write ? 1 : 0;
        r.ram = 0;
        r.fixed = 0;
        r.old = 0;
        r.run = 0;
        r.stride = 0;
        ++total;
        return r;
    }
    void push(uint32_t address, uint32_t value, uint32_t width, bool is_write) {
        if (full() || !take()) return;
        push_at(address, value, width, is_write, psx_get_cycle_count());
    }

    // Up to `count` more accesses at `cycle`, `cycle` + `step`, ... joined
    // to the newest record when they continue its run exactly; the number
    // joined. `same` says whether the newest record is of the same access
    // (every field but the sequence, the cycle and, for a moving run, the
    // address).
    uint64_t extend(bool same, uint32_t next_address, uint64_t cycle, uint64_t step, uint64_t count) {
        if (!newest || !same) return 0;
        TraceRecord& r = last();
        const uint32_t n = uint32_t(r.run) + 1;  // the accesses it holds
        if (r.addr + (r.fixed ? 0 : n * r.width) != next_address) return 0;
        if (n == 1) {
            // A single record: the step becomes the run's.
            if (cycle < r.cycle || cycle - r.cycle > 0xFFFFu || (count > 1 && step != cycle - r.cycle)) return 0;
            r.stride = uint16_t(cycle - r.cycle);
        } else if (cycle != r.cycle + uint64_t(n) * r.stride || (count > 1 && step != r.stride)) {
            return 0;
        }
        uint64_t room = 0xFFFFu - r.run;
        if (fill_once && capacity - total < room) room = capacity - total;
        const uint64_t joined = count < room ? count : room;
        r.run = uint16_t(r.run + joined);
        total += joined;
        return joined;
    }
    bool same_read(uint32_t address, uint32_t value, uint32_t width) {
        const TraceRecord& r = last();
        return r.fixed && !r.write && r.addr == address && r.value == value && r.width == width &&
               r.func == g_debug_current_func_addr && r.frame == frame_now();
    }

    // An I/O-register read at `cycle`: a poll of one register reading one
    // value at a steady pace joins the run of its first read. The I/O
    // decoder's every register read comes here, so the joining is tested
    // first, with no division and no call.
    void push_read(uint32_t address, uint32_t value, uint32_t width, uint64_t cycle) {
        TraceRecord* r = newest;
        if (r && r->addr == address && r->value == value && r->fixed && r->width == width && r->run < 0xFFFFu &&
            r->func == g_debug_current_func_addr && r->frame == frame_now() && !full()) {
            if (r->run == 0) {
                if (cycle >= r->cycle && cycle - r->cycle <= 0xFFFFu) {
                    r->stride = uint16_t(cycle - r->cycle);
                    r->run = 1;
                    ++total;
                    return;
                }
            } else if (cycle == r->cycle + uint64_t(r->run + 1u) * r->stride) {
                ++r->run;
                ++total;
                return;
            }
        }
        if (full() || !take()) return;
        push_at(address, value, width, false, cycle).fixed = 1;
    }
    // `count` reads of one register, one value, the first at `cycle`, each
    // `step` cycles after the one before: what `count` calls of push_read
    // at those cycles would hold, in a record per 65,536 reads.
    void push_read_run(uint32_t address, uint32_t value, uint32_t width, uint64_t cycle, uint64_t step,
                       uint64_t count) {
        if (count == 0 || full() || !take()) return;
        while (count > 0 && !full()) {
            const uint64_t joined = extend(newest && same_read(address, value, width), address, cycle, step, count);
            if (joined == 0) {
                push_at(address, value, width, false, cycle).fixed = 1;
                cycle += step;
                --count;
                continue;
            }
            cycle += joined * step;
            count -= joined;
        }
    }

    // A guest RAM store: one value stored by one instruction to consecutive
    // addresses at a steady pace joins the run of its first store.
    void push_ram_store(uint32_t address, uint32_t old, uint32_t value, uint32_t width) {
        if (full() || !take()) return;
        const uint64_t cycle = psx_get_cycle_count();
        bool same = false;
        if (newest) {
            const TraceRecord& r = last();
            same = r.ram && !r.fixed && r.width == width && r.value == value && r.old == old &&
                   r.pc == g_debug_last_store_pc && r.func == g_debug_current_func_addr && r.frame == frame_now();
        }
        if (extend(same, address, cycle, 0, 1)) return;
        TraceRecord& r = push_at(address, value, width, true, cycle);
        r.ram = 1;
        r.old = old;
    }

    uint64_t available() const { return rec ? (total < capacity ? total : capacity) : 0; }
    uint64_t oldest() const { return fill_once ? 0 : total - available(); }
    // The record of sequence s, oldest() <= s < total.
    TraceRecord at(uint64_t s) const {
        if (stored == total) return rec[s % capacity];  // no runs: record i holds access i
        uint64_t lo = stored > capacity ? stored - capacity : 0, hi = stored;
        while (hi - lo > 1) {  // the last record with seq <= s
            const uint64_t mid = lo + (hi - lo) / 2;
            if (rec[mid % capacity].seq <= s) lo = mid;
            else hi = mid;
        }
        TraceRecord e = rec[lo % capacity];
        const uint32_t k = uint32_t(s - e.seq);
        e.seq = s;
        if (!e.fixed) e.addr += k * e.width;
        e.cycle += uint64_t(k) * e.stride;
        e.run = 0;
        e.stride = 0;
        e.fixed = 0;
        return e;
    }
    // Only the records ever written need zeroing: the rest never left zero
    // (clearing a lightly used 200 MB ring touches none of its other pages).
    void clear() {
        const uint64_t used = stored < capacity ? stored : capacity;
        if (rec) std::memset(rec, 0, size_t(used) * sizeof(TraceRecord));
        total = 0;
        stored = 0;
        newest = nullptr;
        next_slot = 0;
    }
};

Ring g_ranged{"trace not initialized", 262144};
Ring g_boot{"boot trace not initialized", 262144, nullptr, 0, false, true, 0};
Ring g_all{"wtrace_all not initialized", 4194304};
Ring g_trans{"wtrace_trans not initialized", 1048576};
Ring g_mmio{"mmio trace not initialized", 262144};
Ring g_read{"rtrace not initialized", 262144};

bool g_on = false;  // the server started: the hooks record
bool g_all_armed = false;  // the all-writes ring records (PSX_WTRACE_ALL, wtrace_all_reset "arm")
uint64_t g_gp1_total = 0;  // GP1 writes seen while recording
constexpr uint32_t kGp1Port = 0x1F801814u;

// A ring a dump may read: the server started and its storage, when taken,
// did not fail.
bool ring_ready(int32_t id, const Ring& r) {
    if (g_on && !r.failed) return true;
    send_error(id, r.not_initialized);
    return false;
}

// ---- Request fields ----

// An address field: hexadecimal text (optional 0x), masked physical.
bool addr_field(const char* line, const char* key, uint32_t* out) {
    uint32_t v = 0;
    if (!json_get_hex(line, key, &v)) return false;
    *out = phys(v);
    return true;
}

// A bad value marks the request (it is refused naming the field) and reads no.
bool flag_field(const char* line, const char* key) {
    int on = 0;
    return json_get_flag(line, key, &on) > 0 && on;
}

long long clamp_count(const char* line, long long fallback, long long max) {
    long long n = json_get_int(line, "count", fallback);
    return n < 1 ? 1 : n > max ? max : n;
}

struct Filter {
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu;  // [lo, hi)
    bool exact = false;
    uint32_t addr = 0;
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;      // [lo, hi]
    uint32_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;  // [lo, hi]
    uint64_t seq_lo = 0;
    bool pass(const TraceRecord& r) const {
        if (r.seq < seq_lo) return false;
        if (exact ? r.addr != addr : (r.addr < addr_lo || r.addr >= addr_hi)) return false;
        if (r.pc < pc_lo || r.pc > pc_hi) return false;
        return r.frame >= frame_lo && r.frame <= frame_hi;
    }
};

void frame_fields(const char* line, Filter* f) {
    const long long lo = json_get_int(line, "frame_lo", 0);
    const long long hi = json_get_int(line, "frame_hi", 0xFFFFFFFFll);
    f->frame_lo = uint32_t(lo < 0 ? 0 : lo > 0xFFFFFFFFll ? 0xFFFFFFFFll : lo);
    f->frame_hi = uint32_t(hi < 0 ? 0 : hi > 0xFFFFFFFFll ? 0xFFFFFFFFll : hi);
}

// A reply built on the heap and sent as one line.
struct Reply {
    char* buf;
    size_t cap;
    size_t pos = 0;
    explicit Reply(size_t c) : buf(static_cast<char*>(std::malloc(c))), cap(c) {
        if (buf) buf[0] = '\0';
    }
    ~Reply() { std::free(buf); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    template <class... A>
    void put(const char* f, A... a) {
        if (!buf || pos + 1 >= cap) return;
        const int n = format_into(buf + pos, cap - pos, f, a...);
        if (n > 0) pos = size_t(n) < cap - pos ? pos + size_t(n) : cap - 1;
    }
    bool room(size_t need) const { return pos + need < cap; }
    void send() { debug_server_send_line(buf); }
};

constexpr size_t kEntryMax = 200;  // bytes of one entry at most

void put_entry(Reply& r, const TraceRecord& e, bool first, bool with_op) {
    r.put("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,", first ? "" : ",", static_cast<unsigned long long>(e.seq),
          e.frame, static_cast<unsigned long long>(e.cycle));
    if (with_op) r.put("\"op\":\"%s\",", e.write ? "w" : "r");
    r.put("\"addr\":\"0x%08X\",\"val\":\"0x%08X\",", e.addr, e.value);
    if (e.ram) r.put("\"old\":\"0x%08X\",", e.old);
    r.put("\"width\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\"}", unsigned(e.width), e.pc, e.func);
}

// Writes the matching records oldest first: the first `count` of them, or
// with `newest` the last `count`. The number written.
uint32_t put_entries(Reply& r, const Ring& ring, const Filter& f, long long count, bool newest, bool with_op) {
    if (!ring.rec) return 0;
    const uint64_t oldest = ring.oldest();
    uint64_t start = oldest;
    if (newest) {
        long long seen = 0;
        for (uint64_t s = ring.total; s > oldest && seen < count;) {
            --s;
            if (f.pass(ring.at(s))) {
                ++seen;
                start = s;
            }
        }
    }
    uint32_t emitted = 0;
    for (uint64_t s = start; s < ring.total && emitted < uint64_t(count) && r.room(kEntryMax + 64); ++s) {
        const TraceRecord e = ring.at(s);
        if (!f.pass(e)) continue;
        put_entry(r, e, emitted == 0, with_op);
        ++emitted;
    }
    return emitted;
}

// ---- PSX_WTRACE_BOOT_RANGES ----

void skip_blanks(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}

bool hex_number(const char*& p, uint32_t* out) {
    skip_blanks(p);
    if (*p == '-' || *p == '+') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 16);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    p = end;
    return true;
}

void boot_ranges_from_env() {
    const char* v = std::getenv("PSX_WTRACE_BOOT_RANGES");
    if (!v || !*v) return;
    const char* p = v;
    int n = 0;
    char error[96] = {};
    while (true) {
        if (n == kBootEnvMax) {
            std::snprintf(error, sizeof error, "more than %d ranges", kBootEnvMax);
            break;
        }
        uint32_t lo = 0, hi = 0;
        bool ok = hex_number(p, &lo);
        if (ok) {
            skip_blanks(p);
            ok = *p == '-';
            if (ok) ++p;
        }
        ok = ok && hex_number(p, &hi);
        if (ok) {
            skip_blanks(p);
            ok = *p == ',' || *p == '\0';
        }
        if (!ok) {
            std::snprintf(error, sizeof error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
        if (phys(hi) <= phys(lo)) {
            std::snprintf(error, sizeof error, "range %d: hi must exceed lo (physical)", n + 1);
            break;
        }
        g_tab.boot_env[n] = Range{phys(lo), phys(hi)};
        ++n;
        if (*p == '\0') break;
        ++p;  // the comma
    }
    if (error[0]) {
        std::snprintf(g_tab.env_error, sizeof g_tab.env_error, "%s", error);
        g_tab.env_ranges = 0;
        for (Range& r : g_tab.boot_env) r = Range{};
        std::printf("fennrel: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", error);
        std::fflush(stdout);
        return;
    }
    g_tab.env_ranges = n;
    g_tab.boot_count += n;
    g_tab.trans_count += n;
    for (int i = 0; i < n; ++i) g_tab.env_high |= g_tab.boot_env[i].hi > kKernelRam.hi;
}

void tables_start() {
    g_tab = Tables{};
    for (const Range& r : kBuiltinWriteRanges) g_tab.write[g_tab.write_count++] = r;
    for (const Range& r : kDefaultReadRanges) g_tab.read[g_tab.read_count++] = r;
    g_tab.boot_count = kBuiltinBootRanges;
    g_tab.trans_count = kBuiltinBootRanges;
}

// The core's store-recording word follows what the rings want: the kernel's
// RAM while the server runs (boot and transitions rings), every RAM store
// while the all-writes ring is armed or a boot range reaches above the
// kernel's RAM. The interpreter's store shortcut is told when it changes.
void update_store_flag() {
    g_debug_mmio_trace = g_on ? 1u : 0u;
    uint32_t v = 0;
    if (g_on) {
        v |= PSX_RAM_STORE_TRACE_LOW;
        if (g_all_armed || g_tab.env_high) v |= PSX_RAM_STORE_TRACE_ALL;
    }
    if (v == g_debug_ram_store_trace) return;
    g_debug_ram_store_trace = v;
    psx_interp_refresh_special();
}

bool in_boot_ranges(uint32_t p) {
    if (p >= kKernelRam.lo && p < kKernelRam.hi) return true;
    return in_ranges(g_tab.boot_env, g_tab.env_ranges, p);
}

// ---- The open read run (core/hooks.h) ----
//
// The I/O decoder joins the reads that continue the newest register-read
// record itself and counts them in `pending`; they belong to that record
// (and to the read ring's newest, when the run's register is in a read
// range). Everything that records into those two rings or reads them takes
// the pending reads first, so the rings always read back as if each read
// had come here.

bool g_open_in_read = false;  // the open run also extends the read ring's newest record

void take_pending_reads() {
    PsxMmioReadRun& run = g_psx_mmio_read_run;
    if (run.pending == 0) return;
    const uint32_t n = run.pending;
    run.pending = 0;
    if (!g_mmio.newest) return;
    g_mmio.newest->run = uint16_t(g_mmio.newest->run + n);
    g_mmio.total += n;
    if (g_open_in_read && g_read.newest) {
        g_read.newest->run = uint16_t(g_read.newest->run + n);
        g_read.total += n;
    }
}

void close_open_read() {
    take_pending_reads();
    g_psx_mmio_read_run.room = 0;
}

// The read just recorded at `cycle` continues a run in each ring it went
// to (a record of two reads or more): the run is held open for the I/O
// decoder, with the room both records have left.
void open_read_run(uint32_t address, uint32_t value, uint32_t width, uint64_t cycle, bool in_read) {
    auto continues = [&](const Ring& ring) {
        const TraceRecord* r = ring.newest;
        return r && r->fixed && !r->write && r->run > 0 && r->addr == address && r->value == value &&
               r->width == width && r->cycle + uint64_t(r->run) * r->stride == cycle && !ring.full();
    };
    if (!continues(g_mmio)) return;
    const TraceRecord& m = *g_mmio.newest;
    uint32_t room = 0xFFFFu - m.run;
    if (in_read) {
        if (!continues(g_read) || g_read.newest->stride != m.stride) return;
        const uint32_t read_room = 0xFFFFu - g_read.newest->run;
        if (read_room < room) room = read_room;
    }
    if (room == 0) return;
    PsxMmioReadRun& run = g_psx_mmio_read_run;
    run.address = address;
    run.value = value;
    run.width = width;
    run.func = g_debug_current_func_addr;
    run.vblank = g_vblank_raise_count;
    run.stride = m.stride;
    run.next_cycle = cycle + m.stride;
    run.pending = 0;
    run.room = room;
    g_open_in_read = in_read;
}

}  // namespace

// ---- Lifecycle ----

void dbg_trace_rings_start(void) {
    g_psx_mmio_read_run = PsxMmioReadRun{};
    tables_start();
    boot_ranges_from_env();
    const char* all = std::getenv("PSX_WTRACE_ALL");
    if (all && *all && std::strcmp(all, "0") != 0) g_all_armed = true;
    g_on = true;
    update_store_flag();
}

void dbg_trace_rings_reset(void) {
    g_psx_mmio_read_run = PsxMmioReadRun{};
    g_on = false;
    g_all_armed = false;
    update_store_flag();
    for (Ring* r : {&g_ranged, &g_boot, &g_all, &g_trans, &g_mmio, &g_read}) r->clear();
    g_gp1_total = 0;
    tables_start();
}

void dbg_trace_read_run_close(void) { close_open_read(); }

int dbg_wtrace_env_ranges(void) { return g_tab.env_ranges; }
const char* dbg_wtrace_env_error(void) { return g_tab.env_error; }
int dbg_wtrace_boot_range_count(void) { return g_tab.boot_count; }
int dbg_wtrace_trans_range_count(void) { return g_tab.trans_count; }

// ---- Recorders (the I/O decoder, every register access) ----

extern "C" void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width) {
    if (!g_on) return;
    close_open_read();
    const uint32_t p = phys(address);
    const uint64_t cycle = psx_get_cycle_count();
    g_mmio.push_read(p, value, width, cycle);
    const bool in_read = in_ranges(g_tab.read, g_tab.read_count, p);
    if (in_read) g_read.push_read(p, value, width, cycle);
    open_read_run(p, value, width, cycle, in_read);
}

// A wait loop's reads the core skipped: `count` reads of one register and
// one value, the first at `first_cycle`, each `step` cycles after the one
// before, recorded as the reads one by one would have been.
extern "C" void debug_server_trace_mmio_read_run(uint32_t address, uint32_t value, uint32_t width,
                                                 uint64_t first_cycle, uint64_t step, uint64_t count) {
    if (!g_on) return;
    close_open_read();
    const uint32_t p = phys(address);
    g_mmio.push_read_run(p, value, width, first_cycle, step, count);
    if (in_ranges(g_tab.read, g_tab.read_count, p)) g_read.push_read_run(p, value, width, first_cycle, step, count);
}

extern "C" void debug_server_trace_mmio_write(uint32_t address, uint32_t value) {
    if (!g_on) return;
    close_open_read();
    const uint32_t p = phys(address);
    g_mmio.push(p, value, 0, true);
    if (p == kGp1Port) ++g_gp1_total;
    if (in_ranges(g_tab.write, g_tab.write_count, p)) g_ranged.push(p, value, 0, true);
}

// The bus, for guest RAM stores while the core's store-recording word is set
// (stores from DMA and from host code on the guest's behalf included).
extern "C" void debug_server_trace_ram_store(uint32_t address, uint32_t old_value, uint32_t value, uint32_t width) {
    if (!g_on) return;
    if (g_all_armed) g_all.push_ram_store(address, old_value, value, width);
    if (!in_boot_ranges(address)) return;
    g_boot.push_ram_store(address, old_value, value, width);
    if (old_value != value) g_trans.push_ram_store(address, old_value, value, width);
}

// ---- Shared parsers ----

extern "C" int parse_u32(const char** cursor, uint32_t* out) {
    if (!cursor || !*cursor || !out) return 0;
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    if (*p == '\0' || *p == '-') return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
    *out = uint32_t(v);
    *cursor = end;
    return 1;
}

extern "C" int psx_debug_parse_trace_ranges(const char* text, uint32_t* ranges, int capacity) {
    if (!text || capacity < 0 || (capacity > 0 && !ranges)) return -1;
    auto blanks = [](const char*& p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    };
    const char* p = text;
    blanks(p);
    if (*p == '\0') return 0;
    int n = 0;
    while (true) {
        uint32_t lo = 0, hi = 0;
        if (!parse_u32(&p, &lo)) return -1;
        blanks(p);
        if (*p != ',') return -1;
        ++p;
        if (!parse_u32(&p, &hi)) return -1;
        lo = phys(lo);
        hi = phys(hi);
        if (lo >= hi) return -1;
        if (n >= capacity) return -2;
        ranges[2 * n] = lo;
        ranges[2 * n + 1] = hi;
        ++n;
        blanks(p);
        if (*p == '\0') return n;
        if (*p != ';') return -1;
        ++p;
    }
}

// ---- Range commands ----

namespace {

bool lo_hi(int32_t id, const char* line, uint32_t* lo, uint32_t* hi) {
    if (!addr_field(line, "lo", lo)) {
        send_error(id, "missing lo");
        return false;
    }
    if (!addr_field(line, "hi", hi)) {
        send_error(id, "missing hi");
        return false;
    }
    return true;
}

void list_ranges(Reply& r, const Range* ranges, int count) {
    for (int i = 0; i < count; ++i)
        r.put("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, ranges[i].lo, ranges[i].hi);
}

}  // namespace

void dbg_cmd_wtrace_add(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!lo_hi(id, line, &lo, &hi)) return;
    if (g_tab.write_count >= kWriteRangesMax) {
        send_error(id, "max ranges reached");
        return;
    }
    const int slot = g_tab.write_count++;
    g_tab.write[slot] = Range{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void dbg_cmd_wtrace_del(int32_t id, const char* line) {
    char text[32];
    const long long slot = json_get_str(line, "slot", text, sizeof text) ? json_get_int(line, "slot", -1) : -1;
    if (slot < 0 || slot >= g_tab.write_count) {
        send_error(id, "invalid slot");
        return;
    }
    for (int i = int(slot); i + 1 < g_tab.write_count; ++i) g_tab.write[i] = g_tab.write[i + 1];
    --g_tab.write_count;
    send_ok(id);
}

void dbg_cmd_wtrace_disarm_all(int32_t id, const char*) {
    g_tab.write_count = 0;
    send_ok(id);
}

void dbg_cmd_wtrace_range(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!lo_hi(id, line, &lo, &hi)) return;
    g_tab.write[0] = Range{lo, hi};
    g_tab.write_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void dbg_cmd_wtrace_ranges(int32_t id, const char*) {
    Reply r(size_t(kWriteRangesMax) * 64 + 128);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_tab.write_count);
    list_ranges(r, g_tab.write, g_tab.write_count);
    r.put("]}");
    r.send();
}

void dbg_cmd_rtrace_arm(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!lo_hi(id, line, &lo, &hi)) return;
    if (g_tab.read_count >= kReadRangesMax) {
        send_error(id, "max ranges reached");
        return;
    }
    const int slot = g_tab.read_count++;
    g_tab.read[slot] = Range{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void dbg_cmd_rtrace_ranges(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_tab.read_count);
    for (int i = 0; i < g_tab.read_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, g_tab.read[i].lo,
                              g_tab.read[i].hi);
    }
    debug_server_send_line("]}");
}

// ---- Ring commands ----

namespace {

void stats(int32_t id, const Ring& ring, int ranges, bool with_ranges) {
    const unsigned long long total = ring.total;
    const unsigned long long oldest = ring.oldest();
    const unsigned long long newest = total ? total - 1 : 0;
    if (with_ranges)
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
            "\"ranges\":%d}",
            id, total, int(ring.capacity), oldest, newest, ranges);
    else
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
            total, int(ring.capacity), oldest, newest);
}

void addr_range_fields(const char* line, Filter* f) {
    addr_field(line, "addr_lo", &f->addr_lo);
    if (!addr_field(line, "addr_hi", &f->addr_hi)) f->addr_hi = 0xFFFFFFFFu;
}

void reset(int32_t id, Ring& ring) {
    ring.clear();
    send_ok(id);
}

// The body every ring dump shares: the count clamped to [1, max] (`fallback`
// when not given), one reply sized for it, the header with the ring's total,
// its held count under `held_key` and the command's own fields (`extra`, each
// ending in a comma), the matching entries, and the number emitted.
void send_dump(int32_t id, const char* line, const Ring& ring, const Filter& f, long long fallback, long long max,
               const char* held_key, const char* extra, bool with_op) {
    const long long count = clamp_count(line, fallback, max);
    Reply r(size_t(count) * kEntryMax + 256);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"%s\":%llu,%s\"entries\":[", id,
          static_cast<unsigned long long>(ring.total), held_key, static_cast<unsigned long long>(ring.available()),
          extra);
    const uint32_t emitted = put_entries(r, ring, f, count, flag_field(line, "newest"), with_op);
    r.put("],\"emitted\":%u}", emitted);
    r.send();
}

// mmio_dump and rtrace_dump.
void register_dump(int32_t id, const char* line, Ring& ring) {
    if (!ring_ready(id, ring)) return;
    Filter f;
    f.exact = addr_field(line, "addr", &f.addr);
    frame_fields(line, &f);
    send_dump(id, line, ring, f, 65536, 262144, "available", "", true);
}

}  // namespace

void dbg_cmd_wtrace_dump(int32_t id, const char* line) {
    if (!ring_ready(id, g_ranged)) return;
    Filter f;
    addr_range_fields(line, &f);
    if (!json_get_hex(line, "pc_lo", &f.pc_lo)) f.pc_lo = 0;
    if (!json_get_hex(line, "pc_hi", &f.pc_hi)) f.pc_hi = 0xFFFFFFFFu;
    frame_fields(line, &f);
    char pcs[64];
    std::snprintf(pcs, sizeof pcs, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",", f.pc_lo, f.pc_hi);
    send_dump(id, line, g_ranged, f, 256, 2048, "available", pcs, false);
}

void dbg_cmd_wtrace_stats(int32_t id, const char*) { stats(id, g_ranged, g_tab.write_count, true); }
void dbg_cmd_wtrace_reset(int32_t id, const char*) { reset(id, g_ranged); }

void dbg_cmd_wtrace_boot_dump(int32_t id, const char* line) {
    if (!ring_ready(id, g_boot)) return;
    Filter f;
    addr_range_fields(line, &f);
    send_dump(id, line, g_boot, f, 256, 1024, "stored", "", false);
}

void dbg_cmd_wtrace_boot_summary(int32_t id, const char* line) {
    if (!ring_ready(id, g_boot)) return;
    Filter f;
    addr_range_fields(line, &f);
    long long max_addrs = json_get_int(line, "max_addrs", 256);
    max_addrs = max_addrs < 1 ? 1 : max_addrs > 4096 ? 4096 : max_addrs;
    // Distinct addresses in first-written order, found through an
    // open-addressed index twice their number.
    struct Slot {
        uint32_t addr, count, last_val, last_pc;
    };
    const uint32_t index_size = 8192;
    Slot* slots = static_cast<Slot*>(std::calloc(size_t(max_addrs), sizeof(Slot)));
    uint32_t* index = static_cast<uint32_t*>(std::calloc(index_size, sizeof(uint32_t)));
    Reply r(size_t(max_addrs) * 128 + 256);
    if (!slots || !index || !r.buf) {
        std::free(slots);
        std::free(index);
        send_error(id, "oom");
        return;
    }
    int distinct = 0;
    bool overflow = false;
    for (uint64_t s = g_boot.oldest(); g_boot.rec && s < g_boot.total; ++s) {
        const TraceRecord e = g_boot.at(s);
        if (!f.pass(e)) continue;
        uint32_t h = (e.addr >> 2) * 2654435761u % index_size;
        while (index[h] && slots[index[h] - 1].addr != e.addr) h = (h + 1) % index_size;
        if (!index[h]) {
            if (distinct >= max_addrs) {
                overflow = true;
                continue;
            }
            slots[distinct] = Slot{e.addr, 0, 0, 0};
            index[h] = uint32_t(++distinct);
        }
        Slot& slot = slots[index[h] - 1];
        ++slot.count;
        slot.last_val = e.value;
        slot.last_pc = e.pc;
    }
    r.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
          static_cast<unsigned long long>(g_boot.total), unsigned(g_boot.available()), distinct,
          overflow ? "true" : "false");
    for (int i = 0; i < distinct; ++i)
        r.put("%s{\"addr\":\"0x%08X\",\"count\":%u,\"last_val\":\"0x%08X\",\"last_pc\":\"0x%08X\"}", i ? "," : "",
              slots[i].addr, slots[i].count, slots[i].last_val, slots[i].last_pc);
    r.put("]}");
    std::free(slots);
    std::free(index);
    r.send();
}

void dbg_cmd_wtrace_boot_stats(int32_t id, const char*) {
    char error[200];
    json_escape(g_tab.env_error, error, sizeof error);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,"
        "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, static_cast<unsigned long long>(g_boot.total), unsigned(g_boot.available()), int(g_boot.capacity),
        static_cast<unsigned long long>(g_boot.total ? g_boot.total - 1 : 0), g_tab.boot_count,
        g_boot.total >= g_boot.capacity ? "true" : "false", g_tab.env_ranges, error);
}

void dbg_cmd_wtrace_boot_reset(int32_t id, const char*) { reset(id, g_boot); }

void dbg_cmd_wtrace_all_dump(int32_t id, const char* line) {
    if (!ring_ready(id, g_all)) return;
    Filter f;
    addr_range_fields(line, &f);
    send_dump(id, line, g_all, f, 256, 2048, "available", "", false);
}

void dbg_cmd_wtrace_all_stats(int32_t id, const char*) { stats(id, g_all, 0, false); }
// An "arm" field (true or a number) also starts (non-zero) or stops (0,
// false) the ring's recording; the ring records nothing until armed.
void dbg_cmd_wtrace_all_reset(int32_t id, const char* line) {
    int arm = 0;
    const int arm_got = json_get_flag(line, "arm", &arm);
    if (arm_got < 0) return;  // refused naming the field; the ring stands
    if (arm_got == 0) {
        reset(id, g_all);
        return;
    }
    g_all.clear();
    g_all_armed = arm != 0;
    update_store_flag();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s}", id, g_all_armed ? "true" : "false");
}

void dbg_cmd_wtrace_trans_dump(int32_t id, const char* line) {
    if (!ring_ready(id, g_trans)) return;
    Filter f;
    addr_range_fields(line, &f);
    if (json_get_uint(line, "seq_lo", 32, 0, UINT64_MAX, &f.seq_lo) < 0) return;
    send_dump(id, line, g_trans, f, 256, 2048, "available", "", false);
}

void dbg_cmd_wtrace_trans_stats(int32_t id, const char*) {
    char error[200];
    json_escape(g_tab.env_error, error, sizeof error);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, static_cast<unsigned long long>(g_trans.total), int(g_trans.capacity),
        static_cast<unsigned long long>(g_trans.oldest()),
        static_cast<unsigned long long>(g_trans.total ? g_trans.total - 1 : 0), g_tab.trans_count,
        g_tab.env_ranges, error);
}

void dbg_cmd_wtrace_trans_reset(int32_t id, const char*) { reset(id, g_trans); }

void dbg_cmd_rtrace_stats(int32_t id, const char*) { stats(id, g_read, g_tab.read_count, true); }
void dbg_cmd_rtrace_dump(int32_t id, const char* line) { register_dump(id, line, g_read); }
void dbg_cmd_rtrace_clear(int32_t id, const char*) { reset(id, g_read); }
void dbg_cmd_mmio_dump(int32_t id, const char* line) { register_dump(id, line, g_mmio); }
void dbg_cmd_mmio_clear(int32_t id, const char*) { reset(id, g_mmio); }

// The GP1 trace: the GP1 writes the I/O-register ring still holds.
void dbg_cmd_gp1_dump(int32_t id, const char* line) {
    if (!ring_ready(id, g_mmio)) {
        return;
    }
    const long long count = clamp_count(line, 4096, 524288);
    Filter f;
    f.exact = true;
    f.addr = kGp1Port;
    frame_fields(line, &f);
    uint64_t held = 0;
    for (uint64_t s = g_mmio.oldest(); g_mmio.rec && s < g_mmio.total; ++s) {
        const TraceRecord e = g_mmio.at(s);
        held += e.write && e.addr == kGp1Port;
    }
    const long long n = count < (long long)held ? count : (long long)held;
    Reply r(size_t(n) * 112 + 256);
    if (!r.buf) {
        send_error(id, "oom");
        return;
    }
    r.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(g_gp1_total), static_cast<unsigned long long>(held));
    // The newest n, oldest first.
    uint64_t start = g_mmio.total;
    for (long long seen = 0; start > g_mmio.oldest() && seen < n;) {
        --start;
        const TraceRecord e = g_mmio.at(start);
        if (e.write && e.addr == kGp1Port) ++seen;
    }
    uint32_t emitted = 0;
    for (uint64_t s = start; g_mmio.rec && s < g_mmio.total && emitted < uint64_t(n); ++s) {
        const TraceRecord e = g_mmio.at(s);
        if (!e.write || e.addr != kGp1Port || !f.pass(e)) continue;
        r.put("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"cmd\":\"0x%02X\",\"word\":\"0x%08X\"}",
              emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.frame,
              static_cast<unsigned long long>(e.cycle), e.value >> 24, e.value);
        ++emitted;
    }
    r.put("],\"emitted\":%u}", emitted);
    r.send();
}

// The fixed-word write ring the memory bus keeps: the newest records, oldest
// first, built in 8 KiB; no record is started past 7,936 bytes.
void dbg_cmd_d44_ring(int32_t id, const char*) {
    char buf[8192];
    const uint64_t total = g_d44_seq;
    int pos = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                            static_cast<unsigned long long>(total));
    const uint64_t cap = D44_RING_SIZE;
    const uint64_t held = total < cap ? total : cap;
    bool first = true;
    for (uint64_t s = total - held; s < total && pos < 7936; ++s) {
        const D44Record& e = g_d44_ring[s % D44_RING_SIZE];
        pos += std::snprintf(buf + pos, sizeof buf - size_t(pos),
                             "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                             "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                             first ? "" : ",", static_cast<unsigned long long>(e.seq), e.frame, e.old_value,
                             e.new_value, e.store_pc, e.dma_depth, e.dma_ch, e.dma_madr, e.dma_bcr);
        first = false;
    }
    std::snprintf(buf + pos, sizeof buf - size_t(pos), "]}");
    debug_server_send_line(buf);
}
