// Precise geometry through the real program: the built-in demo run headless
// with geometry correction switched on from the environment reports how its
// triangles fared at exit; without the switch nothing is said.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "command_output.h"
#include "program_place.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using fennrel_test::program_output;

namespace {

struct Counts {
    bool found = false;
    unsigned long long total = 0, three = 0, some = 0, none = 0;
};

Counts parse(const std::string& out) {
    Counts c;
    const size_t at = out.rfind("fennrel: precise geometry: ");  // the exit report comes last
    const size_t tri = out.find(" triangles,", at);
    if (at == std::string::npos || tri == std::string::npos) return c;
    c.found = std::sscanf(out.c_str() + at,
                          "fennrel: precise geometry: %llu triangles, %llu with three precise vertices, %llu with "
                          "one or two, %llu with none",
                          &c.total, &c.three, &c.some, &c.none) == 4;
    return c;
}

TEST(PgxpRun, DemoDrawsItsProjectedTrianglesAtPrecisePositions) {
    fennrel_test::TempFolder dir("pgxp_run");
    const fs::path link = fennrel_test::place_program(dir.path());
    // The player's defaults (tolerance 0.5): a projected vertex whose
    // fraction is above one half is kept at its precise position too.
    int status = -1;
    const std::string on = program_output({link.string(), "--headless"}, &status,
                                          {{"PSX_GEOMETRY_CORRECTION=1"}, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << on;
    EXPECT_NE(on.find("fennrel: precise geometry: correction on"), std::string::npos) << on;
    const Counts c = parse(on);
    ASSERT_TRUE(c.found) << on;
    EXPECT_EQ(c.total, c.three + c.some + c.none);
    // Every corner, the cube's and the background's, comes from RTPS
    // through MFC2, SW, LW and SW into the display list.
    EXPECT_GT(c.three, 0u);
    EXPECT_GE(c.three * 100, c.total * 99) << on;

    const std::string off = program_output({link.string(), "--headless"}, &status, {{}, dir.path().string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << off;
    EXPECT_EQ(off.find("precise geometry"), std::string::npos) << off;
}

}  // namespace
