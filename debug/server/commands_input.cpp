// Input injection, the debug input route, save-state requests and the turbo
// switch. Handlers only change state: the pad sampling of the next frame
// applies the overrides, and save or load requests are served at the next
// safe point of the guest.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/input_overrides.h"
#include "debug/route_playback.h"
#include "debug/server/commands.h"
#include "debug/server/picture_commands.h"
#include "debug/server/debug_paths.h"
#include "debug/server/debug_server.h"
#include "state/rewind.h"
#include "state/savestate_requests.h"
#include "debug/frame_count.h"

namespace {
// Capacity of the fixed step array; an append beyond it is refused rather than growing the route.
constexpr int kRouteMax = 4096;
// Highest slot number accepted, so slots 0 to 11 are valid.
constexpr int kSlotMax = 11;

// What the pad sampling reads in place of real input. In the port words, pad type and connected
// fields, -1 means no override. A port word with a frame count of 0 is held until something
// replaces or clears it; a positive count runs down by one per sample. The host fields form a
// second layer that sits below the port 1 word and axes.
struct Overrides {
    int32_t port1 = -1, port1_frames = 0;
    int32_t port2 = -1, port2_frames = 0;
    bool axis_on = false;
    uint8_t axis[4] = {0x80, 0x80, 0x80, 0x80};
    bool trigger_on = false;
    uint8_t trigger[2] = {0, 0};
    int32_t pad_type = -1;
    int32_t connected[2] = {-1, -1};
    bool host_on = false;
    // PlayStation pads report a pressed button as a 0 bit, so all ones is the idle pad.
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_sticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t host_triggers[2] = {0, 0};
    int32_t turbo = 0;
};
Overrides g_in;

struct RouteStep {
    int32_t frames;
    uint16_t word;
};
// A route built step by step through the append command. While active it is either waiting for a
// state load, waiting for start_frame, or playing. The steps and count outlive playback, so a
// finished route can be started again without appending it anew.
struct Route {
    RouteStep steps[kRouteMax];
    int32_t count = 0;
    bool active = false, waiting = false;
    int32_t port = 1;
    // The step being played and the samples it still has to give, counting the one about to be
    // taken.
    int32_t index = 0, remaining = 0;
    uint64_t start_frame = 0;
};
// constinit makes the compiler reject any change that would need run-time construction, so the
// route is valid before any other code runs.
constinit Route g_route{};

// Caps the upper end only. Callers test for a negative value first, because they use it to mean an
// absent key.
uint8_t cap255(long long v) { return uint8_t(v > 255 ? 255 : v); }

// Drops the host layer too, since that layer would otherwise show through on port 1 as soon as the
// port word is gone.
void clear_port1() {
    g_in.port1 = -1;
    g_in.port1_frames = 0;
    g_in.axis_on = false;
    std::memset(g_in.axis, 0x80, 4);
    g_in.pad_type = -1;
    g_in.connected[0] = -1;
    g_in.host_on = false;
    g_in.host_buttons = 0xFFFF;
    std::memset(g_in.host_sticks, 0x80, 4);
    g_in.host_triggers[0] = g_in.host_triggers[1] = 0;
}
// Port 2 has no axes, pad type or host layer here, so these three fields are all it holds.
void clear_port2() {
    g_in.port2 = -1;
    g_in.port2_frames = 0;
    g_in.connected[1] = -1;
}
// Keeps the steps and their count: the route is rewound, not erased.
void route_stop() {
    g_route.active = g_route.waiting = false;
    g_route.index = 0;
    g_route.remaining = 0;
}

// One pad sample of the route on `port`: its word, or -1 when it does not
// drive the port now.
int32_t route_sample(int32_t port) {
    Route& r = g_route;
    // Nothing is consumed on these paths, so a route waiting for a load or a start frame still has
    // its full first step when it begins.
    if (!r.active || r.waiting || r.port != port || debug_frames() < r.start_frame) return -1;
    if (r.index >= r.count) {
        r.active = false;
        return -1;
    }
    const int32_t word = r.steps[r.index].word;
    // The word was read before the cursor moves, so each step gives exactly its frame count. With
    // steps of 2 frames A and 1 frame B, the samples are A, A, B: the second A moves to step 1 and
    // loads its count, and B brings index to 2 and ends the route. The next sample is -1.
    if (--r.remaining <= 0 && ++r.index < r.count) r.remaining = r.steps[r.index].frames;
    if (r.index >= r.count) r.active = false;
    return word;
}

// Gives the word for this sample, then ages it. With 2 frames left it answers the word twice and
// -1 from the third call on; with 0 left it never expires.
int32_t take(int32_t& word, int32_t& left) {
    const int32_t w = word;
    if (w >= 0 && left > 0 && --left == 0) word = -1;
    return w;
}

// Checks shared by set_input and press: "connected", then the buttons (by
// the caller), then "pad_type".
bool connected_ok(int32_t id, const char* line, long long* connected) {
    *connected = json_get_int(line, "connected", -1);
    // An absent key reads as -1, so leaving it out is the same as asking for automatic.
    if (*connected < -1 || *connected > 1) {
        send_error(id, "connected must be -1 (automatic), 0, or 1");
        return false;
    }
    return true;
}
// Callers run this before they store anything, so a refused request leaves the earlier override as
// it was.
bool pad_type_ok(int32_t id, const char* line, long long* pad_type) {
    *pad_type = json_get_int(line, "pad_type", -1);
    if (*pad_type < -1 || *pad_type > 2) {
        send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
        return false;
    }
    return true;
}

void set_axes(const char* line) {
    const long long v[4] = {json_get_int(line, "lx", -1), json_get_int(line, "ly", -1), json_get_int(line, "rx", -1),
                            json_get_int(line, "ry", -1)};
    // One axis is enough to override all four, and the missing ones go to 0x80: "lx":300 alone
    // gives 255, 128, 128, 128. A request with no axis switches the axis override off, even if an
    // earlier one had set it.
    g_in.axis_on = v[0] >= 0 || v[1] >= 0 || v[2] >= 0 || v[3] >= 0;
    for (int i = 0; i < 4; ++i) g_in.axis[i] = v[i] >= 0 ? cap255(v[i]) : 0x80;
}

// Port 1 or 2 from a request (checked first by port_ok).
int32_t port_of(const char* line) { return json_get_int(line, "port", 1) == 2 ? 2 : 1; }
// A port other than 1 or 2 is refused, never taken as port 1.
bool port_ok(int32_t id, const char* line) {
    const long long port = json_get_int(line, "port", 1);
    if (port == 1 || port == 2) return true;
    char text[64];
    std::snprintf(text, sizeof text, "port %lld is out of range (1 or 2)", port);
    send_error(id, text);
    return false;
}

// Expects a port already passed by port_ok, because port_of turns every value other than 2 into 1.
// Each call rewrites the whole override of the port, so keys left out of a request go back to
// automatic instead of keeping their earlier value. Port 2 stores neither the pad type nor the
// axes.
void apply_port(const char* line, int32_t word, int32_t frames_left, long long pad_type, long long connected) {
    if (port_of(line) == 2) {
        g_in.port2 = word & 0xFFFF;
        g_in.port2_frames = frames_left;
        g_in.connected[1] = int32_t(connected);
        return;
    }
    g_in.port1 = word;
    g_in.port1_frames = frames_left;
    g_in.pad_type = int32_t(pad_type);
    g_in.connected[0] = int32_t(connected);
    set_axes(line);
}

}  // namespace

