// The controller on the pad protocol: digital, analog (DualShock with its
// configuration commands and rumble), JogCon and NeGcon pads, and the
// mouse, NeGcon and GunCon devices.
#include <cstring>
#include <initializer_list>

#include "input/sio.h"
#include "input/sio/sio_state.h"

extern "C" {
// When nonzero, a config-capable pad answers the configuration commands from fixed tables without
// entering config mode, and 0x43 and 0x44 stop changing the pad's state.
uint32_t g_pad_legacy_cfg = 0;
SioPadPollFilter g_pad_poll_filter = nullptr;
void sio_set_pad_poll_filter(SioPadPollFilter filter) { g_pad_poll_filter = filter; }
}

namespace psx_sio {

// constinit guarantees static initialisation, so the object exists before any dynamic initialiser
// runs. The neutral values come from pad_reset_for_init.
constinit PadState g_pad{};

namespace {

// Same layout as sio_set_negcon_state writes: two button bytes released, twist centred at 0x80,
// then I, II and L at 0.
constexpr uint8_t kNegconDeviceIdle[6] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00};
// Two button bytes released, then x = 1 and y = 10, low byte first.
constexpr uint8_t kGunconIdle[6] = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00};

void clear_reply() {
    std::memset(g_pad.reply, 0, sizeof g_pad.reply);
    g_pad.reply_length = 0;
    g_pad.reply_index = 0;
}

// Ends the transfer: the next byte is taken as an address byte again. Config mode, kind and motors
// are kept.
void to_idle() {
    g_pad.pad_fsm = 0;
    clear_reply();
}

void clear_jogcon() {
    g_pad.jog_position = 0;
    g_pad.jog_command = 0;
    g_pad.jog_strength = 0;
}

void clear_config_and_motors() {
    g_pad.config_mode = 0;
    g_pad.analog_locked = 0;
    std::memset(g_pad.motor_map, 0xFF, sizeof g_pad.motor_map);
    g_pad.motor_small = g_pad.motor_large = 0;
}

// reply_index starts at 1 because command() puts byte 0 into rx_data itself. The list must fit the
// reply buffer.
void make_reply(std::initializer_list<uint8_t> bytes) {
    clear_reply();
    size_t i = 0;
    for (uint8_t b : bytes) g_pad.reply[i++] = b;
    g_pad.reply_length = uint8_t(i);
    g_pad.reply_index = 1;
}

// Config mode overrides the kind. The low digit counts the halfwords after 0x5A: 0x41 has one, for
// a reply of 4 bytes, and 0x73 has three, for 8 bytes.
uint8_t identifier() {
    if (g_pad.config_mode) return 0xF3;
    switch (g_pad.pad_kind) {
    case 1: return 0x73;
    case 2: return 0xE3;
    default: return 0x41;
    }
}

// The pending kind request takes effect at a select.
void apply_pending_request() {
    const int8_t req = g_pad.pending_kind_request;
    if (req == -2) {
        if (!g_pad.analog_locked) {
            const uint8_t old = g_pad.pad_kind, kind = old ^ 1;
            clear_jogcon();
            // XOR with 1 pairs 0 with 1 and 2 with 3, so a toggle from 2 or 3 crosses the NeGcon
            // boundary and drops configuration, as pad_apply_kind does.
            if (old == 2 || old == 3) clear_config_and_motors();
            if (kind == 1 || kind == 2) g_pad.preferred_analog_kind = kind;
            g_pad.pad_kind = kind;
        }
        // A toggle is used up even when the lock refused it, unlike a request for a fixed kind,
        // which stays pending.
        g_pad.pending_kind_request = -1;
    } else if (req >= 0 && !g_pad.config_mode) {
        // Changing to or from NeGcon goes through despite the lock. A locked analog pad switches
        // on request 3 at once, while request 0 waits until the lock is released.
        const bool crosses_negcon = (req == 3) != (g_pad.pad_kind == 3);
        if (!g_pad.analog_locked || crosses_negcon) {
            pad_apply_kind(req);
            g_pad.pending_kind_request = -1;
        }
    }
}

