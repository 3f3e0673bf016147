// The psxexe packer on hand-made ELF fixtures: exact PS-X EXE headers and
// images, boot ROM assembly, and clear failures on bad input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "guest/guest_files.h"
#include "hostile_files.h"

using namespace guest_test;
namespace fs = std::filesystem;

// The fixture leaves a 0x100-byte hole between its two segments and gives the second one more
// memory than file bytes, so a single run shows how the packer flattens segments, fills holes,
// rounds up and reports BSS.
TEST(Packer, WritesHeaderAndContiguousImage) {
    const fs::path dir = scratch_dir("packer_image");
    // Text, then data followed by 0x80 bytes of BSS, with a gap between them.
    const Bytes text = pattern(0x100, 1), data = pattern(0x10, 2);
    // The entry point sits 8 bytes into the text, so pc0 and the text address differ and a mix-up
    // of the two header fields would show. The second segment has 0x10 file bytes and a memory
    // size of 0x90, which leaves 0x80 bytes of BSS.
    write_file(dir / "p.elf", make_elf(0x80010008, {{0x80010000, text, 0x100}, {0x80010200, data, 0x90}},
                                       0x80018200));
    const RunResult r = run_psxexe({"exe", (dir / "p.elf").string(), (dir / "p.exe").string(),
                                    "--stack", "0x801F0000", "--stack-size", "0x8000"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes exe = read_file(dir / "p.exe");
    // File bytes run from 0x80010000 to 0x80010210, which is 0x210 bytes, rounded up to one 0x800
    // sector behind the 0x800-byte header. This has to be an ASSERT: the std::equal calls and
    // index loops below read at fixed offsets without bounds checks.
    ASSERT_EQ(exe.size(), 0x800u + 0x800u);
    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    EXPECT_EQ(word(exe, 0x10), 0x80010008u);  // pc0
    EXPECT_EQ(word(exe, 0x14), 0x80018200u);  // gp
    EXPECT_EQ(word(exe, 0x18), 0x80010000u);  // text address
    // The size field counts the padded image without the header, here 0x800 and not 0x210.
    EXPECT_EQ(word(exe, 0x1C), exe.size() - 0x800);
    // 0x80010200 plus 0x10 file bytes gives the BSS start, and 0x90 - 0x10 = 0x80 gives its size.
    // The BSS is described only by these two words and does not enlarge the image.
    EXPECT_EQ(word(exe, 0x28), 0x80010210u);  // BSS right after the data's file bytes
    EXPECT_EQ(word(exe, 0x2C), 0x80u);
    EXPECT_EQ(word(exe, 0x30), 0x801F0000u);
    EXPECT_EQ(word(exe, 0x34), 0x8000u);
    // Everything in the header after the 8-byte magic must be zero except the words checked above:
    // 0x10 to 0x1F and 0x28 to 0x37. The words at 0x20 and 0x24 between those two ranges are
    // therefore covered by the zero check.
    for (size_t i = 0x08; i < 0x800; ++i) {
        if (i >= 0x10 && i < 0x20) continue;
        if (i >= 0x28 && i < 0x38) continue;
        ASSERT_EQ(exe[i], 0) << "header byte " << i;
    }
    EXPECT_TRUE(std::equal(text.begin(), text.end(), exe.begin() + 0x800));
    // An address maps to file offset 0x800 + (address - text address), so the data at 0x80010200
    // lands at 0xA00.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), exe.begin() + 0xA00));
    // The text ends at 0x800 + 0x100 = 0x900, and the hole up to the data at 0xA00 must be written
    // as zeros for later bytes to keep their load addresses.
    for (size_t i = 0x900; i < 0xA00; ++i) ASSERT_EQ(exe[i], 0) << "gap byte " << i;
    for (size_t i = 0xA10; i < exe.size(); ++i) ASSERT_EQ(exe[i], 0) << "padding byte " << i;
}

// Complements the test above: here each optional header field has no source, and the image is just
// too long for one sector.
TEST(Packer, PadsToWholeSectorsAndDefaultsOptionalFields) {
    const fs::path dir = scratch_dir("packer_pad");
    // One byte over a sector, no BSS, no _gp symbol, no stack options.
    write_file(dir / "p.elf", make_elf(0x80020000, {{0x80020000, pattern(0x801, 3), 0x801}}));
    const RunResult r = run_psxexe({"exe", (dir / "p.elf").string(), (dir / "p.exe").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes exe = read_file(dir / "p.exe");
    // 0x801 bytes need a second sector, so the image grows to 0x1000. Rounding down, or leaving
    // the size as it is, would fail here.
    ASSERT_EQ(exe.size(), 0x800u + 0x1000u);
    EXPECT_EQ(word(exe, 0x1C), 0x1000u);
    EXPECT_EQ(word(exe, 0x14), 0u);
    // The memory size equals the file size, so there is no BSS, and its address is then written as
    // zero too, not as the end of the data.
    EXPECT_EQ(word(exe, 0x28), 0u);
    EXPECT_EQ(word(exe, 0x2C), 0u);
    EXPECT_EQ(word(exe, 0x30), 0u);
    EXPECT_EQ(word(exe, 0x34), 0u);
}

// Each fixture is meant to break one rule, and the expected text ties the failure to that rule, so
// a refusal for some other reason does not pass.
TEST(Packer, RejectsBadInputWithClearMessage) {
    const fs::path dir = scratch_dir("packer_errors");
    Bytes big_endian = make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}});
    // Byte 5 of an ELF header is the data encoding, where 2 means big-endian. The other fields
    // keep their little-endian layout, since only the marker is under test.
    big_endian[5] = 2;
    Bytes outside = make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}});
    // 52 + 4 is the file offset field of the first program header. The whole fixture is 52 + 32 +
    // 16 = 100 bytes long, so an offset of 0x10000 cannot be inside it.
    put32(outside, 52 + 4, 0x10000);  // segment offset far past the end
    Bytes x86 = make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}});
    // Offset 18 holds the machine number, and 3 is EM_386.
    put16(x86, 18, 3);
    // Near misses matter in this table: "bssonly" has a loadable segment without file bytes,
    // "notload" has bytes but segment type 4 (PT_NOTE), "entry" points outside the only segment,
    // and in "overlap" the second segment starts 8 bytes into the first one's 16.
    const struct {
        const char* name;
        Bytes elf;
        const char* message;
    } cases[] = {
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF file"},
        {"empty", Bytes{}, "not an ELF file"},
        {"noseg", make_elf(0x80010000, {}), "no loadable segment"},
        {"bssonly", make_elf(0x80010000, {{0x80010000, {}, 0x100}}), "no loadable segment"},
        {"notload", make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16, 4}}), "no loadable segment"},
        {"bigendian", big_endian, "not a little-endian ELF"},
        {"x86", x86, "not a MIPS ELF"},
        {"outside", outside, "lies outside the file"},
        {"entry", make_elf(0x80030000, {{0x80010000, pattern(16, 1), 16}}), "entry point 0x80030000"},
        {"notram", make_elf(0x1F000000, {{0x1F000000, pattern(16, 1), 16}}), "does not lie in main RAM"},
        {"overlap", make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}, {0x80010008, pattern(16, 2), 16}}),
         "overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // File names come from the case name, so an output found below can only be from this
        // case's run.
        const fs::path in = dir / (std::string(c.name) + ".elf"), out = dir / (std::string(c.name) + ".exe");
        write_file(in, c.elf);
        const RunResult r = run_psxexe({"exe", in.string(), out.string()});
        // Status 1 stands for input that was refused; a malformed command line gives 2, as
        // BadCommandLineIsUsageError checks.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("psxexe: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    const RunResult missing = run_psxexe({"exe", (dir / "absent.elf").string(), (dir / "x.exe").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

