// The interpreted BIOS backend: dispatch contracts, kernel call vectors and
// the cycle charges of interpreted code.
#include <gtest/gtest.h>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/bios/tty.h"
#include "core/bus/dirty_ram.h"
#include "core/interp_fixture.h"
#include "native/bios_interp_backend.h"

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kCode;
using fennrel_test::kData;
using fennrel_test::kEnd;

namespace {

class BackendTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        std::vector<uint8_t> image(PSX_BIOS_IMAGE_BYTES, 0);
        backend = psx_bios_interp_backend_for_image(image.data(), image.size());
        ASSERT_NE(backend, nullptr);
        ASSERT_EQ(psx_bios_register(backend), 1);
        ASSERT_EQ(psx_bios_activate(backend), 1);
        psx_guest_tty_reset();
        // A kernel call vector at 0xA0 that just returns.
        put(0x800000A0u, {jr(ra), nop()});
        put(0x800000B0u, {jr(ra), nop()});
    }
    std::string tty() {
        std::string s(256, '\0');
        s.resize(psx_guest_tty_snapshot(s.data(), s.size(), nullptr));
        return s;
    }
    const PsxBiosBackend* backend = nullptr;
};

int g_backend_hook_calls = 0;
int hook_handles_b0(CPUState* cpu, uint32_t vector) {
    ++g_backend_hook_calls;
    if (vector != 0xB0u) return 0;
    cpu->gpr[2] = 0x1234;
    return 1;
}

}  // namespace

TEST_F(BackendTest, DispatchCallReturnsAtTheReturnAddressWithPcZero) {
    put(kCode, {addiu(v0, zero, 42), jr(ra), nop()});
    cpu.pc = 0;
    psx_dispatch_call(&cpu, kCode, 0x80017000u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[v0], 42u);
    EXPECT_EQ(cpu.gpr[ra], 0x80017000u);
}

TEST_F(BackendTest, DispatchRunsUntilAddressZero) {
    put(kCode, {addiu(v0, zero, 7), jr(zero), addiu(v1, zero, 8)});
    psx_dispatch(&cpu, kCode);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[v0], 7u);
    EXPECT_EQ(cpu.gpr[v1], 8u);  // the delay slot ran
}

TEST_F(BackendTest, CharacterOutputAtTheKernelVectorsReachesTheTty) {
    // putchar through A0h:3Ch and B0h:3Dh; other functions print nothing; a
    // character still in flight from a load in the jump's slot is seen.
    psx_write_word(kData, 'Z');
    put(kCode, {addiu(t1, zero, 0x3C), addiu(a0, zero, 'O'), jal(0xA0), nop(),
                addiu(t1, zero, 0x3D), addiu(a0, zero, 'K'), jal(0xB0), nop(),
                addiu(t1, zero, 0x3E), addiu(a0, zero, '!'), jal(0xA0), nop(),
                addiu(t1, zero, 0x3C), lui(t2, kData >> 16), jal(0xA0), lw(a0, 0, t2),
                jr(zero), nop()});
    psx_dispatch(&cpu, kCode);
    EXPECT_EQ(tty(), "OKZ");
}

TEST_F(BackendTest, TheBiosCallHookComesFirst) {
    g_psx_bios_hle_hook = hook_handles_b0;
    g_backend_hook_calls = 0;
    put(0x800000B0u, {addiu(v0, zero, 99), jr(ra), nop()});
    put(kCode, {addiu(t1, zero, 0x3D), addiu(a0, zero, 'x'), jal(0xB0), nop(), jr(zero), nop()});
    psx_dispatch(&cpu, kCode);
    g_psx_bios_hle_hook = nullptr;
    EXPECT_EQ(g_backend_hook_calls, 1);
    EXPECT_EQ(cpu.gpr[v0], 0x1234u);  // the kernel's own code did not run
    EXPECT_EQ(tty(), "");
}

// A kernel call the hook serves, made as a call whose return address lies
// in RAM loaded at run time (a dirty page): the call ends at its return
// address; the code there is its caller's, which runs after the call (before,
// the call's own run went on into it, so a native caller's loop stopped
// short).
TEST_F(BackendTest, AKernelCallServedByTheHookEndsAtItsReturnAddressInLoadedCode) {
    g_psx_bios_hle_hook = hook_handles_b0;
    const uint32_t ret = kCode + 0x10000u;
    put(ret, {addiu(v0, v0, 1), jr(zero), nop()});
    dirty_ram_mark_executable_range(ret & 0x1FFFFFFFu, 12);
    cpu.gpr[t1] = 0x3D;
    cpu.pc = 0;
    psx_dispatch_call(&cpu, 0xB0u, ret);
    g_psx_bios_hle_hook = nullptr;
    const uint32_t none[1] = {0};
    dirty_ram_set_bitmap_words(none, 1);
    EXPECT_EQ(cpu.gpr[v0], 0x1234u);  // the caller's code at the return address did not run
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(BackendTest, AnInstructionTheInterpreterCannotRunHalts) {
    put(kCode, {nop(), 0xFC000000u});
    EXPECT_EXIT(psx_dispatch(&cpu, kCode), testing::ExitedWithCode(1),
                "interpreter: cannot execute primary opcode at PC=0x80010004 \\(word 0xFC000000\\)");
}

TEST_F(BackendTest, CycleChargesFollowTheTimingModel) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code;  // followed by J and its slot
        uint64_t cycles;
    };
    const Case cases[] = {
        {"one cycle per ALU instruction", {addiu(t0, zero, 1), addiu(t1, zero, 2), addu(t2, t0, t1)}, 3 + 2},
        // LW: base 1 + latency 7 (no load pending before it); the five
        // instructions after the first independent one run in its latency.
        {"a RAM load overlaps independent work",
         {lw(t0, 0, a0), addiu(t1, zero, 1), addiu(t1, zero, 2), addiu(t1, zero, 3), addiu(t1, zero, 4),
          addiu(t1, zero, 5), addiu(t1, zero, 6)},
         8 + 1 + 0 + 2},
        {"a use of the loaded register ends the overlap",
         {lw(t0, 0, a0), addiu(t1, zero, 1), addu(t2, t0, zero), addiu(t1, zero, 3), addiu(t1, zero, 4),
          addiu(t1, zero, 5), addiu(t1, zero, 6)},
         8 + 1 + 0 + 4 + 2},
        {"a load right after a load charges 5", {lw(t0, 0, a0), lw(t1, 4, a0), addu(t2, t0, t1), addu(t3, t1, t0)},
         8 + 6 + 1 + 0 + 2},
    };
    auto cycles_of_run = [&]() {
        psx_cyc_batch_flush();
        const uint64_t before = psx_get_cycle_count();
        EXPECT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kEnd);
        return psx_get_cycle_count() - before;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t at = kCode;
        for (uint32_t w : c.code) at = put(at, {w});
        put(at, {j(kEnd), nop()});

        // Instruction-cache model off: the base and load charges alone.
        psx_cpu_state_init(&cpu);
        g_psx_icache_active = 0;
        cpu.gpr[a0] = kData;
        EXPECT_EQ(cycles_of_run(), c.cycles);

        // Model on: a cold run pays its line fills, a warm run only the above.
        psx_cpu_state_init(&cpu);
        g_psx_icache_active = 1;
        cpu.gpr[a0] = kData;
        EXPECT_GT(cycles_of_run(), c.cycles);
        cpu.load_reg = 32;
        cpu.stall_reg = 0;
        std::memset(cpu.stall, 0, sizeof cpu.stall);
        EXPECT_EQ(cycles_of_run(), c.cycles);
    }
}