extern "C" {

// The order of precedence is the preloaded route, the appended route, the held or pressed word,
// then the host layer. Each call counts as one pad sample and uses up a frame, so call it once per
// sample and use debug_server_peek_input just to look.
int32_t debug_server_get_input_override(void) {
    // A preloaded route decides port 1 on its own.
    if (debug_server_route_preloaded()) return debug_server_route_port1_word();
    // Both sources advance even though one wins, so a press keeps running out while a route covers
    // it and does not reappear later at full length. Under a preloaded route neither advances.
    const int32_t own = take(g_in.port1, g_in.port1_frames);
    const int32_t routed = route_sample(1);
    if (routed >= 0) return routed;
    if (own >= 0) return own;
    return g_in.host_on ? int32_t(g_in.host_buttons) : -1;
}

// Same order as port 1, but with no host layer to fall back on.
int32_t debug_server_get_input_override_port2(void) {
    if (debug_server_route_preloaded()) {
        uint16_t word = 0xFFFF;
        // A preloaded route for one pad leaves port 2 without an override, and held words on port
        // 2 are ignored while it is loaded.
        return debug_server_route_port2(&word) ? int32_t(word) : -1;
    }
    const int32_t own = take(g_in.port2, g_in.port2_frames);
    const int32_t routed = route_sample(2);
    return routed >= 0 ? routed : own;
}

// Axes set for port 1 win over the host sticks. On a 0 answer the output is left untouched.
int debug_server_get_axis_override(uint8_t out[4]) {
    if (g_in.axis_on) {
        std::memcpy(out, g_in.axis, 4);
        return 1;
    }
    if (g_in.host_on) {
        std::memcpy(out, g_in.host_sticks, 4);
        return 1;
    }
    return 0;
}

// Reports the port's triggers only; those of the host layer are read through
// debug_server_get_host_pad.
int debug_server_get_trigger_override(uint8_t out[2]) {
    if (!g_in.trigger_on) return 0;
    out[0] = g_in.trigger[0];
    out[1] = g_in.trigger[1];
    return 1;
}

int32_t debug_server_get_pad_type_override(void) { return g_in.pad_type; }
// The port counts from 0 here, while requests name ports 1 and 2.
int32_t debug_server_get_pad_connected_override(int port) {
    return port == 0 || port == 1 ? g_in.connected[port] : -1;
}

// Each output may be null when the caller does not want it. Nothing is written while the layer is
// off.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t sticks[4], uint8_t triggers[2]) {
    if (!g_in.host_on) return 0;
    if (buttons) *buttons = g_in.host_buttons;
    if (sticks) std::memcpy(sticks, g_in.host_sticks, 4);
    if (triggers) std::memcpy(triggers, g_in.host_triggers, 2);
    return 1;
}

