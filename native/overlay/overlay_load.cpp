// Loading shards and their candidates: admitting a library, the region
// loads, published shards, and the candidate queries.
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
#include "core/checksums.h"
#include "mods/netplay/netplay_interface.h"
#include "native/native_services.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/shadow_diff.h"

#include "native/overlay/loader_state.h"

using namespace overlay_internal;

namespace overlay_internal {

// ---- Candidates ----

// Links a candidate into the range index for every page its ranges touch.
void link_ranges(int idx, const OverlayCandidate& c) {
    Loader& l = L();
    for (int r = 0; r < c.range_count; ++r) {
        const uint32_t s = c.range_start[r];
        // An empty range has no last byte: the subtraction below would step back before its start.
        if (s >= kRamTop || c.range_len[r] == 0) continue;
        const uint32_t first = s >> 12;
        // The page of the last byte, summed in 64 bits so that a long range cannot wrap. Start
        // 0x1FF0 with length 0x20 ends at 0x200F and touches pages 1 and 2; with length 0x10 it
        // ends at 0x1FFF and touches page 1 alone.
        uint32_t last = uint32_t((uint64_t(s) + c.range_len[r] - 1) >> 12);
        if (last >= kPages) last = kPages - 1;
        for (uint32_t p = first; p <= last; ++p) {
            std::vector<int>& v = l.range_pages.slot(p);
            // Two ranges of one candidate may share a page. A candidate's links are made in one
            // go, so its index can only be the last in the list, and looking at the back is enough
            // to keep it from being listed twice.
            if (v.empty() || v.back() != idx) v.push_back(idx);
        }
    }
}

// Ranges not wholly inside the RAM in use are passed over, but the candidate still counts as
// watched afterwards.
void watch_ranges(OverlayCandidate& c) {
    for (int r = 0; r < c.range_count; ++r)
        if (c.range_start[r] < kRamTop && uint64_t(c.range_start[r]) + c.range_len[r] <= g_psx_ram_size)
            overlay_watch_set_range(c.range_start[r], c.range_len[r]);
    c.watched = true;
}

// Appends one function to the candidate table and enters it in the indexes dispatch searches: the
// exact chain, the entry bitmap and the range pages. The caller has already checked the table's
// room and the record's structure.
void register_candidate(const OverlayManifestFunction& f, OverlayShardFn fnp, uint8_t tier, int owner) {
    Loader& l = L();
    OverlayCandidate c = {};
    c.entry = f.entry & kPhysMask;
    c.segment = seg_of(f.entry);
    c.fn = fnp;
    c.range_count = f.range_count;
    uint64_t hull_lo = ~0ull, hull_hi = 0;
    for (int r = 0; r < f.range_count; ++r) {
        c.range_start[r] = f.range_start[r] & kPhysMask;
        c.range_len[r] = f.range_len[r];
        // The span from the lowest start to the highest end lets overlay_loader_active_write_check
        // drop most stores with one comparison. Ranges 0x80100 (0x40 long) and 0x80200 (0x20 long)
        // give 0x80100 to 0x80220; a store at 0x80180 lies in the span and is then cleared by the
        // range loop.
        hull_lo = std::min<uint64_t>(hull_lo, c.range_start[r]);
        hull_hi = std::max<uint64_t>(hull_hi, uint64_t(c.range_start[r]) + c.range_len[r]);
    }
    // (A range whose end passes 4 GiB leaves the span everything.)
    const bool hull_fits = hull_lo <= hull_hi && hull_hi <= 0xFFFFFFFFull;
    c.hull_lo = hull_fits ? uint32_t(hull_lo) : 0u;
    c.hull_hi = hull_fits ? uint32_t(hull_hi) : 0xFFFFFFFFu;
    c.crc = f.crc;
    c.owner = owner;
    c.tier = tier;
    c.next = -1;
    // State 1 is a candidate whose bytes are not known to match RAM, 0 one that matches and is
    // counted in `registered`, 2 one taken out for good. A candidate starts at 1 and moves to 0
    // below when its code is already there.
    c.state = 1;
    // Code that RAM holds now is watched from here on. Code that is not
    // there yet (a product's game, registered before the boot loads it) is
    // watched from its first validation: the loading's stores then pass no
    // watched word, and that validation hashes the ranges as it would have
    // after them.
    bool ok;
    const uint32_t live = crc_of_ranges(c.range_start, c.range_len, c.range_count, &ok);
    // An equal checksum alone is not enough for state 0: the delay slots must be covered by the
    // hashed ranges too.
    if (ok && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count)) {
        c.state = 0;
        watch_ranges(c);
    }
    c.val_gen = pagegen_sum(c.range_start, c.range_len, c.range_count);
    const int idx = int(l.cands.size());
    l.cands.push_back(c);
    // The chain: higher tier first, newest first within a tier.
    auto it = l.exact.find(c.entry);
    if (it == l.exact.end()) {
        l.exact[c.entry] = idx;
    } else {
        // The walk holds a pointer to the link itself, so that inserting at the head and in the
        // middle are one case. That link may lie inside the table, which is why the walk comes
        // after push_back, which can move it. With tiers 2, 1, 0 in the chain, a new tier 1 passes
        // the 2 and goes in before the old 1.
        int* link = &it->second;
        while (*link >= 0 && l.cands[size_t(*link)].tier > tier) link = &l.cands[size_t(*link)].next;
        l.cands[size_t(idx)].next = *link;
        *link = idx;
    }
    set_exact_bit(c.entry);
    link_ranges(idx, c);
    // The new generation outdates the answers overlay_find_by_range has cached, since this
    // candidate may now be the better one. The count steps over 0 when it wraps.
    if (++l.range_gen == 0) l.range_gen = 1;
    if (c.state == 0) ++l.registered;
}

}  // namespace overlay_internal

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

