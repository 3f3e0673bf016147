// Mod arenas: allocation rules, the arenas' snapshot section (save, clear,
// restore), render-pass journaling and the memory-control section.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus/io_ports.h"
#include "core/bus/mod_memory.h"
#include "core/bus_fixture.h"
#include "core/le_bytes.h"

using fennrel_test::BusTest;

namespace {

TEST_F(BusTest, ModArenaAllocationRules) {
    struct Case {
        const char* name;
        bool gpu_dma;
        uint32_t length, alignment;
        uint32_t want;  // 0: refused
    };
    const Case cases[] = {
        {"alignment 3", false, 16, 3, 0},
        {"alignment 0 takes the used length", false, 3, 0, 0x9F000000u},
        {"alignment 1 too", false, 1, 1, 0x9F000003u},
        {"alignment 8 rounds up", false, 8, 8, 0x9F000008u},
        {"alignment beyond a page", false, 8, 8192, 0},
        {"length 0", false, 0, 4, 0},
        {"the rest of the arena", false, 0x100000u - 0x10, 4, 0x9F000010u},
        {"one byte more", false, 1, 1, 0},
        {"first GPU-DMA block", true, 256, 4, 0x80800000u},
        {"larger than what is left", true, 0x800000u, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t got = c.gpu_dma ? psx_mod_gpu_dma_memory_alloc(c.length, c.alignment)
                                       : psx_mod_memory_alloc(c.length, c.alignment);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x800010u);
    EXPECT_EQ(psx_mod_memory_reset_session(), 1);
    EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x000010u);  // 2 MiB of RAM
    // A new block is zero, whatever the arena held before.
    const uint32_t a = psx_mod_memory_alloc(4, 4);
    psx_write_word(a, 0xFFFFFFFFu);
    g_mod_memory_used = 0;
    EXPECT_EQ(psx_read_word(psx_mod_memory_alloc(4, 4)), 0u);
    psx_mod_memory_reset_session();
}

TEST_F(BusTest, ModArenasRoundTripThroughTheirSnapshotSection) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    const uint32_t m = psx_mod_memory_alloc(20, 4), g = psx_mod_gpu_dma_memory_alloc(0x2000, 16);
    for (uint32_t i = 0; i < 20; i += 4) psx_write_word(m + i, 0x11111111u * (i / 4 + 1));
    for (uint32_t i = 0; i < 0x2000; i += 4) psx_write_word(g + i, i * 0x9E3779B9u);
    const std::vector<uint8_t> mod_before(memory_get_mod_memory_ptr(), memory_get_mod_memory_ptr() + 20);
    const std::vector<uint8_t> dma_before(memory_get_mod_gpu_dma_memory_ptr(),
                                          memory_get_mod_gpu_dma_memory_ptr() + 0x2000);
    ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 16u + 20u + 0x2000u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0x2000u ^ 0x4D4F4402u ^ (20u * 16777619u));
    std::vector<uint8_t> section(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(section.data());
    EXPECT_EQ(psx_le::get32(section.data()), 1u);
    EXPECT_EQ(psx_le::get32(section.data() + 4), 0x800000u);

    // Clear, then the mods allocate the same layout again.
    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    ASSERT_EQ(psx_mod_memory_alloc(20, 4), m);
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x2000, 16), g);
    EXPECT_EQ(psx_read_word(m), 0u);
    ASSERT_EQ(psx_mod_memory_snapshot_read(section.data(), section.size()), 1);
    EXPECT_EQ(std::vector<uint8_t>(memory_get_mod_memory_ptr(), memory_get_mod_memory_ptr() + 20), mod_before);
    EXPECT_EQ(std::vector<uint8_t>(memory_get_mod_gpu_dma_memory_ptr(), memory_get_mod_gpu_dma_memory_ptr() + 0x2000),
              dma_before);

    // Any other layout, size or header is refused.
    EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), section.size() - 1), 0);
    section[0] = 2;
    EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), section.size()), 0);
    section[0] = 1;
    ASSERT_NE(psx_mod_memory_alloc(4, 4), 0u);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), section.size()), 0);
    psx_mod_memory_reset_session();
}

TEST_F(BusTest, RenderPassWritesToAnArenaPageAreJournaledAndRolledBack) {
    const uint32_t g = psx_mod_gpu_dma_memory_alloc(0x3000, 4);
    psx_write_word(g + 8, 0xAAAAAAAAu);
    const uint64_t hash_before = render_pass_mod_arenas_hash();
    const uint64_t pages = g_render_pass_mod_pages;
    g_psx_render_pass_active = 1;
    psx_write_word(g + 8, 0x12345678u);
    psx_write_half(g + 12, 0x4321u);  // the same page: journaled once
    psx_write_word(g + 0x2000, 0x5u);
    EXPECT_EQ(psx_read_word(g + 8), 0x12345678u);
    EXPECT_EQ(g_render_pass_mod_pages - pages, 2u);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash_before);
    EXPECT_EQ(psx_mod_memory_reset_session(), 0);  // not during a pass
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(g + 8), 0xAAAAAAAAu);
    EXPECT_EQ(psx_read_word(g + 0x2000), 0u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);
    psx_mod_memory_reset_session();
}

TEST_F(BusTest, MemoryControlSectionRoundTrip) {
    psx_write_word(0x1F801000u, 0x1F000000u);
    psx_write_word(0x1F80103Cu, 0x00070777u);
    psx_write_word(0x1F801060u, 0x00000B88u);
    memory_set_cache_control(0x0001E988u);
    uint8_t buf[PSX_MEMORY_CONTROL_SECTION_BYTES];
    ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
    memory_control_snapshot_write(buf);
    io_ports_reset_memory_control();
    memory_set_cache_control(0);
    EXPECT_EQ(memory_control_snapshot_read(buf, 71), 0);
    ASSERT_EQ(memory_control_snapshot_read(buf, sizeof buf), 1);
    EXPECT_EQ(psx_read_word(0x1F801000u), 0x1F000000u);
    EXPECT_EQ(psx_read_word(0x1F80103Cu), 0x00070777u);
    EXPECT_EQ(psx_read_word(0x1F801060u), 0x00000B88u);
    EXPECT_EQ(memory_get_cache_control(), 0x0001E988u);
}

}  // namespace
