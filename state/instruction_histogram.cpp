/*
 * Counts guest instruction fetches in chosen frames and writes one set of tables per frame.
 * Configuring reads the two environment switches into a shared record. From then on a boundary
 * call opens a frame, which clears the table and installs the fetch hook, and the next one removes
 * the hook and writes the files. While a frame is open, the hook adds fetches to a hash table
 * keyed by program counter and stores extra rows for selected addresses. A frame still open at
 * process exit is closed through the same boundary call.
 */
#include "state/instruction_histogram.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "input/memcard/memcard.h"
#include "state/route_files.h"
#include "state/route_observer.h"

// A named namespace: unity batches join this file with others.
namespace instruction_histogram_impl {

// A power of two, because the probe in the record call wraps with the mask kSlots - 1.
constexpr uint32_t kSlots = 16384;
constexpr uint32_t kSiteRows = 8192;
constexpr uint32_t kMaxSites = 16;
// Fetches counted per frame before the rest go to `dropped`; the limit also keeps a slot's 32-bit
// count from overflowing.
constexpr uint64_t kMaxSequence = 1000000;
constexpr uint32_t kDmaEntries = 128;

// One program counter's entry in the table. `used` tells an address of 0 from an empty slot; the
// first_ and cache fields keep the values of the first fetch.
struct Slot {
    uint32_t pc, count, used;
    uint64_t first_sequence, first_cycle, first_effective;
    uint32_t cache_tag, cache_active;
};
struct SiteRow {
    uint32_t pc;
    uint64_t sequence, cycle, effective;
    uint32_t cache_tag, cache_active;
};
// Processor and interrupt state at a selected fetch. contexts[i] belongs to rows[i], which
// supplies the address and sequence number for both files.
struct ContextRow {
    uint32_t precise, in_exception, i_stat, i_mask, slice_block, slice_committed;
    uint64_t slices, takes;
};

struct Histogram {
    bool configured = false, active = false, exit_flag = false, exit_registered = false;
    uint32_t first = 0, last = 0;
    uint32_t frame = 0;
    uint64_t start_cycle = 0;
    uint64_t sequence = 0, dropped = 0;
    uint32_t site_count = 0;
    uint32_t sites[kMaxSites] = {};
    uint32_t site_rows = 0, site_dropped = 0;
    std::unique_ptr<Slot[]> table;
    std::unique_ptr<SiteRow[]> rows;
    std::unique_ptr<ContextRow[]> contexts;
    std::string dir;
    std::string refusal;
};

// The record is allocated once and not freed, so the exit handler can still use it after static
// objects have been destroyed.
Histogram& H() {
    static Histogram* h = new Histogram();
    return *h;
}

InstructionHistogramFailFn g_fail_fn = nullptr;

int refuse(const std::string& why) {
    H().refusal = why;
    return 0;
}

// The published cycle count plus the batched charges and, when its pointer is set, the local
// accumulator: 1000 + 20 + 3 gives 1023. The rows keep both clocks because psx_cycle_count alone
// lags while charges are pending.
uint64_t effective_cycle() {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u);
}

