// BIOS profiles: the record, its defaults and every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/bios_profile.h"
#include "temp_tree.h"

using namespace FennrelV4;
using fennrel_test::TempTree;
namespace fs = std::filesystem;

namespace {

// Just the fields a profile needs in [program], ending in a newline so that further tables can be
// appended directly. The tests that use it rely on its values, such as the file stem SCPH1001.
const char* const kProgram = R"([program]
name = "SCPH-1001"
rom = "bios/SCPH1001.BIN"
load_address = "0xBFC00000"
text_size = "0x80000"
)";
const char* const kRecompiler = "[recompiler]\nseeds = \"bios/seeds.toml\"\n";

// When ok is false, p is still a default record and only error has meaning. The root is kept so
// that expected paths can be built after the folder is gone.
struct ProfileOutcome {
    bool ok = false;
    std::string error;  // the file's path replaced by "{}"
    BiosProfile p;
    fs::path root;
};

// Writes the text as a profile one folder below the root and loads it, turning an exception into a
// message. The .gitignore lies at the root, and the tests expect project_root to be that folder
// and not profiles/. The tree is removed on return, so the paths in the result can be compared but
// no longer opened.
ProfileOutcome load_profile(const std::string& text) {
    TempTree t;
    t.write(".gitignore", "");
    const fs::path path = t.write("profiles/scph1001.toml", text);
    ProfileOutcome o;
    o.root = t.root();
    // Catches std::exception because errors of the TOML library arrive here as well as the
    // loader's own.
    try {
        o.p = load_bios_config(path);
        o.ok = true;
    } catch (const std::exception& e) {
        o.error = e.what();
        // The temporary folder has a new name on each run, so its path is swapped for "{}" to
        // allow exact comparison. Messages without the path, such as the one for a bad hex field,
        // pass through unchanged.
        const size_t at = o.error.find(path.string());
        if (at != std::string::npos) o.error.replace(at, path.string().size(), "{}");
    }
    return o;
}

}  // namespace

TEST(BiosProfile, RecordAndDefaults) {
    const ProfileOutcome o = load_profile(std::string(kProgram) + kRecompiler);
    ASSERT_TRUE(o.ok) << o.error;
    const BiosProfile& p = o.p;
    EXPECT_EQ(p.project_root, o.root);
    EXPECT_EQ(p.name, "SCPH-1001");
    EXPECT_EQ(p.id, "");
    EXPECT_EQ(p.rom_path, o.root / "bios/SCPH1001.BIN");  // nothing found: the path as given
    EXPECT_EQ(p.load_address, 0xBFC00000u);
    EXPECT_EQ(p.entry_pc, 0xBFC00000u);  // load address when absent
    EXPECT_EQ(p.text_size, 0x80000u);
    // Relative paths are resolved from the project root, not from the profile's own folder: the
    // result is root/bios/seeds.toml, without profiles/ in it.
    EXPECT_EQ(p.seeds_path, o.root / "bios/seeds.toml");
    EXPECT_EQ(p.out_dir, o.root / "generated");
    EXPECT_TRUE(p.strict);
    // Taken from the ROM's file name without folder and extension: bios/SCPH1001.BIN gives
    // SCPH1001.
    EXPECT_EQ(p.out_stem, "SCPH1001");
    EXPECT_TRUE(p.bios_vectors.empty());
    EXPECT_EQ(p.shell_entry_phys, 0u);
}

TEST(BiosProfile, EveryTable) {
    // Sets the optional fields and gives the lists two entries where a default or a choice is
    // involved, so that one entry shows the given value and the other what happens without it.
    // Addresses are hex strings; counts and register numbers are plain integers.
    const std::string text = R"([game]
name = "ignored"
[program]
name = "B"
id = "scph1001"
exe = "game.elf"
load_address = "0xBFC00000"
entry_pc = "0xBFC00100"
text_size = "0x80000"
image = {sha256 = "abc", redistributable = true}
[recompiler]
seeds = "s"
out_dir = "/abs/out"
strict = false
[[recompiler.bios_vectors]]
ram_addr = "0xA0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 180
[[recompiler.bios_vectors]]
ram_addr = "0xB0"
index_reg = 9
table_rom_addr = "0xBFC10400"
table_count = 94
table_ram_addr = "0x200"
[[recompiler.bios_aliases]]
ram_addr = "0xC0"
target_key = "0xBFC02000"
[recompiler.address_model]
normalize_mask = "0x1FFFFFFF"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC20000"
ram_lo = "0x500"
runtime_base = "0x80000500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "1"
rom_hi = "2"
ram_lo = "3"
runtime_base = "4"
dispatch_key = "rom"
[[recompiler.install_slots]]
ram_addr = "0x80001000"
[[recompiler.install_slots]]
ram_addr = "0x80002000"
len = "0x20"
resume = "fallthrough"
[recompiler.runtime_exports]
shell_entry_phys = "0x30000"
deliver_event_ret = "0xBFC0F000"
)";
    const ProfileOutcome o = load_profile(text);
    ASSERT_TRUE(o.ok) << o.error;
    const BiosProfile& p = o.p;
    EXPECT_EQ(p.name, "B");  // [program] wins over [game]
    EXPECT_EQ(p.id, "scph1001");
    EXPECT_EQ(p.entry_pc, 0xBFC00100u);
    // Named by 'exe' instead of 'rom', the stem keeps its extension, unlike the ROM case in the
    // test above.
    EXPECT_EQ(p.out_stem, "game.elf");
    EXPECT_EQ(p.image_sha256, "abc");
    EXPECT_TRUE(p.image_redistributable);
    // An absolute folder is taken as it stands and not joined to the project root.
    EXPECT_EQ(p.out_dir, fs::path("/abs/out"));
    EXPECT_FALSE(p.strict);
    ASSERT_EQ(p.bios_vectors.size(), 2u);
    EXPECT_EQ(p.bios_vectors[0].table_count, 180u);
    // The first vector gives no RAM table address and gets zero; the second shows that a given one
    // is read.
    EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(p.bios_vectors[1].table_ram_addr, 0x200u);
    ASSERT_EQ(p.bios_aliases.size(), 1u);
    EXPECT_EQ(p.bios_aliases[0].target_key, 0xBFC02000u);
    ASSERT_EQ(p.address_copies.size(), 2u);
    // The words "ram" and "rom" end up as a boolean, true for "ram".
    EXPECT_TRUE(p.address_copies[0].dispatch_ram);
    EXPECT_TRUE(p.address_copies[0].kernel_bless);
    EXPECT_FALSE(p.address_copies[1].dispatch_ram);
    EXPECT_EQ(p.address_copies[1].runtime_base, 4u);
    ASSERT_EQ(p.install_slots.size(), 2u);
    // Without its own fields a slot gets length 16 and resume code 0. The second slot gives "0x20"
    // and "fallthrough", which becomes code 1.
    EXPECT_EQ(p.install_slots[0].len, 16u);
    EXPECT_EQ(p.install_slots[0].resume, 0u);
    EXPECT_EQ(p.install_slots[1].len, 0x20u);
    EXPECT_EQ(p.install_slots[1].resume, 1u);
    EXPECT_EQ(p.shell_entry_phys, 0x30000u);
    EXPECT_EQ(p.deliver_event_ret, 0xBFC0F000u);
}

