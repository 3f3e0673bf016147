// Text translation: table loading, argument strings redirected to their
// translations, labels and messages patched in RAM, and the debug answer.
#include <gtest/gtest.h>

#include "hostile_files.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus/memory.h"
#include "core/cpu/cpu_state.h"
#include "replace/text_xlate.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Near the top of the 2 MiB, because translated copies are written below the stack pointer. The
// first one goes to 0x801FFF00 - 0x900 = 0x801FF600.
constexpr uint32_t kSp = 0x801FFF00u;
// One MiB into RAM, far below the copies, so that source strings and copies cannot overlap.
constexpr uint32_t kStr = 0x80100000u;
// Shift-JIS "テスト" (three katakana), the untranslated string of most cases.
const std::vector<uint8_t> kTesuto = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};

// The translator works on state of the whole process: guest RAM, its address mask, environment
// switches and its own loaded tables. The fixture saves or resets all of it around each test, so
// that no test depends on which one ran before.
class TextXlate : public ::testing::Test {
protected:
    void SetUp() override {
        saved_mask_ = g_psx_ram_mask;
        g_psx_ram_mask = 0x1FFFFF;  // a 2 MiB console
        uint8_t* ram = memory_get_ram_ptr();
        // RAM is saved before it is cleared. The zeros matter to the tests too: a string written
        // with put() is ended by the zero bytes that follow it.
        saved_ram_.assign(ram, ram + 0x200000);
        std::memset(ram, 0, 0x200000);
        for (const char* name : {"PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL", "PSX_XLATE_CAPTURE"}) {
            const char* v = std::getenv(name);
            // Whether a variable was set is kept apart from its value, since set to nothing and
            // not set are different states to restore. The switches are then removed, so that the
            // caller's shell cannot change a result. A test that wants one sets it before it calls
            // init().
            saved_env_.push_back({name, v ? std::string(v) : std::string(), v != nullptr});
            unsetenv(name);
        }
        FennrelV4::text_xlate_reset_for_tests();
        std::memset(&cpu_, 0, sizeof cpu_);
        // Register 29 is the MIPS stack pointer. A zeroed register set would leave it at 0, and
        // the copies are placed relative to it.
        cpu_.gpr[29] = kSp;
    }
    void TearDown() override {
        FennrelV4::text_xlate_reset_for_tests();
        std::memcpy(memory_get_ram_ptr(), saved_ram_.data(), saved_ram_.size());
        g_psx_ram_mask = saved_mask_;
        for (const auto& e : saved_env_) {
            if (e.set) setenv(e.name, e.value.c_str(), 1);
            else unsetenv(e.name);
        }
    }

    // Creates the folder on first use, so a test that never calls this runs without one. Writing
    // the same name again replaces the old content, which the reload tests rely on.
    void write_table(const std::string& name, const std::string& text) {
        fs::create_directories(dir_.path() / "translations");
        std::ofstream(dir_.path() / "translations" / name) << text;
    }
    // Loads the tables; returns the summary line.
    std::string init(const char* lang = "en") {
        ::testing::internal::CaptureStderr();
        // The captured text holds everything printed while loading, so refused rows and skipped
        // tables can be checked in it as well as the summary.
        text_xlate_init(dir_.path().string().c_str(), lang);
        return ::testing::internal::GetCapturedStderr();
    }
    // Writes straight into the RAM array, with the address cut to 21 bits. Guest addresses and
    // their mirrors therefore land where they belong: 0x80100000 at offset 0x100000, and
    // 0x807FFFFF at 0x1FFFFF, the last byte.
    static void put(uint32_t addr, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) memory_get_ram_ptr()[(addr + i) & 0x1FFFFF] = bytes[i];
    }
    static std::vector<uint8_t> get(uint32_t addr, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(memory_get_ram_ptr()[(addr + i) & 0x1FFFFF]);
        return out;
    }
    static std::string stats() {
        char buf[4096];
        text_xlate_debug_json("stats", buf, sizeof buf);
        return buf;
    }
    static std::string hex(const std::vector<uint8_t>& b) {
        std::string s;
        char t[3];
        for (uint8_t c : b) {
            std::snprintf(t, sizeof t, "%02X", c);
            s += t;
        }
        return s;
    }

    struct SavedEnv {
        const char* name;
        std::string value;
        bool set;
    };
    fennrel_test::TempFolder dir_{"fennrel_xlate_"};
    std::vector<uint8_t> saved_ram_;
    std::vector<SavedEnv> saved_env_;
    uint32_t saved_mask_ = 0;
    CPUState cpu_{};
};

