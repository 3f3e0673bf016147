// The machine snapshot container: round trips through buffers and files,
// every refusal leaving the machine untouched, the header reasons, the saved
// PC, and the incremental VRAM mirror of raw saves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "gpu/device/vram_dirty.h"
#include "hostile_files.h"
#include "state/state_fixture.h"

namespace {

using namespace state_fixture;

constexpr uint32_t kBios = 0x1111, kEntry = 0x80010000u;

std::string temp_dir(const char* name) {
    const std::string d = (std::filesystem::current_path() / (std::string("state_test_") + name)).string();  // the test's own folder
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

TEST(BootState, BufferAndFileRoundTripsRestoreEveryPart) {
    make_machine();
    scribble(3);
    const std::vector<uint8_t> packed = save(false);  // brings the devices up to now
    const Digest at_save = digest();
    const std::vector<uint8_t> raw = save(true);
    EXPECT_LT(packed.size(), raw.size() / 2);  // RAM, VRAM and SPU RAM deflate
    EXPECT_EQ(digest(), at_save);              // saving changes nothing else

    const std::string dir = temp_dir("roundtrip");
    const std::string path = dir + "/a.pst";
    ASSERT_TRUE(boot_state_save(&cpu(), kBios, kEntry, path.c_str()));
    for (const std::vector<uint8_t>* s : {&packed, &raw}) {
        scribble(9);
        ASSERT_NE(digest(), at_save);
        ASSERT_TRUE(load(*s));
        EXPECT_EQ(digest(), at_save);
    }
    scribble(11);
    ASSERT_TRUE(boot_state_load(path.c_str(), kBios, kEntry, &cpu()));
    EXPECT_EQ(digest(), at_save);
    // Only the snapshot is left in the folder: the temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    uint32_t pc = 0;
    ASSERT_TRUE(boot_state_peek_cpu_pc(path.c_str(), &pc));
    EXPECT_EQ(pc, cpu().pc);
    ASSERT_TRUE(boot_state_peek_cpu_pc_buffer(raw.data(), raw.size(), &pc));
    EXPECT_EQ(pc, cpu().pc);
}

struct Refusal {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;  // part of boot_state_last_error()
};

TEST(BootState, DamagedOrForeignStatesAreRefusedAndLeaveTheMachineAsItWas) {
    make_machine();
    scribble(5);
    const std::vector<uint8_t> good = save(false);
    scribble(6);
    const Digest running = digest();
    const std::vector<Section> secs = sections(good);
    auto at_id = [&](uint32_t id) {
        for (const Section& s : secs)
            if (s.id == id) return s.at;
        return size_t(0);
    };
    const std::vector<Refusal> cases = {
        {"truncated", [](std::vector<uint8_t>& s) { s.pop_back(); }, "length runs past"},
        {"one byte more", [](std::vector<uint8_t>& s) { s.push_back(0); }, "bytes after the last section"},
        {"header only", [](std::vector<uint8_t>& s) { s.resize(36); }, "truncated section header"},
        {"shorter than a header", [](std::vector<uint8_t>& s) { s.resize(35); }, "missing_or_truncated"},
        {"other BIOS", [](std::vector<uint8_t>& s) { psx_le::put32(s.data() + 8, 0x2222); }, "bios=00002222(want 00001111)"},
        {"other disc", [](std::vector<uint8_t>& s) { psx_le::put32(s.data() + 12, 0x80020000u); },
         "entry=80020000(want 80010000)"},
        {"magic and version",
         [](std::vector<uint8_t>& s) {
             s[0] ^= 1;
             psx_le::put32(s.data() + 4, 16);
         },
         "magic=50535843(want 50535842),version=16(want 17..18)"},
        {"8 MiB layout", [](std::vector<uint8_t>& s) { psx_le::put32(s.data() + 32, psx_le::get32(s.data() + 32) ^ 0x384D4252u); },
         "main_ram=8MiB(want 2MiB)"},
        {"wrong tag", [&](std::vector<uint8_t>& s) { psx_le::put32(s.data() + at_id(BS_TIMERS), 20); }, "section 5 (timers): missing"},
        {"wrong length",
         [&](std::vector<uint8_t>& s) {
             const size_t at = at_id(BS_SECTION_DIGESTS);
             psx_le::put64(s.data() + at + 8, psx_le::get64(s.data() + at + 8) - 8);
         },
         "bytes after the last section"},
        {"section count", [](std::vector<uint8_t>& s) { psx_le::put32(s.data() + 28, 0); }, "section count"},
    };
    for (const Refusal& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        EXPECT_FALSE(load(bad)) << c.name;
        EXPECT_NE(std::string(boot_state_last_error()).find(c.reason), std::string::npos)
            << c.name << ": " << boot_state_last_error();
        EXPECT_EQ(digest(), running) << c.name;
    }
    // A flipped byte anywhere in any section is refused, naming the section.
    for (const Section& s : secs) {
        for (uint64_t pos : {uint64_t(0), s.length / 2, s.length - 1}) {
            std::vector<uint8_t> bad = good;
            bad[s.at + 16 + pos] ^= 0x40;
            EXPECT_FALSE(load(bad)) << "section " << s.id << " byte " << pos;
            const std::string want = "(" + std::string(boot_state_section_name(s.id)) + ")";
            if (s.id != BS_SECTION_DIGESTS) {
                EXPECT_NE(std::string(boot_state_last_error()).find(want), std::string::npos) << boot_state_last_error();
            }
            EXPECT_EQ(digest(), running) << "section " << s.id;
        }
    }
    ASSERT_TRUE(load(good));
}

// Rewrites a raw snapshot section by section.
std::vector<uint8_t> rebuild(const std::vector<uint8_t>& raw,
                             const std::function<void(uint32_t id, std::vector<uint8_t>& payload, bool& keep)>& edit,
                             const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& extra = {}) {
    std::vector<uint8_t> out(raw.begin(), raw.begin() + 36);
    uint32_t count = 0;
    auto put = [&](uint32_t id, const std::vector<uint8_t>& p) {
        const size_t at = out.size();
        out.resize(at + 16 + p.size());
        psx_le::put32(out.data() + at, id);
        psx_le::put32(out.data() + at + 4, 0);
        psx_le::put64(out.data() + at + 8, p.size());
        std::copy(p.begin(), p.end(), out.begin() + long(at + 16));
        ++count;
    };
    for (const Section& s : sections(raw)) {
        std::vector<uint8_t> p(raw.begin() + long(s.at + 16), raw.begin() + long(s.at + 16 + s.length));
        bool keep = true;
        edit(s.id, p, keep);
        if (keep) put(s.id, p);
    }
    for (const auto& [id, p] : extra) put(id, p);
    psx_le::put32(out.data() + 28, count);
    return out;
}

TEST(BootState, SectionRulesOfTheFormat) {
    make_machine();
    scribble(7);
    const std::vector<uint8_t> raw = save(true);
    const Digest at_save = digest();
    auto none = [](uint32_t, std::vector<uint8_t>&, bool&) {};
    // Unknown ids from 32 up (and 0) are skipped.
    scribble(8);
    EXPECT_TRUE(load(rebuild(raw, none, {{40, {1, 2, 3}}, {0, {}}})));
    EXPECT_EQ(digest(), at_save);
    // A repeated id, a missing required section, the unused ids 20 and 25.
    scribble(8);
    const Digest running = digest();
    EXPECT_FALSE(load(rebuild(raw, none, {{BS_TIMERS, std::vector<uint8_t>(48)}})));
    EXPECT_NE(std::string(boot_state_last_error()).find("occurs twice"), std::string::npos);
    EXPECT_FALSE(load(rebuild(raw, [](uint32_t id, std::vector<uint8_t>&, bool& keep) { keep = id != BS_SPU; })));
    EXPECT_NE(std::string(boot_state_last_error()).find("section 9 (spu): missing"), std::string::npos);
    EXPECT_FALSE(load(rebuild(raw, none, {{25, std::vector<uint8_t>(4)}})));
    // Content rules: the game-started flag, the CPU's delayed load, a GPU section.
    EXPECT_FALSE(load(rebuild(raw, [](uint32_t id, std::vector<uint8_t>& p, bool&) {
        if (id == BS_GAME_STARTED) p[0] = 2;
    })));
    EXPECT_FALSE(load(rebuild(raw, [](uint32_t id, std::vector<uint8_t>& p, bool&) {
        if (id == BS_CPU) psx_le::put32(p.data() + 588, 7);
    })));
    EXPECT_EQ(digest(), running);
    // A compressed section declaring 0 inflated bytes.
    std::vector<uint8_t> z = rebuild(raw, [](uint32_t id, std::vector<uint8_t>&, bool& keep) { keep = id != BS_IRQ_TIMING; },
                                     {{BS_IRQ_TIMING, std::vector<uint8_t>(16, 0)}});
    psx_le::put32(z.data() + z.size() - 32 + 4, 1);  // the last section: zlib, 0 bytes declared
    EXPECT_FALSE(load(z));
    EXPECT_EQ(digest(), running);
    // An 8-byte interrupt section loads, with no cycles since the blank.
    ASSERT_TRUE(load(rebuild(raw, [](uint32_t id, std::vector<uint8_t>& p, bool&) {
        if (id == BS_IRQ) p.resize(8);
    })));
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// Every restored clock, counter and deadline is bounded before anything is
// applied, and the refusal names the field: a cycle count near the 64-bit
// wrap made every deadline wrap (the CPU walked the devices at every
// instruction), a cycles-since-blank word of 0xFFFFFFFF fired thousands of
// vertical blanks at once, an interrupt timing section of 0xFF bytes held a
// cooldown for ever; the device sections crashed or stalled after the load.
TEST(BootState, ClocksAndCountersOutOfRangeAreRefusedByName) {
    make_machine();
    scribble(9);
    const std::vector<uint8_t> raw = save(true);
    scribble(10);
    const Digest running = digest();
    struct Case {
        uint32_t id;
        std::function<void(std::vector<uint8_t>&)> edit;
        const char* reason;
    };
    const Case cases[] = {
        {BS_CYCLES, [](std::vector<uint8_t>& p) { psx_le::put64(p.data(), 0xFFFFFFFFFFFFFC17ull); },
         "section 6 (cycle_clock): content check failed: cycle_count out of range"},
        {BS_IRQ, [](std::vector<uint8_t>& p) { psx_le::put32(p.data() + 8, 0xFFFFFFFFu); },
         "section 4 (interrupts): content check failed: cycles_since_vblank out of range"},
        {BS_IRQ_TIMING, [](std::vector<uint8_t>& p) { std::fill(p.begin(), p.end(), 0xFF); },
         "section 31 (interrupt_timing): content check failed: serial_activity_cycle out of range"},
        {BS_IRQ_TIMING, [](std::vector<uint8_t>& p) { psx_le::put64(p.data() + 32, ~0ull); },
         "section 31 (interrupt_timing): content check failed: cooldown_cycle out of range"},
        {BS_TIMERS, [](std::vector<uint8_t>& p) { psx_le::put32(p.data() + 36 + 8, 0xFFFFFFFFu); },
         "section 5 (timers): content check failed: timer 2 leftover cycles out of range"},
        {BS_TIMERS, [](std::vector<uint8_t>& p) { psx_le::put32(p.data() + 6, 0xFFFFu); },
         "section 5 (timers): content check failed: timer 0 mode out of range"},
        {BS_SPU, [](std::vector<uint8_t>& p) { psx_le::put32(p.data() + 3248 + 48, 0x7FFFFFF0u); },
         "section 9 (spu): content check failed: capture_position out of range"},
        {BS_CDROM, [](std::vector<uint8_t>& p) { psx_le::put32(p.data() + 4821, 0x7FFFFFFFu); },
         "section 11 (cdrom): content check failed: read_delay out of range"},
        {BS_SIO, [](std::vector<uint8_t>& p) { psx_le::put32(p.data() + 480, 0x7FFFFFFFu); },
         "section 13 (sio): content check failed: tx_remaining out of range"},
        {BS_DMA, [](std::vector<uint8_t>& p) { p[208] = 2; },
         "section 12 (dma): content check failed: channel 0 pending out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_FALSE(load(rebuild(raw, [&](uint32_t id, std::vector<uint8_t>& p, bool&) {
            if (id == c.id) c.edit(p);
        })));
        EXPECT_NE(std::string(boot_state_last_error()).find(c.reason), std::string::npos) << boot_state_last_error();
        EXPECT_EQ(digest(), running);
    }
    // The largest values a running machine holds still load.
    ASSERT_TRUE(load(rebuild(raw, [](uint32_t id, std::vector<uint8_t>& p, bool&) {
        if (id == BS_CYCLES) psx_le::put64(p.data(), 1ull << 53);
        if (id == BS_IRQ) psx_le::put32(p.data() + 8, 11 * PSX_VBLANK_CYCLES_PAL);
        if (id == BS_IRQ_TIMING) psx_le::put64(p.data() + 24, 1ull << 53);
    })));
    EXPECT_EQ(psx_get_cycle_count(), 1ull << 53);
}