// The records are a malloc block with a single owner. Passing the struct by value copies the
// pointer, not the block, so once admit_library has been called its caller must not free them.
struct ShardManifest {
    OverlayManifestFunction* recs;
    int count;
    int has_pair;
    uint64_t pair;
    int provenance;
    std::vector<uint32_t> interpret_first;  // entries of its "I" records
};

// Admits a library whose manifest `m` is read (and owned here): its ABI,
// manifest pair, init and exports are checked, then its functions become
// candidates. The count registered; 0 refused (the handle is closed); -1
// an alias of a loaded pair (closed, its path counted as loaded).
int admit_library(const std::string& path, ShardManifest m, int tier, void* h) {
    Loader& l = L();
    OverlayManifestFunction* recs = m.recs;
    const int count = m.count;
    auto refuse = [&](void* hh) {
        std::free(recs);
        if (hh) psx_overlay_posix_library_close(hh);
        return 0;
    };
    const int free_slots = OVERLAY_CAND_CAP - int(l.cands.size());
    auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
    const int v = abi ? abi() : 0;
    // A library without the export reads as version 0 and is refused like any other mismatch.
    if (v != int(OVERLAY_SHARD_ABI)) {
        loader_log("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s",
                   unsigned(v), OVERLAY_SHARD_ABI, path.c_str());
        ++l.st.abi_rejections;
        // The first mismatch message is kept apart, since later log lines replace last_msg.
        if (!l.stale_msg[0]) std::snprintf(l.stale_msg, sizeof l.stale_msg, "%s", l.last_msg);
        return refuse(h);
    }
    auto pair_fn = reinterpret_cast<OverlayPairIdFn>(psx_overlay_posix_library_symbol(h, "overlay_pair_id"));
    // The pair id must be present on both sides or on neither, and equal when present: a library
    // next to a manifest from another build is refused here.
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
    // The exports are checked for the whole manifest before anything is registered, so a library
    // lacking one function adds no candidates at all.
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
    // A copy of a loaded pair adds nothing to run, so it is closed and costs neither an owner nor
    // candidate slots. Its path still goes on the loaded list, which keeps entry_usable from
    // offering it again.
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
    // The count is all or nothing: with 5 slots free and 8 functions, none is taken and the
    // overflow grows by 8.
    if (count > free_slots) {
        l.cand_overflow += uint64_t(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   int(OVERLAY_CAND_CAP), path.c_str(), count);
        return refuse(h);
    }
    // The library gets its callbacks before its functions become candidates, so no dispatch can
    // reach code that has not been set up.
    init(overlay_loader_callbacks());
    if (auto ops = reinterpret_cast<OverlayInitOpsFn>(psx_overlay_posix_library_symbol(h, "overlay_init_native_ops")))
        ops(overlay_loader_native_ops());
    // Candidates carry this index, and native_run uses it to find the cycle flush of the library
    // it is about to run. Positions in the owner table must therefore stay as they are while
    // candidates refer to them.
    const int owner = int(l.owners.size());
    l.owners.push_back(flush);
    const uint64_t overflow_before = l.cand_overflow;
    int registered = 0;
    for (int k = 0; k < count; ++k) {
        const OverlayManifestFunction& f = recs[k];
        if (f.entry == 0 || f.range_count < 1) continue;
        auto fnp = reinterpret_cast<OverlayShardFn>(psx_overlay_posix_library_entry(h, f.entry));
        if (!fnp) continue;
        // A hold registers nothing; the entry is only noted for the witness. If this happens to
        // the whole manifest, the library is closed at the end.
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
        // Set after the call because register_candidate knows nothing of it; the record just
        // pushed is the last one. exact_hit reads the flag to leave the first reach to the
        // interpreter.
        l.cands.back().interpret_first =
            std::find(m.interpret_first.begin(), m.interpret_first.end(), f.entry) != m.interpret_first.end();
        ++registered;
    }
    // Only a pair registered in full is remembered. Otherwise a later copy would be turned away as
    // an alias although some of its functions have no candidate.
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
    // From here the library stays open, as the candidates and the owner table hold pointers into
    // it. Raising the load generation outdates the miss cache, so targets that missed before are
    // tried again.
    if (registered > 0) {
        l.loaded_paths.push_back(path);
        raise_load_gen();
        ++l.st.loaded_shards;
        l.st.candidates = uint32_t(l.cands.size());
        return registered;
    }
    // No candidate refers to the owner pushed above, so it can be dropped again, and its flush
    // pointer goes before the library it points into is closed.
    l.owners.pop_back();
    psx_overlay_posix_library_close(h);
    return 0;
}

