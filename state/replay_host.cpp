/*
 * Joins the replay session to the running emulator: it decides whether a recording may start, asks
 * for anchor snapshots and loads them, turns console settings into text and back, and gathers RAM,
 * digests, card images and file names. State kept between calls lives in one process-wide Adapter
 * reached through ad(), which has no lock of its own. Anchor requests and loads report only
 * whether they were accepted; the matching take call collects the outcome later. The overlay pin
 * taken on those paths, or at a power-on start, stays held until the session is found idle.
 * Applying a replay's settings first saves the live ones, which the restore call puts back.
 */
#include "state/replay_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/bios/bios_hle.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/clock/idle_skip.h"
#include "core/cpu/cpu_state.h"
#include "core/diag/device_rings.h"
#include "gpu/gpu_device.h"
#include "mods/mod_session.h"
#include "mods/netplay/netplay_interface.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "present/osd_notice.h"
#include "native/overlay/overlay_loader.h"
#include "launcher/start_from.h"
#include "state/replay_identity.h"
#include "state/rewind.h"
#include "state/savestate_requests.h"
#include "state/savestate_slots.h"
#include "state/snapshot_polls.h"
#include "state/state_digest.h"

namespace {

// The -1 values mean the environment has not been consulted yet; the first use stores 0 or 1, and
// later changes to the variable have no effect. The strings also back the pointers that the
// getters below return, so such a pointer lasts only until its string is next assigned.
struct Adapter {
    int pin_switch = -1;  // PSX_REPLAY_NO_OVERLAY_PIN
    bool pin_held = false;
    // Settings text from before the last apply; empty means there is nothing to restore.
    std::string saved_settings;
    std::vector<uint8_t> ram_copy;
    int digests_off = -1, digest_parts = -1;
    int load_slot_set = -1;
    bool first_frame = false;
    bool boot_recording = false;
    std::string title;
    std::string export_dir;
    std::string serial;
};
// Never deleted, so the state stays usable while exit handlers and static destructors run.
Adapter& ad() {
    static Adapter* a = new Adapter();
    return *a;
}

// Only the exact text "1" counts; "true", "01" or an empty value reads as off.
bool env_is_1(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

bool pin_switched_off() {
    if (ad().pin_switch < 0) ad().pin_switch = env_is_1("PSX_REPLAY_NO_OVERLAY_PIN") ? 1 : 0;
    return ad().pin_switch == 1;
}

// Takes tier 0 of the overlay loader when it is free; false when that fails.
bool take_pin(bool* taken) {
    *taken = false;
    // Success without taking anything: *taken stays false, so a caller that fails later does not
    // release a pin an earlier call took.
    if (ad().pin_held || pin_switched_off()) return true;
    if (!overlay_loader_tier_hold(0)) return false;
    ad().pin_held = *taken = true;
    return true;
}
// Checks the flag first, so each release answers one successful hold and repeated calls do
// nothing.
void drop_pin() {
    if (!ad().pin_held) return;
    overlay_loader_tier_release(0);
    ad().pin_held = false;
}


void append_difference(std::string& list, const std::string& key) {
    if (!list.empty()) list += ", ";
    list += key;
}

}  // namespace

extern "C" {

void replay_host_osd(const char* text, int milliseconds) {
    std::printf("replay_osd: %s\n", text ? text : "");
    std::fflush(stdout);
    host_osd_push(text, milliseconds);
}

// The first obstacle found gives the reason, even when several apply. Returns 1 with the reason
// untouched when recording may start; a null or zero-sized reason is accepted.
int replay_host_can_record(char* reason, size_t size) {
    auto refuse = [&](const char* why) {
        if (reason && size) std::snprintf(reason, size, "%s", why);
        return 0;
    };
    if (psx_netplay_active()) return refuse("netplay is active");
    if (input_route_session_recording()) return refuse("a route is recording");
    // The boot recording flag lifts this check alone; a route that is itself recording is still
    // refused above.
    if (input_route_session_owns_ports() && !ad().boot_recording) return refuse("an input route is playing");
    if (sio_get_multitap()) return refuse("a multitap is attached");
    if (psx_selfcheck_input_locked()) return refuse("a deterministic self-check owns input");
    if (!memcard_replay_supported()) return refuse("extended memory cards are not supported by this replay format");
    char path[SAVESTATE_PATH_MAX];
    // The path is not used further: being able to form one for slot 0 stands for save states being
    // available.
    if (!savestate_slot_path(0, path, sizeof path)) return refuse("save states are not available for this game");
    if (psx_rewind_is_open()) return refuse("rewind is open");
    for (int port = 0; port < 2; ++port) {
        // 0: a pad (digital or analog); the other devices cannot be replayed.
        const int device = sio_get_port_device(port);
        if (device != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "port %d needs a pad or the keyboard", port + 1);
            // The text is local to this block, but refuse copies it into the caller's buffer
            // before returning. Ports count from 0 here and from 1 in the message.
            return refuse(text);
        }
    }
    return 1;
}

// The digest prefetch thread holds this same mutex while it hashes, so the call can wait until
// that work ends.
int replay_host_identity(RouteIdentity* identity, char* reason, size_t size) {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return replay_identity_identity(identity, psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled(), reason, size)
               ? 1
               : 0;
}

int replay_host_disc_accepts(uint32_t kind, const uint8_t digest[32]) {
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    return replay_identity_disc_accepts(kind, digest);
}

// The pin comes before the request, and a refused request gives it back only if this call took it.
// After success it stays held for the replay that follows.
int replay_host_request_anchor(void) {
    bool taken = false;
    if (!take_pin(&taken)) return 0;
    if (savestate_request_anchor()) return 1;
    if (taken) drop_pin();
    return 0;
}

int replay_host_take_anchor(uint8_t** snapshot, size_t* length) { return savestate_take_anchor(snapshot, length); }

int replay_host_load_anchor(const uint8_t* snapshot, size_t length) {
    bool taken = false;
    if (!take_pin(&taken)) return 0;
    // The load is served at the next interrupt check and tells the take
    // below how it went; it leaves no notice of its own.
    savestate_take_load_completed();
    // Both earlier outcomes are discarded before the new request, so that a leftover result is not
    // reported as this load's.
    savestate_take_load_failed();
    if (savestate_request_load_blob_quiet(snapshot, length)) return 1;
    if (taken) drop_pin();
    return 0;
}

// 1 for a finished load, -1 for a failed one, 0 while there is no result. Completion is asked
// first.
int replay_host_take_load_result(void) {
    if (savestate_take_load_completed()) return 1;
    if (savestate_take_load_failed()) return -1;
    return 0;
}

void replay_mods_fingerprint(char* out, size_t size) {
    if (!out || size == 0) return;
    // The match's agreed plan when one was handed over, else the plan this
    // run committed: printable characters only, at most 200; "none" when
    // nothing is left.
    const std::string& session = FennrelV4::mod_runtime_session_plan_fp();
    const std::string& fp = session.empty() ? FennrelV4::mod_runtime_fingerprint() : session;
    std::string kept;
    // Dropping spaces and line breaks keeps the value on one settings line: "a b\n" becomes "ab".
    // The limit of 200 plus the terminator fits the 208-byte buffers used by capture and apply, so
    // both compare the same uncut text.
    for (const char c : fp)
        if (static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E && kept.size() < 200)
            kept += c;
    std::snprintf(out, size, "%s", kept.empty() ? "none" : kept.c_str());
}

// Writes one key=value line per setting, in the form replay_settings_apply_text reads. Formats and
// arguments pair up by position, and a new key also needs a branch in that parser, or each replay
// will list it as a difference.
void replay_host_settings_capture(char* buffer, size_t size) {
    if (!buffer || !size) return;
    char mods[208];
    replay_mods_fingerprint(mods, sizeof mods);
    // turbo_loads, turbo_load_wall and auto_skip_fmv name host switches this
    // build does not have; they are recorded as 0 and applied as nothing.
    std::snprintf(buffer, size,
                  "cd_speed=%d\ncd_instant_rate=%d\nturbo_loads=%d\nturbo_load_wall=%d\np1_connected=%d\n"
                  "p1_config_capable=%d\nmods=%s\ncd_game_speed=%d\nauto_skip_fmv=%d\nidle_skip=%d\np1_analog=%d\n"
                  "p2_connected=%d\np2_config_capable=%d\np2_analog=%d\ngame_entry_low_ram=kept\nlow_ram_stores=all\n"
                  "gpu_draw_timing=%d\n",
                  int(cdrom_get_speed()), int(cdrom_get_instant_rate()), 0, 0, sio_get_pad_connected(0),
                  sio_get_pad_config_capable(0), mods, int(cdrom_get_game_speed()), 0,
                  psx_idle_skip_is_enabled() ? 1 : 0, sio_get_pad_analog(0) == 1 ? 1 : 0, sio_get_pad_connected(1),
                  sio_get_pad_config_capable(1), sio_get_pad_analog(1) == 1 ? 1 : 0, gpu_draw_timing());
}

// Each line takes effect as it is read, so a repeated key's last valid value wins and a bad line
// does not undo earlier ones. With "cd_speed=99\nfoo=1\n" nothing is changed and the differences
// read "cd_speed, foo". Null text counts as empty.
void replay_settings_apply_text(const char* text, char* differences, size_t size) {
    std::string diff;
    const char* p = text ? text : "";
    // Replays are shared files: a number is applied only inside its
    // setting's range; anything else is skipped and listed.
    auto number = [&](const std::string& v, long lo, long hi, long* out) {
        // strtol would read an empty value as 0 with nothing left over, so it has to be refused
        // separately.
        if (v.empty()) return false;
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // Trailing characters such as the x in "12x" refuse the whole value. A number too large
        // for long is clamped by strtol and then fails the range test.
        if (*end || n < lo || n > hi) return false;
        *out = n;
        return true;
    };
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const std::string line = end ? std::string(p, size_t(end - p)) : std::string(p);
        // A last line without a newline moves p onto the terminator, which ends the loop.
        p = end ? end + 1 : p + line.size();
        const size_t eq = line.find('=');
        // Lines without an equals sign are passed over silently. Only the first one splits the
        // line, so a value may contain more.
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        long n = 0;
        if (key == "mods") {
            char mods[208];
            replay_mods_fingerprint(mods, sizeof mods);
            // A different mod set is only reported; nothing here switches mods.
            if (value != mods) append_difference(diff, "enabled mods");
        } else if (key == "low_ram_stores") {
            if (value != "all") append_difference(diff, key);
        } else if (key == "game_entry_low_ram") {
            // Any value other than "kept" selects the old view.
            memory_set_low_ram_view_old(value == "kept" ? 0 : 1);
        } else if (key == "cd_speed") {
            if (number(value, 1, 64, &n)) cdrom_set_speed(int32_t(n));
            else append_difference(diff, key);
        } else if (key == "cd_instant_rate") {
            if (number(value, 0, 4096, &n)) {
                // Zero is in range and not listed as a difference, but it leaves the current rate
                // as it is.
                if (n > 0) cdrom_set_instant_rate(int32_t(n));
            } else {
                append_difference(diff, key);
            }
        } else if (key == "cd_game_speed") {
            if (number(value, 1, 64, &n)) cdrom_set_game_speed(int32_t(n));
            else append_difference(diff, key);
        } else if (key == "turbo_loads" || key == "turbo_load_wall" || key == "auto_skip_fmv") {
            if (!number(value, 0, 1000000, &n)) append_difference(diff, key);
        } else if (key == "gpu_draw_timing") {
            // The GPU's drawing time is what the game sees in GPUSTAT: the
            // recording's choice plays, whatever the player's settings.toml
            // holds (a recording without the line keeps the player's).
            if (number(value, 0, 1, &n)) gpu_set_draw_timing(int(n));
            else append_difference(diff, key);
        } else if (key == "idle_skip") {
            if (number(value, 0, 1, &n)) g_idle_skip_enabled = n != 0 ? 1 : 0;
            else append_difference(diff, key);
        } else if (key == "p1_connected" || key == "p2_connected") {
            // The digit in the key gives the port: for "p1_connected", '1' - '1' is port 0.
            if (number(value, 0, 1, &n)) sio_set_pad_connected(key[1] - '1', n != 0);
            else append_difference(diff, key);
        } else if (key == "p1_config_capable" || key == "p2_config_capable") {
            if (number(value, 0, 1, &n)) sio_set_pad_config_capable(key[1] - '1', int(n));
            else append_difference(diff, key);
        } else if (key == "p1_analog" || key == "p2_analog") {
            if (number(value, 0, 1, &n)) {
                const int port = key[1] - '1';
                const int now = sio_get_pad_analog(port) == 1 ? 1 : 0;
                // The call also passes 128 for four further values, so it is made only when the
                // mode really changes.
                if (now != int(n)) sio_set_pad_analog(port, int(n), 128, 128, 128, 128);
            } else {
                append_difference(diff, key);
            }
        } else {
            append_difference(diff, key);
        }
    }
    if (differences && size) std::snprintf(differences, size, "%s", diff.c_str());
}

