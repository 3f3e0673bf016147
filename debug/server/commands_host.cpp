// Host control over the debug protocol: keyboard, gamepad-button and mouse
// events pushed into the host's event queue (they act when the frame work
// drains it), the host pause, the runtime menu and its disc tray, the menu
// host's view, the launch timings, the online-play state and the game
// options. The host's own input and menu-host calls live above the debug
// layer: they are weak references here, present whenever the host is linked
// in (a build without them answers "ok":false).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config/settings/game_options.h"
#include "core/diag/launch_timing.h"
#include "debug/server/commands.h"
#include "debug/server/reply.h"
#include "menu/disc_tray.h"
#include "menu/runtime_menu.h"
#include "mods/netplay/netplay_interface.h"
#include "platform/host_frame_services.h"
#include "platform/input/host_input.h"

extern "C" {
int psx_debug_push_host_key(const char* name, int down, uint16_t modifiers) __attribute__((weak));
int psx_debug_push_host_button(const char* name, int down) __attribute__((weak));
int psx_debug_push_host_mouse(int wheel, float x, float y) __attribute__((weak));
int psx_debug_menu_host_json(char* buf, size_t size) __attribute__((weak));
// Every option of the table with its built-in default, the value the run
// holds and the value the launcher's settings pages show: a JSON array.
const char* psx_debug_options_json(void) __attribute__((weak));
}

namespace {

// Events go to a window's queue: a headless run has none to act on them, so
// every injection answers false there rather than queueing into nothing.
bool host_cmd_window_present() { return fennrel::platform::host_window_present(); }

// A press then a release when "down" is absent or negative (the release only
// when the press was queued), else the one event asked for.
template <typename Push>
bool host_cmd_press_release(long long down, Push push) {
    if (down >= 0) return push(down != 0 ? 1 : 0) > 0;
    if (push(1) <= 0) return false;
    return push(0) > 0;
}

constexpr size_t kLaunchRecordBytes = 184;
constexpr size_t kLaunchEntryBytes = 1536;

}  // namespace

void dbg_cmd_host_key(int32_t id, const char* line) {
    char name[64] = {};
    const bool have = json_get_text(line, "name", name, sizeof name) != nullptr;
    const long long down = json_get_int(line, "down", -1);
    const uint16_t mod = uint16_t(json_get_int(line, "mod", 0) & 0xFFFF);
    bool ok = false;
    if (have && psx_debug_push_host_key && host_cmd_window_present())
        ok = host_cmd_press_release(down, [&](int d) { return psx_debug_push_host_key(name, d, mod); });
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

void dbg_cmd_host_button(int32_t id, const char* line) {
    char name[64] = {};
    const bool have = json_get_text(line, "name", name, sizeof name) != nullptr;
    const long long down = json_get_int(line, "down", -1);
    bool ok = false;
    if (have && psx_debug_push_host_button && host_cmd_window_present())
        ok = host_cmd_press_release(down, [&](int d) { return psx_debug_push_host_button(name, d); });
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

void dbg_cmd_host_mouse(int32_t id, const char* line) {
    const long long x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    const long long wheel = json_get_int(line, "wheel", 0);
    bool ok = false;
    if (psx_debug_push_host_mouse && host_cmd_window_present())
        ok = psx_debug_push_host_mouse(int(wheel), float(x), float(y)) > 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

// While a pause is held the host's pause loop keeps serving requests, so a
// tool that pushed one can pop it again.
void dbg_cmd_host_pause(int32_t id, const char* line) {
    const long long on = json_get_int(line, "on", -1);
    bool ok = true;
    if (on == 1) ok = psx_host_pause_push("debug");
    else if (on == 0 && psx_host_pause_depth() > 0) psx_host_pause_pop();
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", psx_host_pause_depth());
}

// The developer toggles are not built into this program: keys 0..9, 110,
// 111 and 112 answer that, any other key toggles nothing.
void dbg_cmd_debug_key(int32_t id, const char* line) {
    const long long key = json_get_int(line, "key", -1);
    const bool known = (key >= 0 && key <= 9) || key == 110 || key == 111 || key == 112;
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"%s\"}", id,
                          known ? "unavailable (debug tools not built)" : "");
}

void dbg_cmd_menu_host(int32_t id, const char*) {
    char body[768] = {};
    const int n = psx_debug_menu_host_json ? psx_debug_menu_host_json(body, sizeof body) : 0;
    if (n > 0 && size_t(n) < sizeof body) debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
    else send_ok(id);
}

void dbg_cmd_options(int32_t id, const char*) {
    const char* body = psx_debug_options_json ? psx_debug_options_json() : nullptr;
    if (body && *body) debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"options\":%s}", id, body);
    else debug_server_send_fmt("{\"id\":%d,\"ok\":false}", id);
}

void dbg_cmd_runtime_menu(int32_t id, const char* line) {
    char op[32] = {};
    const bool have = json_get_text(line, "op", op, sizeof op) != nullptr;
    bool ok = true;
    if (!have || std::strcmp(op, "status") == 0) {
    } else if (std::strcmp(op, "open") == 0) {
        ok = psx_runtime_menu_open() != 0;
    } else if (std::strncmp(op, "close", 5) == 0) {
        psx_runtime_menu_close();
    } else if (std::strcmp(op, "select") == 0) {
        ok = psx_runtime_menu_select_disc(int(json_get_int(line, "n", 0))) != 0;
    } else if (std::strcmp(op, "insert") == 0) {
        ok = psx_runtime_menu_insert() != 0;
    } else if (std::strncmp(op, "input", 5) == 0) {
        const long long b = json_get_int(line, "button", -1);
        if (b >= 0 && b <= 6) psx_runtime_menu_input(int(b), 0);
    } else {
        ok = false;
    }
    const DiscTrayLogRecord* log = nullptr;
    const uint64_t events = psx_disc_tray_log(&log);
    const int32_t last = events && log ? log[(events - 1) % DISC_TRAY_LOG_SIZE].result : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                          "\"last_result\":%d}",
                          id, ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false",
                          psx_runtime_menu_selected_disc(), int(psx_disc_tray_mounted_disc()),
                          static_cast<unsigned long long>(events), int(last));
}

