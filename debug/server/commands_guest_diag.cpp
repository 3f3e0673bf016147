// Guest profiling and BIOS-call diagnostics: the guest cycle profile and its
// `gcp_ring` command, the profile commands around it (idle skip, lockstep,
// stack profile, crossing probe, load transitions), and the BIOS-side
// commands: the guest's TTY output, the boot ROM backend's identity, the
// BIOS call emulation ring, the kernel-bless guard, the kernel's event
// control blocks and the GPU's upload and read histories.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bios/tty.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/clock/idle_skip.h"
#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/diag/device_rings.h"
#include "core/diag/diag_rings.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/irq/interrupts.h"
#include "debug/frame_count.h"
#include "debug/server/commands_guest.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "debug/server/guest_diag.h"
#include "debug/server/guest_text.h"
#include "gpu/gpu_device.h"
#include "native/bios_interp_backend.h"
#include "native/overlay/overlay_loader.h"
#include "render/video_telemetry.h"

// ---- The guest cycle profile ----

namespace {

// The ring is addressed by sequence number: sample n lies at n modulo the capacity. The counter
// below is both the number of samples since the last reset and the number the next one gets. The
// memory stays null until a sample arrives, and a reset clears it without freeing it.
GuestCycleSample* s_gcp = nullptr;  // GCP_RING_CAPACITY records, allocated by the first sample
uint64_t s_gcp_total = 0;
// The period PSX_GCP_PERIOD gave when the server installed the sampler. The
// clock samples only once a client has asked for the profile: a period in
// the clock keeps the poll and store skips off, which an idle server must
// not cost the game.
uint32_t s_gcp_wanted_period = 0;
// Gates guest_cycle_profile_start, so a client's request cannot put the hook into the clock before
// the server has installed the sampler or after it has removed it.
bool s_gcp_installed = false;

// The sequence counter points at the next free place, so the latest dispatch is one before it. The
// test for 0 covers the time before the first dispatch, when subtracting one would wrap and pick
// an entry nobody wrote.
uint32_t gcp_last_fn_entry() {
    return g_disp_tail_seq ? g_disp_tail[(g_disp_tail_seq - 1) % PSX_DISP_TAIL_SIZE].pc : 0u;
}

}  // namespace