// Pair each apply with a restore: a second apply in between would save the first replay's settings
// as if they were the player's.
void replay_host_settings_apply(const char* text, char* differences, size_t size) {
    char live[REPLAY_SETTINGS_MAX + 1];
    replay_host_settings_capture(live, sizeof live);
    ad().saved_settings = live;
    // Set before the text is read, as the default for recordings without a game_entry_low_ram
    // line; a line saying "kept" turns it off again.
    memory_set_low_ram_view_old(1);
    replay_settings_apply_text(text, differences, size);
}

// The captured text always says game_entry_low_ram=kept, so this also ends the old view that apply
// switched on. The text is not cleared, so another call applies it again.
void replay_host_settings_restore(void) {
    if (!ad().saved_settings.empty()) replay_settings_apply_text(ad().saved_settings.c_str(), nullptr, 0);
}

int replay_host_thumb(uint32_t* pixels) {
    savestate_render_thumb(pixels);
    return 1;
}

const char* replay_host_game_title(void) { return ad().title.c_str(); }
void replay_host_set_title(const char* title) { ad().title = title ? title : ""; }
int replay_host_frame_rate(void) { return gpu_video_standard_is_pal() ? 50 : 60; }

// Returns guest RAM itself when there is no separate low view. Otherwise it returns a private copy
// whose contents the next such call overwrites, so the caller must finish with it first.
const uint8_t* replay_host_ram(void) {
    const uint8_t* low = memory_low_ram_view();
    if (!low || low == g_psx_ram) return g_psx_ram;
    Adapter& a = ad();
    // Sized once and zero-filled, so bytes beyond g_psx_ram_size stay zero when the guest's RAM is
    // smaller than the buffer.
    if (a.ram_copy.size() != PSX_RAM_BUFFER_BYTES) a.ram_copy.assign(PSX_RAM_BUFFER_BYTES, 0);
    std::memcpy(a.ram_copy.data(), g_psx_ram, g_psx_ram_size);
    // Must follow the full copy, which would otherwise overwrite these 16 bytes from the low view.
    std::memcpy(a.ram_copy.data(), low, 16);
    return a.ram_copy.data();
}

