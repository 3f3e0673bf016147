#include "mods/mod_runtime.h"

// No mod plan can be committed yet, so the disc is the image as it stands.

extern "C" {

uint32_t mod_runtime_disc_extent_start(void) { return 0; }

uint32_t mod_runtime_disc_sector_count(uint32_t base) { return base; }

int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, size_t) { return 0; }

void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) {}

uint32_t mod_runtime_cdda_track_count(void) { return 0; }

uint32_t mod_runtime_cdda_track_start(uint32_t) { return 0; }

int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, size_t, uint32_t*) { return 0; }

// The counter runs also while no plan is committed; with no plugin in any
// plan of this build there is no callback to call.
static uint64_t s_vblanks = 0;

void mod_runtime_on_vblank(void) { ++s_vblanks; }

uint64_t mod_runtime_vblank_count(void) { return s_vblanks; }

}
