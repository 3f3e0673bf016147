// The dirty-RAM dispatch on our own guest program (guest/programs/
// dispatchtest.*) booted from the open boot ROM: the whole program is marked
// dirty except its "compiled" pages, so every interpreted call, call into
// compiled code and call back goes through dirty_ram_dispatch and the
// call/return contract. The program's host_* calls are answered here,
// through the function-override hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/dispatch/callret.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/bus/dirty_ram.h"
#include "core/diag/fntrace.h"
#include "core/cpu/interpreter.h"
#include "core/elf_symbols.h"
#include "debug/bios_phase.h"
#include "debug/interp_report.h"
#include "guest_run.h"
#include "mods/mod_runtime_services.h"

namespace {

constexpr const char* kProgram = "dispatchtest";

struct Runner {
    std::map<std::string, uint32_t> sym;
    std::map<uint32_t, uint32_t> params;  // host_param(n) answers
    uint32_t probe_depth = 0;
    int probes = 0;
};
Runner g_run;
CPUState& g_cpu = guest_run::machine_cpu();

uint32_t sym(const char* name) {
    auto it = g_run.sym.find(name);
    EXPECT_NE(it, g_run.sym.end()) << name;
    return it == g_run.sym.end() ? 0 : it->second;
}

// host_param / host_longjmp / host_probe, recognised by their marker words.
int dispatch_host_hook(CPUState* cpu, uint32_t phys) {
    switch (fetch_word(phys)) {
    case 0x3C00FE01u:
        cpu->gpr[2] = g_run.params.count(cpu->gpr[4]) ? g_run.params[cpu->gpr[4]] : 0;
        return 1;
    case 0x3C00FE02u:
        cpu->gpr[29] = cpu->gpr[4];
        cpu->gpr[31] = cpu->gpr[5];
        cpu->gpr[2] = cpu->gpr[6];
        return 1;
    case 0x3C00FE03u:
        g_run.probe_depth = g_psx_dispatch_depth;
        ++g_run.probes;
        cpu->gpr[2] = 0x5A;
        return 1;
    default:
        return 0;
    }
}

void (*s_before_run)() = nullptr;

// Everything but the program's compiled pages is dirty, and the test's hook
// stands in for code that runs a callee natively.
void dispatch_prepare() {
    const uint32_t text = sym("__text_start"), cp0 = sym("cp_start"), cp1 = sym("cp_end"), end = sym("_end");
    dirty_ram_mark_executable_range(text, cp0 - text);
    dirty_ram_mark_executable_range(cp1, end - cp1);
    g_psx_func_override_hook = dispatch_host_hook;
    if (s_before_run) s_before_run();
}

// Boots the program as prepared above. `before_run` runs after the machine is
// set up, before the reset vector.
guest_run::Result run_program(void (*before_run)() = nullptr) {
    g_run.sym = fennrel_test::elf_symbols((std::filesystem::path(FENNREL_GUEST_DIR) / "dispatchtest.elf").string());
    s_before_run = before_run;
    g_run.probes = 0;
    g_run.probe_depth = 0;
    const guest_run::Result r = guest_run::boot_and_run(guest_run::rom_path(kProgram), dispatch_prepare);
    g_run.params.clear();  // each case gives its own answers
    return r;
}

#define NEED_PROGRAM() SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path(kProgram))

// The program's host hook and call window go with each case.
class DirtyDispatchGuest : public ::testing::Test {
protected:
    void TearDown() override {
        g_psx_func_override_hook = nullptr;
        callret_set_window(0, 0);
    }
};

}  // namespace

