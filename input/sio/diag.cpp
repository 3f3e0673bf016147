// The serial port's diagnostic rings and counters: the transfer trace, the
// interrupt ring, the card hand-off ring, the card transactions and the
// arming audit of the synchronous receive path. The rings are static and
// written without allocation; untouched pages cost nothing.
// The three big rings live in mappings of their own (FreshArray).
#include <cstring>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/diag/device_rings.h"
#include "core/fresh_zero.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/hooks.h"
#include "input/sio.h"
#include "input/sio/sio_state.h"

namespace psx_sio {
namespace {

// Each position variable is the next slot to write. Once its ring has wrapped, that slot also
// holds the oldest entry.
FreshArray<SioTraceEntry, SIO_TRACE_RING_SIZE> s_trace;
uint32_t s_trace_pos = 0;
FreshArray<SioIrqEntry, SIO_IRQ_RING_SIZE> s_irq;
uint32_t s_irq_pos = 0;
SioCardHandoff s_handoff[SIO_CARD_HANDOFF_CAP];
uint32_t s_handoff_pos = 0, s_handoff_count = 0;
bool s_handoff_armed = false;
FreshArray<SioCardTxn, SIO_CARD_TXN_RING_SIZE> s_txn;
uint32_t s_txn_pos = 0, s_txn_count = 0;
// The transaction being recorded. It is built here and copied into s_txn at its close, so the ring
// holds closed transactions.
SioCardTxn s_txn_live;
bool s_txn_open = false;
// Card, pad and none: bytes, acks armed, no ack request, ack without irq
// enable, last CTRL, STAT before, STAT after, tick countdown.
uint32_t s_audit[3][8];

}  // namespace

// Rewinds the positions and counts but does not erase the ring entries, so readers have to go by
// the counts to tell new entries from old ones.
void diag_reset_for_init() {
    g_count = SioCounters{};
    s_trace_pos = s_irq_pos = 0;
    s_handoff_pos = s_handoff_count = 0;
    s_handoff_armed = false;
    s_txn_pos = s_txn_count = 0;
    s_txn_live = SioCardTxn{};
    s_txn_open = false;
    std::memset(s_audit, 0, sizeof s_audit);
}

// The caller passes the states from before the byte, while the after values are read from the
// globals here. The call therefore has to follow the processing of the byte.
void diag_trace(uint8_t host, uint8_t reply, uint8_t card_before, uint8_t dev_before, bool aborted) {
    SioTraceEntry& e = s_trace[s_trace_pos];
    e.seq = g_count.seq;
    e.host_byte = host;
    e.reply_byte = reply;
    e.card_state_before = card_before;
    e.card_state_after = uint8_t(g_card.card_state);
    e.device_before = dev_before;
    e.device_after = uint8_t(g_port.device);
    e.ctrl = g_port.ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.aborted_card = aborted ? 1 : 0;
    // Limited to fit a byte: -1 is recorded as 0 and 1000 as 255.
    e.tick_countdown = uint8_t(g_port.tick_irq_countdown > 255 ? 255 : g_port.tick_irq_countdown < 0 ? 0 : g_port.tick_irq_countdown);
    e.in_exception = uint8_t(psx_get_in_exception());
    e.guest_byte = 0;  // no fixed diagnostic address in this build
    e.guest_sr = memory_get_sr();
    e.parked_state[0] = uint8_t(g_parked[0].card_state);
    e.parked_state[1] = uint8_t(g_parked[1].card_state);
    // The mask wraps correctly because it needs a power-of-two ring size: with 8 slots, (7 + 1) &
    // 7 is 0.
    s_trace_pos = (s_trace_pos + 1) & (SIO_TRACE_RING_SIZE - 1);
}

// Call it after the interrupt bit has been raised, since istat_after is read here. The ack fields
// and card_state come from the saved last_ack values, while device and ctrl are those of this
// moment.
void diag_irq(uint32_t istat_before) {
    SioIrqEntry& e = s_irq[s_irq_pos];
    e.irq_count = g_port.irq_count;
    e.ack_seq = g_port.last_ack_seq;
    e.istat_before = istat_before;
    e.istat_after = i_stat;
    e.card_state = g_port.last_ack_card_state;
    e.device = g_port.device;
    e.ctrl = g_port.ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.guest_byte = 0;
    e.ack_device = g_port.last_ack_device;
    e.ack_port = g_port.last_ack_port;
    e.ack_delay = uint8_t(g_port.last_ack_delay);
    s_irq_pos = (s_irq_pos + 1) & (SIO_IRQ_RING_SIZE - 1);
}

// Once armed, the ring stays armed until diag_reset_for_init.
void diag_handoff_arm() { s_handoff_armed = true; }

// Kind 1 marks the cut-off read that txn_close detects; kinds 2 and 3 mark the serial interrupt
// being unmasked and masked.
void diag_handoff(uint8_t kind, uint8_t byte) {
    if (!s_handoff_armed) return;
    SioCardHandoff& e = s_handoff[s_handoff_pos];
    e.kind = kind;
    e.byte = byte;
    e.imask = uint16_t(i_mask & PSX_IRQ_LINE_MASK);
    e.store_pc = g_debug_last_store_pc;
    e.func_addr = g_debug_current_func_addr;
    e.ctrl = g_port.ctrl;
    e.stat = g_port.stat;
    e.card_state = g_card.card_state;
    e.cycle = psx_get_cycle_count();
    s_handoff_pos = (s_handoff_pos + 1) & (SIO_CARD_HANDOFF_CAP - 1);
    // Counts past the capacity, so a count above SIO_CARD_HANDOFF_CAP tells a reader that older
    // entries were overwritten.
    ++s_handoff_count;
}

// Slots 0 to 3 add up over the session and slots 4 to 7 keep the latest values. An acknowledged
// byte with the interrupt disabled raises slots 0 and 3.
void diag_arm_audit(uint32_t device_after, bool ack, bool irq_enabled, uint16_t stat_before) {
    uint32_t* g = s_audit[device_after == DEV_CARD ? 0 : device_after == DEV_PAD ? 1 : 2];
    ++g[0];
    if (ack && irq_enabled) ++g[1];
    if (!ack) ++g[2];
    if (ack && !irq_enabled) ++g[3];
    g[4] = g_port.ctrl;
    g[5] = stat_before;
    g[6] = g_port.stat;
    g[7] = uint32_t(g_port.tick_irq_countdown);
}

bool txn_is_open() { return s_txn_open; }

void txn_open(uint8_t port) {
    // A repeated open keeps the running record, with its first sequence number and the bytes
    // gathered so far.
    if (s_txn_open) return;
    s_txn_live = SioCardTxn{};
    // The count rises at a close, so this number equals the count of transactions closed before
    // this one.
    s_txn_live.number = s_txn_count;
    s_txn_live.seq_open = s_txn_live.seq_last = g_count.seq;
    s_txn_live.func_open = g_debug_current_func_addr;
    s_txn_live.port = port;
    // Placeholder that stays until txn_byte sees a byte handled in card state 5.
    s_txn_live.sector = 0xFFFF;
    s_txn_open = true;
}

// A negative state_before means the caller has no earlier state to give, and the current card
// state is recorded instead.
void txn_close(uint8_t reason, int state_before) {
    if (!s_txn_open) return;
    s_txn_live.func_close = g_debug_current_func_addr;
    s_txn_live.state_before_close = uint8_t(state_before >= 0 ? uint32_t(state_before) : g_card.card_state);
    s_txn_live.reason = reason;
    s_txn[s_txn_pos] = s_txn_live;
    s_txn_pos = (s_txn_pos + 1) & (SIO_CARD_TXN_RING_SIZE - 1);
    ++s_txn_count;
    s_txn_open = false;
    // A read cut off right after its command arms the hand-off ring.
    if (reason != 1 && s_txn_live.host[0] == 0x81 && s_txn_live.host[1] == 0x52 && s_txn_live.bytes == 3) {
        // Arming has to come first, because diag_handoff drops entries while the ring is not
        // armed. The test above matches 0x81, 0x52 and exactly one more byte, closed with a reason
        // other than 1.
        s_handoff_armed = true;
        diag_handoff(1, 0x52);
    }
}

// Runs after the card has handled the byte: prev_state is the state before it and
// g_card.card_state the state after, and the tests below read the pair as a transition.
void txn_byte(uint8_t host, uint8_t reply, uint32_t prev_state) {
    if (!s_txn_open) return;
    SioCardTxn& t = s_txn_live;
    t.seq_last = g_count.seq;
    // Keeps the first nonzero host byte that arrives in state 1; later bytes cannot replace it.
    if (t.command == 0 && prev_state == 1 && host != 0) t.command = host;
    if (prev_state == 0 && g_card.card_state == 1) ++t.acked_selects;
    if (prev_state == 5) t.sector = g_card.card_sector;
    // The first 256 bytes are kept while the count runs on to 0xFFFF, so a transaction of 300
    // bytes reports 300 with 256 stored.
    if (t.bytes < 256) {
        t.host[t.bytes] = host;
        t.reply[t.bytes] = reply;
    }
    if (t.bytes < 0xFFFF) ++t.bytes;
    const uint32_t now = g_card.card_state;
    if ((now == 0 || now == 23) && prev_state != 0 && prev_state != 23) {
        // Reason 1 is an end from state 12, 18 or 22, reason 5 an end straight from state 1, and
        // reason 6 any other. Going from 12 to 0 gives 1, from 7 to 0 gives 6.
        const uint8_t reason = (prev_state == 12 || prev_state == 18 || prev_state == 22) ? 1 : prev_state == 1 ? 5 : 6;
        txn_close(reason, int(prev_state));
    }
}

}  // namespace psx_sio

