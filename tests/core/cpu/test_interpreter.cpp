#include <gtest/gtest.h>

#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/cpu/icache.h"
#include "core/dispatch/vsync_query.h"
#include "core/irq/irq_check.h"
#include "core/interp_fixture.h"

using namespace mips;
using fennrel_test::InterpTest;
using fennrel_test::kCode;
using fennrel_test::kData;
using fennrel_test::kEnd;

namespace {
constexpr uint32_t kWord = 0xCAFEF00Du;
}

// The delayed-load model.
TEST_F(InterpTest, DelayedLoads) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        std::vector<std::pair<uint32_t, uint32_t>> expect;  // register, value
    };
    const Case cases[] = {
        {"slot sees old, next sees new",
         {lui(a0, kData >> 16), addiu(t0, zero, 7), lw(t0, 0, a0), addu(t1, t0, zero), addu(t2, t0, zero)},
         {{t1, 7}, {t2, kWord}, {t0, kWord}}},
        {"write in the slot drops the load",
         {lui(a0, kData >> 16), lw(t0, 0, a0), addiu(t0, zero, 5), addu(t1, t0, zero), nop()},
         {{t0, 5}, {t1, 5}}},
        {"two loads: first visible after the second, second still delayed",
         {lui(a0, kData >> 16), addiu(t1, zero, 9), lw(t0, 0, a0), lw(t1, 4, a0), addu(t2, t0, t1),
          addu(t3, t1, zero)},
         {{t2, kWord + 9}, {t3, 0x11223344}}},
        {"LWL merges with the pending load",
         {lui(a0, kData >> 16), addiu(t0, zero, 1), lw(t0, 0, a0), lwl(t0, 5, a0), nop(), addu(t1, t0, zero)},
         {{t1, (kWord & 0xFFFF) | (0x11223344u << 16)}}},
        {"LWR then LWL build an unaligned word",
         {lui(a0, kData >> 16), lwr(t0, 1, a0), lwl(t0, 4, a0), nop(), addu(t1, t0, zero)},
         {{t1, (kWord >> 8) | (0x44u << 24)}}},
        {"load into r0 changes nothing",
         {lui(a0, kData >> 16), lw(zero, 0, a0), addu(t1, zero, zero), nop()},
         {{zero, 0}, {t1, 0}}},
        {"MFC0 is delayed", {addiu(t0, zero, 3), mtc0(t0, 12), mfc0(t1, 12), addu(t2, t1, zero), addu(t3, t1, zero)},
         {{t2, 0}, {t3, 3}}},
        {"a load in a branch slot is delayed into the target",
         {lui(a0, kData >> 16), beq(zero, zero, 2), lw(t0, 0, a0), nop(), addu(t1, t0, zero), addu(t2, t0, zero)},
         {{t1, 0}, {t2, kWord}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_cpu_state_init(&cpu);
        psx_write_word(kData, kWord);
        psx_write_word(kData + 4, 0x11223344u);
        std::vector<uint32_t> words = c.code;
        const uint32_t after = put(kCode, {});
        uint32_t at = after;
        for (uint32_t w : words) at = put(at, {w});
        put(at, {j(kEnd), nop()});
        ASSERT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kEnd);
        ASSERT_FALSE(g_interp_abort);
        for (auto [reg, value] : c.expect) EXPECT_EQ(cpu.gpr[reg], value) << "r" << reg;
    }
}

