// Capture probes and TAS state saves of reference-timing runs, and the
// comparison profile's sections in the machine snapshot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu/precise_slice.h"
#include "core/dma/dma.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "state/source_probes.h"
#include "state/state_fixture.h"
#include "temp_folder.h"

namespace {

// The file is read as bytes, without newline translation. A file that cannot be opened gives an
// empty string, so its absence shows up as a failed line count or search in the caller.
std::string probe_slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The children see the parent's temporary folders: forked, not re-run. The
// earlier style comes back at the end of the test.
struct ProbeForkedChildren {
    // The member is initialised before the constructor body runs, so it holds the style from
    // before the switch to "fast".
    std::string old = GTEST_FLAG_GET(death_test_style);
    ProbeForkedChildren() { GTEST_FLAG_SET(death_test_style, "fast"); }
    ~ProbeForkedChildren() { GTEST_FLAG_SET(death_test_style, old); }
};

// Newlines are counted, so a last line without one is not included; a row cut short by an abort
// would make the count fall short.
size_t probe_lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(SourceProbeSettings, FrameMaximaListsAndWindows) {
    struct Max {
        const char* text;
        int large;
        bool ok;
    };
    // The whole text must be a number from 1 up to the ceiling, which is 1000000, or 4000000 when
    // the large flag is 1. A sign, a leading space or a trailing letter is refused, so "5x" does
    // not pass as 5.
    for (const Max& c : {Max{"", 0, false}, Max{"0", 0, false}, Max{"5x", 0, false}, Max{"a", 0, false},
                         Max{"1000001", 0, false}, Max{"1000000", 0, true}, Max{"5", 0, true},
                         Max{"4000000", 0, false}, Max{"4000000", 1, true}, Max{"4000001", 1, false},
                         Max{"-5", 0, false}, Max{" 5", 0, false}}) {
        uint32_t v = 0;
        EXPECT_EQ(source_probe_parse_max(c.text, c.large, &v) != 0, c.ok) << c.text;
    }
    struct List {
        const char* text;
        bool ok;
        uint32_t count;
    };
    // The second argument of the parser is the highest frame allowed, here 20: "20" passes and
    // "21" does not. Repeats, zero, empty items and other separators refuse the whole list, and
    // the count is compared only for accepted lists.
    for (const List& c : {List{"3,7", true, 2}, List{"3,3", false, 0}, List{"0", false, 0}, List{"3,", false, 0},
                          List{",3", false, 0}, List{"3;7", false, 0}, List{"21", false, 0}, List{"20", true, 1}}) {
        uint32_t out[64], count = 0;
        EXPECT_EQ(source_probe_parse_frame_list(c.text, 20, out, &count) != 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.text;
        }
    }
    std::string many;
    // The numbers 1 to 65 are distinct and below the limit of 100, so the only reason left to
    // refuse them is that they are one more than the 64 entries of the output array.
    for (int i = 1; i <= 65; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
    uint32_t out[64], count = 0;
    EXPECT_EQ(source_probe_parse_frame_list(many.c_str(), 100, out, &count), 0);
    struct Win {
        const char* text;
        bool ok;
    };
    // The end must lie past the start by at most 1000000: 100 to 1000100 is exactly that and
    // passes, while 1000101 is one too far.
    for (const Win& c : {Win{"100,100", false}, Win{"100,1000100", true}, Win{"100,1000101", false},
                         Win{"200,100", false}, Win{"100", false}, Win{"100,200x", false}}) {
        uint64_t a = 0, b = 0;
        EXPECT_EQ(source_probe_parse_window(c.text, &a, &b) != 0, c.ok) << c.text;
    }
    // A TAS list is read up to the first text that is not a number.
    struct Tas {
        const char* list;
        uint32_t n;
        bool holds;
    };
    // In "4,x,9" the 4 is found before reading stops at x, and the 9 behind it is never reached. A
    // trailing comma does no harm here, unlike in the snapshot frame list above.
    for (const Tas& c : {Tas{"4,x,9", 4, true}, Tas{"4,x,9", 9, false}, Tas{"9", 9, true}, Tas{"4,9,", 9, true},
                         Tas{"", 4, false}, Tas{"x,4", 4, false}}) {
        EXPECT_EQ(source_tas_list_holds(c.list, c.n) != 0, c.holds) << c.list << " " << c.n;
    }
}

TEST(SourceTasManifest, EscapedPathAndExclusiveCreation) {
    fennrel_test::TempFolder dir("fennrel-tas-manifest-");
    ASSERT_FALSE(dir.path().empty());
    // The record starts zeroed, so the fields not set below, such as the second card's digest and
    // the disc number, are tested in their blank form.
    SourceTasSaveRecord r{};
    r.frame = 5;
    r.requested_frame = 4;
    r.cycle = 123456789;
    r.ram_digest = 0xABCDEF;
    // The size 65 is room for the 64 hex digits of a SHA-256 and the terminator.
    std::snprintf(r.card1_sha256, 65, "none");
    const std::string manifest = (dir.path() / "s.json").string();
    ASSERT_EQ(source_tas_stateio_manifest_write(manifest.c_str(), &r, "a\"b\tc\\d", "00ff"), 1);
    const std::string text = probe_slurp(manifest);
    EXPECT_NE(text.find("  \"state_path\": \"a\\\"b\\u0009c\\\\d\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"frame\": 5,\n  \"requested_frame\": 4,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"ram_digest\": \"0000000000ABCDEF\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"card2_sha256\": \"none\",\n"), std::string::npos) << text;
    // The searched tail is 21 characters long, so finding it at size minus 21 proves that nothing
    // follows the closing brace and its newline.
    EXPECT_EQ(text.rfind("  \"disc_number\": 0\n}\n"), text.size() - 21) << text;
    struct stat st{};
    ASSERT_EQ(::stat(manifest.c_str(), &st), 0);
    // The umask can only be read by replacing it, so the lambda sets it to 0 and puts the old one
    // back at once. With a umask of 077 the expected mode is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    EXPECT_EQ(source_tas_stateio_manifest_write(manifest.c_str(), &r, "x", nullptr), 0);  // never overwritten
    EXPECT_EQ(source_tas_stateio_manifest_write(nullptr, &r, "x", nullptr), 0);
}

// The probes abort with one line and status 2; their switches are read once
// a process, so every case runs in a child.
TEST(SourceProbeRuns, CpuReturnProbeCapturesUpToItsMaximum) {
    const ProbeForkedChildren forked;
    fennrel_test::TempFolder dir("fennrel-probe-ret-");
    ASSERT_FALSE(dir.path().empty());
    EXPECT_EXIT(
        {
            setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.path().c_str(), 1);
            setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
            setenv("PSX_SOURCE_CPU_MAX_FRAMES", "5", 1);
            CPUState cpu{};
            for (uint32_t n = 1; n <= 6; ++n) source_probes_frame_return(&cpu, cpu.pc, n, 1000u * n);
            std::exit(0);
        },
        testing::ExitedWithCode(2), "\\[source-probe\\] return 6 is past PSX_SOURCE_CPU_MAX_FRAMES=5");
    // Six lines are one header and the returns 1 to 5. The sixth return aborts without adding a
    // row, and the rows written before it survive the abort.
    for (const char* f : {"cpu-return.tsv", "cpu-extended.tsv", "cpu-pipeline.tsv", "gpu-clock.tsv"})
        EXPECT_EQ(probe_lines(probe_slurp(dir.path() / f)), 6u) << f;
    // Each of the five returns adds seven rows here, which with the header makes 36 lines.
    EXPECT_EQ(probe_lines(probe_slurp(dir.path() / "dma-boundary.tsv")), 1u + 5u * 7u);
    const std::string ret = probe_slurp(dir.path() / "cpu-return.tsv");
    // The inner search starts before the final newline, so its result plus one is where the last
    // line begins. That line must be the row of return 5, whose cycle is 5 times 1000.
    EXPECT_EQ(ret.rfind("5\t00000000\t5000\t", std::string::npos), ret.rfind('\n', ret.size() - 2) + 1) << ret;
    // A folder that already holds the files aborts at the first return.
    EXPECT_EXIT(
        {
            setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.path().c_str(), 1);
            setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
            CPUState cpu{};
            source_probes_frame_return(&cpu, cpu.pc, 1, 1);
            std::exit(0);
        },
        testing::ExitedWithCode(2), "cannot create .*cpu-extended.tsv");
}

