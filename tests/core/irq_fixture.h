// A machine whose BIOS backend interprets every dispatch, with a guest
// exception handler in RAM behind the vector stub. The handler records
// {count, EPC, CAUSE, SR, JUMPDEST} at kRec, writes the word at kAck to
// I_STAT (0xFFFFFFFF leaves it alone), clobbers v0, clears the software
// interrupt bits and returns to EPC with RFE.
#pragma once

#include "core/bios/bios_backend.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "core/interp_fixture.h"

namespace fennrel_test {

constexpr uint32_t kHandler = 0x80004000u;
constexpr uint32_t kRec = 0x80005000u;
constexpr uint32_t kAck = kRec + 0x20;

inline void interpreting_dispatch(CPUState* cpu, uint32_t pc) { psx_interp_run(cpu, pc, 0, nullptr); }
inline void interpreting_dispatch_call(CPUState* cpu, uint32_t target, uint32_t ret) {
    cpu->gpr[31] = ret;
    psx_interp_run(cpu, target, ret, nullptr);
    cpu->pc = 0;
}

class IrqTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        interrupts_init();
        image_.image_id = "irq-test";
        image_.size = 524288;
        backend_.image = &image_;
        backend_.dispatch = interpreting_dispatch;
        backend_.dispatch_call = interpreting_dispatch_call;
        ASSERT_EQ(psx_bios_register(&backend_), 1);
        fresh();
    }
    // A new case on the same machine: the guest clock runs on, everything
    // else starts over.
    void fresh() {
        interrupts_init();
        backend_.dispatch = interpreting_dispatch;
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        for (uint32_t a = kRec; a < kRec + 0x20; a += 4) psx_write_word(a, 0);
        using namespace mips;
        // Vector stub: LUI k0 / ADDIU k0 / JR k0 / NOP to the handler.
        put(0x80000080u, {lui(k0, kHandler >> 16), addiu(k0, k0, int32_t(kHandler & 0xFFFF)), jr(k0), nop()});
        put(kHandler, {lui(k0, kRec >> 16), ori(k0, k0, kRec & 0xFFFF),
                       lw(k1, 0, k0), nop(), addiu(k1, k1, 1), sw(k1, 0, k0),
                       mfc0(k1, 14), nop(), sw(k1, 4, k0),
                       mfc0(k1, 13), nop(), sw(k1, 8, k0),
                       mfc0(k1, 12), nop(), sw(k1, 12, k0),
                       mfc0(k1, 6), nop(), sw(k1, 16, k0),
                       lw(k1, 0x20, k0), lui(k0, 0x1F80), sw(k1, 0x1070, k0),
                       addiu(v0, zero, 0x5555),
                       mfc0(k1, 13), lui(k0, 0xFFFF), ori(k0, k0, 0xFCFF), R(0x24, k1, k0, k1), mtc0(k1, 13),
                       mfc0(k0, 14), nop(), jr(k0), rfe()});
        set_ack(0);
    }
    void set_ack(uint32_t value) { psx_write_word(kAck, value); }
    uint32_t count() { return psx_read_word(kRec); }
    uint32_t seen_epc() { return psx_read_word(kRec + 4); }
    uint32_t seen_cause() { return psx_read_word(kRec + 8); }
    uint32_t seen_sr() { return psx_read_word(kRec + 12); }
    uint32_t seen_jumpdest() { return psx_read_word(kRec + 16); }
    // Two guest threads under the default scheduler, kThread0 current; the
    // handler's dispatch makes kThread1 current before interpreting it.
    static constexpr uint32_t kCurrentPtr = 0x80006000u, kThread0 = 0x80006100u, kThread1 = 0x80006200u;
    void handler_switches_threads() {
        psx_hle_scheduler_set_default(1);
        psx_write_word(0x80000108u, kCurrentPtr);
        psx_write_word(kCurrentPtr, kThread0);
        psx_write_word(kThread0, 0x4000);
        psx_write_word(kThread1, 0x4000);
        backend_.dispatch = [](CPUState* c, uint32_t pc) {
            psx_write_word(kCurrentPtr, kThread1);  // the handler changes the current thread
            interpreting_dispatch(c, pc);
        };
    }
    // Line 0 pending and enabled in I_MASK.
    void vblank_pending() {
        i_stat = 1;
        i_mask = 1;
        psx_irq_refresh_cause_ip2();
    }
    PsxBiosImage image_{};
    PsxBiosBackend backend_{};
};

}  // namespace fennrel_test