TEST(BootState, RawSavesCopyOnlyTheVramRowsWrittenSinceTheLast) {
    make_machine();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    std::vector<uint8_t> a = save(true);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    psx_write_word(0x1F801810u, 0x02FF00FFu);  // fill 16 x 16 at (0, 32)
    psx_write_word(0x1F801810u, 32u << 16);
    psx_write_word(0x1F801810u, (16u << 16) | 16u);
    std::vector<uint8_t> b = save(true);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    EXPECT_LE(boot_state_last_vram_dirty_rows(), 16u);
    // The incremental copy carries the whole, current VRAM.
    const Digest now = digest();
    ASSERT_TRUE(load(a));
    EXPECT_NE(digest(), now);
    ASSERT_TRUE(load(b));
    EXPECT_EQ(digest(), now);
    boot_state_vram_mirror_reset();
    save(true);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
}

// A serial port that was never started (a test runner's machine) still
// writes a section that reads back.
TEST(BootState, AStateSavedBeforeTheSerialPortStartsLoads) {
    make_machine(false);
    const std::vector<uint8_t> s = save(false);
    EXPECT_TRUE(load(s)) << boot_state_last_error();
}

// A folder, a FIFO, a device link or a 2 GiB file where a state is loaded
// from: the load is refused at once, naming the file and why, the machine
// is left as it was, and so is the entry. A load that waits on the FIFO is
// let go by the watch and fails here.
TEST(BootState, ASpecialFileInAStatesPlaceIsRefusedAtOnce) {
    make_machine();
    scribble(5);
    const Digest before = digest();
    for (const auto& c : fennrel_test::kHostileCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir("special");
        const std::string path = dir + "/slot.pst";
        ASSERT_TRUE(fennrel_test::make_hostile(path, c.kind));
        fennrel_test::FifoWatch watch(path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(boot_state_load(path.c_str(), kBios, kEntry, &cpu()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watch.stop()) << "the load waited on the FIFO";
        const std::string said = path + " is not read (" + c.reason;
        EXPECT_NE(std::string(boot_state_last_error()).find(said), std::string::npos) << boot_state_last_error();
        EXPECT_NE(err.find("boot_state: reject — " + said), std::string::npos) << err;
        EXPECT_EQ(digest(), before);
        EXPECT_TRUE(fennrel_test::hostile_unchanged(path, c.kind));
    }
}

TEST(BootState, AFailedFileSaveKeepsThePreviousFileAndLeavesNothingBehind) {
    make_machine();
    const std::string dir = temp_dir("failed_save");
    const std::string path = dir + "/slot.pst";
    scribble(1);
    ASSERT_TRUE(boot_state_save(&cpu(), kBios, kEntry, path.c_str()));
    const auto before = std::filesystem::file_size(path);
    EXPECT_FALSE(boot_state_save(&cpu(), kBios, kEntry, (dir + "/missing/x.pst").c_str()));
    EXPECT_FALSE(boot_state_save(&cpu(), kBios, kEntry, (dir + "/" + std::string(1020, 'a')).c_str()));
    ::chmod(dir.c_str(), 0555);  // no temporary file can be made here
    const bool wrote = boot_state_save(&cpu(), kBios, kEntry, path.c_str());
    ::chmod(dir.c_str(), 0755);
    if (::geteuid() != 0) {
        EXPECT_FALSE(wrote);
    }
    EXPECT_EQ(std::filesystem::file_size(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

}  // namespace
