// The card ring of completed frame reads.
#include "core/diag/card_reads.h"

#include <cstring>

namespace {
CardReadRecord s_ring[CARD_READ_RING_SIZE];
uint64_t s_count = 0;
}  // namespace

extern "C" {

void card_read_summary_record(uint32_t card, uint32_t command, uint32_t sector, uint32_t checksum,
                              uint32_t frame_index, const uint8_t frame[128]) {
    CardReadRecord& r = s_ring[s_count % CARD_READ_RING_SIZE];
    r.card = card;
    r.command = command;
    r.sector = sector;
    r.checksum = checksum;
    r.frame_index = frame_index;
    std::memcpy(r.frame, frame, sizeof r.frame);
    ++s_count;
}

uint64_t card_read_count(void) { return s_count; }

int card_read_get(uint64_t seq, CardReadRecord* out) {
    if (!out || seq >= s_count || s_count - seq > CARD_READ_RING_SIZE) return 0;
    *out = s_ring[seq % CARD_READ_RING_SIZE];
    return 1;
}

}  // extern "C"
