// Which device of the selected port answers a byte: the controller (a
// select starting 0x01) or the memory card (0x81). A card transaction cut
// by a pad select within the same select is parked in its port's slot and
// taken up again by the next non-pad byte on that port.
#include "input/memcard/memcard.h"
#include "input/sio.h"
#include "input/sio/sio_state.h"

namespace psx_sio {
namespace {

void load_parked(uint32_t port) {
    const uint32_t live_port = g_card.card_port;
    g_card = g_parked[port];
    g_card.card_port = live_port;
    g_parked[port].card_state = 0;
}

void park_live() {
    const uint32_t port = g_card.card_port & 1;
    g_parked[port] = g_card;
    const uint8_t flag = g_card.card_flag;
    g_card = CardTransferState{};
    g_card.card_flag = flag;
    g_card.card_port = port;
}

// A new command on the card of `select_port`; a further command within the
// same select keeps the FLAG its last command left.
void start_card_command(uint8_t byte, bool same_select) {
    if (!same_select || g_card.card_port != g_port.select_port)
        g_card.card_flag = g_parked[g_port.select_port & 1].card_flag;
    g_port.device = DEV_CARD;
    g_card.card_port = g_port.select_port;
    ++g_count.mc_probe;
    mc_process_byte(byte);
}

}  // namespace
}  // namespace psx_sio

using namespace psx_sio;

extern "C" uint8_t sio_process_byte(uint8_t byte) {
    ++g_count.seq;
    const uint8_t card_before = uint8_t(g_card.card_state);
    const uint8_t dev_before = uint8_t(g_port.device);
    const uint32_t p = (g_port.ctrl & CTRL_PORT2) ? 1 : 0;
    bool not_pad = false;
    bool aborted = false;
    if (g_models.pad_ack_model != 0) {
        if (g_port.select_edge[p]) {
            g_port.select_edge[p] = 0;
            g_port.select_not_pad[p] = byte != 0x01;
        }
        not_pad = g_port.select_not_pad[p] != 0;
    }
    switch (g_port.device) {
    case DEV_PAD:
        pad_process_byte(byte);
        break;
    case DEV_NONE:
        g_port.select_port = p;
        if (byte == 0x01 && !not_pad) {
            if (g_card.card_state != 0) park_live();
            g_port.device = DEV_PAD;
            pad_process_byte(byte);
        } else {
            load_parked(g_port.select_port);
            const bool loaded = g_card.card_state != 0;
            if (byte == 0x81) {
                if (loaded) {
                    card_count_abort();
                    txn_close(2);
                    aborted = true;
                    g_card.card_state = 0;
                }
                start_card_command(byte, false);
            } else if (loaded) {
                if (g_port.select_port == g_card.card_port) {
                    g_port.device = DEV_CARD;
                    mc_process_byte(byte);
                } else {
                    txn_close(4);
                    aborted = true;
                    g_card.card_state = 0;
                    g_port.rx_data = 0xFF;
                    g_port.stat |= STAT_TX_READY | STAT_TX_DONE;
                }
            } else {
                g_port.rx_data = 0xFF;
                g_port.stat |= STAT_TX_READY | STAT_TX_DONE;
            }
        }
        break;
    case DEV_CARD:
        if (g_card.card_state == 0 && byte != 0x81) {
            // The command finished within this select: the byte leaves the card.
            g_port.device = DEV_NONE;
            g_port.select_port = p;
            if (byte == 0x01 && !not_pad) {
                g_port.device = DEV_PAD;
                pad_process_byte(byte);
            } else {
                g_port.rx_data = 0xFF;
                g_port.stat |= STAT_TX_READY | STAT_TX_DONE;
            }
        } else if (g_card.card_state == 0) {
            start_card_command(byte, true);
        } else {
            if (byte == 0x01 && g_card.card_state >= 10 && g_card.card_state <= 11) ++g_count.pad_start_in_card_read;
            mc_process_byte(byte);
        }
        break;
    default:
        break;
    }
    diag_trace(byte, g_port.rx_data, card_before, dev_before, aborted);
    return g_port.rx_data;
}
