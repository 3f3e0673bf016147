/*
 * Checks what a run leaves behind for diagnosis: the fatal reason, the event ring and device
 * trace, the write probes and the last-run report. Code that must end the process runs in
 * EXPECT_EXIT's child process, so the parent judges it by exit status, stderr and the report file
 * written into a temporary folder. python3 parses that file and has to be installed. The recorders
 * are process-wide, so tests compare counts with a starting value and leave nothing armed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "core/clock/clock.h"
#include "core/irq/irq.h"
#include "command_output.h"
#include "core/cpu/cpu_state.h"
#include "debug/crash_report.h"
#include "debug/diagnostics.h"
#include "media/disc_fixture.h"

namespace {

// The report's values at key paths ("a.b.0"), one JSON text each, read back
// by a JSON parser (which also proves the whole document well-formed).
std::vector<std::string> report_values(const std::string& file, const std::vector<std::string>& paths) {
    // Each path is walked key by key, a list taking the key as an index:
    // unknown_dispatch_tail.entries.0.addr picks the first entry's addr. A missing key raises in
    // the script, so that path and those after it print nothing; check the result's size before
    // indexing.
    std::vector<std::string> argv{"python3", "-c",
                                  "import json,sys\n"
                                  "d=json.load(open(sys.argv[1]))\n"
                                  "for p in sys.argv[2:]:\n"
                                  "  v=d\n"
                                  "  for k in p.split(\".\"): v = v[int(k)] if isinstance(v, list) else v[k]\n"
                                  "  print(json.dumps(v))",
                                  file};
    argv.insert(argv.end(), paths.begin(), paths.end());
    std::vector<std::string> out;
    std::stringstream lines(fennrel_test::program_output(argv));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

constexpr const char* kReport = "psx_last_run_report.json";

// The report lands in the working folder: each test works in its own.
class InTempFolder {
public:
    explicit InTempFolder(const char* tag) : dir_(tag), old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
    }
    // Runs before the members are destroyed, so the process has already left dir_'s folder when
    // that object goes.
    ~InTempFolder() { std::filesystem::current_path(old_); }

private:
    disc_fixture::TempDir dir_;
    std::filesystem::path old_;
};

TEST(FatalHalt, RecordsReasonWritesItAndExitsWithOne) {
    EXPECT_EXIT(
        {
            psx_fatal_halt("GPU queue clock moved backwards");
        },
        ::testing::ExitedWithCode(1), "FATAL: GPU queue clock moved backwards");
}

TEST(FatalHalt, NullReasonBecomesPlaceholder) {
    EXPECT_EXIT(psx_fatal_halt(nullptr), ::testing::ExitedWithCode(1), "FATAL: \\(fatal\\)");
}

// The halts above ran in child processes, so the reasons they recorded never reach this one.
TEST(FatalHalt, NoReasonBeforeAHalt) { EXPECT_EQ(psx_fatal_reason(), nullptr); }

TEST(EventRing, ReadersLoseOverwrittenEntries) {
    // Indices count records made, not slots in the ring, so first goes on naming the same entry
    // and answers 0 once that entry is overwritten.
    const uint64_t first = event_ring_count();
    i_stat = 0x004;
    i_mask = 0x00C;
    g_debug_last_store_pc = 0x80012340u;
    psx_cycle_count = 777;
    event_ring_record_aux(9, 0x118, 42);
    EventRingEntry e{};
    ASSERT_EQ(event_ring_get(first, &e), 1);
    EXPECT_EQ(e.kind, 9u);
    EXPECT_EQ(e.source, 0x18u) << "the source is a byte";
    EXPECT_EQ(e.aux, 42u);
    EXPECT_EQ(e.guest_cycle, 777u);
    EXPECT_EQ(e.last_store_pc, 0x80012340u);
    EXPECT_EQ(e.i_stat, 0x004u);
    EXPECT_EQ(e.i_mask, 0x00Cu);
    EXPECT_EQ(event_ring_get(first + 1, &e), 0) << "not written yet";
    // These records bring the count to first + 1 + EVENT_RING_SIZE, so the oldest entry still held
    // is first + 1.
    for (int i = 0; i < EVENT_RING_SIZE; ++i) event_ring_record(1, 2);
    EXPECT_EQ(event_ring_get(first, &e), 0) << "overwritten";
    EXPECT_EQ(event_ring_get(first + 1, &e), 1);
    psx_cycle_count = 0;
}

TEST(DeviceTrace, OnlyWhileArmed) {
    const uint64_t n = device_trace_count();
    // Unarmed, this raise adds no entry, so n is still the index the armed raise below will take.
    psx_irq_raise(PSX_IRQ_CDROM, 5);
    EXPECT_EQ(device_trace_count(), n);
    g_device_trace_armed = 1;
    psx_irq_raise(PSX_IRQ_TIMER2, 2);
    // Disarmed ahead of the ASSERT, which leaves the test on failure and would otherwise keep
    // tracing on for later tests.
    g_device_trace_armed = 0;
    DeviceTraceEntry e{};
    ASSERT_EQ(device_trace_get(n, &e), 1);
    EXPECT_EQ(e.source, uint32_t(PSX_IRQ_TIMER2));
    EXPECT_EQ(e.value, 2u);
}

TEST(WriteProbes, CardDataCheckDisarmsAfterOneRecord) {
    EXPECT_EQ(card_data_writes_check(0x100, 0x2000, 4), 0);
    card_data_writes_arm(0x2000);
    // A check at another address answers 0 and leaves the probe armed; the first hit on 0x2000
    // uses it up.
    EXPECT_EQ(card_data_writes_check(0x100, 0x1000, 4), 0);
    EXPECT_EQ(card_data_writes_check(0x104, 0x2000, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x108, 0x2000, 4), 0);
}

TEST(WriteProbes, ParityTraceCountsOverlappingWrites) {
    const uint64_t n = parity_trace_write_count();
    parity_trace_note_write(0x1000, 4, 0);
    EXPECT_EQ(parity_trace_write_count(), n);
    // Watches 0x1000 to 0x1007. The write at 0x0FFE reaches 0x1001 and counts; the one at 0x0FFC
    // stops at 0x0FFF and the one at 0x1008 starts past the end, so the count rises by one.
    parity_trace_arm(0x1000, 8);
    EXPECT_EQ(parity_trace_is_armed(), 1);
    parity_trace_note_write(0x0FFE, 4, 0x80001000u);  // overlaps the first bytes
    parity_trace_note_write(0x1008, 4, 0);            // just past
    parity_trace_note_write(0x0FFC, 4, 0);            // just before
    EXPECT_EQ(parity_trace_write_count(), n + 1);
    parity_trace_disarm();
}

}  // namespace

TEST(LastRunReport, EscapesTheReasonAndStaysWellFormed) {
    InTempFolder here("report_escape");
    // With no CPU registered, the report's cpu field is null and the jal_target peek has length 0.
    debug_server_set_cpu(nullptr);
    psx_crash_trace_set_exit_origin("menu_quit");
    psx_crash_trace_set_exit_origin(nullptr);  // ignored
    psx_crash_trace_note_settings(1, 2, true);
    psx_unknown_dispatch_record(0x80012345u, 0x00012345u, 0x80010000u, 1, 2);
    const auto utc_now = [] {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &tm);
        return std::string(text);
    };
    // The stamp is compared to the minute; taking the time on both sides of the dump allows for
    // the minute turning over in between.
    const std::string before = utc_now();
    psx_crash_trace_dump("bad \"quote\" and \\ back\nslash");
    const std::string after = utc_now();
    const std::vector<std::string> v =
        report_values(kReport, {"reason", "exit_origin", "cpu", "start_refused", "settings.boot_keys_ignored",
                                "settings.notice", "ram_peeks.jal_target.len", "unknown_dispatch_tail.entries.0.addr",
                                "timestamp"});
    ASSERT_EQ(v.size(), 9u);
    // The newline is dropped, joining "back" and "slash", while the quotes and the backslash
    // survive the round trip through JSON.
    EXPECT_EQ(v[0], "\"bad \\\"quote\\\" and \\\\ backslash\"");
    EXPECT_EQ(v[1], "\"menu_quit\"");
    EXPECT_EQ(v[2], "null");
    EXPECT_EQ(v[3], "null");
    EXPECT_EQ(v[4], "1");
    EXPECT_NE(v[5].find("settings_format = 2"), std::string::npos);
    EXPECT_EQ(v[6], "0");
    EXPECT_EQ(v[7], "\"0x80012345\"");
    const std::string& stamp = v[8];
    EXPECT_EQ(stamp.size(), 22u) << stamp;  // "YYYY-MM-DDTHH:MM:SSZ" in quotation marks
    EXPECT_EQ(stamp[20], 'Z');
    EXPECT_TRUE(stamp.substr(1, 16) == before || stamp.substr(1, 16) == after) << stamp << " " << before;
    // The temporary file is gone.
    EXPECT_FALSE(std::ifstream(std::string(kReport) + "." + std::to_string(getpid()) + ".tmp").good());

    // An empty reason, and a report with a registered CPU.
    static CPUState cpu{};
    cpu.pc = 0x80010000u;
    cpu.gpr[31] = 0x80010010u;
    debug_server_set_cpu(&cpu);
    size_t length = 0;
    const std::string text = crash_report_build("", &length);
    EXPECT_EQ(text.size(), length);
    EXPECT_NE(text.find("\"reason\": \"(unknown)\""), std::string::npos);
    EXPECT_NE(text.find("\"pc\": \"0x80010000\""), std::string::npos);
    debug_server_set_cpu(nullptr);
}

TEST(LastRunReport, CrashSignalWritesTheReportAndEndsByTheSignal) {
    InTempFolder here("report_crash");
    // The handlers are installed in the child alone. Writing the report must not swallow the
    // signal: the process still has to die by it, so its parent sees the real cause.
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(report_values(kReport, {"reason"}), std::vector<std::string>{"\"signal_11\""});
    // Removed so that the next read can only find the second child's report.
    std::remove(kReport);
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(report_values(kReport, {"reason"}), std::vector<std::string>{"\"signal_6\""});
}

TEST(LastRunReport, SoftExitSignalsOnlyNoteTheRequestAndASecondEndsAtOnce) {
    InTempFolder here("report_soft");
    // The handler returns: the frame work ends the run on the main thread.
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            raise(SIGTERM);
            if (psx_soft_exit_requested() != SIGTERM) std::_Exit(3);
            psx_crash_trace_set_exit_origin(psx_soft_exit_origin(SIGTERM));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // std::exit runs the exit handler, which writes the report with the reason "atexit" and the
    // origin set just before.
    EXPECT_EQ(report_values(kReport, {"reason", "exit_origin"}),
              (std::vector<std::string>{"\"atexit\"", "\"signal_sigterm\""}));
    // The first SIGINT returns; the second must kill the process. Status 3 would show that it
    // returned as well.
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            raise(SIGINT);
            raise(SIGINT);
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST(LastRunReport, FatalHaltKeepsItsReport) {
    InTempFolder here("report_fatal");
    // The exit handler keeps the fatal halt's report.
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            psx_fatal_halt("DMA channel 2 ran off RAM");
        },
        ::testing::ExitedWithCode(1), "FATAL: DMA channel 2 ran off RAM");
    // Had the exit handler written over the report, the reason would read "atexit", as in the soft
    // exit test.
    EXPECT_EQ(report_values(kReport, {"reason"}), std::vector<std::string>{"\"DMA channel 2 ran off RAM\""});
}
