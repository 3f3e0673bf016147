// The card ring of completed frame reads.
#include "core/diag/card_reads.h"

#include <cstring>

#include "core/clock/clock.h"
#include "core/diag/device_rings.h"

namespace {
CardReadRecord s_ring[CARD_READ_RING_SIZE];
uint64_t s_count = 0;
CardReadSummaryEntry s_summary[CARD_READ_SUMMARY_CAP];
uint32_t s_summary_count = 0;
uint64_t s_summary_seq = 0;
}  // namespace

extern "C" {

void card_read_summary_record(uint32_t card, uint32_t command, uint32_t sector, uint32_t checksum,
                              uint32_t frame_index, const uint8_t frame[128]) {
    // The slot is the running count modulo the ring size, so with 256 slots read 256 overwrites
    // read 0.
    CardReadRecord& r = s_ring[s_count % CARD_READ_RING_SIZE];
    r.card = card;
    r.command = command;
    r.sector = sector;
    r.checksum = checksum;
    r.frame_index = frame_index;
    std::memcpy(r.frame, frame, sizeof r.frame);
    // Raised before the summary's capacity check, so the ring goes on recording while the summary
    // is full.
    ++s_count;
    if (s_summary_count >= CARD_READ_SUMMARY_CAP) return;  // full: kept until a reset
    CardReadSummaryEntry& e = s_summary[s_summary_count++];
    e = CardReadSummaryEntry{};
    e.seq = s_summary_seq++;
    e.cycle = psx_get_cycle_count();
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.sector = uint16_t(sector);
    e.slot = uint8_t(card);
    e.cmd = uint8_t(command);
    e.checksum = uint8_t(checksum);
    e.data_index = uint8_t(frame_index);
    if (frame) std::memcpy(e.data, frame, sizeof e.data);
}

uint32_t card_read_summary_get(const CardReadSummaryEntry** out) {
    // Hands out the live array, not a copy: a later record, reset or destination update shows
    // through the pointer.
    if (out) *out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void) {
    std::memset(s_summary, 0, sizeof s_summary);
    // Only the summary restarts; the ring and its count stay, so sequence numbers given to
    // card_read_get remain valid.
    s_summary_count = 0;
    s_summary_seq = 0;
}

void card_read_summary_set_dest(uint32_t addr) {
    if (s_summary_count) s_summary[s_summary_count - 1].dest_ram = addr;
}

uint64_t card_read_count(void) { return s_count; }

int card_read_get(uint64_t seq, CardReadRecord* out) {
    // Testing seq against the count first keeps the unsigned subtraction from wrapping. With 300
    // reads counted, 44 to 299 can be fetched: 300 - 44 is 256, while 43 has been overwritten.
    if (!out || seq >= s_count || s_count - seq > CARD_READ_RING_SIZE) return 0;
    *out = s_ring[seq % CARD_READ_RING_SIZE];
    return 1;
}

}  // extern "C"
