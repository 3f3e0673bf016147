// The error detection and correction bytes of a raw 2352-byte CD sector:
// the EDC (a 32-bit CRC) and the P and Q Reed-Solomon parity over bytes 12
// onward. Mode 1 and Mode 2 Form 1 sectors carry both; a Mode 2 sector's
// parity is computed as if its four header bytes were zero, so a sector
// keeps its parity when its address is rewritten. CHD CD codecs leave out
// the sync pattern and the parity of sectors whose parity was intact, and
// the reader puts them back; the disc image writer seals every data sector
// as a pressed disc carries it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

// The CD-ROM EDC of `len` bytes: CRC-32 with the polynomial
// x^32+x^31+x^16+x^15+x^4+x^3+x+1, bit-reflected, starting from 0.
uint32_t cd_edc_compute(const uint8_t* data, size_t len);

// Writes the 172 P bytes at 0x81C and the 104 Q bytes at 0x8C8 of a
// 2352-byte sector from its bytes 12 to 0x81B (header bytes 12..15 taken
// as zero when the mode byte 15 is 2).
void cd_ecc_generate(uint8_t* sector);

// True when the sector's P and Q bytes are what cd_ecc_generate writes.
bool cd_ecc_verify(const uint8_t* sector);

// Fills the EDC and ECC of a Mode 1 sector (mode byte 1: EDC over bytes
// 0..0x80F at 0x810, eight zero bytes, parity) or a Mode 2 Form 1 sector
// (mode byte 2, submode bit 5 clear: EDC over bytes 16..0x817 at 0x818,
// parity), or the EDC of a Mode 2 Form 2 sector (bytes 16..0x92B at 0x92C).
// Sectors of any other mode are left alone.
void cd_sector_seal(uint8_t* sector);

}  // namespace PS1
