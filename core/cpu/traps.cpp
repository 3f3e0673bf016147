/*
 * Handles guest events that end or redirect normal execution: BREAK, arithmetic overflow,
 * misaligned access and dispatches to unresolved addresses. A BREAK may first be handed to the
 * guest's own exception vector; if that is refused it stops the run, as overflow and misaligned
 * access do at once. An unknown dispatch goes through an ordered series of checks, where a match
 * sets cpu->pc and returns. A target that passes them all is recorded and then either stops the
 * run or leaves pc at 0. The BREAK statistics and the cached fail-fast switch persist between
 * calls until a reset function clears them.
 */
#include "core/cpu/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq_check.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/hooks.h"

extern "C" {
uint64_t g_sentinel_reach_traps = 0;
uint64_t g_sentinel_reach_async = 0;
uint64_t g_async_rfe_fire_count = 0;
uint32_t g_async_rfe_resume_pc = 0;
}

namespace {
PsxBreakVectorStats s_break_stats = {0, 0, 0};
uint32_t s_unaligned_reports = 0;
// -1 means not read yet; the first unresolved dispatch replaces it with 0 or 1.
int s_fail_fast = -1;

// Appends to a bounded text buffer.
struct Report {
    char* buf;
    size_t cap;
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= cap) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not the length it wrote. With cap 1024, len 1000
        // and a 50-character text, len becomes 1023, the terminator's index, and later adds return
        // at once. A negative result leaves len as it was.
        if (n > 0) len = (len + static_cast<size_t>(n) < cap) ? len + static_cast<size_t>(n) : cap - 1;
    }
};

[[noreturn]] void halt_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void halt_fmt(const char* fmt, ...) {
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    trap_crash(msg);
}

inline uint32_t op(uint32_t w) { return w >> 26; }
inline uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn(uint32_t w) { return w & 63; }
inline uint32_t imm(uint32_t w) { return w & 0xFFFF; }
inline uint32_t simm(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF))); }
// The unused fields must be zero too, which keeps a data word that happens to end in the JR
// function code from being taken for a jump.
inline bool is_jr(uint32_t w) { return op(w) == 0 && fn(w) == 8 && rt(w) == 0 && rd(w) == 0 && sa(w) == 0; }
inline bool is_jr_reg(uint32_t w, uint32_t r) { return is_jr(w) && rs(w) == r; }
inline bool is_lui(uint32_t w) { return op(w) == 0x0F && rs(w) == 0; }

// LUI r,hi ; ADDIU/ORI r,r,lo: the constant, or false.
bool lui_pair(uint32_t w0, uint32_t w1, uint32_t* r, uint32_t* value) {
    if (!is_lui(w0)) return false;
    const uint32_t reg = rt(w0);
    if (rs(w1) != reg || rt(w1) != reg) return false;
    // ORI zero-extends its low half and ADDIU sign-extends it, so equal bits give different
    // constants: LUI 0x8005 with 0x9000 is 0x80059000 by ORI but 0x80049000 by ADDIU.
    if (op(w1) == 0x0D) {
        *value = (imm(w0) << 16) | imm(w1);
    } else if (op(w1) == 0x09) {
        *value = (imm(w0) << 16) + simm(w1);
    } else {
        return false;
    }
    *r = reg;
    return true;
}

// Lists up to 16 aligned RAM words equal to the value, to help find the pointer behind a bad jump.
// A null RAM pointer skips the loop and reports nothing found.
void scan_ram(Report& rep, uint32_t value) {
    rep.add("\n  RAM scan for 0x%08X:\n", value);
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t size = memory_get_ram_bytes();
    int found = 0;
    for (uint32_t off = 0; ram && off + 4 <= size && found < 16; off += 4) {
        uint32_t w;
        std::memcpy(&w, ram + off, 4);
        if (w == value) {
            rep.add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
            ++found;
        }
    }
    if (!found) rep.add("    (not found in live PSX RAM)\n");
}

