// The serial port's state, shared by the files of input/sio/: registers and
// transfer timing, the controller, the card transfer and the route models.
#pragma once

#include <cstdint>

namespace psx_sio {

enum : uint16_t {
    STAT_TX_READY = 0x0001,
    STAT_RX_READY = 0x0002,
    STAT_TX_DONE = 0x0004,
    STAT_ACK = 0x0080,
    STAT_IRQ = 0x0200,
    CTRL_TX_ENABLE = 0x0001,
    CTRL_SELECT = 0x0002,
    CTRL_ACK_IRQ = 0x0010,
    CTRL_RESET = 0x0040,
    CTRL_RX_IRQ_MODE = 0x0300,  // interrupt at 1, 2, 4 or 8 received bytes
    CTRL_RX_IRQ_ENABLE = 0x0800,
    CTRL_ACK_IRQ_ENABLE = 0x1000,
    CTRL_PORT2 = 0x2000,
};

constexpr int32_t kByteCycles = 1088;  // one byte on the wire
constexpr int32_t kPadAckDelay = 170;
constexpr int32_t kCardModelAckDelay = 256;
constexpr int32_t kFastAckDelay = 64;
constexpr int32_t kPulseCycles = 32;
constexpr int32_t kSyncAckDelay = 1258;

enum Device : uint32_t { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };

// The port reads as the console's does at power-on even before sio_init:
// transmitter ready and idle, receive latch high, no synchronous byte.
struct SioPortState {
    uint16_t stat = STAT_TX_READY | STAT_TX_DONE, mode = 0, ctrl = 0, baud = 0;
    uint16_t mode2, ctrl2, baud2;
    uint8_t tx_latch = 0, rx_data = 0xFF;
    uint32_t tx_busy;
    uint8_t tx_byte;
    int32_t tx_remaining;
    uint32_t tx_irq_enable_latch;
    uint32_t tx_queued;
    uint8_t tx_queued_byte;
    uint32_t tx_queued_irq_enable_latch;
    uint32_t ack_pending;
    int32_t ack_remaining;
    uint32_t ack_irq_enable_latch;
    int32_t ack_pulse_remaining;
    uint32_t ack_pulse_armed;
    int32_t stat_ack_reads;
    uint32_t tick_irq_pending;
    int32_t tick_irq_countdown;
    uint32_t select_first_kind, select_byte_count;
    uint32_t device, select_port;
    uint8_t select_edge[2], select_not_pad[2];
    uint8_t last_ack_device, last_ack_port;
    uint16_t last_ack_delay;
    uint8_t last_ack_card_state;
    uint32_t last_ack_seq, irq_count;
    uint32_t access_count;
    int32_t sync_rx = -1;
};

struct PadState {
    uint8_t port_device_kind;  // 0 pad, 1 mouse, 2 NeGcon device, 3 GunCon
    uint8_t pad_kind;          // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    uint8_t preferred_analog_kind = 1;  // as sio_init leaves it, so a snapshot taken before it reads back
    int8_t pending_kind_request;  // -1 none, -2 toggle, 0..3 a kind
    uint8_t config_capable, config_mode, analog_locked;
    uint16_t buttons;
    uint8_t sticks[4];  // LX, LY, RX, RY
    uint8_t motor_map[6];
    uint8_t motor_small, motor_large;
    int8_t jog_position;
    uint8_t jog_command, jog_strength;
    uint8_t negcon_i, negcon_ii, negcon_l;
    uint8_t mouse_buttons;
    int16_t mouse_dx, mouse_dy;
    uint8_t negcon_device_state[6];
    uint8_t guncon_state[6];
    uint32_t pad_fsm;  // 0 idle, 1 selected, 2 reply phase
    uint32_t pad_port_mismatch;
    uint8_t pad_command;
    uint8_t reply[8];
    uint8_t reply_length, reply_index;
    uint8_t pad_connected;
    uint8_t pads_swapped;
    uint8_t first_reply_zero;
    uint8_t mode_button, mode_button_prev;
    uint8_t multitap_analog;
};

// One card's transfer: the live one, or a parked one (card_port unused).
struct CardTransferState {
    uint32_t card_state;
    uint32_t card_port;
    uint8_t card_command, card_addr_hi, card_addr_lo;
    uint16_t card_sector;
    uint8_t card_frame[128];
    uint32_t card_frame_index;
    uint8_t card_checksum;  // read checksum, or the write status
    uint8_t card_flag;
};

struct SioRouteModels {
    bool pad_command_model;  // unknown pad commands answer 0xFF
    int mode_model;          // 0 off, 1 mode button, 2 mode button with immediate toggling
    bool card_model;
    int pad_ack_model;  // 0, 1 or 2
    bool gamepad_flag;
};

struct SioCounters {
    uint32_t seq;
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint64_t bytes_queued, bytes_dropped, queued_moved, queued_moved_card, pad_start_in_card_read;
    uint64_t advance_called, advance_with_work, ticks;
    uint32_t mc_probe, mc_ack, mc_cmd, mc_read, mc_read_done, mc_last_caller;
    uint32_t mc_abort, mc_abort_state, mc_abort_ctrl, mc_max_state;
};

extern SioPortState g_port;
extern PadState g_pad;
extern CardTransferState g_card;
extern CardTransferState g_parked[2];
extern SioRouteModels g_models;
extern SioCounters g_count;

// Pad side.
void pad_reset_for_init();
void pad_protocol_idle();  // deselect / reset: back to idle, reply cleared
void pad_apply_kind(int kind);  // the immediate kind change of the setters
void pad_device_states_idle();  // mouse, NeGcon and GunCon devices back to idle
// Card side.
void card_reset_for_init();
void card_close_on_deselect();
void card_clear_on_reset();
void card_count_abort();
// Diagnostics.
// A new machine: the counters, rings and audits start from nothing.
void diag_reset_for_init();
void diag_trace(uint8_t host, uint8_t reply, uint8_t card_before, uint8_t dev_before, bool aborted);
void diag_irq(uint32_t istat_before);
void diag_handoff(uint8_t kind, uint8_t byte);
void diag_handoff_arm();
void diag_arm_audit(uint32_t device_after, bool ack, bool irq_enabled, uint16_t stat_before);
void txn_open(uint8_t port);
void txn_byte(uint8_t host, uint8_t reply, uint32_t prev_state);
void txn_close(uint8_t reason, int state_before = -1);  // -1: the live card state
bool txn_is_open();

// Helpers.
inline void set_reply(uint8_t byte, bool ack) {
    g_port.rx_data = byte;
    g_port.stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
    if (ack) g_port.stat |= STAT_ACK;
}

}  // namespace psx_sio
