// The serial port's snapshot section. The layout is a file format (save
// states, rewind, peer checks): every byte is fixed, little-endian.
//
// Body: registers (0-9), pads (10-33), card (34-470), transfer timing
// (471-528), acknowledge meta (529-540), rumble (541-548), then the
// route-model tail when the card model or a pad acknowledge model is on.
// The machine-snapshot section adds jog position and command, the analog
// lock (unless the card model or pad acknowledge model 2 is on) and the
// preferred analog kind.
#include <algorithm>
#include <cstring>

#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "input/sio.h"
#include "input/sio/sio_state.h"
#include "core/pst_io.h"

using namespace psx_sio;

namespace {

constexpr uint32_t kRegistersEnd = 10, kPadsEnd = 34, kCardEnd = 471, kTimingEnd = 529, kMetaEnd = 541;
constexpr uint32_t kBodyDefault = 549;

// The body is one list of fields visited in either direction: saving
// through Save, restoring through Load. Fields are taken by reference; Save
// stores the low bytes of the value, Load converts the stored value back.

// The snapshot writer; without a buffer it only counts.
struct Save {
    PstWriter w;
    explicit Save(uint8_t* out, uint32_t capacity) : w{out, out ? out + capacity : nullptr, 0} {}
    template <typename T>
    void u8(T& v) {
        pst_w_u8(&w, uint8_t(v));
    }
    template <typename T>
    void u16(T& v) {
        pst_w_i16(&w, int16_t(uint16_t(v)));
    }
    template <typename T>
    void u32(T& v) {
        pst_w_i32(&w, int32_t(uint32_t(v)));
    }
    void bytes(uint8_t* b, uint32_t len) { pst_w_bytes(&w, b, len); }
    // Restore-side steps: nothing to do while saving.
    void select_port_read() {}
    void reply_read() {}
    bool older_body_ends() { return false; }
};

// Bounded reader: a read past the end fails the whole restore.
struct Load {
    const uint8_t* p;
    size_t len;
    size_t n = 0;
    bool ok = true;
    bool has(size_t k) const { return ok && n + k <= len; }
    uint32_t next(size_t k) {
        if (!has(k)) return ok = false, 0;
        uint32_t v = 0;
        for (size_t i = 0; i < k; ++i) v |= uint32_t(p[n + i]) << (8 * i);
        n += k;
        return v;
    }
    template <typename T>
    void u8(T& v) {
        v = T(next(1));
    }
    template <typename T>
    void u16(T& v) {
        v = T(next(2));
    }
    template <typename T>
    void u32(T& v) {
        v = T(next(4));
    }
    void bytes(uint8_t* out, size_t k) {
        if (!has(k)) {
            ok = false;
            return;
        }
        std::memcpy(out, p + n, k);
        n += k;
    }
    void select_port_read() {
        g_pad.pad_port_mismatch = (g_port.select_port >= 2 || g_port.select_port != g_pad.pads_swapped) ? 1 : 0;
    }
    void reply_read() {
        if (g_pad.reply_length > 8) g_pad.pad_fsm = g_pad.reply_length = g_pad.reply_index = g_pad.pad_command = 0;
    }
    // After the acknowledge meta: the older body without the rumble part
    // ends here and restores a fixed motor map.
    bool older_body_ends() {
        if (!ok) return false;
        g_count.seq = g_port.last_ack_seq;
        if (len != kMetaEnd) return false;
        static constexpr uint8_t kOldMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(g_pad.motor_map, kOldMap, 6);
        g_pad.motor_small = g_pad.motor_large = 0;
        return true;
    }
};

bool has_tail() { return g_models.card_model || g_models.pad_ack_model != 0; }

uint32_t tail_bytes() {
    if (!has_tail()) return 0;
    uint32_t t = 8 + 6;
    if (g_models.pad_ack_model == 2 || g_models.card_model) t += 2;
    if (g_models.pad_ack_model != 0) t += 4;
    if (g_models.pad_ack_model == 1) t += 1;
    if (g_models.mode_model) t += 2;
    return t;
}

uint32_t body_bytes() { return kBodyDefault + tail_bytes(); }

uint32_t trailing_bytes() { return (g_models.card_model || g_models.pad_ack_model == 2) ? 3 : 4; }

// A card transfer: the live one carries its card port, a parked slot does not.
template <typename IO>
void visit_card(IO& io, CardTransferState& s, bool live) {
    io.u32(s.card_state);
    if (live) io.u32(s.card_port);
    io.u8(s.card_command);
    io.u16(s.card_sector);
    io.u8(s.card_addr_hi);
    io.u8(s.card_addr_lo);
    io.bytes(s.card_frame, 128);
    io.u32(s.card_frame_index);
    io.u8(s.card_checksum);
    io.u8(s.card_flag);
}

// Visits the body; false when a restore ran short.
template <typename IO>
bool visit_body(IO& io) {
    io.u8(g_port.tx_latch);
    io.u8(g_port.rx_data);
    io.u16(g_port.stat);
    io.u16(g_port.mode);
    io.u16(g_port.ctrl);
    io.u16(g_port.baud);
    io.u8(g_pad.pad_kind);
    io.u8(g_pad.pad_connected);
    io.u32(g_pad.pad_fsm);
    io.u32(g_port.select_port);
    io.select_port_read();
    io.bytes(g_pad.reply, 8);
    io.u8(g_pad.reply_length);
    io.u8(g_pad.reply_index);
    io.u8(g_pad.pad_command);
    io.reply_read();
    io.u8(g_pad.config_mode);
    io.u16(g_pad.pending_kind_request);  // sign-extended; restored from its low byte
    visit_card(io, g_card, true);
    visit_card(io, g_parked[0], false);
    visit_card(io, g_parked[1], false);
    io.u32(g_port.device);
    io.u32(g_sio_timing_active);
    io.u32(g_port.tx_busy);
    io.u8(g_port.tx_byte);
    io.u32(g_port.tx_remaining);
    io.u32(g_port.tx_queued);
    io.u8(g_port.tx_queued_byte);
    io.u32(g_port.tx_irq_enable_latch);
    io.u32(g_port.tx_queued_irq_enable_latch);
    io.u32(g_port.ack_pending);
    io.u32(g_port.ack_remaining);
    io.u32(g_port.ack_irq_enable_latch);
    io.u32(g_port.select_first_kind);
    io.u32(g_port.select_byte_count);
    io.u32(g_port.tick_irq_pending);
    io.u32(g_port.tick_irq_countdown);
    io.u32(g_port.stat_ack_reads);
    io.u8(g_port.last_ack_device);
    io.u8(g_port.last_ack_port);
    io.u8(g_port.last_ack_delay);  // low byte only
    io.u8(g_port.last_ack_card_state);
    io.u32(g_port.last_ack_seq);
    io.u32(g_port.irq_count);
    if (io.older_body_ends()) return true;
    io.bytes(g_pad.motor_map, 6);
    io.u8(g_pad.motor_small);
    io.u8(g_pad.motor_large);
    if (has_tail()) {
        io.u32(g_port.ack_pulse_remaining);
        io.u32(g_port.ack_pulse_armed);
        io.u16(g_pad.buttons);
        io.bytes(g_pad.sticks, 4);
        if (g_models.pad_ack_model == 2 || g_models.card_model) {
            io.u8(g_pad.analog_locked);
            io.u8(g_pad.config_capable);
        }
        if (g_models.pad_ack_model != 0) {
            io.u8(g_port.select_edge[0]);
            io.u8(g_port.select_edge[1]);
            io.u8(g_port.select_not_pad[0]);
            io.u8(g_port.select_not_pad[1]);
        }
        if (g_models.pad_ack_model == 1) io.u8(g_pad.first_reply_zero);
        if (g_models.mode_model) {
            io.u8(g_pad.mode_button);
            io.u8(g_pad.mode_button_prev);
        }
    }
    return true;
}

bool body_shape_ok(size_t length) {
    return length == body_bytes() || (!has_tail() && length == body_bytes() - 8);
}

// Checks the route-model tail's flag bytes, from the end of a body of `length`.
bool body_valid(const uint8_t* d, size_t length) {
    if (!d || !body_shape_ok(length)) return false;
    // The transfer and acknowledge countdowns: at most the longest wait the
    // port sets (a byte on the wire, the slowest acknowledge), so that a
    // restored transfer cannot hold the port for seconds. Overdue (zero or
    // negative) values complete at the next step.
    const int32_t tx_remaining = int32_t(psx_le::get32(d + 480));
    const int32_t ack_remaining = int32_t(psx_le::get32(d + 501));
    if (tx_remaining > kByteCycles) return psx_snapshot_bad_field("tx_remaining");
    if (ack_remaining > std::max({kPadAckDelay, kCardModelAckDelay, kFastAckDelay, kSyncAckDelay}))
        return psx_snapshot_bad_field("ack_remaining");
    if (!has_tail()) return true;
    size_t end = length;
    const uint32_t flags = tail_bytes() - 14;
    for (uint32_t i = 0; i < flags; ++i)
        if (d[end - 1 - i] > 1) return false;
    const size_t pulse = kBodyDefault;
    const uint32_t remaining = uint32_t(d[pulse]) | uint32_t(d[pulse + 1]) << 8 | uint32_t(d[pulse + 2]) << 16 |
                               uint32_t(d[pulse + 3]) << 24;
    const uint32_t armed = uint32_t(d[pulse + 4]) | uint32_t(d[pulse + 5]) << 8 | uint32_t(d[pulse + 6]) << 16 |
                           uint32_t(d[pulse + 7]) << 24;
    if (armed > 1) return psx_snapshot_bad_field("ack_pulse_armed");
    if (remaining > uint32_t(kPulseCycles)) return psx_snapshot_bad_field("ack_pulse_remaining");
    return true;
}

// Restores a body of `length` bytes; it must be used up exactly.
bool read_body(Load& r, size_t length) { return visit_body(r) && r.ok && (length == kMetaEnd || r.n == length); }

// Section lengths: body + 4 or 3 trailing bytes; without route models also
// the older sections of 2, 4 and 12 bytes less.
bool section_shape_ok(size_t length) {
    const uint32_t full = body_bytes() + trailing_bytes();
    if (length == full || length == body_bytes() + 3 || length == body_bytes() + 4) return true;
    const bool plain = !g_models.card_model && g_models.pad_ack_model == 0 && !g_models.mode_model;
    return plain && (length == full - 2 || length == full - 4 || length == full - 12);
}

}  // namespace

