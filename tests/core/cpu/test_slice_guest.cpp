// Precise slices and load-store shadow replay on our own guest program
// (guest/programs/slicetest.c) booted from the open boot ROM. The program's
// host_* calls are answered here through the function-override hook, as
// compiled code would run them: host_slice runs a block as a precise slice,
// host_shadow records a run of a routine, replays it and compares.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/bus/dirty_ram.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/elf_symbols.h"
#include "guest_run.h"
#include "mods/mod_runtime_services.h"

namespace {

struct SliceRun {
    uint32_t pc, reason, iterations;
};
struct ShadowRun {
    int recorded = 0, replayed = 0;
    uint32_t ops = 0, replay_ops = 0, mismatch = 0;
    bool registers_equal = false;
    std::vector<LsTraceEntry> trace;
};
std::map<std::string, uint32_t> g_sym;
std::vector<SliceRun> g_slices;
ShadowRun g_shadow;

// host_shadow(fn, table, n): the recorded run stands for the native run;
// the replay runs the same code from the same registers on the interpreter
// with the trace fed back.
void shadow(CPUState* cpu) {
    const uint32_t fn = cpu->gpr[4], ret = cpu->gpr[31];
    CPUState start = *cpu;
    start.gpr[4] = cpu->gpr[5];
    start.gpr[5] = cpu->gpr[6];
    CPUState run = start;
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_interp_run(&run, fn, ret, nullptr);
    g_shadow.recorded = ls_shadow_record_end(&g_shadow.ops, nullptr);
    for (uint32_t i = 0; i < g_shadow.ops; ++i) g_shadow.trace.push_back(*ls_trace_entry(i));

    CPUState replay = start;
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    uint32_t pc = fn;
    for (int n = 0; n < 10000 && pc != ret && !g_interp_abort; ++n) {
        g_ls_replay_pc = pc;
        uint32_t next = pc + 4;
        pc = exec_one(&replay, pc, &next) ? replay.pc : next;
    }
    g_shadow.replayed = ls_shadow_replay_end(&g_shadow.replay_ops, &g_shadow.mismatch, nullptr, nullptr, nullptr,
                                             nullptr);
    g_shadow.registers_equal = std::memcmp(replay.gpr, run.gpr, sizeof run.gpr) == 0 && replay.hi == run.hi &&
                               replay.lo == run.lo && pc == ret;
    std::memcpy(cpu->gpr, run.gpr, sizeof run.gpr);
    cpu->gpr[31] = ret;
    cpu->gpr[29] = start.gpr[29];
}

int host_hook(CPUState* cpu, uint32_t phys) {
    switch (fetch_word(phys)) {
    case 0x3C00FE11u: {  // host_slice(block, data)
        const uint32_t block = cpu->gpr[4], ra = cpu->gpr[31];
        cpu->gpr[4] = cpu->gpr[5];
        EXPECT_EQ(psx_slice_block_impl(cpu, block, 8, 1), 1);
        g_slices.push_back({g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter});
        cpu->gpr[2] = cpu->pc;
        cpu->gpr[31] = ra;
        cpu->delay_reg = 0;  // what the spinning loop left in flight stays there
        cpu->pc = 0;
        return 1;
    }
    case 0x3C00FE12u:
        shadow(cpu);
        cpu->pc = 0;
        return 1;
    default:
        return 0;
    }
}

// The whole program is interpreted dirty code, so its calls reach the hook.
void prepare() {
    dirty_ram_mark_executable_range(g_sym["__text_start"], g_sym["_end"] - g_sym["__text_start"]);
    g_psx_func_override_hook = host_hook;
    g_psx_precise_slice = 1;
}

// The program's host hook and the slice switch go with the case.
class SliceGuest : public ::testing::Test {
protected:
    void SetUp() override { saved_switch_ = g_psx_precise_slice; }
    void TearDown() override {
        g_psx_func_override_hook = nullptr;
        g_psx_precise_slice = saved_switch_;
    }
    uint32_t saved_switch_ = 0;
};

TEST_F(SliceGuest, SliceBoundariesAndShadowReplay) {
    const std::string rom = guest_run::rom_path("slicetest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    g_sym = fennrel_test::elf_symbols((std::filesystem::path(FENNREL_GUEST_DIR) / "slicetest.elf").string());
    const guest_run::Result r = guest_run::boot_and_run(rom, prepare);
    EXPECT_NE(r.tty.find("slice stop slice_join\nslice stop slice_spin\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=2 failed=0"), std::string::npos) << r.tty;

    // A slice stops at the first dispatchable PC after a branch, with no
    // load in flight; a loop that always leaves one runs to the cap.
    ASSERT_EQ(g_slices.size(), 2u);
    EXPECT_EQ(g_slices[0].pc, g_sym["slice_join"]);
    EXPECT_EQ(g_slices[0].reason, 1u);
    EXPECT_EQ(g_slices[1].reason, 4u);
    EXPECT_EQ(g_slices[1].iterations, uint32_t(PSX_PRECISE_MAX_ITERATIONS));
    EXPECT_GE(g_slice_fired, 2u);

    // 16 turns of four loads (LW, LH, LWL, LWR) and three stores.
    EXPECT_EQ(g_shadow.recorded, 1);
    EXPECT_EQ(g_shadow.ops, 16u * 7u);
    ASSERT_EQ(g_shadow.trace.size(), 16u * 7u);
    EXPECT_EQ(g_shadow.trace[0].kind, 0);
    EXPECT_EQ(g_shadow.trace[0].width, 4);
    EXPECT_EQ(g_shadow.trace[2].kind, 1);  // the SW of the running sum
    EXPECT_EQ(g_shadow.replayed, 1);
    EXPECT_EQ(g_shadow.replay_ops, g_shadow.ops);
    EXPECT_EQ(g_shadow.mismatch, 0u);
    EXPECT_TRUE(g_shadow.registers_equal);
}

}  // namespace
