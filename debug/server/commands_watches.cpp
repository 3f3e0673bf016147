// Guest execution watches and the dirty-RAM interpreter's diagnostics: the
// register watches (s3 overwrite, ra load), the thread context ring, the
// traces that have no recorder in this build (thread events, restores, saved
// registers, probes: fixed empty shapes), and the dirty-RAM path's counters,
// per-PC table, bitmaps, one-record logs and dispatch counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/bus/dirty_ram.h"
#include "core/cpu/interpreter.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/dispatch/callret.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/scheduler.h"
#include "debug/server/commands_guest.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_text.h"

// ---- Register watches: armed and read here; nothing in this build fills
// their result fields, so they report what they were last set to.
extern "C" {
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
uint32_t g_s3_smear_valid = 0, g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0,
         g_s3_smear_tgt = 0, g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0;
uint32_t g_ra_load_snap_valid = 0, g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0,
         g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};
// The instruction gate of the dirty-RAM logs, set only by `dirty_insn_gate`.
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
}

namespace {

const char* const kWatchRegName[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// An address field: json_get_hex (optional 0x, hexadecimal).
bool watch_addr(const char* line, const char* key, uint32_t* out) { return json_get_hex(line, key, out) != 0; }

}  // namespace

void dbg_cmd_s3_smear_watch(int32_t id, const char* line) {
    uint32_t lo = 0;
    if (watch_addr(line, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        watch_addr(line, "hi", &hi);
        watch_addr(line, "excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":"
                          "\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, int(g_s3_smear_valid), g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

void dbg_cmd_ra_load_watch(int32_t id, const char* line) {
    uint32_t value = 0;
    if (watch_addr(line, "value", &value)) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    GuestDiagText t(2048);
    t.put("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
          id, g_ra_load_watch, int(g_ra_load_snap_valid), g_ra_load_snap_pc, g_ra_load_snap_insn,
          g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
    for (int i = 0; i < 32; ++i) t.put("%s\"%s\":\"0x%08X\"", i ? "," : "", kWatchRegName[i], g_ra_load_snap_gpr[i]);
    t.put("}}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_thread_ctx_ring(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 64);
    if (count < 0) count = 0;
    if (count > PSX_SCHED_RING_SIZE) count = PSX_SCHED_RING_SIZE;
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = total < PSX_SCHED_RING_SIZE ? total : uint64_t(PSX_SCHED_RING_SIZE);
    const uint64_t n = uint64_t(count) < available ? uint64_t(count) : available;
    GuestDiagText t(size_t(n) * 260 + 256);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    bool first = true;
    for (uint64_t s = total - n; s < total; ++s) {
        PsxThreadCtxRecord r{};
        if (!psx_thread_ctx_ring_get(s, &r)) continue;
        // "epc" is the PC the thread resumes at (saved into, or taken from,
        // its control block).
        t.put("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              first ? "" : ",", r.seq, r.frame, r.direction == 0 ? "save" : "restore", r.tcb, r.resume_pc, r.sp,
              r.ra, r.sr, r.resume_pc);
        first = false;
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// Writes no reply: the connection closes without an answer.
void dbg_cmd_synth_recurse(int32_t, const char*) {}

// ---- Dirty-RAM interpreter ----

void dbg_cmd_dirty_ram_stats(int32_t id, const char* line) {
    GuestDiagText t(64 * 1024);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    t.put("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
          (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
          (unsigned long long)g_dirty_shard_handoffs, words ? dirty_ram_get_bitmap_word(0) : 0u);
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (watch_addr(line, "lo", &lo)) lo &= 0x1FFFFFFFu;
    if (watch_addr(line, "hi", &hi)) hi &= 0x1FFFFFFFu;
    long long skip = json_get_int(line, "skip", 0);
    if (skip < 0) skip = 0;
    uint32_t count = 0;
    const DirtyPcEntry* table = dirty_ram_pc_table_entries(&count);
    const uint64_t* chunks = dirty_ram_pc_table_chunks();
    int matching = 0, emitted = 0;
    for (uint32_t i = dirty_pc_table_next(chunks, 0, count); table && i < count;
         i = dirty_pc_table_next(chunks, i + 1, count)) {
        const DirtyPcEntry& e = table[i];
        const uint32_t p = e.pc & 0x1FFFFFFFu;
        if (!e.pc || !e.dispatches || p < lo || p >= hi) continue;
        ++matching;
        if (matching <= skip || t.size() > 63487) continue;
        if (t.put("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                  "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                  emitted ? "," : "", e.pc, (unsigned long long)e.dispatches, (unsigned long long)e.insns,
                  (unsigned long long)e.fresh, e.crc, e.crc_length ? 1u : 0u, e.ra))
            ++emitted;
    }
    t.put("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[", matching,
          matching < skip ? matching : int(skip), emitted);
    auto words_out = [&](uint32_t (*get)(uint32_t)) {
        for (uint32_t i = 0; i < words; ++i) {
            if (i > 0 && t.size() >= 65472 - 64) break;
            t.put("%s\"0x%08X\"", i ? "," : "", get(i));
        }
    };
    words_out(dirty_ram_get_bitmap_word);
    uint64_t mismatches = 0;
    uint32_t last[5] = {};
    dirty_ram_text_exact_mismatch_stats(&mismatches, last);
    t.put("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
          (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
          (unsigned long long)mismatches, last[0], last[1], last[2], last[3], last[4]);
    words_out(dirty_ram_text_modified_bitmap_word);
    t.put("],\"text_diverged_bitmap_words\":[");
    words_out(dirty_ram_text_diverged_bitmap_word);
    t.put("]}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_dirty_ram_unsupported(int32_t id, const char*) {
    DirtyUnsupportedBlock b{};
    dirty_ram_last_unsupported(&b);
    char reason[256];
    json_escape(b.reason ? b.reason : "", reason, sizeof reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":"
                          "\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":"
                          "\"0x%08X\",\"reason\":\"%s\"}",
                          id, (unsigned long long)g_dirty_ram_aborts,
                          (unsigned long long)g_dirty_ram_unsupported_midblock, b.entry, b.entry_ra, b.entry_sp,
                          uint32_t(b.insns), b.pc, b.word, reason);
}

namespace {

void dirty_range(const char* line, const char* lo_key, const char* hi_key, uint32_t* lo, uint32_t* hi) {
    *lo = 0;
    *hi = 0xFFFFFFFFu;
    watch_addr(line, lo_key, lo);
    watch_addr(line, hi_key, hi);
}

// The block and flow logs (the dirty-RAM interpreter writes them): the
// latest record when its target lies in [target_lo, target_hi).
void dirty_target_log(int32_t id, const char* line, bool flow) {
    g_dirty_ram_logs_wanted = 1;
    uint32_t lo = 0, hi = 0;
    dirty_range(line, "target_lo", "target_hi", &lo, &hi);
    const uint64_t total = flow ? g_dirty_ram_flow_log_seq : g_dirty_ram_block_log_seq;
    GuestDiagText t(1024);
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":"
          "\"0x%08X\",\"entries\":[",
          id, (unsigned long long)total, total ? 1 : 0, lo, hi);
    int emitted = 0;
    if (flow) {
        const PsxDirtyFlowLogRecord& r = g_dirty_ram_flow_log;
        if (total && r.target >= lo && r.target < hi) {
            t.put("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
                  "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  (unsigned long long)r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
            emitted = 1;
        }
    } else {
        const PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
        if (total && r.target >= lo && r.target < hi) {
            t.put("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
                  "\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                  "\"frame\":%u}",
                  (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
            emitted = 1;
        }
    }
    t.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(t.c_str());
}

}  // namespace

void dbg_cmd_dirty_block_log(int32_t id, const char* line) { dirty_target_log(id, line, false); }
void dbg_cmd_dirty_flow_log(int32_t id, const char* line) { dirty_target_log(id, line, true); }

void dbg_cmd_dirty_insn_log(int32_t id, const char* line) {
    uint32_t lo = 0, hi = 0;
    dirty_range(line, "pc_lo", "pc_hi", &lo, &hi);
    const int changed_only = int(json_get_int(line, "changed_only", 0));
    const uint64_t total = g_dirty_ram_insn_log_seq;
    GuestDiagText t(4096);
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
          "\"changed_only\":%d,\"entries\":[",
          id, (unsigned long long)total, total ? 1 : 0, lo, hi, changed_only);
    int emitted = 0;
    const PsxInsnLogRecord& r = g_dirty_ram_insn_log;
    if (total && r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0)) {
        t.put("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
              "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
              "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":"
              "\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\","
              "\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":"
              "\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
              (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0,
              r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.at, r.k0, r.k1, r.current_tcb, r.task_ptr,
              r.task_mode, r.task_submode, r.frame, unsigned(r.transferred));
        emitted = 1;
    }
    t.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(t.c_str());
}

namespace {

void dirty_dump_file(int32_t id, const char* line, bool insn) {
    char path[512];
    const bool given = json_get_text(line, "path", path, sizeof path) && path[0];
    std::string resolved;
    if (!debug_out_path(given ? path : nullptr, insn ? "dirty_insn_log.json" : "dirty_block_log.json", &resolved)) {
        send_error(id, debug_out_refusal());
        return;
    }
    std::string text = "[";
    int entries = 0;
    if (insn && g_dirty_ram_insn_log_seq) {
        const PsxInsnLogRecord& r = g_dirty_ram_insn_log;
        char rec[1024];
        std::snprintf(rec, sizeof rec,
                      "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                      "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":"
                      "\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":"
                      "\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
                      (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra,
                      r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.frame, unsigned(r.transferred));
        text += rec;
        entries = 1;
    } else if (!insn && g_dirty_ram_block_log_seq) {
        const PsxDirtyBlockLogRecord& r = g_dirty_ram_block_log;
        char rec[512];
        std::snprintf(rec, sizeof rec,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"frame\":%u}",
                      (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
        text += rec;
        entries = 1;
    }
    text += "]\n";
    if (debug_out_write(resolved, text.data(), text.size()) != 0) {
        send_error(id, "open failed");
        return;
    }
    char file[1024];
    json_escape(resolved.c_str(), file, sizeof file);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, file, entries);
}

}  // namespace

void dbg_cmd_dirty_insn_dump_file(int32_t id, const char* line) { dirty_dump_file(id, line, true); }
void dbg_cmd_dirty_block_dump_file(int32_t id, const char* line) {
    g_dirty_ram_logs_wanted = 1;
    dirty_dump_file(id, line, false);
}

void dbg_cmd_dirty_insn_gate(int32_t id, const char* line) {
    watch_addr(line, "lo", &g_insn_gate_lo);
    watch_addr(line, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void dbg_cmd_dispatch_stats(int32_t id, const char*) {
    const uint64_t total = psx_unknown_dispatch_count();
    std::unordered_set<uint32_t> seen;
    for (uint64_t s = total > 65536 ? total - 65536 : 0; s < total; ++s) {
        PsxUnknownDispatch d{};
        if (psx_unknown_dispatch_get(s, &d)) seen.insert(d.physical);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
                          id, (unsigned long long)g_dispatch_static_hits, (unsigned long long)total, int(seen.size()),
                          (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
}

void dbg_cmd_segment_misses(int32_t id, const char* line) {
    constexpr size_t kCap = 512 * 1024;
    GuestDiagText t(kCap);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    const uint64_t total = psx_segment_miss_total();
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
          psx_segment_miss_unique());
    const long long tail = json_get_int(line, "tail", 0);
    if (tail < 1) {
        static uint32_t pcs[200], homes[200], kinds[200];
        static uint64_t counts[200];
        const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, 200);
        t.put("\"summary\":[");
        for (uint32_t i = 0; i < n && t.size() <= 524175; ++i)
            t.put("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                  homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
    } else {
        uint64_t n = uint64_t(tail);
        if (n > total) n = total;
        if (n > PSX_SEGMENT_MISS_RING_SIZE) n = PSX_SEGMENT_MISS_RING_SIZE;
        t.put("\"tail\":%d,\"entries\":[", int(n));
        bool first = true;
        for (uint64_t s = total - n; s < total && t.size() < 524128; ++s) {
            PsxSegmentMissRecord r{};
            if (!psx_segment_miss_get(s, &r)) continue;
            t.put("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":"
                  "%u,\"kind\":\"%s\"}",
                  first ? "" : ",", (unsigned long long)r.seq, r.address, r.home, r.caller[0], r.caller[1],
                  r.caller[2], psx_segment_miss_kind_name(r.kind));
            first = false;
        }
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// The dispatch trace has no recorder in this build, so it is always empty:
// no address is found in it (address 0 included).
void dbg_cmd_dispatch_check(int32_t id, const char* line) {
    uint64_t addr = 0;
    if (json_get_uint(line, "addr", 32, 0, UINT32_MAX, &addr) < 0) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":false,\"total\":0}", id,
                          uint32_t(addr));
}

void dbg_cmd_dispatch_tail(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}", id);
}
