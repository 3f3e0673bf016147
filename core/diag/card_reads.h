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

// The card read summary: the first 32 card reads since the last reset, in
// order (later reads are not kept until a reset makes room), each with the
// guest context when its checksum went out and its first 16 data bytes.
struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t current_func;   // g_debug_current_func_addr
    uint32_t last_store_pc;  // g_debug_last_store_pc
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_index;
    uint8_t reserved[2];
    uint32_t dest_ram;  // 0 until set
    uint8_t data[16];
    uint32_t reserved2;
};
enum { CARD_READ_SUMMARY_CAP = 32 };
uint32_t card_read_summary_get(const CardReadSummaryEntry** out);
void card_read_summary_reset(void);
// The destination of the newest entry; nothing while none is held.
void card_read_summary_set_dest(uint32_t addr);

}  // extern "C"