// Every input of every mode, and every --file of a disc, facing a folder, a
// FIFO, a device or a 2 GiB file: one line naming it and why, status 1, no
// output left, and never a wait or an abort.
TEST(Packer, SpecialFilesAsInputsAreNamedAndRefused) {
    const fs::path dir = scratch_dir("packer_special");
    const fs::path elf = dir / "p.elf", exe = dir / "p.exe", bad = dir / "bad";
    write_file(elf, make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}}));
    // The good program and the good ROM code below fill the other argument slots, so in each
    // command line the path "bad" is the only thing to complain about.
    ASSERT_EQ(run_psxexe({"exe", elf.string(), exe.string()}).status, 0);
    const fs::path rom_elf = dir / "rom.elf";
    write_file(rom_elf, make_elf(0xBFC00000, {{0xBFC00000, pattern(16, 1), 16}}));
    const std::string b = bad.string(), out = (dir / "o.out").string(), cue = (dir / "o.cue").string();
    // The \"rom\" and \"disc\" modes appear twice because each of them reads two kinds of input,
    // and both have to be refused in the same way.
    const std::vector<std::vector<std::string>> lines = {
        {"exe", b, out},
        {"rom", b, exe.string(), out},
        {"rom", rom_elf.string(), b, out},
        {"embed", b, out, "sym"},
        {"disc", b, cue},
        {"disc", exe.string(), cue, "--file", "DATA.BIN=" + b},
    };
    // The same path is turned into each kind of special file in turn, so the command lines can be
    // built once, before the loop.
    for (const auto& c : fennrel_test::kHostileCases) {
        ASSERT_TRUE(fennrel_test::make_hostile(bad, c.kind)) << c.name;
        for (const auto& args : lines) {
            SCOPED_TRACE(std::string(c.name) + " in " + args[0] + " " + args.back());
            const RunResult r = run_psxexe(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("psxexe: " + b + ": cannot open: " + c.reason), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(cue));
            // The disc mode writes its track beside the sheet under the same stem, so o.cue
            // implies o.bin and both have to be absent.
            EXPECT_FALSE(fs::exists(dir / "o.bin"));
            EXPECT_TRUE(fennrel_test::hostile_unchanged(bad, c.kind));
        }
    }
    // An output that is a FIFO or a folder is not written through.
    for (const auto kind : {fennrel_test::Hostile::fifo, fennrel_test::Hostile::folder}) {
        // Now the inputs are good and the sheet's own path is the special file.
        ASSERT_TRUE(fennrel_test::make_hostile(dir / "o.cue", kind));
        const RunResult r = run_psxexe({"disc", exe.string(), cue});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_TRUE(fennrel_test::hostile_unchanged(dir / "o.cue", kind));
        // Clears any track before the next kind is tried; fs::remove just returns false when there
        // is none.
        fs::remove(dir / "o.bin");
    }
}

