// Mod texture banks: images of 16-bit VRAM-format pixels a plugin defines on
// the host, which the OpenGL renderer samples in place of guest VRAM. The
// table only (the texture-packet side that lets a plugin's GP0 packets name a
// bank is not part of this build).
#pragma once

#include <cstdint>

extern "C" {

// Banks 1..65535, width 1..1024, height 1..512; a defined bank never changes
// (defining it again with the same size and pixels answers 1, anything else
// 0). 256 MiB of pixels at most.
int32_t psx_mod_define_texture_bank(int32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
// The bank's pixels (null when undefined) and its size (0 x 0 when undefined).
const uint16_t* mod_texture_bank_pixels(int32_t bank, uint32_t* width, uint32_t* height);
// Frees banks first .. first + count - 1 and the renderer's copies; 0 when
// the range is empty or passes bank 65535.
int32_t psx_mod_forget_texture_bank_range(int32_t first, int32_t count);
void psx_mod_set_texture_bank_batching(int32_t enabled);
// Whether a textured draw may join a batch: never under the mask check;
// otherwise when it samples a bank, the mod allows batching and the blend
// is below 2 or 3.
int32_t mod_texture_bank_batchable(int32_t uses_bank, int32_t check_mask, int32_t blend);

}  // extern "C"
