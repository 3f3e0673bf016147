// A plugin's texture packet at the GPU: a textured Gouraud triangle whose
// packet the mod runtime says names a bank is drawn from the bank, so a
// renderer that samples no banks (the software one) drops it, while the
// same triangle without a bank draws from VRAM.
#include "core/hooks.h"
#include "gpu_fixture.h"

namespace gpu_test {
namespace {

uint32_t s_packet = 0;
int32_t bank_named_by(uint32_t packet, const uint32_t* w, uint32_t count) {
    s_packet = packet;
    return count == 9 ? int32_t((w[6] >> 24) << 8 | (w[3] >> 24)) : 0;
}

TEST_F(GpuTest, TexturePacketBankReachesTheDraw) {
    const auto saved = g_psx_core_hooks.mod_texture_packet_bank;
    g_psx_core_hooks.mod_texture_packet_bank = bank_named_by;
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    gp0({0x02FFFFFFu, 0, 64u << 16 | 64u});  // texels of a 15-bit page at 0,0
    struct Case {
        uint32_t bank;
        bool drawn;
    } cases[] = {{0, true}, {5, false}, {0x0100, false}};
    int x = 512;
    for (const Case& c : cases) {
        s_packet = 0;
        gpu_set_gp0_source(0x80800000u);
        gp0({0x34808080u, vtx(x, 0), 0, (c.bank & 0xFF) << 24 | 0x808080u, vtx(x + 40, 0), 0x0100u << 16 | 40u,
             (c.bank >> 8) << 24 | 0x808080u, vtx(x, 40), 40u << 8});
        EXPECT_EQ(s_packet, 0x80800000u) << c.bank;
        EXPECT_EQ(px(x + 3, 3) != 0, c.drawn) << c.bank;
        x += 64;
    }
    g_psx_core_hooks.mod_texture_packet_bank = saved;
}

}  // namespace
}  // namespace gpu_test