TEST(Packer, BadCommandLineIsUsageError) {
    const fs::path dir = scratch_dir("packer_usage");
    // In order: no mode, an unknown mode, a missing output, an option without its value, \"rom\"
    // without its output, and \"embed\" without output and symbol.
    const std::vector<std::vector<std::string>> lines = {
        {}, {"bogus"}, {"exe", "only-one"}, {"exe", "a", "b", "--stack"}, {"rom", "a", "b"}, {"embed", "a"}};
    for (const auto& args : lines) {
        const RunResult r = run_psxexe(args);
        // The empty case has no args[0] to print, and indexing an empty vector is undefined, hence
        // the test.
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err.find("usage: psxexe"), std::string::npos);
    }
    // The value starts with valid hex digits, so a parser that stops at the first bad character
    // would accept 0x80. The command line has the right shape, which is why this is status 1 and
    // not a usage error.
    const RunResult bad = run_psxexe({"exe", "a", "b", "--stack", "0x80zz"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad value for --stack"), std::string::npos) << bad.err;
    // The argument at fault is named above the usage text.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } named[] = {
        {{"exe", "a", "b", "--stack"}, 2, "psxexe: --stack needs a value"},
        {{"exe", "a", "b", "--stak", "1"}, 2, "psxexe: unknown argument --stak"},
        {{"disc", "a.exe", "o.cue", "--volume"}, 2, "psxexe: --volume needs a value"},
        {{"disc", "a.exe", "o.cue", "--label", "X"}, 2, "psxexe: unknown argument --label"},
        {{"exe", "a", "b", "--stack", "0x801FFF00", "--stack", "0x8000"}, 1, "psxexe: --stack given twice"},
        {{"exe", "a", "b", "--stack-size", "16", "--stack-size", "32"}, 1, "psxexe: --stack-size given twice"},
        {{"exe", "a", "b", "--stack", "-16"}, 1, "bad value for --stack: '-16'"},
        {{"exe", "a", "b", "--stack-size", "0x100000000"}, 1, "bad value for --stack-size: '0x100000000'"},
    };
    // Shape errors (a missing value, an unknown option) expect 2, while repeated options and
    // unusable values expect 1. 0x100000000 is one more than 32 bits can hold, and \"-16\" must
    // not wrap round to a large unsigned number.
    for (const auto& c : named) {
        const RunResult r = run_psxexe(c.args);
        EXPECT_EQ(r.status, c.status) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A disc's names are checked before anything is written: each refused on
// one line naming the argument, status 1, and no .cue or .bin left behind.
TEST(Packer, DiscRefusesBadNamesBeforeWritingAnything) {
    const fs::path dir = scratch_dir("packer_disc_names");
    const fs::path elf = dir / "p.elf", exe = dir / "p.exe", data = dir / "data.bin";
    write_file(elf, make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}}));
    ASSERT_EQ(run_psxexe({"exe", elf.string(), exe.string()}).status, 0);
    write_file(data, pattern(64, 4));
    // A valid --file argument, used first as the original that a second DATA.BIN collides with,
    // and again in the run that must succeed at the end.
    const std::string cue = (dir / "o.cue").string(), file = "DATA.BIN=" + data.string();
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {{"--volume", std::string(33, 'A')}, "--volume AAAA"},
        {{"--volume", "lower"}, "not a usable volume name"},
        {{"--volume", ""}, "not a usable volume name"},
        {{"--volume", "TWO WORDS"}, "not a usable volume name"},
        {{"--file", file, "--file", "DATA.BIN=" + exe.string()}, "--file DATA.BIN: named twice"},
        {{"--file", "data.bin=" + data.string()}, "not a usable disc name"},
        {{"--file", "A/B/C.BIN=" + data.string()}, "not a usable disc name"},
        {{"--file", "SYSTEM.CNF=" + data.string()}, "not a usable disc name"},
        {{"--serial", "SLUS-123.45"}, "is not of the form ABCD_123.45"},
        {{"--volume", "ONE", "--volume", "TWO"}, "--volume given twice"},
        {{"--serial", "SLUS_123.45", "--serial", "SLUS_543.21"}, "--serial given twice"},
        {{"--file", "DATA.BIN"}, "--file DATA.BIN: not NAME=PATH"},
    };
    // The limits are probed from just outside: 33 letters where 32 are taken, two folder levels
    // where one is taken, and a hyphen where the serial needs an underscore. SYSTEM.CNF is well
    // formed but is the name of the PlayStation's boot configuration file.
    for (const auto& c : cases) {
        std::vector<std::string> args{"disc", exe.string(), cue};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.says);
        const RunResult r = run_psxexe(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("psxexe: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(cue));
        EXPECT_FALSE(fs::exists(dir / "o.bin"));
    }
    // A cut program (its header declares more than the file holds) makes
    // no disc.
    Bytes cut = read_file(exe);
    // 0x810 keeps the 0x800-byte header and 16 program bytes. The header still declares 2048,
    // because packing padded the 16-byte segment to a full sector.
    cut.resize(0x810);
    write_file(dir / "cut.exe", cut);
    const RunResult short_exe = run_psxexe({"disc", (dir / "cut.exe").string(), cue});
    EXPECT_EQ(short_exe.status, 1) << short_exe.err;
    EXPECT_NE(short_exe.err.find("cut.exe: PS-X EXE declares 2048 program bytes, file holds 16"), std::string::npos)
        << short_exe.err;
    EXPECT_FALSE(fs::exists(cue));
    EXPECT_FALSE(fs::exists(dir / "o.bin"));
    const RunResult wrong = run_psxexe({"disc", exe.string(), (dir / "o.iso").string()});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("does not end in .cue"), std::string::npos) << wrong.err;
    // The longest volume name and a name in a folder are taken.
    const RunResult good = run_psxexe({"disc", exe.string(), cue, "--volume", std::string(32, 'Z'), "--file",
                                       "DIR/DATA.BIN=" + data.string(), "--file", file});
    // Success here also shows that DATA.BIN in the root and DIR/DATA.BIN do not count as the same
    // name twice.
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(fs::exists(dir / "o.bin"));
}