using namespace psx_sio;

extern "C" {

uint32_t sio_get_seq(void) { return g_count.seq; }

// Either pointer may be null. The result is the running sequence number, not the number of entries
// held in the ring.
uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* position) {
    if (ring) *ring = s_trace.data();
    if (position) *position = s_trace_pos;
    return g_count.seq;
}

uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* position) {
    if (ring) *ring = s_irq.data();
    if (position) *position = s_irq_pos;
    return g_port.irq_count;
}

uint32_t sio_get_card_handoff(const SioCardHandoff** ring, uint32_t* position) {
    if (ring) *ring = s_handoff;
    if (position) *position = s_handoff_pos;
    return s_handoff_count;
}
uint32_t sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_CAP; }
int sio_card_handoff_armed(void) { return s_handoff_armed ? 1 : 0; }

// The XOR isolates a change of the serial bit, so writes that alter other mask bits leave no
// entry. Setting the bit records kind 2, clearing it kind 3.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    const uint32_t bit = 1u << PSX_IRQ_SIO;
    if ((old_mask ^ new_mask) & bit) diag_handoff((new_mask & bit) ? 2 : 3, 0);
}

// An open transaction is in neither the ring nor the returned count; live tells the caller to
// fetch it with sio_get_card_txn_live.
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* position, int* live) {
    if (ring) *ring = s_txn.data();
    if (position) *position = s_txn_pos;
    if (live) *live = s_txn_open ? 1 : 0;
    return s_txn_count;
}
// Points at the working record itself, which txn_byte keeps changing and the next txn_open clears.
// Copy it if it has to last.
const SioCardTxn* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_live : nullptr; }