TEST(TextXlateHex, DecodersStopAtTheFirstBadPair) {
    EXPECT_EQ(FennrelV4::xlate_hex_to_bytes("82A0"), (std::vector<uint8_t>{0x82, 0xA0}));
    // The blank is not skipped: the second pair is " A", which is not hex, so decoding ends there
    // and keeps 0x82.
    EXPECT_EQ(FennrelV4::xlate_hex_to_bytes("82 A0"), (std::vector<uint8_t>{0x82}));
    EXPECT_EQ(FennrelV4::xlate_hex_to_bytes("8365g1"), (std::vector<uint8_t>{0x83, 0x65}));
    EXPECT_TRUE(FennrelV4::xlate_hex_to_bytes("8").empty());
    // Halfwords are written low byte first: "3412" is 0x1234 and "0080" is 0x8000.
    EXPECT_EQ(FennrelV4::xlate_hex_to_halfwords("34120080"), (std::vector<uint16_t>{0x1234, 0x8000}));
    // Six digits are one and a half halfwords. The result is empty and does not keep the complete
    // first one, unlike the byte decoder, which keeps what came before a bad pair.
    EXPECT_TRUE(FennrelV4::xlate_hex_to_halfwords("341200").empty());
    EXPECT_EQ(FennrelV4::xlate_fw_sjis_for_ascii('A'), 0x8260);
    // A character with no full-width form in the mapping becomes 0x8140, the full-width space, so
    // the text keeps its length in characters.
    EXPECT_EQ(FennrelV4::xlate_fw_sjis_for_ascii('#'), 0x8140);
    EXPECT_EQ(FennrelV4::xlate_fw_sjis_for_ascii('_'), 0x8151);
}