// A registered failure function replaces the default ending; when it returns, write_interval skips
// its remaining files.
void fail(const char* message) {
    if (g_fail_fn) {
        g_fail_fn(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message);
    if (!H().exit_flag) input_route_observer_end_run("input_histogram_failed", 4);
    // Inside the exit handlers the process cannot exit again: the cards are
    // saved here (their own handler may not have run yet) and it ends at once.
    memcard_flush_all();
    std::fflush(nullptr);
    std::_Exit(4);
}

bool put(const char* prefix, const char* stem, uint32_t frame, const char* ext, const std::string& text) {
    char name[96];
    std::snprintf(name, sizeof name, "%s%s-%06u.%s", prefix, stem, frame, ext);
    const std::string path = route_capture_path(H().dir.c_str(), name);
    return !path.empty() && route_file_put(path, text.data(), text.size(), 0644, false);
}

std::string dma_json() {
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    std::string out = "[";
    char line[512];
    // Entry numbers run on past the ring size and are folded into it by the modulo. With a total
    // of 300 the loop takes 172 to 299; with 50 it takes 0 to 49. A null ring gives an empty list.
    const uint64_t first = total > kDmaEntries ? total - kDmaEntries : 0;
    for (uint64_t s = first; ring && s < total; ++s) {
        const DmaTraceEntry& e = ring[s % DMA_TRACE_SIZE];
        std::snprintf(line, sizeof line,
                      "%s\n{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%c\",\"ch\":%d,\"addr\":\"0x%08X\","
                      "\"value\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                      "\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
                      "\"istat_before\":\"0x%08X\",\"istat_now\":\"0x%08X\",\"func\":\"0x%08X\","
                      "\"store_pc\":\"0x%08X\",\"words\":%u,\"initiator_pc\":\"0x%08X\"}",
                      s == first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.guest_cycle,
                      (e.kind >= 0x20 && e.kind < 0x7F) ? char(e.kind) : '?', e.channel, e.address, e.value, e.madr,
                      e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_now, e.func,
                      e.store_pc, e.words, e.initiator_pc);
        out += line;
    }
    out += total > first ? "\n]\n" : "]\n";
    return out;
}

// Stops at the first file that fails. Rows come out in hash-table order, not by address, so two
// tables are best compared by looking up the program counter.
void write_interval() {
    Histogram& h = H();
    const char* prefix = h.exit_flag ? "partial-" : "";
    const uint32_t n = h.frame;
    char line[256];
    std::string text;
    std::snprintf(line, sizeof line, "# retained=%llu dropped=%llu start_cycle=%llu end_cycle=%llu\npc\tcount\n",
                  (unsigned long long)h.sequence, (unsigned long long)h.dropped, (unsigned long long)h.start_cycle,
                  (unsigned long long)psx_cycle_count);
    text = line;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const Slot& s = h.table[i];
        if (!s.used) continue;
        std::snprintf(line, sizeof line, "%08X\t%u\n", s.pc, s.count);
        text += line;
    }
    if (!put(prefix, "instructions", n, "tsv", text)) return fail("instruction histogram close failed");
    text =
        "# first observed cache-fetch site per PC; not complete retired execution; effective clock includes "
        "unpublished charges\npc\tfirst_sequence\tfirst_cycle\teffective_cycle\tcache_tag\tcache_active\n";
    for (uint32_t i = 0; i < kSlots; ++i) {
        const Slot& s = h.table[i];
        if (!s.used) continue;
        std::snprintf(line, sizeof line, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", s.pc,
                      (unsigned long long)s.first_sequence, (unsigned long long)s.first_cycle,
                      (unsigned long long)s.first_effective, s.cache_tag, int(s.cache_active));
        text += line;
    }
    if (!put(prefix, "instruction-first", n, "tsv", text)) return fail("histogram first-site close failed");
    if (h.site_count) {
        std::snprintf(line, sizeof line,
                      "# selected cache-fetch sites; retained=%u dropped=%u; cycles before fetch; effective clock "
                      "includes unpublished charges\npc\tsequence\tcycle\teffective_cycle\tcache_tag\tcache_active\n",
                      h.site_rows, h.site_dropped);
        text = line;
        for (uint32_t i = 0; i < h.site_rows; ++i) {
            const SiteRow& r = h.rows[i];
            std::snprintf(line, sizeof line, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", r.pc,
                          (unsigned long long)r.sequence, (unsigned long long)r.cycle,
                          (unsigned long long)r.effective, r.cache_tag, int(r.cache_active));
            text += line;
        }
        if (!put(prefix, "instruction-sites", n, "tsv", text)) return fail("instruction sites close failed");
        text =
            "# passive context at selected pre-fetch sites; same sequence as instruction-sites; no device "
            "service\npc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\tslice_committed\tslices\t"
            "takes\n";
        for (uint32_t i = 0; i < h.site_rows; ++i) {
            const ContextRow& c = h.contexts[i];
            std::snprintf(line, sizeof line, "%08X\t%llu\t%d\t%d\t%08X\t%08X\t%08X\t%08X\t%llu\t%llu\n", h.rows[i].pc,
                          (unsigned long long)h.rows[i].sequence, int(c.precise), int(c.in_exception), c.i_stat,
                          c.i_mask, c.slice_block, c.slice_committed, (unsigned long long)c.slices,
                          (unsigned long long)c.takes);
            text += line;
        }
        if (!put(prefix, "instruction-context", n, "tsv", text)) return fail("instruction context close failed");
    }
    if (!put(prefix, "dma-at", n, "json", dma_json())) return fail("histogram DMA context close failed");
    if (!put(prefix, "sio-at", n, "json", "[]")) return fail("histogram SIO context close failed");
}

