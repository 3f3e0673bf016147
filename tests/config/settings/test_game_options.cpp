#include <gtest/gtest.h>

#include <cstring>

#include "config/settings/game_options.h"
#include "config/temp_tree.h"
#include "core/bus_fixture.h"
#include "settings_fixture.h"
#include "hostile_files.h"

using namespace FennrelV4;
using namespace fennrel_test;

namespace {

std::string load_error(const std::string& text) {
    TempTree t;
    try {
        load_game_options(t.write("game_options.toml", text));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class GameOptionStore : public BusTest {
protected:
    TempTree tree;
    std::filesystem::path values = tree.root() / "SLUS-00001.options";
    // Two fields: a byte at 0x80010000 with range 0..5 and a halfword at
    // 0x80010010 with no range.
    void arm() {
        GameOptions o(2);
        o[0].name = "difficulty", o[0].addr = 0x80010000, o[0].size = 1, o[0].has_range = true, o[0].max = 5;
        o[1].name = "volume", o[1].addr = 0x80010010, o[1].size = 2;
        game_options_configure(values, o);
    }
    std::string json() {
        char buf[3072];
        game_options_debug_json(buf, sizeof buf);
        return buf;
    }
};

}  // namespace

TEST(GameOptionsFile, ReadingAndItsErrors) {
    TempTree t;
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(t.root() / "none.toml").empty());
    EXPECT_TRUE(load_game_options(t.write("empty.toml", "# nothing\n")).empty());

    const GameOptions o = load_game_options(t.write(
        "g.toml",
        "[[option]]\nname = \"a\"\naddr = \"0x80010000\"\nsize = 2\ninit_store_pc = \"80020000\"\nmax = 9\nmin = 2\n"
        "[[option]]\nname = \"b\"\naddr = \"1F0\"\nsize = 1\nmin = 5\n"));
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].addr, 0x80010000u);
    EXPECT_EQ(o[0].size, 2);
    EXPECT_EQ(o[0].init_store_pc, 0x80020000u);
    EXPECT_TRUE(o[0].has_range);
    EXPECT_EQ(o[0].min, 2);
    EXPECT_EQ(o[0].max, 9);
    EXPECT_FALSE(o[1].has_range);  // a min without a max gives no range
    EXPECT_EQ(o[1].min, 0);

    EXPECT_EQ(load_error("[[option]]\nname = \"x\"\naddr = \"10\"\nsize = 4\n"),
              "game_options [[option]] 'x' size must be 1 or 2: 4");
    EXPECT_EQ(load_error("[[option]]\nname = \"x\"\naddr = \"10\"\nsize = 1\nmax = 3\nmin = 5\n"),
              "game_options 'x' max (3) < min (5)");
    EXPECT_NE(load_error("[[option]]\nname = \"x\"\naddr = 16\nsize = 1\n"), "");
    EXPECT_NE(load_error("[[option]]\nname = \"x\"\naddr = \"zz\"\nsize = 1\n").find("'x' addr"), std::string::npos);
    EXPECT_NE(load_error("option = 3\n"), "");
}

TEST(GameOptionsFile, ValuesFileNameRefusesEscapingIds) {
    std::filesystem::path p;
    std::string err;
    ASSERT_TRUE(game_options_values_path("/cards", "SLUS-00001", p, err));
    EXPECT_EQ(p, "/cards/SLUS-00001.options");
    ASSERT_TRUE(game_options_values_path("/cards", "", p, err));
    EXPECT_EQ(p, "/cards/game.options");
    for (const char* bad : {"../x", "a/b", "a\\b", ".."}) EXPECT_FALSE(game_options_values_path("/cards", bad, p, err)) << bad;
}

TEST_F(GameOptionStore, LoadsBoundsAndSegments) {
    std::ofstream(values) << "# comment\nformat_version=1\ndifficulty=7\nvolume=0x102\nvolume =3\nunknown=1\n";
    arm();
    // 7 is outside 0..5: rejected, the game's own value stays.
    EXPECT_EQ(psx_game_option_store(0x80010000, 1), 1u);
    // The saved halfword, also through the KUSEG and KSEG1 forms.
    EXPECT_EQ(psx_game_option_store(0x00010010, 9), 0x102u);
    EXPECT_EQ(psx_game_option_store(0xA0010010, 9), 0x102u);
    EXPECT_EQ(psx_game_option_store(0x80010020, 4), 4u);
    const std::string j = json();
    EXPECT_NE(j.find("\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":1,\"version_rejected\":0"),
              std::string::npos) << j;

    // Only a rejected value: nothing is loaded at all.
    std::ofstream(values, std::ios::trunc) << "difficulty=7\n";
    arm();
    EXPECT_NE(json().find("\"have_file\":0"), std::string::npos);
}

