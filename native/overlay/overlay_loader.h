// The overlay loader: the shard cache index, shard loading and candidate
// registration, the dispatch decision for guest call targets, and the gates
// (native switch, block list, load freeze, tier holds) around native runs.
// Everything runs on the emulation thread; initialisation on the start-up
// worker before the guest starts. One file a job: overlay_cache.cpp,
// overlay_load.cpp, overlay_dispatch.cpp, overlay_gates.cpp and
// overlay_tier_holds.cpp, over the shared state of loader_state.h
// (loader_state.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "native/native_services.h"
#include "native/overlay/overlay_abi.h"
#include "native/overlay/overlay_candidate.h"

extern "C" {

enum {
    OVERLAY_CACHE_INDEX_CAP = 4096,
    OVERLAY_LAZY_CAP = 65536,
    OVERLAY_CAND_CAP = 32768,
    OVERLAY_OWNER_CAP = 4096,
    OVERLAY_BLOCK_CAP = 64,
    OVERLAY_NEST_CAP = 64,
};

// Miss reasons of the dispatch.
enum {
    OVERLAY_MISS_KNOWN = 0,
    OVERLAY_MISS_NO_CANDIDATE = 1,
    OVERLAY_MISS_FAILED_CANDIDATE = 2,
    OVERLAY_MISS_NO_CODE = 3,
    OVERLAY_MISS_DIVERGED = 4,
    OVERLAY_MISS_REFUSED = 5,
    OVERLAY_MISS_DIFF_GATED = 6,
    OVERLAY_MISS_BAD_ENTRY = 8,
    OVERLAY_MISS_PAGE_GIVEN_UP = 9,
    OVERLAY_MISS_PAGE_LOAD_LIMIT = 10,
    OVERLAY_MISS_REASON_COUNT = 11,
};

struct OverlayLoaderStats {
    uint64_t native_calls;
    uint64_t kernel_native_calls;
    uint64_t calls_total;
    uint64_t crc_checks;
    uint64_t crc_mismatches;
    uint64_t fast_paths;
    uint64_t taken_out;
    uint64_t revalidations;
    uint64_t blacklisted;
    uint64_t would_run_refusals;
    uint64_t abi_rejections;
    uint32_t candidates;   // registered candidates
    uint32_t registered;   // currently valid
    uint32_t loaded_shards;
    uint32_t index_entries;
    uint32_t lazy_records;
    uint32_t last_live_crc;
    uint64_t miss[2][OVERLAY_MISS_REASON_COUNT];  // [0] others, [1] below 64 KiB
};
void overlay_loader_get_stats(OverlayLoaderStats* out);

// The dispatch's further counters.
struct OverlayDispatchCounters {
    uint64_t takeout_events;    // validations that found a CRC mismatch and took out
    uint64_t modtext_takeouts;  // take-outs that counted a modified main-image page
    uint64_t modtext_loads;     // lazy loads for a target in a main-image page
    uint64_t pages_given_up;    // main-image pages with 32 take-outs
    uint64_t pages_at_limit;    // main-image pages that reached the load limit
    uint64_t interior_gated;    // refused: diff-selected call inside an exception, or an interior entry
    uint64_t alias_runs;        // native runs for a target outside KSEG0
    uint64_t alias_misses;      // misses for a target outside KSEG0
    uint64_t range_hits;        // native runs entered inside a function (interior entries)
    uint64_t post_pump_skipped; // dispatch-return interrupt checks skipped by the budget
    uint64_t first_reach_interpreted;  // calls of a function marked so, left to the interpreter at its first reach
};
void overlay_loader_get_dispatch_counters(OverlayDispatchCounters* out);
// Per-page counts of a main-image page: lazy loads and take-outs.
void overlay_loader_page_counts(uint32_t phys, int* loads, int* takeouts);
int overlay_loader_modtext_load_limit(void);

// Interior-entry mode: shard functions may be entered at any address inside
// their ranges (set from outside the runtime; nothing here writes it).
extern uint32_t g_psx_cps_mode;

// The call-site probe of interior lookups.
struct OverlayCpsProbe {
    uint32_t address;  // physical, watched
    uint64_t hits;
    uint32_t entry;    // chosen candidate's entry
    int32_t index;     // chosen candidate, -1 none, -2 not yet looked up
    int32_t ranges;    // its range count
    int32_t validation;
    int32_t decision;
    int32_t covering;  // candidates whose ranges cover the address
};
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* hits, uint32_t* entry, int32_t* index, int32_t* ranges,
                                  int32_t* validation, int32_t* decision, int32_t* covering);

// The ring of the newest native calls and, under PSX_RUNTIME_PERF_DIAG, the
// hot-function table.
enum { OVERLAY_NATIVE_RING = 16384, OVERLAY_HOT_SLOTS = 256 };
struct OverlayNativeRingRecord {
    uint32_t address;  // entry on an exact hit, the target on an interior one
    uint32_t crc;      // the candidate's manifest CRC
    uint32_t frame;    // low 32 bits of the frame counter
    uint32_t returned; // 1 once the call came back
    uint64_t seq;      // 1 for the first call of the run
};
struct OverlayHotEntry {
    uint32_t address;
    uint32_t count;
};
// The newest sequence number; copies record `seq` (1 when still held).
uint64_t overlay_loader_native_ring_seq(void);
// Of the instructions the run counted (g_dirty_ram_insns_run), those counted
// while native code of the loader ran (a call under way included): what the
// interpreter ran is the rest.
uint64_t overlay_loader_native_insns(void);
// Around a call native code hands to the interpreter: its instructions are
// not native (pause gives what resume takes). After an escape out of native
// code to the scheduler, what follows is not native either.
int overlay_native_stretch_pause(void);
void overlay_native_stretch_resume(int paused);
void overlay_native_stretch_escaped(void);
int overlay_loader_native_ring_get(uint64_t seq, OverlayNativeRingRecord* out);
int overlay_loader_hot_table(OverlayHotEntry* out, int capacity);
// The regions lazy loads were tried for (at most 256).
int overlay_loader_lazy_regions(uint32_t* out, int capacity);

