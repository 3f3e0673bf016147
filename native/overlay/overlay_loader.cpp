// The overlay loader: cache scan and index, loading and candidates,
// dispatch, gates and tier holds.
#include "native/overlay/overlay_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/diag/host_span.h"
#include "host/checksums.h"
#include "host/netplay_interface.h"
#include "native/native_services.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/shadow_diff.h"

namespace {

// Splits an address into its physical part (low 29 bits) and its segment (top 3 bits). 0xA0012340
// gives physical 0x00012340 and segment 0xA0000000. Tables keyed by a physical address must
// compare the segment separately, as the exact chain does.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Upper bound of 8 MiB that sizes the per-page and per-word tables. The RAM present may be
// smaller: a read of guest bytes has to be checked against g_psx_ram_size, not against this.
constexpr uint32_t kRamTop = 0x00800000u;
constexpr uint32_t kKernelTop = 0x10000u;
constexpr uint32_t kPages = kRamTop >> 12;  // 2048
// The slot is picked by word address, so two targets 64 KiB apart (16384 slots of 4 bytes) share
// one and the later miss replaces the earlier.
constexpr uint32_t kMissSlots = 16384;

uint32_t seg_of(uint32_t a) { return a & ~kPhysMask; }
bool seg_ok(uint32_t s) { return s == 0 || s == 0x80000000u || s == 0xA0000000u; }

// Tables of a run. Globals only: no frame that a guest exception's long
// jump may skip owns anything with a destructor.
struct CacheEntry {
    // region and hash come from the shard's file name, segment from the folder it was scanned in.
    // A manifest that names another segment is not indexed.
    uint32_t region, hash, segment;
    int64_t mtime;
    // fn_count is what the manifest holds, indexed how many of those records reached the lazy
    // index. The two must be equal before a shard counts as matching RAM or is preloaded: with a
    // record left out, nobody would have compared its bytes.
    int32_t fn_count, indexed;
    // tier is 2 for the gcc folder and 1 for the tcc folder. load_failed is set when a load chosen
    // by try_load_region registers nothing, and keeps the shard out of later choices as long as
    // the entry stays in the index.
    uint8_t tier, manifest_ok, load_failed;
    int32_t resident, suppressed;
    std::string path;
};

// Limit on page links over all lists of lazy_pages together. Reaching it ends the manifest scan
// with lazy_overflow set, and the shard being indexed at that point may stay short of its
// fn_count.
constexpr size_t kLazyLinkCap = 524288;

// Allocates zeroed tables with calloc and leaves their elements as they come
// (all zero bits): a large table then stays on untouched pages until the
// dispatch writes to it, which keeps those pages off the start of every run.
// Only for element types whose value is all zero bits.
template <class T>
struct ZeroedAlloc {
    // Elements are neither constructed nor destroyed one by one, so the type has to be valid as
    // raw memory.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    using value_type = T;
    ZeroedAlloc() = default;
    // Containers may rebind an allocator to another element type; with no state there is nothing
    // to carry over.
    template <class U>
    ZeroedAlloc(const ZeroedAlloc<U>&) {}
    // A request for zero elements still asks for one, so that a null result can only mean failure.
    // calloc itself fails when count times size overflows, which ends in bad_alloc too.
    T* allocate(size_t n) {
        void* p = std::calloc(n ? n : 1, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    // Vector calls this form for elements made without a value, and it writes nothing. It holds
    // only for memory fresh from allocate: shrinking such a vector and growing it again would
    // bring back the old bits, so the tables are sized once and emptied with std::fill.
    template <class U>
    void construct(U*) {}  // calloc's zero bits are the value
    // Elements made from a value, such as copies, are still constructed normally.
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    // Any instance can free what another allocated, since both end in calloc and free.
    template <class U>
    bool operator==(const ZeroedAlloc<U>&) const {
        return true;
    }
};
template <class T>
using ZeroedVector = std::vector<T, ZeroedAlloc<T>>;

// Indexes by RAM page (function records whose ranges touch the page). The
// per-page lists are made at the first insertion: a run that indexes
// nothing never touches the table's pages.
// Grows only as far as the highest page given a list: code sits low in
// RAM, and a table for every page would be tens of KiB of fresh memory
// touched (and walked by clear) for a few lists.
class PageLists {
public:
    // A page beyond the table reads as the shared empty list, so lookups never grow the table and
    // the caller needs no range check.
    const std::vector<int>& operator[](uint32_t page) const {
        static const std::vector<int> kNone;
        return page < lists_.size() ? lists_[page] : kNone;
    }
    // Creates the lists up to this page: asked for page 20 while 5 lists exist, it grows to 21. A
    // page past the last is folded onto the last one. Growth moves the lists, so a reference from
    // an earlier call must not be kept across this one.
    std::vector<int>& slot(uint32_t page) {
        if (page >= lists_.size()) lists_.resize(size_t(std::min(page, kPages - 1)) + 1);
        return lists_[std::min(page, kPages - 1)];
    }
    // Empties each list but keeps the table and the lists' memory for the next fill.
    void clear() {
        for (std::vector<int>& v : lists_) v.clear();
    }

private:
    std::vector<std::vector<int>> lists_;
};

// One manifest function of an indexed shard, whether loaded or not. cache is a position in
// Loader::index, so the records are only good until that index is reordered. state remembers the
// last comparison with RAM and counts while the pages' sum still equals val_gen.
struct LazyRecord {
    int32_t cache;
    OverlayManifestFunction f;
    int32_t val_gen;
    uint8_t state;  // 255 unchecked, 0 matches, 1 mismatch
};

// A remembered miss holds while all three generations are unchanged. write_gen and load_gen start
// at 1 and skip 0, so a slot of zero bits never matches, not even for address 0.
struct MissSlot {
    uint32_t address, code_gen, write_gen, load_gen;
};

constexpr uint32_t kQuerySlots = 16384;
// A slot whose gen is 0 is empty (range_gen is never 0): the table starts
// as zero bits.
struct QuerySlot {
    // key is segment and physical address joined, result a candidate index or -1. Registering a
    // candidate moves range_gen on and so retires all slots at once.
    uint32_t key, gen;
    int32_t result;
};

// A loaded shard's pair: a second shard of the same pair id, tier,
// provenance and manifest is an alias of the first.
struct LoadedPair {
    uint64_t pair;
    std::vector<OverlayManifestFunction> recs;
    int tier;
    int provenance;
};

// The order of records and ranges counts: the same functions listed in another order are a
// different manifest. Ranges are compared up to OVERLAY_MAX_RANGES, the size of the arrays.
bool same_records(const OverlayManifestFunction* a, int count, const std::vector<OverlayManifestFunction>& b) {
    if (size_t(count) != b.size()) return false;
    for (int i = 0; i < count; ++i) {
        const OverlayManifestFunction& x = a[i];
        const OverlayManifestFunction& y = b[size_t(i)];
        if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.range_count != y.range_count) return false;
        for (int r = 0; r < x.range_count && r < int(OVERLAY_MAX_RANGES); ++r)
            if (x.range_start[r] != y.range_start[r] || x.range_len[r] != y.range_len[r]) return false;
    }
    return true;
}

// All state of the loader. Candidates refer to each other, to their owner and to pages by index,
// and the running functions are kept as indexes too, so entries of cands are marked by state and
// never removed or reordered.
struct Loader {
    bool init = false;
    std::string root, serial;
    uint32_t config_hash = 0;
    // The newest message; each loader_log call replaces it.
    char last_msg[256] = {};
    // The first ABI or cache hash mismatch of the run. Later ones do not replace it, so the cause
    // stays readable after other messages.
    char stale_msg[256] = {};
    std::vector<CacheEntry> index;
    std::vector<LazyRecord> lazy;
    std::unordered_map<uint32_t, std::vector<int>> lazy_by_entry;  // full 32-bit entry
    // One bit per word of RAM, 65536 words of 32 bits for 8 MiB. It is a filter by physical entry:
    // a set bit says that some indexed record or candidate starts there, in whichever segment, not
    // that its code matches RAM.
    ZeroedVector<uint32_t> exact_bits = ZeroedVector<uint32_t>(kRamTop / 4 / 32);
    bool exact_bits_set = false;  // a bit was set since the last clear
    // Growing this table moves it. References into it must not be used after code that can load a
    // shard, which includes the native functions themselves.
    std::vector<OverlayCandidate> cands;
    std::unordered_map<uint32_t, int> exact;  // physical entry -> chain head
    PageLists range_pages;
    uint32_t range_gen = 1;
    // Cycle flush function of each loaded library; a candidate's owner is its position here.
    std::vector<PsxOverlayFlushFn> owners;
    // Holds aliases as well as loaded shards, so neither is opened a second time.
    std::vector<std::string> loaded_paths;
    std::vector<LoadedPair> pairs;
    uint64_t pair_aliases = 0;
    uint64_t cand_overflow = 0;
    std::string canon_root;  // the cache root as published paths are checked against
    bool canon_tried = false;
    // Number of candidates in state 0. Each change to or from that state has to adjust it.
    uint32_t registered = 0;
    // Lazy index by page and by shard, and the regions lazy loads were tried for.
    PageLists lazy_pages;
    std::vector<std::vector<int>> bundles;  // per cache index entry
    size_t lazy_links = 0;
    bool lazy_overflow = false;
    std::vector<uint32_t> lazy_regions;
    // Dispatch.
    ZeroedVector<MissSlot> miss_cache = ZeroedVector<MissSlot>(kMissSlots);
    uint32_t write_gen = 1, load_gen = 1;
    // Modified-text pages of the main image: loads and take-outs per page.
    uint8_t page_loads[kPages] = {};
    uint8_t page_takeouts[kPages] = {};
    int load_limit = 0;  // 0 until read
    OverlayDispatchCounters dc = {};
    // Interior lookups: the query cache and the call-site probe.
    ZeroedVector<QuerySlot> query = ZeroedVector<QuerySlot>(kQuerySlots);
    bool query_written = false;  // the table holds a slot to clear
    OverlayCpsProbe probe = {0, 0, 0, -2, -1, -1, -1, 0};
    bool probe_on = false;
    // The last store that blacklisted a running function.
    uint32_t selfmod_pc = 0, selfmod_address = 0, selfmod_size = 0;
    // Native runs: the ring of the newest calls, and the hot table. A slot
    // holds no sequence number: call n is always in slot (n - 1) modulo the
    // ring's size, so the newest number tells every slot's. Two thirds of
    // the bytes of a whole record: a run's calls touch fewer fresh pages.
    struct RingSlot {
        uint32_t address, crc, frame, returned;
    };
    static_assert(sizeof(RingSlot) == 16, "native ring slots are 16 bytes");
    ZeroedVector<RingSlot> ring = ZeroedVector<RingSlot>(OVERLAY_NATIVE_RING);
    uint64_t ring_seq = 0;
    bool perf_diag = false;
    // One entry per slot: an address that lands on a slot of another replaces it and counts from
    // 1, so the counts favour recent calls and are not totals.
    OverlayHotEntry hot[OVERLAY_HOT_SLOTS] = {};
    // Interrupt switches of the dispatch return.
    bool post_pump = false;
    // Counters.
    OverlayLoaderStats st = {};
    // Gates.
    bool native_exec = true;
    bool freeze = false;
    uint32_t block[OVERLAY_BLOCK_CAP] = {};
    int block_count = 0;
    uint64_t block_hits = 0;
    // Candidate indexes of the native functions now running, outermost first. The write check
    // walks it to find code that is being stored into.
    int nest[OVERLAY_NEST_CAP] = {};
    int depth = 0;
    uint32_t inprogress = 0;
    // Set by psx_native_bad_entry while native code runs and taken back by native_run once that
    // code returns.
    bool bad_entry = false;
    uint32_t bad_address = 0, bad_detail = 0;
    uint64_t bad_count = 0;
    // Tier holds.
    OverlayTierWitness w = {};
    // The native_exec setting from before the first tier hold, put back when the last holder lets
    // go.
    uint32_t saved_exec = 1;
};

// overlay_loader_reset rebuilds the object at the same address, so the pointer itself stays good
// for the whole run.
Loader& L() {
    static Loader* l = new Loader();  // lives for the run
    return *l;
}

}  // namespace
extern "C" uint64_t s_frame_count __attribute__((weak));  // the host's frame counter, when linked
namespace {

// A weak symbol that nothing defines has a null address, so the address is tested before the value
// is read. Without a host counter the frame is 0.
uint64_t frame_now() { return &s_frame_count ? s_frame_count : 0; }

bool hold_active() {
    const OverlayTierWitness& w = L().w;
    return w.holders[0] || w.holders[1];
}

// Stops at the largest value and notes the overflow rather than wrapping, because a counter back
// at 0 would read as if nothing had been refused.
void sat_inc(uint64_t& v) {
    if (v == ~0ull)
        L().w.overflow = 1;
    else
        ++v;
}

OverlayTierSnapshot snapshot_now() {
    const Loader& l = L();
    return {frame_now(), psx_get_cycle_count(), uint32_t(l.cands.size()), uint32_t(l.st.loaded_shards),
            l.st.calls_total};
}

// While a tier hold is on, compares the present state with the snapshot taken when the hold began.
// Bit 1 means native execution is on, 2 that the candidate count moved, 4 the shard count, 8 the
// native call count; native execution on and a new candidate give 3. Bits only add up, and frame,
// cycle and address are kept for the first violation alone.
void witness_update(uint32_t address) {
    Loader& l = L();
    if (!hold_active()) return;
    const OverlayTierSnapshot now = snapshot_now();
    uint32_t bits = 0;
    if (l.native_exec) bits |= 1;
    if (now.candidates != l.w.begin.candidates) bits |= 2;
    if (now.dlls != l.w.begin.dlls) bits |= 4;
    if (now.native_entries != l.w.begin.native_entries) bits |= 8;
    if (bits && !l.w.violations) {
        l.w.first_violation_frame = now.frame;
        l.w.first_violation_cycle = now.cycle;
        l.w.first_violation_pc = address;
    }
    l.w.violations |= bits;
}

// One CRC runs over all ranges in their order, so the same bytes split into other ranges give the
// same value. An empty range or one outside RAM returns 0 with *ok false, and 0 could also be a
// real CRC, so callers must test *ok.
uint32_t crc_of_ranges(const uint32_t* starts, const uint32_t* lens, int count, bool* ok) {
    uint32_t crc = 0xFFFFFFFFu;
    *ok = true;
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        // The sum is made in 64 bits: a start near the top plus a large length would wrap in 32
        // and pass the check.
        if (lens[i] == 0 || s >= g_psx_ram_size || uint64_t(s) + lens[i] > g_psx_ram_size) {
            *ok = false;
            return 0;
        }
        crc = crc32_update(crc, g_psx_ram + s, lens[i]);
    }
    return ~crc;
}

int32_t pagegen_sum(const uint32_t* starts, const uint32_t* lens, int count) {
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & kPhysMask;
        if (s < kRamTop && lens[i] != 0 && uint64_t(s) + lens[i] <= g_psx_ram_size)
            sum += overlay_watch_pagegen_sum(s & g_psx_ram_mask, lens[i]);
    }
    return int32_t(sum);
}

