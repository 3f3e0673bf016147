// Edge cases of the GTE register file, division, NCLIP, colour and vector
// commands, each a short program of register writes and commands followed by
// the registers it must leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "geometry/gte.h"

namespace {

enum Kind { D, C, X };  // data write, control write, execute
// Operations run in the order listed. For X the value field is unused and rows put 0 there.
struct Op {
    Kind kind;
    uint32_t reg;  // command word for X
    uint32_t value;
};
struct Want {
    Kind kind;  // D or C
    uint32_t reg;
    uint32_t value;
};
// Only the registers listed in `want` are checked, so a row that cares about FLAG has to name
// control register 31 itself.
struct EdgeCase {
    const char* name;
    std::vector<Op> ops;
    std::vector<Want> want;
};

// With this bit set, results are shifted right by 12. In the background translation row 1000h *
// 10h = 10000h becomes 10h, and adding 5 gives 15h.
constexpr uint32_t kSf = 1u << 19;
// With this bit set, the IR registers clamp at 0 instead of -8000h; the MAC registers keep the
// negative result.
constexpr uint32_t kLm = 1u << 10;
constexpr uint32_t RTPS = 0x01, NCLIP = 0x06, DPCS = 0x10, INTPL = 0x11, MVMVA = 0x12, NCDS = 0x13,
                   CC = 0x1C, SQR = 0x28, AVSZ3 = 0x2D, AVSZ4 = 0x2E;
// The arguments select matrix, vector and translation. In the rows below, vector 3 is IR,
// translation 1 the background colour, 2 the far colour and 3 none.
constexpr uint32_t mvmva(uint32_t m, uint32_t v, uint32_t t) { return MVMVA | (m << 17) | (v << 15) | (t << 13); }
// x is masked to 16 bits because the sign bits of a negative x would otherwise overwrite y. y
// needs no mask, since the shift pushes its upper bits out.
constexpr uint32_t xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
}

