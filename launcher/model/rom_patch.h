// The patch appliers: IPS and its 32-bit-offset form IPS32, and BPS. Each
// hands back a new buffer (released with free) and its length: 1 applied,
// 0 refused (nothing stays allocated).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// 0 none of the three, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t* patch, size_t length);
int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
int bps_read_number(const uint8_t* patch, size_t end, size_t* pos, uint64_t* value);
// BPS patches go to bps_apply, every other to ips_apply.
int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length);
}
