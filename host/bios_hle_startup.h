// Start-up of BIOS call emulation: the plan
// of what the settings ask for against what the active BIOS image offers,
// and the console lines.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Entry address of the payload PS-X EXE of our open boot ROM image (ROM
// offset 0x10000), or 0 when the image carries none.
uint32_t host_boot_rom_game_entry(const uint8_t* image, size_t size);

// Plans and configures BIOS call emulation for the active backend: requests
// for kernel-call emulation, keeping the intro and fast boot, and the run's
// game entry (0 = none). Each feature the image cannot give gets one line on
// standard error; the chosen modes get one line on standard output.
void host_bios_hle_start(int bios_hle, int keep_intro, int fast_boot, uint32_t game_entry);

}  // extern "C"