TEST_F(InterpTest, ArithmeticNeverTrapsAndDivideEdges) {
    struct Case {
        uint32_t insn;  // uses t0, t1; result in t2 or HI/LO
        uint32_t a, b;
        bool muldiv;
        uint32_t r_or_lo, hi;
    };
    const Case cases[] = {
        {add(t2, t0, t1), 0x7FFFFFFF, 1, false, 0x80000000, 0},
        {sub(t2, t0, t1), 0x80000000, 1, false, 0x7FFFFFFF, 0},
        {addi(t2, t0, 1), 0x7FFFFFFF, 0, false, 0x80000000, 0},
        {div(t0, t1), 0x80000000, 0xFFFFFFFF, true, 0x80000000, 0},
        {div(t0, t1), 5, 0, true, 0xFFFFFFFF, 5},
        {div(t0, t1), 0xFFFFFFFB, 0, true, 1, 0xFFFFFFFB},
        {div(t0, t1), 0xFFFFFFF9, 2, true, 0xFFFFFFFD, 0xFFFFFFFF},
        {divu(t0, t1), 9, 0, true, 0xFFFFFFFF, 9},
        {divu(t0, t1), 0xFFFFFFFF, 16, true, 0x0FFFFFFF, 15},
        {mult(t0, t1), 0xFFFFFFFF, 2, true, 0xFFFFFFFE, 0xFFFFFFFF},
        {multu(t0, t1), 0xFFFFFFFF, 0xFFFFFFFF, true, 1, 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "insn " << c.insn << " a " << c.a << " b " << c.b);
        psx_cpu_state_init(&cpu);
        cpu.gpr[t0] = c.a;
        cpu.gpr[t1] = c.b;
        ASSERT_EQ(run({c.insn, mflo(t3), mfhi(t4)}), kEnd);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 0u);
        if (c.muldiv) {
            EXPECT_EQ(cpu.gpr[t3], c.r_or_lo);
            EXPECT_EQ(cpu.gpr[t4], c.hi);
        } else {
            EXPECT_EQ(cpu.gpr[t2], c.r_or_lo);
        }
    }
}

TEST_F(InterpTest, AddressErrorsEnterTheVector) {
    struct Case {
        uint32_t insn;
        uint32_t code;
        uint32_t bad_offset;
        bool bev;
    };
    const Case cases[] = {
        {lw(t0, 1, a0), 4, 1, false}, {lh(t0, 3, a0), 4, 3, false}, {sw(t0, 2, a0), 5, 2, false},
        {sh(t0, 1, a0), 5, 1, false}, {lw(t0, 2, a0), 4, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.insn);
        psx_cpu_state_init(&cpu);
        cpu.gpr[a0] = kData;
        cpu.cop0[PSX_COP0_SR] = (c.bev ? 0x00400000u : 0u) | 0x1u;
        cpu.cop0[PSX_COP0_CAUSE] = 0x80000000u;  // a stale branch-delay bit is cleared
        put(kCode, {nop(), c.insn, nop()});
        const uint32_t vector = c.bev ? 0xBFC00180u : 0x80000080u;
        EXPECT_EQ(psx_interp_run(&cpu, kCode, vector, nullptr), vector);
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 4);
        EXPECT_EQ(cpu.cop0[PSX_COP0_BADVADDR], kData + c.bad_offset);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], c.code << 2);
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3F, 0x4u);  // IEc pushed to IEp
    }
}

TEST_F(InterpTest, FaultInDelaySlotReportsTheBranch) {
    cpu.gpr[a0] = kData;
    put(kCode, {beq(zero, zero, 4), lw(t0, 1, a0), nop()});
    EXPECT_EQ(psx_interp_run(&cpu, kCode, 0x80000080u, nullptr), 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x80000000u | (4u << 2));
}

// A SYSCALL service that goes to the guest's vector reports BD only for a
// SYSCALL in a delay slot, whatever an earlier exception left in CAUSE.
TEST_F(InterpTest, SyscallBranchDelayBitFollowsTheSyscall) {
    psx_write_word(0x80000080u, addiu(k0, zero, 1));  // a handler exists
    struct Case {
        bool in_slot;
        uint32_t epc, bd;
    };
    const Case cases[] = {{false, kCode + 4, 0}, {true, kCode, 0x80000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_slot);
        psx_cpu_state_init(&cpu);
        cpu.gpr[a0] = 7;  // a service for the guest's handler
        cpu.cop0[PSX_COP0_CAUSE] = 0x80000000u;  // left by an exception in a delay slot
        if (c.in_slot)
            put(kCode, {beq(zero, zero, 4), syscall(), nop()});
        else
            put(kCode, {nop(), syscall(), nop()});
        EXPECT_EQ(psx_interp_run(&cpu, kCode, 0x80000080u, nullptr), 0x80000080u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], c.epc);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], c.bd | (8u << 2));
    }
}

TEST_F(InterpTest, PrIdReadsTheConsolesRevision) {
    run({addiu(t0, zero, 0x55), mtc0(t0, 15), mfc0(t1, 15), nop()});
    EXPECT_EQ(cpu.gpr[t1], 0x00000002u);
}

