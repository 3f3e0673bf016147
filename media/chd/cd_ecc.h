// The error correction bytes of a raw CD sector: the P and Q Reed-Solomon
// parity computed over bytes 12 onward, as a Mode 1 sector carries them.
// CHD CD codecs leave out the sync pattern and these bytes of sectors whose
// parity was intact, and the reader puts them back.
#pragma once

#include <cstdint>

namespace PS1 {

// Writes the 172 P bytes at 0x81C and the 104 Q bytes at 0x8C8 of a
// 2352-byte sector from its bytes 12 to 0x81B.
void cd_ecc_generate(uint8_t* sector);

}  // namespace PS1