// Entry 0x80012344 is physical 0x12344, so word 0x246 and bit 17. Entries outside RAM or not on a
// word boundary are left out, and overlay_loader_is_candidate answers 0 for them in the same way.
void set_exact_bit(uint32_t entry) {
    const uint32_t phys = entry & kPhysMask;
    if (phys >= kRamTop || (phys & 3u)) return;
    L().exact_bits[phys >> 7] |= 1u << ((phys >> 2) & 31);
    L().exact_bits_set = true;
}

// ---- Modified-text pages of the main image ----

int load_limit() {
    Loader& l = L();
    // Read once, then kept. The whole text must be a decimal number from 1 to 255, the range of
    // the per-page counters: "12" gives 12, while "12x", "0" and "300" fall back to 8.
    if (l.load_limit == 0) {
        const char* v = psx_getenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
        char* end = nullptr;
        const long n = v && *v ? std::strtol(v, &end, 10) : 0;
        l.load_limit = v && *v && end && *end == '\0' && n >= 1 && n <= 255 ? int(n) : 8;
    }
    return l.load_limit;
}

// The bitmap holds 32 pages per word: page 69 is bit 5 of word 2.
bool text_modified(uint32_t phys) {
    const uint32_t page = phys >> 12;
    return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u;
}

// A main-image page (between 64 KiB and the overlay floor, not dirty).
bool main_image_page(uint32_t phys) {
    return phys >= kKernelTop && phys < g_overlay_region_floor && phys < kRamTop && !dirty_ram_is_dirty(phys);
}

// True from the 32nd take-out on. The page must still be an undirtied main-image page: once it is
// marked dirty the count no longer holds it back.
bool page_given_up(uint32_t phys) {
    return phys < kRamTop && L().page_takeouts[phys >> 12] > 31 && main_image_page(phys);
}

// Counts a candidate's removal against the rewritten main-image pages it touches. Code that keeps
// being rewritten would otherwise cost a hash and a reload over and over; at 32 removals
// page_given_up stops native dispatch for that page.
void modtext_takeout(const OverlayCandidate& c) {
    Loader& l = L();
    bool counted = false;
    std::vector<uint32_t> seen;  // each page once per call
    for (int r = 0; r < c.range_count; ++r) {
        if (c.range_len[r] == 0 || c.range_start[r] >= kRamTop) continue;
        const uint32_t first = c.range_start[r] >> 12;
        uint32_t last = (c.range_start[r] + c.range_len[r] - 1) >> 12;
        if (last >= kPages) last = kPages - 1;
        for (uint32_t p = first; p <= last; ++p) {
            if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
            seen.push_back(p);
            const uint32_t a = p << 12;
            if (p <= 15 || a >= g_overlay_region_floor || dirty_ram_is_dirty(a) || !text_modified(a)) continue;
            // The count stays at 32, so pages_given_up goes up once per page and the 8-bit counter
            // cannot wrap.
            if (l.page_takeouts[p] >= 32) continue;
            counted = true;
            if (++l.page_takeouts[p] == 32) ++l.dc.pages_given_up;
        }
    }
    if (counted) ++l.dc.modtext_takeouts;
}

// Charges a successful load to the page of the address that asked for it, not to the other pages
// of the shard. in_window stops offering the page for loads when the count reaches load_limit().
void after_load(uint32_t phys) {
    Loader& l = L();
    if (!main_image_page(phys)) return;
    ++l.dc.modtext_loads;
    uint8_t& n = l.page_loads[phys >> 12];
    if (n < 255 && ++n == load_limit()) ++l.dc.pages_at_limit;
}

// ---- Validation ----

// 1 when the candidate may run now (its bytes are those it was built from).
bool validate(int index, bool hash_taken_out, bool take_out) {
    Loader& l = L();
    OverlayCandidate& c = l.cands[size_t(index)];
    const int32_t sum = pagegen_sum(c.range_start, c.range_len, c.range_count);
    // state is 0 when the bytes matched, 1 when taken out and 2 when blacklisted. Callers must
    // leave out state 2 before calling, since a matching hash further down would make the
    // candidate valid again. One taken out with unchanged pages would only fail again, so it is
    // refused without hashing unless hash_taken_out asks for it.
    if (c.state == 1 && sum == c.val_gen && !hash_taken_out) return false;
    if (c.state == 0 && sum == c.val_gen) {
        ++l.st.fast_paths;
        return true;
    }
    bool ok;
    const uint32_t live = crc_of_ranges(c.range_start, c.range_len, c.range_count, &ok);
    ++l.st.crc_checks;
    l.st.last_live_crc = live;
    // Stored on a mismatch too: the same bytes are then not hashed again until one of their pages
    // changes.
    c.val_gen = sum;
    // An equal CRC is not enough on its own; ranges_delay_slots_hashed must accept the ranges as
    // well.
    if (ok && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count)) {
        if (c.state != 0) {
            c.state = 0;
            ++l.st.revalidations;
            ++l.registered;
        }
        return true;
    }
    ++l.st.crc_mismatches;
    if (!take_out) return false;
    // Only a candidate that was valid until now lowers registered and is charged to its pages. One
    // that fails again while already out adds a take-out event and nothing more.
    if (c.state == 0) {
        ++l.st.taken_out;
        modtext_takeout(c);
        if (l.registered) --l.registered;
    }
    ++l.dc.takeout_events;
    c.state = 1;
    return false;
}

// The counterpart of validate for a shard that need not be loaded. It changes only the record's
// own cached answer, so a scan may call it for many records and pay for a hash only where pages
// changed.
bool lazy_matches(LazyRecord& r) {
    if (!man_structurally_valid(&r.f)) {
        r.state = 1;
        return false;
    }
    const int32_t sum = pagegen_sum(r.f.range_start, r.f.range_len, r.f.range_count);
    // 255 can never be taken for an answer, so a fresh record is hashed at least once even if its
    // sum happens to equal the initial val_gen of 0.
    if (r.state != 255 && sum == r.val_gen) return r.state == 0;
    bool ok;
    const uint32_t live = crc_of_ranges(r.f.range_start, r.f.range_len, r.f.range_count, &ok);
    r.val_gen = sum;
    L().st.last_live_crc = live;
    if (!ok || live != r.f.crc) {
        r.state = 1;
        return false;
    }
    r.state = ranges_delay_slots_hashed(r.f.range_start, r.f.range_len, r.f.range_count) ? 0 : 1;
    return r.state == 0;
}

// ---- Cache scan ----

std::string manifest_path_of(const std::string& so) { return so.substr(0, so.size() - 3) + ".ranges"; }

// The cache holds code this process loads, so nobody but this user (or
// root) may be able to change any folder from the cache root down to a
// shard, nor the shard and its manifest. Folders are opened one below the
// other without following links, each checked on the open descriptor, and
// files are opened relative to the checked folder and read (or loaded)
// from that open file: nothing can be swapped between the check and the use.

bool dir_fd_safe(int fd, const std::string& dir) {
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
    // Mode 0755 passes, 0775 does not. A sticky folder open to everyone (1777) is refused as well.
    if (sb.st_mode & (S_IWGRP | S_IWOTH)) {
        loader_log("cache directory %s is writable by other users -- left to the interpreter", dir.c_str());
        return false;
    }
    if (sb.st_uid != geteuid() && sb.st_uid != 0) {
        loader_log("cache directory %s belongs to another user -- left to the interpreter", dir.c_str());
        return false;
    }
    return true;
}

// An open descriptor of `dir` after every folder from the cache root down to
// it passed the check (-1 when one did not, or one is missing or a link).
// A folder outside the cache root (a path handed in by a caller) is opened
// and checked on its own.
int open_cache_dir(const std::string& dir) {
    const std::string& root = L().root;
    std::string base = dir, rest;
    // The character after the prefix must be a slash, or a folder such as "cache2" would pass as
    // lying below "cache".
    if (!root.empty() && dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
        (dir[root.size()] == '/' || root.back() == '/')) {
        base = root;
        rest = dir.substr(root.size());
    }
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string walked = base;
    if (!dir_fd_safe(fd, walked)) {
        close(fd);
        return -1;
    }
    size_t b = 0;
    // Takes one folder name at a time. The rest "/A/gcc" splits into an empty step, which is
    // skipped, then "A" and "gcc".
    while (b < rest.size()) {
        size_t e = rest.find('/', b);
        if (e == std::string::npos) e = rest.size();
        const std::string comp = rest.substr(b, e - b);
        b = e + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {  // never climb out of a checked folder
            close(fd);
            return -1;
        }
        // Opened relative to the parent that was just checked, and the parent is closed only
        // afterwards, so one descriptor is held at a time. With O_NOFOLLOW a link in place of the
        // folder makes the open fail.
        const int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0) return -1;
        fd = next;
        walked += (walked.empty() || walked.back() == '/' ? "" : "/") + comp;
        if (!dir_fd_safe(fd, walked)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// missing and refused are kept apart because load_one_dll goes on after a missing file, with its
// own message, but must stop at a refused one.
enum class FileOpen { opened, missing, refused };

// Opens the file `path` for reading below its checked folder: a regular
// file of this user (or root) that nobody else may write, reached without
// following a link.
FileOpen open_cache_file(const std::string& path, int* out_fd) {
    *out_fd = -1;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dfd = open_cache_dir(dir);
    if (dfd < 0) return FileOpen::refused;
    // O_NONBLOCK keeps the open from waiting when the name is a pipe without a writer; the
    // regular-file test below then turns it away.
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    close(dfd);
    if (fd < 0) {
        if (err == ENOENT) return FileOpen::missing;
        loader_log("shard file %s is a link or cannot be opened -- left to the interpreter", path.c_str());
        return FileOpen::refused;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        loader_log("shard file %s is a link or cannot be opened -- left to the interpreter", path.c_str());
        return FileOpen::refused;
    }
    if ((sb.st_mode & (S_IWGRP | S_IWOTH)) || (sb.st_uid != geteuid() && sb.st_uid != 0)) {
        close(fd);
        loader_log("shard file %s is writable by or belongs to another user -- left to the interpreter", path.c_str());
        return FileOpen::refused;
    }
    *out_fd = fd;
    return FileOpen::opened;
}

// The whole of a checked file (at most `limit` bytes); false when it is
// missing, refused, unreadable or larger.
bool read_cache_file(const std::string& path, std::string* out, size_t limit, FileOpen* how = nullptr) {
    // *how tells how the open went and nothing about the read. After a false result *out may hold
    // the part that was read so far.
    int fd = -1;
    const FileOpen r = open_cache_file(path, &fd);
    if (how) *how = r;
    if (r != FileOpen::opened) return false;
    out->clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->append(buf, size_t(n));
        if (out->size() > limit) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// A manifest read through the checked open (null when missing, refused or
// unreadable).
OverlayManifestFunction* parse_cache_manifest(const std::string& mpath, int* count, uint64_t* pair, int* has_pair,
                                              int* prov, uint32_t* seg) {
    std::string text;
    *count = 0;
    *pair = 0;
    *has_pair = 0;
    *prov = 0;
    *seg = 0;
    // At most 64 MiB of text. The array returned belongs to the caller, who releases it with
    // std::free.
    if (!read_cache_file(mpath, &text, size_t(64) << 20)) return nullptr;
    return parse_manifest_text(text.data(), text.size(), count, pair, has_pair, prov, seg);
}

// Loads a shard from the file opened below its checked folder, through
// /proc/self/fd, so the library loaded is the file that was checked.
void* open_cache_library(const std::string& path, char* err, size_t err_size) {
    int fd = -1;
    if (open_cache_file(path, &fd) != FileOpen::opened) {
        std::snprintf(err, err_size, "%s", L().last_msg[0] ? L().last_msg : "missing");
        return nullptr;
    }
#if defined(__linux__)
    // The loader knows an object it already holds by the name it was opened
    // with, and a descriptor's number is reused once it is closed: every
    // load spells its descriptor's path differently (empty and "." steps
    // that encode a count), so a second shard opened under the same number
    // is never taken for the first one.
    static uint32_t loads = 0;
    // Each of the 24 low bits of the count becomes "/." for 1 or "/" for 0, lowest bit first, so
    // count 5 starts with "/.", "/", "/.". All spellings lead to the same folder, and none repeats
    // within 16777216 loads.
    uint32_t k = loads++;
    std::string via = "/proc/self/fd";
    for (int bit = 0; bit < 24; ++bit, k >>= 1) via += (k & 1) ? "/." : "/";
    via += "/" + std::to_string(fd);
#else
    // No descriptor path to load from here: the checked path itself.
    const std::string via = path;
#endif
    void* h = psx_overlay_posix_library_open(via.c_str(), err, err_size);
    close(fd);
    return h;
}

// The segment is told by the name of the folder that holds the shard, in upper or lower case:
// seg-kuseg is 0, seg-kseg1 is 0xA0000000, and another name or no folder at all is 0x80000000. The
// manifest has to agree with it.
uint32_t dir_segment(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return 0x80000000u;
    const size_t prev = path.rfind('/', slash - 1);
    const std::string dir = path.substr(prev == std::string::npos ? 0 : prev + 1,
                                        slash - (prev == std::string::npos ? 0 : prev + 1));
    if (strcasecmp(dir.c_str(), "seg-kuseg") == 0) return 0;
    if (strcasecmp(dir.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
    return 0x80000000u;
}

// A shard is resident when a file beside it, with .resident in place of .so, contains the marker
// text in its first 255 bytes. It goes through the same file checks as the shard; when missing or
// refused, the shard is an ordinary one.
bool is_resident(const std::string& so) {
    int fd = -1;
    if (open_cache_file(so.substr(0, so.size() - 3) + ".resident", &fd) != FileOpen::opened) return false;
    char buf[256] = {};
    ssize_t n;
    do n = read(fd, buf, 255);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) n = 0;
    // strstr stops at the first zero byte, so zeros inside the text become spaces and text after
    // them is still searched.
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\0') buf[i] = ' ';
    buf[n] = '\0';
    return std::strstr(buf, "fennrel bios resident shard v1") != nullptr;
}

struct AddCtx {
    uint8_t tier;
    uint32_t segment;
    bool full;
};

// Called for each shard file the folder scan accepts; 1 ends the scan, 0 goes on. A path already
// in the index keeps its entry, so load_failed and suppressed outlive a rescan. The manifest is
// not read here: the counts stay 0 until index_manifests runs.
int add_to_index(const PsxOverlayCacheFile* file, void* user) {
    AddCtx* ctx = static_cast<AddCtx*>(user);
    Loader& l = L();
    if (l.index.size() >= OVERLAY_CACHE_INDEX_CAP) {
        loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
                   "interpreted. Raise CACHE_IDX_CAP.",
                   int(OVERLAY_CACHE_INDEX_CAP), file->path);
        ctx->full = true;
        return 1;
    }
    for (const CacheEntry& e : l.index)
        if (e.path == file->path) return 0;
    // Opened for the checks alone and closed again. A later load opens and checks the file anew.
    int fd = -1;
    if (open_cache_file(file->path, &fd) != FileOpen::opened) return 0;
    close(fd);
    CacheEntry e;
    e.region = file->region;
    e.hash = file->hash;
    e.segment = ctx->segment;
    e.mtime = file->mtime;
    e.fn_count = e.indexed = 0;
    e.tier = ctx->tier;
    e.manifest_ok = e.load_failed = 0;
    e.resident = is_resident(file->path) ? 1 : 0;
    e.suppressed = 0;
    e.path = file->path;
    l.index.push_back(std::move(e));
    return 0;
}

// Opens each shard of the folder once and drops those of another ABI from the index. A marker file
// named after the ABI is written when none was rejected, and the next scan then skips the work.
// Shards that arrive after the marker are not tried here; admit_library checks the ABI again at
// load.
void abi_preflight(const std::string& dir) {
    char marker[1024];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), OVERLAY_SHARD_ABI);
    if (access(marker, F_OK) == 0) return;
    Loader& l = L();
    int rejected = 0, kept = 0;
    for (size_t i = 0; i < l.index.size();) {
        const std::string path = l.index[i].path;
        // Only shards directly in this folder: those in the segment folders below it are handled
        // by their own scan.
        if (path.compare(0, dir.size() + 1, dir + "/") != 0 || path.find('/', dir.size() + 1) != std::string::npos) {
            ++i;
            continue;
        }
        char err[256];
        void* h = open_cache_library(path, err, sizeof err);
        bool ok = false;
        if (h) {
            auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
            const int v = abi ? abi() : 0;
            ok = v == int(OVERLAY_SHARD_ABI);
            if (!ok) {
                loader_log("ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname "
                           "deletion: %s",
                           OVERLAY_SHARD_ABI, unsigned(v), OVERLAY_SHARD_ABI, path.c_str());
                ++l.st.abi_rejections;
                if (!l.stale_msg[0]) std::snprintf(l.stale_msg, sizeof l.stale_msg, "%s", l.last_msg);
            }
            psx_overlay_posix_library_close(h);
        } else {
            loader_log("ABI preflight rejecting unloadable %s: %s", path.c_str(), err);
        }
        if (ok) {
            ++kept;
            ++i;
        } else {
            ++rejected;
            // The last entry takes the freed place, so i stays where it is to examine that one.
            // Positions in the index change here, which is why index_manifests must rebuild the
            // lazy records after the scan.
            l.index[i] = std::move(l.index.back());
            l.index.pop_back();
        }
    }
    if (rejected) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    } else if (FILE* f = std::fopen(marker, "wb")) {
        std::fclose(f);
    }
}

