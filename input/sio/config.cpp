// Configuring and feeding the emulated controller: device kind, pad kind,
// buttons, sticks, special controllers, connection and port swap. Only port
// 0 holds a controller; setters ignore other ports and getters read the
// neutral value for them.
#include <cstring>

#include "input/sio.h"
#include "input/sio/sio_state.h"

using namespace psx_sio;

namespace {

bool served(int port) { return port == 0; }

// Zeroes the motor levels but leaves motor_map alone, so a later poll can start the motors again
// unless the caller also refills the map.
void stop_motors() { g_pad.motor_small = g_pad.motor_large = 0; }

// jog_position is what the next JogCon poll compares the stick with to report a direction; 0
// matches a centred stick, since the position is sticks[0] minus 128.
void clear_jogcon() {
    g_pad.jog_position = 0;
    g_pad.jog_command = 0;
    g_pad.jog_strength = 0;
}

// Stored as left x, left y, right x, right y. The analog poll reply sends the right pair first and
// relies on these indices.
void set_sticks(uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    g_pad.sticks[0] = lx, g_pad.sticks[1] = ly, g_pad.sticks[2] = rx, g_pad.sticks[3] = ry;
}

// Values outside 0 to 3 fall back to 0 rather than to the nearest kind: 4 and -1 both give 0. This
// also keeps callers from storing the negative codes of pending_kind_request by accident.
int clamp_kind(int kind) { return kind >= 0 && kind <= 3 ? kind : 0; }

// Takes an int so that the sum is limited before it is narrowed: 1000 + 100 becomes 1024.
int16_t clamp_motion(int v) { return int16_t(v < -1024 ? -1024 : v > 1024 ? 1024 : v); }

}  // namespace

extern "C" {

void sio_set_port_device(int port, int kind) {
    if (!served(port)) return;
    const uint8_t k = kind >= 1 && kind <= 3 ? uint8_t(kind) : 0;
    // Repeating the current kind changes nothing, so collected mouse motion, config mode and the
    // motor map survive repeated calls.
    if (k == g_pad.port_device_kind) return;
    g_pad.port_device_kind = k;
    pad_device_states_idle();
    g_pad.config_mode = 0;
    g_pad.analog_locked = 0;
    g_pad.pending_kind_request = -1;
    // 0xFF assigns a slot to no motor; reply_phase acts on the map values 0 and 1.
    std::memset(g_pad.motor_map, 0xFF, sizeof g_pad.motor_map);
    stop_motors();
}

int sio_get_port_device(int port) { return served(port) ? g_pad.port_device_kind : 0; }

// Changes the kind at once, whatever the protocol phase; sio_request_pad_type waits for a select
// instead.
void sio_set_pad_type(int port, int kind, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!served(port)) return;
    kind = clamp_kind(kind);
    if (kind == 2) g_pad.config_capable = 1;
    pad_apply_kind(kind);
    // An older request would otherwise replace this kind at the next select.
    g_pad.pending_kind_request = -1;
    set_sticks(lx, ly, rx, ry);
}

void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    sio_set_pad_type(port, on ? 1 : 0, lx, ly, rx, ry);
}

// Leaves the change to apply_pending_request. Asking for the kind already in place stores -1,
// which cancels a request or toggle still waiting.
void sio_request_pad_type(int port, int kind) {
    if (!served(port)) return;
    kind = clamp_kind(kind);
    if (kind == 2) g_pad.config_capable = 1;
    g_pad.pending_kind_request = kind == g_pad.pad_kind ? -1 : int8_t(kind);
}

int sio_toggle_pad_mode(int port) {
    if (!served(port) || !g_pad.pad_connected || !g_pad.config_capable || g_pad.analog_locked ||
        g_pad.preferred_analog_kind != 1 || g_pad.pad_kind > 1)
        return 0;
    // -2 stands for a toggle and -1 for nothing pending, so two presses before a select cancel
    // out: -1, -2, -1.
    g_pad.pending_kind_request = g_pad.pending_kind_request == -2 ? -1 : -2;
    return 1;
}

void sio_set_pad_mode_button(int port, int held) {
    if (!served(port) || !g_models.mode_model) return;
    // The old level turns the held state into an edge: further calls with held set toggle nothing
    // until a release has been reported.
    const uint8_t was = g_pad.mode_button;
    g_pad.mode_button = held ? 1 : 0;
    // The immediate variant toggles on the press while port 1 is not selected.
    if (g_models.mode_model == 2 && g_pad.mode_button && !was && (g_port.ctrl & 0x2002) != CTRL_SELECT) {
        if (!g_pad.analog_locked && !g_pad.mode_button_prev) g_pad.pad_kind ^= 1;
        // Set even when the analog lock refused the toggle, so this press counts as handled.
        g_pad.mode_button_prev = 1;
    }
}