TEST(SourceProbeRuns, BadSettingsAbortNamingThem) {
    const ProbeForkedChildren forked;
    fennrel_test::TempFolder dir("fennrel-probe-bad-");
    ASSERT_FALSE(dir.path().empty());
    // The probe is the switch that makes the child read the setting under test; it is null for the
    // boundary window, which is tested without one. The message is matched as a regular expression
    // against the child's stderr.
    struct Case {
        const char* var;
        const char* value;
        const char* probe;
        const char* message;
    };
    const Case cases[] = {
        {"PSX_SOURCE_CPU_MAX_FRAMES", "", "PSX_SOURCE_CPU_RETURN_PROBE", "PSX_SOURCE_CPU_MAX_FRAMES=\"\""},
        {"PSX_SOURCE_CPU_MAX_FRAMES", "0", "PSX_SOURCE_CPU_RETURN_PROBE", "PSX_SOURCE_CPU_MAX_FRAMES=\"0\""},
        {"PSX_SOURCE_CPU_MAX_FRAMES", "x", "PSX_SOURCE_CPU_RETURN_PROBE", "PSX_SOURCE_CPU_MAX_FRAMES=\"x\""},
        {"PSX_SOURCE_CPU_MAX_FRAMES", "1000001", "PSX_SOURCE_CPU_RETURN_PROBE", "PSX_SOURCE_CPU_MAX_FRAMES=\"1000001\""},
        {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "3,3", "PSX_SOURCE_RAM_PAGE_PROBE", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=\"3,3\""},
        {"PSX_SOURCE_CPU_BOUNDARY_WINDOW", "100,100", nullptr, "PSX_SOURCE_CPU_BOUNDARY_WINDOW=\"100,100\""},
    };
    // The cases share one folder, and each must stop on its own setting. Files left behind by an
    // earlier case could make a later one stop on "cannot create" instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.path().c_str(), 1);
                setenv(c.var, c.value, 1);
                if (c.probe) setenv(c.probe, "1", 1);
                CPUState cpu{};
                source_probes_frame_return(&cpu, cpu.pc, 1, 1);
                source_probes_boundary(&cpu, 0x80010000u, 150);
                std::exit(0);
            },
            testing::ExitedWithCode(2), c.message);
    }
}

