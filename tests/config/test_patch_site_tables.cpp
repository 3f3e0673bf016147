// The [[draw_distance.clamp]] and [[mod_immediate.sites]] tables of
// game.toml, the [quality] refusal between them, and their installation
// into the machine core.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/game_config.h"
#include "core/dispatch/patch_sites.h"
#include "host/game_patch_sites.h"
#include "temp_tree.h"

using namespace FennrelV4;
using fennrel_test::TempTree;

namespace {

// The smallest game.toml these tests load. The bodies are appended after [recompiler], so each
// starts with a table header of its own; a bare key there would become part of [recompiler].
const char* const kGame = R"([game]
name = "Demo"
exe = "bin/game.exe"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x1000"
stack_base = "0x801FFFF0"
[recompiler]
seeds = "seeds.toml"
)";

// ADDIU t0, t1, 0 (rs = 9, rt = 8); LUI t0; SLL t0, t1, 2; MULT t1, t2.
const char* const kAddiu = "0x25280000";

// The address and the expected word are written as TOML strings, reg and max as bare text. A case
// can thus give a number outside 32 bits, such as 2147483648, and reach the loader's own range
// check.
std::string clamp(const std::string& address, const std::string& expected, const std::string& reg,
                  const std::string& max) {
    return "[[draw_distance.clamp]]\naddress = \"" + address + "\"\nexpected = \"" + expected + "\"\nreg = " + reg +
           "\nmax = " + max + "\n";
}

// The values are pasted in as raw TOML, which lets a case give an empty array or one of the wrong
// type.
std::string imm(const std::string& address, const std::string& expected, const std::string& group,
                const std::string& values) {
    return "[[mod_immediate.sites]]\naddress = \"" + address + "\"\nexpected = \"" + expected +
           "\"\ngroup = " + group + "\nvalues = " + values + "\n";
}

struct Loaded {
    bool ok = false;
    std::string error;
    GameConfig cfg;
    std::string path;
};

// An exception from the loader becomes text in the result, so refusals can be compared like any
// other value. The path is stored before loading because the expected messages begin with it, and
// a failed load needs it too.
Loaded load_sites(const std::string& body) {
    TempTree tree;
    const auto path = tree.write("game.toml", std::string(kGame) + body);
    Loaded r;
    r.path = path.string();
    try {
        r.cfg = load_game_config(path);
        r.ok = true;
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

// A game.toml body and the error it must give, or "" when it loads.
struct RuleCase {
    std::string body;
    const char* message;  // after "<path>: "; empty = loads
};

// Messages are compared whole, path included, so a change of wording in the loader has to be made
// in the cases as well.
template <size_t N>
void expect_rules(const RuleCase (&cases)[N]) {
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.body);
        const Loaded r = load_sites(c.body);
        if (!*c.message) {
            EXPECT_TRUE(r.ok) << r.error;
        } else {
            EXPECT_EQ(r.error, r.path + ": " + c.message);
        }
    }
}

}  // namespace

