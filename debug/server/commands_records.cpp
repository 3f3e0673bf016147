// Dispatch misses and BIOS calls, read from the machine core's own rings:
// `unknown_dispatch_log` from the unknown-dispatch ring, `bioscall_dump`
// from the BIOS call ring (every A0/B0/C0 call, folded repeats counted).
// Both summaries count the records the rings still hold.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_hle.h"
#include "core/diag/device_rings.h"
#include "core/irq/interrupts.h"
#include "debug/server/commands.h"
#include "debug/server/debug_server.h"
#include "core/format_into.h"

namespace {

// Answers two query commands by walking a ring of numbered records, tallying them by key and
// formatting one JSON reply into a heap buffer. Each command gives a listing of the newest records
// when `tail` is positive and a summary built from the tally otherwise. Record numbers keep
// growing, so the oldest one a ring can still hold is the total minus the ring size. The second
// half keeps separate counters that outside code feeds through psx_bioscall_record, and the BIOS
// dump reads their totals when it closes its reply.
constexpr size_t kBuf = 2u << 20;
constexpr uint64_t kUnknownRing = 65536;

// Reply text under construction. The object owns the block and frees it, so a copy would free it
// twice. The commands test `p` first to report a failed allocation.
struct Buf {
    char* p = static_cast<char*>(std::malloc(kBuf));
    size_t pos = 0;
    ~Buf() { std::free(p); }
    template <class... A>
    void put(const char* f, A... a) {
        if (!p || pos >= kBuf) return;
        const int n = format_into(p + pos, kBuf - pos, f, a...);
        // A piece that fits moves `pos` to its end. One that does not parks `pos` on the last
        // byte, so later pieces add no text. With 100 bytes left, n = 40 advances by 40, while n =
        // 100 counts as cut because the terminator needs a byte too.
        if (n > 0) pos = size_t(n) < kBuf - pos ? pos + size_t(n) : kBuf - 1;
    }
};

// Distinct keys and their counts, first-seen order (an open-addressed index
// over the keys, so a full ring is one pass).
struct Tally {
    static constexpr uint32_t kSlots = 65536;
    static constexpr uint32_t kIndex = 131072;
    uint64_t key[kSlots];
    uint64_t count[kSlots];
    uint32_t index[kIndex];  // position + 1, 0 = free
    uint32_t n = 0;
    void clear() {
        n = 0;
        // The key and count arrays need no wiping: both parts of an entry are written when it is
        // made, and stale ones are not reachable through a zeroed index.
        std::memset(index, 0, sizeof index);
    }
    void add(uint64_t k, uint64_t c) {
        // The shift keeps the top 17 bits of the product, 0 to 131071, which is exactly the index
        // range. At most 65536 of those places are ever taken, so the probe is sure to meet the
        // key or a free place.
        uint32_t h = uint32_t((k * 0x9E3779B97F4A7C15ull) >> 47) % kIndex;
        for (;; h = (h + 1) % kIndex) {
            if (index[h] == 0) {
                // With all 65536 entries used, a new key is dropped while keys already present go
                // on counting.
                if (n >= kSlots) return;
                key[n] = k;
                count[n] = c;
                index[h] = ++n;
                return;
            }
            if (key[index[h] - 1] == k) {
                count[index[h] - 1] += c;
                return;
            }
        }
    }
};

}  // namespace

