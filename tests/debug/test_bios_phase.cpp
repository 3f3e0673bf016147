// The BIOS phase line: the areas by address, the counts from the
// interpreted-PC table, and the line's two forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dispatch/dirty_dispatch.h"
#include "debug/bios_phase.h"

namespace {

TEST(BiosPhase, AreasByPhysicalAddress) {
    const struct {
        uint32_t p;
        int area;
    } cases[] = {{0x0, 0},       {0xFFFF, 0},   {0x10000, 3},  {0x2FFFF, 3}, {0x30000, 1},
                 {0x5AFFF, 1},   {0x5B000, 2},  {0x97FEF, 2},  {0x97FF0, 3}, {0x1FC00000, 3}};
    for (const auto& c : cases) EXPECT_EQ(bios_phase_place(c.p), c.area) << std::hex << c.p;
}

TEST(BiosPhase, CountsAndLines) {
    std::vector<DirtyPcEntry> table(8);
    table[0].pc = 0x80001000u;  // kernel, through KSEG0
    table[0].dispatches = 5;
    table[1].pc = 0xBFC30000u & 0x1FFFFFFFu;  // other (ROM space)
    table[1].dispatches = 2;
    table[2].pc = 0x30000u;
    table[2].dispatches = 3;
    table[3].pc = 0x5AFFFu;
    table[3].dispatches = 4;
    table[4].pc = 0x60000u;  // shell tail
    table[4].dispatches = 1;
    table[5].pc = 0x40000u;  // no hits: not counted
    BiosPhaseCounts c{};
    bios_phase_count_table(table.data(), table.size(), &c);
    char line[384];
    ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 12, &c), 0);
    EXPECT_STREQ(line,
                 "fennrel: bios phase: end=game_entry frame=12 disp_interp=15 kernel=5 shell=7 shell_tail=1 other=2 "
                 "shell_pcs=2 shell_rom=0x1FC18000-0x1FC42FFF");
    BiosPhaseCounts none{};
    ASSERT_GT(bios_phase_format(line, sizeof line, nullptr, 0, &none), 0);
    EXPECT_NE(std::string(line).find("end=? frame=0 disp_interp=0"), std::string::npos);
    EXPECT_NE(std::string(line).find("shell_pcs=0 shell_rom=none"), std::string::npos);
    ASSERT_GT(bios_phase_format(line, sizeof line, "latch_without_entry", 7, nullptr), 0);
    EXPECT_STREQ(line, "fennrel: bios phase: end=latch_without_entry frame=7");
    EXPECT_EQ(bios_phase_format(line, 20, "game_entry", 7, nullptr), -1);
    EXPECT_STREQ(line, "");
}

}  // namespace