// Identity rotation with DQA = 1, DQB = 0, so that after RTPS MAC0 holds the
// quotient of the division.
std::vector<Op> division_setup(uint32_t h, uint32_t vz) {
    // 1000h on the diagonal is 1.0, so SZ3 comes out equal to vz. With h = 100h and vz = 300h the
    // quotient is 10000h / 3 = 5555h, and MAC0 = 1 * 5555h + 0. vz has to stay below 8000h,
    // because the register is read as a signed halfword.
    return {{C, 0, 0x1000}, {C, 2, 0x1000}, {C, 4, 0x1000}, {C, 26, h},
            {C, 27, 1},     {C, 28, 0},      {D, 0, 0},       {D, 1, vz}};
}
// `a` is taken by value, so extending it leaves the caller's list alone. The order matters: the
// setup has to run before the command.
std::vector<Op> join(std::vector<Op> a, const std::vector<Op>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The table is a local static, built on the first call. The suite registration below calls this
// function during static initialisation, where a table at namespace scope would depend on the
// order of definitions.
const std::vector<EdgeCase>& cases() {
    // Many rows end with control register 31, the FLAG word. Its bit 31 is a summary worked out
    // from the error bits and never taken from a write: 2000h reads back as 80002000h, 1000h stays
    // as it is, and 80000000h alone reads 0. A new row therefore needs the summary bit in its
    // expected value whenever one of those error bits is set.
    static const std::vector<EdgeCase> table = {
        // --- register file ---
        {"sxyp_write_pushes_the_fifo",
         {{D, 12, 0xA}, {D, 13, 0xB}, {D, 14, 0xC}, {D, 15, 0xD}},
         {{D, 12, 0xB}, {D, 13, 0xC}, {D, 14, 0xD}, {D, 15, 0xD}}},
        {"sxy2_write_mirrors_into_sxyp", {{D, 14, 0x00100020}}, {{D, 15, 0x00100020}, {D, 12, 0}}},
        {"irgb_7fff_sets_all_ir",
         {{D, 28, 0x7FFF}, {D, 29, 0x1234}},
         {{D, 9, 0xF80}, {D, 10, 0xF80}, {D, 11, 0xF80}, {D, 28, 0x7FFF}, {D, 29, 0x7FFF}}},
        {"irgb_ignores_bits_above_14", {{D, 28, 0xFFFF8421}}, {{D, 9, 0x080}, {D, 10, 0x080}, {D, 11, 0x080}, {D, 28, 0x0421}}},
        {"orgb_packs_ir_with_clamps",
         {{D, 9, 0xFFFFFFFF}, {D, 10, 0x7FFF}, {D, 11, 0x100}},
         {{D, 28, (31u << 5) | (2u << 10)}, {D, 29, (31u << 5) | (2u << 10)}}},
        {"ir_and_vz_read_sign_extended", {{D, 1, 0x12348000}, {D, 8, 0xFFFF}, {D, 11, 0x7FFF}},
         {{D, 1, 0xFFFF8000}, {D, 8, 0xFFFFFFFF}, {D, 11, 0x7FFF}}},
        {"otz_and_sz_read_zero_extended", {{D, 7, 0xFFFF8000}, {D, 19, 0x1234FFFF}}, {{D, 7, 0x8000}, {D, 19, 0xFFFF}}},
        {"lzcr_zero", {{D, 30, 0}}, {{D, 31, 32}}},
        {"lzcr_all_ones", {{D, 30, 0xFFFFFFFF}}, {{D, 31, 32}}},
        {"lzcr_one", {{D, 30, 1}}, {{D, 31, 31}}},
        {"lzcr_sign_bit_only", {{D, 30, 0x80000000}}, {{D, 31, 1}}},
        {"lzcr_leading_ones", {{D, 30, 0xFFFF0000}}, {{D, 31, 16}}},
        {"lzcr_write_is_ignored", {{D, 30, 0x00FF0000}, {D, 31, 5}}, {{D, 30, 0x00FF0000}, {D, 31, 8}}},
        {"res1_is_stored", {{D, 23, 0xDEADBEEF}}, {{D, 23, 0xDEADBEEF}}},
        {"h_reads_back_sign_extended", {{C, 26, 0x8000}}, {{C, 26, 0xFFFF8000}}},
        {"sixteen_bit_controls_sign_extend", {{C, 4, 0x0001FFFF}, {C, 27, 0x8001}, {C, 30, 0x7FFF}},
         {{C, 4, 0xFFFFFFFF}, {C, 27, 0xFFFF8001}, {C, 30, 0x7FFF}}},
        {"word_controls_keep_the_word", {{C, 5, 0x80000001}, {C, 28, 0x12345678}}, {{C, 5, 0x80000001}, {C, 28, 0x12345678}}},
        {"flag_write_without_error_bits", {{C, 31, 0x00001000}}, {{C, 31, 0x00001000}}},
        {"flag_write_with_error_bit", {{C, 31, 0x00002000}}, {{C, 31, 0x80002000}}},
        {"flag_write_drops_low_bits", {{C, 31, 0x00000FFF}}, {{C, 31, 0}}},
        {"flag_colour_bits_raise_no_summary", {{C, 31, 0x00380000}}, {{C, 31, 0x00380000}}},
        {"flag_bit31_alone_is_recomputed", {{C, 31, 0x80000000}}, {{C, 31, 0}}},

        // --- division (MAC0 = quotient) ---
        {"divide_sz3_zero_overflows", join(division_setup(1, 0), {{X, RTPS, 0}}),
         {{D, 24, 0x1FFFF}, {D, 19, 0}, {C, 31, 0x80020000}}},
        {"divide_h_equal_twice_sz3_overflows", join(division_setup(0x1000, 0x800), {{X, RTPS, 0}}),
         {{D, 24, 0x1FFFF}, {C, 31, 0x80020000}}},
        {"divide_just_below_overflow", join(division_setup(0x1000, 0x801), {{X, RTPS, 0}}),
         {{D, 24, 0x1FFC0}, {C, 31, 0}}},
        {"divide_h_equal_sz3", join(division_setup(0x1000, 0x1000), {{X, RTPS, 0}}), {{D, 24, 0x10000}, {C, 31, 0}}},
        {"divide_small_h", join(division_setup(0x100, 0x300), {{X, RTPS, 0}}), {{D, 24, 0x5555}, {C, 31, 0}}},

        // --- RTPS screen clamps and the depth flags ---
        {"sx_saturates_with_flag", {{C, 24, 0x4000000}, {C, 26, 1}, {D, 1, 0}, {X, RTPS | kSf, 0}},
         {{D, 14, 0x3FF}, {C, 31, 0x80024000}}},
        {"sx_at_edge_without_flag", {{C, 24, 0x3FF8000}, {C, 26, 1}, {D, 1, 0}, {X, RTPS | kSf, 0}},
         {{D, 14, 0x3FF}, {C, 31, 0x80020000}}},
        {"ir3_saturates_silently_while_z_fits",
         {{C, 4, 0x1000}, {C, 26, 0x8}, {D, 1, 8}, {X, RTPS, 0}},
         {{D, 27, 0x8000}, {D, 11, 0x7FFF}, {D, 19, 8}, {C, 31, 0}}},
        {"z_beyond_16_bits_sets_ir3_flag",
         {{C, 4, 0x7FFF}, {C, 26, 0x10}, {D, 1, 0x7FFF}, {X, RTPS | kSf, 0}},
         {{D, 27, 0x3FFF0}, {D, 11, 0x7FFF}, {D, 19, 0xFFFF}, {C, 31, 0x80440000}}},
        {"negative_z_clamps_sz3_to_zero",
         {{C, 4, 0x1000}, {C, 26, 0x10}, {D, 1, 0xFFFF}, {X, RTPS | kSf, 0}},
         {{D, 19, 0}, {D, 11, 0xFFFFFFFF}, {C, 31, 0x80060000}}},

        // --- NCLIP ---
        {"nclip_counter_clockwise", {{D, 12, xy(0, 0)}, {D, 13, xy(10, 0)}, {D, 14, xy(0, 10)}, {X, NCLIP, 0}},
         {{D, 24, 100}, {C, 31, 0}}},
        {"nclip_clockwise", {{D, 12, xy(0, 0)}, {D, 13, xy(0, 10)}, {D, 14, xy(10, 0)}, {X, NCLIP, 0}},
         {{D, 24, static_cast<uint32_t>(-100)}, {C, 31, 0}}},
        {"nclip_collinear", {{D, 12, xy(1, 1)}, {D, 13, xy(2, 2)}, {D, 14, xy(3, 3)}, {X, NCLIP, 0}}, {{D, 24, 0}}},
        {"nclip_mac0_overflow",
         {{D, 12, xy(-0x8000, -0x8000)}, {D, 13, xy(0x7FFF, -0x8000)}, {D, 14, xy(-0x8000, 0x7FFF)}, {X, NCLIP, 0}},
         {{D, 24, 0xFFFE0001}, {C, 31, 0x80010000}}},

        // --- MVMVA ---
        {"mvmva_far_colour_loses_first_column",
         {{C, 0, 0x00030002}, {C, 1, 0x00000004}, {D, 0, 0x00070005}, {D, 1, 11}, {X, mvmva(0, 0, 2), 0}},
         // row 1: 3*7 + 4*11 = 65 (2*5 lost); rows 2, 3: 0
         {{D, 25, 65}, {D, 26, 0}, {D, 27, 0}, {D, 9, 65}, {C, 31, 0}}},
        {"mvmva_far_colour_flags_see_first_column",
         {{C, 0, 0x00000001}, {C, 21, 0x7FFFFFFF}, {D, 0, 0x00001000}, {X, mvmva(0, 0, 2) | kSf, 0}},
         {{D, 25, 0}, {D, 9, 0}, {C, 31, 0xC1000000}}},
        {"mvmva_far_colour_flag_ignores_lm",
         // first column -1000h x 1: negative but a signed 16-bit value, so no
         // flag; the result (0) needs no clamp either
         {{C, 0, 0x0000F000}, {D, 0, 0x00000001}, {X, mvmva(0, 0, 2) | kLm, 0}},
         {{D, 25, 0}, {D, 9, 0}, {C, 31, 0}}},
        {"mvmva_background_translation",
         {{C, 8, 0x00001000}, {C, 13, 5}, {D, 0, 0x00000010}, {X, mvmva(1, 0, 1) | kSf, 0}},
         {{D, 25, 0x15}, {D, 9, 0x15}, {C, 31, 0}}},
        {"mvmva_fault_matrix_times_ir",
         {{D, 6, 0x00000002}, {D, 8, 3}, {C, 1, 0x00000005}, {C, 2, 0x00000007},
          {D, 9, 10}, {D, 10, 20}, {D, 11, 30}, {X, mvmva(3, 3, 3), 0}},
         // row 1: -32*10 + 32*20 + 3*30 = 410; row 2: 5*60 = 300; row 3: 7*60 = 420
         {{D, 25, 410}, {D, 26, 300}, {D, 27, 420}, {D, 9, 410}, {D, 10, 300}, {D, 11, 420}, {C, 31, 0}}},
        {"mvmva_lm_clamps_negative_to_zero",
         {{C, 0, 0x0000F000}, {D, 0, 0x00000001}, {X, mvmva(0, 0, 3) | kLm, 0}},
         {{D, 25, static_cast<uint32_t>(-0x1000)}, {D, 9, 0}, {C, 31, 0x81000000}}},

        // --- average Z ---
        {"avsz3_scaled_average",
         {{C, 29, 0x1555}, {D, 17, 0x1000}, {D, 18, 0x1000}, {D, 19, 0x1000}, {X, AVSZ3, 0}},
         {{D, 24, 0x3FFF000}, {D, 7, 0x3FFF}, {C, 31, 0}}},
        {"avsz4_negative_scale_clamps_otz",
         {{C, 30, 0xFFFF}, {D, 16, 1}, {D, 17, 0x1000}, {X, AVSZ4, 0}},
         {{D, 24, static_cast<uint32_t>(-0x1001)}, {D, 7, 0}, {C, 31, 0x80040000}}},
        {"avsz3_large_product_sets_mac0_flag",
         {{C, 29, 0x7FFF}, {D, 17, 0xFFFF}, {D, 18, 0xFFFF}, {D, 19, 0xFFFF}, {X, AVSZ3, 0}},
         {{D, 24, 0x7FFB8003}, {D, 7, 0xFFFF}, {C, 31, 0x80050000}}},

        // --- SQR ---
        {"sqr_of_minus_8000", {{D, 9, 0x8000}, {X, SQR, 0}},
         {{D, 25, 0x40000000}, {D, 9, 0x7FFF}, {C, 31, 0x81000000}}},
        {"sqr_with_sf", {{D, 9, 0x1000}, {D, 10, 0xFFFFF000}, {D, 11, 0x800}, {X, SQR | kSf, 0}},
         {{D, 25, 0x1000}, {D, 26, 0x1000}, {D, 27, 0x400}, {C, 31, 0}}},

        // --- colour commands ---
        {"ncds_ir0_full_gives_far_colour",
         {{D, 6, 0x00808080}, {D, 8, 0x1000}, {C, 21, 0x100}, {C, 22, 0x200}, {C, 23, 0x3000}, {X, NCDS | kSf, 0}},
         {{D, 25, 0x100}, {D, 26, 0x200}, {D, 27, 0x3000}, {D, 22, 0x00FF2010}, {C, 31, 0x00080000}}},
        {"intpl_ir0_zero_keeps_ir",
         {{D, 8, 0}, {D, 9, 0x123}, {D, 10, 0xFFFFFF00}, {D, 11, 0x7FFF}, {X, INTPL | kSf, 0}},
         {{D, 25, 0x123}, {D, 26, 0xFFFFFF00}, {D, 27, 0x7FFF}, {D, 9, 0x123}, {D, 22, 0x00FF0012}, {C, 31, 0x00180000}}},
        {"colour_push_of_negative_is_zero_without_summary",
         {{D, 6, 0x77000000}, {D, 8, 1}, {D, 9, 0xFFFFFFF0}, {X, 0x3D, 0}},
         {{D, 25, 0xFFFFFFF0}, {D, 9, 0xFFFFFFF0}, {D, 22, 0x77000000}, {C, 31, 0x00200000}}},
        {"cc_negative_light_colour_clamps_push",
         {{D, 6, 0x00000010}, {C, 13, static_cast<uint32_t>(-0x100)}, {X, CC, 0}},
         // IR1 -8000h after the light colour; 10h x -8000h x 16
         {{D, 25, 0xFF800000}, {D, 9, 0xFFFF8000}, {D, 22, 0}, {C, 31, 0x81200000}}},
        {"light_colour_first_term_overflow_flag",
         {{C, 13, 0x7FFFFFFF}, {C, 16, 0x00007FFF}, {C, 17, 0x00000000}, {D, 9, 0x7FFF},
          {D, 6, 0}, {X, CC | kSf, 0}},
         // 7FFFFFFF000h + 3FFF0001h passes 44 bits; the truncated sum wraps negative
         {{D, 9, 0}, {C, 31, 0xC1000000}}},
        {"dpcs_first_stage_ignores_lm",
         {{D, 6, 0x000000FF}, {D, 8, 0x0800}, {C, 21, static_cast<uint32_t>(-0x10000)}, {X, DPCS | kSf | kLm, 0}},
         // stage 1: (-10000h*1000h - FF0000h) >> 12 = -10FF0h -> IR1 -8000h (flag);
         // stage 2: FF0000h + 800h * -8000h = -3010000h >> 12 -> MAC1 -3010h, IR1 0 (lm)
         {{D, 25, static_cast<uint32_t>(-0x3010)}, {D, 9, 0}, {D, 22, 0}, {C, 31, 0x81200000}}},
    };
    return table;
}

// The parameter is an index into the table, not the row itself, so the test body and the name
// generator both look the row up through `cases()`.
class GteEdge : public ::testing::TestWithParam<size_t> {};

TEST_P(GteEdge, LeavesTheExpectedRegisters) {
    const EdgeCase& c = cases()[GetParam()];
    CPUState cpu;
    // Rows rely on registers they do not set being zero; the SXY2 mirror row, for example, expects
    // data register 12 to read 0.
    std::memset(&cpu, 0, sizeof cpu);
    for (const Op& op : c.ops) {
        // Writes go through the transfer functions, because the side effects are part of what is
        // tested: writing data register 15 pushes the FIFO, and writing 28 fills IR1 to IR3.
        if (op.kind == D) gte_write_data(&cpu, op.reg, op.value);
        else if (op.kind == C) gte_write_ctrl(&cpu, op.reg, op.value);
        else psx_hle_gte_execute(&cpu, op.reg);
    }
    for (const Want& w : c.want) {
        // Reading also goes through the transfer rules, so expected values are those a guest
        // program would see: 8000h written to control register 26 is expected back as FFFF8000h.
        const uint32_t got = w.kind == D ? gte_read_data(&cpu, w.reg) : gte_read_ctrl(&cpu, w.reg);
        // `std::hex` comes after the register number, so the number prints in decimal, as in the
        // table, and the values in hexadecimal.
        EXPECT_EQ(got, w.value) << (w.kind == D ? "data " : "ctrl ") << w.reg << std::hex << " got 0x" << got
                                << " want 0x" << w.value;
    }
}

// The range stops before its end and takes its size from the table, so a new row becomes a test
// without any change here.
INSTANTIATE_TEST_SUITE_P(Table, GteEdge, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants each one to be unique, which binds the names in the
                             // table.
                             return std::string(cases()[info.param].name);
                         });