int sio_get_pad_mode_button(int port) { return served(port) ? g_pad.mode_button : 0; }

// Restores the pad's defaults but leaves the device kind, the connection, the port swap and the
// states of the mouse, NeGcon and GunCon devices as they are.
void sio_reset_dualshock(int port) {
    if (!served(port)) return;
    g_pad.preferred_analog_kind = 1;
    g_pad.config_mode = g_pad.analog_locked = 0;
    g_pad.mode_button = g_pad.mode_button_prev = 0;
    stop_motors();
    clear_jogcon();
    g_pad.negcon_i = g_pad.negcon_ii = g_pad.negcon_l = 0;
    std::memset(g_pad.motor_map, 0xFF, sizeof g_pad.motor_map);
    // Button bits are active low, so 0xFFFF means nothing is pressed.
    g_pad.buttons = 0xFFFF;
    g_pad.config_capable = 1;
    g_pad.pad_kind = 0;
    g_pad.pending_kind_request = -1;
    set_sticks(0x80, 0x80, 0x80, 0x80);
}

void sio_set_pad_state_slot(int port, uint16_t buttons) {
    if (served(port)) g_pad.buttons = buttons;
}
void sio_set_pad_state(uint16_t buttons) { g_pad.buttons = buttons; }

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (served(port)) set_sticks(lx, ly, rx, ry);
}

void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l) {
    if (!served(port)) return;
    g_pad.negcon_i = i, g_pad.negcon_ii = ii, g_pad.negcon_l = l;
}

void sio_get_pad_negcon(int port, uint8_t out[3]) {
    if (!out) return;
    const bool s = served(port);
    out[0] = s ? g_pad.negcon_i : 0, out[1] = s ? g_pad.negcon_ii : 0, out[2] = s ? g_pad.negcon_l : 0;
}

void sio_set_pad_config_capable(int port, int flag) {
    if (!served(port)) return;
    g_pad.config_capable = flag ? 1 : 0;
    if (!flag) {
        // Without the capability command 0x43 is refused, so the host could no longer leave config
        // mode and the identifier would stay at 0xF3.
        g_pad.config_mode = 0;
        stop_motors();
    }
}
int sio_get_pad_config_capable(int port) { return served(port) ? g_pad.config_capable : 0; }

void sio_set_pad_connected(int port, int flag) {
    if (!served(port)) return;
    g_pad.pad_connected = flag ? 1 : 0;
    if (!flag) {
        stop_motors();
        clear_jogcon();
    }
}
void sio_connect_pad(int port) {
    if (served(port)) g_pad.pad_connected = 1;
}
int sio_get_pad_connected(int port) { return served(port) ? g_pad.pad_connected & 1 : 0; }
int sio_get_pad_analog(int port) { return served(port) ? g_pad.pad_kind : 0; }
int sio_get_pad_config_mode(int port) { return served(port) ? g_pad.config_mode : 0; }
int sio_get_pad_mode_locked(int port) { return served(port) ? g_pad.analog_locked : 0; }
uint16_t sio_get_pad_buttons(void) { return g_pad.buttons; }
uint16_t sio_get_pad_buttons_slot(int port) { return served(port) ? g_pad.buttons : 0xFFFF; }

void sio_get_pad_sticks(int port, uint8_t out[4]) {
    if (!out) return;
    if (served(port)) {
        std::memcpy(out, g_pad.sticks, 4);
    } else {
        std::memset(out, 0x80, 4);
    }
}

void sio_get_pad_rumble(int port, uint8_t* small, uint8_t* large) {
    const bool on = served(port) && g_pad.pad_connected;
    if (small) *small = on ? g_pad.motor_small : 0;
    if (large) *large = on ? g_pad.motor_large : 0;
}

void sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength) {
    const bool on = served(port) && g_pad.pad_connected && g_pad.pad_kind == 2;
    if (command) *command = on ? g_pad.jog_command : 0;
    if (strength) *strength = on ? g_pad.jog_strength : 0;
}

// Motion adds up between polls, and a mouse poll takes at most -128 to 127 per axis and leaves the
// rest here. Motion for any other device kind is dropped.
void sio_mouse_add_motion(int port, int dx, int dy) {
    if (!served(port) || g_pad.port_device_kind != 1) return;
    g_pad.mouse_dx = clamp_motion(g_pad.mouse_dx + dx);
    g_pad.mouse_dy = clamp_motion(g_pad.mouse_dy + dy);
}

