// Device and machine state in one reply each (the GPU, the serial port, the
// snapshot safe point), the GP1 trace, and the execution watches on guest
// calls: the call-return window the interpreter records into and the
// instruction freeze counted at dirty-RAM dispatches.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/memory.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/diag_rings.h"
#include "core/dispatch/callret.h"
#include "core/hooks.h"
#include "core/irq/interrupts.h"
#include "debug/server/commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"
#include "gpu/ws_census.h"
#include "input/sio.h"
#include "mods/mod_runtime_services.h"


extern "C" {
// The instruction freeze: the nth dispatch to the freeze address freezes
// the instruction log and the function trace and keeps the CPU's state.
uint32_t g_insn_freeze_addr = 0;
// The hit number that freezes. The test is count >= nth, so 0 and 1 both freeze on the first hit;
// with 3, two hits pass and the third freezes.
uint32_t g_insn_freeze_nth = 0;
// Hits of g_insn_freeze_addr since the last insn_freeze command. It stands still while the log is
// frozen, so after a freeze it shows the hit that was reached.
uint32_t g_insn_freeze_count = 0;
// A second trigger beside the counted address: the first dispatch to it freezes at once. It is
// stored as the request gave it and masked only when compared; 0 means off.
uint32_t g_insn_freeze_on_target = 0;
// Set to 1 when a freeze fills the g_freeze_snap words below. While it is 0 they hold leftovers or
// zeros, so a reader has to look at this flag first.
uint32_t g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0;
uint32_t g_freeze_snap_insn = 0;
uint32_t g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};
}