TEST(GteTransfers, OutOfRangeRegistersReadZeroAndIgnoreWrites) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // 32 is the first number past the file. If indices wrapped at 32, this write would land in
    // data register 0 and the next one in control register 8; the loop at the end would find
    // either.
    gte_write_data(&cpu, 32, 0xFFFFFFFF);
    gte_write_ctrl(&cpu, 40, 0xFFFFFFFF);
    EXPECT_EQ(gte_read_data(&cpu, 32), 0u);
    // An index this large would read far outside the array if it were used without a range check.
    EXPECT_EQ(gte_read_ctrl(&cpu, 0xFFFFFFFF), 0u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(cpu.gte_data[i], 0u) << i;
        EXPECT_EQ(cpu.gte_ctrl[i], 0u) << i;
    }
}

TEST(GteTransfers, CommandsLeaveTheWordsCanonical) {
    // Words written directly, out of canonical form, read through the
    // transfer rules and come back canonical after a command.
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // Only the low 16 bits of this register count: FFFFh sign-extends to FFFFFFFFh, and the stray
    // bit 16 has to disappear.
    cpu.gte_data[1] = 0x0001FFFF;
    cpu.gte_data[9] = 0x00018000;
    cpu.gte_data[14] = 0x12345678;
    // Deliberately different from register 14. A read of 15 must return 14's word and ignore what
    // is stored here.
    cpu.gte_data[15] = 0;
    // 0000FFFFh has 16 leading zeros. The count in register 31 is left at 0, so the read has to
    // work it out from this word.
    cpu.gte_data[30] = 0x0000FFFF;
    cpu.gte_ctrl[26] = 0x00018000;
    // All bits are set beforehand so that the last check can tell a FLAG word replaced by the
    // command from one that merely gained bits.
    cpu.gte_ctrl[31] = 0xFFFFFFFF;
    EXPECT_EQ(gte_read_data(&cpu, 1), 0xFFFFFFFFu);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0x12345678u);
    EXPECT_EQ(gte_read_data(&cpu, 31), 16u);
    EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0xFFFF8000u);
    psx_hle_gte_execute(&cpu, 0x28);  // SQR
    // From here the array is read directly, which shows that the command rewrote the stored words
    // themselves and that the values are not just adjusted on reading.
    EXPECT_EQ(cpu.gte_data[1], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_data[15], 0x12345678u);
    EXPECT_EQ(cpu.gte_data[31], 16u);
    // The two registers read as the same packed colour, so their stored words must agree as well.
    EXPECT_EQ(cpu.gte_data[28], cpu.gte_data[29]);
    EXPECT_EQ(cpu.gte_ctrl[26], 0xFFFF8000u);
    // IR1 = -8000h squared saturates: FLAG is the command's own.
    EXPECT_EQ(cpu.gte_ctrl[31], 0x81000000u);
}