// An output that is one of the run's inputs, by its own name, a link or the
// disc's .bin beside the sheet, is refused on one line naming both, status
// 1, and the input is left as it was.
TEST(Packer, RefusesToWriteOverAnInput) {
    const fs::path dir = scratch_dir("packer_over_input");
    const fs::path elf = dir / "p.elf", exe = dir / "p.exe", prog_bin = dir / "prog.bin", data = dir / "data.bin";
    write_file(elf, make_elf(0x80010000, {{0x80010000, pattern(16, 1), 16}}));
    ASSERT_EQ(run_psxexe({"exe", elf.string(), exe.string()}).status, 0);
    const fs::path rom_elf = dir / "rom.elf";
    write_file(rom_elf, make_elf(0xBFC00000, {{0xBFC00000, pattern(16, 1), 16}}));
    // A program that is itself called prog.bin: asking for prog.cue makes the disc's track land on
    // it, although the command line never names it as an output.
    write_file(prog_bin, read_file(exe));
    write_file(data, pattern(64, 4));
    // The link target is a bare file name, which resolves relative to the link's own folder.
    fs::create_symlink(exe.filename(), dir / "link.exe");
    // A hard link is an equal second name for the same file, so comparing or resolving paths does
    // not reveal the clash; the files' identity has to be compared.
    fs::create_hard_link(elf, dir / "hard.elf");
    const std::string e = exe.string(), x = elf.string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The input is the file whose bytes must survive, and the output is the path the message
        // must name. For the disc cases that is the derived .bin, not the .cue that was passed.
        fs::path input;
        std::string output;
    } cases[] = {
        {"exe over its ELF", {"exe", x, x}, elf, x},
        {"exe over a hard link of its ELF", {"exe", x, (dir / "hard.elf").string()}, elf, (dir / "hard.elf").string()},
        {"rom over its payload", {"rom", rom_elf.string(), e, e}, exe, e},
        {"rom over a link to its payload", {"rom", rom_elf.string(), e, (dir / "link.exe").string()}, exe,
         (dir / "link.exe").string()},
        {"rom over its code", {"rom", rom_elf.string(), e, rom_elf.string()}, rom_elf, rom_elf.string()},
        {"embed over its file", {"embed", e, e, "sym"}, exe, e},
        {"disc track over its program", {"disc", prog_bin.string(), (dir / "prog.cue").string()}, prog_bin,
         prog_bin.string()},
        {"disc track over a --file",
         {"disc", e, (dir / "data.cue").string(), "--file", "DATA.BIN=" + data.string()}, data, data.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for every case, because the cases share the same few files.
        const Bytes before = read_file(c.input);
        const RunResult r = run_psxexe(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("psxexe: " + c.output + ": cannot write: it is the input "), std::string::npos) << r.err;
        EXPECT_EQ(read_file(c.input), before);
        // Replacing link.exe with a new file would leave p.exe intact and pass the content check
        // above, so the link itself is checked as well.
        EXPECT_TRUE(fs::is_symlink(dir / "link.exe"));
    }
    EXPECT_FALSE(fs::exists(dir / "prog.cue"));
    EXPECT_FALSE(fs::exists(dir / "data.cue"));
}