int debug_server_turbo_enabled(void) { return g_in.turbo; }

void debug_server_note_savestate_loaded(void) {
    // A route started with "after_load" begins here, from its first step and at the next sample,
    // so its timing counts from the loaded state. A route already playing is not disturbed by a
    // load.
    if (g_route.count > 0 && g_route.active && g_route.waiting) {
        g_route.index = 0;
        g_route.remaining = g_route.steps[0].frames;
        g_route.start_frame = 0;
        g_route.waiting = false;
    }
    dbg_fingerprint_note_savestate_loaded();
}

// Holds an idle pad of the given type on port 1 with centred sticks. The frame count of 0 makes it
// last until another request or a clear replaces it.
void dbg_input_arm_cold_boot_pad_type(int32_t type) {
    g_in.port1 = 0xFFFF;
    g_in.port1_frames = 0;
    g_in.axis_on = true;
    std::memset(g_in.axis, 0x80, 4);
    g_in.pad_type = type;
}

// Narrower than clear_port1: the pad type, the connected override and the host layer stay in
// force.
void debug_server_clear_port1_hold(void) {
    g_in.port1 = -1;
    g_in.port1_frames = 0;
    g_in.axis_on = false;
    std::memset(g_in.axis, 0x80, 4);
}

// Returns everything to its defaults, turbo and triggers included. Old steps stay in the array,
// but a count of 0 puts them out of reach.
void debug_server_input_reset(void) {
    g_in = Overrides{};
    g_route.count = 0;
    route_stop();
    g_route.port = 1;
    g_route.start_frame = 0;
}

}  // extern "C"