// Empty when the path does not fit; callers take that as no such folder.
std::string tier_dir(int tier) {
    char buf[1024];
    if (!overlay_cache_tier_dir(L().root.c_str(), L().serial.c_str(), L().config_hash, tier, buf, sizeof buf))
        return {};
    return buf;
}

void scan_dir(const std::string& dir, uint8_t tier, uint32_t segment) {
    if (dir.empty()) return;
    const int fd = open_cache_dir(dir);
    if (fd < 0) return;
    close(fd);
    AddCtx ctx{tier, segment, false};
    psx_overlay_posix_scan_cache_dir(dir.c_str(), add_to_index, &ctx);
    abi_preflight(dir);
}

// Rebuilds what is derived from the cache index: the entry bitmap, the records by entry and by
// page, and each shard's list of records. It has to run after every change to the index, because
// records name their shard by position.
void index_manifests() {
    Loader& l = L();
    // (Clearing a table never written would only touch its fresh pages.)
    if (l.exact_bits_set) std::fill(l.exact_bits.begin(), l.exact_bits.end(), 0u);
    l.exact_bits_set = false;
    l.lazy.clear();
    l.lazy_by_entry.clear();
    l.lazy_pages.clear();
    l.bundles.assign(l.index.size(), {});
    l.lazy_links = 0;
    l.lazy_overflow = false;
    // Every entry starts over here, not only those the loop below reaches: a
    // full lazy index ends the loop, and an entry past that point would keep
    // the counts of the scan before and pass for fully indexed (and, having
    // no records to check, for matching RAM).
    for (CacheEntry& e : l.index) {
        e.fn_count = e.indexed = 0;
        e.manifest_ok = 0;
        e.resident = is_resident(e.path) ? 1 : 0;
    }
    for (size_t i = 0; i < l.index.size() && !l.lazy_overflow; ++i) {
        CacheEntry& e = l.index[i];
        int count = 0, prov = 0, has_pair = 0;
        uint64_t pair = 0;
        uint32_t seg = 0;
        const std::string mpath = manifest_path_of(e.path);
        OverlayManifestFunction* recs = parse_cache_manifest(mpath, &count, &pair, &has_pair, &prov, &seg);
        if (!recs) continue;
        if (seg != e.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                       mpath.c_str(), seg, e.segment);
            std::free(recs);
            continue;
        }
        e.manifest_ok = 1;
        e.fn_count = count;
        for (int k = 0; k < count && !l.lazy_overflow; ++k) {
            const OverlayManifestFunction& f = recs[k];
            // A record skipped here leaves indexed below fn_count, and so the shard never passes
            // as a whole match.
            if (!f.valid || f.range_count < 1) continue;
            set_exact_bit(f.entry);
            if (l.lazy.size() >= OVERLAY_LAZY_CAP) {
                l.lazy_overflow = true;
                break;
            }
            const int ri = int(l.lazy.size());
            l.lazy.push_back({int32_t(i), f, 0, 255});
            // Keyed by the full address, so an entry at 0x80012340 is not found under its mirror
            // 0xA0012340.
            l.lazy_by_entry[f.entry].push_back(ri);
            l.bundles[i].push_back(ri);
            ++e.indexed;
            for (int r = 0; r < f.range_count; ++r) {
                const uint32_t s = f.range_start[r] & kPhysMask;
                if (s >= kRamTop || f.range_len[r] == 0) continue;
                if (uint64_t(s) + f.range_len[r] <= g_psx_ram_size) overlay_watch_set_range(s, f.range_len[r]);
                const uint32_t first = s >> 12;
                // The page of the last byte, not of the end: start 0x12FF0 with length 0x20 ends
                // on byte 0x1300F and touches pages 0x12 and 0x13.
                uint32_t last = uint32_t((uint64_t(s) + f.range_len[r] - 1) >> 12);
                if (last >= kPages) last = kPages - 1;
                for (uint32_t pg = first; pg <= last; ++pg) {
                    std::vector<int>& v = l.lazy_pages.slot(pg);
                    // Two ranges of one function can share a page. Records are added one after
                    // another, so if this one is already in the list it is the last element.
                    if (!v.empty() && v.back() == ri) continue;
                    if (l.lazy_links >= kLazyLinkCap) {
                        l.lazy_overflow = true;
                        break;
                    }
                    v.push_back(ri);
                    ++l.lazy_links;
                }
                if (l.lazy_overflow) break;
            }
        }
        std::free(recs);
    }
    // The bitmap was cleared above, and loaded candidates need not have an index entry: linked
    // game code has none. Without this their entries would vanish from the filter.
    for (const OverlayCandidate& c : l.cands) set_exact_bit(c.entry);
    l.st.index_entries = uint32_t(l.index.size());
    l.st.lazy_records = uint32_t(l.lazy.size());
}

bool path_loaded(const std::string& p) {
    for (const std::string& s : L().loaded_paths)
        if (s == p) return true;
    return false;
}

// Loads resident shards ahead of any dispatch. Their functions may not match RAM yet: each is
// registered with its CRC and becomes runnable once validate finds its bytes. Running this after
// every scan is harmless, since a loaded path is skipped.
void load_residents() {
    Loader& l = L();
    int shards = 0, cands = 0;
    for (size_t i = 0; i < l.index.size(); ++i) {
        const CacheEntry e = l.index[i];
        if (!e.resident || e.fn_count <= 0 || e.fn_count != e.indexed || e.suppressed || path_loaded(e.path))
            continue;
        const int n = load_one_dll(e.path.c_str(), nullptr);
        if (n > 0) {
            ++shards;
            cands += n;
        }
    }
    if (shards) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

// For each tier scans the main folder and the two segment folders, gcc before tcc, then indexes
// the manifests. If nothing at all was found, it looks for shards under a neighbouring tag folder,
// in order to report that the build reads a different one.
void scan_cache() {
    for (int tier : {2, 1}) {
        const std::string d = tier_dir(tier);
        if (d.empty()) continue;
        scan_dir(d, uint8_t(tier), 0x80000000u);
        scan_dir(d + "/seg-kuseg", uint8_t(tier), 0);
        scan_dir(d + "/seg-kseg1", uint8_t(tier), 0xA0000000u);
    }
    index_manifests();
    if (L().index.empty()) {
        for (int tier : {2, 1}) {
            const std::string d = tier_dir(tier);
            const size_t slash = d.rfind('/');
            if (slash == std::string::npos) continue;
            char other[256];
            const std::string tag = d.substr(slash + 1);
            if (psx_overlay_posix_find_other_cache_tag(d.substr(0, slash).c_str(), tag.c_str(), other,
                                                       sizeof other)) {
                const char* name = tier == 2 ? "gcc" : "tcc";
                loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. "
                           "The autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads "
                           "-> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                           "--recompiler/--runtime-include to match THIS build's framework.",
                           name, tag.c_str(), name, other);
                if (!L().stale_msg[0]) std::snprintf(L().stale_msg, sizeof L().stale_msg, "%s", L().last_msg);
                break;
            }
        }
    }
    if (psx_env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        const Loader& l = L();
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                     int(l.index.size()), OVERLAY_ARCH_ABI);
        for (size_t i = 0; i < l.index.size(); ++i) {
            const std::string& p = l.index[i].path;
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i),
                         p.substr(p.rfind('/') + 1).c_str(), l.index[i].region, l.index[i].indexed,
                         l.index[i].resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

// Retires all remembered misses, because a load or a rescan may have brought code for them. When
// the counter wraps, the table is emptied and counting restarts at 1: an old slot could otherwise
// match a reused number.
void raise_load_gen() {
    Loader& l = L();
    if (++l.load_gen == 0) {
        std::fill(l.miss_cache.begin(), l.miss_cache.end(), MissSlot{});
        l.load_gen = 1;
    }
}

// ---- Candidates ----

// Links a candidate into the range index for every page its ranges touch.
void link_ranges(int idx, const OverlayCandidate& c) {
    Loader& l = L();
    for (int r = 0; r < c.range_count; ++r) {
        const uint32_t s = c.range_start[r];
        if (s >= kRamTop || c.range_len[r] == 0) continue;
        const uint32_t first = s >> 12;
        uint32_t last = uint32_t((uint64_t(s) + c.range_len[r] - 1) >> 12);
        if (last >= kPages) last = kPages - 1;
        for (uint32_t p = first; p <= last; ++p) {
            std::vector<int>& v = l.range_pages.slot(p);
            // Once per page even if several ranges touch it; idx is the newest index, so it can
            // only be the last element.
            if (v.empty() || v.back() != idx) v.push_back(idx);
        }
    }
}

// Turns a manifest record into a candidate, whether or not RAM holds its code at the moment.
// Callers have checked the record's structure, that it has a range and that the table has room. It
// runs no guest code.
void register_candidate(const OverlayManifestFunction& f, OverlayShardFn fnp, uint8_t tier, int owner) {
    Loader& l = L();
    OverlayCandidate c = {};
    c.entry = f.entry & kPhysMask;
    c.segment = seg_of(f.entry);
    c.fn = fnp;
    c.range_count = f.range_count;
    // The span from the lowest start to the highest end: ranges 0x10000+0x40 and 0x10100+0x20 give
    // 0x10000 to 0x10120. overlay_loader_active_write_check uses it to dismiss a store without
    // walking the ranges, so it must never be smaller than they are.
    uint64_t hull_lo = ~0ull, hull_hi = 0;
    for (int r = 0; r < f.range_count; ++r) {
        c.range_start[r] = f.range_start[r] & kPhysMask;
        c.range_len[r] = f.range_len[r];
        hull_lo = std::min<uint64_t>(hull_lo, c.range_start[r]);
        hull_hi = std::max<uint64_t>(hull_hi, uint64_t(c.range_start[r]) + c.range_len[r]);
        if (c.range_start[r] < kRamTop && uint64_t(c.range_start[r]) + c.range_len[r] <= g_psx_ram_size)
            overlay_watch_set_range(c.range_start[r], c.range_len[r]);
    }
    // (A range whose end passes 4 GiB leaves the span everything.)
    const bool hull_fits = hull_lo <= hull_hi && hull_hi <= 0xFFFFFFFFull;
    c.hull_lo = hull_fits ? uint32_t(hull_lo) : 0u;
    c.hull_hi = hull_fits ? uint32_t(hull_hi) : 0xFFFFFFFFu;
    c.crc = f.crc;
    c.owner = owner;
    c.tier = tier;
    c.next = -1;
    c.state = 1;
    c.val_gen = pagegen_sum(c.range_start, c.range_len, c.range_count);
    bool ok;
    const uint32_t live = crc_of_ranges(c.range_start, c.range_len, c.range_count, &ok);
    // The candidate starts as taken out and becomes valid only if RAM matches now. Otherwise
    // val_gen, taken above, lets validate refuse it cheaply until its pages change.
    if (ok && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count)) c.state = 0;
    const int idx = int(l.cands.size());
    l.cands.push_back(c);
    // The chain: higher tier first, newest first within a tier.
    auto it = l.exact.find(c.entry);
    if (it == l.exact.end()) {
        l.exact[c.entry] = idx;
    } else {
        // link is the place that holds the next index, either in the map or in a candidate, so the
        // new one is put in without a special case for the head. Before tiers 2, 1 a new tier 2
        // goes first; a new tier 1 goes between them. link can point into l.cands, so the
        // push_back has to come before it.
        int* link = &it->second;
        while (*link >= 0 && l.cands[size_t(*link)].tier > tier) link = &l.cands[size_t(*link)].next;
        l.cands[size_t(idx)].next = *link;
        *link = idx;
    }
    set_exact_bit(c.entry);
    link_ranges(idx, c);
    // Answers of the query cache may now be outdated: the new candidate could be the better one
    // for an address.
    if (++l.range_gen == 0) l.range_gen = 1;
    if (c.state == 0) ++l.registered;
}