extern "C" {

// Missing or empty text gives 4096 silently, while text that cannot be used gives 4096 with a
// message. Base 0 lets the prefix choose the radix: "0x1000" is 4096 and "010" is 8. A plain "0"
// is valid and leaves the profile off.
uint32_t guest_cycle_profile_parse_period(const char* text) {
    if (!text || !*text) return 4096;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // strtoull accepts a minus sign and negates modulo 2^64, so "-18446744073709551615" would come
    // back as 1 and pass the range test; the check of the first character stops that. The test of
    // `*end` refuses trailing text such as "4096x".
    if (end == text || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull || text[0] == '-') {
        std::fprintf(stderr, "fennrel: PSX_GCP_PERIOD=\"%s\" is not a cycle count; using 4096\n", text);
        return 4096;
    }
    return uint32_t(v);
}

// Only remembers the period. The clock's hook and period stay untouched until
// guest_cycle_profile_start runs, so installing costs the game nothing.
uint32_t guest_cycle_profile_install(void) {
    s_gcp_wanted_period = guest_cycle_profile_parse_period(std::getenv("PSX_GCP_PERIOD"));
    s_gcp_installed = true;
    return s_gcp_wanted_period;
}

// Returns 1 only when samples will really be taken: 0 means not installed, the hook belongs to
// another sampler, or the wanted period is 0. Calling it again while it runs writes the same two
// values, so each `gcp_ring` request may do so.
int guest_cycle_profile_start(void) {
    if (!s_gcp_installed) return 0;
    if (psx_cycle_sample_hook && psx_cycle_sample_hook != gcp_record) return 0;  // another sampler's
    // The hook goes in before the period, and guest_cycle_profile_uninstall takes them out in the
    // reverse order. This way the profile's own period is never in force without its hook.
    psx_cycle_sample_hook = gcp_record;
    psx_cycle_sample_period = s_gcp_wanted_period;
    return s_gcp_wanted_period != 0;
}

// Both halves are needed: with a wanted period of 0 the hook is set and yet nothing is sampled.
int guest_cycle_profile_sampling(void) {
    return psx_cycle_sample_hook == gcp_record && psx_cycle_sample_period != 0;
}

// Clears the wanted period and the gate even when another sampler holds the hook, so a later
// request cannot start this profile. The recorded samples remain readable.
void guest_cycle_profile_uninstall(void) {
    s_gcp_installed = false;
    s_gcp_wanted_period = 0;
    if (psx_cycle_sample_hook != gcp_record) return;  // another sampler's
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
}

// Runs as the clock's sample hook. It gathers where the guest is from several independent sources,
// since the block, the last dispatched function, the return address and the native overlay can
// each name a different place.
void gcp_record(uint64_t cycle, uint64_t weight) {
    if (!s_gcp) {
        s_gcp = static_cast<GuestCycleSample*>(std::calloc(GCP_RING_CAPACITY, sizeof(GuestCycleSample)));
        // When memory runs out the sample is dropped without being counted, so the total never
        // promises a record that does not exist. The next sample tries the allocation again.
        if (!s_gcp) return;
    }
    GuestCycleSample& r = s_gcp[s_gcp_total % GCP_RING_CAPACITY];
    r.cycle = cycle;
    r.frame = uint32_t(debug_frames());
    r.block = g_slice_last_block;
    r.fn = gcp_last_fn_entry();
    // Register 31 is the MIPS return address. It is the live value at the sample, so it names the
    // caller only while the guest function has not reused it.
    r.ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0u;
    r.native = overlay_loader_native_inprogress();
    r.disp = g_debug_current_func_addr;
    // The record keeps 32 bits, so a larger weight is held at 0xFFFFFFFF; a plain cast would turn
    // 0x100000001 into 1.
    r.weight = weight > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(weight);
    r.phase = uint8_t(psx_exec_phase());
    r.flags = psx_get_in_exception() ? 1 : 0;
    // Counted last, once the record is filled in, because guest_cycle_profile_get treats each
    // number below the total as readable.
    ++s_gcp_total;
}

uint32_t guest_cycle_profile_period(void) { return psx_cycle_sample_period; }
uint64_t guest_cycle_profile_total(void) { return s_gcp_total; }
uint32_t guest_cycle_profile_capacity(void) { return GCP_RING_CAPACITY; }
// Until the ring has wrapped the oldest sample is number 0. After that, with a capacity of C and C
// + 5 samples taken, numbers 0 to 4 are overwritten and the oldest is 5.
uint64_t guest_cycle_profile_oldest(void) {
    return s_gcp_total > GCP_RING_CAPACITY ? s_gcp_total - GCP_RING_CAPACITY : 0;
}

int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out) {
    // The order of the tests matters: `seq >= s_gcp_total` comes first, so the unsigned
    // subtraction after it cannot wrap. A distance above the capacity means the slot already holds
    // a newer sample. `out` may be null to ask only whether the sample is still there.
    if (!s_gcp || seq >= s_gcp_total || s_gcp_total - seq > GCP_RING_CAPACITY) return 0;
    if (out) *out = s_gcp[seq % GCP_RING_CAPACITY];
    return 1;
}

// Sequence numbers start again at 0, so numbers a client kept from before the reset now name other
// samples. The hook and the period stay, and sampling goes on.
void guest_cycle_profile_reset(void) {
    s_gcp_total = 0;
    if (s_gcp) std::memset(s_gcp, 0, size_t(GCP_RING_CAPACITY) * sizeof(GuestCycleSample));
}