void dbg_cmd_unknown_dispatch_log(int32_t id, const char* line) {
    Buf b;
    if (!b.p) {
        send_error(id, "oom");
        return;
    }
    const uint64_t total = psx_unknown_dispatch_count();
    const uint64_t held = total < kUnknownRing ? total : kUnknownRing;
    // Static because it takes about 1.5 MiB, a heavy load for a stack. It still holds the previous
    // call's entries, hence the clear.
    static Tally t;
    t.clear();
    // With a total of 70000 the walk covers records 4464 to 69999.
    for (uint64_t s = total - held; s < total; ++s) {
        PsxUnknownDispatch d{};
        if (psx_unknown_dispatch_get(s, &d)) t.add(d.physical, 1);
    }
    long long tail = json_get_int(line, "tail", 0);
    if (tail > 0) {
        if (tail > 65536) tail = 65536;
        const uint64_t n = uint64_t(tail) < total ? uint64_t(tail) : total;
        b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
              static_cast<unsigned long long>(total), int(t.n), int(n));
        bool first = true;
        // The limit lies 256 bytes below the buffer's 2097152, which leaves room for one more
        // entry and the closing brackets.
        for (uint64_t s = total - n; s < total && b.pos < 2096896; ++s) {
            PsxUnknownDispatch d{};
            if (!psx_unknown_dispatch_get(s, &d)) continue;
            b.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"frame\":%u}",
                  first ? "" : ",", static_cast<unsigned long long>(s), d.target, d.physical, d.ra, d.a0, d.a1, d.frame);
            first = false;
        }
        b.put("]}\n");
    } else {
        b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
              static_cast<unsigned long long>(total), int(t.n));
        // Each round prints the largest remaining count and zeroes it, so up to 200 addresses come
        // out in descending order. The strict comparison keeps ties in first-seen order: counts 5,
        // 9, 9 print as entries 1, 2, 0.
        for (int k = 0; k < 200 && b.pos < 2096960; ++k) {
            uint32_t best = Tally::kSlots;
            for (uint32_t i = 0; i < t.n; ++i)
                if (t.count[i] > 0 && (best == Tally::kSlots || t.count[i] > t.count[best])) best = i;
            if (best == Tally::kSlots) break;
            b.put("%s{\"phys\":\"0x%08X\",\"count\":%llu}", k ? "," : "", uint32_t(t.key[best]),
                  static_cast<unsigned long long>(t.count[best]));
            t.count[best] = 0;
        }
        b.put("]}\n");
    }
    debug_server_send_line(b.p);
}

void dbg_cmd_bioscall_dump(int32_t id, const char* line) {
    Buf b;
    if (!b.p) {
        send_error(id, "oom");
        return;
    }
    uint64_t table = 0;
    const int table_got = json_get_uint(line, "table", 32, 0, UINT32_MAX, &table);
    // A negative result ends the command, zero leaves the table filter off and a positive one
    // turns it on.
    if (table_got < 0) return;
    const bool by_table = table_got > 0;
    const long long index = json_get_int(line, "index", -1);
    long long tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    const uint64_t held = total < uint64_t(PSX_HLE_RING_SIZE) ? total : uint64_t(PSX_HLE_RING_SIZE);
    auto passes = [&](const PsxHleRecord& r) { return (!by_table || r.vec == table) && (index < 0 || r.fn == uint64_t(index)); };
    static Tally t;
    t.clear();
    uint64_t calls = 0;
    for (uint64_t s = total - held; s < total; ++s)
        if (const PsxHleRecord* r = psx_hle_ring_entry(s)) {
            // The table fills the high half of the key and the function number the low half: 0xA0
            // and 0x3C make 0xA00000003C. Adding `repeat` instead of 1 counts the calls folded
            // into one record.
            t.add((uint64_t(r->vec) << 32) | r->fn, r->repeat);
            calls += r->repeat;
        }
    if (tail <= 0) {
        b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, static_cast<unsigned long long>(calls),
              int(t.n));
        bool first = true;
        for (uint32_t i = 0; i < t.n && b.pos < 2096896; ++i) {
            // The key is split back into a temporary record so that both reply forms share one
            // filter. The total and unique figures are taken before filtering.
            PsxHleRecord r{};
            r.vec = uint32_t(t.key[i] >> 32);
            r.fn = uint32_t(t.key[i]);
            if (!passes(r)) continue;
            b.put("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", r.vec, r.fn,
                  static_cast<unsigned long long>(t.count[i]));
            first = false;
        }
    } else {
        if (tail > 65536) tail = 65536;
        // The newest records are picked first and filtered afterwards, so a filter can leave fewer
        // entries than the `tail` reported.
        const uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
        b.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, static_cast<unsigned long long>(calls),
              int(n));
        bool first = true;
        for (uint64_t s = total - n; s < total && b.pos < 2096640; ++s) {
            const PsxHleRecord* r = psx_hle_ring_entry(s);
            if (!r || !passes(*r)) continue;
            // The call ring keeps guest cycles, not frames; "func" is the
            // call vector the call went through.
            b.put("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                  "\"in_exc\":%u,\"frame\":%u,\"repeat\":%u,\"cycle\":%llu}",
                  first ? "" : ",", static_cast<unsigned long long>(r->seq), r->vec, r->fn, r->vec, r->a0, r->a1, r->a2,
                  r->a3, r->ra, 0u, unsigned(r->exc), 0u, r->repeat, static_cast<unsigned long long>(r->cycle));
            first = false;
        }
    }
    // Closes whichever array is open. The reported figures stand beside the ring's own and ignore
    // the filters.
    b.put("],\"reported_total\":%llu,\"reported_unique\":%u}\n", static_cast<unsigned long long>(dbg_bioscall_record_total()),
          dbg_bioscall_record_unique());
    debug_server_send_line(b.p);
}