// ---- Dispatch ----

bool miss_cache_hit(uint32_t t) {
    // True when this exact address missed before and neither guest code nor the set of loaded
    // shards changed since.
    const Loader& l = L();
    const MissSlot& s = l.miss_cache[(t >> 2) % kMissSlots];
    return s.address == t && s.code_gen == g_dirty_ram_code_gen && s.write_gen == l.write_gen &&
           s.load_gen == l.load_gen;
}

void miss_cache_store(uint32_t t) {
    Loader& l = L();
    l.miss_cache[(t >> 2) % kMissSlots] = {t, g_dirty_ram_code_gen, l.write_gen, l.load_gen};
}

// Counts a refusal by reason, apart for the kernel window and the rest, and returns 0, which tells
// the dispatch's caller that nothing ran.
int miss(uint32_t t, int reason) {
    Loader& l = L();
    const uint32_t phys = t & kPhysMask;
    ++l.st.miss[phys < kKernelTop ? 1 : 0][reason];
    if (seg_of(t) != 0x80000000u) ++l.dc.alias_misses;
    return 0;
}

uint32_t frame_low() { return uint32_t(frame_now()); }

// The dispatch-return interrupt pump (PSX_OVERLAY_IRQ_POST_PUMP).
void post_pump(CPUState* cpu) {
    Loader& l = L();
    if (!l.post_pump || psx_overlay_shadow_diff_active()) return;
    // When the budget does not allow a check now, it is counted as skipped and not made up for
    // here.
    if (!overlay_ci_budget_allows()) {
        ++l.dc.post_pump_skipped;
        return;
    }
    if (cpu->pc != 0)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

// Runs a candidate's native code and keeps the books around it. It neither validates nor consults
// gates: the caller must have done both. Returns 1 when the code ran, or 0 through miss when it
// reported a bad entry. A guest exception may leave by a long jump, and then nothing after the
// call to fn happens.
int native_run(CPUState* cpu, int index, uint32_t t, bool range_hit) {
    Loader& l = L();
    // What the run needs of the candidate, taken before it runs (a load the
    // code makes may move the table): not the whole record with its ranges,
    // which every call between native functions would copy.
    struct Taken {
        uint32_t entry, crc;
        int32_t owner;
        OverlayShardFn fn;
    };
    const OverlayCandidate& rec = l.cands[size_t(index)];
    const Taken c = {rec.entry, rec.crc, rec.owner, rec.fn};
    // Written before the call with returned 0, so a call left by a long jump stays visible as not
    // returned. Call 1 goes into slot 0, and seq is the number after the increment.
    l.ring[size_t(l.ring_seq % OVERLAY_NATIVE_RING)] = {range_hit ? t : c.entry, c.crc, frame_low(), 0};
    const uint64_t seq = ++l.ring_seq;
    const uint32_t saved_inprogress = l.inprogress;
    l.inprogress = c.entry;
    ++l.st.calls_total;
    if (l.perf_diag) {
        OverlayHotEntry& h = l.hot[((c.entry >> 2) * 177u) % OVERLAY_HOT_SLOTS];
        if (h.address == c.entry) {
            ++h.count;
        } else {
            h.address = c.entry;
            h.count = 1;
        }
    }
    // Beyond the cap the function still runs but is not recorded, and pushed remembers that so no
    // other function's entry is popped. The write check does not see such a call.
    const bool pushed = l.depth < OVERLAY_NEST_CAP;
    if (pushed) l.nest[l.depth++] = index;
    ++l.st.native_calls;
    const bool kernel = (t & kPhysMask) < kKernelTop;
    if (kernel) ++l.st.kernel_native_calls;
    // The pointer belongs to one library at a time. The outer library's flush is called before the
    // pointer changes hands, this library's own after its code returns, and the outer one is then
    // put back.
    const PsxOverlayFlushFn prev = g_overlay_flush_pending_cycles;
    if (prev) prev(0, 0);
    g_overlay_flush_pending_cycles =
        c.owner >= 0 && c.owner < int(l.owners.size()) ? l.owners[size_t(c.owner)] : nullptr;
    const uint32_t phase = g_exec_phase;
    g_exec_phase = 2;
    psx_interp_enter();
    // Code built for interior entries starts where the CPU's pc says when
    // that lies inside it, so in that mode the pc always names the target:
    // an entry call never resumes at a stale pc.
    if (range_hit || g_psx_cps_mode) cpu->pc = t;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    // Phase and flush function are the caller's again before post_pump runs, so an interrupt check
    // there does not act under this function's settings.
    g_exec_phase = phase;
    g_overlay_flush_pending_cycles = prev;
    post_pump(cpu);
    // The depth can also be set from outside while the code runs, so it is tested again before the
    // pop.
    if (pushed && l.depth > 0) --l.depth;
    // Nested calls may have used up the whole ring and taken this slot. With N slots, call 1 is
    // still in place at call N and gone at call N + 1.
    if (l.ring_seq - seq < OVERLAY_NATIVE_RING) l.ring[size_t((seq - 1) % OVERLAY_NATIVE_RING)].returned = 1;
    l.inprogress = saved_inprogress;
    // The code was entered at an address it does not handle. The run is taken out of the native
    // call counts and reported as a miss, so the interpreter gets the address; calls_total keeps
    // it.
    if (l.bad_entry) {
        l.bad_entry = false;
        --l.st.native_calls;
        if (kernel) --l.st.kernel_native_calls;
        return miss(t, OVERLAY_MISS_BAD_ENTRY);
    }
    if (seg_of(t) != 0x80000000u) ++l.dc.alias_runs;
    return 1;
}

bool has_lazy_entry(uint32_t t);

// Tells whether a target may cause a shard load and have its miss remembered. The kernel window,
// addresses from the overlay floor up and dirty pages always qualify.
bool in_window(uint32_t t) {
    const uint32_t phys = t & kPhysMask;
    if (phys <= 0xFFFFu || phys >= g_overlay_region_floor || dirty_ram_is_dirty(t)) return true;
    // A rewritten page of the main image: only exact entries of indexed
    // shards, and only up to the page's load limit.
    return phys < kRamTop && text_modified(phys) && !page_given_up(phys) &&
           L().page_loads[phys >> 12] < load_limit() && L().init && has_lazy_entry(t);
}

bool has_lazy_entry(uint32_t t) {
    const auto it = L().lazy_by_entry.find(t);
    return it != L().lazy_by_entry.end() && !it->second.empty();
}

// Says only that a candidate for this entry and segment exists, not that it may run: its state is
// not looked at.
bool has_exact_candidate(uint32_t seg, uint32_t phys) {
    const Loader& l = L();
    const auto it = l.exact.find(phys);
    if (it == l.exact.end()) return false;
    for (int i = it->second; i >= 0; i = l.cands[size_t(i)].next)
        if (l.cands[size_t(i)].segment == seg) return true;
    return false;
}

}  // namespace

