// Controller and memory-card serial port at 0x1F801040..0x1F80105F: the
// registers, transfer timing and interrupt 7, the pad and card protocols
// behind them, the port's snapshot section, the controller setters and the
// diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/pad_frame.h"

extern "C" {

// ---- Registers, timing and interrupt ----------------------------------
// Resets the port, the pad side and the card protocol and reads the route
// models (an unknown model name ends the program).
int sio_init(void);
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_advance(int32_t cycles);
void sio_tick(int32_t cycles);
// `reads` calls of sio_tick(0) at once (the I_STAT reads a skipped wait loop
// would have made).
void sio_tick_reads(uint64_t reads);
void sio_tick_quantum(void);
uint32_t sio_cycles_to_irq(uint32_t imask);
uint32_t sio_peek_stat(void);
uint32_t sio_peek_ctrl(void);
uint32_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);
// The acknowledge pulse runs: the status changes when it ends, which is no
// event of sio_cycles_to_irq.
int sio_ack_pulse_running(void);
// One transferred byte: routes it to the pad or a card and returns the reply.
uint8_t sio_process_byte(uint8_t byte);
extern uint32_t g_sio_timing_active;

// ---- Pad and card protocols -------------------------------------------
void pad_process_byte(uint8_t byte);
void mc_process_byte(uint8_t byte);
int sio_card_protocol_active(void);
int sio_hold_present_for_card(void);
void psx_pad_update_input(int port, const PsxNetPad* pad);
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);
extern uint32_t g_pad_legacy_cfg;

// ---- Snapshots ---------------------------------------------------------
uint32_t sio_replay_snapshot_bytes(void);
void sio_replay_snapshot_write(uint8_t* out);
int sio_replay_snapshot_shape_ok(size_t length);
int sio_replay_snapshot_validate(const uint8_t* data, size_t length);
int sio_replay_snapshot_read(const uint8_t* data, size_t length);
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* out);
int sio_snapshot_shape_ok(size_t length);
int sio_snapshot_validate(const uint8_t* data, size_t length);
int sio_snapshot_read(const uint8_t* data, size_t length);
struct SioSectionEnds {
    uint32_t registers_end, pads_end, card_end, timing_end, section_size;
};
void sio_snapshot_section_ends(SioSectionEnds* out);
struct SioSurveySizes {
    uint32_t pad_part, card_part, timing_part, rumble_part, fixed_296;
};
void sio_source_survey_sizes(SioSurveySizes* out);
int sio_source_fsm_live(uint32_t* pad_live, uint32_t* card_live);

// ---- Port device configuration ------------------------------------------
// Only port 0 is served; setters ignore other ports, getters read neutral.
void sio_set_port_device(int port, int kind);
int sio_get_port_device(int port);
void sio_set_pad_type(int port, int kind, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int kind);
int sio_toggle_pad_mode(int port);
void sio_set_pad_mode_button(int port, int held);
int sio_get_pad_mode_button(int port);
void sio_reset_dualshock(int port);
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_get_pad_negcon(int port, uint8_t out[3]);
void sio_set_pad_config_capable(int port, int flag);
int sio_get_pad_config_capable(int port);
void sio_set_pad_connected(int port, int flag);
void sio_connect_pad(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_mode_locked(int port);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int port);
// A filter over the buttons word a pad answers to a poll (command 0x42): it
// gets the selected port (0 = port 1), the pad's word and whether the pad is
// in a non-digital mode, and answers the word sent. Null (the start) sends
// the pad's word. Set from above the machine (an input route's update clock).
typedef uint16_t (*SioPadPollFilter)(uint32_t port, uint16_t word, int non_digital);
extern SioPadPollFilter g_pad_poll_filter;
void sio_set_pad_poll_filter(SioPadPollFilter filter);
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_rumble(int port, uint8_t* small, uint8_t* large);
void sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength);
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
void sio_set_legacy_cfg(int flag);
int sio_get_legacy_cfg(void);
void sio_set_pads_swapped(int flag);
int sio_get_pads_swapped(void);
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog(void);
// This build has no multitap: the setters do nothing, the getters read 0.
void sio_set_multitap(int value);
void sio_set_multitap_port(int value);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(void);
void sio_netplay_canonicalize_session_pads(void);

// ---- Diagnostics ---------------------------------------------------------
struct SioTraceEntry {
    uint32_t seq;
    uint8_t host_byte, reply_byte, card_state_before, card_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func_addr;
    uint8_t aborted_card, tick_countdown, in_exception, guest_byte;
    uint32_t guest_sr;
    uint8_t parked_state[2];
    uint8_t reserved[2];
};
static_assert(sizeof(SioTraceEntry) == 28, "trace entry layout");
struct SioIrqEntry {
    uint32_t irq_count, ack_seq, istat_before, istat_after;
    uint32_t card_state, device, ctrl, func_addr, guest_byte;
    uint8_t ack_device, ack_port, ack_delay, reserved;
};
static_assert(sizeof(SioIrqEntry) == 40, "interrupt entry layout");
struct SioCardHandoff {
    uint8_t kind, byte;
    uint16_t imask;
    uint32_t store_pc, func_addr, ctrl, stat, card_state;
    uint64_t cycle;
};
static_assert(sizeof(SioCardHandoff) == 32, "hand-off entry layout");
struct SioCardTxn {
    uint32_t number, seq_open, seq_last, func_open, func_close;
    uint8_t port, command;
    uint16_t sector;
    uint16_t acked_selects;
    uint8_t state_before_close, reason;
    uint16_t bytes;
    uint8_t host[256];
    uint8_t reply[256];
    uint8_t reserved[2];
};
static_assert(sizeof(SioCardTxn) == 544, "transaction record layout");
enum {
    SIO_TRACE_RING_SIZE = 1048576,
    SIO_IRQ_RING_SIZE = 1048576,
    SIO_CARD_HANDOFF_CAP = 256,
    SIO_CARD_TXN_RING_SIZE = 65536,
};

uint32_t sio_get_seq(void);
uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* position);
uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* position);
uint32_t sio_get_card_handoff(const SioCardHandoff** ring, uint32_t* position);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
// Interrupt controller hook: the mask changed from old to new.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// The ring, its write position, whether a record is open; returns the count.
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* position, int* live);
// The open record, or null.
const SioCardTxn* sio_get_card_txn_live(void);
// Card, pad and none groups of the synchronous receive path: bytes, acks
// armed, bytes without ack request, acks without interrupt enable, last
// CTRL, STAT before, STAT after (seven values each, 21 in all).
void sio_get_card_arm_audit(uint32_t out[21]);
// The card group's last tick countdown.
uint32_t sio_get_card_arm_countdown_after(void);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
void sio_get_freeze_diag(uint32_t* tick_pending, int32_t* tick_countdown, uint32_t* stat, uint32_t* ctrl,
                         uint32_t* card_active);
void sio_get_burst_stats(uint64_t out[10]);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
void sio_get_pace_state(uint64_t out[16]);
// Calls of sio_tick since start (the bus ticks the port on I_STAT reads).
uint64_t sio_tick_count(void);

}  // extern "C"