TEST(SourceProbeRuns, RamSnapshotsOfTheListedReturns) {
    const ProbeForkedChildren forked;
    fennrel_test::TempFolder dir("fennrel-probe-ram-");
    ASSERT_FALSE(dir.path().empty());
    EXPECT_EXIT(
        {
            state_fixture::make_machine(false);
            setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.path().c_str(), 1);
            setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
            setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "3,7", 1);
            CPUState cpu{};
            for (uint32_t n = 1; n <= 8; ++n) source_probes_frame_return(&cpu, cpu.pc, n, n);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The eight returns add one row each, listed for a snapshot or not, after two leading lines.
    EXPECT_EQ(probe_lines(probe_slurp(dir.path() / "ram-pages.tsv")), 2u + 8u);
    // A snapshot is the whole 2 MiB of main RAM, 2097152 bytes, and its name carries the return
    // number padded to six digits.
    for (const char* f : {"ram-frame-000003.bin", "ram-frame-000007.bin"})
        EXPECT_EQ(std::filesystem::file_size(dir.path() / f), 2097152u) << f;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ram-frame-000004.bin"));
}

// A save asked for at return 2 without an interpreter checkpoint waits for
// return 3; the manifest names both; the state loads and matches its digest;
// a second save to the same path is refused before anything is written.
TEST(SourceTasSave, DeferredSaveLoadsAndMatchesItsManifest) {
    const ProbeForkedChildren forked;
    fennrel_test::TempFolder dir("fennrel-tas-save-");
    ASSERT_FALSE(dir.path().empty());
    const std::string route = (dir.path() / "r.route").string();
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the child is forked.
    std::ofstream(route) << "route";
    // The child changes the save switches between calls and each change takes effect, so they are
    // not read just once as the probes' are. Return 1 is not listed, return 2 is put off, return 3
    // saves once a checkpoint is entered, return 4 saves to the fixed path, and return 6 finds
    // that path's manifest already there. Return 5 stands behind the x in its list and leaves no
    // line.
    EXPECT_EXIT(
        {
            state_fixture::make_machine(false);
            state_fixture::scribble(7);
            setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.path().c_str(), 1);
            setenv("PSX_INPUT_ROUTE_FILE", route.c_str(), 1);
            setenv("PSX_TAS_SAVE_STATE_AT", "2", 1);
            CPUState& cpu = state_fixture::cpu();
            source_tas_save_at_return(&cpu, 1, 10);
            source_tas_save_at_return(&cpu, 2, 20);
            dirty_ram_checkpoint_enter(cpu.pc, 0, 0, 0);
            source_tas_save_at_return(&cpu, 3, psx_get_cycle_count());
            setenv("PSX_TAS_SAVE_STATE_PATH", (dir.path() / "fixed.pst").c_str(), 1);
            setenv("PSX_TAS_SAVE_STATE_AT", "4,x,5", 1);
            source_tas_save_at_return(&cpu, 4, psx_get_cycle_count());
            source_tas_save_at_return(&cpu, 5, psx_get_cycle_count());  // not listed: nothing
            setenv("PSX_TAS_SAVE_STATE_AT", "6", 1);
            source_tas_save_at_return(&cpu, 6, psx_get_cycle_count());
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "return 2 has no represented instruction continuation; capture deferred to the next return\n"
        "\\[tas-stateio\\] saved return 3 cycle [0-9]+ RAM [0-9A-F]{16} -> .*tas-state-000003.pst\n"
        "\\[tas-stateio\\] saved return 4 .*fixed.pst\n"
        "\\[tas-stateio\\] save refused: .*fixed.pst.json already exists at return 6\n");
    // The default name carries the return at which the state was really captured, 3, and not the 2
    // that was asked for.
    const std::filesystem::path state = dir.path() / "tas-state-000003.pst";
    const std::string manifest = probe_slurp(dir.path() / "tas-state-000003.pst.json");
    EXPECT_NE(manifest.find("  \"frame\": 3,\n  \"requested_frame\": 2,\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"card1_sha256\": \"none\""), std::string::npos) << manifest;
    unsigned char d[32];
    // A return of 0 means the digest was computed; the array is not meaningful otherwise.
    ASSERT_EQ(psx_sha256_file(state.c_str(), d), 0);
    char hex[65];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands in hex[64], which is why the buffer has 65 characters.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_NE(manifest.find(std::string("\"state_sha256\": \"") + hex + "\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"state_bytes\": " + std::to_string(std::filesystem::file_size(state))),
              std::string::npos);
}

