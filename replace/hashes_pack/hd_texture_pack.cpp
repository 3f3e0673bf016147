/*
 * Refuses to open any pack: nulls the result, writes a message cut to fit and returns 0.
 */
#include "replace/hashes_pack/hd_texture_pack.h"

#include <cstdio>

extern "C" int32_t hd_texture_pack_create(const char* root, HdTexturePack** out, char* msg, size_t size) {
    (void)root;
    if (out) *out = nullptr;
    if (msg && size)
        std::snprintf(msg, size, "%s", "Hashes.ini-layout texture packs are not supported in this build.");
    return 0;
}