namespace {

// The index is the MIPS register number, so the order has to match CPUState's gpr array: put_regs
// pairs kRegName[i] with gpr[i], which makes entry 29 sp and entry 31 ra.
const char* const kRegName[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                  "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                  "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

bool g_freeze_armed = false;  // an address to count is set

// Reads a guest word and gives 0 when the address cannot be read, so a 0 in a snapshot can mean
// either a zero word or an unreadable one.
uint32_t peek(uint32_t address) {
    uint32_t v = 0;
    return psx_peek_word(address, &v) ? v : 0;
}

// The kernel's current thread: the process block's first word.
uint32_t current_tcb() {
    // Two reads in a row: the word at 0x80000108 is a pointer to the process block, and the word
    // it points to is the thread. A zero pointer stops after the first read and gives 0.
    const uint32_t pcb = peek(0x80000108u);
    return pcb ? peek(pcb) : 0;
}

}  // namespace

// ---- The instruction freeze (the dispatch watch) ----

// Counting needs the dispatch watch only until the log freezes.
bool dbg_insn_freeze_armed(void) {
    // Either trigger is enough. The freeze itself turns the answer to false, and both arming
    // commands clear g_insn_log_frozen before they ask, since the answer decides whether they
    // raise g_debug_dispatch_watch.
    return (g_freeze_armed || g_insn_freeze_on_target != 0) && !g_insn_log_frozen;
}

// Takes one dispatch target, updates the hit count and, on a trigger, stops the log and keeps pc,
// instruction word, thread and registers. Everything is copied by value here, because the guest
// runs on and changes its registers and memory before a tool asks for the snapshot.
void dbg_insn_freeze_observe(uint32_t target, CPUState* cpu) {
    // Dropping the top three bits makes the mirrored segments compare equal: 0x80012340 and
    // 0xA0012340 both become 0x00012340. The stored freeze address has been masked the same way.
    const uint32_t t = target & 0x1FFFFFFFu;
    bool freeze = false;
    if (g_freeze_armed && t == g_insn_freeze_addr && !g_insn_log_frozen) {
        ++g_insn_freeze_count;
        freeze = g_insn_freeze_count >= g_insn_freeze_nth;
    }
    // This trigger does not depend on the counted one. When both name the same address, the hit is
    // counted above and the freeze still happens on this first dispatch, whatever nth says.
    if (g_insn_freeze_on_target && !g_insn_log_frozen && t == (g_insn_freeze_on_target & 0x1FFFFFFFu)) freeze = true;
    if (!freeze) return;
    // From here on both tests above fail, so later dispatches cannot overwrite the snapshot until
    // a command clears the flag again.
    g_insn_log_frozen = 1;
    g_freeze_snap_valid = 1;
    // The unmasked target is kept, so the snapshot shows which memory segment the guest was
    // running from.
    g_freeze_snap_pc = target;
    g_freeze_snap_insn = peek(target);
    g_freeze_snap_tcb = current_tcb();
    // Without a CPU state the registers read as 0 while the rest of the snapshot stays valid.
    for (int i = 0; i < 32; ++i) g_freeze_snap_gpr[i] = cpu ? cpu->gpr[i] : 0;
}

// Drops both triggers, the count and the validity of the snapshot. The log's frozen flag, the
// dispatch watch and the old snapshot words are left as they are.
void dbg_insn_freeze_reset(void) {
    g_freeze_armed = false;
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = g_insn_freeze_on_target = 0;
    g_freeze_snap_valid = 0;
}

namespace {

// Appends the 32 registers as JSON members at *pos and moves *pos on. The caller writes the braces
// around them.
void put_regs(char* buf, size_t size, size_t* pos, const uint32_t* gpr) {
    for (int i = 0; i < 32 && *pos < size; ++i) {
        const int n = std::snprintf(buf + *pos, size - *pos, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegName[i], gpr[i]);
        // snprintf returns the length it wanted, not what it wrote. With 10 bytes left and an
        // 18-byte entry, adding 18 would put *pos past the buffer and make size - *pos wrap, so
        // *pos stops at size - 1, on the terminator.
        if (n > 0) *pos = size_t(n) < size - *pos ? *pos + size_t(n) : size - 1;
    }
}

}  // namespace

// Arms the counted trigger. Without "addr" the former address is kept and its count starts again,
// so a tool can repeat a watch; an address of 0 turns this trigger off but leaves the target
// trigger alone.
void dbg_cmd_insn_freeze(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (json_get_hex(line, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    const long long nth = json_get_int(line, "nth", 1);
    g_insn_freeze_nth = uint32_t(nth);
    g_insn_freeze_count = 0;
    // This has to come before the dbg_insn_freeze_armed() call below: with the flag still set it
    // would answer false and the dispatch watch would not be raised.
    g_insn_log_frozen = 0;
    g_freeze_armed = g_insn_freeze_addr != 0;
    if (dbg_insn_freeze_armed()) g_debug_dispatch_watch = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

// Only reads. "count" may stay below "nth" on a frozen log when the target trigger, which does not
// count, caused the freeze.
void dbg_cmd_insn_freeze_status(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}"
        "\n",
        id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
        static_cast<unsigned long long>(g_dirty_ram_insn_log_seq));
}

// Sets the uncounted trigger; 0 turns it off and a missing "target" keeps the former one. The
// counted address stays armed beside it with its count unchanged, so either of them may cause the
// next freeze.
void dbg_cmd_insn_freeze_target(int32_t id, const char* line) {
    uint32_t target = 0;
    if (json_get_hex(line, "target", &target)) g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // The log runs again, so the snapshot of the previous freeze no longer belongs to it.
    g_freeze_snap_valid = 0;
    if (dbg_insn_freeze_armed()) g_debug_dispatch_watch = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void dbg_cmd_insn_freeze_snapshot(int32_t id, const char*) {
    // The registers need at most 577 bytes (19 for zero, 18 for each of the other 31 with its
    // comma), so together with the short header the reply stays well inside the buffer.
    char buf[2048];
    size_t pos = size_t(std::snprintf(buf, sizeof buf,
                                      "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                                      "\"tcb\":\"0x%08X\",\"target\":\"0x%08X\",\"regs\":{",
                                      id, int(g_freeze_snap_valid), g_freeze_snap_pc, g_freeze_snap_insn,
                                      g_freeze_snap_tcb, g_insn_freeze_on_target));
    put_regs(buf, sizeof buf, &pos, g_freeze_snap_gpr);
    std::snprintf(buf + pos, sizeof buf - pos, "}}\n");
    debug_server_send_line(buf);
}

// ---- The call-return watch ----

void dbg_cmd_callret_watch(int32_t id, const char* line) {
    // One command with several forms, tested in this order: disarm, then lo with hi to arm, then
    // lo alone, and with none of them a dump of the recorded calls. A true disarm therefore wins
    // over a window in the same request.
    int disarm = 0;
    if (json_get_flag(line, "disarm", &disarm) < 0) return;  // refused naming the field; the window stands
    if (disarm) {
        callret_set_window(0, 0);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
        return;
    }
    uint32_t lo = 0, hi = 0;
    if (json_get_hex(line, "lo", &lo)) {
        if (json_get_hex(line, "hi", &hi)) {
            callret_set_window(lo, hi);
            // The window is kept as given even when empty, so the reply
            // shows what was asked.
            g_callret_lo = lo;
            g_callret_hi = hi;
            // The recorder's count starts again with the window. The dump takes the smaller of
            // this count and the ring size, so records of an earlier window can no longer be
            // listed.
            g_callret_seq = 0;
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo,
                                  hi, callret_armed() ? "true" : "false",
                                  callret_armed() ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
            return;
        }
        // A nonzero lo alone is a half-given window and is refused with the window in force shown.
        // A zero lo alone is the older way to disarm and goes on below.
        if (lo != 0) {
            debug_server_send_fmt(
                "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
                id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
            return;
        }
        callret_set_window(0, 0);
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
            "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
            id);
        return;
    }
    // The count is read once, so the number of records, their first index and the reported total
    // agree with each other.
    const uint64_t total = g_callret_seq;
    const uint64_t ring = PSX_CALLRET_RING_SIZE;
    // The ring keeps the newest records only. With 5 recorded, the loop starts at index 0; with
    // the ring size plus 10, it starts at index 10, the oldest one still held.
    const uint32_t n = uint32_t(total < ring ? total : ring);
    // 512 bytes for each record, which holds one even with its numbers at their widest, and 512
    // more for the header and the closing brackets.
    const size_t cap = size_t(n) * 512 + 512;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        send_error(id, "oom");
        return;
    }
    size_t pos = size_t(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                                "\"total\":%llu,\"entries\":[",
                                      id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi,
                                      static_cast<unsigned long long>(total)));
    // The bound means that a record is started only with more than 600 bytes free (n * 512 + 512
    // less a pos below n * 512 - 88), so the record and the closing brackets both fit.
    for (uint32_t i = 0; i < n && pos + 88 < size_t(n) * 512; ++i) {
        PsxCallRetRecord r{};
        if (!callret_get(total - n + i, &r)) continue;
        const int w = std::snprintf(
            buf + pos, cap - pos,
            "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
            "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
            "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
            "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            i ? "," : "", static_cast<unsigned long long>(r.cycle), r.frame, r.call_pc, r.target, r.outcome,
            r.sp_before, r.ra_before, r.s0_before, r.s3_before, r.pc_after, r.ra_after, r.sp_after, r.s0_after,
            r.s3_after, r.v0_after, r.bail, r.rfe, r.escape, r.in_exception, r.static_dispatches, r.blocks,
            r.deliveries, r.last_func);
        if (w > 0) pos = size_t(w) < cap - pos ? pos + size_t(w) : cap - 1;
    }
    std::snprintf(buf + pos, cap - pos, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

// ---- GPU ----

void dbg_cmd_gpu_state(int32_t id, const char*) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const uint32_t gpustat = gpu_read_gpustat();
    int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    int32_t area[6] = {};
    // The first four values are the edges of the drawing area and are printed unsigned; the last
    // two are the drawing offset, which may be negative and is printed signed.
    gpu_get_draw_area(area);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    const int crop = gpu_depth24_crop_to_picture();
    const int32_t rgb_limit = gpu_depth24_rgb_limit(d.display_x, d.width);
    const unsigned long long writes = gpu_get_gp0_count();
    int32_t split_active = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split_active, &left_age, &right_age);
    WsDebugRecord w{};
    gpu_ws_get_debug(&w);
    using ull = unsigned long long;
    // The widescreen record in its printed order: squash as (den, num),
    // bg2d_generations before cur_frame, last_short after right_pct.
    char ws[2048];
    // Builds a fragment, the "ws" key with its object, which the reply below inserts through its
    // last %s. Arguments and format are matched by position alone, so a new field has to be added
    // at the same place in both, and 64-bit counters need the ull cast for %llu.
    std::snprintf(
        ws, sizeof ws,
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
        "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,"
        "\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,"
        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
        "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},"
        "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},"
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%d,\"rects\":%d,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,"
        "\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%d,\"evaluations\":%llu,"
        "\"short_frames\":%llu}}",
        w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash[0],
        w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0],
        w.view_padding[1], w.bg2d_generations, ull(w.cur_frame), w.last_tag_frame, w.last_3d_frame, w.gte_verts,
        w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui_configured, w.auto_ui_in_place,
        w.auto_ui_dense, w.auto_ui_ot_rank, ull(w.auto_ui_candidates), ull(w.auto_ui_transforms),
        ull(w.aspect_cone[0]), ull(w.aspect_cone[1]), ull(w.aspect_cone[2]), ull(w.aspect_cone[3]),
        ull(w.aspect_cone[4]), ull(w.aspect_cone[5]), ull(w.aspect_cone[6]), ull(w.aspect_cone[7]),
        w.aspect_cone_queue_highwater[0], w.aspect_cone_queue_highwater[1], w.aspect_cone_queue_highwater[2],
        ull(w.terrain_angle_calls), ull(w.terrain_angle_identity_43), w.terrain_angle_max_vanilla,
        w.terrain_angle_max_widened, w.backdrop_veto, w.backdrop_eval_frame, w.backdrop_rects, w.backdrop_full,
        w.backdrop_short, w.backdrop_x[0], w.backdrop_x[1], w.backdrop_reveal, w.backdrop_canon_pct,
        w.backdrop_left_pct, w.backdrop_right_pct, w.backdrop_last_short, ull(w.backdrop_evaluations),
        ull(w.backdrop_short_frames));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"screen_height\":%u,\"screen_origin_y\":%u,\"d24_crop\":%d,\"d24_rgb_limit\":%u,\"depth\":%d,\"depth24\":%d,"
        "\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\","
        "\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
        "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},%s}",
        id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, unsigned(d.screen_height),
        unsigned(d.screen_origin_y), crop, unsigned(rgb_limit), d.depth24 ? 24 : 15, d.depth24, d.disabled,
        unsigned(x1), unsigned(x2), unsigned(y1), unsigned(y2), unsigned(hres1), unsigned(hres2), gpustat, writes,
        static_cast<unsigned long long>(nop), static_cast<unsigned long long>(fill),
        static_cast<unsigned long long>(draw), static_cast<unsigned long long>(env),
        static_cast<unsigned long long>(copy), unsigned(area[0]), unsigned(area[1]), unsigned(area[2]),
        unsigned(area[3]), area[4], area[5], split_active, left_age, right_age, ws);
}