TEST(PatchSiteTables, ImmediateValuesMustFitSixteenBits) {
    // Signed and unsigned spellings are both taken, from -32768 to 65535, and stored as the low 16
    // bits: -1 and 65535 both become 0xFFFF, and -32768 becomes 0x8000. One step outside either
    // end is refused.
    struct Case {
        const char* values;
        bool ok;
        const char* bad;  // the value named in the message
        std::vector<uint16_t> stored;
    } cases[] = {
        {"[65535, -1]", true, "", {0xFFFF, 0xFFFF}},
        {"[0, -32768, 7]", true, "", {0, 0x8000, 7}},
        {"[65536]", false, "65536", {}},
        {"[1, -32769]", false, "-32769", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        const Loaded r = load_sites(imm("0x80010100", kAddiu, "3", c.values));
        ASSERT_EQ(r.ok, c.ok) << r.error;
        if (c.ok) {
            ASSERT_EQ(r.cfg.mod_immediate_sites.size(), 1u);
            EXPECT_EQ(r.cfg.mod_immediate_sites[0].values, c.stored);
            EXPECT_EQ(r.cfg.mod_immediate_sites[0].group, 3);
        } else {
            EXPECT_EQ(r.error, r.path + ": mod_immediate site 0x80010100: value " + c.bad + " does not fit 16 bits");
        }
    }
    // A value that is not an integer is the TOML library's type error.
    const Loaded r = load_sites(imm("0x80010100", kAddiu, "3", "[\"1\"]"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.find("does not fit"), std::string::npos) << r.error;
}

TEST(PatchSiteTables, ImmediateSiteRules) {
    const std::string fifteen = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";
    const std::string sixteen = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
    // The opcode is the top six bits of the expected word: 0x9C000000 gives 39, the hole between
    // the loads and the stores, and 0xB0000000 gives 44, one past SW. 0x00010100, 0x80010100 and
    // 0xA0010100 are one place in main RAM, so a site is identified by that place together with
    // its expected word. The message names the address as the second entry wrote it.
    const RuleCase cases[] = {
        {imm("0x80010100", kAddiu, "63", fifteen), ""},
        {imm("0x80010102", kAddiu, "0", "[1]"), "mod_immediate site 0x80010102: address is not instruction-aligned"},
        {imm("0xC0000000", kAddiu, "0", "[1]"), "mod_immediate site 0xC0000000: address is not main RAM"},
        {imm("0x1F800000", kAddiu, "0", "[1]"), "mod_immediate site 0x1F800000: address is not main RAM"},
        {imm("0x80010100", "0x9C000000", "0", "[1]"),  // op 39
         "mod_immediate site 0x80010100: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {imm("0x80010100", "0xB0000000", "0", "[1]"),  // op 44
         "mod_immediate site 0x80010100: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {imm("0x80010100", kAddiu, "64", "[1]"), "mod_immediate site 0x80010100: group must be 0..63"},
        {imm("0x80010100", kAddiu, "-1", "[1]"), "mod_immediate site 0x80010100: group must be 0..63"},
        {imm("0x80010100", kAddiu, "0", "[]"), "mod_immediate site 0x80010100: values must list at least one immediate"},
        {imm("0x80010100", kAddiu, "0", sixteen), "mod_immediate site 0x80010100: at most 15 values"},
        // One address, two expected words: both load; the same pair twice fails.
        {imm("0x80010100", kAddiu, "0", "[1]") + imm("0x00010100", "0x8D280000", "1", "[2]"), ""},
        {imm("0x80010100", kAddiu, "0", "[1]") + imm("0xA0010100", kAddiu, "1", "[2]"),
         "duplicate mod_immediate site 0xA0010100"},
    };
    expect_rules(cases);
}

TEST(PatchSiteTables, ClampRules) {
    // The register must be one the instruction reads. 0x25280000 reads 9 and only writes 8, so 8
    // is refused; LUI reads none. MULT does read 9 but is not counted as an ALU instruction here.
    // The LUI case with register 0 shows that the range 1..31 is checked before the instruction.
    // The top three address bits do not tell sites apart: 0xE0010100 and 0x80010100 both come down
    // to 0x00010100.
    const RuleCase cases[] = {
        {clamp("0x80010100", kAddiu, "9", "2147483647"), ""},
        {clamp("0x80010100", kAddiu, "9", "-2147483648"), ""},
        {clamp("0x80010100", "0x00094080", "9", "10"), ""},           // SLL t0, t1, 2 reads rt
        {clamp("0x80010100", "0x03E0F821", "31", "10"), ""},          // ADDU ra, ra, zero
        {clamp("0x80010100", kAddiu, "8", "10"),                       // rt only
         "draw-distance clamp at 0x80010100: expected 0x25280000 must be an ALU instruction that reads reg 8"},
        {clamp("0x80010100", "0x3C080000", "0", "10"), "draw-distance clamp at 0x80010100: reg must be 1..31"},
        {clamp("0x80010100", "0x3C080000", "8", "10"),
         "draw-distance clamp at 0x80010100: expected 0x3C080000 must be an ALU instruction that reads reg 8"},
        {clamp("0x80010100", "0x012A0018", "9", "10"),  // MULT
         "draw-distance clamp at 0x80010100: expected 0x012A0018 must be an ALU instruction that reads reg 9"},
        {clamp("0x80010100", kAddiu, "-1", "10"), "draw-distance clamp at 0x80010100: reg must be 1..31"},
        {clamp("0x80010100", kAddiu, "9", "2147483648"),
         "draw-distance clamp at 0x80010100: max is not a signed 32-bit value"},
        {clamp("0x80010102", kAddiu, "9", "1"), "draw-distance clamp address 0x80010102 is not instruction-aligned"},
        {clamp("0x80010100", kAddiu, "9", "1") + clamp("0x00010100", kAddiu, "9", "2"),
         "duplicate draw-distance clamp address 0x00010100"},
        {clamp("0x80010100", kAddiu, "9", "1") + clamp("0xE0010100", kAddiu, "9", "2"),
         "duplicate draw-distance clamp address 0xE0010100"},
        {clamp("0x80010100", kAddiu, "9", "1") + "[quality.high]\nx = 1\n",
         "[quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
         "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
         "docs/config_schema.md)"},
    };
    expect_rules(cases);
    // A bad clamp is reported before the [quality] refusal.
    const Loaded r = load_sites(clamp("0x80010100", kAddiu, "0", "1") + "quality = 1\n");
    EXPECT_EQ(r.error, r.path + ": draw-distance clamp at 0x80010100: reg must be 1..31");
}

TEST(PatchSiteTables, InstalledIntoTheCore) {
    const Loaded r = load_sites(clamp("0x80010100", kAddiu, "9", "10") + clamp("0x80010040", kAddiu, "9", "20") +
                          imm("0x80010200", kAddiu, "5", "[100, 65535]"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.cfg.draw_distance_clamp_sites.size(), 2u);
    EXPECT_EQ(r.cfg.draw_distance_clamp_sites[0].address, 0x80010100u);  // file order
    const InstalledPatchSites n = install_game_patch_sites(r.cfg);
    EXPECT_EQ(n.clamp_sites, 2u);
    EXPECT_EQ(n.immediate_sites, 1u);
    // The file wrote this site as 0x80010040; the core finds it by the address without the segment
    // bits, together with the instruction word. A max of 20 shows that it is the second entry.
    const ::DrawDistanceClampSite* site = psx_draw_distance_clamp_find(0x00010040u, 0x25280000u);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->max, 20);

    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    // The selector is set between the begin and end of an activation and counts from one: 2 picks
    // the second value of group 5, which is 65535.
    EXPECT_EQ(psx_mod_set_immediate_selector(5, 2), 1);
    psx_mod_immediate_end_activation();
    // Only the low half of the word is replaced: 0x2528 stays and 0x0000 becomes 0xFFFF. The
    // address is given in another segment than the file's and still matches.
    EXPECT_EQ(psx_mod_immediate_patch(0xA0010200u, 0x25280000u), 0x2528FFFFu);
    // The selection lives in the core and not in this test, so it is cleared for whatever runs
    // next in the same process.
    psx_mod_immediate_reset();
}