// The counters and the table are cleared before the hook goes in. The zero fill also sets `used`
// to 0 in every slot, which the probe relies on.
void open_interval(uint32_t frame) {
    Histogram& h = H();
    std::memset(h.table.get(), 0, sizeof(Slot) * kSlots);
    h.sequence = h.dropped = 0;
    h.site_rows = h.site_dropped = 0;
    h.frame = frame;
    h.start_cycle = psx_cycle_count;
    h.active = true;
    input_instruction_histogram_install(input_instruction_histogram_record);
}

void at_exit() { input_instruction_histogram_exit(); }

// Eight hexadecimal digits naming a word-aligned address.
bool parse_site(const char* p, size_t length, uint32_t* out) {
    // Eight digits fill exactly 32 bits, so the shifts below lose nothing. An empty entry, as
    // after a trailing comma, fails here.
    if (length != 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 8; ++i) {
        const char c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return false;
        v = v << 4 | d;
    }
    if (v & 3) return false;
    *out = v;
    return true;
}

bool parse_range(const char* text, uint32_t* first, uint32_t* last) {
    uint64_t v[2] = {};
    const char* p = text;
    for (int i = 0; i < 2; ++i) {
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') {
            v[i] = v[i] * 10 + uint64_t(*p++ - '0');
            // Tested after each digit, so the value stays below 600010 and cannot overflow however
            // long the text is.
            if (v[i] > 60000) return false;
        }
        if (i == 0 && *p++ != ',') return false;
    }
    // The difference is one less than the number of frames: 10,17 covers eight frames and passes,
    // 10,18 covers nine and is refused.
    if (*p != '\0' || v[0] > v[1] || v[1] - v[0] > 7) return false;
    *first = uint32_t(v[0]);
    *last = uint32_t(v[1]);
    return true;
}