// ---- Serial port ----

// The widescreen primitive census: "action" "on" or "off" switches it;
// otherwise the records of frames "start" to "end" go to the CSV file "out"
// (inside the debug folder).
void dbg_cmd_ws_census(int32_t id, const char* line) {
    // An "action" is handled first and ends the command, so a request holding both an action and a
    // frame range writes no file.
    char action[16];
    if (json_get_text(line, "action", action, sizeof action)) {
        const bool on = std::strcmp(action, "on") == 0;
        if (!on && std::strcmp(action, "off") != 0) {
            send_error(id, "missing start/end (or action on|off)");
            return;
        }
        gpu_ws_census_set(on ? 1 : 0);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, gpu_ws_census_enabled(),
                              static_cast<unsigned long long>(gpu_ws_census_seq()));
        return;
    }
    const long long start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    // -1 stands for a missing bound. Values above 32 bits are refused because the casts below
    // would wrap them: 0x100000000 would become frame 0 and dump the wrong range.
    if (start < 0 || end < 0 || start > 0xFFFFFFFFLL || end > 0xFFFFFFFFLL) {
        send_error(id, "missing start/end (or action on|off)");
        return;
    }
    char requested[256];
    std::string path;
    if (!debug_out_path(json_get_text(line, "out", requested, sizeof requested), "psx_census.csv", &path)) {
        send_error(id, debug_out_refusal());
        return;
    }
    // Cleared first so that a failure is not explained with an error number left over from some
    // earlier call.
    errno = 0;
    const uint32_t rows = gpu_ws_census_dump(uint32_t(start), uint32_t(end), path.c_str());
    // All bits set marks a failed dump. 0 is a success with no records in the range.
    if (rows == 0xFFFFFFFFu) {
        send_error(id, ("census dump: " + debug_out_write_failure(path, errno)).c_str());
        return;
    }
    char escaped[600];
    // A quotation mark or backslash in the path would otherwise break the JSON reply.
    json_escape(path.c_str(), escaped, sizeof escaped);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%u,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
                          static_cast<unsigned long long>(gpu_ws_census_seq()));
}

void dbg_cmd_sio_state(int32_t id, const char*) {
    // The masks cut each register to its printed width, because %04X sets only a minimum and would
    // print higher bits as extra digits. The buttons are those of slot 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat() & 0xFFFFu, sio_peek_ctrl() & 0xFFFFu, sio_peek_rx_data() & 0xFFu,
        unsigned(sio_get_pad_buttons_slot(0)), sio_get_mc_probe_count(), sio_get_mc_ack_count(),
        sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(), sio_get_mc_last_caller(),
        sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl() & 0xFFFFu,
        sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx() & 0xFFFFu);
}

// ---- Snapshot safe point ----

void dbg_cmd_snapshot_status(int32_t id, const char*) {
    // Read once and used twice, so that the "safe" verdict is about the very pc shown in the
    // reply.
    const uint32_t pc = psx_irq_resume_context_snapshot_pc();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%d,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
        "\"safe\":%s}",
        id, psx_mod_function_entry_active(), psx_snapshot_host_call_depth(),
        int32_t(psx_irq_resume_context_snapshot_site()), pc,
        psx_irq_resume_context_snapshot_safe_at(pc) ? "true" : "false");
}