TEST_F(TextXlate, LoaderCases) {
    struct Case {
        const char* what;
        const char* lang;
        std::vector<std::pair<std::string, std::string>> files;
        // Some rows give only the start of the counts; whatever follows it is then not checked.
        const char* summary;  // the counts part of the summary line
        // "off" when nothing was loaded, and also for "jp", even though entries were loaded there.
        const char* apply;
    };
    const std::string entry = "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"Test\"\n";
    // A numeric value under the chosen language drops the entry instead of falling back to the
    // English text. An array of numbers as glyph_label keeps the entry but loses the separator,
    // and the file is not counted. The first VRAM patch is 24 halfwords, so 96 hex digits, and
    // ends at 1000 + 24 = 1024; the second ends at 1025 and is dropped. A six-byte label source
    // does not fit a width of 4, but loads when no width is given.
    const std::vector<Case> cases = {
        {"one entry", "en", {{"a.toml", entry}}, "loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)", "on"},
        {"upper-case extension is not read", "en", {{"a.TOML", entry}}, "loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)", "off"},
        {"jp keeps entries, skips labels", "jp",
         {{"a.toml", entry + "ram_addr = 0x80100000\n[[glyph_label]]\naddr = 0x80100100\nsrc_hex = \"8365\"\nen = \"A\"\n"}},
         "loaded 1 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 1 file(s)", "off"},
        {"same source in two files counts twice", "en", {{"a.toml", entry}, {"b.toml", entry}},
         "loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)", "on"},
        {"syntax error counts no file", "en", {{"a.toml", "[[entry]\nsrc_hex="}},
         "loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)", "off"},
        {"only fr text under de is dropped", "de", {{"a.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nfr = \"Essai\"\n"}},
         "loaded 0 entries", "off"},
        {"numeric language key does not fall back", "fr",
         {{"a.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nfr = 3\nen = \"Test\"\n"}}, "loaded 0 entries", "off"},
        {"glyph_label of numbers abandons the file after entries", "en",
         {{"a.toml", "glyph_label = [1, 2]\n" + entry + "[[msg_sep]]\naddr = 0x80100000\n"}},
         "loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)", "on"},
        {"vram patch at the right edge", "en",
         {{"a.toml", "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" + std::string(96, '0') +
                         "\"\nen_hex = \"" + std::string(96, 'f') + "\"\n[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" +
                         std::string(100, '0') + "\"\nen_hex = \"" + std::string(100, 'f') + "\"\n"}},
         "loaded 0 entries + 0 glyph-labels + 1 vram-patches", "on"},
        {"label wider than width is dropped", "en",
         {{"a.toml", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"836583588367\"\nwidth = 4\nen = \"A\"\n"
                     "[[glyph_label]]\naddr = 0x80100100\nsrc_hex = \"836583588367\"\nen = \"A\"\n"}},
         "loaded 0 entries + 1 glyph-labels", "on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The folder and the loaded tables are both cleared for each case. Otherwise files and
        // counts of the case before would be added to this one.
        fs::remove_all(dir_.path() / "translations", ec);
        FennrelV4::text_xlate_reset_for_tests();
        for (const auto& [name, text] : c.files) write_table(name, text);
        const std::string line = init(c.lang);
        EXPECT_NE(line.find(std::string("[xlate] ") + c.summary), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("apply=") + c.apply + ")\n"), std::string::npos) << line;
    }
}

