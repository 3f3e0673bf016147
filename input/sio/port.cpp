// Serial port 0 registers, byte transfer timing and interrupt 7.
//
// A byte written to DATA is on the wire for 1088 cycles; at completion the
// selected device answers (raising interrupt 7 when the receive interrupt
// is enabled) and may ask for an acknowledge, which arrives after a
// device-dependent delay and raises interrupt 7 when enabled. The
// port is stepped from event to event (the pace walk), never per cycle.
#include <cstdio>
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/env_switch.h"
#include "core/hooks.h"
#include "core/irq/irq.h"
#include "input/sio.h"
#include "input/sio/sio_state.h"

extern "C" {
// Carries a program's register accesses through to a device's answer and its interrupt. sio_write
// hands DATA bytes to data_write, which puts one on the wire and holds one more. sio_advance and
// sio_tick then move time through pace_walk, where transmit_complete has sio_process_byte answer
// the byte and acknowledge later delivers the device's signal. ctrl_write can cut this chain at
// any point by a reset, a deselect or a dropped transmit enable. All steps share g_port, and
// g_sio_timing_active tells sio_advance whether a walk is needed. sio_init selects the timing
// models and puts the port in its starting state.
uint32_t g_sio_timing_active = 0;
}

namespace psx_sio {

constinit SioPortState g_port{};
// Filled by read_route_models during sio_init. The snapshot code also sizes its body from these
// values, so a body saved under one set of models may not fit another.
SioRouteModels g_models;
SioCounters g_count;

namespace {

// Starts from cleared models, so a repeated sio_init follows the environment as it stands then. An
// unset or empty variable leaves its model off, and so does a mode value that matches neither
// name.
void read_route_models() {
    g_models = SioRouteModels{};
    char line[256];
    if (const char* v = std::getenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL"); v && *v) {
        if (std::strcmp(v, "pin-f") != 0) {
            std::snprintf(line, sizeof line, "Unsupported pad command model: %s", v);
            psx_env_refuse(line, 1);
        }
        g_models.pad_command_model = true;
    }
    if (psx_env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0")) {
        g_models.mode_model = 2;
    } else if (psx_env_is("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2")) {
        g_models.mode_model = 1;
    }
    if (const char* v = std::getenv("PSX_INPUT_ROUTE_CARD_MODEL"); v && *v) {
        if (std::strcmp(v, "nymashock-1.29.0") != 0 && std::strcmp(v, "nymashock-1.32.1") != 0 &&
            std::strcmp(v, "nymashock-2.8") != 0) {
            std::snprintf(line, sizeof line, "Unsupported input route card model: %s", v);
            psx_env_refuse(line, 1);
        }
        g_models.card_model = true;
    }
    if (const char* v = std::getenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL"); v && *v) {
        if (std::strcmp(v, "octoshock-2.2.2-digital") == 0) {
            g_models.pad_ack_model = 1;
        } else if (std::strcmp(v, "nymashock-1.29.0-dualshock") == 0 ||
                   std::strcmp(v, "nymashock-1.32.1-dualshock") == 0) {
            g_models.pad_ack_model = 2;
        } else if (std::strcmp(v, "nymashock-2.8-gamepad") == 0) {
            g_models.pad_ack_model = 2;
            // Lets transmit_complete use the fast acknowledge for a pad that is not
            // config_capable; model 2 without this flag requires that capability.
            g_models.gamepad_flag = true;
        } else {
            std::snprintf(line, sizeof line, "Unsupported input route pad ACK model: %s", v);
            psx_env_refuse(line, 1);
        }
    }
    // The synchronous path schedules its own acknowledge and never reaches transmit_complete, the
    // place where the acknowledge model picks delay and pulse, so the two settings exclude each
    // other.
    if (g_models.pad_ack_model != 0 && psx_env_starts("PSX_SIO_PAD_SYNC_RX", '1'))
        psx_env_refuse("Source pad ACK timing requires cycle-paced RX", 1);
}

// Drops the byte on the wire, the waiting byte and a scheduled acknowledge without touching STAT,
// the running pulse, the select counters or g_sio_timing_active. Callers must bring those into
// line themselves.
void clear_transfer_and_ack() {
    g_port.tx_busy = 0;
    g_port.tx_byte = 0;
    g_port.tx_remaining = 0;
    g_port.tx_irq_enable_latch = 0;
    g_port.tx_queued = 0;
    g_port.tx_queued_byte = 0;
    g_port.tx_queued_irq_enable_latch = 0;
    g_port.ack_pending = 0;
    g_port.ack_remaining = 0;
    g_port.ack_irq_enable_latch = 0;
}

// Does not test STAT_IRQ itself: each caller checks that the bit is clear first, so one request
// stays outstanding until a CTRL write with bit 4 clears it. The detail is 0 for an acknowledge, 1
// for the tick countdown and 2 for a received byte.
void raise_irq7(uint32_t detail) {
    // Taken before the raise, so that diag_irq gets the interrupt status as it was beforehand.
    const uint32_t before = i_stat;
    g_port.stat |= STAT_IRQ;
    psx_irq_raise(PSX_IRQ_SIO, detail);
    ++g_port.irq_count;
    diag_irq(before);
    event_ring_record_aux(10, 28, detail);
    if (g_port.device == DEV_CARD) diag_handoff(5, 0);
}

void acknowledge() {
    g_port.ack_pending = 0;
    g_port.stat |= STAT_ACK;
    // The ACK bit ends in one of two ways. An armed pulse lasts 32 cycles, and the read count is
    // zeroed so that STAT reads cannot end it early. Otherwise the bit survives exactly two STAT
    // reads, the second still returning it set.
    if (g_port.ack_pulse_armed) {
        g_port.ack_pulse_remaining = kPulseCycles;
        g_port.ack_pulse_armed = 0;
        g_port.stat_ack_reads = 0;
    } else {
        g_port.stat_ack_reads = 2;
    }
    // Either the enable latched when the byte was written or the one in CTRL now is enough, so
    // changing CTRL between the write and the acknowledge does not lose the interrupt.
    if (g_port.ack_irq_enable_latch || (g_port.ctrl & CTRL_ACK_IRQ_ENABLE)) {
        g_port.ack_irq_enable_latch = 0;
        // An interrupt already requested is not raised again.
        if (!(g_port.stat & STAT_IRQ)) raise_irq7(0);
    }
}

void note_ack_meta(uint32_t device, uint16_t delay) {
    // These codes differ from the Device enum: the card is 1 and everything else, DEV_NONE
    // included, is 2.
    g_port.last_ack_device = device == DEV_CARD ? 1 : 2;
    g_port.last_ack_port = uint8_t(g_port.select_port);
    g_port.last_ack_delay = delay;
    g_port.last_ack_card_state = uint8_t(g_card.card_state);
    // Restoring a snapshot sets g_count.seq back from this field, so the byte numbering continues
    // from the last recorded byte.
    g_port.last_ack_seq = g_count.seq;
}

// The receive interrupt: the byte that came is in the receive latch. The
// port keeps one received byte, so only the one-byte mode raises it.
void receive_irq() {
    // CTRL 0x0803 passes the mask test, while 0x0903 fails it because a mode bit is set.
    if ((g_port.ctrl & (CTRL_RX_IRQ_ENABLE | CTRL_RX_IRQ_MODE)) == CTRL_RX_IRQ_ENABLE && !(g_port.stat & STAT_IRQ))
        raise_irq7(2);
}

void transmit_complete() {
    // Must come first: answering the byte can change g_port.device and sets STAT_ACK, and both are
    // read below to choose the delay and to schedule the acknowledge.
    sio_process_byte(g_port.tx_byte);
    g_port.tx_busy = 0;
    // Runs before the acknowledge is scheduled. If it raises the interrupt and the program has not
    // cleared STAT_IRQ when the acknowledge arrives, that acknowledge sets its bit but raises
    // nothing further.
    receive_irq();
    int32_t delay = kPadAckDelay;
    bool pulse = false;
    if (g_models.pad_ack_model == 2 && g_port.device == DEV_PAD &&
        (g_models.gamepad_flag || g_pad.config_capable)) {
        delay = kFastAckDelay;
        pulse = true;
    } else if (g_models.pad_ack_model == 1 && g_port.device == DEV_PAD && g_pad.pad_kind == 0) {
        delay = kFastAckDelay;
        pulse = true;
    } else if (g_port.device == DEV_CARD && g_models.card_model) {
        delay = kCardModelAckDelay;
        pulse = true;
    }
    note_ack_meta(g_port.device, uint16_t(delay));
    // The device's reply sets STAT_ACK at once. Here the bit is turned into a pending event and
    // taken back out of STAT, to reappear in acknowledge after the delay, for example 170 cycles
    // later for a pad without an acknowledge model.
    if (g_port.stat & STAT_ACK) {
        g_port.ack_pending = 1;
        g_port.ack_remaining = delay;
        g_port.ack_pulse_armed = pulse;
        g_port.ack_irq_enable_latch = g_port.tx_irq_enable_latch;
    }
    g_port.stat &= ~STAT_ACK;
    if (g_port.tx_queued) {
        g_port.tx_byte = g_port.tx_queued_byte;
        g_port.tx_busy = 1;
        g_port.tx_remaining = kByteCycles;
        // The enable latched when the waiting byte was written moves along with it; the finished
        // byte's latch was already copied to the acknowledge above.
        g_port.tx_irq_enable_latch = g_port.tx_queued_irq_enable_latch;
        g_port.tx_queued = 0;
        g_port.tx_queued_byte = 0;
        g_port.tx_queued_irq_enable_latch = 0;
        // The waiting byte starts: the buffer is free again, the
        // transmitter not finished.
        g_port.stat |= STAT_RX_READY | STAT_TX_READY;
        g_port.stat &= ~STAT_TX_DONE;
        ++g_port.select_byte_count;
        ++g_count.queued_moved;
        if (g_port.device == DEV_CARD) ++g_count.queued_moved_card;
    } else {
        g_port.stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
    }
}

// The flag is only lowered here, when no byte, acknowledge or pulse is left. Code that starts a
// transfer must raise it, or sio_advance will pass over the work.
void refresh_timing_active() {
    if (!g_port.tx_busy && !g_port.tx_queued && !g_port.ack_pending && g_port.ack_pulse_remaining <= 0)
        g_sio_timing_active = 0;
}

// Walks the pending events across `budget` cycles.
void pace_walk(int64_t budget) {
    enum { NONE, TX, ACK, PULSE };
    // Each round jumps to the nearest event. With a budget of 2000, a fresh byte and a pad that
    // acknowledges after 170 cycles, the steps are 1088 (transmit), 170 (acknowledge) and the
    // remaining 742 with no event, which ends the loop. An event due exactly at the end of the
    // budget still fires.
    for (;;) {
        const bool tx_overdue = g_port.tx_busy && g_port.tx_remaining < 1;
        const bool ack_overdue = g_port.ack_pending && g_port.ack_remaining < 1;
        if (budget <= 0 && !tx_overdue && !ack_overdue) break;
        int ev = NONE;
        int64_t step = budget;
        // A countdown already at or below zero, as a restored snapshot may hold, fires without
        // using budget. The loop cannot stick on it, since the handler clears the event or gives
        // it a new positive delay.
        if (tx_overdue) {
            ev = TX;
            step = 0;
        } else if (ack_overdue) {
            ev = ACK;
            step = 0;
        } else {
            if (g_port.tx_busy && g_port.tx_remaining >= 1 && g_port.tx_remaining <= budget) {
                ev = TX;
                step = g_port.tx_remaining;
            }
            // A tie with the transmit completion goes to the transmit.
            if (g_port.ack_pending && g_port.ack_remaining >= 1 &&
                (g_port.ack_remaining < step || (g_port.ack_remaining == step && ev == NONE))) {
                ev = ACK;
                step = g_port.ack_remaining;
            }
            if (g_port.ack_pulse_remaining >= 1 &&
                (g_port.ack_pulse_remaining < step || (g_port.ack_pulse_remaining == step && ev == NONE))) {
                ev = PULSE;
                step = g_port.ack_pulse_remaining;
            }
        }
        if (g_port.tx_busy) g_port.tx_remaining -= int32_t(step);
        if (g_port.ack_pending) g_port.ack_remaining -= int32_t(step);
        // The end of a pulse is handled in this subtraction and not in the dispatch below. When it
        // coincides with a transmit completion, the old ACK bit is therefore gone before the next
        // byte is answered.
        if (g_port.ack_pulse_remaining > 0) {
            g_port.ack_pulse_remaining -= int32_t(step);
            if (g_port.ack_pulse_remaining <= 0) {
                g_port.ack_pulse_remaining = 0;
                g_port.stat &= ~STAT_ACK;
            }
        }
        budget -= step;
        if (ev == NONE) break;
        if (ev == TX) transmit_complete();
        if (ev == ACK) acknowledge();
    }
    refresh_timing_active();
}

// The synchronous receive path: the byte is answered at once.
void sync_receive(uint8_t byte) {
    clear_transfer_and_ack();
    // Marks the select as a pad select, so later bytes keep to this path through the test in
    // data_write even if the device has dropped out, unless the card is selected.
    g_port.select_first_kind = 2;
    ++g_port.select_byte_count;
    g_sio_timing_active = 0;
    const uint16_t stat_before = g_port.stat;
    sio_process_byte(byte);
    const bool ack = (g_port.stat & STAT_ACK) != 0;
    const bool irq_enabled = (g_port.ctrl & CTRL_ACK_IRQ_ENABLE) != 0;
    // The answer is already known, but its acknowledge is held back for 1258 cycles, which is 1088
    // for the byte plus 170 for the pad. Without the interrupt enable nothing is scheduled and an
    // ACK bit set by the device shows at once.
    if (ack && irq_enabled) {
        g_port.stat &= ~(STAT_TX_READY | STAT_TX_DONE | STAT_ACK);
        g_port.ack_pending = 1;
        g_port.ack_remaining = kSyncAckDelay;
        g_port.ack_irq_enable_latch = 1;
        g_sio_timing_active = 1;
        note_ack_meta(DEV_PAD, kPadAckDelay);
        event_ring_record_aux(9, 28, kSyncAckDelay);
    } else {
        g_port.stat |= STAT_TX_READY | STAT_TX_DONE;
    }
    receive_irq();
    diag_arm_audit(g_port.device, ack, irq_enabled, stat_before);
}

void data_write(uint8_t byte) {
    g_port.tx_latch = byte;
    ++g_count.tx_writes;
    g_count.last_ctrl_on_tx = g_port.ctrl;
    if (byte == 0x81 && (g_port.ctrl & CTRL_SELECT)) diag_handoff_arm();
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) diag_handoff(4, byte);
    // With the transmitter disabled the byte is latched and counted but reaches no device and
    // starts no timing.
    if (!(g_port.ctrl & CTRL_TX_ENABLE)) {
        ++g_count.tx_gated;
        return;
    }
    // A value of -1 means not yet looked up. The environment is read at the first enabled write
    // after sio_init and the result is kept until the next one.
    if (g_port.sync_rx < 0) g_port.sync_rx = psx_env_starts("PSX_SIO_PAD_SYNC_RX", '1') ? 1 : 0;
    if (g_port.sync_rx && g_port.device != DEV_CARD &&
        (byte == 0x01 || g_port.device == DEV_PAD || g_port.select_first_kind == 2)) {
        sync_receive(byte);
        return;
    }
    if (g_port.select_byte_count == 0) g_port.select_first_kind = byte == 0x81 ? 1 : byte == 0x01 ? 2 : 3;
    ++g_port.select_byte_count;
    // Captured per byte at the time of writing, because CTRL may have changed by the time the
    // acknowledge arrives.
    const uint32_t enable = (g_port.ctrl & CTRL_ACK_IRQ_ENABLE) ? 1 : 0;
    if (!g_port.tx_busy) {
        g_port.tx_byte = byte;
        g_port.tx_busy = 1;
        g_port.tx_remaining = kByteCycles;
        g_port.tx_irq_enable_latch = enable;
        // The byte goes straight on the wire, leaving the one-byte buffer
        // free (bit 0 stays set); bit 2 waits for its last bit.
        g_port.stat &= ~STAT_TX_DONE;
        g_sio_timing_active = 1;
    } else if (g_port.tx_queued) {
        ++g_count.bytes_dropped;
    } else {
        // A byte written while one is on the wire waits in the buffer.
        g_port.tx_queued_byte = byte;
        g_port.tx_queued = 1;
        g_port.tx_queued_irq_enable_latch = enable;
        g_port.stat &= ~(STAT_TX_READY | STAT_TX_DONE);
        ++g_count.bytes_queued;
    }
}

void ctrl_write(uint16_t value) {
    const uint16_t old = g_port.ctrl;
    g_port.ctrl = value;

    // Analog mode button: a port-1 select end toggles the analog bit.
    if (g_models.mode_model && (old & CTRL_SELECT) && !(old & CTRL_PORT2) && (value & 0x2042) != CTRL_SELECT) {
        // Comparing with the previous state makes a held button toggle once per press, not at
        // every select end.
        if (!g_pad.analog_locked && g_pad.mode_button && !g_pad.mode_button_prev) g_pad.pad_kind ^= 1;
        g_pad.mode_button_prev = g_pad.mode_button;
    }

    if (g_models.pad_ack_model != 0) {
        // A reset counts as dropping select, whatever the select bit in the same write says.
        const uint16_t v = (value & CTRL_RESET) ? 0 : value;
        const int np = (v & CTRL_PORT2) ? 1 : 0, op = (old & CTRL_PORT2) ? 1 : 0;
        if ((v & CTRL_SELECT) && !(old & CTRL_SELECT)) {
            // An edge makes sio_process_byte treat the next byte on this port as the first of its
            // select; any first byte but 0x01 then marks the select as not meant for the pad.
            g_port.select_edge[np] = 1;
            g_port.select_not_pad[np] = 0;
        } else if ((v & CTRL_SELECT) && (old & CTRL_SELECT) && np != op) {
            g_port.select_edge[np] = 1;
            g_port.select_not_pad[np] = 0;
            if (op == 1 && np == 0) {
                g_port.select_not_pad[1] = 0;
            } else {
                g_port.select_edge[op] = 0;
                g_port.select_not_pad[op] = 0;
            }
        } else if (!(v & CTRL_SELECT) && (old & CTRL_SELECT)) {
            g_port.select_not_pad[op] = 0;
        }
    }

    if (value & CTRL_ACK_IRQ) {
        g_port.stat &= ~STAT_IRQ;
        // A running pulse keeps the ACK bit until its 32 cycles are over, so acknowledging the
        // interrupt does not shorten it.
        if (g_port.ack_pulse_remaining <= 0) g_port.stat &= ~STAT_ACK;
        g_port.stat_ack_reads = 0;
    }

    if (value & CTRL_RESET) {
        // Has to precede card_clear_on_reset, because txn_close records the live card state by
        // default.
        if (g_card.card_state != 0) {
            card_count_abort();
            txn_close(3);
        }
        g_port.stat = STAT_TX_READY | STAT_TX_DONE;
        // Only the stored CTRL becomes 0. The steps below still compare the written value with the
        // old one, so writing 0x0040 over 0x0003 also runs the deselect step.
        g_port.mode = g_port.ctrl = g_port.baud = 0;
        pad_protocol_idle();
        card_clear_on_reset();
        g_port.device = DEV_NONE;
        g_port.tick_irq_pending = 0;
        g_port.tick_irq_countdown = 0;
        g_port.stat_ack_reads = 0;
        g_port.ack_pulse_remaining = 0;
        g_port.ack_pulse_armed = 0;
        clear_transfer_and_ack();
        g_port.select_first_kind = g_port.select_byte_count = 0;
        g_sio_timing_active = 0;
    }

    if ((value & CTRL_SELECT) && !(old & CTRL_SELECT)) g_port.select_first_kind = g_port.select_byte_count = 0;

    if (!(value & CTRL_TX_ENABLE) && (old & CTRL_TX_ENABLE) &&
        (g_port.tx_busy || g_port.tx_queued || g_port.ack_pending)) {
        // The byte on the wire is abandoned before completion, so the device never receives it.
        // Timing stays active only for a pulse that still has to end.
        clear_transfer_and_ack();
        if (!(value & CTRL_SELECT)) g_port.select_first_kind = g_port.select_byte_count = 0;
        g_sio_timing_active = g_port.ack_pulse_remaining > 0 ? 1 : 0;
        g_port.stat |= STAT_TX_READY | STAT_TX_DONE;
    }

    // Deselecting also cancels bytes still on the wire or waiting. A program has to let the
    // transfer finish before it drops select, or the device does not see the byte.
    if (!(value & CTRL_SELECT) && (old & CTRL_SELECT)) {
        card_close_on_deselect();
        pad_protocol_idle();
        g_port.device = DEV_NONE;
        g_port.ack_pulse_remaining = 0;
        g_port.ack_pulse_armed = 0;
        if (g_models.pad_ack_model != 0 || g_models.card_model) g_port.stat &= ~STAT_ACK;
        clear_transfer_and_ack();
        g_port.select_first_kind = g_port.select_byte_count = 0;
        g_sio_timing_active = 0;
        g_port.stat |= STAT_TX_READY | STAT_TX_DONE;
    }
}

void count_access() {
    if (++g_port.access_count % 1024 == 0) g_psx_core_hooks.debug_poll();
}

}  // namespace
}  // namespace psx_sio

