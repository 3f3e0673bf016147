// The serial port's snapshot section. The layout is a file format (save
// states, rewind, peer checks): every byte is fixed, little-endian.
//
// Body: registers (0-9), pads (10-33), card (34-470), transfer timing
// (471-528), acknowledge meta (529-540), rumble (541-548), then the
// route-model tail when the card model or a pad acknowledge model is on.
// The machine-snapshot section adds jog position and command, the analog
// lock (unless the card model or pad acknowledge model 2 is on) and the
// preferred analog kind.
#include <cstring>

#include "input/sio.h"
#include "input/sio/sio_state.h"
#include "state/pst_io.h"

using namespace psx_sio;

namespace {

constexpr uint32_t kRegistersEnd = 10, kPadsEnd = 34, kCardEnd = 471, kTimingEnd = 529, kMetaEnd = 541;
constexpr uint32_t kBodyDefault = 549;

// The snapshot writer; without a buffer it only counts.
struct Writer {
    PstWriter w;
    explicit Writer(uint8_t* out, uint32_t capacity) : w{out, out ? out + capacity : nullptr, 0} {}
    void u8(uint32_t v) { pst_w_u8(&w, uint8_t(v)); }
    void u16(uint32_t v) { pst_w_i16(&w, int16_t(uint16_t(v))); }
    void u32(uint32_t v) { pst_w_i32(&w, int32_t(v)); }
    void bytes(const uint8_t* b, uint32_t len) { pst_w_bytes(&w, b, len); }
};

// Bounded reader: a read past the end fails the whole restore.
struct Reader {
    const uint8_t* p;
    size_t len;
    size_t n = 0;
    bool ok = true;
    bool has(size_t k) const { return ok && n + k <= len; }
    uint32_t u8() {
        if (!has(1)) return ok = false, 0;
        return p[n++];
    }
    uint32_t u16() {
        const uint32_t a = u8();
        return a | u8() << 8;
    }
    uint32_t u32() {
        const uint32_t a = u16();
        return a | u16() << 16;
    }
    void bytes(uint8_t* out, size_t k) {
        if (!has(k)) {
            ok = false;
            return;
        }
        std::memcpy(out, p + n, k);
        n += k;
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

void write_slot(Writer& w, const CardTransferState& s) {
    w.u32(s.card_state);
    w.u8(s.card_command);
    w.u16(s.card_sector);
    w.u8(s.card_addr_hi);
    w.u8(s.card_addr_lo);
    w.bytes(s.card_frame, 128);
    w.u32(s.card_frame_index);
    w.u8(s.card_checksum);
    w.u8(s.card_flag);
}

void read_slot(Reader& r, CardTransferState& s) {
    s.card_state = r.u32();
    s.card_command = uint8_t(r.u8());
    s.card_sector = uint16_t(r.u16());
    s.card_addr_hi = uint8_t(r.u8());
    s.card_addr_lo = uint8_t(r.u8());
    r.bytes(s.card_frame, 128);
    s.card_frame_index = r.u32();
    s.card_checksum = uint8_t(r.u8());
    s.card_flag = uint8_t(r.u8());
}

void write_body(Writer& w) {
    w.u8(g_port.tx_latch);
    w.u8(g_port.rx_data);
    w.u16(g_port.stat);
    w.u16(g_port.mode);
    w.u16(g_port.ctrl);
    w.u16(g_port.baud);
    w.u8(g_pad.pad_kind);
    w.u8(g_pad.pad_connected);
    w.u32(g_pad.pad_fsm);
    w.u32(g_port.select_port);
    w.bytes(g_pad.reply, 8);
    w.u8(g_pad.reply_length);
    w.u8(g_pad.reply_index);
    w.u8(g_pad.pad_command);
    w.u8(g_pad.config_mode);
    w.u16(uint16_t(int16_t(g_pad.pending_kind_request)));
    w.u32(g_card.card_state);
    w.u32(g_card.card_port);
    w.u8(g_card.card_command);
    w.u16(g_card.card_sector);
    w.u8(g_card.card_addr_hi);
    w.u8(g_card.card_addr_lo);
    w.bytes(g_card.card_frame, 128);
    w.u32(g_card.card_frame_index);
    w.u8(g_card.card_checksum);
    w.u8(g_card.card_flag);
    write_slot(w, g_parked[0]);
    write_slot(w, g_parked[1]);
    w.u32(g_port.device);
    w.u32(g_sio_timing_active);
    w.u32(g_port.tx_busy);
    w.u8(g_port.tx_byte);
    w.u32(uint32_t(g_port.tx_remaining));
    w.u32(g_port.tx_queued);
    w.u8(g_port.tx_queued_byte);
    w.u32(g_port.tx_irq_enable_latch);
    w.u32(g_port.tx_queued_irq_enable_latch);
    w.u32(g_port.ack_pending);
    w.u32(uint32_t(g_port.ack_remaining));
    w.u32(g_port.ack_irq_enable_latch);
    w.u32(g_port.select_first_kind);
    w.u32(g_port.select_byte_count);
    w.u32(g_port.tick_irq_pending);
    w.u32(uint32_t(g_port.tick_irq_countdown));
    w.u32(uint32_t(g_port.stat_ack_reads));
    w.u8(g_port.last_ack_device);
    w.u8(g_port.last_ack_port);
    w.u8(uint8_t(g_port.last_ack_delay));
    w.u8(g_port.last_ack_card_state);
    w.u32(g_port.last_ack_seq);
    w.u32(g_port.irq_count);
    w.bytes(g_pad.motor_map, 6);
    w.u8(g_pad.motor_small);
    w.u8(g_pad.motor_large);
    if (!has_tail()) return;
    w.u32(uint32_t(g_port.ack_pulse_remaining));
    w.u32(g_port.ack_pulse_armed);
    w.u16(g_pad.buttons);
    w.bytes(g_pad.sticks, 4);
    if (g_models.pad_ack_model == 2 || g_models.card_model) {
        w.u8(g_pad.analog_locked);
        w.u8(g_pad.config_capable);
    }
    if (g_models.pad_ack_model != 0) {
        w.u8(g_port.select_edge[0]);
        w.u8(g_port.select_edge[1]);
        w.u8(g_port.select_not_pad[0]);
        w.u8(g_port.select_not_pad[1]);
    }
    if (g_models.pad_ack_model == 1) w.u8(g_pad.first_reply_zero);
    if (g_models.mode_model) {
        w.u8(g_pad.mode_button);
        w.u8(g_pad.mode_button_prev);
    }
}

bool body_shape_ok(size_t length) {
    return length == body_bytes() || (!has_tail() && length == body_bytes() - 8);
}

// Checks the route-model tail's flag bytes, from the end of a body of `length`.
bool body_valid(const uint8_t* d, size_t length) {
    if (!d || !body_shape_ok(length)) return false;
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
    return armed <= 1 && remaining <= uint32_t(kPulseCycles);
}

// Restores a body of `length` bytes; the reader stops where it ends.
bool read_body(Reader& r, size_t length) {
    g_port.tx_latch = uint8_t(r.u8());
    g_port.rx_data = uint8_t(r.u8());
    g_port.stat = uint16_t(r.u16());
    g_port.mode = uint16_t(r.u16());
    g_port.ctrl = uint16_t(r.u16());
    g_port.baud = uint16_t(r.u16());
    g_pad.pad_kind = uint8_t(r.u8());
    g_pad.pad_connected = uint8_t(r.u8());
    g_pad.pad_fsm = r.u32();
    g_port.select_port = r.u32();
    g_pad.pad_port_mismatch = (g_port.select_port >= 2 || g_port.select_port != g_pad.pads_swapped) ? 1 : 0;
    r.bytes(g_pad.reply, 8);
    g_pad.reply_length = uint8_t(r.u8());
    g_pad.reply_index = uint8_t(r.u8());
    g_pad.pad_command = uint8_t(r.u8());
    if (g_pad.reply_length > 8) g_pad.pad_fsm = g_pad.reply_length = g_pad.reply_index = g_pad.pad_command = 0;
    g_pad.config_mode = uint8_t(r.u8());
    g_pad.pending_kind_request = int8_t(uint8_t(r.u16()));
    g_card.card_state = r.u32();
    g_card.card_port = r.u32();
    g_card.card_command = uint8_t(r.u8());
    g_card.card_sector = uint16_t(r.u16());
    g_card.card_addr_hi = uint8_t(r.u8());
    g_card.card_addr_lo = uint8_t(r.u8());
    r.bytes(g_card.card_frame, 128);
    g_card.card_frame_index = r.u32();
    g_card.card_checksum = uint8_t(r.u8());
    g_card.card_flag = uint8_t(r.u8());
    read_slot(r, g_parked[0]);
    read_slot(r, g_parked[1]);
    g_port.device = r.u32();
    g_sio_timing_active = r.u32();
    g_port.tx_busy = r.u32();
    g_port.tx_byte = uint8_t(r.u8());
    g_port.tx_remaining = int32_t(r.u32());
    g_port.tx_queued = r.u32();
    g_port.tx_queued_byte = uint8_t(r.u8());
    g_port.tx_irq_enable_latch = r.u32();
    g_port.tx_queued_irq_enable_latch = r.u32();
    g_port.ack_pending = r.u32();
    g_port.ack_remaining = int32_t(r.u32());
    g_port.ack_irq_enable_latch = r.u32();
    g_port.select_first_kind = r.u32();
    g_port.select_byte_count = r.u32();
    g_port.tick_irq_pending = r.u32();
    g_port.tick_irq_countdown = int32_t(r.u32());
    g_port.stat_ack_reads = int32_t(r.u32());
    g_port.last_ack_device = uint8_t(r.u8());
    g_port.last_ack_port = uint8_t(r.u8());
    g_port.last_ack_delay = uint16_t(r.u8());
    g_port.last_ack_card_state = uint8_t(r.u8());
    g_port.last_ack_seq = r.u32();
    g_port.irq_count = r.u32();
    if (!r.ok) return false;
    g_count.seq = g_port.last_ack_seq;
    if (length == kMetaEnd) {
        // The older body without the rumble part.
        static constexpr uint8_t kOldMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(g_pad.motor_map, kOldMap, 6);
        g_pad.motor_small = g_pad.motor_large = 0;
        return true;
    }
    r.bytes(g_pad.motor_map, 6);
    g_pad.motor_small = uint8_t(r.u8());
    g_pad.motor_large = uint8_t(r.u8());
    if (has_tail()) {
        g_port.ack_pulse_remaining = int32_t(r.u32());
        g_port.ack_pulse_armed = r.u32();
        g_pad.buttons = uint16_t(r.u16());
        r.bytes(g_pad.sticks, 4);
        if (g_models.pad_ack_model == 2 || g_models.card_model) {
            g_pad.analog_locked = uint8_t(r.u8());
            g_pad.config_capable = uint8_t(r.u8());
        }
        if (g_models.pad_ack_model != 0) {
            g_port.select_edge[0] = uint8_t(r.u8());
            g_port.select_edge[1] = uint8_t(r.u8());
            g_port.select_not_pad[0] = uint8_t(r.u8());
            g_port.select_not_pad[1] = uint8_t(r.u8());
        }
        if (g_models.pad_ack_model == 1) g_pad.first_reply_zero = uint8_t(r.u8());
        if (g_models.mode_model) {
            g_pad.mode_button = uint8_t(r.u8());
            g_pad.mode_button_prev = uint8_t(r.u8());
        }
    }
    return r.ok && r.n == length;
}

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
    Writer w(out, body_bytes());
    write_body(w);
}

int sio_replay_snapshot_shape_ok(size_t length) { return body_shape_ok(length) ? 1 : 0; }
int sio_replay_snapshot_validate(const uint8_t* data, size_t length) { return body_valid(data, length) ? 1 : 0; }

int sio_replay_snapshot_read(const uint8_t* data, size_t length) {
    if (!body_valid(data, length)) return 0;
    Reader r{data, length};
    return read_body(r, length) ? 1 : 0;
}

uint32_t sio_snapshot_bytes(void) { return body_bytes() + trailing_bytes(); }

void sio_snapshot_write(uint8_t* out) {
    Writer w(out, sio_snapshot_bytes());
    write_body(w);
    w.u8(uint8_t(g_pad.jog_position));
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
    Reader r{data, body_length};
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
