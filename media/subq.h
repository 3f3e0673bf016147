// Subchannel Q frames computed from a disc's table of contents.
#pragma once

#include <cstdint>

namespace PS1 {

// The frame's check word: CRC-16 (polynomial 0x1021, initial 0, MSB first)
// over bytes 0 to 9, inverted.
uint16_t subq_crc(const uint8_t* q);

// A sector count as minutes, seconds and frames in BCD.
void subq_msf(uint32_t sectors, uint8_t* out3);

}  // namespace PS1

extern "C" {

// Fills the 12-byte Q frame of `lba` in track `track` starting at `start`.
void psx_source_subq(uint32_t lba, uint32_t start, uint32_t track, int audio, uint8_t* q);

}
