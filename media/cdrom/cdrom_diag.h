// The controller's diagnostic rings: the register trace, the command and
// sector histories and the sector timing records.
#pragma once

#include <cstdint>

#include "media/cdrom/cdrom.h"

namespace fennrel_cdrom {

void diag_reset();
void diag_trace(char kind, uint32_t address, uint32_t value);
void diag_trace_width(char kind, uint32_t address, uint32_t value, uint8_t width);
void diag_command(char kind, uint8_t cmd, const uint8_t* params, int32_t count);
void diag_sector(int32_t lba, int32_t size, uint8_t have_raw, uint8_t header_mode, const uint8_t* sub4, bool delivered,
                 bool consumed, const uint8_t* data);

// Sector timing records: one per sector the read path starts to deliver.
enum : uint8_t {
    kTimingData = CDROM_TIMING_DATA,
    kTimingDma = CDROM_TIMING_DMA,
    kTimingPended = CDROM_TIMING_PENDED,
    kTimingLost = CDROM_TIMING_LOST,
    kTimingIrqArmed = CDROM_TIMING_IRQ_ARMED,
    kTimingIntcSeen = CDROM_TIMING_INTC_SEEN,
};
// The record `seq` while its slot still holds it, else null.
const CdromTimingRecord* timing_at(uint64_t seq);
void timing_begin(uint64_t due, int32_t lba);
void timing_mark(uint8_t flags);             // on the record just begun
void timing_mark_armed();                    // irq_armed and its time, on the record just begun
void timing_mark_slot(uint64_t seq, uint8_t flags);
uint64_t timing_current();                   // sequence number of the record just begun
void timing_slot_armed(uint64_t seq);
void silent_read_note_start();

// Timing statistics (timing_stats.cpp): the window's count/cycle pairs, the
// read bursts.
enum StatKind { kStatReadStart, kStatPause, kStatSeek, kStatMotor, kStatStop, kStatKinds };
void stats_note(StatKind kind, int64_t cycles);
void stats_note_stream_start();
void burst_note_sector(int32_t rate, int32_t divisor);
void stats_reset();

}  // namespace fennrel_cdrom
