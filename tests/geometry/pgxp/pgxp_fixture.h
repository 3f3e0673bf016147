// Shared fixture of the precise-geometry tests: PGXP enabled with its
// defaults, every switch and table put back afterwards, and helpers that
// drive the tracking operations with real instruction words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/bus/memory.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "gpu/gpu_device.h"

namespace pgxp_test {

// Instruction words.
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm = 0) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
inline uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t fn, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
inline uint32_t LW(uint32_t rt) { return i_type(0x23, 0, rt); }
inline uint32_t LH(uint32_t rt) { return i_type(0x21, 0, rt); }
inline uint32_t SW(uint32_t rt) { return i_type(0x2B, 0, rt); }
inline uint32_t SH(uint32_t rt) { return i_type(0x29, 0, rt); }
inline uint32_t SB(uint32_t rt) { return i_type(0x28, 0, rt); }
inline uint32_t SWC2(uint32_t rt) { return i_type(0x3A, 0, rt); }
inline uint32_t MTC2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }

constexpr int32_t fx(double v) { return static_cast<int32_t>(v * 65536.0); }
inline uint32_t word_of(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
}

struct Shadow {
    int current = 0;
    uint32_t value = 0, flags = 0, z = 0;
    int32_t x = 0, y = 0;
    bool found = false;
};
inline Shadow shadow(int kind, uint32_t key) {
    Shadow s;
    s.found = pgxp_debug_shadow(kind, key, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z) != 0;
    return s;
}

// Puts a precise shadow on a guest word the way the GTE does: SXY2 holds it
// and SWC2 stores it.
inline void seed_word(uint32_t address, uint32_t value, int32_t x, int32_t y, uint16_t z) {
    pgxp_test_seed_gte_sxy(2, value, x, y, z, 1);
    psx_pgxp_cop2(nullptr, SWC2(14), value, address);
}
// A CPU register that holds a precise shadow: loaded from a seeded word.
inline void seed_reg(uint32_t reg, uint32_t scratch_address, uint32_t value, int32_t x, int32_t y, uint16_t z) {
    seed_word(scratch_address, value, x, y, z);
    psx_pgxp_load(nullptr, LW(reg), scratch_address, value);
}

class PgxpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pgxp_test_reset();
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_active(), 1);
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        gte_fg_source_set(0);
        pgxp_set_enabled(0);
        pgxp_test_reset();
        pgxp_test_fail_allocations(0);
        gte_precision_test_fail_allocations(0);
        g_psx_ram_mask = saved_mask_;
    }
    uint32_t saved_mask_ = g_psx_ram_mask;
};

}  // namespace pgxp_test