uint64_t replay_host_cycle(void) { return psx_get_cycle_count(); }

// Returns 0 with `out` untouched when digests are switched off or there is no CPU state. The
// optional printout does not affect the values.
int replay_host_state_digest(uint32_t out[4]) {
    Adapter& a = ad();
    if (a.digests_off < 0) a.digests_off = env_is_1("PSX_REPLAY_NO_DIGESTS") ? 1 : 0;
    if (a.digest_parts < 0) a.digest_parts = env_is_1("PSX_REPLAY_DIGEST_PARTS") ? 1 : 0;
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu || a.digests_off) return 0;
    NetplayCoreDigestParts parts{};
    out[0] = netplay_core_digest_parts(cpu, &parts);
    out[1] = netplay_av_digest();
    out[2] = netplay_aux_digest();
    out[3] = netplay_baseline_ext_digest();
    if (a.digest_parts)
        std::printf("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n", parts.cpu,
                    parts.timing, parts.timers, parts.ram, parts.dirty, cpu->pc);
    return 1;
}

// Derives a replay's folder and base name from the path of save slot 0:
// "/saves/state_ABC_slot0.sav" gives "/saves" and "replay_ABC". A path without a separator gives
// the folder ".".
int replay_host_slot_base(char* folder, size_t folder_size, char* base, size_t base_size) {
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(0, path, sizeof path)) return 0;
    const std::string p = path;
    const size_t slash = p.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.rfind("state_", 0) != 0) return 0;
    // Searches from the end, so an earlier "_slot" inside the name stays part of the base.
    const size_t s = name.rfind("_slot");
    if (s == std::string::npos) return 0;
    name = "replay_" + name.substr(6, s - 6);
    // Both lengths are checked before either buffer is written, so a failure leaves no half-filled
    // pair and names are never cut short.
    if (dir.size() >= folder_size || name.size() >= base_size) return 0;
    std::snprintf(folder, folder_size, "%s", dir.c_str());
    std::snprintf(base, base_size, "%s", name.c_str());
    return 1;
}