void answer_poll(uint8_t id) {
    // A pad poll filter (sio_set_pad_poll_filter) may answer another buttons word.
    uint16_t word = g_pad.buttons;
    // The filter applies to ordinary pads alone. Its last argument is 1 when the pad is not
    // digital or is in config mode.
    if (g_pad_poll_filter && g_pad.port_device_kind == 0)
        word = g_pad_poll_filter(g_port.select_port, word, g_pad.pad_kind != 0 || g_pad.config_mode ? 1 : 0);
    const uint8_t lo = uint8_t(word), hi = uint8_t(word >> 8);
    if (g_pad.pad_kind == 2) {
        // The wheel is the left stick's x as a signed value, and the direction compares it with
        // the last poll: 1 for higher, 2 for lower, 0 for unchanged. A stick of 0x7D gives -3,
        // sent as 0xFD, 0xFF.
        const int pos = int(g_pad.sticks[0]) - 128;
        const uint8_t dir = pos > g_pad.jog_position ? 1 : pos < g_pad.jog_position ? 2 : 0;
        make_reply({id, 0x5A, lo, hi, uint8_t(pos), uint8_t(uint16_t(int16_t(pos)) >> 8),
                   uint8_t(g_pad.jog_command << 4 | dir), 0});
        g_pad.jog_position = int8_t(pos);
    } else if (g_pad.pad_kind == 0 && !g_pad.config_mode) {
        make_reply({id, 0x5A, lo, hi});
    } else {
        // A digital pad in config mode also lands here, because its 0xF3 identifier announces six
        // data bytes.
        make_reply({id, 0x5A, lo, hi, g_pad.sticks[2], g_pad.sticks[3], g_pad.sticks[0], g_pad.sticks[1]});
    }
}