extern "C" {

// When not 0, dispatch also accepts addresses inside a function, not just entries, and native_run
// sets the pc on every call.
uint32_t g_psx_cps_mode = 0;

// Keeps the text in last_msg, cut to the buffer, and prints nothing; overlay_loader_last_msg hands
// it out.
void loader_log(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(L().last_msg, sizeof L().last_msg, format, ap);
    va_end(ap);
}

const char* overlay_loader_last_msg(void) { return L().last_msg; }
const char* overlay_loader_stale_cache_msg(void) { return L().stale_msg; }
int overlay_loader_is_initialised(void) { return L().init ? 1 : 0; }

// The path carries architecture, codegen version, codegen hash and config hash, so a build that
// differs in one of them reads another folder. Returns 0 for a tier other than 1 or 2 and for a
// path that does not fit, in which case out may hold a cut-off path.
int overlay_cache_tier_dir(const char* root, const char* serial, uint32_t config_hash, int tier, char* out,
                           size_t size) {
    if (!root || !serial || !out || (tier != 1 && tier != 2)) return 0;
    const int n = std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", root, serial, tier == 2 ? "gcc" : "tcc",
                                OVERLAY_ARCH_ABI, int(OVERLAY_CODEGEN_VERSION), OVERLAY_CODEGEN_HASH, config_hash, 0u);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

// Returns the number of shard files accepted, including the one at which the callback stopped the
// scan. Without a callback it only counts. The order is whatever readdir gives, so callers must
// not depend on it; better() settles the choice between shards.
int psx_overlay_posix_scan_cache_dir(const char* directory, PsxOverlayScanFn callback, void* user) {
    if (!directory) return 0;
    DIR* d = opendir(directory);
    if (!d) return 0;
    int accepted = 0;
    while (dirent* de = readdir(d)) {
        uint32_t region = 0, hash = 0;
        if (!psx_overlay_cache_name_parse(de->d_name, &region, &hash)) continue;
        std::string path = std::string(directory) + "/" + de->d_name;
        if (path.size() > OVERLAY_PATH_MAX) continue;
        struct stat sb;
        // lstat does not follow links, so a link to a shard is passed over.
        if (lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        ++accepted;
        if (callback) {
            // name and path point at memory of this loop step, so the callback has to copy what it
            // keeps.
            const PsxOverlayCacheFile f{de->d_name, path.c_str(), region, hash, int64_t(sb.st_mtime)};
            if (callback(&f, user)) break;
        }
    }
    closedir(d);
    return accepted;
}

// Finds the first sibling folder whose name starts with "cg", is not the current tag and holds at
// least one shard. An empty folder of another build does not count.
int psx_overlay_posix_find_other_cache_tag(const char* directory, const char* current_tag, char* out, size_t size) {
    if (!directory || !current_tag) return 0;
    DIR* d = opendir(directory);
    if (!d) return 0;
    int found = 0;
    while (dirent* de = readdir(d)) {
        if (std::strncmp(de->d_name, "cg", 2) != 0 || std::strcmp(de->d_name, current_tag) == 0) continue;
        const std::string sub = std::string(directory) + "/" + de->d_name;
        if (psx_overlay_posix_scan_cache_dir(sub.c_str(), nullptr, nullptr) > 0) {
            if (out && size) std::snprintf(out, size, "%s", de->d_name);
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

// May be called again: candidates and loaded libraries of an earlier call stay, while page lists
// and query cache are rebuilt. The scan must precede load_residents, which works from the index.
// init is set last, so dispatch and rescan do nothing until all settings are in place.
void overlay_loader_init(const char* cache_root, const char* serial, uint32_t config_hash) {
    native_register_core_hooks();
    Loader& l = L();
    l.root = cache_root ? std::string(cache_root).substr(0, 511) : std::string();
    l.serial = serial ? std::string(serial).substr(0, 63) : std::string();
    l.config_hash = config_hash;
    // The root may be a new one, so the canonical form is worked out again at the next published
    // path.
    l.canon_root.clear();
    l.canon_tried = false;
    l.perf_diag = psx_env_on("PSX_RUNTIME_PERF_DIAG");
    l.range_pages.clear();
    for (const OverlayCandidate& c : l.cands) link_ranges(int(&c - l.cands.data()), c);
    if (l.query_written) std::fill(l.query.begin(), l.query.end(), QuerySlot{});
    l.query_written = false;
    overlay_loader_callbacks();
    overlay_shadow_init_from_env();
    ds_init(cache_root, serial);
    scan_cache();
    load_residents();
    if (const char* v = psx_getenv("PSX_NATIVE_BLOCK"); v && *v) {
        std::string s(v);
        int n = 0;
        // Tabs and commas separate like spaces. strtoul with base 0 reads 0x numbers as well as
        // decimal ones, a character that starts no number is stepped over, and 0 is dropped.
        // "0x80012340,0x80020000" blocks physical 0x12340 and 0x20000.
        for (char& ch : s)
            if (ch == '\t' || ch == ',') ch = ' ';
        const char* p = s.c_str();
        while (*p) {
            char* end = nullptr;
            const unsigned long a = std::strtoul(p, &end, 0);
            if (end == p) {
                ++p;
                continue;
            }
            p = end;
            if (a == 0) continue;
            const int before = l.block_count;
            // A duplicate returns the unchanged count and a full list -1, so only new addresses
            // are counted for the message.
            if (overlay_loader_native_block_add(uint32_t(a)) > before) ++n;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", v);
    }
    if (psx_env_on("PSX_OVERLAY_NATIVE_OFF")) {
        l.native_exec = false;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Suppression wins: with it set, the rate limit variable is not read. A rate below 1 is raised
    // to 1, because 0 is the value that stands for full suppression in the call above.
    if (psx_env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = psx_getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        uint32_t n = uint32_t(std::strtoul(v, nullptr, 0));
        if (n < 1) n = 1;
        overlay_loader_set_irq_suppress(1, n);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char* v = psx_getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        const uint32_t b = uint32_t(std::strtoul(v, nullptr, 0));
        overlay_loader_set_irq_budget(b);
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", b);
    }
    const bool no_cdrom = psx_env_on("PSX_OVERLAY_IRQ_NO_CDROM");
    const bool defer_cdrom = psx_env_on("PSX_OVERLAY_IRQ_DEFER_CDROM");
    overlay_loader_set_irq_cdrom(no_cdrom, defer_cdrom);
    if (no_cdrom) loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    if (defer_cdrom) loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    if (psx_env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        overlay_loader_set_irq_post_pump(1);
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (psx_env_on("PSX_OVERLAY_DIFF")) loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    if (const char* v = psx_getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v)
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", overlay_shadow_diff_addr());
    l.init = true;
}

// Picks up shards added to the cache since the last scan. The load generation goes up at the end
// so that addresses remembered as misses are looked up again against the new index.
void overlay_loader_rescan(void) {
    if (!L().init || !overlay_loads_allowed()) return;
    const uint64_t t0 = host_span_begin();
    scan_cache();
    load_residents();
    L().lazy_regions.clear();
    raise_load_gen();
    host_span_end(4, t0, uint32_t(L().index.size()));
}

// Answers 1 when an indexed shard of this region and hash could serve RAM as it is now: all its
// records are indexed and each matches. A shard that already failed to load does not count.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t hash) {
    Loader& l = L();
    for (size_t i = 0; i < l.index.size(); ++i) {
        const CacheEntry& e = l.index[i];
        if (e.region != region || e.hash != hash || !e.manifest_ok || e.load_failed) continue;
        if (e.fn_count <= 0 || e.indexed != e.fn_count) continue;
        bool all = true;
        for (LazyRecord& r : l.lazy)
            if (r.cache == int(i) && !lazy_matches(r)) all = false;
        if (all) return 1;
    }
    return 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t) {}

// Not a plain query: during a tier hold each call is counted as a blocked admission and updates
// the witness. The freeze and a netplay resimulation refuse without counting.
int overlay_loads_allowed(void) {
    Loader& l = L();
    if (hold_active()) {
        sat_inc(l.w.admission_checks);
        sat_inc(l.w.blocked_admissions);
        witness_update(0);
        return 0;
    }
    return l.freeze || psx_netplay_is_resimulating() ? 0 : 1;
}

namespace {

// The loaded pair a manifest duplicates (same pair id, tier, provenance and
// records), or -1.
int find_pair(uint64_t pair, int tier, int provenance, const OverlayManifestFunction* recs, int count) {
    const Loader& l = L();
    for (size_t i = 0; i < l.pairs.size(); ++i) {
        const LoadedPair& p = l.pairs[i];
        if (p.pair == pair && p.tier == tier && p.provenance == provenance && same_records(recs, count, p.recs))
            return int(i);
    }
    return -1;
}

// recs comes from the manifest parser and must be released with std::free; admit_library does so
// on each of its returns.
struct ShardManifest {
    OverlayManifestFunction* recs;
    int count;
    int has_pair;
    uint64_t pair;
    int provenance;
};

// Admits a library whose manifest `m` is read (and owned here): its ABI,
// manifest pair, init and exports are checked, then its functions become
// candidates. The count registered; 0 refused (the handle is closed); -1
// an alias of a loaded pair (closed, its path counted as loaded).
int admit_library(const std::string& path, ShardManifest m, int tier, void* h) {
    Loader& l = L();
    OverlayManifestFunction* recs = m.recs;
    const int count = m.count;
    // Every refusal before init goes through here, so the manifest and the handle are released
    // together and no table has been changed for this shard.
    auto refuse = [&](void* hh) {
        std::free(recs);
        if (hh) psx_overlay_posix_library_close(hh);
        return 0;
    };
    const int free_slots = OVERLAY_CAND_CAP - int(l.cands.size());
    auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
    const int v = abi ? abi() : 0;
    if (v != int(OVERLAY_SHARD_ABI)) {
        loader_log("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s",
                   unsigned(v), OVERLAY_SHARD_ABI, path.c_str());
        ++l.st.abi_rejections;
        if (!l.stale_msg[0]) std::snprintf(l.stale_msg, sizeof l.stale_msg, "%s", l.last_msg);
        return refuse(h);
    }
    auto pair_fn = reinterpret_cast<OverlayPairIdFn>(psx_overlay_posix_library_symbol(h, "overlay_pair_id"));
    // Library and manifest must both carry a pair id, with the same value, or both carry none. Two
    // files from different builds of a shard are caught here.
    if ((pair_fn != nullptr) != (m.has_pair != 0) || (pair_fn && pair_fn() != m.pair)) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path.c_str());
        return refuse(h);
    }
    auto init = reinterpret_cast<OverlayInitFn>(psx_overlay_posix_library_symbol(h, "overlay_init"));
    if (!init) {
        loader_log("no overlay_init in %s", path.c_str());
        return refuse(h);
    }
    // All exports are checked before anything is registered: a shard is refused whole, not
    // admitted with holes.
    for (int k = 0; k < count; ++k) {
        if (!psx_overlay_posix_library_entry(h, recs[k].entry)) {
            loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path.c_str(),
                       recs[k].entry);
            return refuse(h);
        }
    }
    auto flush = reinterpret_cast<PsxOverlayFlushFn>(psx_overlay_posix_library_symbol(h, "overlay_flush_cycles"));
    if (!flush) {
        loader_log("no ABI-v11 cycle flush export in %s", path.c_str());
        return refuse(h);
    }
    // Same code as a loaded pair, so no candidates are needed. The path counts as loaded and is
    // not tried again; -1 tells callers that nothing new was registered.
    if (pair_fn && find_pair(m.pair, tier, m.provenance, recs, count) >= 0) {
        ++l.pair_aliases;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        std::free(recs);
        psx_overlay_posix_library_close(h);
        l.loaded_paths.push_back(path);
        raise_load_gen();
        return -1;
    }
    if (l.owners.size() >= OVERLAY_OWNER_CAP) {
        loader_log("overlay DLL owner table full for %s", path.c_str());
        return refuse(h);
    }
    // All or nothing: with 10 free slots a manifest of 12 is refused whole.
    if (count > free_slots) {
        l.cand_overflow += uint64_t(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   int(OVERLAY_CAND_CAP), path.c_str(), count);
        return refuse(h);
    }
    // The library gets its callbacks only after every check has passed, and before any of its
    // functions can be dispatched.
    init(overlay_loader_callbacks());
    if (auto ops = reinterpret_cast<OverlayInitOpsFn>(psx_overlay_posix_library_symbol(h, "overlay_init_native_ops")))
        ops(overlay_loader_native_ops());
    const int owner = int(l.owners.size());
    l.owners.push_back(flush);
    const uint64_t overflow_before = l.cand_overflow;
    int registered = 0;
    for (int k = 0; k < count; ++k) {
        const OverlayManifestFunction& f = recs[k];
        if (f.entry == 0 || f.range_count < 1) continue;
        auto fnp = reinterpret_cast<OverlayShardFn>(psx_overlay_posix_library_entry(h, f.entry));
        if (!fnp) continue;
        // A hold that started since the load began still wins: the function is not registered, and
        // the witness is brought up to date.
        if (hold_active()) {
            witness_update(f.entry);
            continue;
        }
        if (l.cands.size() >= OVERLAY_CAND_CAP) {
            ++l.cand_overflow;
            continue;
        }
        if (!man_structurally_valid(&f)) continue;
        register_candidate(f, fnp, uint8_t(tier), owner);
        ++registered;
    }
    // Recorded only if every function was registered. Otherwise a later duplicate would be turned
    // away as an alias of a bundle that lacks some of its functions.
    if (pair_fn && registered == count && l.pairs.size() < OVERLAY_CACHE_INDEX_CAP)
        l.pairs.push_back({m.pair, std::vector<OverlayManifestFunction>(recs, recs + count), tier, m.provenance});
    std::free(recs);
    if (l.cand_overflow != overflow_before)
        loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                   "falling back to the interpreter. Raise CAND_CAP.",
                   int(OVERLAY_CAND_CAP), path.c_str(), registered,
                   (unsigned long long)(l.cand_overflow - overflow_before));
    else
        loader_log("loaded %s -> %d manifest candidates", path.c_str(), registered);
    // The handle is left open for good, because the candidates and the owner table now point into
    // the library.
    if (registered > 0) {
        l.loaded_paths.push_back(path);
        raise_load_gen();
        ++l.st.loaded_shards;
        l.st.candidates = uint32_t(l.cands.size());
        return registered;
    }
    // No candidate refers to the new owner, so it can be removed again and the library closed.
    l.owners.pop_back();
    psx_overlay_posix_library_close(h);
    return 0;
}

// Suppression of an indexed shard whose `n` functions the candidate table
// cannot take: 1 when it is (or stays) suppressed.
bool suppress_if_short(CacheEntry& e, int n) {
    Loader& l = L();
    const int free_slots = OVERLAY_CAND_CAP - int(l.cands.size());
    // Once suppressed a shard stays so, even if the count would fit. With 10 free slots a shard of
    // 12 functions is suppressed while one of 8 still loads. A completely full table suppresses
    // each shard that asks.
    if (free_slots > 0) {
        if (e.suppressed) return true;
        if (n <= free_slots) return false;
        e.suppressed = 1;
        l.cand_overflow += uint64_t(n);
    } else {
        e.suppressed = 1;
        l.cand_overflow += uint64_t(e.indexed > 0 ? e.indexed : n > 0 ? n : 1);
    }
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
               "native coverage is falling back to the interpreter",
               int(OVERLAY_CAND_CAP), e.path.c_str(), n, free_slots > 0 ? free_slots : 0);
    return true;
}

}  // namespace

// Loads one shard and returns the number of functions registered, 0 when refused or -1 for an
// alias. A handle passed in is taken over: on every path it is either kept by a successful load or
// closed here. With a null handle the library is opened after the manifest has been checked.
int load_one_dll(const char* path_c, void* handle) {
    Loader& l = L();
    const std::string path = path_c ? path_c : "";
    const uint64_t t0 = host_span_begin();
    auto done = [&](int r) {
        host_span_end(5, t0, uint32_t(r));
        return r;
    };
    if (hold_active()) {
        // Called for its counting only; the hold is known to be on, so it records a blocked
        // admission.
        overlay_loads_allowed();
        if (handle) psx_overlay_posix_library_close(handle);
        return done(0);
    }
    if (l.loaded_paths.size() >= OVERLAY_CACHE_INDEX_CAP) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                   "MAX_LOADED_DLLS.",
                   int(OVERLAY_CACHE_INDEX_CAP), path.c_str());
        if (handle) psx_overlay_posix_library_close(handle);
        return done(0);
    }
    // The suffix has to be there because manifest_path_of cuts off the last three characters
    // without looking.
    if (path.size() < 4 || path.compare(path.size() - 3, 3, ".so") != 0) {
        if (handle) psx_overlay_posix_library_close(handle);
        return done(0);
    }
    int tier = 0;
    int indexed = -1;
    for (size_t i = 0; i < l.index.size(); ++i)
        if (l.index[i].path == path) indexed = int(i);
    if (indexed >= 0) {
        tier = l.index[size_t(indexed)].tier;
    } else {
        // A path outside the index gets its tier from its folder names: gcc anywhere gives 2, tcc
        // gives 1 unless gcc was seen, neither gives 0 and so the lowest rank.
        size_t b = 0;
        while (b < path.size()) {
            size_t e = path.find('/', b);
            if (e == std::string::npos) e = path.size();
            const std::string comp = path.substr(b, e - b);
            if (strcasecmp(comp.c_str(), "gcc") == 0) tier = 2;
            else if (tier == 0 && strcasecmp(comp.c_str(), "tcc") == 0) tier = 1;
            b = e + 1;
        }
    }
    const std::string mpath = manifest_path_of(path);
    // A shard or manifest refused by the cache checks keeps the refusal as
    // the last message.
    int probe = -1;
    FileOpen how = open_cache_file(path, &probe);
    if (probe >= 0) close(probe);
    std::string mtext;
    if (how != FileOpen::refused) read_cache_file(mpath, &mtext, size_t(64) << 20, &how);
    if (how == FileOpen::refused) {
        if (handle) psx_overlay_posix_library_close(handle);
        return done(0);
    }
    ShardManifest m{};
    uint32_t seg = 0;
    m.recs = how == FileOpen::opened ? parse_manifest_text(mtext.data(), mtext.size(), &m.count, &m.pair,
                                                           &m.has_pair, &m.provenance, &seg)
                                     : nullptr;
    if (!m.recs || m.count == 0) {
        std::free(m.recs);
        loader_log("no/empty manifest %s — DLL left to interpreter", mpath.c_str());
        if (handle) psx_overlay_posix_library_close(handle);
        return done(0);
    }
    auto refuse = [&](void* h) {
        std::free(m.recs);
        if (h) psx_overlay_posix_library_close(h);
        return done(0);
    };
    const uint32_t dseg = dir_segment(path);
    if (seg != dseg) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                   mpath.c_str(), seg, dseg);
        return refuse(handle);
    }
    // An alias needs no room in the candidate table, so it must not be suppressed for lack of it;
    // admit_library recognises it again and finishes the case.
    const bool pair_loaded = m.has_pair && find_pair(m.pair, tier, m.provenance, m.recs, m.count) >= 0;
    if (indexed >= 0 && !pair_loaded && suppress_if_short(l.index[size_t(indexed)], m.count)) return refuse(handle);
    void* h = handle;
    if (!h) {
        char err[256];
        h = open_cache_library(path, err, sizeof err);
        if (!h) {
            loader_log("dlopen(%s) failed: %s", path.c_str(), err);
            return refuse(nullptr);
        }
    }
    return done(admit_library(path, m, tier, h));
}

