// Native code overlay and autocompile commands: thin wrappers over the
// overlay loader (status, candidates, the native call ring, interrupt
// suppression, shadow comparison, native execution, blocked entries, the
// interior-entry probe), the capture store, the background compiler, data
// shards and the mod runtime's function overrides, plus `overlay_dump`,
// which writes each run of dirty RAM pages to a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/checksums.h"
#include "core/clock/clock.h"
#include "core/irq/interrupts.h"
#include "debug/server/commands_guest.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_text.h"
#include "mods/plugin_api/plugin_api.h"
#include "native/capture/autocapture.h"
#include "native/capture/capture_store.h"
#include "native/compile/autocompile.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/loader_state.h"
#include "native/overlay/overlay_candidate.h"
#include "native/overlay/overlay_loader.h"
#include "native/overlay/shadow_diff.h"

namespace {

// False means that no address was read. The callers below take that as "not given" and go on
// without one; they don't report an error.
bool native_addr(const char* line, const char* key, uint32_t* out) { return json_get_hex(line, key, out) != 0; }

}  // namespace

// Each maximal run of dirty pages from the start page on goes to
// "<dir>/<address>.bin" under the debug folder; only the files that were
// written are listed.
void dbg_cmd_overlay_dump(int32_t id, const char* line) {
    // Pages are 4096 bytes, so a page number is an address shifted right by 12.
    uint32_t start_page = 152;  // 0x00098000
    uint64_t lo = 0;
    const int lo_got = json_get_uint(line, "lo", 32, 0, UINT32_MAX, &lo);
    if (lo_got < 0) return;
    // A start inside a page takes the whole page: lo 0x00098ABC gives page 0x98, which is 152.
    // Segment bits are not removed, so lo has to be a physical address; 0x80098000 would give page
    // 0x80098.
    if (lo_got > 0) start_page = uint32_t(lo >> 12) & 0xFFFFFu;
    char dir[512];
    // An empty dir counts as not given, and the files then go to "overlays".
    const bool given = json_get_text(line, "dir", dir, sizeof dir) && dir[0];
    const std::string folder = given ? dir : "overlays";
    // The folder must resolve inside the debug folder (it is made here).
    std::string probe;
    // Resolving a made-up file name up front turns a bad folder into one clear error. Inside the
    // loop a path that doesn't resolve only leaves its region out of the list.
    if (!debug_out_path((folder + "/probe").c_str(), nullptr, &probe)) {
        send_error(id, debug_out_refusal());
        return;
    }
    GuestDiagText t(64 * 1024);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    // Each bitmap word covers 32 pages, one bit per page.
    const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
    const uint32_t ram_pages = g_psx_ram_size / 4096;
    // Page 152 is in word 152 / 32 = 4, at bit 152 % 32 = 24.
    auto dirty = [&](uint32_t p) { return (dirty_ram_get_bitmap_word(p / 32) >> (p % 32)) & 1u; };
    bool first = true;
    // The loop header has no step. A clean page advances p by one and a dirty run moves it to the
    // run's end, so a new path through the body must also move p, or the loop never ends.
    for (uint32_t p = start_page; p < pages;) {
        if (!dirty(p)) {
            ++p;
            continue;
        }
        // The end is exclusive: it stops at the first clean page or at the end of the bitmap.
        uint32_t end = p;
        while (end < pages && dirty(end)) ++end;
        // The run is cut at the end of RAM, so that the checksum and the file write don't read
        // past g_psx_ram. With 512 RAM pages, a run from 510 up to 520 is cut to two pages, 8192
        // bytes; a run that starts at 512 or later leaves nothing to write.
        uint32_t last = end < ram_pages ? end : ram_pages;
        if (last > p && g_psx_ram) {
            const uint32_t addr = p * 4096, size = (last - p) * 4096;
            // The CRC-32 of the run's bytes also names the file, so the address is found only in
            // the reply. Two runs with equal contents get the same file name and are told apart by
            // their addr.
            const uint32_t crc = crc32_compute(g_psx_ram + addr, size);
            char name[32];
            std::snprintf(name, sizeof name, "%08X.bin", crc);
            std::string file_path;
            // A region is listed only after its file was written. The comma flag changes only then
            // too, so a failed first region doesn't leave a stray comma.
            if (debug_out_path((folder + "/" + name).c_str(), nullptr, &file_path) &&
                debug_out_write(file_path, g_psx_ram + addr, size) == 0) {
                t.put("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",",
                      addr, size, crc, name);
                first = false;
            }
        }
        p = end;
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// Gathers the loader's statistics, dispatch counters, last self-modifying write and interrupt
// counters into one flat object. Part of the reply is fixed or derived here, so a key isn't proof
// that the loader keeps a counter of that name.
void dbg_cmd_overlay_loader_status(int32_t id, const char*) {
    using overlay_internal::L;
    OverlayLoaderStats st{};
    overlay_loader_get_stats(&st);
    OverlayDispatchCounters dc{};
    overlay_loader_get_dispatch_counters(&dc);
    const auto& l = L();
    char cache_dir[1024], game_id[64], msg[600];
    // The texts are cut before they are escaped, so this cut can't split an escape sequence.
    json_escape(l.root.substr(0, 766).c_str(), cache_dir, sizeof cache_dir);
    json_escape(l.serial.substr(0, 63).c_str(), game_id, sizeof game_id);
    json_escape(std::string(overlay_loader_last_msg() ? overlay_loader_last_msg() : "").substr(0, 510).c_str(), msg,
                sizeof msg);
    uint32_t wpc = 0, waddr = 0, wsize = 0;
    overlay_loader_selfmod_last(&wpc, &waddr, &wsize);
    // The index is the only link between a counter and its key. The order of the pointers in the
    // two calls below must match the order in which the irq_ and ci_ keys are printed.
    uint64_t irq[6] = {}, ci[6] = {};
    psx_interrupt_delivery_diag(&irq[0], &irq[1], &irq[2], &irq[3], &irq[4], &irq[5]);
    overlay_loader_get_ci_skip_diag(&ci[0], &ci[1], &ci[2], &ci[3], &ci[4], &ci[5]);
    GuestDiagText t(4096);
    // The file_found key is 1 when the loader's index has at least one entry; it doesn't speak of
    // one particular file.
    t.put("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
          "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, l.init ? 1 : 0, int(st.registered), int(st.crc_checks), st.last_live_crc, l.index.empty() ? 0 : 1,
          cache_dir, game_id, msg);
    // The interpreter fallback count is total calls minus native calls: 100 calls with 80 native
    // ones give 20. The values are unsigned, so the comparison gives 0 where the subtraction would
    // wrap. The unregistered count is candidates minus registered ones.
    t.put(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
          "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":"
          "\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
          int(st.candidates), st.loaded_shards, uint32_t(st.taken_out), uint32_t(st.revalidations),
          st.candidates - st.registered, (unsigned long long)st.native_calls,
          (unsigned long long)(st.calls_total > st.native_calls ? st.calls_total - st.native_calls : 0),
          (unsigned long long)st.blacklisted, wpc, waddr, wsize);
    // The reload window of one region is not kept by this loader: zeros.
    t.put(",\"r0_valid\":0,\"r0_writes_since_invalid\":0,\"r0_fn_lo\":\"0x00000000\",\"r0_fn_hi\":\"0x00000000\","
          "\"r0_crc_live\":\"0x00000000\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\"",
          uint32_t(st.crc_checks), uint32_t(st.crc_mismatches), st.last_live_crc);
    // The range_index_overflow value is a constant 0, passed as an argument in the middle of the
    // list; it has to stay there for the later values to match their keys.
    t.put(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
          "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":"
          "%llu,\"segment_native\":%llu",
          (unsigned long long)st.fast_paths, int(dc.range_hits), 0, int(st.lazy_records), l.lazy_overflow ? 1 : 0,
          (unsigned long long)overlay_loader_candidate_overflow(), (unsigned long long)overlay_loader_pair_aliases(),
          (unsigned long long)dc.alias_misses, (unsigned long long)dc.alias_runs);
    t.put(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
          "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
          (unsigned long long)irq[0], (unsigned long long)irq[1], (unsigned long long)irq[2],
          (unsigned long long)irq[3], (unsigned long long)irq[4], (unsigned long long)irq[5]);
    t.put(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,\"ci_skip_deliv\":"
          "%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
          (unsigned long long)ci[0], (unsigned long long)ci[1], (unsigned long long)ci[2], (unsigned long long)ci[3],
          (unsigned long long)ci[4], (unsigned long long)ci[5], int(overlay_loader_call_unit_depth()));
    // The shards value repeats the loads value above, as both print loaded_shards. The two
    // image_warm values are constant zeros.
    t.put(",\"shards\":%u,\"image_warm_loaded\":0,\"image_warm_pending\":0}", st.loaded_shards);
    debug_server_send_line(t.c_str());
}

// With "pc" only the candidates at that address are listed, without it the whole set.
void dbg_cmd_overlay_candidates(int32_t id, const char* line) {
    // The buffer is static, which keeps 64 KB off the stack but also keeps the last reply's text.
    // Clearing the first byte stops old text from being sent when the dump writes nothing.
    static char buf[64 * 1024];
    buf[0] = '\0';
    uint32_t pc = 0;
    int n = 0;
    // The mask removes the segment bits, so 0x80098000 and 0xA0098000 both look up 0x00098000.
    if (native_addr(line, "pc", &pc)) n = overlay_loader_dump_candidates_at(pc & 0x1FFFFFFFu, buf, sizeof buf);
    else n = overlay_loader_dump_candidates(buf, sizeof buf);
    // The text goes into the reply unquoted, so an empty dump has to become "[]" for the object to
    // stay valid JSON.
    if (n <= 0 || !buf[0]) std::snprintf(buf, sizeof buf, "[]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id, buf);
}

// Each request gets this same error; the command has no successful reply.
void dbg_cmd_overlay_static_entries(int32_t id, const char*) {
    send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

// Lists up to 4096 calls, oldest first. Unlike the dispatch ring's, these sequence numbers start
// at 1 and the value read here is the newest record's own: with newest 5000 the loop runs from 905
// to 5000.
void dbg_cmd_overlay_native_ring(int32_t id, const char*) {
    const uint64_t newest = overlay_loader_native_ring_seq();
    const uint64_t n = newest < 4096 ? newest : 4096;
    // An entry with its widest values takes 109 characters, so 128 for each record plus 256 for
    // the surrounding text is enough. Longer entries need a larger factor.
    GuestDiagText t(size_t(n) * 128 + 256);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"ring\":{\"total\":%llu,\"calls\":[", id, (unsigned long long)newest);
    // A flag decides the comma instead of the loop position, because the getter may refuse a
    // record and the first one printed need not be the first one asked for.
    bool first = true;
    for (uint64_t s = newest - n + 1; n && s <= newest; ++s) {
        OverlayNativeRingRecord r{};
        if (!overlay_loader_native_ring_get(s, &r)) continue;
        t.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"returned\":%u}", first ? "" : ",",
              (unsigned long long)r.seq, r.address, r.crc, r.frame, r.returned);
        first = false;
    }
    t.put("]}}");
    debug_server_send_line(t.c_str());
}

// The second argument is the rate; 0 asks for suppression without the limit that
// dbg_cmd_overlay_irq_ratelimit sets.
void dbg_cmd_overlay_irq_suppress_on(int32_t id, const char*) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void dbg_cmd_overlay_irq_suppress_off(int32_t id, const char*) {
    int on = 0;
    uint32_t rate = 0;
    uint64_t skipped = 0;
    // The count is fetched before suppression is switched off, so was_suppressed doesn't depend on
    // what the setter does to it.
    overlay_loader_get_irq_suppress(&on, &rate, &skipped);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                          (unsigned long long)skipped);
}

void dbg_cmd_overlay_irq_ratelimit(int32_t id, const char* line) {
    long long n = json_get_int(line, "n", 1);
    // A rate of 0 is what the plain "on" command passes, so the smallest rate accepted here is 1.
    // The upper limit keeps the value positive when the reply prints it as an int.
    if (n < 1) n = 1;
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, int(n));
}