// ---- BIOS calls reported by code built on the runtime ----
//
// The machine core's call ring sees the calls its BIOS emulation serves. A
// BIOS backend module or a program linked against the runtime that serves a
// call itself reports it here; `bioscall_dump` adds these records' totals.

namespace {

constexpr uint32_t kBiosRing = 65536;
constexpr uint32_t kBiosUnique = 2048;

struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a[4], ra, current_func, frame;
    uint8_t in_exception;
};
struct BiosCallSlot {
    uint32_t table, index;
    uint64_t count;  // 0: empty
};
struct BiosCalls {
    uint64_t total = 0;
    uint32_t unique = 0;
    BiosCallRecord* ring = nullptr;  // taken at the first record
    BiosCallSlot slot[kBiosUnique] = {};
};
BiosCalls g_calls;

}  // namespace

// Weak, so a program that does not define it still links; its address is then null and the frame
// is recorded as 0.
extern "C" uint64_t s_frame_count __attribute__((weak));

extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra) {
    const uint64_t s = g_calls.total++;
    if (!g_calls.ring) g_calls.ring = static_cast<BiosCallRecord*>(std::calloc(kBiosRing, sizeof(BiosCallRecord)));
    if (g_calls.ring)
        g_calls.ring[s % kBiosRing] = BiosCallRecord{s,
                                                     table,
                                                     index,
                                                     func,
                                                     {a0, a1, a2, a3},
                                                     ra,
                                                     g_debug_current_func_addr,
                                                     uint32_t(&s_frame_count ? s_frame_count : 0),
                                                     uint8_t(psx_get_in_exception() ? 1 : 0)};
    // Table 0xA0 with index 60 gives 25980 ^ 40 = 25940, which the modulo below turns into slot
    // 1364.
    const uint32_t h = ((index * 433u) ^ (table / 4u)) & 0xFFFFu;
    // Slots are not released, so the first empty one proves the pair is new. Once all 2048 are
    // taken, a new pair still raises the total but gets no count of its own.
    for (uint32_t k = 0; k < kBiosUnique; ++k) {
        BiosCallSlot& e = g_calls.slot[(h + k) % kBiosUnique];
        if (e.count == 0) {
            e = BiosCallSlot{table, index, 1};
            ++g_calls.unique;
            return;
        }
        if (e.table == table && e.index == index) {
            ++e.count;
            return;
        }
    }
}

uint64_t dbg_bioscall_record_total(void) { return g_calls.total; }
uint32_t dbg_bioscall_record_unique(void) { return g_calls.unique; }
uint64_t dbg_bioscall_record_count(uint32_t table, uint32_t index) {
    // Empty slots are zeroed and would otherwise match table 0, index 0.
    for (const BiosCallSlot& e : g_calls.slot)
        if (e.count && e.table == table && e.index == index) return e.count;
    return 0;
}
