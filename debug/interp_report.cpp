/*
 * Reports how much guest code ran on the interpreter, before and after the game was entered, as
 * one JSON object. interp_report_note_game_entry stores the counters of that moment in s_entry;
 * interp_report_take_snapshot later joins that record with the current counters and the
 * per-address table. psx_interp_report_json works from the snapshot it is given, ranks the busiest
 * addresses and gets the figures after entry by subtraction. The text goes through put, whose
 * position turns to -1 at the first overflow and stays there, so a single check at the end covers
 * every append.
 */
#include "debug/interp_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bus/dirty_ram.h"
#include "core/cpu/interpreter.h"
#include "core/hooks.h"
#include "native/overlay/overlay_loader.h"

namespace {

// A name's place in these arrays is the index of its counter, so the order must follow the
// loader's reason numbers and, for kCounters, the order in current_counters.
const char* const kReasons[INTERP_MISS_REASONS] = {
    "miss_cached", "no_unit",    "stale_bytes", "outside_window", "device_touch",           "native_off",
    "diff_gate",   "rank",       "bad_entry",   "modified_text_backoff", "modified_text_load_bound"};
const char* const kPlaces[3] = {"kernel", "text", "overlay"};
const char* const kCounters[INTERP_COUNTERS] = {"blocks_run", "insns_run", "aborts", "guard_yields",
                                                "native_handoffs"};

// The range bounds are compared with a physical address, so they must be physical too. Each upper
// bound is exclusive: with kernel_end 0x10000, 0x8000FFFC is kernel and 0x80010000 is not.
// Whatever neither test takes counts as overlay, wherever it lies.
int place_of(uint32_t pc, const InterpReportSnapshot* s) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p < s->kernel_end) return 0;
    if (p >= s->range_text_lo && p < s->range_text_hi) return 1;
    return 2;
}

struct Hot {
    uint32_t pc;
    uint64_t hits, entries, insns;
    uint32_t ra, crc, valid;
};

// Hits descending, equal hits by pc ascending.
bool ranks_above(const DirtyPcEntry& e, const Hot& h) { return e.dispatches > h.hits || (e.dispatches == h.hits && e.pc < h.pc); }

// The run's pre-game counters, captured by the game-entry hook.
PcTablePreload s_entry{};

void current_counters(uint64_t out[INTERP_COUNTERS]) {
    out[0] = g_dirty_ram_blocks_run;
    out[1] = g_dirty_ram_insns_run;
    out[2] = g_dirty_ram_aborts;
    out[3] = g_dirty_ram_guard_yields;
    out[4] = g_dirty_shard_handoffs;
}

// Flattens the two groups into one array of 22, as miss_groups reads it back: reason 2 of the
// kernel group lands at 11 + 2 = 13.
void current_loader_miss(uint64_t out[INTERP_MISS_COUNTERS]) {
    OverlayLoaderStats st{};
    overlay_loader_get_stats(&st);
    for (int r = 0; r < INTERP_MISS_REASONS; ++r) {
        out[r] = st.miss[0][r];                         // above the kernel
        out[INTERP_MISS_REASONS + r] = st.miss[1][r];   // below 64 KiB
    }
}

void counter_object(char* b, int size, int* pos, const uint64_t* values) {
    put(b, size, pos, "{");
    for (int i = 0; i < INTERP_COUNTERS; ++i)
        put(b, size, pos, "%s\"%s\": %llu", i ? ", " : "", kCounters[i], static_cast<unsigned long long>(values[i]));
    put(b, size, pos, "}");
}

void miss_groups(char* b, int size, int* pos, const uint64_t* values) {
    put(b, size, pos, "{");
    for (int g = 0; g < 2; ++g) {
        put(b, size, pos, "%s\"%s\": {", g ? ", " : "", g ? "kernel" : "above_kernel");
        for (int r = 0; r < INTERP_MISS_REASONS; ++r)
            put(b, size, pos, "%s\"%s\": %llu", r ? ", " : "", kReasons[r],
                static_cast<unsigned long long>(values[g * INTERP_MISS_REASONS + r]));
        put(b, size, pos, "}");
    }
    put(b, size, pos, "}");
}

void places(char* b, int size, int* pos, const uint32_t* addresses, const uint64_t* hits, const uint64_t* entries) {
    put(b, size, pos, "{");
    for (int k = 0; k < 3; ++k)
        put(b, size, pos, "%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", k ? ", " : "", kPlaces[k],
            addresses[k], static_cast<unsigned long long>(hits[k]), static_cast<unsigned long long>(entries[k]));
    put(b, size, pos, "}");
}

}  // namespace

