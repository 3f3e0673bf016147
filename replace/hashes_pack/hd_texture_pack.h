// Texture packs in the Hashes.ini layout. This build does not open them yet:
// creating one is refused with a message, and the HD texture front end then
// works with the DuckStation-layout pack alone.
#pragma once

#include <cstddef>
#include <cstdint>

struct HdTexturePack;

extern "C" {
// 0 with a message (the layout is not supported in this build).
int32_t hd_texture_pack_create(const char* root, HdTexturePack** out, char* msg, size_t size);
}
