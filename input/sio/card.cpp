// The memory-card side of the serial port: the byte-level state machine of
// the read, write and identifier commands and the FLAG byte.
#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/card_reads.h"
#include "core/diag/device_rings.h"
#include "core/hooks.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "input/sio/sio_state.h"

namespace psx_sio {

CardTransferState g_card;
CardTransferState g_parked[2];

namespace {

constexpr uint8_t kFlagFresh = 0x08;  // not written since it was inserted
constexpr uint16_t kSectors = 1024;

uint8_t frame_checksum() {
    uint8_t x = g_card.card_addr_hi ^ g_card.card_addr_lo;
    for (uint8_t b : g_card.card_frame) x ^= b;
    return x;
}

// Writes the received frame to the card file. Only a frame that reached the
// file is reported as written (0x47).
uint8_t commit_frame() {
    const int port = int(g_card.card_port);
    if (memcard_write_sector(port, g_card.card_sector, g_card.card_frame) != 0) return 0x4E;
    memcard_flush(port);
    return memcard_last_flush_result(port) >= 0 ? 0x47 : 0x4E;
}

// The card has been written since it was inserted. The FLAG belongs to the
// card, so its slot takes it at once: a pad select later in the same select
// or a reset must not bring back 0x08.
void mark_written(CardTransferState& c) {
    c.card_flag = 0x00;
    g_parked[c.card_port & 1].card_flag = 0x00;
}

uint64_t s_hold_cycle = 0;
uint32_t s_hold_seq = 0;
bool s_hold_armed = false;

}  // namespace

void card_reset_for_init() {
    s_hold_armed = false;
    g_card = CardTransferState{};
    g_parked[0] = g_parked[1] = CardTransferState{};
    g_card.card_flag = g_parked[0].card_flag = g_parked[1].card_flag = kFlagFresh;
}

// Keeps FLAG bytes and frames; only the states go back to idle.
void card_close_on_deselect() {
    if (g_port.device == DEV_CARD) g_parked[g_card.card_port & 1].card_flag = g_card.card_flag;
    if (txn_is_open()) txn_close(6);
    g_card.card_state = 0;
    g_parked[0].card_state = g_parked[1].card_state = 0;
}

void card_clear_on_reset() {
    if (txn_is_open()) txn_close(3);
    g_card.card_state = 0;
    g_parked[0].card_state = g_parked[1].card_state = 0;
}

void card_count_abort() {
    ++g_count.mc_abort;
    g_count.mc_abort_state = g_card.card_state;
    g_count.mc_abort_ctrl = g_port.ctrl;
}

}  // namespace psx_sio

using namespace psx_sio;

