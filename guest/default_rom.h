// The boot ROM the fennrel executable runs when no other is given: the open
// boot ROM with the demo program as its payload. Linked only into the fennrel
// executable; its size is 0 in builds without the guest programs.
#pragma once

extern "C" const unsigned char fennrel_default_rom[];
extern "C" const unsigned int fennrel_default_rom_size;
// Its identity, summed when the build embedded it.
extern "C" const unsigned int fennrel_default_rom_crc32;
extern "C" const unsigned int fennrel_default_rom_wordsum;
extern "C" const char fennrel_default_rom_sha256[65];
