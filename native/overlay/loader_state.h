// The overlay loader's shared state and helpers, for its files
// (loader_state.cpp, overlay_cache.cpp, overlay_load.cpp,
// overlay_dispatch.cpp, overlay_gates.cpp, overlay_tier_holds.cpp).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native/overlay/overlay_loader.h"

extern "C" uint64_t s_frame_count __attribute__((weak));  // the host's frame counter, when linked

namespace overlay_internal {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kRamTop = 0x00800000u;
constexpr uint32_t kKernelTop = 0x10000u;
constexpr uint32_t kPages = kRamTop >> 12;  // 2048
constexpr uint32_t kMissSlots = 16384;

inline uint32_t seg_of(uint32_t a) { return a & ~kPhysMask; }
inline bool seg_ok(uint32_t s) { return s == 0 || s == 0x80000000u || s == 0xA0000000u; }

// Tables of a run. Globals only: no frame that a guest exception's long
// jump may skip owns anything with a destructor.
struct CacheEntry {
    uint32_t region, hash, segment;
    int64_t mtime;
    int32_t fn_count, indexed;
    uint8_t tier, manifest_ok, load_failed;
    int32_t resident, suppressed;
    std::string path;
};

constexpr size_t kLazyLinkCap = 524288;

// Allocates zeroed tables with calloc and leaves their elements as they come
// (all zero bits): a large table then stays on untouched pages until the
// dispatch writes to it, which keeps those pages off the start of every run.
// Only for element types whose value is all zero bits.
template <class T>
struct ZeroedAlloc {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    using value_type = T;
    ZeroedAlloc() = default;
    template <class U>
    ZeroedAlloc(const ZeroedAlloc<U>&) {}
    T* allocate(size_t n) {
        void* p = std::calloc(n ? n : 1, sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    void construct(U*) {}  // calloc's zero bits are the value
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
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
    const std::vector<int>& operator[](uint32_t page) const {
        static const std::vector<int> kNone;
        return page < lists_.size() ? lists_[page] : kNone;
    }
    std::vector<int>& slot(uint32_t page) {
        if (page >= lists_.size()) lists_.resize(size_t(std::min(page, kPages - 1)) + 1);
        return lists_[std::min(page, kPages - 1)];
    }
    void clear() {
        for (std::vector<int>& v : lists_) v.clear();
    }

private:
    std::vector<std::vector<int>> lists_;
};

struct LazyRecord {
    int32_t cache;
    OverlayManifestFunction f;
    int32_t val_gen;
    uint8_t state;  // 255 unchecked, 0 matches, 1 mismatch
};

struct MissSlot {
    uint32_t address, code_gen, write_gen, load_gen;
};

constexpr uint32_t kQuerySlots = 16384;
// A slot whose gen is 0 is empty (range_gen is never 0): the table starts
// as zero bits.
struct QuerySlot {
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

inline bool same_records(const OverlayManifestFunction* a, int count, const std::vector<OverlayManifestFunction>& b) {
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

struct Loader {
    bool init = false;
    std::string root, serial;
    uint32_t config_hash = 0;
    char last_msg[256] = {};
    char stale_msg[256] = {};
    std::vector<CacheEntry> index;
    std::vector<LazyRecord> lazy;
    std::unordered_map<uint32_t, std::vector<int>> lazy_by_entry;  // full 32-bit entry
    ZeroedVector<uint32_t> exact_bits = ZeroedVector<uint32_t>(kRamTop / 4 / 32);
    bool exact_bits_set = false;  // a bit was set since the last clear
    std::vector<OverlayCandidate> cands;
    std::unordered_map<uint32_t, int> exact;  // physical entry -> chain head
    PageLists range_pages;
    uint32_t range_gen = 1;
    std::vector<PsxOverlayFlushFn> owners;
    std::vector<std::string> loaded_paths;
    std::vector<LoadedPair> pairs;
    uint64_t pair_aliases = 0;
    uint64_t cand_overflow = 0;
    std::string canon_root;  // the cache root as published paths are checked against
    bool canon_tried = false;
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
    int nest[OVERLAY_NEST_CAP] = {};
    int depth = 0;
    uint32_t inprogress = 0;
    bool bad_entry = false;
    uint32_t bad_address = 0, bad_detail = 0;
    uint64_t bad_count = 0;
    // Tier holds.
    OverlayTierWitness w = {};
    uint32_t saved_exec = 1;
};

Loader& L();

enum class FileOpen { opened, missing, refused };

uint64_t frame_now();
bool hold_active();
void sat_inc(uint64_t& v);
OverlayTierSnapshot snapshot_now();
void witness_update(uint32_t address);
uint32_t crc_of_ranges(const uint32_t* starts, const uint32_t* lens, int count, bool* ok);
int32_t pagegen_sum(const uint32_t* starts, const uint32_t* lens, int count);
void set_exact_bit(uint32_t entry);
int load_limit();
bool text_modified(uint32_t phys);
bool main_image_page(uint32_t phys);
bool page_given_up(uint32_t phys);
void modtext_takeout(const OverlayCandidate& c);
void after_load(uint32_t phys);
bool validate(int index, bool hash_taken_out, bool take_out);
bool lazy_matches(LazyRecord& r);
std::string manifest_path_of(const std::string& so);
bool dir_fd_safe(int fd, const std::string& dir);
int open_cache_dir(const std::string& dir);
FileOpen open_cache_file(const std::string& path, int* out_fd);
bool read_cache_file(const std::string& path, std::string* out, size_t limit, FileOpen* how = nullptr);
OverlayManifestFunction* parse_cache_manifest(const std::string& mpath, int* count, uint64_t* pair, int* has_pair,
                                              int* prov, uint32_t* seg);
void* open_cache_library(const std::string& path, char* err, size_t err_size);
uint32_t dir_segment(const std::string& path);
bool is_resident(const std::string& so);
int add_to_index(const PsxOverlayCacheFile* file, void* user);
void abi_preflight(const std::string& dir);
std::string tier_dir(int tier);
void scan_dir(const std::string& dir, uint8_t tier, uint32_t segment);
void index_manifests();
bool path_loaded(const std::string& p);
void load_residents();
void scan_cache();
void raise_load_gen();
void link_ranges(int idx, const OverlayCandidate& c);
// Watches the pages of the candidate's ranges (their words' stores move the
// pages' generations) and marks it watched.
void watch_ranges(OverlayCandidate& c);
void register_candidate(const OverlayManifestFunction& f, OverlayShardFn fnp, uint8_t tier, int owner);
// The entries of a manifest's "I" records (functions whose first reach runs
// interpreted), for a text parse_manifest_text accepted.
std::vector<uint32_t> manifest_interpret_first(const char* text, size_t size);
bool miss_cache_hit(uint32_t t);
void miss_cache_store(uint32_t t);
int miss(uint32_t t, int reason);
uint32_t frame_low();
void post_pump(CPUState* cpu);
int native_run(CPUState* cpu, int index, uint32_t t, bool range_hit);
bool in_window(uint32_t t);
bool has_lazy_entry(uint32_t t);
bool has_exact_candidate(uint32_t seg, uint32_t phys);
bool entry_usable(const CacheEntry& e);
bool bundle_matches(int cache);
bool better(int a, int b);
uint32_t region_start(uint32_t phys);
bool diff_wants(int index, uint32_t phys);
bool probe_watches(uint32_t phys);
void probe_decide(uint32_t phys, int decision);
int hold_refusal(uint32_t address);
int exact_hit(CPUState* cpu, int i, uint32_t t);
int range_hit(CPUState* cpu, int i, uint32_t t);
bool validate_interior(int index);

}  // namespace overlay_internal