// Packs seven of the eight slots per group, so pad values start at out[7] and the last group at
// out[14]. The countdown in slot 7 is left out; the next function returns it for the card.
void sio_get_card_arm_audit(uint32_t out[21]) {
    for (int g = 0; g < 3; ++g) std::memcpy(out + 7 * g, s_audit[g], 7 * sizeof(uint32_t));
}
uint32_t sio_get_card_arm_countdown_after(void) { return s_audit[0][7]; }

uint32_t sio_get_mc_probe_count(void) { return g_count.mc_probe; }
uint32_t sio_get_mc_ack_count(void) { return g_count.mc_ack; }
uint32_t sio_get_mc_cmd_count(void) { return g_count.mc_cmd; }
uint32_t sio_get_mc_read_count(void) { return g_count.mc_read; }
uint32_t sio_get_mc_read_done(void) { return g_count.mc_read_done; }
uint32_t sio_get_mc_last_caller(void) { return g_count.mc_last_caller; }
uint32_t sio_get_mc_abort_count(void) { return g_count.mc_abort; }
uint32_t sio_get_mc_abort_state(void) { return g_count.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return g_count.mc_abort_ctrl; }
uint32_t sio_get_mc_max_state(void) { return g_count.mc_max_state; }
uint32_t sio_get_tx_writes(void) { return g_count.tx_writes; }
uint32_t sio_get_tx_gated(void) { return g_count.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return g_count.last_ctrl_on_tx; }

void sio_get_freeze_diag(uint32_t* tick_pending, int32_t* tick_countdown, uint32_t* stat, uint32_t* ctrl,
                         uint32_t* card_active) {
    if (tick_pending) *tick_pending = g_port.tick_irq_pending;
    if (tick_countdown) *tick_countdown = g_port.tick_irq_countdown;
    if (stat) *stat = g_port.stat;
    if (ctrl) *ctrl = g_port.ctrl;
    if (card_active) *card_active = uint32_t(sio_card_protocol_active());
}

void sio_get_burst_stats(uint64_t out[10]) { std::memset(out, 0, 10 * sizeof(uint64_t)); }

void sio_get_pace_state(uint64_t out[16]) {
    // Readers index this array by position, so the order is part of the interface. The remaining
    // times pass through int64_t, so a negative one keeps its sign when read back as signed.
    const uint64_t v[16] = {1,
                            64,
                            g_port.tx_busy,
                            uint64_t(int64_t(g_port.tx_remaining)),
                            g_port.tx_queued,
                            g_port.ack_pending,
                            uint64_t(int64_t(g_port.ack_remaining)),
                            g_port.select_first_kind,
                            g_port.select_byte_count,
                            g_count.bytes_queued,
                            g_count.bytes_dropped,
                            0,
                            g_count.queued_moved,
                            g_count.queued_moved_card,
                            g_count.pad_start_in_card_read,
                            0};
    std::memcpy(out, v, sizeof v);
}

}  // extern "C"