// Both frame bounds are inclusive. `rows` and `weight` may be null and are written only on
// success, so after a 0 the caller's values are as they were.
int guest_cycle_profile_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows,
                                  uint64_t* weight) {
    if (!path || !*path) return 0;
    // Written beside the target and renamed over it, so a reader never sees
    // half a profile.
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 0;
    uint64_t n = 0, w = 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    for (uint64_t s = guest_cycle_profile_oldest(); s < s_gcp_total; ++s) {
        GuestCycleSample r{};
        if (!guest_cycle_profile_get(s, &r) || r.frame < frame_lo || r.frame > frame_hi) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)s,
                     (unsigned long long)r.cycle, r.frame, r.weight, unsigned(r.phase), unsigned(r.flags), r.block,
                     r.fn, r.ra, r.native, r.disp);
        ++n;
        w += r.weight;
    }
    const bool good = !std::ferror(f);
    // fclose stands first so the file is closed whatever the outcome, and because buffered data
    // may fail to reach the disk only then. The rename is tried only after a good write and close.
    // Any failure removes the temporary file and leaves the old target in place.
    if (std::fclose(f) != 0 || !good || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return 0;
    }
    if (rows) *rows = n;
    if (weight) *weight = w;
    return 1;
}

}  // extern "C"

// ---- Profile commands ----

void dbg_cmd_gcp_ring(int32_t id, const char* line) {
    // The first request starts the sampling; its reply shows the period now
    // in force and what was recorded so far (nothing, the first time).
    guest_cycle_profile_start();
    // Taken once, so that the head, the newest sample and the grouping below agree on where the
    // profile ends.
    const uint64_t total = s_gcp_total;
    GuestCycleSample oldest{}, newest{};
    const bool have = total > 0 && guest_cycle_profile_get(guest_cycle_profile_oldest(), &oldest) &&
                      guest_cycle_profile_get(total - 1, &newest);
    if (!have) oldest = newest = GuestCycleSample{};
    long long lo = json_get_int(line, "frame_lo", 0);
    long long hi = json_get_int(line, "frame_hi", -1);
    // A negative `frame_lo` means from the start, and a missing or negative `frame_hi` means no
    // upper bound, so a request without either covers the whole ring.
    const uint64_t frame_lo = lo < 0 ? 0 : uint64_t(lo);
    const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), (unsigned long long)total, unsigned(GCP_RING_CAPACITY),
                  oldest.frame, newest.frame, (unsigned long long)oldest.cycle, (unsigned long long)newest.cycle);

    char path[512];
    // A path takes precedence over `key`: the samples go to the file and the reply carries only
    // the head and the two sums. debug_out_path must accept the path before anything is opened.
    if (json_get_text(line, "path", path, sizeof path) && path[0]) {
        std::string resolved;
        if (!debug_out_path(path, "gcp.csv", &resolved)) {
            send_error(id, debug_out_refusal());
            return;
        }
        uint64_t rows = 0, weight = 0;
        if (!guest_cycle_profile_write_csv(resolved.c_str(), frame_lo, frame_hi, &rows, &weight)) {
            send_error(id, "cannot open path");
            return;
        }
        debug_server_send_fmt("%s,\"rows\":%llu,\"weight\":%llu}", head, (unsigned long long)rows,
                              (unsigned long long)weight);
        return;
    }
    char key[16];
    // Without a key the request is a cheap status query, answered before the tables are allocated.
    if (!json_get_str(line, "key", key, sizeof key) || !key[0]) {
        debug_server_send_fmt("%s}", head);
        return;
    }
    long long top = json_get_int(line, "top", 32);
    if (top < 1) top = 1;
    if (top > 256) top = 256;
    // Must stay a power of two, because the probe wraps with `& (kSlots - 1)`.
    constexpr uint32_t kSlots = 16384;
    uint32_t* keys = static_cast<uint32_t*>(std::calloc(kSlots, sizeof(uint32_t)));
    uint64_t* weights = static_cast<uint64_t*>(std::calloc(kSlots, sizeof(uint64_t)));
    uint8_t* used = static_cast<uint8_t*>(std::calloc(kSlots, 1));
    // Called on each way out from here on. free accepts null, so it also serves when only some of
    // the three allocations succeeded.
    auto free_tables = [&] {
        std::free(keys);
        std::free(weights);
        std::free(used);
    };
    if (!keys || !weights || !used) {
        free_tables();
        send_error(id, "oom");
        return;
    }
    uint64_t rows = 0, sum = 0, drops = 0;
    for (uint64_t s = guest_cycle_profile_oldest(); s < total; ++s) {
        GuestCycleSample r{};
        if (!guest_cycle_profile_get(s, &r) || r.frame < frame_lo || r.frame > frame_hi) continue;
        ++rows;
        sum += r.weight;
        // Only the first letter of the key counts: r, n, b and d pick the return address, the
        // native overlay, the block and the dispatch address. Anything else, "fn" included, groups
        // by the last dispatched function.
        const uint32_t k = key[0] == 'r' ? r.ra : key[0] == 'n' ? r.native : key[0] == 'b' ? r.block
                         : key[0] == 'd' ? r.disp : r.fn;
        // Instruction addresses are multiples of 4, so the two low bits are dropped before mixing.
        // The odd factor spreads neighbours: 0x80010000 starts at slot 0, 0x80010004 at 14769 and
        // 0x80010008 at 13154.
        const uint32_t h = (k >> 2) * 14769u;
        bool placed = false;
        // Linear probing, bounded to 64 slots to keep a crowded table quick. No slot is released
        // while grouping, so the first free one proves the address is new. Occupancy has its own
        // array because address 0 is a valid key.
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t slot = (h + i) & (kSlots - 1);
            if (!used[slot]) {
                used[slot] = 1;
                keys[slot] = k;
                weights[slot] = r.weight;
                placed = true;
                break;
            }
            if (keys[slot] == k) {
                weights[slot] += r.weight;
                placed = true;
                break;
            }
        }
        // The weight is already in `sum`, so the shares below remain fractions of everything in
        // range, and `drops` tells how much has no row.
        if (!placed) drops += r.weight;
    }
    // A row takes at most 67 characters, even with a 20-digit weight, so 96 for each leaves a
    // margin; the rest is for the head.
    GuestDiagText t(size_t(top) * 96 + 1024);
    if (!t.ok()) {
        free_tables();
        send_error(id, "oom");
        return;
    }
    char key_escaped[40];
    json_escape(key, key_escaped, sizeof key_escaped);
    t.put("%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head, key_escaped,
          (unsigned long long)rows, (unsigned long long)sum, (unsigned long long)drops);
    for (long long n = 0; n < top; ++n) {
        // Picks the heaviest remaining slot on each pass, which for at most 256 rows is simpler
        // than sorting. Equal weights go to the lower slot.
        int best = -1;
        for (uint32_t i = 0; i < kSlots; ++i)
            if (used[i] && (best < 0 || weights[i] > weights[best])) best = int(i);
        if (best < 0) break;
        t.put("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", keys[best],
              (unsigned long long)weights[best], sum ? double(weights[best]) / double(sum) : 0.0);
        // Marks the row as reported so the next pass finds the runner-up. This uses up the table,
        // so nothing after the loop may rely on `used`.
        used[best] = 0;
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
    free_tables();
}