// Admits code linked into the program itself, with the manifest passed as text. Only the
// 0x80000000 segment is taken. It ranks as tier 2, and the label in parentheses stands where a
// path would, in messages and among the loaded paths. Of the load gates, only the tier hold is
// checked.
int overlay_loader_load_linked(const char* manifest_text, size_t size) {
    if (!manifest_text || hold_active()) return 0;
    int count = 0, prov = 0, has_pair = 0;
    uint64_t pair = 0;
    uint32_t seg = 0;
    OverlayManifestFunction* recs = parse_manifest_text(manifest_text, size, &count, &pair, &has_pair, &prov, &seg);
    if (!recs || count == 0 || seg != 0x80000000u) {
        std::free(recs);
        loader_log("linked game code: its manifest is empty or unreadable -- left to the interpreter");
        return 0;
    }
    void* self = psx_overlay_posix_library_self();
    if (!self) {
        std::free(recs);
        loader_log("linked game code: the program's own symbols cannot be opened -- left to the interpreter");
        return 0;
    }
    return admit_library("(linked game code)", ShardManifest{recs, count, has_pair, pair, prov}, 2, self);
}

}  // extern "C"

namespace {

bool entry_usable(const CacheEntry& e) {
    return e.manifest_ok && !e.load_failed && !e.suppressed && e.fn_count > 0 && !path_loaded(e.path);
}

// Every record of shard `cache` is indexed, structurally valid and matches RAM.
bool bundle_matches(int cache) {
    Loader& l = L();
    const CacheEntry& e = l.index[size_t(cache)];
    // Without this test a shard with no records would pass, as the loop below finds nothing that
    // fails.
    if (e.fn_count <= 0 || e.indexed != e.fn_count || size_t(cache) >= l.bundles.size()) return false;
    for (int ri : l.bundles[size_t(cache)])
        if (!lazy_matches(l.lazy[size_t(ri)])) return false;
    return true;
}

// The better of two index entries for a load: higher tier, then the newer
// file, then the greater path.
bool better(int a, int b) {
    // The path decides last, so the choice is the same whatever order the folder was read in.
    if (b < 0) return true;
    const CacheEntry& x = L().index[size_t(a)];
    const CacheEntry& y = L().index[size_t(b)];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return x.path > y.path;
}

// The start of the loaded region around phys: down over dirty pages, not
// below the kernel window, the main image's first page or the floor.
uint32_t region_start(uint32_t phys) {
    // low is a page number: 16 is 64 KiB. With the floor below it, an address in page 0x85 whose
    // pages 0x84 and 0x83 are dirty and 0x82 is not gives 0x83000.
    uint32_t low;
    if (phys < kKernelTop)
        low = 0;
    else if (phys < g_overlay_region_floor)
        low = 16;
    else
        low = g_overlay_region_floor >> 12;
    uint32_t page = phys >> 12;
    while (page > low && dirty_ram_is_dirty((page - 1) << 12)) --page;
    return page << 12;
}

}  // namespace

extern "C" {

// Finds the best shard for an address and loads it, returning 1 on success. Each round picks one
// shard; if it registers nothing it is marked failed and the next round chooses among the rest, so
// there are at most as many rounds as index entries. Nothing runs here: dispatch looks the address
// up again afterwards.
int try_load_region(uint32_t segment, uint32_t phys) {
    if (!overlay_loads_allowed()) return 0;
    Loader& l = L();
    const uint64_t t0 = host_span_begin();
    const uint32_t t = segment | phys;
    const uint32_t region = region_start(phys);
    if (l.lazy_regions.size() < 256 &&
        std::find(l.lazy_regions.begin(), l.lazy_regions.end(), region) == l.lazy_regions.end())
        l.lazy_regions.push_back(region);
    int result = 0;
    for (size_t attempt = 0; attempt < l.index.size(); ++attempt) {
        int best_region = -1, best_complete = -1;
        auto compete = [&](const LazyRecord& r) {
            // First kind of choice: the shard was made for the region that starts where this one
            // does, and the record asked for matches. Its other functions need not match yet.
            if ((l.index[size_t(r.cache)].region & kPhysMask) == region && better(r.cache, best_region))
                best_region = r.cache;
            // Second kind: a shard of whatever region whose records all match RAM. better is asked
            // first because bundle_matches may have to hash every function.
            if (better(r.cache, best_complete) && bundle_matches(r.cache)) best_complete = r.cache;
        };
        const auto it = l.lazy_by_entry.find(t);
        if (it != l.lazy_by_entry.end()) {
            for (int ri : it->second) {
                LazyRecord& r = l.lazy[size_t(ri)];
                if (!entry_usable(l.index[size_t(r.cache)]) || !lazy_matches(r)) continue;
                compete(r);
            }
        }
        // An address inside a function of a shard of this region.
        if (phys < kRamTop && best_region < 0) {
            // Only tried when no shard of this region has the exact entry. It accepts a record of
            // the same segment and region that contains the address and matches RAM.
            for (int ri : l.lazy_pages[phys >> 12]) {
                LazyRecord& r = l.lazy[size_t(ri)];
                const CacheEntry& e = l.index[size_t(r.cache)];
                if (r.f.entry == t || seg_of(r.f.entry) != segment || (e.region & kPhysMask) != region ||
                    !entry_usable(e))
                    continue;
                bool inside = false;
                for (int k = 0; k < r.f.range_count; ++k) {
                    const uint32_t s = r.f.range_start[k] & kPhysMask;
                    if (phys >= s && phys - s < r.f.range_len[k]) inside = true;
                }
                if (inside && lazy_matches(r)) compete(r);
            }
        }
        int chosen = best_complete;
        // A complete match wins, unless the shard of this region has a higher tier.
        if (best_region >= 0 &&
            (chosen < 0 || l.index[size_t(best_region)].tier > l.index[size_t(chosen)].tier))
            chosen = best_region;
        if (chosen < 0) break;
        CacheEntry& e = l.index[size_t(chosen)];
        if (entry_usable(e) && load_one_dll(e.path.c_str(), nullptr) > 0) {
            result = 1;
            break;
        }
        // An alias returns -1 and lands here as well: it brought no function for this address.
        e.load_failed = 1;
    }
    host_span_end(6, t0, phys);
    return result;
}

// ---- Published shards ----

int overlay_path_canonicalize(const char* path, char* out, size_t size) {
    // Resolves links and dot steps. A result that does not fit is refused, not cut, since a
    // shortened path would name another file.
    if (!path || !*path || !out || size <= 1) return 0;
    char* real = realpath(path, nullptr);
    if (!real) return 0;
    const size_t n = std::strlen(real);
    const int ok = n < size ? 1 : 0;
    if (ok) std::memcpy(out, real, n + 1);
    std::free(real);
    return ok;
}

int published_path_valid(const char* path, char* canonical) {
    Loader& l = L();
    if (!l.init || !path || !*path) return 0;
    // Tried once per init, even when it fails; the result is reused for every published path.
    if (!l.canon_tried) {
        l.canon_tried = true;
        char root[OVERLAY_PATH_MAX + 1];
        if (overlay_path_canonicalize(l.root.c_str(), root, sizeof root)) l.canon_root = root;
    }
    if (l.canon_root.empty()) {
        loader_log("publication rejected: cache root %s does not canonicalize", l.root.c_str());
        return 0;
    }
    char real[OVERLAY_PATH_MAX + 1];
    if (!overlay_path_canonicalize(path, real, sizeof real)) return 0;
    std::string root = l.canon_root;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The character after the root must be a slash: with root "/data/cache" the path
    // "/data/cache2/x.so" has a 2 at position 11 and fails. A root of "/" counts as length 0, so
    // the path's own first slash is the one tested.
    const size_t rn = root == "/" ? 0 : root.size();
    if (std::strncmp(real, root.c_str(), rn) != 0 || real[rn] != '/') return 0;
    const char* slash = std::strrchr(real, '/');
    const char* name = slash + 1;
    const size_t len = std::strlen(name);
    uint32_t region = 0, hash = 0;
    // Two name shapes fit: eight characters, underscore, eight characters and .so make 20; one
    // more underscore and group of eight make 29. The parser then judges the characters.
    const bool shape = (len == 20 && name[8] == '_') || (len == 29 && name[8] == '_' && name[17] == '_');
    if (!shape || !psx_overlay_cache_name_parse(name, &region, &hash)) return 0;
    if (canonical) std::memcpy(canonical, real, std::strlen(real) + 1);
    return 1;
}

// First half of a publication: opens the library and registers nothing. The record must go to
// exactly one of commit or discard, as each of them frees it.
OverlayPublishedShard* overlay_loader_prepare_published(const char* path) {
    char canonical[OVERLAY_PATH_MAX + 1];
    if (!published_path_valid(path, canonical)) return nullptr;
    auto* rec = static_cast<OverlayPublishedShard*>(std::calloc(1, sizeof(OverlayPublishedShard)));
    if (!rec) return nullptr;
    std::memcpy(rec->path, canonical, std::strlen(canonical) + 1);
    char err[256];
    rec->handle = open_cache_library(rec->path, err, sizeof err);
    if (!rec->handle) {
        std::free(rec);
        return nullptr;
    }
    return rec;
}

int overlay_loader_commit_published(OverlayPublishedShard* record) {
    if (!record) return 0;
    const uint64_t t0 = host_span_begin();
    int r = 0;
    void* h = record->handle;
    record->handle = nullptr;
    char canonical[OVERLAY_PATH_MAX + 1];
    // Checked again although prepare did so: since then a hold may have begun, the path may
    // resolve differently or a scan may have loaded the same shard. From here the handle belongs
    // to load_one_dll or is closed.
    if (!overlay_loads_allowed() || !published_path_valid(record->path, canonical) || path_loaded(canonical)) {
        psx_overlay_posix_library_close(h);
    } else {
        r = load_one_dll(canonical, h);
    }
    std::free(record);
    host_span_end(3, t0, uint32_t(r));
    return r;
}

uint64_t overlay_loader_pair_aliases(void) { return L().pair_aliases; }
uint64_t overlay_loader_candidate_overflow(void) { return L().cand_overflow; }

void overlay_loader_discard_prepared(OverlayPublishedShard* record) {
    if (!record) return;
    psx_overlay_posix_library_close(record->handle);
    std::free(record);
}

// The pointer is good until the next candidate is registered, which can move the table.
OverlayCandidate* overlay_loader_candidate_ref(int index) {
    Loader& l = L();
    return index >= 0 && size_t(index) < l.cands.size() ? &l.cands[size_t(index)] : nullptr;
}

int overlay_loader_candidate_count(void) { return int(L().cands.size()); }

// Compares the candidate with RAM and leaves its state alone, unlike validate. *live_crc is 0 when
// a range lies outside RAM.
int overlay_loader_candidate_live(int index, uint32_t* live_crc, int32_t* gen) {
    const OverlayCandidate* c = overlay_loader_candidate_ref(index);
    if (!c) return 0;
    bool in_ram = false;
    const uint32_t crc = crc_of_ranges(c->range_start, c->range_len, c->range_count, &in_ram);
    if (live_crc) *live_crc = in_ram ? crc : 0;
    if (gen) *gen = pagegen_sum(c->range_start, c->range_len, c->range_count);
    return in_ram && crc == c->crc ? 1 : 0;
}

// Runs a candidate without leaving a mark in the call and alias counters. It skips validation and
// gates, so the caller answers for both. An address other than the entry is run as an interior
// one.
int overlay_loader_run_candidate(CPUState* cpu, int index, uint32_t t) {
    if (!overlay_loader_candidate_ref(index)) return 0;
    OverlayLoaderStats& st = L().st;
    const uint64_t calls = st.native_calls, kernel = st.kernel_native_calls, total = st.calls_total;
    const uint64_t alias = L().dc.alias_runs;
    const int r = native_run(cpu, index, t, (t & kPhysMask) != L().cands[size_t(index)].entry);
    L().dc.alias_runs = alias;
    st.native_calls = calls;
    st.kernel_native_calls = kernel;
    st.calls_total = total;
    return r;
}

// State 2 is final: dispatch and range lookup pass over such a candidate even if its bytes match
// again.
void overlay_loader_blacklist(int index) {
    Loader& l = L();
    OverlayCandidate* c = overlay_loader_candidate_ref(index);
    if (!c || c->state == 2) return;
    if (c->state == 0 && l.registered) --l.registered;
    c->state = 2;
    ++l.st.blacklisted;
}

int overlay_loader_candidate(int index, OverlayCandidate* out) {
    if (index < 0 || size_t(index) >= L().cands.size() || !out) return 0;
    *out = L().cands[size_t(index)];
    return 1;
}

int lazy_load_window_contains(uint32_t t) { return in_window(t) ? 1 : 0; }

int overlay_loader_is_candidate(uint32_t address) {
    const Loader& l = L();
    const uint32_t phys = address & kPhysMask;
    if (!l.init || phys >= kRamTop || (phys & 3u)) return 0;
    return (l.exact_bits[phys >> 7] >> ((phys >> 2) & 31)) & 1u;
}

// Tells whether an interior address may run in this candidate. It validates as it goes, so a
// candidate whose bytes changed is taken out by asking.
int range_candidate_matches(int index, uint32_t segment, uint32_t pc) {
    Loader& l = L();
    if (index < 0 || size_t(index) >= l.cands.size()) return 0;
    const OverlayCandidate& c = l.cands[size_t(index)];
    if (c.state == 2 || c.segment != segment || c.range_count < 1) return 0;
    const uint32_t phys = pc & kPhysMask;
    bool in = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.range_count; ++r) {
        if (phys >= c.range_start[r] && phys < c.range_start[r] + c.range_len[r]) in = true;
        if (c.range_start[r] < lowest) lowest = c.range_start[r];
    }
    // Only functions whose entry is their lowest address are entered in the middle.
    if (!in || lowest != c.entry) return 0;
    if (page_given_up(phys)) return 0;
    return validate(index, false, true) ? 1 : 0;
}