[[noreturn]] void misaligned_dispatch(CPUState* cpu, uint32_t target, uint32_t phys) {
    static char text[16384];
    Report rep{text, sizeof text};
    const uint32_t aligned = target & ~3u;
    rep.add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
            "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
            "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
            "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
            target, aligned, phys, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5],
            cpu->gpr[6], cpu->gpr[7], cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_SR],
            cpu->cop0[PSX_COP0_CAUSE]);
    const uint64_t seq = g_psx_core_hooks.crash_dispatch_seq();
    // At most 32 entries are shown: seq 100 reads entries 68 to 99, seq 5 reads 0 to 4. An entry
    // the getter refuses is left out, so printed indices can have gaps.
    const uint64_t shown = seq < 32 ? seq : 32;
    rep.add("\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(shown), static_cast<unsigned long long>(seq));
    for (uint64_t i = seq - shown; i < seq; ++i) {
        uint32_t pc = 0;
        if (g_psx_core_hooks.crash_dispatch_ring_get(i, &pc)) rep.add("    [%3d] 0x%08X\n", static_cast<int>(i - (seq - shown)), pc);
    }
    scan_ram(rep, target);
    if (aligned != target) scan_ram(rep, aligned);
    std::fputs(text, stderr);
    trap_crash(text);
}
}  // namespace

extern "C" void psx_load_value_commit(CPUState* cpu) {
    if (cpu->delay_reg != 0) cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
    cpu->delay_reg = 0;
    cpu->delay_active = 0;
    // Must follow the commit: a delay_reg whose low five bits are 0 would have written r0.
    cpu->gpr[0] = 0;
}

// Accepts the BREAK when the words at 0x80000080 are a LUI pair and a JR through the same register
// into RAM. On refusal COP0 and pc are unchanged, but the pending load has already been committed.
extern "C" int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc) {
    psx_load_value_commit(cpu);
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    // SR bit 22 is BEV, which moves the exception vectors to ROM, so the RAM vector does not apply
    // while it is set. A BREAK raised inside an exception is refused as well.
    if ((sr & (1u << 22)) || psx_get_in_exception()) return 0;
    const uint32_t w0 = cpu->read_word(0x80000080u);
    const uint32_t w1 = cpu->read_word(0x80000084u);
    const uint32_t w2 = cpu->read_word(0x80000088u);
    uint32_t reg = 0, handler = 0;
    if (!lui_pair(w0, w1, &reg, &handler)) return 0;
    if (op(w1) == 0x0D) handler = imm(w0) << 16;  // the ORI low half is not added
    if (!is_jr_reg(w2, reg)) return 0;
    // Compares in 64 KB steps without the segment bits: a handler at 0x80051234 gives 0x50000 and
    // passes, one at 0x80000C80 gives 0 and is refused.
    const uint32_t where = handler & 0x1FFF0000u;
    if (where < 0x10000u || where > 0x1F0000u) return 0;

    // Clears BD (bit 31) and the exception code (bits 2 to 6), then stores code 9, breakpoint: 9
    // << 2 is 0x24. The pending interrupt bits survive.
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x24u;
    cpu->cop0[PSX_COP0_EPC] = pc;
    // Pushes the three mode and interrupt-enable pairs up by one: low bits 0x03 become 0x0C, so
    // the handler starts in kernel mode with interrupts off.
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->pc = 0x80000080u;
    if (s_break_stats.count == 0) {
        s_break_stats.first_pc = pc;
        const uint32_t word = cpu->read_word(pc);
        s_break_stats.first_code = (word >> 6) & 0xFFFFFu;
    }
    if (s_break_stats.count != 0xFFFFFFFFu) ++s_break_stats.count;
    return 1;
}

// Returns 1 when the guest vector took the BREAK. There is no other return value, because
// psx_break does not return.
extern "C" int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector) {
    psx_cyc_batch_flush();
    if (!no_vector && psx_break_enter_guest_vector(cpu, pc)) return 1;
    psx_break(cpu, code, pc);
}

extern "C" void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
    psx_load_value_commit(cpu);
    halt_fmt("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

extern "C" void psx_arith_overflow(CPUState* cpu) { halt_fmt("OVERFLOW @ PC=0x%08X", cpu->pc); }

extern "C" void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
    char text[1024];
    Report rep{text, sizeof text};
    ++s_unaligned_reports;
    rep.add("ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)", address, pc,
            cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], 1);
    rep.add("\n  s0=0x%08X s1=0x%08X s2=0x%08X", cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    trap_crash(text);
}