extern "C" {

const char* input_instruction_histogram_refusal(void) { return H().refusal.c_str(); }
int input_instruction_histogram_active(void) { return H().active ? 1 : 0; }

// Parses into locals first and changes the configuration at the end, so a refused range or site
// list leaves the earlier settings as they were. Without a range or sites it returns 1 and
// configures nothing.
int input_instruction_histogram_configure(const char* dir) {
    Histogram& h = H();
    h.refusal.clear();
    const char* range = std::getenv("PSX_INPUT_HISTOGRAM_RANGE");
    const char* sites = std::getenv("PSX_INPUT_HISTOGRAM_SITES");
    if (!range) return sites ? refuse("PSX_INPUT_HISTOGRAM_SITES needs PSX_INPUT_HISTOGRAM_RANGE") : 1;
    uint32_t first = 0, last = 0;
    if (!parse_range(range, &first, &last))
        return refuse("PSX_INPUT_HISTOGRAM_RANGE must be first,last with first <= last <= 60000 and at most 8 frames");
    uint32_t list[kMaxSites];
    uint32_t count = 0;
    if (sites) {
        const char* p = sites;
        for (;;) {
            const char* comma = std::strchr(p, ',');
            const size_t length = comma ? size_t(comma - p) : std::strlen(p);
            uint32_t v = 0;
            if (!parse_site(p, length, &v))
                return refuse("PSX_INPUT_HISTOGRAM_SITES entries must be 8 hexadecimal digits of a word-aligned address");
            // The record call stops at its first matching site, so a second copy of an address
            // would never get a row.
            for (uint32_t i = 0; i < count; ++i)
                if (list[i] == v) return refuse("PSX_INPUT_HISTOGRAM_SITES names an address twice");
            if (count == kMaxSites) return refuse("PSX_INPUT_HISTOGRAM_SITES names more than 16 addresses");
            list[count++] = v;
            if (!comma) break;
            p = comma + 1;
        }
    }
    if (!dir || !*dir) return refuse("PSX_INPUT_HISTOGRAM_RANGE needs PSX_INPUT_ROUTE_CAPTURE_DIR");
    if (!h.table) {
        h.table.reset(new (std::nothrow) Slot[kSlots]);
        h.rows.reset(new (std::nothrow) SiteRow[kSiteRows]);
        h.contexts.reset(new (std::nothrow) ContextRow[kSiteRows]);
        if (!h.table || !h.rows || !h.contexts) return refuse("out of memory for the instruction histogram");
    }
    // atexit has no way to take a handler back, so it is registered once per process; reset
    // carries the flag over.
    if (!h.exit_registered) {
        if (std::atexit(at_exit) != 0) return refuse("cannot register the instruction histogram's exit handler");
        h.exit_registered = true;
    }
    h.first = first;
    h.last = last;
    h.site_count = count;
    std::memcpy(h.sites, list, sizeof(uint32_t) * count);
    h.dir = dir;
    h.configured = true;
    h.active = h.exit_flag = false;
    // Frame 0 is opened here without waiting for a boundary call; the next boundary closes it.
    if (first == 0) open_interval(0);
    return 1;
}

void input_instruction_histogram_record(uint32_t pc) {
    Histogram& h = H();
    // Fetches made while g_ls_replay_active is set are left out of both the counts and `dropped`.
    if (!h.active || g_ls_replay_active) return;
    if (h.sequence >= kMaxSequence) {
        ++h.dropped;
        return;
    }
    const uint32_t tag = g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_WORDS - 1)];
    const uint32_t cache_active = g_psx_icache_active > 0 ? 1u : 0u;
    for (uint32_t i = 0; i < h.site_count; ++i) {
        if (h.sites[i] != pc) continue;
        if (h.site_rows >= kSiteRows) {
            ++h.site_dropped;
        } else {
            h.rows[h.site_rows] = SiteRow{pc, h.sequence, psx_cycle_count, effective_cycle(), tag, cache_active};
            h.contexts[h.site_rows] = ContextRow{g_precise_mode, g_psx_in_exception, i_stat, i_mask,
                                                 g_slice_last_block, g_slice_commit_pc, g_slice_fired,
                                                 g_slice_irq_taken};
            ++h.site_rows;
        }
        break;
    }
    // The odd multiplier gives 16384 consecutive instructions different starting slots: 0x80010000
    // starts at 0, 0x80010004 at 14769 and 0x80010008 at 13154. A collision moves on to the next
    // slot and wraps at the end.
    uint32_t slot = ((pc >> 2) * 14769u) & (kSlots - 1);
    for (uint32_t probes = 0; probes < kSlots; ++probes, slot = (slot + 1) & (kSlots - 1)) {
        Slot& s = h.table[slot];
        if (s.used && s.pc != pc) continue;
        if (!s.used) s = Slot{pc, 0, 1, h.sequence, psx_cycle_count, effective_cycle(), tag, cache_active};
        ++s.count;
        ++h.sequence;
        return;
    }
    // Reached when the table is full and none of its slots belongs to this address.
    ++h.dropped;
}

// With the range 3,5, the call for frame 3 opens it, the call for 4 writes frame 3 and opens 4,
// and the call for 6 writes frame 5 and opens nothing.
void input_instruction_histogram_boundary(uint32_t frame) {
    Histogram& h = H();
    if (h.active) {
        // Marked closed before writing, because a failed write may end the process and the exit
        // handler must then find no open frame.
        h.active = false;
        input_instruction_histogram_install(nullptr);
        write_interval();
    }
    if (h.configured && frame >= h.first && frame <= h.last) open_interval(frame);
}

void input_instruction_histogram_exit(void) {
    Histogram& h = H();
    if (!h.active) return;
    h.exit_flag = true;
    // This number lies above the largest `last` the parser accepts, so the boundary writes the
    // open frame and opens no new one.
    input_instruction_histogram_boundary(0xFFFFFFFFu);
}

void input_instruction_histogram_set_fail(InstructionHistogramFailFn fn) { g_fail_fn = fn; }

// Assigning a new record would free the buffers and forget the registered handler, so both are
// carried across. The failure function is held outside the record and stays set.
void input_instruction_histogram_reset(void) {
    Histogram& h = H();
    input_instruction_histogram_install(nullptr);
    const bool registered = h.exit_registered;
    std::unique_ptr<Slot[]> table = std::move(h.table);
    std::unique_ptr<SiteRow[]> rows = std::move(h.rows);
    std::unique_ptr<ContextRow[]> contexts = std::move(h.contexts);
    h = Histogram();
    h.exit_registered = registered;
    h.table = std::move(table);
    h.rows = std::move(rows);
    h.contexts = std::move(contexts);
}
}

}  // namespace instruction_histogram_impl
