// The test plugin of the texture bank program check: at activation it
// defines bank 3 (64 x 64 texels, a checker of 16-texel magenta and green
// squares) and fills the first texture packet of the mod GPU-DMA arena with
// a linked-list node holding one textured Gouraud triangle that names the
// bank; the banktri program links its display list to that node.
#include <cstdio>
#include <vector>

#include "mods/plugin_api/plugin_api.h"
#include "render/texture_banks.h"

namespace {

constexpr int32_t kBank = 3;
constexpr uint32_t kSide = 64;
constexpr uint16_t kMagenta = 0x7C1F, kGreen = 0x03E0;

constexpr uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

void bank_draw_activate() {
    std::vector<uint16_t> texels(kSide * kSide);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) texels[y * kSide + x] = ((x / 16 + y / 16) & 1) ? kGreen : kMagenta;
    const int defined = psx_mod_define_texture_bank(kBank, kSide, kSide, texels.data());
    // The node: its header (9 words, the end of the list), then the
    // triangle; the bank number rides in the spare bytes of the second and
    // third colour words. Texture page: 15-bit.
    const uint32_t node = psx_mod_alloc_texture_packet_memory(40, 4);
    const uint32_t words[10] = {9u << 24 | 0xFFFFFFu,
                                0x34808080u,
                                xy(40, 30),
                                0x00000000u,
                                uint32_t(kBank & 0xFF) << 24 | 0x808080u,
                                xy(280, 30),
                                (2u << 7) << 16 | (kSide - 1),
                                uint32_t(kBank >> 8) << 24 | 0x808080u,
                                xy(40, 210),
                                (kSide - 1) << 8};
    if (node != 0)
        for (uint32_t i = 0; i < 10; ++i) psx_mod_write_word(node + 4 * i, words[i]);
    std::printf("test plugin: bank %d defined=%d, packet node at 0x%08X\n", int(kBank), defined, node);
    std::fflush(stdout);
}

}  // namespace

__attribute__((constructor(300))) static void register_bank_draw_test_plugin() {
    psx_mod_register_activation_plugin("test.bank-draw", bank_draw_activate);
}
