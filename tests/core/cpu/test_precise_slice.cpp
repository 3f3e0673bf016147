// Precise slices, the interpreter checkpoint section and the load-store
// shadow on hand-assembled code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/irq/vblank.h"
#include "core/irq_fixture.h"
#include "core/le_bytes.h"

using namespace mips;
using fennrel_test::IrqTest;
using fennrel_test::kCode;
using fennrel_test::kData;

namespace {

class Slice : public IrqTest {
protected:
    void SetUp() override {
        IrqTest::SetUp();
        saved_switch_ = g_psx_precise_slice;
        g_psx_precise_slice = 1;
        // The counters run for the whole process; each case counts from zero.
        g_slice_fired = 0;
        g_slice_irq_taken = 0;
        // A short block: two ALU steps and a branch to a join.
        put(kCode, {addiu(t0, zero, 1), addiu(t1, t0, 2), beq(zero, zero, 2), addu(v0, t0, t1), nop(),
                    addu(v0, v0, v0), jr(ra), nop()});
    }
    void TearDown() override {
        g_psx_precise_slice = saved_switch_;
        IrqTest::TearDown();
    }
    uint32_t saved_switch_ = 0;
};

TEST_F(Slice, OffWithoutTheSwitch) {
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 0xFFFFFFF, 1), 0);
    EXPECT_EQ(g_slice_fired, 0u);
}

TEST_F(Slice, ABlockReachingTheNextEventIsSliced) {
    i_mask = 1;  // the vertical blank is the next event
    const uint32_t deadline = cycles_to_next_event();
    ASSERT_GT(deadline, 100u);
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 8, 0), 0);  // far from any event
    EXPECT_EQ(g_slice_probe_deadline, deadline);
    EXPECT_EQ(g_slice_probe_bound, 8u);
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, deadline, 0), 1);
    EXPECT_EQ(cpu.pc, kCode + 20);  // the first clean boundary after the branch
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(cpu.gpr[v0], 4u);
    EXPECT_EQ(g_slice_fired, 1u);
}

TEST_F(Slice, AnInterruptWaitingIsDeliveredAtTheFirstBoundary) {
    cpu.cop0[PSX_COP0_SR] = 0x401;
    vblank_pending();
    cpu.gpr[v0] = 0x1111;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 1, 0), 1);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(seen_epc(), kCode);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    // The slice ends right after the delivery, back at the block.
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(cpu.pc, kCode);
    EXPECT_EQ(cpu.gpr[v0], 0x1111u);
}

TEST_F(Slice, CheckpointSection) {
    using psx_le::put32;
    struct Case {
        const char* name;
        uint32_t words[9];
        bool ok;
    };
    const Case cases[] = {
        {"inactive", {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"in a delay slot", {1, kCode + 4, 1, kCode + 0x40, 1, 0, 0, 0, 0}, true},
        {"misaligned target", {1, kCode + 4, 1, kCode + 0x42, 1, 0, 0, 0, 0}, false},
        {"inactive with a PC", {0, kCode, 0, 0, 0, 0, 0, 0, 0}, false},
        {"flag of 2", {1, kCode, 2, 0, 0, 0, 0, 0, 0}, false},
        {"legacy slot", {0, 0, 0, 0, 0, 31, 5, 1, 1}, true},
        {"legacy register 32", {0, 0, 0, 0, 0, 32, 5, 0, 1}, false},
        {"legacy auxiliary without active", {0, 0, 0, 0, 0, 3, 5, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[PSX_CHECKPOINT_SECTION_BYTES];
        for (int i = 0; i < 9; ++i) put32(buf + 4 * i, c.words[i]);
        EXPECT_EQ(dirty_ram_checkpoint_validate(buf, sizeof buf), c.ok ? 1 : 0);
        EXPECT_EQ(dirty_ram_checkpoint_validate(buf, sizeof buf - 1), 0);
        if (!c.ok) continue;
        ASSERT_EQ(dirty_ram_checkpoint_read(buf, sizeof buf), 1);
        EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), int(c.words[0]));
        uint8_t back[PSX_CHECKPOINT_SECTION_BYTES];
        dirty_ram_checkpoint_write(back);
        EXPECT_EQ(std::memcmp(back, buf, sizeof buf), 0);
        dirty_ram_checkpoint_leave();
        dirty_ram_ld_delay_discard();
    }
}

// A snapshot taken at the branch's delay slot resumes there: the slot runs,
// then the branch target.
TEST_F(Slice, ACheckpointInADelaySlotResumesThroughTheSlot) {
    using psx_le::put32;
    put(kCode + 32, {nop()});
    cpu.gpr[ra] = kCode + 32;
    uint8_t buf[PSX_CHECKPOINT_SECTION_BYTES] = {};
    put32(buf, 1);
    put32(buf + 4, kCode + 12);   // the slot of the BEQ at kCode + 8
    put32(buf + 8, 1);
    put32(buf + 12, kCode + 20);  // its target
    put32(buf + 16, 1);
    ASSERT_EQ(dirty_ram_checkpoint_read(buf, sizeof buf), 1);
    cpu.gpr[t0] = 1;
    cpu.gpr[t1] = 3;
    dirty_ram_checkpoint_resume(&cpu);
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);
    EXPECT_EQ(cpu.gpr[v0], 8u);  // the slot's ADDU, then the join's doubling
    EXPECT_EQ(cpu.pc, kCode + 32);
}