TEST_F(DirtyDispatchGuest, RunsWithAllCodeDirty) {
    NEED_PROGRAM();
    const auto r = run_program([] { callret_set_window(sym("__text_start"), sym("_end")); });
    EXPECT_NE(r.tty.find("DONE passed=5 failed=0"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_first, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
    EXPECT_EQ(g_exec_phase, 0u);
    EXPECT_EQ(g_dirty_interp_active, 0u);
    // The program's entry came in through the dispatch once; the function
    // that compiled code calls back, every time.
    DirtyPcEntry e{};
    ASSERT_TRUE(dirty_ram_pc_table_lookup(sym("_start"), &e));
    EXPECT_EQ(e.dispatches, 1u);
    EXPECT_GT(e.insns, 0u);
    ASSERT_TRUE(dirty_ram_pc_table_lookup(sym("twice"), &e));
    EXPECT_EQ(e.dispatches, 2u);
    EXPECT_GE(g_dirty_window_dispatches, 3u);
    // The call through a register in main was recorded with its outcome.
    bool seen = false;
    for (uint64_t s = 0; s < g_callret_seq; ++s) {
        PsxCallRetRecord rec{};
        if (callret_get(s, &rec) && rec.target == sym("twice") && rec.call_pc >= sym("main")) {
            seen = true;
            EXPECT_EQ(rec.outcome, 14u);  // an interpreted callee
            EXPECT_EQ(rec.done, 1u);
            EXPECT_EQ(rec.pc_after, sym("twice"));
            EXPECT_EQ(rec.ra_after, rec.call_pc + 8);
        }
    }
    EXPECT_TRUE(seen);
}

// The report walks read only the stretches of the interpreted-PC table that
// its in-use map marks: after a run every entry taken lies in one, and the
// walks that skip the rest see what a walk of every entry sees.
TEST_F(DirtyDispatchGuest, TableWalksSkipOnlyStretchesWithoutEntries) {
    NEED_PROGRAM();
    const auto r = run_program([] { callret_set_window(sym("__text_start"), sym("_end")); });
    ASSERT_NE(r.tty.find("DONE passed=5 failed=0"), std::string::npos) << r.tty;
    uint32_t n = 0;
    const DirtyPcEntry* table = dirty_ram_pc_table_entries(&n);
    const uint64_t* chunks = dirty_ram_pc_table_chunks();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(chunks, nullptr);
    ASSERT_EQ(n, uint32_t(DIRTY_PC_TABLE_SIZE));
    uint32_t taken = 0, marked = 0, walked = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = i / DIRTY_PC_TABLE_CHUNK;
        const bool in_use = (chunks[c / 64] >> (c % 64)) & 1u;
        if (i % DIRTY_PC_TABLE_CHUNK == 0 && in_use) ++marked;
        if (table[i].pc == 0) continue;
        ++taken;
        EXPECT_TRUE(in_use) << "entry " << i << " (pc 0x" << std::hex << table[i].pc << ") in an unmarked stretch";
    }
    for (uint32_t i = dirty_pc_table_next(chunks, 0, n); i < n; i = dirty_pc_table_next(chunks, i + 1, n))
        walked += table[i].pc != 0;
    EXPECT_GT(taken, 2u);
    EXPECT_EQ(walked, taken);
    EXPECT_LE(marked, taken);
    BiosPhaseCounts all{}, skipping{};
    bios_phase_count_table(table, n, &all);
    bios_phase_count_table(table, n, &skipping, chunks);
    EXPECT_EQ(std::memcmp(&all, &skipping, sizeof all), 0);
    static InterpReportSnapshot snap;
    interp_report_take_snapshot(&snap);
    EXPECT_EQ(snap.table_chunks, chunks);
    static char with_map[65536], without_map[65536];
    ASSERT_GT(psx_interp_report_json(with_map, int(sizeof with_map), &snap), 0);
    snap.table_chunks = nullptr;
    ASSERT_GT(psx_interp_report_json(without_map, int(sizeof without_map), &snap), 0);
    EXPECT_STREQ(with_map, without_map);
}

// The next index a walk reads, over a map with stretches marked at a word's
// first and last bit, in the middle of the next word and in the last stretch.
TEST(DirtyPcTableWalk, NextIndexSkipsUnmarkedStretchesOnly) {
    constexpr uint32_t C = DIRTY_PC_TABLE_CHUNK, N = DIRTY_PC_TABLE_SIZE;
    uint64_t map[N / C / 64] = {};
    map[0] = 1u | uint64_t(1) << 63;
    map[1] = uint64_t(1) << 5;
    map[N / C / 64 - 1] = uint64_t(1) << 63;
    struct Case {
        uint32_t from, count, expected;
    } cases[] = {
        {0, N, 0},                      // a marked stretch: the index itself
        {C - 1, N, C - 1},              // its last entry
        {C, N, 63 * C},                 // up to the word's last stretch
        {64 * C, N, (64 + 5) * C},      // into the next word
        {(64 + 5) * C + 3, N, (64 + 5) * C + 3},
        {(64 + 6) * C, N, N - C},       // over the empty words to the last stretch
        {N - 1, N, N - 1},
        {N, N, N},                      // the end
        {(64 + 6) * C, 100 * C, 100 * C},  // nothing marked before a shorter end
    };
    for (const Case& c : cases)
        EXPECT_EQ(dirty_pc_table_next(map, c.from, c.count), c.expected) << "from " << c.from << " count " << c.count;
    // No map: every index.
    EXPECT_EQ(dirty_pc_table_next(nullptr, 7, 10), 7u);
    EXPECT_EQ(dirty_pc_table_next(nullptr, 10, 10), 10u);
}

TEST_F(DirtyDispatchGuest, RunsWithNothingDirty) {
    NEED_PROGRAM();
    // Through the executable: no dirty pages, no hooks; the host parts skip.
    const auto lines = guest_run::fennrel_tty_lines(guest_run::bios_args(guest_run::rom_path(kProgram)));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "DONE passed=5 failed=0");
}

