// Precise geometry as the interpreter reports instructions to it: the
// operands a tracked instruction hands over are the values it read, also
// when its destination is one of its sources.
#include <gtest/gtest.h>

#include "core/bus/memory.h"
#include "core/interp_fixture.h"
#include "geometry/pgxp.h"

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kData;
using fennrel_test::kEnd;

namespace {

class InterpPgxp : public InterpTest {
  protected:
    void SetUp() override {
        InterpTest::SetUp();
        pgxp_test_reset();
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
    }
    void TearDown() override {
        pgxp_set_enabled(0);
        pgxp_test_reset();
        InterpTest::TearDown();
    }
};

TEST_F(InterpPgxp, AdditionIntoOneOfItsSourcesKeepsThePrecisePosition) {
    const uint32_t v = 20;  // x 20.25, y 0
    psx_write_word(kData, v);
    pgxp_test_seed_gte_sxy(2, v, 20 * 65536 + 16384, 0, 0, 1);
    psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), v, kData);  // SWC2 of SXY2 to kData
    ASSERT_EQ(run({lui(a0, kData >> 16), lw(t0, 0, a0), nop(), addu(t0, t0, t0), sw(t0, 8, a0)}), kEnd);
    ASSERT_EQ(psx_read_word(kData + 8), 2 * v);
    int cur = 0;
    uint32_t value = 0, flags = 0, z = 0;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(pgxp_debug_shadow(0, kData + 8, &cur, &value, &flags, &x, &y, &z));
    EXPECT_EQ(cur, 1);
    EXPECT_EQ(value, 2 * v);
    EXPECT_EQ(flags & 3u, 3u);
    EXPECT_EQ(x, 40 * 65536 + 32768);
}

}  // namespace