// Only the exact text "conservative" selects the conservative step; any other text, a misspelling
// included, selects normal. The reply is built from the stored flag, so a tool can see which one
// took effect. A request without mode changes nothing.
void dbg_cmd_overlay_native_event_granularity(int32_t id, const char* line) {
    char mode[32];
    if (!json_get_text(line, "mode", mode, sizeof mode)) {
        send_error(id, "missing mode (conservative|normal)");
        return;
    }
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1u : 0u;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

// The reply states the mode that was asked for; nothing is read back from the loader.
void dbg_cmd_overlay_diff_on(int32_t id, const char*) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

void dbg_cmd_overlay_diff_off(int32_t id, const char*) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

void dbg_cmd_overlay_shadow_dump(int32_t id, const char*) {
    static char buf[256 * 1024];
    buf[0] = '\0';
    overlay_loader_dump_shadow(buf, int(sizeof buf));
    // The dump is inserted as a bare JSON value, and null stands in when it wrote nothing. Without
    // that the key would have no value.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}", id, buf[0] ? buf : "null");
}

void dbg_cmd_overlay_shadow_detail(int32_t id, const char*) {
    static char buf[8 * 1024];
    buf[0] = '\0';
    overlay_loader_dump_shadow_detail(buf, int(sizeof buf));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}", id, buf[0] ? buf : "null");
}