int overlay_find_by_range(uint32_t segment, uint32_t phys) {
    Loader& l = L();
    if (!l.init || phys > 0x7FFFFFu) return -1;
    const uint32_t key = segment | phys;
    QuerySlot& q = l.query[size_t((uint64_t(key) * 14769u) % kQuerySlots)];
    // A remembered candidate is tested again, since RAM may have changed without a new
    // registration. A remembered -1 is not used: a candidate that did not match then may match
    // now.
    if (q.gen == l.range_gen && q.key == key && q.result >= 0 && range_candidate_matches(q.result, segment, phys))
        return q.result;
    int best = -1;
    for (int i : l.range_pages[phys >> 12]) {
        if (!range_candidate_matches(i, segment, phys)) continue;
        // Higher tier first, then the higher index, which is the later registration; the same
        // order as in the exact chains.
        if (best < 0 || l.cands[size_t(i)].tier > l.cands[size_t(best)].tier ||
            (l.cands[size_t(i)].tier == l.cands[size_t(best)].tier && i > best))
            best = i;
    }
    q = {key, l.range_gen, best};
    l.query_written = true;
    return best;
}

// Starts a fresh observation of one address. The -2 is a value no lookup stores, so it shows that
// no watched dispatch has happened yet.
void overlay_loader_cps_probe_set(uint32_t address) {
    L().probe = {address & kPhysMask, 0, 0, -2, -1, -1, -1, 0};
    L().probe_on = true;
}

void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* hits, uint32_t* entry, int32_t* index, int32_t* ranges,
                                  int32_t* validation, int32_t* decision, int32_t* covering) {
    const OverlayCpsProbe& p = L().probe;
    if (address) *address = p.address;
    if (hits) *hits = p.hits;
    if (entry) *entry = p.entry;
    if (index) *index = p.index;
    if (ranges) *ranges = p.ranges;
    if (validation) *validation = p.validation;
    if (decision) *decision = p.decision;
    if (covering) *covering = p.covering;
}

// Looks at the innermost recorded native function only, and the segment must agree: the same code
// seen through a mirror address does not count.
int overlay_loader_pc_in_running(uint32_t pc) {
    const Loader& l = L();
    if (l.depth <= 0) return 0;
    const OverlayCandidate& c = l.cands[size_t(l.nest[l.depth - 1])];
    if (seg_of(pc) != c.segment) return 0;
    const uint32_t phys = pc & kPhysMask;
    for (int r = 0; r < c.range_count; ++r)
        if (phys >= c.range_start[r] && phys < c.range_start[r] + c.range_len[r]) return 1;
    return 0;
}

}  // extern "C"

namespace {

// A diff-selected candidate whose call would be shadowed now.
bool diff_wants(int index, uint32_t phys) { return phys >= kKernelTop && overlay_shadow_wants(index); }

bool probe_watches(uint32_t phys) { return L().probe_on && L().probe.address == phys; }

// Decisions of the probe: -1 undecided, 0 no candidate covers the address, 1 validation failed, 2
// handed on to run, 3 diverged, 4 native execution off or address blocked, 5 held back for the
// shadow diff.
void probe_decide(uint32_t phys, int decision) {
    if (probe_watches(phys)) L().probe.decision = decision;
}

// Counts the refused dispatch and returns the reason, so callers can pass the result straight to
// miss.
int hold_refusal(uint32_t address) {
    Loader& l = L();
    witness_update(address);
    sat_inc(l.w.dispatch_checks);
    sat_inc(l.w.blocked_dispatches);
    return OVERLAY_MISS_REFUSED;
}

// Last gates for a validated exact entry, in this order: diverged, shadow diff, native execution
// off or blocked, tier hold. The diff comes before the native switch, so a selected candidate is
// still compared while plain native execution is off.
int exact_hit(CPUState* cpu, int i, uint32_t t) {
    Loader& l = L();
    const OverlayCandidate& c = l.cands[size_t(i)];
    const uint32_t phys = t & kPhysMask;
    if (c.diverged) return miss(t, OVERLAY_MISS_DIVERGED);
    if (diff_wants(i, phys)) {
        // No shadow run is started inside an exception; the interpreter takes the call.
        if (psx_get_in_exception()) {
            ++l.dc.interior_gated;
            overlay_shadow_note_interior_gated();
            return miss(t, OVERLAY_MISS_DIFF_GATED);
        }
        const int r = overlay_shadow_run(cpu, i, t);
        if (r && seg_of(t) != 0x80000000u) ++l.dc.alias_runs;
        return r;
    }
    if (!l.native_exec || overlay_native_blocked(c.entry)) {
        ++l.st.would_run_refusals;
        return miss(t, OVERLAY_MISS_REFUSED);
    }
    if (hold_active()) return miss(t, hold_refusal(t));
    return native_run(cpu, i, t, false);
}

int range_hit(CPUState* cpu, int i, uint32_t t) {
    Loader& l = L();
    const OverlayCandidate& c = l.cands[size_t(i)];
    const uint32_t phys = t & kPhysMask;
    if (c.diverged) {
        probe_decide(phys, 3);
        return miss(t, OVERLAY_MISS_DIVERGED);
    }
    // A candidate that the shadow diff is running at this moment passes the diff gate and the
    // native switch, so its own interior entries continue natively within the comparison.
    if (!(psx_overlay_shadow_diff_active() && overlay_shadow_current() == i)) {
        // A selected candidate is not entered in the middle: it goes to the interpreter while
        // diff_passes is 31 or less, or for as long as the diff is restricted to one address.
        if (overlay_loader_diff_mode() && phys >= kKernelTop && cand_selected_for_diff(i) &&
            (overlay_shadow_diff_addr() != 0 || c.diff_passes <= 31)) {
            probe_decide(phys, 5);
            ++l.dc.interior_gated;
            overlay_shadow_note_interior_gated();
            return miss(t, OVERLAY_MISS_DIFF_GATED);
        }
        // Both the function's entry and the target itself are looked up, so blocking either
        // address keeps this call out.
        if (!l.native_exec || overlay_native_blocked(c.entry) || overlay_native_blocked(t)) {
            probe_decide(phys, 4);
            ++l.st.would_run_refusals;
            return miss(t, OVERLAY_MISS_REFUSED);
        }
    }
    probe_decide(phys, 2);
    if (hold_active()) return miss(t, hold_refusal(t));
    ++l.dc.range_hits;
    return native_run(cpu, i, t, true);
}

// Validation of an interior candidate: a taken-out one is hashed again even
// with unchanged pages. A mismatch of a valid one takes it out: only
// remembering the pages' sum would let the next exact call take the fast
// path into code whose bytes changed.
bool validate_interior(int index) {
    const OverlayCandidate& c = L().cands[size_t(index)];
    if (c.state == 2) return false;
    // One that is already out is hashed but not taken out again, so repeated interior attempts do
    // not pile up take-out events.
    return validate(index, true, c.state == 0);
}

}  // namespace

extern "C" {

// Decides how a guest address is run. Returns nonzero when it was carried out natively or by a
// shadow run, 0 when the caller has to interpret it. The order is: refusals by page, hold and
// segment, the miss cache, exact candidates, covering functions in interior mode, then a shard
// load.
int overlay_loader_dispatch(CPUState* cpu, uint32_t t) {
    Loader& l = L();
    if (!l.init) return 0;
    const uint32_t phys = t & kPhysMask;
    const uint32_t seg = seg_of(t);
    if (page_given_up(phys)) return miss(t, OVERLAY_MISS_PAGE_GIVEN_UP);
    if (hold_active()) return miss(t, hold_refusal(phys));
    if (!seg_ok(seg)) return miss(t, OVERLAY_MISS_NO_CODE);
    const bool window = in_window(t);
    if (window && miss_cache_hit(t)) return miss(t, OVERLAY_MISS_KNOWN);
    const bool interior = g_psx_cps_mode != 0;
    bool may_load = true, failed = false;
    // Two rounds at most: a successful load clears may_load, and the second round looks for what
    // it registered.
    for (;;) {
        bool tried = false, loaded = false;
        // Exact entries: higher tier first, newest first within a tier.
        bool any = false;
        const auto it = l.exact.find(phys);
        if (it != l.exact.end()) {
            for (int i = it->second; i >= 0; i = l.cands[size_t(i)].next) {
                if (l.cands[size_t(i)].segment != seg) continue;
                // Set even for a blacklisted or stale candidate. It only puts the load off:
                // interior candidates are tried first, and the load further down still gets its
                // turn.
                any = true;
                if (l.cands[size_t(i)].state == 2) continue;
                if (validate(i, false, true)) return exact_hit(cpu, i, t);
            }
        }
        if (any) {
            failed = true;
        } else if (window && may_load) {
            // In interior-entry mode a covering candidate stands in for a
            // load, unless it diverged and a shard has this exact entry.
            bool load = true;
            if (interior) {
                const int rc = overlay_find_by_range(seg, phys);
                if (rc >= 0) load = has_lazy_entry(t) && l.cands[size_t(rc)].diverged;
            }
            if (load) {
                tried = true;
                loaded = try_load_region(seg, phys) != 0;
            }
        }
        if (!loaded && interior) {
            const int c = overlay_find_by_range(seg, phys);
            OverlayCpsProbe& p = l.probe;
            const bool watched = probe_watches(phys);
            if (watched) {
                ++p.hits;
                p.covering = 0;
                // For the probe only: counts functions that contain the address and are not
                // blacklisted, whatever segment they belong to and whether or not they match RAM.
                for (int i : l.range_pages[phys >> 12]) {
                    const OverlayCandidate& k = l.cands[size_t(i)];
                    if (k.state == 2) continue;
                    for (int r = 0; r < k.range_count; ++r)
                        if (phys >= k.range_start[r] && phys < k.range_start[r] + k.range_len[r]) {
                            ++p.covering;
                            break;
                        }
                }
                p.index = c;
                p.entry = c >= 0 ? l.cands[size_t(c)].entry : 0;
                p.ranges = c >= 0 ? l.cands[size_t(c)].range_count : -1;
                p.validation = -1;
                p.decision = c >= 0 ? -1 : 0;
            }
            if (c >= 0) {
                const bool ok = validate_interior(c);
                if (watched) p.validation = ok ? 1 : 0;
                if (ok) return range_hit(cpu, c, t);
                if (watched) p.decision = 1;
                failed = true;
            }
        }
        // Reached when no load was tried above, because a stale exact candidate or a covering one
        // was there but could not run. A shard with the present bytes may exist.
        if (!loaded && !tried && may_load && window) loaded = try_load_region(seg, phys) != 0;
        if (!loaded) break;
        after_load(phys);
        may_load = false;
    }
    // Misses are remembered inside the window only, where a lookup may have hashed and searched
    // shards. Outside it the answer is found quickly anyway.
    if (window) {
        miss_cache_store(t);
        return miss(t, failed ? OVERLAY_MISS_FAILED_CANDIDATE : OVERLAY_MISS_NO_CANDIDATE);
    }
    // Names the case where a shard has this entry but the page has used up its loads, so it is not
    // mistaken for an address without code.
    if (main_image_page(phys) && text_modified(phys) && !page_given_up(phys) &&
        l.page_loads[phys >> 12] >= load_limit() && has_lazy_entry(t))
        return miss(t, OVERLAY_MISS_PAGE_LOAD_LIMIT);
    return miss(t, OVERLAY_MISS_NO_CODE);
}

// Cheap way in for native code that calls a guest address: without a candidate or an indexed
// record of that exact entry it returns 0 before any dispatch, and no miss is counted. The unit
// depth is raised only while the callee runs.
int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    Loader& l = L();
    if (!l.init || !l.native_exec || !seg_ok(seg_of(target))) return 0;
    if (!has_exact_candidate(seg_of(target), target & kPhysMask) && !has_lazy_entry(target)) return 0;
    const bool defer = overlay_unit_defer_enabled() != 0;
    if (defer) ++g_call_unit_depth;
    const int r = overlay_loader_dispatch(cpu, target);
    if (defer) --g_call_unit_depth;
    return r ? 1 : 0;
}