void dbg_cmd_host_launch_timings(int32_t id, const char* line) {
    long long want = json_get_int(line, "count", 256);
    if (want < 1) want = 1;
    if (want > 256) want = 256;
    const size_t count = size_t(want);
    static_assert(sizeof(FennrelV4::HostLaunchTimingRecord) <= kLaunchRecordBytes, "launch record size");
    std::unique_ptr<FennrelV4::HostLaunchTimingRecord[]> recs(new (std::nothrow) FennrelV4::HostLaunchTimingRecord[count]);
    uint64_t written = 0, overwritten = 0;
    const size_t n = recs ? host_launch_timing_snapshot(recs.get(), count, &written, &overwritten) : 0;
    const size_t cap = n * kLaunchEntryBytes + 512;
    std::unique_ptr<char[]> out(recs ? new (std::nothrow) char[cap] : nullptr);
    if (!out) return send_error(id, "alloc failed");
    size_t pos = size_t(std::snprintf(out.get(), cap,
                                      "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                                      "\"capacity\":256,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                                      id, static_cast<unsigned long long>(written),
                                      static_cast<unsigned long long>(written > 256 ? written - 256 : 0)));
    for (size_t i = 0; i < n && pos < cap; ++i) {
        const FennrelV4::HostLaunchTimingRecord& r = recs[i];
        char package[384], feature[384];
        json_escape(r.label, package, sizeof package);
        json_escape(r.detail, feature, sizeof feature);
        pos += size_t(std::snprintf(out.get() + pos, cap - pos,
                                    "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\","
                                    "\"start_us\":%lld,\"duration_us\":%lld,\"ok\":%u,\"package\":\"%s\","
                                    "\"feature\":\"%s\",\"labels_truncated\":%u}",
                                    i ? "," : "", static_cast<unsigned long long>(r.sequence),
                                    static_cast<unsigned long long>(r.id),
                                    static_cast<unsigned long long>(r.parent_id),
                                    FennrelV4::host_launch_timing_stage_name(r.stage), static_cast<long long>(r.start_us),
                                    static_cast<long long>(r.duration_us), (r.flags >> 1) & 1u, package, feature,
                                    r.flags & 1u));
    }
    if (pos < cap) std::snprintf(out.get() + pos, cap - pos, "]}");
    debug_server_send_line(out.get());
}

void dbg_cmd_netplay_status(int32_t id, const char*) {
    char arch[32] = "off", stall[64] = "off";
    int max_players = 0, players = 0, tick = 0, lead = 0, desync_tick = 0, local = 0, remote = 0;
    if (!psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players)) std::snprintf(arch, sizeof arch, "off");
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    if (!stall[0]) std::snprintf(stall, sizeof stall, "off");
    const int desync = psx_netplay_input_desync(&desync_tick, &local, &remote);
    char a[64], s[128];
    json_escape(arch, a, sizeof a);
    json_escape(stall, s, sizeof s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                          "\"max_players\":%d,\"players\":%d,\"tick\":%d,\"resolved_through\":%u,\"stall\":\"%s\","
                          "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%d,\"local_hash\":%u,\"remote_hash\":%u}",
                          id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), a,
                          max_players, players, tick, unsigned(psx_netplay_resolved_through()), s, lead, desync,
                          desync_tick, unsigned(local), unsigned(remote));
}

void dbg_cmd_game_options(int32_t id, const char*) {
    char body[3072];
    const size_t n = FennrelV4::game_options_debug_json(body, sizeof body);
    if (n < sizeof body) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, n ? body : "{}");
    // A report longer than the buffer would arrive cut (and no longer JSON):
    // it is written again into a buffer of its whole length.
    std::unique_ptr<char[]> big(new (std::nothrow) char[n + 1]);
    if (!big) return send_error(id, "alloc failed");
    FennrelV4::game_options_debug_json(big.get(), n + 1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, big.get());
}