void sio_set_mouse_buttons(int port, int left, int right) {
    if (!served(port) || g_pad.port_device_kind != 1) return;
    // A set bit means pressed here, bit 0 for left and bit 1 for right; command() inverts them for
    // the reply.
    g_pad.mouse_buttons = uint8_t((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_clear_motion(int port) {
    if (served(port)) g_pad.mouse_dx = g_pad.mouse_dy = 0;
}

void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l) {
    if (!served(port) || g_pad.port_device_kind != 2) return;
    // The masks hold unused bits at 1, released. Bits 3 to 7 and 11 to 13 pass through, so a
    // buttons word of 0 is stored as 0x07, 0xC7.
    const uint8_t s[6] = {uint8_t(buttons | 0x07), uint8_t((buttons >> 8) | 0xC7), twist, i, ii, l};
    std::memcpy(g_pad.negcon_device_state, s, 6);
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
    if (!served(port) || g_pad.port_device_kind != 3) return;
    // Bits 3, 13 and 14 pass through and the others read as released. Coordinates go low byte
    // first: x = 0x0123 is stored as 0x23, 0x01.
    const uint8_t s[6] = {uint8_t(buttons | 0xF7), uint8_t((buttons >> 8) | 0x9F), uint8_t(x), uint8_t(x >> 8),
                          uint8_t(y), uint8_t(y >> 8)};
    std::memcpy(g_pad.guncon_state, s, 6);
}

void sio_set_legacy_cfg(int flag) {
    g_pad_legacy_cfg = flag ? 1 : 0;
    // In legacy mode command 0x43 no longer changes config_mode, so a 1 left here would keep the
    // identifier at 0xF3.
    if (flag) g_pad.config_mode = 0;
}
int sio_get_legacy_cfg(void) { return int(g_pad_legacy_cfg); }
void sio_set_pads_swapped(int flag) { g_pad.pads_swapped = flag ? 1 : 0; }
int sio_get_pads_swapped(void) { return g_pad.pads_swapped; }
void sio_set_multitap_analog(int flag) { g_pad.multitap_analog = flag ? 1 : 0; }
int sio_get_multitap_analog(void) { return g_pad.multitap_analog; }
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(void) { return 0; }

void sio_netplay_canonicalize_session_pads(void) {
    g_pad.pads_swapped = 0;
    g_port.select_port = 0;
    pad_protocol_idle();
    // Drops a pad selection but leaves a card selection in place.
    if (g_port.device == DEV_PAD) g_port.device = DEV_NONE;
    if (g_pad.port_device_kind != 0) {
        g_pad.port_device_kind = 0;
        pad_device_states_idle();
        g_pad.config_mode = 0;
        g_pad.pending_kind_request = -1;
    }
    g_pad.pad_connected = 1;
    // Has to test the old kind, so it comes before pad_kind is overwritten.
    if (g_pad.pad_kind != 0) clear_jogcon();
    g_pad.pad_kind = 0;
    g_pad.config_mode = g_pad.analog_locked = 0;
    set_sticks(0x80, 0x80, 0x80, 0x80);
    g_pad.buttons = 0xFFFF;
    g_pad.config_capable = 1;
    g_pad.preferred_analog_kind = 1;
    g_pad.pending_kind_request = -1;
    std::memset(g_pad.motor_map, 0xFF, sizeof g_pad.motor_map);
    stop_motors();
}

void psx_pad_update_input(int port, const PsxNetPad* pad) {
    if (port != 0 || !pad) return;
    g_pad.buttons = pad->buttons;
    // Type 3 is a NeGcon, whose analog values travel in the stick bytes: lx is the twist, rx is I,
    // ry is II and ly is L. The other three axes are centred.
    if (pad->type == 3) {
        set_sticks(pad->lx, 0x80, 0x80, 0x80);
        g_pad.negcon_i = pad->rx;
        g_pad.negcon_ii = pad->ry;
        g_pad.negcon_l = pad->ly;
    } else {
        set_sticks(pad->lx, pad->ly, pad->rx, pad->ry);
        g_pad.negcon_i = g_pad.negcon_ii = g_pad.negcon_l = 0;
    }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
    if (port != 0 || !pad) return;
    if (sio_pad_on_multitap() && !g_pad.multitap_analog) sio_set_pad_config_capable(0, 0);
    psx_pad_update_input(port, pad);
    // Buttons and sticks count at once while the kind waits for a select. Types from 4 up become
    // digital.
    sio_request_pad_type(port, pad->type >= 4 ? 0 : pad->type);
}

}  // extern "C"