using namespace psx_sio;

extern "C" {

int sio_init(void) {
    read_route_models();
    // Carried over the reset so that the debug poll on every 1024th access keeps its rhythm.
    const uint32_t accesses = g_port.access_count;
    g_port = SioPortState{};
    g_port.access_count = accesses;
    g_port.stat = STAT_TX_READY | STAT_TX_DONE;
    g_port.rx_data = 0xFF;
    g_port.sync_rx = -1;
    g_sio_timing_active = 0;
    pad_reset_for_init();
    card_reset_for_init();
    diag_reset_for_init();
    return 0;
}

uint32_t sio_read(uint32_t address) {
    // Zero cycles move no transfer, but the call advances the tick countdown by one, even for an
    // odd address.
    sio_tick(0);
    count_access();
    if (address & 1) return 0;
    switch (address & 0x1F) {
    case 0x00: {
        const uint8_t v = g_port.rx_data;
        // Only the ready flag is cleared; the latch keeps its value, so a second read returns the
        // same byte.
        g_port.stat &= ~STAT_RX_READY;
        if (g_port.device == DEV_CARD && g_card.card_state >= 10 && g_card.card_state <= 12)
            card_data_writes_arm_at(v, g_card.card_state, g_card.card_frame_index, g_card.card_port);
        return v;
    }
    case 0x04: {
        const uint16_t v = g_port.stat;
        // The value is copied before the count drops, so the read that uses up the count still
        // reports the ACK bit.
        if (g_port.stat_ack_reads > 0 && --g_port.stat_ack_reads == 0) g_port.stat &= ~STAT_ACK;
        return v;
    }
    case 0x08: return g_port.mode;
    // The acknowledge (bit 4) and reset (bit 6) bits are actions of the
    // write: they read back 0, so a driver's read-modify-write of CTRL does
    // not acknowledge again. The kept value still holds them as written.
    case 0x0A: return g_port.ctrl & ~uint32_t(CTRL_ACK_IRQ | CTRL_RESET);
    case 0x0E: return g_port.baud;
    case 0x18: return g_port.mode2;
    case 0x1A: return g_port.ctrl2;
    case 0x1E: return g_port.baud2;
    default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    if (!(address & 1)) {
        switch (address & 0x1F) {
        case 0x00: data_write(uint8_t(value)); break;
        case 0x08: g_port.mode = uint16_t(value); break;
        case 0x0A: ctrl_write(uint16_t(value)); break;
        case 0x0E: g_port.baud = uint16_t(value); break;
        case 0x18: g_port.mode2 = uint16_t(value); break;
        // The mask removes bits 4 and 6 on the way in, the positions CTRL uses for acknowledge and
        // reset, so reading this register back needs no masking.
        case 0x1A: g_port.ctrl2 = uint16_t(value) & 0xFFAFu; break;
        case 0x1E: g_port.baud2 = uint16_t(value); break;
        default: break;
        }
    }
    sio_tick(0);
}

void sio_advance(int32_t cycles) {
    if (cycles == 0) return;
    ++g_count.advance_called;
    if (!g_sio_timing_active) return;
    ++g_count.advance_with_work;
    pace_walk(cycles);
}

void sio_tick(int32_t cycles) {
    ++g_count.ticks;
    if (cycles > 0) pace_walk(cycles);
    // Counts calls, not cycles: sio_tick(64) takes one step just as sio_tick(0) does.
    if (g_port.tick_irq_pending && g_port.tick_irq_countdown >= 1 && --g_port.tick_irq_countdown == 0) {
        g_port.tick_irq_pending = 0;
        g_port.stat_ack_reads = 2;
        g_port.stat |= STAT_TX_READY | STAT_TX_DONE | STAT_ACK;
        if (!(g_port.stat & STAT_IRQ)) raise_irq7(1);
    }
}

void sio_tick_reads(uint64_t reads) {
    if (reads == 0) return;
    // Stands in for that many sio_tick(0) calls in one step. With a countdown of 5, 3 reads leave
    // 2, while 5 or more fire the interrupt once.
    g_count.ticks += reads;
    // The countdown reaches zero at read number `countdown` when that lies
    // within these reads; once it has, the further reads change nothing.
    if (!g_port.tick_irq_pending || g_port.tick_irq_countdown < 1) return;
    if (reads < uint64_t(g_port.tick_irq_countdown)) {
        g_port.tick_irq_countdown -= int32_t(reads);
        return;
    }
    g_port.tick_irq_countdown = 0;
    g_port.tick_irq_pending = 0;
    g_port.stat_ack_reads = 2;
    g_port.stat |= STAT_TX_READY | STAT_TX_DONE | STAT_ACK;
    if (!(g_port.stat & STAT_IRQ)) raise_irq7(1);
}

void sio_tick_quantum(void) { sio_tick(64); }

// Returns the smallest positive countdown, or 0xFFFFFFFF if the interrupt is masked or nothing is
// due. A transmit completion counts because it may raise the receive interrupt; the end of a pulse
// raises none and is left out.
uint32_t sio_cycles_to_irq(uint32_t imask) {
    if (!(imask & (1u << PSX_IRQ_SIO))) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](int32_t v) {
        if (v > 0 && uint32_t(v) < best) best = uint32_t(v);
    };
    if (g_port.tick_irq_pending) take(g_port.tick_irq_countdown);
    if (g_sio_timing_active) {
        if (g_port.ack_pending) take(g_port.ack_remaining);
        if (g_port.tx_busy) take(g_port.tx_remaining);
    }
    return best;
}

// The peeks bypass sio_read, so they neither tick the port nor use up the visible ACK reads.
uint32_t sio_peek_stat(void) { return g_port.stat; }
uint32_t sio_peek_ctrl(void) { return g_port.ctrl; }
uint32_t sio_peek_rx_data(void) { return g_port.rx_data; }
int32_t sio_peek_ack_visible_reads(void) { return g_port.stat_ack_reads; }
int sio_ack_pulse_running(void) { return g_port.ack_pulse_remaining > 0 ? 1 : 0; }
uint64_t sio_tick_count(void) { return g_count.ticks; }
uint64_t sio_get_advance_called(void) { return g_count.advance_called; }
uint64_t sio_get_advance_with_work(void) { return g_count.advance_with_work; }

}  // extern "C"