// Suppression of an indexed shard whose `n` functions the candidate table
// cannot take: 1 when it is (or stays) suppressed.
bool suppress_if_short(CacheEntry& e, int n) {
    Loader& l = L();
    const int free_slots = OVERLAY_CAND_CAP - int(l.cands.size());
    if (free_slots > 0) {
        // With slots left, a suppressed shard stays so without being counted again. With 10 slots
        // free, a shard of 12 functions is suppressed and adds 12 to the overflow; one of 10
        // passes.
        if (e.suppressed) return true;
        if (n <= free_slots) return false;
        e.suppressed = 1;
        l.cand_overflow += uint64_t(n);
    } else {
        e.suppressed = 1;
        // With no slots left each call counts: the indexed functions, else the manifest's, else 1.
        l.cand_overflow += uint64_t(e.indexed > 0 ? e.indexed : n > 0 ? n : 1);
    }
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
               "native coverage is falling back to the interpreter",
               int(OVERLAY_CAND_CAP), e.path.c_str(), n, free_slots > 0 ? free_slots : 0);
    return true;
}

}  // namespace

extern "C" {

// Takes over `handle` whatever the outcome: refusals close it, and so does admit_library when it
// registers nothing. With a null handle the library is opened here, after its manifest has been
// accepted. The result is that of admit_library, or 0 when refused earlier.
int load_one_dll(const char* path_c, void* handle) {
    Loader& l = L();
    const std::string path = path_c ? path_c : "";
    const uint64_t t0 = host_span_begin();
    auto done = [&](int r) {
        host_span_end(5, t0, uint32_t(r));
        return r;
    };
    if (hold_active()) {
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
    if (path.size() < 4 || path.compare(path.size() - 3, 3, ".so") != 0) {
        if (handle) psx_overlay_posix_library_close(handle);
        return done(0);
    }
    int tier = 0;
    int indexed = -1;
    for (size_t i = 0; i < l.index.size(); ++i)
        if (l.index[i].path == path) indexed = int(i);
    // An indexed shard brings its tier along. For another path the directory names decide: a "gcc"
    // component gives 2, "tcc" gives 1, neither gives 0. If both occur, "gcc" wins in either
    // order, because "tcc" counts only while the tier is 0.
    if (indexed >= 0) {
        tier = l.index[size_t(indexed)].tier;
    } else {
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
    // The manifest is read up to a limit of 64 MiB, and not at all when the library itself was
    // refused.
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
    if (m.recs) m.interpret_first = manifest_interpret_first(mtext.data(), mtext.size());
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
    // The segment is named twice, by the manifest and by the directory, and both must agree: it
    // becomes part of each candidate's identity and decides which targets reach it.
    const uint32_t dseg = dir_segment(path);
    if (seg != dseg) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                   mpath.c_str(), seg, dseg);
        return refuse(handle);
    }
    // A copy of a loaded pair needs no slots, so a full table must not suppress it; admit_library
    // then closes it as an alias.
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

int overlay_loader_load_linked(const char* manifest_text, size_t size) {
    if (!manifest_text || hold_active()) return 0;
    int count = 0, prov = 0, has_pair = 0;
    uint64_t pair = 0;
    uint32_t seg = 0;
    OverlayManifestFunction* recs = parse_manifest_text(manifest_text, size, &count, &pair, &has_pair, &prov, &seg);
    // Linked code is accepted for the 0x80000000 segment alone; there is no directory here to
    // check the manifest against.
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
    // Tier 2 is the one a "gcc" directory gives, so linked code goes ahead of lower-tier shards
    // with the same entry. Ownership of the records and of the handle passes to admit_library.
    return admit_library("(linked game code)",
                         ShardManifest{recs, count, has_pair, pair, prov, manifest_interpret_first(manifest_text, size)},
                         2, self);
}

}  // extern "C"

namespace overlay_internal {

bool entry_usable(const CacheEntry& e) {
    return e.manifest_ok && !e.load_failed && !e.suppressed && e.fn_count > 0 && !path_loaded(e.path);
}

// Every record of shard `cache` is indexed, structurally valid and matches RAM.
bool bundle_matches(int cache) {
    Loader& l = L();
    const CacheEntry& e = l.index[size_t(cache)];
    // If fewer functions are indexed than the shard has, the rest cannot be compared with RAM, so
    // the shard does not count as a full match.
    if (e.fn_count <= 0 || e.indexed != e.fn_count || size_t(cache) >= l.bundles.size()) return false;
    for (int ri : l.bundles[size_t(cache)])
        if (!lazy_matches(l.lazy[size_t(ri)])) return false;
    return true;
}

// The better of two index entries for a load: higher tier, then the newer
// file, then the greater path.
bool better(int a, int b) {
    // A negative `b` means no rival yet. Tier outweighs age: an old tier 2 file beats a new tier 1
    // file. The path settles equal times, so the choice does not depend on the order of the index.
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
    uint32_t low;
    if (phys < kKernelTop)
        low = 0;
    else if (phys < g_overlay_region_floor)
        low = 16;
    else
        low = g_overlay_region_floor >> 12;
    // The page of `phys` itself is not tested, only those below it. With the limit at page 0x80,
    // address 0x85123, pages 0x84 and 0x83 dirty and 0x82 clean, the region starts at 0x83000.
    uint32_t page = phys >> 12;
    while (page > low && dirty_ram_is_dirty((page - 1) << 12)) --page;
    return page << 12;
}

}  // namespace overlay_internal

extern "C" {

int try_load_region(uint32_t segment, uint32_t phys) {
    if (!overlay_loads_allowed()) return 0;
    Loader& l = L();
    const uint64_t t0 = host_span_begin();
    const uint32_t t = segment | phys;
    const uint32_t region = region_start(phys);
    // A record of the distinct regions asked for, kept for overlay_loader_lazy_regions and capped
    // at 256; a region beyond that is still loaded.
    if (l.lazy_regions.size() < 256 &&
        std::find(l.lazy_regions.begin(), l.lazy_regions.end(), region) == l.lazy_regions.end())
        l.lazy_regions.push_back(region);
    int result = 0;
    // A failed attempt marks its shard, which entry_usable then rejects, so the next round picks
    // another. The index size thus bounds the rounds.
    for (size_t attempt = 0; attempt < l.index.size(); ++attempt) {
        int best_region = -1, best_complete = -1;
        // Two contests run side by side. A shard made for this region needs just the function at
        // hand to match RAM; a shard of whatever region needs its whole bundle to match. The order
        // comparison goes first in the second test, as matching a bundle is the costly part.
        auto compete = [&](const LazyRecord& r) {
            if ((l.index[size_t(r.cache)].region & kPhysMask) == region && better(r.cache, best_region))
                best_region = r.cache;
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
            for (int ri : l.lazy_pages[phys >> 12]) {
                LazyRecord& r = l.lazy[size_t(ri)];
                const CacheEntry& e = l.index[size_t(r.cache)];
                // Records whose entry is the target itself were judged in the loop above.
                if (r.f.entry == t || seg_of(r.f.entry) != segment || (e.region & kPhysMask) != region ||
                    !entry_usable(e))
                    continue;
                bool inside = false;
                for (int k = 0; k < r.f.range_count; ++k) {
                    const uint32_t s = r.f.range_start[k] & kPhysMask;
                    // Comparing the distance from the start, not the end of the range, cannot
                    // overflow.
                    if (phys >= s && phys - s < r.f.range_len[k]) inside = true;
                }
                if (inside && lazy_matches(r)) compete(r);
            }
        }
        int chosen = best_complete;
        // At equal tiers the complete match wins, since all its functions fit what RAM holds; the
        // region's own shard takes over when its tier is higher or there is no complete match.
        if (best_region >= 0 &&
            (chosen < 0 || l.index[size_t(best_region)].tier > l.index[size_t(chosen)].tier))
            chosen = best_region;
        if (chosen < 0) break;
        CacheEntry& e = l.index[size_t(chosen)];
        // An alias (-1) is no success either: it added no candidate, so the search goes on with
        // the next shard.
        if (entry_usable(e) && load_one_dll(e.path.c_str(), nullptr) > 0) {
            result = 1;
            break;
        }
        e.load_failed = 1;
    }
    host_span_end(6, t0, phys);
    return result;
}


// ---- Published shards ----

int overlay_path_canonicalize(const char* path, char* out, size_t size) {
    // realpath resolves links and needs the file to exist. The result is copied only if it fits
    // with its terminator, so `out` is untouched on failure.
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
    // The cache root is resolved once and a failure is remembered as well: later calls are then
    // rejected without another attempt.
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
    // For the root "/" the prefix length is 0, so the test for a slash after the prefix still
    // holds. That test keeps a root /a/cache from accepting /a/cache2/x.so.
    const size_t rn = root == "/" ? 0 : root.size();
    if (std::strncmp(real, root.c_str(), rn) != 0 || real[rn] != '/') return 0;
    const char* slash = std::strrchr(real, '/');
    const char* name = slash + 1;
    const size_t len = std::strlen(name);
    uint32_t region = 0, hash = 0;
    // Two or three fields of 8 characters, joined by underscores, plus ".so": 8+1+8+3 = 20 or
    // 8+1+8+1+8+3 = 29.
    const bool shape = (len == 20 && name[8] == '_') || (len == 29 && name[8] == '_' && name[17] == '_');
    if (!shape || !psx_overlay_cache_name_parse(name, &region, &hash)) return 0;
    if (canonical) std::memcpy(canonical, real, std::strlen(real) + 1);
    return 1;
}

// First half of a publication: checks the path and opens the library, but leaves the candidate
// table alone. The record must then go to commit or to discard, exactly once, as both free it.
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
    // The handle leaves the record here; from now on it is closed below or handed to load_one_dll.
    record->handle = nullptr;
    char canonical[OVERLAY_PATH_MAX + 1];
    // Checked again because the state may have changed since the preparation: a hold may have
    // begun or the same path been loaded.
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

OverlayCandidate* overlay_loader_candidate_ref(int index) {
    Loader& l = L();
    // Points into the table, so it must not be kept across a load, which can move the records.
    return index >= 0 && size_t(index) < l.cands.size() ? &l.cands[size_t(index)] : nullptr;
}

int overlay_loader_candidate_count(void) { return int(L().cands.size()); }

int overlay_loader_candidate_live(int index, uint32_t* live_crc, int32_t* gen) {
    const OverlayCandidate* c = overlay_loader_candidate_ref(index);
    if (!c) return 0;
    bool in_ram = false;
    const uint32_t crc = crc_of_ranges(c->range_start, c->range_len, c->range_count, &in_ram);
    if (live_crc) *live_crc = in_ram ? crc : 0;
    // Read from live RAM without touching the candidate: neither its state nor its stored sum
    // changes here.
    if (gen) *gen = pagegen_sum(c->range_start, c->range_len, c->range_count);
    return in_ram && crc == c->crc ? 1 : 0;
}

int overlay_loader_run_candidate(CPUState* cpu, int index, uint32_t t) {
    if (!overlay_loader_candidate_ref(index)) return 0;
    OverlayLoaderStats& st = L().st;
    // The counters are put back after the run, so a run asked for here does not show in the
    // statistics. It goes straight to native_run, past the validation and gates of dispatch; the
    // ring still records it.
    const uint64_t calls = st.native_calls, kernel = st.kernel_native_calls, total = st.calls_total;
    const uint64_t alias = L().dc.alias_runs;
    const int r = native_run(cpu, index, t, (t & kPhysMask) != L().cands[size_t(index)].entry);
    L().dc.alias_runs = alias;
    st.native_calls = calls;
    st.kernel_native_calls = kernel;
    st.calls_total = total;
    return r;
}

void overlay_loader_blacklist(int index) {
    Loader& l = L();
    OverlayCandidate* c = overlay_loader_candidate_ref(index);
    if (!c || c->state == 2) return;
    // `registered` counts candidates in state 0, so one that had already lost its match must not
    // lower it again.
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
    // One bit per instruction word, 32 words to an element. Address 0x80104 is bit 1 of element
    // 0x1002. The bit tells of an entry, not of its state: a blacklisted candidate keeps it.
    return (l.exact_bits[phys >> 7] >> ((phys >> 2) & 31)) & 1u;
}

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
    // The entry must be the lowest address of the ranges; a function with code below its entry is
    // not offered for interior targets.
    if (!in || lowest != c.entry) return 0;
    if (page_given_up(phys)) return 0;
    // Validation comes last, as it may have to hash the ranges.
    return validate(index, false, true) ? 1 : 0;
}

int overlay_find_by_range(uint32_t segment, uint32_t phys) {
    Loader& l = L();
    if (!l.init || phys > 0x7FFFFFu) return -1;
    const uint32_t key = segment | phys;
    QuerySlot& q = l.query[size_t((uint64_t(key) * 14769u) % kQuerySlots)];
    // Only a found candidate is reused from the cache, and it is matched again first, since RAM
    // may have changed. A stored -1 leads to a new search, because a candidate can become valid
    // without a new registration.
    if (q.gen == l.range_gen && q.key == key && q.result >= 0 && range_candidate_matches(q.result, segment, phys))
        return q.result;
    int best = -1;
    for (int i : l.range_pages[phys >> 12]) {
        if (!range_candidate_matches(i, segment, phys)) continue;
        // Higher tier first, then the greater index, the newer registration. Of index 3 (tier 1),
        // 5 (tier 2) and 7 (tier 1), 5 is taken.
        if (best < 0 || l.cands[size_t(i)].tier > l.cands[size_t(best)].tier ||
            (l.cands[size_t(i)].tier == l.cands[size_t(best)].tier && i > best))
            best = i;
    }
    q = {key, l.range_gen, best};
    l.query_written = true;
    return best;
}

void overlay_loader_cps_probe_set(uint32_t address) {
    // Setting the probe clears what it had collected. The address loses its segment, so a target
    // in whichever alias is noticed.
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
    // As dispatch sets it: 0 no covering candidate, 1 failed validation, 2 passed the gates (a
    // hold can still refuse it), 3 diverged, 4 refused, 5 held back for the diff.
    if (decision) *decision = p.decision;
    if (covering) *covering = p.covering;
}

int overlay_loader_pc_in_running(uint32_t pc) {
    const Loader& l = L();
    if (l.depth <= 0) return 0;
    // Only the innermost recorded run is looked at, not the callers below it. Runs nested beyond
    // OVERLAY_NEST_CAP are not recorded.
    const OverlayCandidate& c = l.cands[size_t(l.nest[l.depth - 1])];
    if (seg_of(pc) != c.segment) return 0;
    const uint32_t phys = pc & kPhysMask;
    for (int r = 0; r < c.range_count; ++r)
        if (phys >= c.range_start[r] && phys < c.range_start[r] + c.range_len[r]) return 1;
    return 0;
}

}  // extern "C"