// Initialisation and scans.
void overlay_loader_rescan(void);
int overlay_loader_is_initialised(void);
const char* overlay_loader_last_msg(void);
const char* overlay_loader_stale_cache_msg(void);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t hash);
void overlay_loader_check_cache(uint32_t address, uint32_t length);
// The tier directory a cache root, serial and config hash give (tier 2 gcc,
// 1 tcc): 1 when it fits in `out`; 0 for an empty root.
int overlay_cache_tier_dir(const char* root, const char* serial, uint32_t config_hash, int tier, char* out,
                           size_t size);

struct PsxOverlayCacheFile {
    const char* name;
    const char* path;
    uint32_t region;
    uint32_t hash;
    int64_t mtime;
};
typedef int (*PsxOverlayScanFn)(const PsxOverlayCacheFile* file, void* user);
int psx_overlay_posix_scan_cache_dir(const char* directory, PsxOverlayScanFn callback, void* user);
int psx_overlay_posix_find_other_cache_tag(const char* directory, const char* current_tag, char* out, size_t size);

// Loading.
int load_one_dll(const char* path, void* handle);
// The game code linked into this program (a product built from generated
// sources): `manifest_text` lists its functions, whose "func_XXXXXXXX"
// symbols the program exports. The count registered, 0 when refused.
int overlay_loader_load_linked(const char* manifest_text, size_t size);
int try_load_region(uint32_t segment, uint32_t phys);

// Shards a publisher hands over ready-opened: the path must lie under the
// canonical cache root and carry a shard name.
struct OverlayPublishedShard {
    void* handle;
    char path[OVERLAY_PATH_MAX + 1];
};
int overlay_path_canonicalize(const char* path, char* out, size_t size);
int published_path_valid(const char* path, char* canonical);
OverlayPublishedShard* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPublishedShard* record);
void overlay_loader_discard_prepared(OverlayPublishedShard* record);
// Aliased duplicate pairs and candidates that found no room.
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_candidate_overflow(void);
int overlay_loads_allowed(void);
// The store PC, address and size of the last store into a running native
// function (which blacklisted it).
void overlay_loader_selfmod_last(uint32_t* pc, uint32_t* address, uint32_t* size);

// Dispatch.
int lazy_load_window_contains(uint32_t target);
int overlay_find_by_range(uint32_t segment, uint32_t phys);
int range_candidate_matches(int index, uint32_t segment, uint32_t pc);
int overlay_loader_pc_in_running(uint32_t pc);
void overlay_loader_clear_lazy_miss(void);

// Gates (the native switch and interrupt suppression: overlay_candidate.h).
void overlay_loader_set_load_freeze(int freeze);
int overlay_loader_load_frozen(void);
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_loader_native_block_hits(void);
int overlay_native_blocked(uint32_t address);
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress);
void overlay_loader_set_native_nesting(int depth, uint32_t inprogress);
uint32_t overlay_loader_call_unit_depth(void);
int overlay_unit_defer_enabled(void);

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t pc);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* cpu, uint32_t address, uint32_t detail);
void overlay_loader_bad_entry_stats(uint32_t* address, uint32_t* detail, uint64_t* count);
void overlay_loader_set_irq_budget(uint32_t cycles);
// CD-ROM-only pending interrupts skipped at check points; CD-ROM delivery
// held back while the other interrupts are delivered.
void overlay_loader_set_irq_cdrom(int skip_cdrom_only, int defer_cdrom);
// The dispatch-return interrupt pump (PSX_OVERLAY_IRQ_POST_PUMP).
void overlay_loader_set_irq_post_pump(int on);
// 1 when the interrupt budget lets a check happen now (it then counts as the
// last check); 0 counts a skipped check.
int overlay_ci_budget_allows(void);
void overlay_ci_forget_last_check(void);
void overlay_loader_get_ci_skip_diag(uint64_t* unit_deferred, uint64_t* suppressed, uint64_t* nothing_pending,
                                     uint64_t* masked, uint64_t* not_needed, uint64_t* delivered);

// Tier holds (index 0 replays, 1 online play) and their witness.
struct OverlayTierSnapshot {
    uint64_t frame;
    uint64_t cycle;
    uint32_t candidates;
    uint32_t dlls;
    uint64_t native_entries;
};
struct OverlayTierWitness {
    uint32_t holders[2];
    uint32_t native_exec;
    uint32_t load_frozen;
    uint32_t candidates;
    uint32_t dlls;
    uint64_t native_entries;
    uint64_t intervals;
    uint64_t admission_checks;
    uint64_t blocked_admissions;
    uint64_t dispatch_checks;
    uint64_t blocked_dispatches;
    uint64_t blocked_flag_changes;
    OverlayTierSnapshot begin;
    OverlayTierSnapshot end;
    uint32_t violations;
    uint32_t reserved;
    uint64_t first_violation_frame;
    uint64_t first_violation_cycle;
    uint32_t first_violation_pc;
    uint32_t overflow;
};
int overlay_loader_tier_hold(int index);
void overlay_loader_tier_release(int index);
void overlay_loader_tier_witness(OverlayTierWitness* out);
int overlay_loader_tier_witness_json(char* buffer, int size);

// Back to the state before initialisation (tests and a new boot): every
// table emptied; loaded libraries stay open.
void overlay_loader_reset(void);

}  // extern "C"