// Rows whose address and size leave guest RAM are refused when the table is
// read, each with its reason; the sum is never taken in 32 bits, where
// 0x80010000 + 0x80000000 wraps back into RAM.
TEST_F(TextXlate, RowsOutsideGuestRamAreRefusedWithTheirReason) {
    // 0x180010000 would become the valid address 0x80010000 if it were cut to 32 bits, so it must
    // be refused before that; its message gives it in decimal. The upper limit is 0x80800000, the
    // end of the 8 MiB range of RAM mirrors, so 0x807FFFFF with a width of 2 is one byte too long.
    // The entry at 0x807FFFFE has a source of two bytes but is checked with a length of 4, which
    // takes it past the end.
    const struct {
        const char* row;
        const char* why;
    } cases[] = {
        {"[[glyph_label]]\naddr = 0x80010000\nwidth = 0x80000000\nsrc_hex = \"8365\"\nen = \"A\"\n",
         "glyph_label row 1 refused: addr 0x80010000 + length 2147483648 runs past guest RAM"},
        {"[[glyph_label]]\naddr = 0x807FFFFF\nwidth = 2\nsrc_hex = \"8365\"\nen = \"A\"\n",
         "glyph_label row 1 refused: addr 0x807FFFFF + length 2 runs past guest RAM"},
        {"[[glyph_label]]\naddr = 0x180010000\nsrc_hex = \"8365\"\nen = \"A\"\n",
         "glyph_label row 1 refused: addr 6442516480 is not a guest address"},
        {"[[glyph_label]]\naddr = -4\nsrc_hex = \"8365\"\nen = \"A\"\n",
         "glyph_label row 1 refused: addr -4 is not a guest address"},
        {"[[glyph_label]]\naddr = 0x1F800000\nsrc_hex = \"8365\"\nen = \"A\"\n",
         "glyph_label row 1 refused: addr 0x1F800000 is not in guest RAM"},
        {"[[entry]]\nsrc_hex = \"8365\"\nen = \"A\"\nram_addr = 0x807FFFFE\n",
         "entry row 1 refused: addr 0x807FFFFE + length 4 runs past guest RAM"},
        {"[[entry]]\nsrc_hex = \"8365\"\nen = \"A\"\n[[msg_sep]]\naddr = 0xFFFFFFFF\n",
         "msg_sep row 1 refused: addr 0xFFFFFFFF is not in guest RAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::error_code ec;
        fs::remove_all(dir_.path() / "translations", ec);
        FennrelV4::text_xlate_reset_for_tests();
        write_table("t.toml", c.row);
        const std::string line = init();
        EXPECT_NE(line.find("[xlate] " + (dir_.path() / "translations" / "t.toml").string() + ": " + c.why + "\n"),
                  std::string::npos)
            << line;
        // Only the patches made in place are required to be gone. An entry whose ram_addr is
        // refused is not checked here for its use on arguments.
        EXPECT_NE(line.find("+ 0 glyph-labels"), std::string::npos) << line;
        EXPECT_NE(line.find("+ 0 msg-inplace"), std::string::npos) << line;
    }
    // The wrapping label never touches RAM, however long the game runs.
    put(0x80010000, {0x83, 0x65});
    for (int i = 0; i < 64; ++i) text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(hex(get(0x80010000, 4)), "83650000");
}

// A table that is a folder, a FIFO, a device or past the cap is named with
// its reason and set aside whole; the other tables still load.
TEST_F(TextXlate, SpecialOrOversizedTablesAreNamedAndSkipped) {
    write_table("a.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    // A syntax error is set aside in the same way as a special file, but with a reason of its own.
    write_table("broken.toml", "[[entry]\nsrc_hex=");
    for (const auto& c : fennrel_test::kHostileCases) {
        // Each bad table has its own name and all of them are present at once, so a single load
        // has to get past every one of them.
        const fs::path p = dir_.path() / "translations" / (std::string("z_") + c.name + ".toml");
        ASSERT_TRUE(fennrel_test::make_hostile(p, c.kind));
    }
    const std::string line = init();
    for (const auto& c : fennrel_test::kHostileCases) {
        const std::string p = (dir_.path() / "translations" / (std::string("z_") + c.name + ".toml")).string();
        EXPECT_NE(line.find("[xlate] table " + p + " skipped: " + p + ": " + c.reason), std::string::npos) << line;
    }
    EXPECT_NE(line.find("broken.toml skipped: TOML syntax error"), std::string::npos) << line;
    EXPECT_NE(line.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << line;
}

TEST_F(TextXlate, NoFolderLoadsNothingSilently) {
    // Without a folder not even the summary line is printed. A folder with no readable table does
    // print one, with zero counts, as the upper-case extension case above shows.
    EXPECT_EQ(init(), "");
    EXPECT_NE(stats().find("\"apply\":false"), std::string::npos);
}

TEST_F(TextXlate, LaterFileNameWins) {
    // b.toml is written first, so it can win only by the order of the names, not by being the
    // newer file.
    write_table("b.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"B\"\n");
    write_table("a.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    init();
    put(kStr, kTesuto);
    // Registers 4 to 7 are the MIPS argument registers a0 to a3. The translator looks for strings
    // there at each dispatch and may point the register at a copy.
    cpu_.gpr[4] = kStr;
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(hex(get(cpu_.gpr[4], 3)), "826100");  // "B": b.toml is read last
}

TEST_F(TextXlate, ArgumentCopyIsFullWidthHighByteFirst) {
    write_table("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    init();
    put(kStr, kTesuto);
    cpu_.gpr[4] = kStr;
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    // The stack pointer is rounded down to a multiple of 8 before 0x900 is taken off, and the
    // register now holds the address of the copy, 0x801FF600.
    ASSERT_EQ(cpu_.gpr[4], ((kSp & ~7u) - 0x900u));
    // "A" becomes the full-width character 0x8260, stored as 82 60 and ended by one zero byte.
    EXPECT_EQ(hex(get(cpu_.gpr[4], 3)), "826000");
    EXPECT_EQ(hex(get(kStr, 6)), hex(kTesuto));  // the original stays
    EXPECT_NE(stats().find("\"hits\":1"), std::string::npos);
    // The copy itself is not translated again.
    const uint32_t copy = cpu_.gpr[4];
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(cpu_.gpr[4], copy);
}

TEST_F(TextXlate, LittleEndianSwitchSwapsTheCopy) {
    // Set before init(), like every switch in these tests. TearDown restores the caller's value.
    setenv("PSX_XLATE_LE", "1", 1);
    write_table("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    init();
    put(kStr, kTesuto);
    cpu_.gpr[5] = kStr;
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    // The two bytes of the character change places, 60 82, and the ending zero stays last.
    EXPECT_EQ(hex(get(cpu_.gpr[5], 3)), "608200");
}

TEST_F(TextXlate, EachArgumentRegisterHasItsOwnSlot) {
    write_table("t.toml",
                "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n"
                "[[entry]]\nsrc_hex = \"83678358836583\"\nen = \"B\"\n");
    init();
    put(kStr, kTesuto);
    put(kStr + 0x100, {0x83, 0x67, 0x83, 0x58, 0x83, 0x65, 0x83});
    cpu_.gpr[4] = kStr;
    cpu_.gpr[6] = kStr + 0x100;
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(cpu_.gpr[4], (kSp & ~7u) - 0x900u);
    // Slots are 0x210 bytes apart and go by register number, not by the number of strings found.
    // Register 5 holds no string here, yet register 6 still takes the third slot: 0x801FF600 -
    // 0x420 = 0x801FF1E0.
    EXPECT_EQ(cpu_.gpr[6], (kSp & ~7u) - 0x900u - 2 * 0x210u);
    EXPECT_EQ(hex(get(cpu_.gpr[4], 3)), "826000");
    EXPECT_EQ(hex(get(cpu_.gpr[6], 3)), "826100");
}

TEST_F(TextXlate, NoCopyWithALowStackPointer) {
    write_table("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    init();
    put(kStr, kTesuto);
    // The first value has no 0x80000000 segment bit. With the second, the copy would still be
    // inside RAM, at 0x80000FF8 - 0x900 = 0x800006F8, yet it is refused too. In both cases the
    // argument must stay as the game passed it.
    for (uint32_t sp : {0x00100000u, 0x80000FF8u}) {
        cpu_.gpr[29] = sp;
        cpu_.gpr[4] = kStr;
        text_xlate_on_dispatch(&cpu_, 0x80010000);
        EXPECT_EQ(cpu_.gpr[4], kStr) << std::hex << sp;
    }
}

TEST_F(TextXlate, StringsUpTo511BytesAreRead) {
    // Both lengths get a table entry that matches the string exactly, so only the length can make
    // the difference: 511 bytes are replaced and 512 are not.
    for (size_t len : {size_t(511), size_t(512)}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> s(len, 'a');
        std::string src;
        for (size_t i = 0; i < len; ++i) src += "61";
        std::error_code ec;
        fs::remove_all(dir_.path() / "translations", ec);
        FennrelV4::text_xlate_reset_for_tests();
        write_table("t.toml", "[[entry]]\nsrc_hex = \"" + src + "\"\nen = \"Z\"\n");
        init();
        // Clears more than the longest string, so that a zero byte follows it in either round.
        std::memset(memory_get_ram_ptr() + (kStr & 0x1FFFFF), 0, 0x400);
        put(kStr, s);
        cpu_.gpr[4] = kStr;
        text_xlate_on_dispatch(&cpu_, 0x80010000);
        // One check for both rounds: the register must change for 511 bytes and must not change
        // for 512.
        EXPECT_EQ(cpu_.gpr[4] != kStr, len == 511);
    }
}

TEST_F(TextXlate, FfffStringKeepsItsTerminatorAndLineFeeds) {
    write_table("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\\nB\"\n");
    init();
    put(kStr, kTesuto);
    // The string ends with FF FF here and not with a zero byte.
    put(kStr + 6, {0xFF, 0xFF});
    cpu_.gpr[4] = kStr;
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    // A line feed in the translation becomes FE FF, between "A" (82 60) and "B" (82 61). The copy
    // ends with FF FF like its source, so a reader that waits for that mark still finds it.
    EXPECT_EQ(hex(get(cpu_.gpr[4], 8)), "8260FEFF8261FFFF");
}

TEST_F(TextXlate, LabelsAndMessagesArePatchedAgainWhenTheirBytesReturn) {
    write_table("t.toml",
                "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"836583588367\"\nwidth = 7\nen = \"AB\"\n"
                "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"ABCD\"\nram_addr = 0x80100100\n");
    init();
    put(0x80100000, kTesuto);
    // A marker in the seventh byte of the label. The width of 7 holds three whole characters and
    // half of another, and the odd byte must not be written.
    put(0x80100006, {0xEE});
    put(0x80100100, kTesuto);
    text_xlate_on_dispatch(&cpu_, 0x80010000);  // the first call is a tick
    // Text patched in place is stored low byte first, without the switch for copies being set.
    // "AB" takes four bytes, a full-width space (40 81) fills the next two, and the marker stays.
    // The message "ABCD" would need eight bytes over a source of six, so it keeps "ABC" and ends
    // with a zero.
    EXPECT_EQ(hex(get(0x80100000, 7)), "608261824081EE");
    EXPECT_EQ(hex(get(0x80100100, 7)), "60826182628200");  // cut to whole characters
    // The game loads the same text again: the next tick patches it again.
    put(0x80100000, kTesuto);
    put(0x80100100, kTesuto);
    // RAM is not looked at on every call. 512 calls are enough to reach the next tick; its exact
    // interval is not fixed by this test.
    for (int i = 0; i < 512; ++i) text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(hex(get(0x80100000, 7)), "608261824081EE");
    EXPECT_EQ(hex(get(0x80100100, 7)), "60826182628200");
}

TEST_F(TextXlate, SeparatorBecomesFfff) {
    write_table("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n[[msg_sep]]\naddr = 0x80100010\n");
    init();
    // 0x8140, the full-width space, stored low byte first. The separator is replaced in place, in
    // both of its bytes.
    put(0x80100010, {0x40, 0x81});
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(hex(get(0x80100010, 2)), "FFFF");
}

TEST_F(TextXlate, CaptureListsJapaneseStringsUntilTranslated) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    const std::vector<uint8_t> kana = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};  // "あいう"
    // No table exists at this point, so capture has to work with nothing loaded.
    init();
    put(kStr, kana);
    cpu_.gpr[4] = kStr;
    // The dispatch address is reported with the string as "pc", so this test uses one that is easy
    // to tell apart.
    text_xlate_on_dispatch(&cpu_, 0x80012345);
    char buf[4096];
    text_xlate_debug_json("todo", buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"pc\":\"80012345\""), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"hex\":\"82a082a282a4\""), std::string::npos) << buf;
    // The source is in upper case here and was reported in lower case above; both stand for the
    // same bytes. Reload reads the folder again without another init().
    write_table("t.toml", "[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"Hi\"\n");
    ::testing::internal::CaptureStderr();
    text_xlate_debug_json("reload", buf, sizeof buf);
    ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "{\"reloaded\":true,\"entries\":1}");
    text_xlate_debug_json("todo", buf, sizeof buf);
    // The string has a translation now, so it leaves the list of those still to do.
    EXPECT_STREQ(buf, "[]");
}

// Only strings whose first two bytes begin a table source are read while
// only replacing; the set of those pairs follows every reload, and capture
// still reads every string.
TEST_F(TextXlate, SourcePairsFollowTheTableAndCaptureSeesEveryString) {
    const std::vector<uint8_t> kana = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};          // "あいう"
    const std::vector<uint8_t> same_pair = {0x83, 0x65, 0x83, 0x67, 0x83, 0x58};     // "テトス"
    write_table("t.toml", "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n");
    init();
    put(kStr, kTesuto);
    // Starts with 83 65 like the table source but differs after that, so it passes the check of
    // the first two bytes and must then fail the comparison of the whole string.
    put(kStr + 0x10, same_pair);
    put(kStr + 0x20, kana);
    // The last byte before bit 23: a string there ends after one byte.
    put(0x807FFFFFu, {0x83});
    cpu_.gpr[4] = kStr;
    cpu_.gpr[5] = kStr + 0x10;
    cpu_.gpr[6] = kStr + 0x20;
    cpu_.gpr[7] = 0x807FFFFFu;
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(hex(get(cpu_.gpr[4], 3)), "826000");
    EXPECT_EQ(cpu_.gpr[5], kStr + 0x10);
    EXPECT_EQ(cpu_.gpr[6], kStr + 0x20);
    EXPECT_EQ(cpu_.gpr[7], 0x807FFFFFu);

    // Another table: the old pair is gone, the new one is known.
    write_table("t.toml", "[[entry]]\nsrc_hex = \"82A082A282A4\"\nen = \"B\"\n");
    char buf[4096];
    ::testing::internal::CaptureStderr();
    text_xlate_debug_json("reload", buf, sizeof buf);
    ::testing::internal::GetCapturedStderr();
    // The first dispatch pointed register 4 at a copy, so all four are set back to the original
    // strings, which lie 0x10 bytes apart.
    for (int k = 0; k < 4; ++k) cpu_.gpr[4 + k] = kStr + 0x10 * uint32_t(k);
    // The old source with two more bytes after it. Neither this string nor the old source itself
    // may be replaced under the new table.
    put(kStr + 0x30, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x83, 0x65});
    text_xlate_on_dispatch(&cpu_, 0x80010000);
    EXPECT_EQ(cpu_.gpr[4], kStr);
    EXPECT_EQ(cpu_.gpr[5], kStr + 0x10);
    EXPECT_EQ(hex(get(cpu_.gpr[6], 3)), "826100");
    EXPECT_EQ(cpu_.gpr[7], kStr + 0x30);

    // With capture on, strings of no table pair are still read and kept.
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init();
    for (int k = 0; k < 4; ++k) cpu_.gpr[4 + k] = kStr + 0x10 * uint32_t(k);
    text_xlate_on_dispatch(&cpu_, 0x80012345);
    text_xlate_debug_json("todo", buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"hex\":\"836583588367\""), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"hex\":\"836583678358\""), std::string::npos) << buf;
    // Capture does not turn replacing off: the string that has a translation is still redirected.
    EXPECT_EQ(hex(get(cpu_.gpr[6], 3)), "826100");
}

TEST_F(TextXlate, StatsAnswerIsCutToTheBuffer) {
    char big[4096];
    // No command at all gives the same answer as "stats"; the comparison of the two texts below
    // relies on it.
    const int full = text_xlate_debug_json(nullptr, big, sizeof big);
    // The full answer must be longer than the small buffer, or nothing would be cut.
    ASSERT_GT(full, 100);
    char buf[100];
    // Filled with 'x' so that a missing end mark would not be hidden by a zero that happened to be
    // there.
    std::memset(buf, 'x', sizeof buf);
    // The result is the full length, as with snprintf, not the number of bytes written, so a
    // caller can tell that the answer was cut. The buffer of 100 holds 99 characters and the
    // ending zero.
    EXPECT_EQ(text_xlate_debug_json("stats", buf, sizeof buf), full);
    EXPECT_EQ(std::strlen(buf), 99u);
    EXPECT_EQ(std::string(buf), std::string(big, 99));
    // With no buffer the result is 0, even though the size given is not.
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
}

}  // namespace