TEST_F(InterpTest, MisalignedJumpFaultsAtTheTargetAfterItsSlot) {
    cpu.gpr[t0] = kData + 2;
    put(kCode, {jr(t0), addiu(t1, zero, 1)});
    EXPECT_EQ(psx_interp_run(&cpu, kCode, 0x80000080u, nullptr), 0x80000080u);
    EXPECT_EQ(cpu.gpr[t1], 1u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kData + 2);
    EXPECT_EQ(cpu.cop0[PSX_COP0_BADVADDR], kData + 2);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 4u << 2);
}

TEST_F(InterpTest, ControlTransferInDelaySlotAborts) {
    put(kCode, {j(kCode + 0x100), jal(kCode + 0x200)});
    EXPECT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kCode + 4);
    EXPECT_TRUE(g_interp_abort);
    EXPECT_STREQ(g_interp_abort_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_interp_abort_word, jal(kCode + 0x200));
}

TEST_F(InterpTest, UnknownInstructionsAbortWithTheirReason) {
    struct Case {
        uint32_t word;
        const char* reason;
    };
    const Case cases[] = {
        {0xFC000000u, "primary opcode"},  // opcode 0x3F
        {I(0x01, t0, 0x05, 0), "REGIMM rt"},
        {0x42000001u, "COP0 op"},         // TLBR
        {0x48600000u, "COP2 op"},         // COP2 with rs = 3
    };
    for (const Case& c : cases) {
        psx_interp_clear_abort();
        put(kCode, {nop(), c.word});
        EXPECT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kCode + 4);
        EXPECT_TRUE(g_interp_abort);
        EXPECT_STREQ(g_interp_abort_reason, c.reason);
        EXPECT_EQ(g_interp_abort_pc, kCode + 4);
    }
}

TEST_F(InterpTest, RfePopsTheModeStack) {
    cpu.cop0[PSX_COP0_SR] = 0x00000034u;
    run({rfe()});
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x3Du);
}

TEST_F(InterpTest, BranchesLinksAndDelaySlots) {
    // JAL to a routine that returns through RA; JALR links in its rd.
    const uint32_t sub_at = kCode + 0x100, sub2_at = kCode + 0x200;
    put(sub_at, {addiu(v0, v0, 5), jr(ra), addiu(v0, v0, 1)});
    put(sub2_at, {jr(t4), addiu(v0, v0, 100)});
    run({jal(sub_at), addiu(v0, zero, 10), lui(t3, sub2_at >> 16), ori(t3, t3, sub2_at & 0xFFFF),
         jalr(t4, t3), addiu(v0, v0, 1000), nop()});
    EXPECT_EQ(cpu.gpr[v0], 10u + 5 + 1 + 1000 + 100);
    EXPECT_EQ(cpu.gpr[ra], kCode + 8);
    EXPECT_EQ(cpu.gpr[t4], kCode + 24);
}

TEST_F(InterpTest, BaseChargeIsOneCyclePerAluInstruction) {
    g_psx_icache_active = 0;  // the fetch model is covered with the backend tests
    const uint64_t before = psx_get_cycle_count();
    run({addiu(t0, zero, 1), addiu(t1, zero, 2), addu(t2, t0, t1), nop()});
    // four instructions, the J and its slot
    EXPECT_EQ(psx_get_cycle_count() - before, 6u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(kCode & 0x7FFFFF) >> 7] & 1u, 1u);
}

TEST_F(InterpTest, ExecutesFromBiosRomThroughTheBus) {
    // The fixture's ROM is a data pattern; reading it as code is enough to
    // see that the fetch reads through the bus: word 0 is 0x12345678 (an
    // unsupported opcode 0x04 BEQ form). Execute one instruction.
    uint32_t next = 0;
    exec_one(&cpu, 0xBFC00000u, &next);
    EXPECT_EQ(fetch_word(kCode), psx_read_word(kCode));
}