extern "C" {

const char* psx_interp_miss_reason_name(uint32_t reason) {
    return reason < INTERP_MISS_REASONS ? kReasons[reason] : "unknown";
}

// The counters are unsigned, so one that fell below its entry value would turn into a huge number:
// 500 against 200 gives 300, but 150 against 200 gives 0.
uint64_t psx_interp_after_entry(uint64_t current, uint64_t at_entry, int game_started) {
    return game_started && current >= at_entry ? current - at_entry : 0;
}

// A closed record refuses new counters, so it has to be filled before game_started is set. The
// sizes come from the record's arrays, so a source must hold all 5 or all 22 values.
void psx_interp_preload_counters(PcTablePreload* record, const uint64_t* interpreter, const uint64_t* loader_miss) {
    if (!record || record->game_started) return;
    if (interpreter) std::memcpy(record->interpreter, interpreter, sizeof record->interpreter);
    if (loader_miss) std::memcpy(record->loader_miss, loader_miss, sizeof record->loader_miss);
}

void put(char* buffer, int size, int* position, const char* format, ...) {
    if (!position || *position < 0) return;
    const int space = size - *position;
    va_list ap;
    va_start(ap, format);
    // With size 8 and position 3 there are 5 bytes left: 4 characters fit and move the position to
    // 7, while 5 leave no room for the terminator and set it to -1.
    const int n = space > 0 ? std::vsnprintf(buffer + *position, size_t(space), format, ap) : -1;
    va_end(ap);
    *position = n < 0 || n >= space ? -1 : *position + n;
}

int psx_interp_report_json(char* b, int size, const InterpReportSnapshot* s) {
    if (!b || size <= 0 || !s) return -1;
    uint32_t total = 0;
    uint32_t addresses[3] = {};
    uint64_t hits[3] = {}, entries[3] = {};
    Hot hot[INTERP_HOTTEST_MAX];
    int hot_n = 0;
    // A null table counts as empty, so the walk ends at once and the totals stay 0.
    const uint32_t n = s->table ? s->table_entries : 0;
    // The chunk map lets the walk pass over unused stretches of the table; a stretch in use can
    // still hold empty slots, which the first test inside skips.
    for (uint32_t i = dirty_pc_table_next(s->table_chunks, 0, n); i < n;
         i = dirty_pc_table_next(s->table_chunks, i + 1, n)) {
        const DirtyPcEntry& e = s->table[i];
        if (e.pc == 0 || e.dispatches == 0) continue;
        ++total;
        const int k = place_of(e.pc, s);
        ++addresses[k];
        hits[k] += e.dispatches;
        entries[k] += e.fresh;
        // The list is kept sorted, so once it is full an entry that does not beat the last place
        // can be dropped without looking further.
        if (hot_n == INTERP_HOTTEST_MAX && !ranks_above(e, hot[hot_n - 1])) continue;
        // An insertion step: start at the free slot, or at the last one when full, which is then
        // overwritten. With hits 90, 50 and 20, a new 60 starts at index 3, moves 20 and 50 down
        // and lands at 1.
        int at = hot_n < INTERP_HOTTEST_MAX ? hot_n : hot_n - 1;
        while (at > 0 && ranks_above(e, hot[at - 1])) {
            hot[at] = hot[at - 1];
            --at;
        }
        // A code unit whose length is known was checked against its bytes.
        hot[at] = Hot{e.pc, e.dispatches, e.fresh, e.insns, e.ra, e.crc, e.crc_length ? 1u : 0u};
        if (hot_n < INTERP_HOTTEST_MAX) ++hot_n;
    }
    const PcTablePreload& pre = s->preload;
    const int started = pre.game_started ? 1 : 0;
    int pos = 0;
    put(b, size, &pos, "{\n");
    put(b, size, &pos,
        "    \"text_guard\": {\"armed\": %d, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"foreign_pages\": %u, "
        "\"native_blocked\": %llu, \"diverged_pages\": %u, \"exact_mismatches\": %llu, \"last_mismatch\": "
        "{\"range\": \"0x%08X\", \"len\": %u, \"at\": \"0x%08X\", \"live_byte\": %u, \"image_byte\": %u}},\n",
        s->text_guard_armed ? 1 : 0, s->text_lo, s->text_hi, s->foreign_pages,
        static_cast<unsigned long long>(s->native_blocked), s->diverged_pages,
        static_cast<unsigned long long>(s->exact_mismatches), s->last_mismatch[0], s->last_mismatch[1],
        s->last_mismatch[2], s->last_mismatch[3], s->last_mismatch[4]);
    put(b, size, &pos, "    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n",
        s->kernel_end, s->range_text_lo, s->range_text_hi);
    put(b, size, &pos, "    \"interpreter\": ");
    counter_object(b, size, &pos, s->interpreter);
    put(b, size, &pos, ",\n    \"interpreter_after_game_entry\": ");
    // Sized for the 22 loader counters and used first for the 5 interpreter ones; each use fills
    // its part before printing.
    uint64_t after[INTERP_MISS_COUNTERS];
    for (int i = 0; i < INTERP_COUNTERS; ++i) after[i] = psx_interp_after_entry(s->interpreter[i], pre.interpreter[i], started);
    counter_object(b, size, &pos, after);
    put(b, size, &pos, ",\n    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": ", s->table_entries,
        total);
    places(b, size, &pos, addresses, hits, entries);
    put(b, size, &pos, ", \"preload\": {\"game_started\": %d, \"frame\": %llu, \"addresses\": %u, \"by_place\": ", started,
        static_cast<unsigned long long>(pre.frame), pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
    places(b, size, &pos, pre.addresses, pre.hits, pre.entries);
    put(b, size, &pos, ", \"interpreter\": ");
    // Until the game starts, everything counted so far belongs to the time before it, so the live
    // counters are shown here while the figures after entry are 0. With 700 blocks run and no game
    // yet, preload says 700 and after entry says 0; loader_miss_preload below follows the same
    // rule.
    counter_object(b, size, &pos, started ? pre.interpreter : s->interpreter);
    put(b, size, &pos, "}, \"hottest_max\": %d, \"hottest\": [", INTERP_HOTTEST_MAX);
    for (int i = 0; i < hot_n; ++i)
        put(b, size, &pos,
            "%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, \"insns\": %llu, "
            "\"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
            i ? "," : "", hot[i].pc, kPlaces[place_of(hot[i].pc, s)], static_cast<unsigned long long>(hot[i].hits),
            static_cast<unsigned long long>(hot[i].entries), static_cast<unsigned long long>(hot[i].insns), hot[i].ra,
            hot[i].crc, hot[i].valid);
    // An empty list closes on the same line, so it reads as [].
    put(b, size, &pos, hot_n ? "\n    ]},\n" : "]},\n");
    put(b, size, &pos, "    \"loader_miss\": ");
    miss_groups(b, size, &pos, s->loader_miss);
    put(b, size, &pos, ",\n    \"loader_miss_after_game_entry\": ");
    for (int i = 0; i < INTERP_MISS_COUNTERS; ++i) after[i] = psx_interp_after_entry(s->loader_miss[i], pre.loader_miss[i], started);
    miss_groups(b, size, &pos, after);
    put(b, size, &pos, ",\n    \"loader_miss_preload\": ");
    miss_groups(b, size, &pos, started ? pre.loader_miss : s->loader_miss);
    // The closing brace has no newline or comma after it, which leaves the caller to continue the
    // surrounding object.
    put(b, size, &pos, "\n  }");
    // The buffer is emptied so that a half-written object cannot be taken for a report.
    if (pos < 0) {
        b[0] = '\0';
        return -1;
    }
    return pos;
}

// The order matters: the counters are copied while the record is still open, and setting
// game_started afterwards closes it.
void interp_report_note_game_entry(uint64_t frame) {
    uint64_t counters[INTERP_COUNTERS];
    uint64_t miss[INTERP_MISS_COUNTERS];
    current_counters(counters);
    current_loader_miss(miss);
    psx_interp_preload_counters(&s_entry, counters, miss);
    s_entry.game_started = 1;
    s_entry.frame = frame;
}

void interp_report_take_snapshot(InterpReportSnapshot* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    uint32_t lo = 0, hi = 0;
    out->text_guard_armed = dirty_ram_text_image_range(&lo, &hi) ? 1 : 0;
    out->text_lo = lo;
    out->text_hi = hi;
    out->foreign_pages = dirty_ram_text_foreign_pages();
    out->native_blocked = dirty_ram_text_native_blocked();
    out->diverged_pages = dirty_ram_text_diverged_pages();
    dirty_ram_text_exact_mismatch_stats(&out->exact_mismatches, out->last_mismatch);
    // The kernel is the first 64 KiB of physical memory, the same border that splits the loader's
    // miss groups.
    out->kernel_end = 0x10000;
    out->range_text_lo = g_text_image_lo;
    // For sorting by place, text reaches up to the overlay region's floor, so this bound is
    // separate from text_hi, the end of the guarded image.
    out->range_text_hi = g_overlay_region_floor;
    current_counters(out->interpreter);
    // The table and its chunk map are taken by pointer, not copied, so the report sees the entries
    // as they are when it is printed.
    out->table = dirty_ram_pc_table_entries(&out->table_entries);
    out->table_chunks = dirty_ram_pc_table_chunks();
    current_loader_miss(out->loader_miss);
    // The machine core folds its per-address table into its own pre-game
    // summary at game entry; the counters come from the entry hook above.
    out->preload = s_entry;
    DirtyPreloadSummary sum{};
    dirty_ram_pc_table_preload(&sum);
    // Both records must be closed before the summary is used; otherwise the per-place figures keep
    // the zeros of s_entry. The array below lists the classes in the order of kPlaces, with
    // "other" standing for overlay.
    if (sum.closed && s_entry.game_started) {
        const DirtyPreloadClass* cls[3] = {&sum.kernel, &sum.text, &sum.other};
        for (int k = 0; k < 3; ++k) {
            out->preload.addresses[k] = uint32_t(cls[k]->entries);
            out->preload.hits[k] = cls[k]->dispatches;
            out->preload.entries[k] = cls[k]->fresh;
        }
    }
}

int interp_report_write(char* buffer, int size) {
    // Calls share this one snapshot, so two of them must not overlap.
    static InterpReportSnapshot snap;  // no stack or heap use from a crash handler
    interp_report_take_snapshot(&snap);
    return psx_interp_report_json(buffer, size, &snap);
}

}  // extern "C"