class Shadow : public fennrel_test::InterpTest {
protected:
    void TearDown() override {
        ls_shadow_reset();
        InterpTest::TearDown();
    }
    // Records fn's loads and stores as it runs from kCode.
    void record(std::initializer_list<uint32_t> code) {
        put(kCode, code);
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        EXPECT_EQ(ls_shadow_record_begin(), 0);  // one at a time
        uint32_t pc = kCode;
        for (size_t i = 0; i < code.size(); ++i) {
            uint32_t next;
            pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
        }
        uint32_t ops = 0;
        EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 1);
    }
};

TEST_F(Shadow, AReplayedReadElsewhereReportsTheAddress) {
    cpu.gpr[a0] = kData;
    psx_write_word(kData, 0x11);
    psx_write_word(kData + 4, 0x22);
    record({lw(t0, 0, a0), nop(), sw(t0, 8, a0)});
    EXPECT_EQ(ls_trace_ops(), 2u);
    // The replay reads 4 bytes further on.
    cpu.gpr[a0] = kData + 4;
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    uint32_t next;
    g_ls_replay_pc = kCode;
    exec_one(&cpu, kCode, &next);
    uint32_t ops, kind, pc, address, expected, actual;
    EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, &pc, &address, &expected, &actual), 0);
    EXPECT_EQ(kind, uint32_t(LS_MISMATCH_READ));
    EXPECT_EQ(pc, kCode);
    EXPECT_EQ(address, kData + 4);
    EXPECT_EQ(actual, kData);
    EXPECT_EQ(ops, 0u);
}

// Function lockstep: the native run (here: the interpreter with a store
// changed behind its back) against the interpreted replay.
TEST_F(Shadow, AFunctionThatWritesAnotherValueReportsWriteVal) {
    ls_func_set_window(0, 0xFFFFFFFFu);
    cpu.gpr[a0] = kData;
    psx_write_word(kData, 5);
    put(kCode, {lw(t0, 0, a0), nop(), addiu(t0, t0, 1), sw(t0, 4, a0), jr(ra), nop()});
    cpu.gpr[ra] = kCode + 0x100;
    ls_func_enter(kCode, 1);
    ls_at_leader(kCode, &cpu);
    EXPECT_EQ(g_ls_mode, 1u);
    // The "native" run stores 7 where the code stores 6.
    cpu.gpr[t0] = psx_read_word(kData);
    psx_write_word(kData + 4, 7);
    CPUState after = cpu;
    after.gpr[t0] = 7;
    after.pc = kCode + 0x100;
    ls_func_exit(kCode, &after, 1);
    char json[2048];
    ASSERT_GT(ls_get_func_json(json, sizeof json), 0);
    const std::string j = json;
    EXPECT_NE(j.find("\"found\":true,\"kind\":\"write-val\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"interp_expected\":\"0x00000006\",\"compiled_actual\":\"0x00000007\""), std::string::npos)
        << j;
    EXPECT_NE(j.find("\"trace\":[\"R4:"), std::string::npos) << j;
}

// Block lockstep: each block between two leaders is replayed from the state
// at its leader and compared with what the compiled run did.
TEST_F(Shadow, BlockLockstepChecksEachBlockAndKeepsTheFirstDivergence) {
    ls_set_window(0, 0xFFFFFFFFu);
    cpu.gpr[a0] = kData;
    psx_write_word(kData, 5);
    put(kCode, {lw(t0, 0, a0), nop(), addiu(t0, t0, 1), sw(t0, 4, a0)});
    auto block = [&](uint32_t stored) {
        ls_at_leader(kCode, &cpu);
        ASSERT_EQ(g_ls_mode, 1u);
        psx_read_word(kData);  // the compiled block's load and store
        psx_write_word(kData + 4, stored);
    };
    block(6);
    ls_at_leader(kCode + 16, &cpu);  // the next leader closes and checks it
    EXPECT_EQ(ls_blocks_checked(), 1u);
    char json[2048];
    ls_get_diverge_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"found\":false"), std::string::npos) << json;
    block(9);  // (its leader closes the empty block at kCode + 16 first)
    ls_at_leader(kCode + 16, &cpu);
    EXPECT_EQ(ls_blocks_checked(), 3u);
    ls_get_diverge_json(json, sizeof json);
    const std::string j = json;
    EXPECT_NE(j.find("\"found\":true,\"kind\":\"write-val\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"interp_expected\":\"0x00000006\",\"compiled_actual\":\"0x00000009\""),
              std::string::npos)
        << j;
    EXPECT_EQ(g_ls_mode, 0u);  // no further blocks once one diverged
}

}  // namespace