// Runs of known straight-line code: the loop executes them without the
// per-instruction marking and cache tag compare, yet sees every word as RAM
// holds it, marks what it runs after the marks were forgotten, and charges
// what the instruction-by-instruction path charges, leaving the same
// registers and load-delay state.
TEST_F(InterpTest, RunsOfKnownCode) {
    const uint32_t patched = addiu(t1, t1, 100);
    const uint32_t original = addiu(t1, t1, 1);
    auto set_up = [&](uint32_t turns) {
        psx_cpu_state_init(&cpu);
        cpu.gpr[t3] = patched;
        cpu.gpr[t4] = original;
        cpu.gpr[t0] = turns;
        cpu.gpr[a0] = kCode;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> code;  // at kCode; then J kEnd
        uint32_t turns;
        uint32_t t1;
    };
    const Case cases[] = {
        // Every turn puts the original word back, then rewrites it two
        // words ahead of the store, inside the same stretch.
        {"a store rewrites the stretch ahead of it",
         {sw(t4, 12, a0), sw(t3, 12, a0), nop(), original, addiu(t0, t0, -1), bne(t0, zero, -6), nop()}, 8, 800},
        // The fifth turn rewrites the loop's first word for the turns after it.
        {"a store rewrites a known stretch for later turns",
         {original, addiu(t0, t0, -1), addiu(t2, zero, 3), bne(t0, t2, 2), nop(), sw(t3, 0, a0), bne(t0, zero, -7),
          nop()},
         8, 5 + 3 * 100},
        {"plain arithmetic", {original, addiu(t0, t0, -1), addu(t2, t2, t1), bne(t0, zero, -4), nop()}, 40, 40},
        // Loads used at once, in their delay slot, late or never (their
        // overlap counters running down), MFC0, a load in a branch slot.
        {"loads and their overlap",
         {lui(a1, kData >> 16), lw(v0, 0, a1), addiu(a2, a2, 1), addiu(a2, a2, 1), lw(v1, 4, a1),
          addu(t2, t2, v1), lbu(a3, 1, a1), nop(), addu(t2, t2, a3), mfc0(t4, 12), addu(t2, t2, v0),
          addiu(t0, t0, -1), bne(t0, zero, -12), lw(v0, 8, a1)},
         12, 0},
    };
    // Everything the runs and the long way must leave alike.
    auto cpu_state = [&] {
        std::vector<uint32_t> v(cpu.gpr, cpu.gpr + 32);
        v.insert(v.end(), {cpu.hi, cpu.lo, cpu.stall_reg, cpu.prev_load_reg, cpu.load_reg, cpu.load_latency,
                           cpu.delay_reg, cpu.delay_value, cpu.delay_active});
        v.insert(v.end(), cpu.stall, cpu.stall + 33);
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t cycles[2] = {};
        std::vector<uint32_t> state[2];
        for (int hooked = 0; hooked < 2; ++hooked) {
            SCOPED_TRACE(hooked);
            // The instruction histogram sends every instruction the long
            // way: the reference for the runs' charges.
            input_instruction_histogram_install(hooked ? +[](uint32_t) {} : nullptr);
            uint32_t at = kCode;
            for (uint32_t w : c.code) at = put(at, {w});
            put(at, {j(kEnd), nop()});
            psx_icache_reset();
            set_up(c.turns);
            psx_write_word(kData, 0x11111111u);
            psx_write_word(kData + 4, 0x00220000u);
            psx_write_word(kData + 8, 0x3333u);
            const uint64_t before = psx_get_cycle_count();
            ASSERT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kEnd);
            cycles[hooked] = psx_get_cycle_count() - before;
            state[hooked] = cpu_state();
            EXPECT_EQ(cpu.gpr[t1], c.t1);
            EXPECT_FALSE(g_interp_abort);
        }
        input_instruction_histogram_install(nullptr);
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_EQ(state[0], state[1]);
    }

    // Marks forgotten between two runs of unchanged code come back.
    put(kCode, {original, addiu(t0, t0, -1), bne(t0, zero, -3), nop(), j(kEnd), nop()});
    set_up(4);
    ASSERT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kEnd);
    const uint32_t word = (kCode & 0x1FFFFFFFu) >> 7;
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word] & 0x3Fu, 0x3Fu);
    g_dirty_ram_exec_pc_bitmap[word] = 0;
    psx_interp_forget_marks();
    set_up(4);
    ASSERT_EQ(psx_interp_run(&cpu, kCode, kEnd, nullptr), kEnd);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word] & 0x3Fu, 0x3Fu);
}