extern "C" {

uint32_t sio_replay_snapshot_bytes(void) { return body_bytes(); }

void sio_replay_snapshot_write(uint8_t* out) {
    Save w(out, body_bytes());
    visit_body(w);
}

int sio_replay_snapshot_shape_ok(size_t length) { return body_shape_ok(length) ? 1 : 0; }
int sio_replay_snapshot_validate(const uint8_t* data, size_t length) { return body_valid(data, length) ? 1 : 0; }

int sio_replay_snapshot_read(const uint8_t* data, size_t length) {
    if (!body_valid(data, length)) return 0;
    Load r{data, length};
    return read_body(r, length) ? 1 : 0;
}

uint32_t sio_snapshot_bytes(void) { return body_bytes() + trailing_bytes(); }

void sio_snapshot_write(uint8_t* out) {
    Save w(out, sio_snapshot_bytes());
    visit_body(w);
    w.u8(g_pad.jog_position);
    w.u8(g_pad.jog_command);
    if (trailing_bytes() == 4) w.u8(g_pad.analog_locked);
    w.u8(g_pad.preferred_analog_kind);
}

int sio_snapshot_shape_ok(size_t length) { return section_shape_ok(length) ? 1 : 0; }

int sio_snapshot_validate(const uint8_t* data, size_t length) {
    if (!data || !section_shape_ok(length)) return 0;
    const uint32_t body = body_bytes();
    const size_t checked = length < body ? length : body;
    if (checked == body && !body_valid(data, body)) return 0;
    if (checked < body && !body_shape_ok(checked)) return 0;
    if (length <= body) return 1;
    const size_t extra = length - body;
    const uint8_t* t = data + body;
    if (extra >= 2 && t[1] > 15) return 0;
    if (extra == trailing_bytes()) {
        if (extra == 4 && t[2] > 1) return 0;
        const uint8_t preferred = t[extra - 1];
        if (preferred != 1 && preferred != 2) return 0;
    }
    return 1;
}

int sio_snapshot_read(const uint8_t* data, size_t length) {
    if (!sio_snapshot_validate(data, length)) return 0;
    const uint32_t body = body_bytes();
    const size_t body_length = length < body ? length : body;
    Load r{data, body_length};
    if (!read_body(r, body_length)) return 0;
    g_pad.jog_position = 0;
    g_pad.jog_command = 0;
    g_pad.jog_strength = 0;
    if (trailing_bytes() == 4) g_pad.analog_locked = 0;
    g_pad.preferred_analog_kind = 1;
    const size_t extra = length > body ? length - body : 0;
    const uint8_t* t = data + body_length;
    if (extra >= 2) {
        g_pad.jog_position = int8_t(t[0]);
        g_pad.jog_command = t[1];
    }
    if (extra == trailing_bytes()) {
        if (extra == 4) g_pad.analog_locked = t[2];
        g_pad.preferred_analog_kind = t[extra - 1];
    }
    return 1;
}

void sio_snapshot_section_ends(SioSectionEnds* out) {
    if (!out) return;
    *out = {kRegistersEnd, kPadsEnd, kCardEnd, kTimingEnd, sio_snapshot_bytes()};
}

void sio_source_survey_sizes(SioSurveySizes* out) {
    if (!out) return;
    *out = {kPadsEnd - kRegistersEnd, kCardEnd - kPadsEnd, kTimingEnd - kCardEnd, has_tail() ? 0u : 8u, 296};
}

int sio_source_fsm_live(uint32_t* pad_live, uint32_t* card_live) {
    const bool pad = g_models.pad_ack_model != 0 &&
                     (g_port.select_first_kind == 2 || g_port.tx_busy || g_port.tx_queued || g_port.ack_pending ||
                      g_port.ack_remaining || g_port.ack_pulse_remaining || g_port.ack_pulse_armed ||
                      g_port.tx_queued_irq_enable_latch);
    const bool card = g_models.card_model && (g_port.select_first_kind == 1 || sio_card_protocol_active());
    if (pad_live) *pad_live = pad;
    if (card_live) *card_live = card;
    return pad || card;
}

}  // extern "C"