void dbg_cmd_starv_ring(int32_t id, const char*) {
    // The starvation ring records nothing in this build.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}

void dbg_cmd_idle_skip(int32_t id, const char* line) {
    const long long enable = json_get_int(line, "enable", -1);
    // A missing `enable` reads as -1 and, like any value other than 0 and 1, leaves the switch
    // alone.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = int32_t(enable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, int(g_idle_skip_enabled), (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

namespace {

// A JSON value written by another part into a buffer, or null when it wrote
// nothing (so the reply stays valid JSON).
const char* gd_json_or_null(const char* text) { return text && text[0] ? text : "null"; }

// Settings are applied before the result is read, so one request can set a window and show the
// recorder's state after it.
void gd_lockstep(int32_t id, const char* line, bool func) {
    const long long lo = json_get_int(line, "lo", -1);
    const long long hi = json_get_int(line, "hi", -1);
    const long long record_only = json_get_int(line, "record_only", -1);
    if (record_only >= 0) {
        if (func) ls_func_set_record_only(int(record_only));
        else ls_set_record_only(int(record_only));
    }
    // The window changes only when both ends are given: `lo` 100 with `hi` 200 sets it, while `lo`
    // 100 alone keeps the old one.
    if (int32_t(lo) >= 0 && int32_t(hi) >= 0) {
        if (func) ls_func_set_window(uint32_t(lo), uint32_t(hi));
        else ls_set_window(uint32_t(lo), uint32_t(hi));
    }
    // Static to keep 8 KiB off the stack, and thus shared by both commands. It is emptied before
    // each use, or a recorder that wrote nothing would send the previous answer again.
    static char buf[8192];
    buf[0] = '\0';
    if (func) ls_get_func_json(buf, 8192);
    else ls_get_diverge_json(buf, 4096);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, func ? "lockstep_func" : "lockstep",
                          gd_json_or_null(buf));
}

}  // namespace

void dbg_cmd_lockstep(int32_t id, const char* line) { gd_lockstep(id, line, false); }
void dbg_cmd_lockstep_func(int32_t id, const char* line) { gd_lockstep(id, line, true); }

void dbg_cmd_stack_profile(int32_t id, const char*) {
    static char buf[24 * 1024];
    // The buffer outlives the request, so clearing it is what lets gd_json_or_null see that
    // nothing was written.
    buf[0] = '\0';
    stack_profile_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, gd_json_or_null(buf));
}

