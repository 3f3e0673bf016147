// The controller's diagnostic rings: the register trace, the command and
// sector histories and the sector timing records.
#pragma once

#include <cstdint>

namespace fennrel_cdrom {

void diag_reset();
void diag_trace(char kind, uint32_t address, uint32_t value);
void diag_trace_width(char kind, uint32_t address, uint32_t value, uint8_t width);
void diag_command(char kind, uint8_t cmd, const uint8_t* params, int32_t count);
void diag_sector(int32_t lba, int32_t size, uint8_t have_raw, uint8_t header_mode, const uint8_t* sub4, bool delivered,
                 bool consumed, const uint8_t* data);

// Sector timing records: one per sector the read path starts to deliver.
enum : uint8_t {
    kTimingData = 1,
    kTimingDma = 2,
    kTimingPended = 4,
    kTimingLost = 8,
    kTimingIrqArmed = 16,
    kTimingIntcSeen = 32,
};
void timing_begin(uint64_t due, int32_t lba);
void timing_mark(uint8_t flags);             // on the record just begun
void timing_mark_armed();                    // irq_armed and its time, on the record just begun
void timing_mark_slot(uint64_t seq, uint8_t flags);
uint64_t timing_current();                   // sequence number of the record just begun
void timing_slot_armed(uint64_t seq);
void silent_read_note_start();

}  // namespace fennrel_cdrom