TEST(BiosProfile, Refusals) {
    const std::string program(kProgram), rec(kRecompiler);
    // Each text is meant to break one rule and keep the rest valid, so that its message comes from
    // the check named. A message worded by the TOML library is matched just by the key it must
    // mention, because its full text is not under this project's control.
    const struct {
        const char* name;
        std::string text;
        std::string error;  // exact, or "library: <key>"
    } cases[] = {
        {"runtime that is no table", "runtime = 1\n" + program + rec,
         "{}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
         "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
         "kernel-call HLE tier.)"},
        {"no program", rec, "{}: missing [program] (or [game]) block"},
        {"no rom or exe", "[program]\nname = \"B\"\nload_address = \"0\"\ntext_size = \"0\"\n" + rec,
         "{}: [program] missing 'rom' or 'exe' field"},
        {"no name", "[program]\nrom = \"r\"\nload_address = \"0\"\ntext_size = \"0\"\n" + rec, "library: name"},
        {"no text size", "[program]\nname = \"B\"\nrom = \"r\"\nload_address = \"0\"\n" + rec, "library: text_size"},
        {"bad load address", "[program]\nname = \"B\"\nrom = \"r\"\nload_address = \"q\"\ntext_size = \"0\"\n" + rec,
         "config field 'program.load_address': expected hex string, got 'q' (no hex digits)"},
        {"no recompiler", program, "{}: missing [recompiler] block"},
        {"no seeds", program + "[recompiler]\nstrict = true\n", "{}: [recompiler] missing 'seeds' field"},
        {"normalize mask", program + rec + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "{}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {"dispatch key in capitals",
         program + rec + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\n"
                         "ram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n",
         "{}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"resume word",
         program + rec + "[[recompiler.install_slots]]\nram_addr = \"0x80001000\"\nresume = \"jump\"\n",
         "{}: install_slots 0x80001000: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        {"install slots as one table", program + rec + "[recompiler.install_slots]\nram_addr = \"1\"\n",
         "library: array"},
        {"vector without its count",
         program + rec + "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"1\"\n",
         "library: table_count"},
        {"syntax error", program + "[recompiler\n", "TOML syntax error in {}: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text goes through the same helper as the good profiles, so "{}" in an expected
        // message stands for the profile's path.
        const ProfileOutcome o = load_profile(c.text);
        ASSERT_FALSE(o.ok);
        // rfind with position 0 is a test for a prefix. The marker "library: " has nine
        // characters, so substr(9) leaves the key to look for. For a syntax error the start is
        // compared and the library's detail after it is left open.
        if (c.error.rfind("library: ", 0) == 0)
            EXPECT_NE(o.error.find(c.error.substr(9)), std::string::npos) << o.error;
        else if (c.error.rfind("TOML syntax", 0) == 0)
            EXPECT_EQ(o.error.substr(0, c.error.size()), c.error);
        else
            EXPECT_EQ(o.error, c.error);
    }
}

TEST(BiosProfile, MissingFileAndFolders) {
    TempTree t;
    const fs::path missing = t.root() / "none.toml";
    // Written as try and catch instead of EXPECT_THROW because the message is checked too;
    // reaching ADD_FAILURE means that nothing was thrown.
    try {
        load_bios_config(missing);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
    }
    // A folder exists, so it passes the first test and fails in the reader.
    EXPECT_THROW(load_bios_config(t.mkdir("folder.toml")), std::exception);

    // The image is located by its model name when the named file is absent.
    t.write(".gitignore", "");
    // The profile asks for p-SCPH1001.bin, which is not there. This file shares just the model
    // name, in small letters, so the search has to ignore case and the rest of the file name.
    t.write("bios/console-scph1001.bin", "x");
    const fs::path p = t.write("profile.toml", "[program]\nname = \"B\"\nrom = \"bios/p-SCPH1001.bin\"\n"
                                               "load_address = \"0\"\ntext_size = \"0\"\n" + std::string(kRecompiler));
    // The program's name is "B", so the model can't have come from there; it comes from the ROM
    // file name in the profile.
    EXPECT_EQ(load_bios_config(p).rom_path, t.root() / "bios/console-scph1001.bin");
}