void dbg_cmd_xprobe(int32_t id, const char*) {
    static char buf[56000];
    buf[0] = '\0';
    dirty_ram_xprobe_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, gd_json_or_null(buf));
}

void dbg_cmd_xprobe_arm(int32_t id, const char* line) {
    // Each a whole 32-bit number (0: off); one that is not refuses the
    // request naming it, and nothing is armed.
    uint64_t frame_trip = 0, stk_kb = 0, warmup = 0;
    // The tests stop at the first bad field, so a refused request names one field even when
    // several are wrong.
    if (json_get_uint(line, "frame_trip", 32, 0, UINT32_MAX, &frame_trip) < 0 ||
        json_get_uint(line, "stk_kb", 32, 0, UINT32_MAX, &stk_kb) < 0 ||
        json_get_uint(line, "warmup", 32, 0, UINT32_MAX, &warmup) < 0)
        return;
    dirty_ram_xprobe_arm(uint32_t(frame_trip), uint32_t(stk_kb), uint32_t(warmup));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%u,\"stk_kb\":%u,\"warmup\":%u}", id,
                          unsigned(frame_trip), unsigned(stk_kb), unsigned(warmup));
}

void dbg_cmd_xprobe_watch(int32_t id, const char* line) {
    char targets[512];
    if (json_get_str(line, "targets", targets, sizeof targets)) {
        // A word that is not an address refuses the whole list: the watch
        // stays as it was.
        char bad[64];
        // The result has three cases: 1 for a list taken over, 0 for a word that is not an
        // address, and anything else for too many addresses. In the last two `bad` is passed on to
        // the refusal.
        const int set = dirty_ram_xprobe_watch_set(targets, bad, sizeof bad);
        if (set != 1) {
            char want[64];
            if (set == 0) std::snprintf(want, sizeof want, "a 32-bit address");
            else std::snprintf(want, sizeof want, "within the %d addresses the watch holds", int(PSX_XPROBE_MAX_WATCH));
            dbg_request_note_bad("targets", bad, want);
            return;
        }
    }
    const uint32_t count = dirty_ram_xprobe_watch_count();
    char list[768];
    size_t n = 0;
    list[0] = '\0';
    // An address takes at most 13 characters with its comma, so starting below 744 ends by 756,
    // within the 768 bytes. This keeps snprintf from truncating, and `n` stays the true length and
    // a valid offset.
    for (uint32_t i = 0; i < count && n < 744; ++i) {
        uint32_t a = 0;
        if (!dirty_ram_xprobe_watch_get(i, &a)) break;
        n += size_t(std::snprintf(list + n, sizeof list - n, "%s\"0x%08X\"", i ? "," : "", a));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"watching\":[%s]%s}", id, count, list,
                          count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty "
                                       "regardless of what the game calls; pass targets=0x... to watch\""
                                     : "");
}

void dbg_cmd_ce_profile(int32_t id, const char*) {
    // The cross-entry profile records nothing in this build: its fixed shape.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":{\"cur_frame\":%u,\"cur_entries\":0,\"cur_max_kb\":0,"
                          "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},"
                          "\"frames\":[]}}",
                          id, 0xFFFFFFFFu);
}