// A run stopped midway (here by the file-size limit, as a full disk would)
// leaves the earlier outputs whole under their names, never a cut file, no
// temporary file of its own, and names the file it could not write and why.
// A disc's sheet and track go into place together: the track failing (the
// sheet written by then) leaves the earlier pair.
TEST(Packer, AStoppedRunLeavesTheEarlierOutputs) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    const fs::path dir = scratch_dir("packer_stopped");
    const fs::path elf = dir / "p.elf", exe = dir / "p.exe";
    // 64 KiB is already a multiple of 0x800, so p.exe becomes 65536 + 2048 = 67584 bytes, well
    // over the 16384-byte limit set below.
    write_file(elf, make_elf(0x80010000, {{0x80010000, pattern(64 * 1024, 3), 64 * 1024}}));
    ASSERT_EQ(run_psxexe({"exe", elf.string(), exe.string()}).status, 0);
    const std::string cue = (dir / "o.cue").string(), rom_elf = (dir / "rom.elf").string();
    ASSERT_EQ(run_psxexe({"disc", exe.string(), cue}).status, 0);
    const Bytes exe_before = read_file(exe), bin_before = read_file(dir / "o.bin"), cue_before = read_file(cue);
    ASSERT_GT(bin_before.size(), 65536u);
    // Both command lines change an option from the first run, so a completed write would alter the
    // bytes; otherwise unchanged files would prove nothing.
    const struct {
        std::vector<std::string> args;
        fs::path failed;
    } lines[] = {
        {{"disc", exe.string(), cue, "--volume", "OTHER"}, dir / "o.bin"},
        {{"exe", elf.string(), exe.string(), "--stack", "0x801FFF00"}, exe},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.args[0]);
        // run_psxexe starts the tool directly, so the argument vector is built here to put prlimit
        // in front. Going over this limit raises SIGXFSZ, which kills a process by default; the
        // exit code and EFBIG text expected below mean the write has to fail as an ordinary error
        // instead.
        std::vector<std::string> argv{"/usr/bin/prlimit", "--fsize=16384", psxexe_path()};
        argv.insert(argv.end(), line.args.begin(), line.args.end());
        std::string said;
        const fennrel::platform::SpawnResult s = fennrel::platform::spawn_and_read(argv, {}, [&](std::string_view l) {
            said.append(l);
            said += '\n';
        });
        EXPECT_EQ(s.exit_code, 1) << said;
        EXPECT_NE(said.find("psxexe: " + line.failed.string() + ": cannot write: " + std::strerror(EFBIG) + "\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(read_file(exe), exe_before);
        EXPECT_EQ(read_file(dir / "o.bin"), bin_before);
        EXPECT_EQ(read_file(cue), cue_before);
        // Comparing the complete set of names catches a leftover temporary file whatever it is
        // called.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"p.elf", "p.exe", "o.cue", "o.bin"}));
    }
}

