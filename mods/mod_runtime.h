// The mod runtime's disc services: what a committed mod plan adds to the
// mounted disc. Until the host sets the disc switch, and with no plan
// committed, every call gives its neutral answer.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Sets the disc switch: from now on the CD-ROM side reads through the
// committed plan. The run's set-up calls it once.
void mod_runtime_enable_disc_patches(void);
// Enters the disc view below into the machine core's hook table, through
// which the disc access layer reads (the disc switch also does).
void mod_runtime_register_disc_hooks(void);

uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t base);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* out, size_t length);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length);
uint32_t mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(uint32_t n);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* out, size_t length, uint32_t* source);

// Called by the GPU's vertical-blank tick once per guest vertical blank:
// counts the blank and runs the vertical-blank callbacks of the committed
// plan's plugins (none while no plan is committed).
void mod_runtime_on_vblank(void);
// Vertical blanks seen by mod_runtime_on_vblank since the process started.
uint64_t mod_runtime_vblank_count(void);

}