// Serves two targets. With "layer":"host" it sets the host layer and returns; otherwise it sets a
// port, with a word that stays held. Each form does its checks before its first write, so an error
// reply means nothing changed.
void dbg_cmd_set_input(int32_t id, const char* line) {
    long long connected = -1, pad_type = -1;
    if (!connected_ok(id, line, &connected)) return;
    char layer[16];
    const bool named = json_get_text(line, "layer", layer, sizeof layer) != nullptr;
    const bool host = named && std::strcmp(layer, "host") == 0;
    if (named && !host) {
        // Any other layer is no cue to set the port's pad instead.
        char escaped[48], text[96];
        json_escape(layer, escaped, sizeof escaped);
        std::snprintf(text, sizeof text, "layer \"%s\" is not a layer (only \"host\")", escaped);
        send_error(id, text);
        return;
    }
    // The host layer has no port, so a "port" key is not checked there.
    if (!host && !port_ok(id, line)) return;
    if (host) {
        uint32_t buttons = 0xFFFF;
        // Buttons are optional for the host layer, where leaving them out means idle; the port
        // form below insists on them.
        if (!json_get_hex(line, "buttons", &buttons)) buttons = 0xFFFF;
        g_in.host_on = true;
        g_in.host_buttons = uint16_t(buttons);
        const char* keys[4] = {"lx", "ly", "rx", "ry"};
        for (int i = 0; i < 4; ++i) {
            const long long v = json_get_int(line, keys[i], -1);
            g_in.host_sticks[i] = v >= 0 ? cap255(v) : 128;
        }
        const long long lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
        g_in.host_triggers[0] = lt >= 0 ? cap255(lt) : 0;
        g_in.host_triggers[1] = rt >= 0 ? cap255(rt) : 0;
        send_ok(id);
        return;
    }
    uint32_t buttons = 0;
    if (!json_get_hex(line, "buttons", &buttons)) {
        send_error(id, "missing buttons");
        return;
    }
    // Checked even for port 2, although apply_port stores the type for port 1 only.
    if (!pad_type_ok(id, line, &pad_type)) return;
    // A frame count of 0 means held until replaced or cleared.
    apply_port(line, int32_t(buttons), 0, pad_type, connected);
    // Triggers exist for port 1 only, so a port 2 request leaves them as they were. A port 1
    // request with neither trigger key switches their override off.
    if (port_of(line) == 1) {
        const long long lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
        g_in.trigger_on = lt >= 0 || rt >= 0;
        g_in.trigger[0] = lt >= 0 ? cap255(lt) : 0;
        g_in.trigger[1] = rt >= 0 ? cap255(rt) : 0;
    }
    send_ok(id);
}

// Like the port form of set_input, but with a word that expires by itself; it leaves the triggers
// alone.
void dbg_cmd_press(int32_t id, const char* line) {
    long long connected = -1, pad_type = -1;
    if (!connected_ok(id, line, &connected) || !port_ok(id, line)) return;
    const long long buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) {
        send_error(id, "missing buttons");
        return;
    }
    if (!pad_type_ok(id, line, &pad_type)) return;
    const long long held = json_get_int(line, "frames", 2);
    // The default lasts two pad samples. A count of 0 or less is stored as 0, which take treats as
    // a hold without end.
    apply_port(line, int32_t(buttons), held > 0 ? int32_t(held) : 0, pad_type, connected);
    send_ok(id);
}

void dbg_cmd_clear_input(int32_t id, const char* line) {
    const long long port = json_get_int(line, "port", 0);
    if (port < 0 || port > 2) {
        char text[64];
        std::snprintf(text, sizeof text, "port %lld is out of range (0 for both, 1 or 2)", port);
        send_error(id, text);
        return;
    }
    // With no port given, both ports are cleared and the route stops whichever port it drives.
    // Clearing a single port stops the route only when it drives that port, so playback on the
    // other one goes on.
    if (port == 0) {
        route_stop();
        clear_port1();
        clear_port2();
    } else if (port == 2) {
        clear_port2();
        if (g_route.port == 2) route_stop();
    } else {
        clear_port1();
        if (g_route.port == 1) route_stop();
    }
    send_ok(id);
}

void dbg_cmd_input_route_clear(int32_t id, const char*) {
    // Dropping the count is what erases the route; the stop command keeps the steps for another
    // start.
    g_route.count = 0;
    route_stop();
    send_ok(id);
}

void dbg_cmd_input_route_append(int32_t id, const char* line) {
    // Active includes a route still waiting for its load or start frame, so the steps cannot
    // change under a route that has been started.
    if (g_route.active) {
        send_error(id, "input route is active");
        return;
    }
    const long long frames_n = json_get_int(line, "frames", -1);
    const long long buttons = json_get_int(line, "buttons", -1);
    if (frames_n < 1) {
        send_error(id, "frames must be positive");
        return;
    }
    if (buttons < 0 || buttons > 0xFFFF) {
        send_error(id, "buttons must be a 16-bit pad word");
        return;
    }
    if (g_route.count >= kRouteMax) {
        send_error(id, "input route is full");
        return;
    }
    // Longer counts are cut to the 32-bit limit instead of wrapping to a negative one, which would
    // end the step after a single sample.
    g_route.steps[g_route.count++] = RouteStep{int32_t(frames_n > 0x7FFFFFFF ? 0x7FFFFFFF : frames_n), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d}", id, g_route.count);
}