TEST_F(DirtyDispatchGuest, BailsAreResolvedByTheMatchingFrame) {
    NEED_PROGRAM();
    g_run.params = {{1, 1}};
    const auto r = run_program();
    EXPECT_NE(r.tty.find("DONE passed=9 failed=0"), std::string::npos) << r.tty;
    EXPECT_EQ(g_psx_bail_first, 2u);
    EXPECT_EQ(g_psx_bail_resolved, 2u);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    // The first bail: the JAL in victim() expected to come back after itself
    // with its own SP, and went to cp_call's return point with cp_call's SP.
    PsxBailFirst first{};
    ASSERT_TRUE(psx_bail_first_record(&first));
    EXPECT_EQ(first.wild_pc, sym("cp_call_resume"));
    EXPECT_EQ(first.guest_sp, psx_read_word(sym("cp_jb_sp")));
    EXPECT_EQ(fetch_word(first.site_ra - 8), (0x03u << 26) | ((sym("host_longjmp") >> 2) & 0x03FFFFFFu));
    EXPECT_LT(first.site_sp, first.guest_sp);
    uint32_t distinct = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, &count, &distinct);
    EXPECT_EQ(distinct, 2u);
    EXPECT_EQ(count, 1u);
}

namespace {
void limit_40() { setenv("PSX_RECURSION_LIMIT", "40", 1); }
}  // namespace

TEST_F(DirtyDispatchGuest, RecursionDepthAtTheLimitRuns) {
    NEED_PROGRAM();
    // Each level of rec() is one more host frame: dirty code calls compiled
    // code, which calls dirty code again.
    g_run.params = {{2, 39}};
    const auto r = run_program(limit_40);
    EXPECT_EQ(dirty_ram_recursion_limit(), 40u);
    EXPECT_NE(r.tty.find("PASS recursion"), std::string::npos) << r.tty;
    EXPECT_EQ(g_run.probes, 1);
    EXPECT_EQ(g_run.probe_depth, 40u);  // the depth the innermost dispatch saw
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
}

TEST_F(DirtyDispatchGuest, RecursionDepthOneAboveTheLimitHalts) {
    NEED_PROGRAM();
    g_run.params = {{2, 40}};
    EXPECT_EXIT(run_program(limit_40), testing::ExitedWithCode(1),
                "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call \\(see dispatch_depth \\+ dirty_block "
                "cycle for the recursing PC\\)");
}

TEST_F(DirtyDispatchGuest, GameStartIsMarkedOnceAtTheFirstDispatchOfTheEntry) {
    NEED_PROGRAM();
    g_run.params = {{3, 1}};
    const auto r = run_program([] { fntrace_set_game_range(sym("game_entry")); });
    EXPECT_NE(r.tty.find("PASS game entry ran twice"), std::string::npos) << r.tty;
    EXPECT_TRUE(fntrace_is_game_started());
    // Low RAM is captured when the start is marked: the program changes it
    // between the two entries.
    uint8_t low[16];
    ASSERT_TRUE(memory_low_ram_at_entry(low));
    EXPECT_EQ(uint32_t(low[0]) | uint32_t(low[1]) << 8 | uint32_t(low[2]) << 16 | uint32_t(low[3]) << 24,
              0x11111111u);
}

