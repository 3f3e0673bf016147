// The card ring: every frame the guest read from a memory card, for the
// debug tools.
#pragma once

#include <cstdint>

extern "C" {

struct CardReadRecord {
    uint32_t card, command, sector, checksum, frame_index;
    uint8_t frame[128];
};
enum { CARD_READ_RING_SIZE = 256 };

void card_read_summary_record(uint32_t card, uint32_t command, uint32_t sector, uint32_t checksum,
                              uint32_t frame_index, const uint8_t frame[128]);
uint64_t card_read_count(void);
// Copies record `seq` into `out`; 0 once it has been overwritten or not yet written.
int card_read_get(uint64_t seq, CardReadRecord* out);

}  // extern "C"