TEST(Packer, BuildsRomFromCodeAndPayload) {
    const fs::path dir = scratch_dir("packer_rom");
    const Bytes code = pattern(0x200, 5);
    write_file(dir / "rom.elf", make_elf(0xBFC00000, {{0xBFC00000, code, 0x200}}));
    write_file(dir / "p.elf", make_elf(0x80010000, {{0x80010000, pattern(0x40, 9), 0x40}}));
    ASSERT_EQ(run_psxexe({"exe", (dir / "p.elf").string(), (dir / "p.exe").string()}).status, 0);
    const Bytes exe = read_file(dir / "p.exe");
    Bytes trailing = exe;
    // The filler is nonzero on purpose: if the packer copied the file's length instead of the
    // header's declared size, 0xEE would turn up in the zero check at the end.
    trailing.resize(exe.size() + 100, 0xEE);  // bytes past the declared size stay out
    write_file(dir / "trailing.exe", trailing);

    const RunResult r =
        run_psxexe({"rom", (dir / "rom.elf").string(), (dir / "trailing.exe").string(), (dir / "out.rom").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes rom = read_file(dir / "out.rom");
    // 524288 bytes is 512 KiB, the fixed size of the ROM however little it holds.
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), rom.begin()));
    // The payload is stored with its PS-X EXE header, starting at 0x10000. Here it is 0x800 +
    // 0x800 bytes long, so the ROM must be zero from 0x11000 on.
    EXPECT_TRUE(std::equal(exe.begin(), exe.end(), rom.begin() + 0x10000));
    for (size_t i = 0x10000 + exe.size(); i < rom.size(); ++i) ASSERT_EQ(rom[i], 0) << i;
}