TEST_F(DirtyDispatchGuest, SpansCallOutOnlyThroughJalAndJalr) {
    NEED_PROGRAM();
    run_program();
    DirtySpanFailure f{};
    // A JAL call out runs the callee through the backend and comes back.
    g_cpu.gpr[2] = 0;
    EXPECT_EQ(dirty_ram_run_span(&g_cpu, sym("span_call"), sym("span_call_end"), 1000), 1);
    EXPECT_EQ(g_cpu.gpr[2], 7u);
    uint32_t s0 = 1, s1 = 1;
    dirty_ram_span_get(&s0, &s1);
    EXPECT_EQ(s0 | s1, 0u);

    struct Case {
        const char* name;
        uint32_t start, end;
        uint64_t budget;
        uint32_t ra;
        uint32_t reason;
    };
    const uint32_t jump = sym("span_jump"), loop = sym("span_loop");
    const Case cases[] = {
        {"plain jump out", jump, sym("span_jump_end"), 1000, jump + 8, DIRTY_SPAN_LEFT},
        {"endless loop", loop, sym("span_loop_end"), 100, 0, DIRTY_SPAN_BUDGET},
        {"empty", jump, jump, 1000, 0, DIRTY_SPAN_BAD_ARGS},
        {"backwards", loop, jump, 1000, 0, DIRTY_SPAN_BAD_ARGS},
        {"misaligned", jump + 2, loop, 1000, 0, DIRTY_SPAN_BAD_ARGS},
        {"two segments", jump, (loop & 0x1FFFFFFFu) | 0xA0000000u, 1000, 0, DIRTY_SPAN_BAD_ARGS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_cpu.gpr[31] = c.ra;
        EXPECT_EQ(dirty_ram_run_span(&g_cpu, c.start, c.end, c.budget), 0);
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, c.reason);
        dirty_ram_span_get(&s0, &s1);
        EXPECT_EQ(s0 | s1, 0u);
    }
    dirty_ram_span_last_failure(&f);
    // The plain jump left for cp_add1; the loop ran past its budget.
    EXPECT_EQ(dirty_ram_run_span(&g_cpu, jump, sym("span_jump_end"), 1000), 0);
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.pc, sym("cp_add1"));
    EXPECT_EQ(dirty_ram_run_span(&g_cpu, loop, sym("span_loop_end"), 100), 0);
    dirty_ram_span_last_failure(&f);
    EXPECT_GT(f.insns, 100u);
    EXPECT_LT(f.insns, 200u);
    // A span already active stays as it is.
    dirty_ram_span_set(0x10000u, 0x10010u);
    EXPECT_EQ(dirty_ram_run_span(&g_cpu, sym("span_call"), sym("span_call_end"), 1000), 0);
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, uint32_t(DIRTY_SPAN_BAD_ARGS));
    dirty_ram_span_get(&s0, &s1);
    EXPECT_EQ(s0, 0x10000u);
    EXPECT_EQ(s1, 0x10010u);
}

// Other guest programs with their whole image marked dirty: everything they
// do (kernel calls, exceptions, interrupt handlers, timers, DMA) now runs
// through the dirty-RAM dispatch and must come out the same.
namespace {

struct DirtyProgram {
    const char* name;
    const char* expect;  // text the TTY must hold
    uint32_t v0;
};

std::string g_dirty_program;

void mark_program_dirty() {
    const auto s = fennrel_test::elf_symbols(
        (std::filesystem::path(FENNREL_GUEST_DIR) / (g_dirty_program + ".elf")).string());
    const uint32_t text = s.at("__text_start"), end = s.at("_end");
    dirty_ram_mark_executable_range(text, end - text);
}

class DirtyPrograms : public testing::TestWithParam<DirtyProgram> {};

}  // namespace

TEST_P(DirtyPrograms, RunAsTheyDoWhenCompiled) {
    const DirtyProgram& c = GetParam();
    SKIP_WITHOUT_GUEST_ROM(guest_run::rom_path(c.name));
    g_dirty_program = c.name;
    const guest_run::Result r = guest_run::boot_and_run(guest_run::rom_path(c.name), mark_program_dirty);
    EXPECT_NE(r.tty.find(c.expect), std::string::npos) << r.tty;
    EXPECT_EQ(r.tty.find("FAIL"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, c.v0);
    EXPECT_GT(g_dirty_window_dispatches, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DirtyPrograms,
    testing::Values(DirtyProgram{"cputest", "DONE passed=92 failed=0\n", 0},
                    DirtyProgram{"kerneltest", "DONE passed=28 failed=0\n", 0},
                    DirtyProgram{"libtest", "DONE passed=15 failed=0\n", 0},
                    DirtyProgram{"demo", "demo done\n", 0},
                    DirtyProgram{"timertest", "DONE passed=36 failed=0\n", 0},
                    DirtyProgram{"dmatest", "DONE passed=31 failed=0\n", 0},
                    DirtyProgram{"swirqtest", "DONE passed=44 failed=0\n", 0},
                    DirtyProgram{"vblanktest", " other 0", 0},
                    DirtyProgram{"unhandled", "kernel: unhandled address error on load cause=00000010",
                                 0xFFFFFFFFu}),
    [](const testing::TestParamInfo<DirtyProgram>& i) { return std::string(i.param.name); });