void dbg_cmd_load_transitions(int32_t id, const char* line) {
    long long count = json_get_int(line, "count", 128);
    if (count < 1) count = 1;
    if (count > 512) count = 512;
    const uint64_t total = load_transition_total();
    GuestDiagText t(size_t(count) * 128 + 256);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    bool first = true;
    // Starts `count` places before the end: with 1000 transitions and a count of 128 it lists 872
    // to 999. With fewer than `count` recorded it starts at 0, as the subtraction would wrap.
    for (uint64_t s = total > uint64_t(count) ? total - uint64_t(count) : 0; s < total; ++s) {
        LoadTransition e{};
        // An entry that can no longer be read is left out. The comma therefore depends on `first`
        // and not on the loop number.
        if (!load_transition_get(s, &e)) continue;
        t.put("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
              first ? "" : ",", (unsigned long long)s, e.frame, e.host_ms, unsigned(e.data_read_active),
              unsigned(e.load_in_progress), unsigned(e.load_accel_active), unsigned(e.reads));
        first = false;
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

// ---- BIOS-call and kernel commands ----

void dbg_cmd_guest_tty_dump(int32_t id, const char* line) {
    long long n = json_get_int(line, "tail", 4096);
    // A tail of 0 is a valid request for the total alone: no buffer is allocated, and the snapshot
    // is called with null just to fill in `total`.
    if (n < 0) n = 0;
    if (n > PSX_GUEST_TTY_RING_SIZE) n = PSX_GUEST_TTY_RING_SIZE;
    char* bytes = n > 0 ? static_cast<char*>(std::malloc(size_t(n))) : nullptr;
    if (n > 0 && !bytes) {
        send_error(id, "oom");
        return;
    }
    uint64_t total = 0;
    const size_t got = n > 0 ? psx_guest_tty_snapshot(bytes, size_t(n), &total) : 0;
    if (n == 0) psx_guest_tty_snapshot(nullptr, 0, &total);
    // Two hex digits for each byte actually copied, plus room for the head and the closing
    // characters.
    GuestDiagText t(got * 2 + 160);
    if (!t.ok()) {
        std::free(bytes);
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, (unsigned long long)total,
          (unsigned long long)got);
    // Hex because guest output may hold bytes that are not valid in a JSON string. The cast to
    // unsigned char matters where char is signed: byte 0xFF would otherwise print as ffffffff.
    for (size_t i = 0; i < got; ++i) t.put("%02x", unsigned(static_cast<unsigned char>(bytes[i])));
    t.put("\"}");
    std::free(bytes);
    debug_server_send_line(t.c_str());
}

void dbg_cmd_bios_info(int32_t id, const char*) {
    const PsxBiosImage& im = psx_bios_image;
    // Without an active backend the descriptor holds no texts: both are empty.
    char image_id[128], sha[160];
    json_escape(im.image_id ? im.image_id : "", image_id, sizeof image_id);
    json_escape(psx_bios_interp_image_sha256(&im), sha, sizeof sha);
    // Summed from the BIOS in memory, while `crc32` and `image_wordsum` come from the descriptor.
    // `match` compares the two word sums only.
    const uint32_t loaded = memory_get_bios_checksum();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":"
                          "\"0x%X\",\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":"
                          "\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}",
                          id, image_id, sha, im.crc32, im.size, im.bundled ? 1 : 0, im.kbless_ram_lo,
                          im.kbless_ram_hi, im.kbless_rom_off, im.shell_entry_phys, im.deliver_event_ret,
                          im.image_wordsum, loaded, im.image_wordsum == loaded ? 1 : 0);
}

void dbg_cmd_kernel_bless(int32_t id, const char*) {
    uint64_t s[8] = {};
    // The eight counters have no names in the array, so the order of the reply's fields must
    // follow the order in which this call fills it.
    psx_kernel_bless_stats(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":"
                          "%llu,\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2],
                          (unsigned long long)s[3], (unsigned long long)s[4], (unsigned long long)s[5],
                          (unsigned long long)s[6], (unsigned long long)s[7]);
}

void dbg_cmd_hle_dump(int32_t id, const char* line) {
    const uint64_t total = psx_hle_ring_seq();
    const long long tail = json_get_int(line, "tail", 0);
    // The status reply is the default because a full dump can reach megabytes.
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                              psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
        return;
    }
    const uint64_t want = uint64_t(tail) > PSX_HLE_RING_SIZE ? uint64_t(PSX_HLE_RING_SIZE) : uint64_t(tail);
    // Taking the smaller of `want` and the total keeps the subtraction from wrapping: 100 records
    // and a want of 64 start at 36, and 10 records start at 0.
    uint64_t start = total - (want < total ? want : total);
    const long long since = json_get_int(line, "since", -1);
    if (since >= 0) {
        // `since` replaces the start worked out from `tail`, so the reply may hold more than
        // `tail` records. A number already overwritten is raised to the oldest one the ring still
        // has.
        start = uint64_t(since) & 0x7FFFFFFFull;
        if (total > PSX_HLE_RING_SIZE && start < total - PSX_HLE_RING_SIZE) start = total - PSX_HLE_RING_SIZE;
    }
    const long long fn = json_get_int(line, "fn", -1);
    const long long route = json_get_int(line, "route", -1);
    constexpr size_t kCap = 8u << 20;
    GuestDiagText t(kCap);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t s = start; s < total; ++s) {
        const PsxHleRecord* r = psx_hle_ring_entry(s);
        // A filter left out is -1 and lets each record through. Records are filtered before the
        // size test, so skipped ones do not use up the reply.
        if (!r || (fn >= 0 && r->fn != uint32_t(fn)) || (route >= 0 && r->route != uint32_t(route))) continue;
        // The limit is the 8 MiB buffer less 512 bytes, enough for one more record, about 310
        // characters at its longest, and the closing text. Records run oldest first, so a
        // truncated reply lacks the newest, and a client can go on from there with `since`.
        if (t.size() > 8388096) {
            truncated = 1;
            break;
        }
        t.put("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
              "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
              first ? "" : ",", (unsigned long long)r->seq, (unsigned long long)r->cycle,
              (unsigned long long)r->cycle_last, r->vec, r->fn, r->a0, r->a1, r->a2, r->a3, r->ra, r->v0, r->repeat,
              r->tcb, unsigned(r->exc), unsigned(r->route));
        first = false;
    }
    t.put("],\"truncated\":%d}", truncated);
    debug_server_send_line(t.c_str());
}