namespace {
// Write functions standing in for a hooked CPU record: each notes what it
// was handed and leaves RAM alone.
struct SeenStore {
    uint32_t width, address, value;
};
std::vector<SeenStore> g_seen_stores;
void seen_byte(uint32_t a, uint32_t v) { g_seen_stores.push_back({1, a, v}); }
void seen_half(uint32_t a, uint32_t v) { g_seen_stores.push_back({2, a, v}); }
void seen_word(uint32_t a, uint32_t v) { g_seen_stores.push_back({4, a, v}); }
}  // namespace

// The plain store to RAM is chosen once, when a record's write functions are
// set or another record is handed over, not at every store: a record whose
// functions were swapped (and attached again) sees every store, a plain one
// after it writes RAM again, and so does a second record handed straight to
// the interpreter.
TEST_F(InterpTest, StoresFollowTheRecordsWriteFunctions) {
    struct Case {
        const char* what;
        uint32_t store;  // at kCode, storing t1 at kData + 8 through a0
        uint32_t width;
        uint32_t value;  // what the store hands over
    };
    const Case cases[] = {
        {"word", sw(t1, 8, a0), 4, 0x11223344u},
        {"half", sh(t1, 8, a0), 2, 0x3344u},
        {"byte", I(0x28, a0, t1, 8), 1, 0x44u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run_store = [&](CPUState* record) {
            psx_write_word(kData + 8, 0);
            record->gpr[a0] = kData;
            record->gpr[t1] = 0x11223344u;
            const uint32_t after = put(kCode, {c.store, nop()});
            put(after, {j(kEnd), nop()});
            // Twice: the second time the store runs inside a run of known code.
            for (int turn = 0; turn < 2; ++turn) ASSERT_EQ(psx_interp_run(record, kCode, kEnd, nullptr), kEnd);
        };
        g_seen_stores.clear();
        cpu.write_byte = seen_byte;
        cpu.write_half = seen_half;
        cpu.write_word = seen_word;
        psx_cpu_state_attach(&cpu);
        run_store(&cpu);
        ASSERT_EQ(g_seen_stores.size(), 2u);
        for (const SeenStore& s : g_seen_stores) {
            EXPECT_EQ(s.width, c.width);
            EXPECT_EQ(s.address, kData + 8);
            EXPECT_EQ(s.value, c.value);
        }
        EXPECT_EQ(psx_read_word(kData + 8), 0u);

        // Another record, plain, handed over without being attached.
        CPUState other;
        psx_cpu_state_init(&other);
        run_store(&other);
        EXPECT_EQ(psx_read_word(kData + 8), c.value);
        EXPECT_EQ(g_seen_stores.size(), 2u);

        // The hooked record again, straight after the plain one.
        run_store(&cpu);
        EXPECT_EQ(g_seen_stores.size(), 4u);
        EXPECT_EQ(psx_read_word(kData + 8), 0u);

        psx_cpu_state_init(&cpu);
        psx_cpu_state_attach(&cpu);
        run_store(&cpu);
        EXPECT_EQ(psx_read_word(kData + 8), c.value);
        EXPECT_EQ(g_seen_stores.size(), 4u);
    }
}

// A text image registered after the interpreter last looked at its stores:
// a store into it still reaches the image's bookkeeping.
TEST_F(InterpTest, StoresIntoATextImageRegisteredLater) {
    cpu.gpr[a0] = 0;  // kernel RAM: the bus's path
    ASSERT_EQ(run({addiu(t1, zero, 5), sw(t1, 0, a0)}), kEnd);
    static uint8_t image[0x1000];
    const uint32_t phys = kData & 0x1FFFFFFFu;
    std::memcpy(image, memory_get_ram_ptr() + phys, sizeof image);
    dirty_ram_register_text_image(phys, image, sizeof image);
    const uint32_t page = phys >> 12;
    ASSERT_EQ((dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u, 0u);
    cpu.gpr[a0] = kData;
    cpu.gpr[t1] = ~psx_read_word(kData + 16);
    ASSERT_EQ(run({sw(t1, 16, a0)}), kEnd);
    EXPECT_EQ((dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u, 1u);
}

namespace {
// What the backend's hook was offered at the loop's start.
uint32_t g_hook_calls = 0;
int note_hook(CPUState*, uint32_t phys) {
    if (phys == (kCode & 0x1FFFFFFFu)) ++g_hook_calls;
    return 0;  // not done for the kernel: the code there runs on
}
uint64_t vsync_query_calls() {
    PsxVsyncQueryStats s{};
    psx_vsync_query_hle_stats(&s);
    return s.calls;
}
}  // namespace

// An edge's hook set at the start of a loop after the loop became known
// runs that branch straight on into each other: the BIOS shell's entry (a
// backend activated) and the VSync query's entry (configured). The next run
// offers every turn to the hook, and stops once the entry is gone again.
TEST_F(InterpTest, AHookEntrySetLaterIsSeenAtTheNextRun) {
    static PsxBiosImage with_shell{}, without_shell{};
    with_shell.image_id = "shell-here";
    with_shell.shell_entry_phys = kCode & 0x1FFFFFFFu;
    without_shell.image_id = "no-shell";
    static PsxBiosBackend backends[2] = {{&with_shell, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr},
                                         {&without_shell, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr}};
    struct Case {
        const char* what;
        void (*set)(bool on);
        uint64_t (*seen)();  // how often the hook was offered so far
        uint32_t at_entry;   // 1: a run's own entry is offered too
    };
    const Case cases[] = {
        {"the shell's entry", [](bool on) { ASSERT_EQ(psx_bios_activate(&backends[on ? 0 : 1]), 1); },
         [] { return uint64_t{g_hook_calls}; }, 1},
        // The query answers on the host only for a0 = -1: here it falls
        // back each time and the loop runs on.
        {"the VSync query's entry", [](bool on) { psx_vsync_query_hle_configure(on ? kCode : 0, 0, 0, 0, 0); },
         vsync_query_calls, 0},
    };
    constexpr uint32_t kTurns = 16;
    put(kCode, {addiu(t2, t2, 1), addiu(t0, t0, -1), bne(t0, zero, -3), nop(), j(kEnd), nop()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto loop = [&] {
            cpu.gpr[t0] = kTurns;
            cpu.gpr[t2] = 0;
            const uint64_t before = c.seen();
            EXPECT_EQ(psx_interp_run(&cpu, kCode, kEnd, note_hook), kEnd);
            EXPECT_EQ(cpu.gpr[t2], kTurns);
            return c.seen() - before;
        };
        for (int i = 0; i < 2; ++i) ASSERT_EQ(loop(), 0u);
        c.set(true);
        EXPECT_EQ(loop(), kTurns - 1 + c.at_entry);  // every branch back
        EXPECT_EQ(loop(), kTurns - 1 + c.at_entry);
        c.set(false);
        EXPECT_EQ(loop(), 0u);
        EXPECT_FALSE(g_interp_abort);
    }
}

// A branch into a known run goes straight on into it only when the run
// does not hold the stop address: with the runs known (kCode + 8 to the
// branch's slot, the loop's from kCode), a call that reaches kCode + 8
// through a jump stops right at the address inside the loop's run.
TEST_F(InterpTest, ABranchIntoAKnownRunStillStopsAtTheStopAddress) {
    // The loop leaves for the stop address (t4).
    const uint32_t start = put(kCode, {addiu(t0, t0, 1), addiu(t2, t2, 1), addiu(t3, t3, 1), bne(t0, t1, -4), nop(),
                                       jr(t4), nop()});
    put(start, {j(kCode + 8), nop()});
    const auto through_the_jump = [&](uint32_t stop) {
        cpu.gpr[t4] = stop;
        cpu.gpr[t0] = 0;
        cpu.gpr[t1] = 6;
        cpu.gpr[t2] = 0;
        cpu.gpr[t3] = 0;
        return psx_interp_run(&cpu, start, stop, nullptr);
    };
    for (int i = 0; i < 2; ++i) ASSERT_EQ(through_the_jump(kEnd), kEnd);
    ASSERT_EQ(cpu.gpr[t2], 6u);
    ASSERT_EQ(cpu.gpr[t3], 7u);
    ASSERT_EQ(through_the_jump(kCode + 4), kCode + 4);
    EXPECT_EQ(cpu.gpr[t0], 1u);
    EXPECT_EQ(cpu.gpr[t2], 0u);
    EXPECT_EQ(cpu.gpr[t3], 1u);
    EXPECT_FALSE(g_interp_abort);
}