// Only builds the path; it does not create the folder.
const char* replay_host_export_dir(void) {
    const char* root = savestate_root_dir();
    const char* dir = savestate_dir();
    const char* under = root && *root ? root : dir && *dir ? dir : ".";
    ad().export_dir = std::string(under) + "/replays";
    return ad().export_dir.c_str();
}

// Takes the identity mutex inside replay_identity_disc_serial, so it must not be called with that
// mutex held. An empty serial becomes "replay", so the result is never empty.
const char* replay_host_disc_serial(void) {
    ad().serial = replay_identity_disc_serial();
    if (ad().serial.empty()) ad().serial = "replay";
    return ad().serial.c_str();
}

void replay_host_set_first_frame(int first) { ad().first_frame = first != 0; }
void replay_host_set_boot_recording(int on) { ad().boot_recording = on != 0; }

// A run told to start from a save slot is not at power-on, even on its first frame.
int replay_host_at_power_on(void) {
    if (ad().load_slot_set < 0) ad().load_slot_set = psx_start_from_value("PSX_LOAD_SLOT") ? 1 : 0;
    return ad().first_frame && !ad().load_slot_set;
}

// The result is ignored: a start from power-on goes ahead even when the pin cannot be taken.
void replay_host_power_on_begin(void) {
    bool taken = false;
    take_pin(&taken);
}

// A bit is set only for a card that is present and exported without error. With card 2 alone the
// mask is 2 and its image starts at byte 131072; an image whose bit is clear must not be used.
int replay_host_cards_capture(uint8_t* images, uint32_t* mask) {
    uint32_t m = 0;
    for (int c = 0; c < 2; ++c)
        if (memcard_is_present(c) && memcard_export_raw(c, images + size_t(REPLAY_CARD_BYTES) * c) == 0) m |= 1u << c;
    *mask = m;
    return 1;
}

int replay_host_cards_install(const uint8_t* images, uint32_t mask) {
    return memcard_replay_begin(images, mask) == 0 ? 1 : 0;
}

void replay_host_cards_restore(void) { memcard_replay_end(); }

// Keeps the pin in any session state other than 0, so it can be called at any time without
// releasing a pin still in use.
void replay_overlay_unpin_if_idle(void) {
    if (replay_session_state() == 0) drop_pin();
}

}  // extern "C"