namespace {

// Puts the word together from single bytes, lowest address first, as the guest is little-endian.
// This also works for an address that is not a multiple of 4.
uint32_t gd_guest_word(uint32_t address) {
    return psx_read_byte(address) | (psx_read_byte(address + 1) << 8) | (psx_read_byte(address + 2) << 16) |
           (psx_read_byte(address + 3) << 24);
}

}  // namespace

uint32_t dbg_evcb_entry_count(uint32_t total_bytes) {
    // The division drops a partial entry: 55 bytes give 1, 56 give 2 and 27 give none. The cap of
    // 32 bounds the work and the reply when the guest word holds garbage, so 2000 bytes give 32
    // and not 71.
    const uint32_t n = total_bytes / 28;
    return n < 32 ? n : 32;
}

void dbg_cmd_evcb_snapshot(int32_t id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_error(id, "no cpu ptr");
        return;
    }
    // The kernel keeps the table's address at 0x120 and its length in bytes at 0x124. Both are
    // guest data and may be anything before the kernel has set them up, hence the cap on the count
    // and the bounds test in the loop.
    const uint32_t base = gd_guest_word(0x120);
    const uint32_t bytes = gd_guest_word(0x124);
    const uint32_t counter = gd_guest_word(0x7514);
    const uint32_t flag_a = psx_read_byte(0x755A);
    const uint32_t flag_c = gd_guest_word(0x75C0);
    const uint32_t count = dbg_evcb_entry_count(bytes);
    GuestDiagText t(32 * 200 + 1024);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"snapshot\":{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":"
          "\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
          id, 18446744073709551615ull, 18446744073709551615ull, base, bytes, count, cpu->gpr[4], cpu->gpr[5],
          cpu->gpr[2], counter, flag_a, flag_c, uint32_t(debug_frames()));
    const uint32_t ram_end = g_psx_ram_size;
    // Masking removes the segment bits, so a table at 0x8000E028 or its uncached alias 0xA000E028
    // gives the same RAM offset, 0xE028.
    const uint32_t off0 = base & g_psx_ram_mask & 0x7FFFFF;
    for (uint32_t i = 0; bytes > 27 && i < count; ++i) {
        if (i > 0 && bytes <= 55) break;
        uint32_t w[5] = {};
        const uint32_t off = off0 + 28 * i;
        // The whole 28-byte entry must lie in RAM, though only its first five words are copied. An
        // entry that does not fit is still listed, with zeros, so the list keeps the length given
        // in `entry_count`.
        if (off + 28 <= ram_end && g_psx_ram)
            for (int k = 0; k < 5; ++k) std::memcpy(&w[k], g_psx_ram + off + 4 * k, 4);
        t.put("%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"specifier\":\"0x%08X\",\"mode\":\"0x%08X\","
              "\"fhandler\":\"0x%08X\"}",
              i ? "," : "", i, w[0], w[1], w[2], w[3], w[4]);
    }
    t.put("]}}");
    debug_server_send_line(t.c_str());
}