// A file that cannot be written is a failure, not "entries":-1 with ok.
void dbg_cmd_overlay_fp_dump(int32_t id, const char* line) {
    char path[512];
    const bool given = json_get_text(line, "path", path, sizeof path) && path[0];
    std::string resolved;
    if (!debug_out_path(given ? path : nullptr, "overlay_fp.json", &resolved)) {
        send_error(id, debug_out_refusal());
        return;
    }
    // The data goes to a temporary name first and is renamed only after the writer succeeded, so a
    // failed write leaves an earlier file under the final name as it was.
    const std::string tmp = resolved + ".tmp";
    // Cleared so that a failure which sets no errno isn't reported with the code of an older,
    // unrelated one.
    errno = 0;
    const uint32_t n = overlay_loader_write_fp_file(tmp.c_str());
    // The writer returns 0xFFFFFFFF on failure, and the rename is then not tried.
    if (n == 0xFFFFFFFFu || std::rename(tmp.c_str(), resolved.c_str()) != 0) {
        // Saved before the cleanup, because std::remove may change errno itself.
        const int err = errno;
        std::remove(tmp.c_str());
        send_error(id, debug_out_write_failure(resolved, err).c_str());
        return;
    }
    char file[1024];
    json_escape(resolved.c_str(), file, sizeof file);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, file, int(n));
}