// The command byte. Returns whether it is acknowledged.
bool command(uint8_t cmd) {
    // Kept for reply_phase, which needs to know which command the parameter bytes belong to.
    g_pad.pad_command = cmd;
    g_pad.reply_index = 1;
    // Without an acknowledge the transfer is over, so the state returns to idle and the next byte
    // counts as an address.
    auto refuse = [](uint8_t reply) {
        to_idle();
        g_port.rx_data = reply;
        return false;
    };
    if (!g_pad.pad_connected || g_pad.pad_port_mismatch) return refuse(0xFF);
    switch (g_pad.port_device_kind) {
    case 3:
        if (cmd != 0x42) return refuse(0xFF);
        make_reply({0x63, 0x5A, g_pad.guncon_state[0], g_pad.guncon_state[1], g_pad.guncon_state[2],
                   g_pad.guncon_state[3], g_pad.guncon_state[4], g_pad.guncon_state[5]});
        break;
    case 2:
        if (cmd != 0x42) return refuse(0xFF);
        make_reply({0x23, 0x5A, g_pad.negcon_device_state[0], g_pad.negcon_device_state[1],
                   g_pad.negcon_device_state[2], g_pad.negcon_device_state[3], g_pad.negcon_device_state[4],
                   g_pad.negcon_device_state[5]});
        break;
    case 1: {
        if (cmd != 0x42) return refuse(0xFF);
        // Takes what fits a signed byte and leaves the rest for later polls: 300 is reported as
        // 127, 127 and 46 over three polls.
        auto take = [](int16_t& acc) {
            const int v = acc < -128 ? -128 : acc > 127 ? 127 : acc;
            acc = int16_t(acc - v);
            return uint8_t(int8_t(v));
        };
        // Pressed buttons clear their bits: no button gives 0xFC, left alone gives 0xF4.
        const uint8_t buttons = uint8_t(0xF0 | ((g_pad.mouse_buttons & 1) ? 0 : 0x08) |
                                        ((g_pad.mouse_buttons & 2) ? 0 : 0x04));
        const uint8_t dx = take(g_pad.mouse_dx), dy = take(g_pad.mouse_dy);
        make_reply({0x12, 0x5A, 0xFF, buttons, dx, dy});
        break;
    }
    default: {
        if (g_pad.pad_kind == 3) {
            const uint8_t lo = uint8_t(g_pad.buttons), hi = uint8_t(g_pad.buttons >> 8);
            if (cmd != 0x42) return refuse(0x23);
            make_reply({0x23, 0x5A, lo, hi, g_pad.sticks[0], g_pad.negcon_i, g_pad.negcon_ii, g_pad.negcon_l});
            break;
        }
        // Read before any parameter byte arrives, so the 0x43 that enters config mode still
        // answers with the normal identifier; 0xF3 starts with the next command.
        const uint8_t id = identifier();
        const bool jogcon = g_pad.pad_kind == 2;
        const uint8_t not_digital = g_pad.pad_kind != 0 ? 1 : 0;
        if (cmd == 0x42) {
            answer_poll(id);
        } else if (cmd == 0x43 && g_pad.config_capable) {
            if (g_pad_legacy_cfg) {
                make_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
            } else if (g_pad.config_mode) {
                make_reply({id, 0x5A, 0, 0, 0, 0, 0, 0});
            } else {
                // Outside config mode 0x43 looks like a normal poll, with live buttons and sticks.
                // The mode itself changes in reply_phase.
                answer_poll(id);
            }
        } else if (!g_pad.config_capable) {
            const bool plain = g_pad.pad_kind == 0 && !g_models.pad_command_model && g_models.pad_ack_model == 0;
            return refuse(plain ? id : 0xFF);
        } else if (g_pad_legacy_cfg) {
            switch (cmd) {
            case 0x45: make_reply({0xF3, 0x5A, 0x01, 0x02, not_digital, 0x02, 0x01, 0x00}); break;
            case 0x46: make_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); break;
            case 0x47: make_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
            case 0x4C: make_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); break;
            case 0x4D: make_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); break;
            default: return refuse(0xFF);
            }
        } else if (g_pad.config_mode) {
            switch (cmd) {
            // The reply is all zeros; the mode and lock that 0x44 sets are applied by reply_phase
            // as its parameters come in.
            case 0x44:
            case 0x4F: make_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); break;
            case 0x45:
                if (jogcon) {
                    make_reply({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
                } else {
                    make_reply({0xF3, 0x5A, 0x01, 0x02, not_digital, 0x02, 0x01, 0x00});
                }
                break;
            case 0x46:
                if (jogcon) {
                    make_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                } else {
                    // This is the answer for index 0. The index arrives during the reply, and
                    // reply_phase then patches the bytes not yet sent; 0x47 and 0x4C work alike.
                    make_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
                }
                break;
            case 0x47: make_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
            case 0x4C:
                if (jogcon) {
                    make_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                } else {
                    make_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
                }
                break;
            case 0x4D: {
                const uint8_t* m = g_pad.motor_map;
                // Copies the old map into the reply, so the host reads back the previous
                // assignment while reply_phase overwrites the map with the new one.
                make_reply({0xF3, 0x5A, m[0], m[1], m[2], m[3], m[4], m[5]});
                break;
            }
            default: return refuse(0xFF);
            }
        } else {
            // A configuration command outside config mode still shows the identifier before the
            // transfer ends; an unknown one gets 0xFF.
            const bool known = (cmd >= 0x44 && cmd <= 0x47) || cmd == 0x4C || cmd == 0x4D;
            return refuse(known ? id : 0xFF);
        }
        break;
    }
    }
    g_port.rx_data = g_pad.reply[0];
    g_pad.pad_fsm = 2;
    return true;
}