// The EvCB walk ring, the call-focus ring and the function entry and exit
// rings have no recorder in this build, so nothing is allocated for them
// (the call-focus ring alone would take 208 MiB): their commands answer the
// empty shapes.
void dbg_cmd_evcb_walk_dump(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,"
                          "\"snapshots\":[]}",
                          id);
}

void dbg_cmd_evcb_walk_stats(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
                          "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}",
                          id);
}

void dbg_cmd_call_focus_dump(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,"
                          "\"entries\":[],\"emitted\":0}",
                          id);
}

void dbg_cmd_call_focus_stats(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}",
                          id);
}

// Answers ok so that a client's reset step succeeds although there is nothing to clear.
void dbg_cmd_call_focus_reset(int32_t id, const char*) { send_ok(id); }

void dbg_cmd_a0_history(int32_t id, const char*) {
    GuestDiagText t(64 * 1024);
    if (!t.ok()) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
        return;
    }
    const uint32_t count = gpu_get_a0_count();
    t.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", id, count);
    // Stops 500 bytes short of the 64 KiB buffer. An upload takes at most 405 characters, so the
    // last one and the closing brackets still fit. `count` is the history's full length, so fewer
    // rows than that mean the reply was cut.
    for (uint32_t i = 0; i < count && t.size() < 65036; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        int32_t words = 0;
        uint32_t stk[10] = {};
        // One upload is spread over three getters, which must be given the same index. The values
        // start at zero, so a field a getter leaves unset prints as 0.
        gpu_get_a0_history(int32_t(i), &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(int32_t(i), &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(int32_t(i), &s2, &a0, &a1, &frame);
        // Position and size are shown as signed 16-bit numbers: a stored 0xFFFF prints as -1.
        t.put("%s{\"i\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
              "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":"
              "\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
              i ? "," : "", i, int(int16_t(x)), int(int16_t(y)), int(int16_t(w)), int(int16_t(h)), fw0, fw1, words,
              func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; ++k) t.put("%s\"0x%08X\"", k ? "," : "", stk[k]);
        t.put("]}");
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}

void dbg_cmd_c0_history(int32_t id, const char*) {
    GuestDiagText t(64 * 1024);
    if (!t.ok()) {
        send_error(id, "oom");
        return;
    }
    const uint32_t count = gpu_get_c0_count();
    t.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%llu,\"reads\":[", id, count,
          (unsigned long long)gpu_get_c0_total());
    // The margin is 300 bytes here because a read has no stack words and stays below 200
    // characters. As with the uploads, a list shorter than `count` means the buffer filled up.
    for (uint32_t i = 0; i < count && t.size() < 65236; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
        int32_t reads = 0;
        gpu_get_c0_history(int32_t(i), &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        // The frame comes from its own getter, called with the same index as the rest of the
        // record.
        t.put("%s{\"i\":%u,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
              i ? "," : "", i, gpu_get_c0_frame(int32_t(i)), int(int16_t(x)), int(int16_t(y)), int(int16_t(w)),
              int(int16_t(h)), func, sp, s1, fw0, fw1, reads);
    }
    t.put("]}");
    debug_server_send_line(t.c_str());
}