// The child's part of the test below: 0 when every step held.
int profile_round_trip_status() {
    // These entries are set before the machine is made and only in the forked child, so the other
    // tests of the process do not inherit the models.
    setenv("PSX_INPUT_ROUTE_FILE", "route", 1);
    setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster", 1);
    setenv("PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster", 1);
    setenv("PSX_TIMER1_MODEL", "octoshock-2.2.2", 1);
    setenv("PSX_TIMER2_MODEL", "octoshock-2.2.2", 1);
    setenv("PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", 1);
    state_fixture::make_machine(false);
    state_fixture::scribble(3);
    psx_write_word(0x1F801124u, 0x0258u);  // timer 2 model: repeat at target
    psx_advance_cycles(1500000);
    // The devices are brought up to the advanced cycle count before the save, so that the image
    // and the readings taken after it describe the same moment.
    psx_devices_service_to_now();
    const std::vector<uint8_t> saved = state_fixture::save(false);
    bool has[32] = {};
    for (const auto& s : state_fixture::sections(saved))
        if (s.id < 32) has[s.id] = true;
    // Without these sections the comparisons below would say little about what the image carries,
    // so their presence is checked first. Each failure has its own number, which becomes the
    // child's exit status and tells which step broke.
    if (!has[BS_RASTER] || !has[BS_SOURCE_TIMERS] || !has[BS_SOURCE_DMA]) return 10;
    // The wire writers are given no length, so these sizes must match what they write: 80 bytes
    // for the raster and 60 for the timers.
    uint8_t before[80], after[80], timers_before[60], timers_after[60];
    interrupts_raster_wire_write(before);
    timers_source_wire_write(timers_before);
    // The digest and the wire bytes are taken before time moves on, as the reference for the load
    // that is compared without running.
    const auto digest = state_fixture::digest();
    // The unbroken run from here, over a field and more.
    psx_advance_cycles(700000);
    psx_devices_service_to_now();
    // The end of the uninterrupted run is the yardstick: a field left out of the image may look
    // right just after a load and show only once the machine has run on.
    const auto unbroken = state_fixture::digest();
    uint8_t unbroken_raster[80];
    interrupts_raster_wire_write(unbroken_raster);
    // Loaded and run the same way: the same end.
    if (!state_fixture::load(saved)) return 16;
    psx_cycles_resync_after_restore();  // as every caller of a load does
    psx_advance_cycles(700000);
    psx_devices_service_to_now();
    uint8_t resumed_raster[80];
    interrupts_raster_wire_write(resumed_raster);
    if (std::memcmp(unbroken_raster, resumed_raster, 80)) return 17;
    // The raster bytes cover one model only; the digest compares the machine more widely at the
    // same end point.
    if (!(state_fixture::digest() == unbroken)) return 20;
    // A perturbed raster after the load ends elsewhere.
    if (!state_fixture::load(saved)) return 18;
    psx_cycles_resync_after_restore();
    // This guards the comparison itself: if a changed raster cycle still led to the same 80 bytes,
    // the match found above would prove nothing.
    interrupts_raster_perturb("raster_cycle");
    psx_advance_cycles(700000);
    psx_devices_service_to_now();
    interrupts_raster_wire_write(resumed_raster);
    if (!std::memcmp(unbroken_raster, resumed_raster, 80)) return 19;
    // The state is loaded afresh because the last run was perturbed. This time no cycles are
    // advanced, so the fields must equal those read right after the save.
    if (!state_fixture::load(saved)) return 11;
    psx_cycles_resync_after_restore();
    interrupts_raster_wire_write(after);
    timers_source_wire_write(timers_after);
    if (std::memcmp(before, after, 80) || std::memcmp(timers_before, timers_after, 60)) return 12;
    if (!(state_fixture::digest() == digest)) return 13;
    // Negative controls: each changes what the next save carries.
    if (!interrupts_raster_perturb("raster_rises") || !timers_source_perturb("timer2_counter") ||
        !dma_src_perturb("otc.credit"))
        return 14;
    // Nothing has run since the load that matched, so a difference from the first image comes from
    // the three changed fields.
    const std::vector<uint8_t> again = state_fixture::save(false);
    if (again == saved) return 15;
    return 0;
}

// The whole comparison profile saves its clocks, timer and DMA models with
// the machine and restores them; a negative control after the load shows
// that the fields are carried.
TEST(ComparisonProfileSnapshot, ModelsRoundTripAndPerturbBreaksIt) {
    const ProbeForkedChildren forked;
    // The pattern is the line that the raster_rises change prints near the end of the child, so a
    // match also shows that the earlier steps were passed.
    EXPECT_EXIT(std::exit(profile_round_trip_status()), testing::ExitedWithCode(0),
                "negative control: raster.rises -> ");
}

}  // namespace