TEST(GteDispatch, UndefinedCommandsHaltTheEmulation) {
    for (uint32_t code : {0x00u, 0x02u, 0x3Cu}) {
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        // The address is expected in the error message, so it has to be set before the command
        // runs.
        cpu.pc = 0x80012340;
        char pattern[96];
        std::snprintf(pattern, sizeof pattern, "undefined command %02Xh.*PC 80012340", code);
        // The statement runs in a child process, so its exit with code 1 does not end the test
        // run. The pattern is matched against what the child writes to stderr.
        EXPECT_EXIT(gte_execute(&cpu, code), ::testing::ExitedWithCode(1), pattern);
    }
}

TEST(GteDispatch, OnlyTheTimedEntryChargesLatency) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    psx_hle_gte_execute(&cpu, 0x30);  // RTPT
    // The untimed entry does the work but must leave the ready time alone. The table tests use
    // this entry, so they do not depend on the clock.
    EXPECT_EQ(cpu.gte_ready, 0u);
    gte_execute(&cpu, 0x30);
    const uint64_t first = cpu.gte_ready;
    // The result is due 22 cycles after the current count, and the issuing call does not wait for
    // it.
    EXPECT_EQ(first, psx_get_cycle_count() + 22);
    // The next command waits for the one in flight, then is busy in turn.
    gte_execute(&cpu, 0x06);  // NCLIP
    // The second command has to move the clock to the ready time of the first. If RTPT is issued
    // at T, NCLIP cannot start before T + 22.
    EXPECT_GE(psx_get_cycle_count(), first);
    // The 7 cycles count from the end of that wait, not from the moment of issue: a start at
    // exactly T + 22 makes the result ready at T + 29.
    EXPECT_EQ(cpu.gte_ready, psx_get_cycle_count() + 7);
}

TEST(GteDispatch, SuppressedSectionsNestOnce) {
    // Returns 1 to the caller that opens the section and 0 to one that finds it already open.
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    // A single end closes the section although begin was called twice, because nothing is counted.
    // A caller that got 0 must therefore not call end, or it would close the section of the outer
    // caller.
    gte_replay_side_effects_end();
    // Getting 1 again proves that the section was really closed.
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    gte_replay_side_effects_end();
    gte_replay_side_effects_end();  // no section open: nothing happens
    EXPECT_EQ(gte_get_exec_count(), 0u);
}

}  // namespace