// A byte of the reply phase. Returns whether it is acknowledged.
bool reply_phase(uint8_t byte) {
    // Index of the reply byte going out against this host byte: 1 is 0x5A, 2 meets the first
    // parameter and 3 the second.
    const uint32_t e = g_pad.reply_index;
    const uint8_t cmd = g_pad.pad_command;
    if (!g_pad.pad_port_mismatch) {
        // The JogCon has its own tables. The patches start at reply[4], which has not been sent
        // yet.
        if (g_pad.pad_kind == 2 && e == 2) {
            if (cmd == 0x46 && byte == 1) {
                g_pad.reply[4] = 0x01, g_pad.reply[5] = 0x01, g_pad.reply[6] = 0x01, g_pad.reply[7] = 0x14;
            } else if (cmd == 0x46 && byte == 0) {
                g_pad.reply[4] = 0x01, g_pad.reply[5] = 0x02, g_pad.reply[6] = 0x00, g_pad.reply[7] = 0x0A;
            } else if (cmd == 0x47 && byte != 0) {
                std::memset(g_pad.reply + 4, 0, 4);
            } else if (cmd == 0x4C && byte == 1) {
                g_pad.reply[4] = 0x03;
            } else if (cmd == 0x4C && byte == 0) {
                g_pad.reply[5] = 0x04;
            }
        }
        // Indices 2 to 7 stand for map slots 0 to 5. With a map of 00 01 FF FF FF FF, the host
        // bytes 01 42 00 01 80 set motor_small to 1 and motor_large to 0x80. A digital reply ends
        // at index 3, so it reaches two slots.
        if (cmd == 0x42 && g_pad.pad_kind != 3 && g_pad.port_device_kind == 0 && e >= 2 && e <= 7) {
            const uint8_t m = g_pad.motor_map[e - 2];
            if (g_pad.pad_kind == 2 && m == 0) {
                // A single byte carries both values: 0x1F is command 1 with strength 15.
                g_pad.jog_command = byte >> 4;
                g_pad.jog_strength = byte & 0x0F;
            } else if (m == 0) {
                g_pad.motor_small = byte;
            } else if (m == 1) {
                g_pad.motor_large = byte;
            }
        }
        if (cmd == 0x4D && e >= 2 && e <= 7) g_pad.motor_map[e - 2] = byte;
        if (!g_pad_legacy_cfg) {
            // 1 enters config mode and any other value leaves it.
            if (cmd == 0x43 && e == 2) g_pad.config_mode = byte == 1;
            if (cmd == 0x44 && e == 2) {
                g_pad.pad_kind = byte == 1 ? g_pad.preferred_analog_kind : 0;
                // Without this, a request still waiting could undo the mode the host has just
                // chosen.
                g_pad.pending_kind_request = -1;
            }
            if (cmd == 0x44 && e == 3) {
                if (byte == 0x02) g_pad.analog_locked = 0;
                if (byte == 0x03) g_pad.analog_locked = 1;
            }
            // Index 0 keeps the reply that command() built; a nonzero index replaces bytes 3 to 7.
            // For 0x46 with index 1 the host reads F3 5A 00 00 01 01 01 14, and indices without a
            // table read zeros.
            if (g_pad.pad_kind <= 1 && e == 2 && byte != 0 && (cmd == 0x46 || cmd == 0x47 || cmd == 0x4C)) {
                static constexpr uint8_t k46[5] = {0x00, 0x01, 0x01, 0x01, 0x14};
                static constexpr uint8_t k4C[5] = {0x00, 0x00, 0x07, 0x00, 0x00};
                static constexpr uint8_t kZero[5] = {};
                const uint8_t* patch = (cmd == 0x46 && byte == 1) ? k46 : (cmd == 0x4C && byte == 1) ? k4C : kZero;
                std::memcpy(g_pad.reply + 3, patch, 5);
            }
        }
    }
    if (e < g_pad.reply_length) {
        g_port.rx_data = g_pad.reply[e];
        g_pad.reply_index = uint8_t(e + 1);
        // The last byte goes out without an acknowledge, which tells the host that the reply is
        // complete: a reply of 4 bytes acknowledges indices 1 and 2 but not 3.
        if (e + 1 < g_pad.reply_length) return true;
        to_idle();
        return false;
    }
    to_idle();
    g_port.rx_data = 0xFF;
    return false;
}

}  // namespace