extern "C" {

void mc_process_byte(uint8_t byte) {
    CardTransferState& c = g_card;
    const uint32_t prev = c.card_state;
    const bool model = g_models.card_model;
    uint8_t r = 0xFF;
    bool ack = true;
    if (prev == 0 && byte == 0x81) txn_open(uint8_t(g_port.select_port));
    switch (c.card_state) {
    case 0:
        if (byte == 0x81 && memcard_is_present(int(g_port.select_port))) {
            c.card_port = g_port.select_port;
            c.card_state = 1;
            ++g_count.mc_ack;
            g_count.mc_last_caller = g_debug_current_func_addr;
        } else {
            ack = false;
        }
        break;
    case 1:
        c.card_command = byte;
        ++g_count.mc_cmd;
        if (byte == 0x52) ++g_count.mc_read;
        if (byte == 0x52 || byte == 0x57 || (byte == 0x53 && !model)) {
            r = c.card_flag;
            c.card_state = 2;
        } else if (model) {
            r = c.card_flag;
            c.card_state = 23;
            ack = false;
        } else {
            // The FLAG went out while the command byte came in: the card
            // knows only then that it has no such command, and stays quiet.
            r = c.card_flag;
            c.card_state = 0;
            ack = false;
        }
        break;
    case 2: r = 0x5A, c.card_state = 3; break;
    case 3: r = 0x5D, c.card_state = c.card_command == 0x53 ? 24 : 4; break;
    case 4: c.card_addr_hi = byte, r = 0x00, c.card_state = 5; break;
    case 5:
        c.card_addr_lo = byte;
        c.card_sector = uint16_t(c.card_addr_hi << 8 | byte);
        if (c.card_command == 0x52) {
            r = c.card_addr_hi;  // the card answers each byte sent with the one before
            if (c.card_sector >= kSectors ||
                memcard_read_sector(int(c.card_port), c.card_sector, c.card_frame) != 0)
                std::memset(c.card_frame, 0xFF, sizeof c.card_frame);
            c.card_checksum = frame_checksum();
            c.card_state = 6;
        } else {
            r = c.card_addr_hi;
            c.card_frame_index = 0;
            c.card_state = 13;
        }
        break;
    case 6: r = 0x5C, c.card_state = 7; break;
    case 7: r = 0x5D, c.card_state = 8; break;
    // A frame past the card: the confirmed address reads FFFFh and the card
    // stops there, without data, checksum or end byte.
    case 8: r = c.card_sector >= kSectors ? 0xFF : c.card_addr_hi, c.card_state = 9; break;
    case 9:
        if (c.card_sector >= kSectors) {
            c.card_state = model ? 23 : 0;
            ack = false;
        } else {
            r = c.card_addr_lo;
            c.card_frame_index = 0;
            c.card_state = 10;
        }
        break;
    case 10:
        r = c.card_frame[c.card_frame_index & 127];
        if (++c.card_frame_index >= 128) c.card_state = 11;
        break;
    case 11: r = c.card_checksum, c.card_state = 12; break;
    case 12:
        r = 0x47;
        c.card_state = model ? 23 : 0;
        ack = false;
        ++g_count.mc_read_done;
        card_read_summary_record(c.card_port, c.card_command, c.card_sector, c.card_checksum, c.card_frame_index,
                                 c.card_frame);
        break;
    case 13:
        c.card_frame[0] = byte;
        c.card_frame_index = 1;
        r = c.card_addr_lo;
        c.card_state = 14;
        break;
    case 14: {
        const uint32_t i = c.card_frame_index & 127;
        // Index 0 here comes only from a damaged saved state: stay inside the frame.
        r = c.card_frame[(i - 1) & 127];
        c.card_frame[i] = byte;
        if (++c.card_frame_index >= 128) c.card_state = 15;
        break;
    }
    case 15: {
        r = c.card_frame[127];
        const bool valid = c.card_sector < kSectors, match = byte == frame_checksum();
        if (model) {
            c.card_checksum = valid && match ? 0x47 : match ? 0xFF : 0x4E;
        } else if (valid && match) {
            c.card_checksum = commit_frame();
        } else {
            c.card_checksum = !valid ? 0xFF : 0x4E;
        }
        c.card_state = 16;
        break;
    }
    case 16: r = 0x5C, c.card_state = 17; break;
    case 17:
        r = 0x5D;
        if (model && c.card_checksum == 0x47) {
            // The guest is told 0x47 only when the frame reached the file.
            c.card_checksum = commit_frame();
            mark_written(c);
        }
        c.card_state = 18;
        break;
    case 18:
        r = c.card_checksum;
        if (!model) mark_written(c);
        c.card_state = model ? 23 : 0;
        ack = false;
        break;
    // The identifier command: its command acknowledge, then the card's size.
    case 24: r = 0x5C, c.card_state = 25; break;
    case 25: r = 0x5D, c.card_state = 19; break;
    case 19: r = 0x04, c.card_state = 20; break;
    case 20: r = 0x00, c.card_state = 21; break;
    case 21: r = 0x00, c.card_state = 22; break;
    case 22: r = 0x80, c.card_state = 0, ack = false; break;
    default: ack = false; break;
    }
    if (c.card_state > g_count.mc_max_state) g_count.mc_max_state = c.card_state;
    set_reply(r, ack);
    txn_byte(byte, r, prev);
}

int sio_card_protocol_active(void) {
    return g_card.card_state != 0 || g_parked[0].card_state != 0 || g_parked[1].card_state != 0;
}

int sio_hold_present_for_card(void) {
    if (!sio_card_protocol_active()) {
        s_hold_armed = false;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    if (!s_hold_armed || sio_get_seq() != s_hold_seq) {
        s_hold_armed = true;
        s_hold_seq = sio_get_seq();
        s_hold_cycle = now;
        return 1;
    }
    return now - s_hold_cycle < 5644800u ? 1 : 0;
}

}  // extern "C"