// Guest code changed, so remembered misses no longer hold. The wrap is handled as in
// raise_load_gen.
void overlay_loader_note_code_write(void) {
    Loader& l = L();
    if (++l.write_gen == 0) {
        std::fill(l.miss_cache.begin(), l.miss_cache.end(), MissSlot{});
        l.write_gen = 1;
    }
}

void overlay_loader_clear_lazy_miss(void) {
    raise_load_gen();
    L().lazy_regions.clear();
}

void overlay_loader_set_irq_post_pump(int on) {
    L().post_pump = on != 0;
    overlay_ci_forget_last_check();
}

void overlay_loader_get_dispatch_counters(OverlayDispatchCounters* out) {
    if (out) *out = L().dc;
}

void overlay_loader_page_counts(uint32_t phys, int* loads, int* takeouts) {
    const uint32_t p = (phys & kPhysMask) >> 12;
    if (loads) *loads = p < kPages ? L().page_loads[p] : 0;
    if (takeouts) *takeouts = p < kPages ? L().page_takeouts[p] : 0;
}

int overlay_loader_modtext_load_limit(void) { return load_limit(); }

uint64_t overlay_loader_native_ring_seq(void) { return L().ring_seq; }

// Calls are numbered from 1 and only the newest OVERLAY_NATIVE_RING of them are kept. Older
// numbers, 0 and numbers not yet given out return 0, since the slot would show another call.
int overlay_loader_native_ring_get(uint64_t seq, OverlayNativeRingRecord* out) {
    const Loader& l = L();
    if (seq == 0 || seq > l.ring_seq || l.ring_seq - seq >= OVERLAY_NATIVE_RING) return 0;
    const auto& r = l.ring[size_t((seq - 1) % OVERLAY_NATIVE_RING)];
    if (out) *out = {r.address, r.crc, r.frame, r.returned, seq};
    return 1;
}

// Returns the number of used slots even when out is null or too small, so a caller can ask for the
// size first.
int overlay_loader_hot_table(OverlayHotEntry* out, int capacity) {
    int n = 0;
    for (const OverlayHotEntry& h : L().hot) {
        if (!h.count) continue;
        if (out && n < capacity) out[n] = h;
        ++n;
    }
    return n;
}

int overlay_loader_lazy_regions(uint32_t* out, int capacity) {
    const std::vector<uint32_t>& v = L().lazy_regions;
    for (int i = 0; out && i < capacity && size_t(i) < v.size(); ++i) out[i] = v[size_t(i)];
    return int(v.size());
}

namespace {

// A store into the code of a function still running natively: that function
// is never entered natively again. Kept out of line: the scan below runs on
// every store into a watched page and almost never finds one.
[[gnu::noinline, gnu::cold]] void blacklist_self_modified(Loader& l, int from, uint32_t address, uint32_t size) {
    const uint32_t a = address & kPhysMask;
    // Frames below from were already examined by the caller. All remaining ones are checked, as
    // one store can hit several running functions or one function running twice.
    for (int d = from; d < l.depth; ++d) {
        OverlayCandidate& c = l.cands[size_t(l.nest[d])];
        bool hit = false;
        // Ranges exclude their end: a 4-byte store at 0x1003C hits a range of 0x10000+0x40, one at
        // 0x10040 does not.
        for (int r = 0; r < c.range_count; ++r)
            if (a < c.range_start[r] + c.range_len[r] && c.range_start[r] < a + size) hit = true;
        if (!hit || c.state == 2) continue;
        if (c.state == 0 && l.registered) --l.registered;
        // The present call runs on to its end; the state bars later entries only.
        c.state = 2;
        ++l.st.blacklisted;
        l.selfmod_pc = g_debug_last_store_pc;
        l.selfmod_address = address;
        l.selfmod_size = size;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
    }
}

}  // namespace

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    Loader& l = L();
    const uint32_t a = address & kPhysMask;
    const OverlayCandidate* cands = l.cands.data();
    for (int d = 0; d < l.depth; ++d) {
        const OverlayCandidate& c = cands[l.nest[d]];
        // The span test dismisses nearly all stores with two comparisons. It may let a store
        // between two ranges through, which the loop below then sorts out.
        if (c.state == 2 || a >= c.hull_hi || c.hull_lo >= a + size) continue;
        for (int r = 0; r < c.range_count; ++r)
            if (a < c.range_start[r] + c.range_len[r] && c.range_start[r] < a + size)
                return blacklist_self_modified(l, d, address, size);
    }
}

void overlay_loader_selfmod_last(uint32_t* pc, uint32_t* address, uint32_t* size) {
    if (pc) *pc = L().selfmod_pc;
    if (address) *address = L().selfmod_address;
    if (size) *size = L().selfmod_size;
}

// Moves every stored sum by half the number range, so it no longer equals the pages' sum and the
// next validation hashes the bytes again. A stored 5 becomes 0x80000005. The states are kept, and
// the unsigned arithmetic makes the wrap well defined.
void overlay_loader_resync_validation_after_restore(void) {
    for (OverlayCandidate& c : L().cands) c.val_gen = int32_t(uint32_t(c.val_gen) - 0x80000000u);
}

// Only leaves a note. native_run reads it after the code has returned and turns the run into a
// miss.
void psx_native_bad_entry(CPUState*, uint32_t address, uint32_t detail) {
    Loader& l = L();
    l.bad_entry = true;
    l.bad_address = address;
    l.bad_detail = detail;
    ++l.bad_count;
}

void overlay_loader_bad_entry_stats(uint32_t* address, uint32_t* detail, uint64_t* count) {
    if (address) *address = L().bad_address;
    if (detail) *detail = L().bad_detail;
    if (count) *count = L().bad_count;
}

void overlay_loader_get_stats(OverlayLoaderStats* out) {
    if (!out) return;
    Loader& l = L();
    l.st.candidates = uint32_t(l.cands.size());
    l.st.registered = l.registered;
    *out = l.st;
}

void overlay_loader_get_miss_reasons(OverlayMissReasons* out) {
    if (!out) return;
    *out = OverlayMissReasons{};
    for (int r = 0; r < OVERLAY_MISS_REASON_COUNT; ++r) out->count[r] = L().st.miss[0][r] + L().st.miss[1][r];
}

// ---- Gates ----

void overlay_loader_set_native_exec(int on) {
    Loader& l = L();
    // Under a hold the switch does not move, so a release restores the setting from before it.
    // Only attempts to turn native execution on are counted.
    if (hold_active()) {
        if (on) sat_inc(l.w.blocked_flag_changes);
        return;
    }
    l.native_exec = on != 0;
}
int overlay_loader_get_native_exec(void) { return L().native_exec ? 1 : 0; }

// The new value is stored even under a hold, but lifting the freeze then has no effect on loads
// until the hold ends, and the attempt is counted.
void overlay_loader_set_load_freeze(int freeze) {
    Loader& l = L();
    if (!freeze && hold_active()) sat_inc(l.w.blocked_flag_changes);
    l.freeze = freeze != 0;
}
int overlay_loader_load_frozen(void) { return hold_active() || L().freeze ? 1 : 0; }

// Stores the physical address, so one entry blocks all mirrors. Returns the number of entries,
// unchanged for a duplicate, or -1 when the list is full.
int overlay_loader_native_block_add(uint32_t address) {
    Loader& l = L();
    const uint32_t phys = address & kPhysMask;
    for (int i = 0; i < l.block_count; ++i)
        if (l.block[i] == phys) return l.block_count;
    if (l.block_count >= OVERLAY_BLOCK_CAP) return -1;
    l.block[l.block_count++] = phys;
    return l.block_count;
}
void overlay_loader_native_block_clear(void) {
    L().block_count = 0;
    L().block_hits = 0;
}
int overlay_loader_native_block_list(uint32_t* out, int capacity) {
    const Loader& l = L();
    for (int i = 0; out && i < l.block_count && i < capacity; ++i) out[i] = l.block[i];
    return l.block_count;
}
uint64_t overlay_loader_native_block_hits(void) { return L().block_hits; }
// Each match adds to block_hits, so asking is not free of effect; range_hit may count the entry or
// the target.
int overlay_native_blocked(uint32_t address) {
    Loader& l = L();
    const uint32_t phys = address & kPhysMask;
    for (int i = 0; i < l.block_count; ++i)
        if (l.block[i] == phys) {
            ++l.block_hits;
            return 1;
        }
    return 0;
}

uint32_t overlay_loader_native_inprogress(void) { return L().inprogress; }
uint32_t overlay_loader_get_inprogress(void) { return L().inprogress; }
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress) {
    if (depth) *depth = L().depth;
    if (inprogress) *inprogress = L().inprogress;
}
// Puts back what overlay_loader_native_nesting gave out, needed when a long jump skipped the end
// of native_run and left depth and inprogress too high. A depth out of range is ignored, but
// inprogress is still set.
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress) {
    if (depth >= 0 && depth <= OVERLAY_NEST_CAP) L().depth = depth;
    L().inprogress = inprogress;
}
uint32_t overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

// Read once. On by default, also for an empty value; a text starting with 0, n or N turns it off.
int overlay_unit_defer_enabled(void) {
    static int v = -1;
    if (v < 0) {
        const char* e = psx_getenv("PSX_OVERLAY_UNIT_DEFER");
        v = (e && (e[0] == '0' || e[0] == 'n' || e[0] == 'N')) ? 0 : 1;
    }
    return v;
}

int overlay_loader_tier_hold(int index) {
    Loader& l = L();
    if (index < 0 || index >= 2) return 0;
    if (l.w.holders[index] == 0xFFFFFFFFu) {
        l.w.overflow = 1;
        return 0;
    }
    // Only the first holder saves the setting and takes the snapshot; further ones just raise
    // their count. This has to precede the increment, after which hold_active is true.
    if (!hold_active()) {
        l.saved_exec = l.native_exec ? 1 : 0;
        l.w.begin = snapshot_now();
        sat_inc(l.w.intervals);
        l.native_exec = false;
    }
    ++l.w.holders[index];
    witness_update(0);
    return 1;
}

void overlay_loader_tier_release(int index) {
    Loader& l = L();
    if (index < 0 || index >= 2 || l.w.holders[index] == 0) return;
    // The last comparison with the snapshot comes before the decrement: without a holder
    // witness_update does nothing, and a violation late in the hold would be lost.
    witness_update(0);
    --l.w.holders[index];
    if (!hold_active()) {
        l.w.end = snapshot_now();
        l.native_exec = l.saved_exec != 0;
    }
}

// Hands out a copy with the present counts filled in. While a hold is on, end is the state now;
// afterwards it is the snapshot from the last release.
void overlay_loader_tier_witness(OverlayTierWitness* out) {
    if (!out) return;
    Loader& l = L();
    witness_update(0);
    OverlayTierWitness w = l.w;
    w.native_exec = l.native_exec ? 1 : 0;
    w.load_frozen = uint32_t(overlay_loader_load_frozen());
    w.candidates = uint32_t(l.cands.size());
    w.dlls = l.st.loaded_shards;
    w.native_entries = l.st.calls_total;
    if (hold_active()) w.end = snapshot_now();
    *out = w;
}

int overlay_loader_tier_witness_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    OverlayTierWitness w;
    overlay_loader_tier_witness(&w);
    std::string id;
    if (const char* v = psx_getenv("PSX_TIER_WITNESS_ID"); v && std::strlen(v) < 97) {
        // The id goes into the JSON without escaping, so one other character than letters, digits
        // and - . : _ empties it whole. More than 96 characters leave it empty too.
        id = v;
        for (char c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ':' && c != '_') {
                id.clear();
                break;
            }
    }
    auto snap = [](const OverlayTierSnapshot& s) {
        char b[200];
        std::snprintf(b, sizeof b, "{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,\"native_entries\":%llu}",
                      (unsigned long long)s.frame, (unsigned long long)s.cycle, s.candidates, s.dlls,
                      (unsigned long long)s.native_entries);
        return std::string(b);
    };
    char head[1024];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"%s\","
                  "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%u,"
                  "\"dlls\":%u,\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,"
                  "\"blocked_admissions\":%llu,\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,"
                  "\"blocked_flag_changes\":%llu,",
                  id.c_str(), w.holders[0], w.holders[1], w.native_exec, w.load_frozen, w.candidates, w.dlls,
                  (unsigned long long)w.native_entries, (unsigned long long)w.intervals,
                  (unsigned long long)w.admission_checks, (unsigned long long)w.blocked_admissions,
                  (unsigned long long)w.dispatch_checks, (unsigned long long)w.blocked_dispatches,
                  (unsigned long long)w.blocked_flag_changes);
    char tail[300];
    std::snprintf(tail, sizeof tail,
                  ",\"violations\":%u,\"first_violation\":{\"frame\":%llu,\"cycle\":%llu,\"pc\":%u},\"overflow\":%u}",
                  w.violations, (unsigned long long)w.first_violation_frame,
                  (unsigned long long)w.first_violation_cycle, w.first_violation_pc, w.overflow);
    const std::string s = std::string(head) + "\"begin\":" + snap(w.begin) + ",\"end\":" + snap(w.end) + tail;
    // Room for the terminator is needed as well. A text that does not fit gives an empty string
    // and 0, never a cut-off JSON.
    if (s.size() + 1 > size_t(size)) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return int(s.size());
}

// Destroys the state and builds a new one at the same address. Opened libraries are not closed,
// but their candidates are forgotten. It must not be called from inside a native run: native_run
// goes on to use its slot number, depth and saved values after the code returns.
void overlay_loader_reset(void) {
    Loader& l = L();
    l.~Loader();
    new (&l) Loader();
}

}  // extern "C"