void pad_protocol_idle() { to_idle(); }

// Both comparisons need the old kind, so pad_kind is assigned last. Moves among 0, 1 and 2 keep
// config mode, lock and motor map; crossing to or from 3 drops them.
void pad_apply_kind(int kind) {
    if (kind != g_pad.pad_kind) clear_jogcon();
    if ((kind == 3) != (g_pad.pad_kind == 3)) clear_config_and_motors();
    // Remembers which analog kind command 0x44 should return to; digital and NeGcon leave it
    // unchanged.
    if (kind == 1 || kind == 2) g_pad.preferred_analog_kind = uint8_t(kind);
    g_pad.pad_kind = uint8_t(kind);
}

void pad_reset_for_init() {
    // Device kind, port swap and the multitap flag survive the reset, so they are saved before the
    // whole state is replaced.
    const uint8_t device = g_pad.port_device_kind, swapped = g_pad.pads_swapped, tap = g_pad.multitap_analog;
    g_pad = PadState{};
    g_pad.port_device_kind = device;
    g_pad.pads_swapped = swapped;
    g_pad.multitap_analog = tap;
    g_pad.preferred_analog_kind = 1;
    g_pad.pending_kind_request = -1;
    g_pad.config_capable = 1;
    g_pad.buttons = 0xFFFF;
    std::memset(g_pad.sticks, 0x80, sizeof g_pad.sticks);
    std::memset(g_pad.motor_map, 0xFF, sizeof g_pad.motor_map);
    std::memcpy(g_pad.negcon_device_state, kNegconDeviceIdle, 6);
    std::memcpy(g_pad.guncon_state, kGunconIdle, 6);
    // With this model the first accepted address byte after init is answered with 0x00 instead of
    // 0xFF; pad_process_byte then clears the flag.
    g_pad.first_reply_zero = g_models.pad_ack_model == 1 ? 1 : 0;
}

void pad_device_states_idle() {
    g_pad.mouse_buttons = 0;
    g_pad.mouse_dx = g_pad.mouse_dy = 0;
    std::memcpy(g_pad.negcon_device_state, kNegconDeviceIdle, 6);
    std::memcpy(g_pad.guncon_state, kGunconIdle, 6);
}

}  // namespace psx_sio

using namespace psx_sio;

// Runs one exchanged byte through the phases: 0 awaits the address, 1 the command, 2 the
// parameters and reply. Every path leaves its answer in rx_data for set_reply.
extern "C" void pad_process_byte(uint8_t byte) {
    bool ack = false;
    switch (g_pad.pad_fsm) {
    case 0:
        // Done before the address is checked, so the kind used for the identifier and reply length
        // is settled before the command byte.
        apply_pending_request();
        // The pad answers on one port: port 0 normally, port 1 when swapped. Otherwise the state
        // stays idle and the host reads 0xFF with no acknowledge, as from an empty port.
        if (byte == 0x01 && g_port.select_port <= 1 && g_port.select_port == (g_pad.pads_swapped ? 1u : 0u) &&
            g_pad.pad_connected) {
            g_pad.pad_fsm = 1;
            g_pad.pad_port_mismatch = 0;
            g_port.rx_data = 0xFF;
            if (g_pad.first_reply_zero) {
                g_port.rx_data = 0x00;
                g_pad.first_reply_zero = 0;
            }
            ack = true;
        } else {
            g_port.rx_data = 0xFF;
        }
        break;
    case 1:
        ack = command(byte);
        break;
    default:
        ack = reply_phase(byte);
        break;
    }
    set_reply(g_port.rx_data, ack);
}