// The special targets are tested before the alignment check and before memory at the target is
// read, since they stand for control states and not for code to inspect.
extern "C" void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys) {
    if (target == PSX_EXCEPTION_RETURN_SENTINEL) {
        // The handler returned to the sentinel: it is over.
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        // Outside an exception the sentinel resumes at the stored address. If that is 0, the
        // sentinel goes on through the checks below like an ordinary target.
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    } else if (target == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    if (phys == 0xE10u) {
        cpu->pc = 0;
        return;
    }
    if (target & 3u) misaligned_dispatch(cpu, target, phys);

    // Tiny jump stubs.
    const uint32_t w0 = cpu->read_word(target);
    const uint32_t w1 = cpu->read_word(target + 4);
    const uint32_t w2 = cpu->read_word(target + 8);
    // J keeps the top four address bits: the word 0x08008000 at 0x80010000 leads to 0x80020000.
    if (op(w0) == 0x02) {
        cpu->pc = (target & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return;
    }
    if (is_jr(w0)) {
        cpu->pc = cpu->gpr[rs(w0)];
        return;
    }
    uint32_t reg = 0, constant = 0;
    if (lui_pair(w0, w1, &reg, &constant)) {
        if (is_jr_reg(w2, reg)) {
            cpu->pc = constant;
            return;
        }
        // Jump table: SLL x,y,2 ; ADDU/ADD r,r,x ; LW r,off(r) ; [NOP] ; JR r
        const uint32_t w3 = cpu->read_word(target + 12);
        const uint32_t w4 = cpu->read_word(target + 16);
        const uint32_t w5 = cpu->read_word(target + 20);
        const uint32_t w6 = cpu->read_word(target + 24);
        const bool sll2 = op(w2) == 0 && fn(w2) == 0x00 && sa(w2) == 2 && rs(w2) == 0;
        const uint32_t x = rd(w2), y = rt(w2);
        const bool addr = op(w3) == 0 && (fn(w3) == 0x21 || fn(w3) == 0x20) && rd(w3) == reg &&
                          ((rs(w3) == reg && rt(w3) == x) || (rs(w3) == x && rt(w3) == reg));
        const bool lw = op(w4) == 0x23 && rs(w4) == reg && rt(w4) == reg;
        // A NOP may fill the load delay slot between the LW and the JR, so the JR is accepted in
        // either place.
        const bool jr = is_jr_reg(w5, reg) || (w5 == 0 && is_jr_reg(w6, reg));
        if (sll2 && addr && lw && jr) {
            // Reads the table entry directly: with constant 0x80080000, index 3 and offset 0x10
            // the new pc comes from 0x8008001C.
            cpu->pc = cpu->read_word(constant + 4u * cpu->gpr[y] + simm(w4));
            return;
        }
    }
    if (op(w0) == 0x09 && rs(w0) == 0 && is_jr_reg(w1, rt(w0)) && rt(w0) != 0) {
        // This word sits in the JR's delay slot and takes effect before the target runs. BIOS call
        // stubs use it to load the function number.
        if (op(w2) == 0x09 && rs(w2) == 0 && rt(w2) != 0) cpu->gpr[rt(w2)] = simm(w2);
        cpu->pc = simm(w0);
        return;
    }

    psx_unknown_dispatch_record(target, phys, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (s_fail_fast < 0) {
        s_fail_fast = psx_env_starts("PSX_FAIL_FAST_UNKNOWN_DISPATCH", '0') ? 0 : 1;
    }
    if (s_fail_fast) {
        g_psx_core_hooks.crash_trace_dump("fail_fast_unknown_dispatch");
        char msg[512];
        std::snprintf(msg, sizeof msg,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
                      "see psx_last_run_report.json\n  an address in BIOS ROM needs a seed for the code generator; "
                      "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 survives and logs instead",
                      target, phys, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
        trap_crash(msg);
    }
    // With fail-fast off the run goes on, and the caller sees the same pc 0 and reason 4 as for a
    // target of 0.
    g_pc0_reason = 4;
    cpu->pc = 0;
}

extern "C" void psx_break_guest_vector_stats(PsxBreakVectorStats* out) {
    if (out) *out = s_break_stats;
}

extern "C" void psx_traps_reset_settings(void) { s_fail_fast = -1; }

extern "C" void psx_traps_reset_for_boot(void) {
    // The counts describe one boot: a second boot starts them over.
    g_sentinel_reach_traps = 0;
    g_async_rfe_fire_count = 0;
    // Zeroing the count also makes the next BREAK store first_pc and first_code again.
    s_break_stats = PsxBreakVectorStats{};
    s_fail_fast = -1;
}