// Starts the appended route now, at a given frame, or at the next state load. Starting while one
// is active simply restarts it from its first step.
void dbg_cmd_input_route_start(int32_t id, const char* line) {
    if (g_route.count == 0) {
        send_error(id, "input route is empty");
        return;
    }
    const long long port = json_get_int(line, "port", 1);
    if (port != 1 && port != 2) {
        send_error(id, "port must be 1 or 2");
        return;
    }
    const long long at = json_get_int(line, "at_frame", 0);
    const long long after = json_get_int(line, "after_load", 0);
    // Frame and load are competing triggers, so both together are refused. An "at_frame" of 0 or
    // less counts as not given.
    if ((after != 0 && after != 1) || (after == 1 && at > 0)) {
        send_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
        return;
    }
    g_route.port = int32_t(port);
    // The route takes the port over: a word still held there would otherwise come back as soon as
    // the route ended. The host layer is left on, so on port 1 it does return afterwards.
    if (port == 2) {
        g_in.port2 = -1;
        g_in.port2_frames = 0;
    } else {
        g_in.port1 = -1;
        g_in.port1_frames = 0;
        g_in.axis_on = false;
        g_in.pad_type = -1;
    }
    g_in.connected[port - 1] = -1;
    g_route.index = 0;
    g_route.remaining = g_route.steps[0].frames;
    // A start frame already reached becomes 0, which means at once: "at_frame":500 at frame 600
    // starts with the next sample, while at frame 400 it waits until 500.
    g_route.start_frame = at > 0 && uint64_t(at) > debug_frames() ? uint64_t(at) : 0;
    g_route.waiting = after == 1;
    g_route.active = true;
    // The reply gives 0 while the route waits for a load, as its start is not yet known, and the
    // current frame when it starts at once.
    const unsigned long long shown = g_route.waiting ? 0 : g_route.start_frame ? g_route.start_frame : debug_frames();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d,\"port\":%d,\"waiting_for_load\":%s,\"start_frame\":%llu}",
                          id, g_route.count, g_route.port, g_route.waiting ? "true" : "false", shown);
}

void dbg_cmd_input_route_stop(int32_t id, const char*) {
    // The index is kept, unlike in route_stop, so the status still shows the step where playback
    // was halted. A later start goes back to the first step anyway.
    g_route.active = g_route.waiting = false;
    g_route.remaining = 0;
    send_ok(id);
}

// Reports two separate routes: the appended one in the outer fields and the preloaded one, kept by
// the route playback code, in the nested object.
void dbg_cmd_input_route_status(int32_t id, const char*) {
    uint32_t cursor = 0, remaining = 0, steps = 0;
    const int playing = debug_server_route_position(&cursor, &remaining, &steps);
    uint16_t second = 0xFFFF;
    const bool two = debug_server_route_port2(&second) != 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%d,\"port\":%d,\"waiting_for_load\":%s,\"index\":%d,"
        "\"remaining\":%d,\"preloaded\":{\"loaded\":%s,\"active\":%s,\"ports\":%d,\"steps\":%u,\"index\":%u,"
        "\"remaining\":%u,\"consumed\":%u}}",
        id, g_route.active ? "true" : "false", g_route.count, g_route.port, g_route.waiting ? "true" : "false",
        g_route.index, g_route.remaining, debug_server_route_preloaded() ? "true" : "false", playing ? "true" : "false",
        two ? 2 : 1, steps, cursor, remaining, debug_server_input_route_consumed());
}

// A route file (inside the debug folder) preloaded for the debug route:
// before the first frame only, so while PSX_DEBUG_HOLD_START holds the start.
void dbg_cmd_input_route_preload(int32_t id, const char* line) {
    char path[4096];
    if (!json_get_text(line, "path", path, sizeof path) || !path[0]) {
        send_error(id, "missing path");
        return;
    }
    // The client names a file inside the debug folder, as for the files
    // the server writes.
    std::string confined;
    if (!debug_out_path(path, nullptr, &confined)) {
        send_error(id, debug_out_refusal());
        return;
    }
    // Loads the confined path, not the text the client sent, so the folder check above applies to
    // the file actually opened.
    if (!debug_server_preload_input_route(confined.c_str())) {
        std::string why = "input route rejected: ";
        why += debug_server_preload_refusal();
        send_error(id, why.c_str());
        return;
    }
    uint32_t steps = 0;
    debug_server_route_position(nullptr, nullptr, &steps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"ports\":%d}", id, steps,
                          debug_server_route_port2(nullptr) ? 2 : 1);
}