void dbg_cmd_overlay_native_on(int32_t id, const char*) {
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void dbg_cmd_overlay_native_off(int32_t id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

// The clear is done before the add, so a request with both replaces the list by the one address.
// The list is sent back in either case, and a request with neither key simply reads it.
void dbg_cmd_overlay_native_block(int32_t id, const char* line) {
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    // Entries are stored without segment bits, so 0x80012340 is added as 0x00012340.
    if (native_addr(line, "addr", &addr)) overlay_loader_native_block_add(addr & 0x1FFFFFFFu);
    uint32_t list[OVERLAY_BLOCK_CAP] = {};
    const int count = overlay_loader_native_block_list(list, OVERLAY_BLOCK_CAP);
    GuestDiagText t(1200);
    t.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
          (unsigned long long)overlay_loader_native_block_hits());
    for (int i = 0; i < count && i < OVERLAY_BLOCK_CAP; ++i) t.put("%s\"0x%08X\"", i ? "," : "", list[i]);
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// Sets the probe only when "addr" is given and then reads it back, so the same command also polls
// a running probe. The address is passed on without the mask that the block list applies.
void dbg_cmd_overlay_cps_probe(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (native_addr(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t probe = 0, entry = 0;
    uint64_t hits = 0;
    int32_t index = 0, ranges = 0, validation = 0, decision = 0, covering = 0;
    // The getter's order isn't the reply's: covering is printed as cands_in_range before
    // validation, which becomes crc_matched, and decision comes last as outcome.
    overlay_loader_cps_probe_get(&probe, &hits, &entry, &index, &ranges, &validation, &decision, &covering);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                          id, probe, (unsigned long long)hits, entry, index, ranges, covering, validation, decision);
}

// The entry count is asked of the store after the write call, so it tells how many entries the
// store holds, not how many the write put out.
void dbg_cmd_overlay_capture_dump(int32_t id, const char*) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

void dbg_cmd_overlay_rescan(int32_t id, const char*) {
    overlay_loader_rescan();
    send_ok(id);
}

void dbg_cmd_autocompile_status(int32_t id, const char*) {
    int enabled = 0;
    uint32_t accepted = 0, mult = 0, futile = 0;
    uint64_t delta = 0;
    overlay_autocapture_get_status(&enabled, &accepted, &delta);
    overlay_autocapture_get_futility(&mult, &futile);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    int armed = 0, writer = 0, pending = 0, req_pending = 0;
    uint32_t retries = 0, req_retries = 0;
    overlay_autocapture_get_gates(&armed, &writer, &pending, &retries, &req_pending, &req_retries);
    static char compile[4096];
    compile[0] = '\0';
    autocompile_status_json(compile, sizeof compile);
    const char* gate = overlay_autocapture_gate_name();
    // The wedged flag is derived here: capture is enabled and more than 30,000 ms have passed
    // since the last sample. At 45,000 ms it is 1, at exactly 30,000 it is 0, and with capture
    // disabled it is 0 however old the sample is.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
        id, enabled, accepted, futile, mult, (unsigned long long)delta,
        (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0,
        gate ? gate : "none", (unsigned long long)since, armed, writer, pending, retries, req_pending, req_retries,
        compile[0] ? compile : "null");
}

void dbg_cmd_autocompile_run(int32_t id, const char*) {
    const CodeProvider* p = code_provider_active();
    // There may be no active provider, or one without a request function. Both report started 0
    // instead of failing.
    const int started = p && p->request ? p->request() : 0;
    char name[128];
    json_escape(p && p->name ? p->name : "none", name, sizeof name);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, name);
}

void dbg_cmd_data_shards(int32_t id, const char* line) {
    const long long enable = json_get_int(line, "enable", -1);
    // The default of -1 makes a request without "enable" a plain query. Values other than 0 and 1
    // are ignored too, and the statistics are still sent.
    if (enable == 0 || enable == 1) ds_set_enabled(int(enable));
    char members[1024];
    members[0] = '\0';
    ds_stats_json(members, sizeof members);
    // The statistics arrive as bare members without braces and follow a comma, so an empty text
    // needs the fallback member to keep the object valid.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members[0] ? members : "\"enabled\":0");
}

void dbg_cmd_func_override(int32_t id, const char*) {
    GuestDiagText t(16 * 1024);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    // The count is the registry's own figure. It can be higher than the number of entries listed
    // when the loop below stops for lack of room.
    t.put("{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, int(func_override_count()));
    for (uint32_t i = 0;; ++i) {
        char name[64] = {};
        uint32_t addr = 0, guards = 0;
        uint64_t calls = 0, misses = 0;
        int32_t extra = 0;
        // The number of overrides isn't used as the bound; the getter's refusal of an index ends
        // the list.
        if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guards, &extra)) break;
        char esc[160];
        json_escape(name, esc, sizeof esc);
        char credit[24];
        // A negative credit is sent as the string "self" and others as a number, so a tool has to
        // accept both types under this key.
        if (extra < 0) std::snprintf(credit, sizeof credit, "\"self\"");
        else std::snprintf(credit, sizeof credit, "%d", extra);
        // The entry is formatted on the side first, because its length has to be known before
        // deciding whether it still fits.
        char entry[512];
        const int k = std::snprintf(entry, sizeof entry,
                                    "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,"
                                    "\"guarded\":%d,\"credit\":%s}",
                                    i ? "," : "", esc, addr, (unsigned long long)calls, (unsigned long long)misses,
                                    guards ? 1 : 0, credit);
        // The limit is 256 below the 16,384 asked for above, which keeps room for the closing
        // brackets. With 16,000 characters held, an entry of 150 would reach 16,150, so it and the
        // ones after it are left out whole.
        if (k < 0 || t.size() + size_t(k) > 16128) break;
        t.put("%s", entry);
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}