TEST(Packer, RomRejectsBadParts) {
    const fs::path dir = scratch_dir("packer_rom_errors");
    write_file(dir / "rom.elf", make_elf(0xBFC00000, {{0xBFC00000, pattern(0x20, 1), 0x20}}));
    write_file(dir / "ram.elf", make_elf(0x80010000, {{0x80010000, pattern(0x20, 1), 0x20}}));
    // 0x10004 is 65540, one word more than the 65536 bytes in front of the payload.
    write_file(dir / "huge.elf", make_elf(0xBFC00000, {{0xBFC00000, pattern(0x10004, 1), 0x10004}}));
    write_file(dir / "p.elf", make_elf(0x80010000, {{0x80010000, pattern(0x20, 1), 0x20}}));
    ASSERT_EQ(run_psxexe({"exe", (dir / "p.elf").string(), (dir / "p.exe").string()}).status, 0);
    // The ROM has 0x80000 - 0x10000 = 0x70000 bytes for the payload. This program fills that
    // exactly, and its 0x800-byte header pushes it over, so a size check that forgets the header
    // would let it through.
    write_file(dir / "big.elf", make_elf(0x80010000, {{0x80010000, pattern(0x70000, 1), 0x70000}}));
    ASSERT_EQ(run_psxexe({"exe", (dir / "big.elf").string(), (dir / "big.exe").string()}).status, 0);
    Bytes cut = read_file(dir / "p.exe");
    cut.resize(0x810);
    write_file(dir / "cut.exe", cut);

    const struct {
        const char* rom;
        const char* payload;
        const char* message;
    } cases[] = {
        {"ram.elf", "p.exe", "is not the reset address"},
        {"huge.elf", "p.exe", "at most 65536 fit"},
        {"rom.elf", "p.elf", "not a PS-X EXE"},
        {"rom.elf", "cut.exe", "declares 2048 program bytes"},
        {"rom.elf", "big.exe", "does not fit the boot ROM"},
    };
    // The cases share one output path, and since none may create it, a file found there fails the
    // test at once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r =
            run_psxexe({"rom", (dir / c.rom).string(), (dir / c.payload).string(), (dir / "out.rom").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.rom"));
    }
}

TEST(Packer, EmbedWritesCArray) {
    const fs::path dir = scratch_dir("packer_embed");
    // 0 and 255 are the ends of the byte range, so a value printed as a signed char would come out
    // as -1 and be noticed.
    write_file(dir / "in.bin", Bytes{0, 1, 255});
    ASSERT_EQ(run_psxexe({"embed", (dir / "in.bin").string(), (dir / "out.cpp").string(), "blob"}).status, 0);
    const Bytes out = read_file(dir / "out.cpp");
    const std::string s(out.begin(), out.end());
    // The array text is matched exactly, including the comma after the last value, which C and C++
    // allow in an initializer.
    EXPECT_NE(s.find("extern \"C\" const unsigned char blob[3] = {\n0,1,255,\n};"), std::string::npos) << s;
    EXPECT_NE(s.find("extern \"C\" const unsigned int blob_size = 3u;"), std::string::npos) << s;
    // A name that starts with a digit is not a C identifier, so the generated source would not
    // compile. The argument count is right, hence 1 and not the usage status 2.
    EXPECT_EQ(run_psxexe({"embed", (dir / "in.bin").string(), (dir / "bad.cpp").string(), "1x"}).status, 1);
}