void dbg_cmd_input_route_seek(int32_t id, const char* line) {
    const long long frame = json_get_int(line, "frame", -1);
    // The upper bound keeps the cast below from wrapping: frame 4294967296 would otherwise seek to
    // 0.
    if (frame < 0 || frame > 0xFFFFFFFFll) {
        send_error(id, "frame must be a frame count of the route (0 or more)");
        return;
    }
    if (!debug_server_seek_input_route(uint32_t(frame))) {
        send_error(id, "no active one-pad preloaded route to seek (a capture's route cannot seek)");
        return;
    }
    uint32_t cursor = 0, remaining = 0;
    const int playing = debug_server_route_position(&cursor, &remaining, nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"index\":%u,\"remaining\":%u,\"consumed\":%u}", id,
                          playing ? "true" : "false", cursor, remaining, debug_server_input_route_consumed());
}

// Ends a held start: the guest runs from its first frame.
void dbg_cmd_start(int32_t id, const char*) {
    // Read before the release, so the reply tells whether this call ended the hold. Starting a run
    // that was not held still answers ok, with "held":false.
    const bool held = debug_server_start_held() != 0;
    debug_server_release_start();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"held\":%s}", id, held ? "true" : "false");
}

void dbg_cmd_savestate(int32_t id, const char* line) {
    char given[72];
    const long long slot = json_get_int(line, "slot", -1);
    // The slot is read a second time as text, because the -1 default cannot tell a missing slot
    // from a given -1. A missing or null slot gets its own error; -1 gets the range error.
    if (!json_get_str(line, "slot", given, sizeof given) || std::strcmp(given, "null") == 0) {
        send_error(id, "missing slot");
        return;
    }
    if (slot < 0 || slot > kSlotMax) {
        char text[64];
        std::snprintf(text, sizeof text, "slot %lld out of range (0..%d)", slot, kSlotMax);
        send_error(id, text);
        return;
    }
    char op[16];
    if (!json_get_text(line, "op", op, sizeof op)) {
        send_error(id, "missing op");
        return;
    }
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) {
        send_error(id, "op must be save|load");
        return;
    }
    // This build has no online play, so the request always goes to the slot.
    const int accepted = save ? savestate_request_save(int32_t(slot)) : savestate_request_load(int32_t(slot));
    // Accepted means queued, not finished: the save or load happens later, at the guest's next
    // safe point.
    if (!accepted) {
        send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
        return;
    }
    // op needs no escaping here, since by now it is exactly "save" or "load".
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, int(slot));
}

void dbg_cmd_savestate_status(int32_t id, const char*) {
    char fields[256];
    // Starts empty so that, if no fields are written, the reply leaves out the joining comma as
    // well.
    fields[0] = '\0';
    savestate_status_json(fields, sizeof fields);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, fields[0] ? "," : "", fields);
}

void dbg_cmd_rewind_status(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}", id,
                          psx_rewind_enabled() ? "true" : "false", psx_rewind_is_open() ? "true" : "false",
                          psx_rewind_title_blocked() ? "true" : "false", psx_rewind_snap_count());
}

void dbg_cmd_turbo(int32_t id, const char* line) {
    long long v = json_get_int(line, "enabled", -1);
    // "on" is a second name for "enabled", tried when the first is absent or negative. Any
    // positive value is stored as 1.
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) {
        send_error(id, "missing enabled");
        return;
    }
    g_in.turbo = v != 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_in.turbo);
}

void dbg_cmd_turbo_state(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_in.turbo);
}

// Copies the state without sampling it, so looking uses up no frames of a press or route. The port
// words are the held or pressed ones; a word coming from a route does not show here.
void debug_server_peek_input(DebugInputPeek* out) {
    if (!out) return;
    *out = DebugInputPeek{};
    out->port1 = g_in.port1;
    out->port1_frames = g_in.port1_frames;
    out->pad_type = g_in.pad_type;
    out->port2 = g_in.port2;
    out->port2_frames = g_in.port2_frames;
    std::memcpy(out->axes, g_in.axis, 4);
    out->axes_valid = g_in.axis_on ? 1 : 0;
    out->host_on = g_in.host_on ? 1 : 0;
    out->host_buttons = g_in.host_buttons;
    std::memcpy(out->host_axes, g_in.host_sticks, 4);
    out->host_lt = g_in.host_triggers[0];
    out->host_rt = g_in.host_triggers[1];
}
