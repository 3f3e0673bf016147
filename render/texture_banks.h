// Mod texture banks: images of 16-bit VRAM-format pixels a plugin defines on
// the host, which the OpenGL renderer samples in place of guest VRAM, and
// texture packets: GP0 textured Gouraud triangles a plugin writes into
// regions of the mod GPU-DMA arena, whose spare colour bytes name a bank
// and behind which a precision record may follow.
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

// Asked for a bank that is not defined yet (it may define it); never
// re-entered. Null removes it.
typedef void (*PSXModTextureBankResolver)(int32_t bank, uint32_t* width, uint32_t* height);
void psx_mod_set_texture_bank_resolver(PSXModTextureBankResolver resolver);
// With a non-zero argument: every bank freed, every packet region, the
// batching switch and the resolver forgotten (0 while the resolver runs or
// a render pass is active). Zero keeps everything (the session start).
int32_t mod_texture_banks_begin_session(int32_t reset);
int32_t mod_texture_banks_reset_session(void);
// Guest address (0x80800000 + offset) of `length` (40 or more) bytes of
// texture-packet memory, at most 16 regions; 0 inside a host-output scope.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);
// The bank a GP0 command names (0: none): a 9-word command 34h..37h whose
// packet lies inside a texture-packet region, bank = byte 27 << 8 | byte 15.
int32_t mod_texture_packet_bank(uint32_t packet_address, const uint32_t* words, uint32_t count);
// 1 with the three perspective weights (0 < w <= 1) and six coordinates
// (|c| <= 2048) of the record behind a packet ("1PTH" at +36), else 0.
int32_t mod_texture_packet_precision(uint32_t packet_address, float weights[3], float coordinates[6]);
// Enters the packet lookup into the machine core's hook table (the GPU asks
// it for every textured triangle).
void mod_texture_banks_register_hooks(void);

}  // extern "C"