TEST_F(GameOptionStore, SavesFromRamAndSkipsAllZeroWithoutFile) {
    arm();
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(values));  // options never set: no file
    psx_write_byte(0x80010000, 3);
    psx_write_byte(0x80010010, 0x02);
    psx_write_byte(0x80010011, 0x01);
    game_options_save_now();
    EXPECT_EQ(slurp(values),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\ndifficulty=3\nvolume=258\n");
    arm();
    EXPECT_EQ(psx_game_option_store(0x80010000, 0), 3u);

    // A failed save keeps the old values file.
    psx_write_byte(0x80010000, 4);
    for (auto stage : {kAtomicStageWrite, kAtomicStageRename}) {
        AtomicFault fault(stage);
        game_options_save_now();
    }
    EXPECT_NE(slurp(values).find("difficulty=3\n"), std::string::npos);
}

TEST_F(GameOptionStore, NewerFormatIsNeitherReadNorOverwritten) {
    const std::string newer = "volume=5\nformat_version=2\ndifficulty=1\nnew_key=1\n";
    std::ofstream(values) << newer;
    arm();
    EXPECT_EQ(psx_game_option_store(0x80010010, 9), 9u);  // a value before the format line is dropped too
    EXPECT_NE(json().find("\"version_rejected\":1"), std::string::npos);
    psx_write_byte(0x80010000, 2);
    game_options_save_now();
    EXPECT_EQ(slurp(values), newer);
}

// A folder, a FIFO, a device link or a 2 GiB file in the values file's
// place: never read (a FIFO held the start up, /dev/zero was read without
// end), named once with the reason, the game's own values serve, and the
// save at exit leaves the entry as it was.
TEST_F(GameOptionStore, SpecialEntriesInTheValuesFilesPlaceAreNeitherReadNorReplaced) {
    for (const auto& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(make_hostile(values, c.kind));
        FifoWatch watch(values.string());
        testing::internal::CaptureStderr();
        arm();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.kind == Hostile::fifo) {
            EXPECT_FALSE(watch.stop()) << "the reader waited on the FIFO";
        }
        EXPECT_NE(err.find("game options file " + values.string() + " is not read (" + c.reason), std::string::npos)
            << err;
        EXPECT_EQ(psx_game_option_store(0x80010000, 4), 4u) << "the game's own value";
        psx_write_byte(0x80010000, 3);
        game_options_save_now();
        EXPECT_TRUE(hostile_unchanged(values, c.kind));
        psx_write_byte(0x80010000, 0);
    }
    std::filesystem::remove_all(values);
}

TEST_F(GameOptionStore, JsonEscapesNamesAndPathAndCutsToTheBuffer) {
    values = tree.root() / "we\"ird\\dir.options";
    GameOptions o(1);
    o[0].name = "say \"hi\"\\", o[0].addr = 0x80010000;
    game_options_configure(values, o);
    const std::string j = json();
    EXPECT_NE(j.find("\"name\":\"say \\\"hi\\\"\\\\\""), std::string::npos) << j;
    EXPECT_NE(j.find("we\\\"ird/dir.options"), std::string::npos) << j;
    EXPECT_NE(j.find("\"addr\":\"0x80010000\",\"size\":1,\"min\":-2147483648,\"max\":2147483647"), std::string::npos);
    char small[16];
    const size_t full = game_options_debug_json(small, sizeof small);
    EXPECT_EQ(full, j.size());
    EXPECT_EQ(std::strlen(small), 15u);
}

TEST_F(GameOptionStore, ArmingKeepsThirtyTwoFieldsAndNamesTheNameless) {
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    for (uint32_t i = 0; i < 40; ++i) addrs.push_back(0x80010000 + i * 4), sizes.push_back(i == 0 ? 7 : 2);
    std::ofstream(values) << "f=9\n";
    const std::string path = values.string();
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), nullptr, nullptr, nullptr, 40);
    const std::string j = json();
    EXPECT_NE(j.find("\"count\":32,"), std::string::npos);
    // A size other than 2 is one byte; every field is named "f", and the
    // value goes to the first of them.
    EXPECT_NE(j.find("{\"name\":\"f\",\"addr\":\"0x80010000\",\"size\":1,"), std::string::npos) << j;
    EXPECT_EQ(psx_game_option_store(0x80010000, 0), 9u);
    EXPECT_EQ(psx_game_option_store(0x80010004, 0), 0u);
    // A missing path or no fields disarms the store.
    game_options_configure(nullptr, addrs.data(), sizes.data(), nullptr, nullptr, nullptr, 40);
    EXPECT_NE(json().find("\"count\":0,"), std::string::npos);
}
