// The inline forms of single words: registers, ALU values, loads and stores.
#include "native/mips2c/emit.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fennrel::mips2c::detail {

std::string u32(uint32_t v) { return "0x" + hex8(v) + "u"; }

// The segment the code being written runs from (0: as discovered, KSEG0).
// Boot ROM code runs uncached from KSEG1: every address the code hands the
// runtime (its pc for the fetch, link values, targets) is in that segment,
// so its fetches cost what they cost interpreted.
thread_local uint32_t g_run_segment = 0;
// A code address of the function being written, in the segment it runs from.
std::string ua(uint32_t a) { return u32(g_run_segment ? (a & 0x1FFFFFFFu) | g_run_segment : a); }

// The fetch step of the one-by-one word at a (its pc in the run segment):
// uncached code takes the uncached form.
std::string pre_step(uint32_t a) {
    return (g_run_segment >= 0xA0000000u ? "fx_pre_u(cpu, " : "fx_pre(cpu, ") + ua(a) + ", &fast); ";
}


// The registers the quiet copy of the run being written holds in C locals
// (none outside one).
thread_local const std::set<uint32_t>* g_run_locals = nullptr;

// A register as C: r0 reads as the constant, a register a quiet run holds
// is its local, any other the record's.
std::string gpr(uint32_t r) {
    if (r == 0) return "0u";
    if (g_run_locals && g_run_locals->count(r)) return "gr" + std::to_string(r);
    return "cpu->gpr[" + std::to_string(r) + "]";
}

// The stall bookkeeping of the base step that reads or writes registers
// a, b, c (0 = none; r0's counter is never cleared).
std::string step_code(uint32_t a, uint32_t b, uint32_t c) {
    std::string s = "fx_base(cpu, &fast); ";
    std::set<uint32_t> regs;
    for (uint32_t r : {a, b, c})
        if (r != 0) regs.insert(r);
    for (uint32_t r : regs) s += "cpu->stall[" + std::to_string(r) + "] = 0; ";
    return s + "fx_hand_over(cpu, 32); ";
}

// The condition of a conditional branch on the registers as they stand
// once its delayed load aged (empty for a branch kept with the step).
std::string branch_condition(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const std::string a = gpr(rs), b = gpr(rt);
    switch (op) {
    case 0x01: return rt == 0 ? "(int32_t)" + a + " < 0" : "(int32_t)" + a + " >= 0";
    case 0x04: return a + " == " + b;
    case 0x05: return a + " != " + b;
    case 0x06: return "(int32_t)" + a + " <= 0";
    case 0x07: return "(int32_t)" + a + " > 0";
    default: return "";
    }
}

bool alu_of(uint32_t w, Alu* out) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
    auto reg = gpr;
    const std::string simm = std::to_string(int32_t(int16_t(w & 0xFFFF)));
    const std::string simm_u = "(uint32_t)(int32_t)" + simm;
    const std::string imm = u32(w & 0xFFFF);
    auto set = [&](uint32_t dst, const std::string& v, uint32_t a, uint32_t b, uint32_t c) {
        out->dst = dst;
        out->value = v;
        out->regs[0] = a;
        out->regs[1] = b;
        out->regs[2] = c;
        return true;
    };
    if (op == 0) {
        const std::string a = reg(rs), b = reg(rt);
        switch (w & 63) {
        case 0x00:
            if (w == 0) return set(32, "", 0, 0, 0);
            return set(rd, b + " << " + std::to_string(sa), rt, rd, 0);
        case 0x02: return set(rd, b + " >> " + std::to_string(sa), rt, rd, 0);
        case 0x03: return set(rd, "(uint32_t)((int32_t)" + b + " >> " + std::to_string(sa) + ")", rt, rd, 0);
        case 0x04: return set(rd, b + " << (" + a + " & 31)", rs, rt, rd);
        case 0x06: return set(rd, b + " >> (" + a + " & 31)", rs, rt, rd);
        case 0x07: return set(rd, "(uint32_t)((int32_t)" + b + " >> (" + a + " & 31))", rs, rt, rd);
        case 0x21: return set(rd, a + " + " + b, rs, rt, rd);
        case 0x23: return set(rd, a + " - " + b, rs, rt, rd);
        case 0x24: return set(rd, a + " & " + b, rs, rt, rd);
        case 0x25: return set(rd, a + " | " + b, rs, rt, rd);
        case 0x26: return set(rd, a + " ^ " + b, rs, rt, rd);
        case 0x27: return set(rd, "~(" + a + " | " + b + ")", rs, rt, rd);
        case 0x2A: return set(rd, "((int32_t)" + a + " < (int32_t)" + b + ") ? 1u : 0u", rs, rt, rd);
        case 0x2B: return set(rd, "(" + a + " < " + b + ") ? 1u : 0u", rs, rt, rd);
        default: return false;
        }
    }
    const std::string a = reg(rs);
    switch (op) {
    case 0x09: return set(rt, a + " + " + simm_u, rs, rt, 0);
    case 0x0A: return set(rt, "((int32_t)" + a + " < (int32_t)" + simm + ") ? 1u : 0u", rs, rt, 0);
    case 0x0B: return set(rt, "(" + a + " < " + simm_u + ") ? 1u : 0u", rs, rt, 0);
    case 0x0C: return set(rt, a + " & " + imm, rs, rt, 0);
    case 0x0D: return set(rt, a + " | " + imm, rs, rt, 0);
    case 0x0E: return set(rt, a + " ^ " + imm, rs, rt, 0);
    case 0x0F: return set(rt, u32((w & 0xFFFF) << 16), rt, 0, 0);
    default: return false;
    }
}

unsigned store_width(uint32_t op) { return op == 0x2B ? 4 : op == 0x29 ? 2 : 1; }
// A load's width, and its loaded value `v` extended to the register.
unsigned load_width(uint32_t op) { return op == 0x23 ? 4 : (op == 0x21 || op == 0x25) ? 2 : 1; }
std::string load_extend(uint32_t op) {
    if (op == 0x20) return "(uint32_t)(int32_t)(int8_t)(v & 0xFFu)";
    if (op == 0x24) return "(v & 0xFFu)";
    if (op == 0x21) return "(uint32_t)(int32_t)(int16_t)(v & 0xFFFFu)";
    if (op == 0x25) return "(v & 0xFFFFu)";
    return "v";
}

// The inline form of a plain instruction, or "" when it goes through the
// step operation.
std::string fast_body(uint32_t pc, uint32_t w, bool in_slot) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    auto reg = gpr;
    auto step3 = [&](uint32_t a, uint32_t b, uint32_t c) { return step_code(a, b, c); };
    const std::string simm_u = "(uint32_t)(int32_t)" + std::to_string(int32_t(int16_t(w & 0xFFFF)));
    Alu alu;
    if (alu_of(w, &alu)) {
        const std::string st = step3(alu.regs[0], alu.regs[1], alu.regs[2]);
        if (alu.dst == 32) return st;
        return st + "{ const uint32_t v = " + alu.value + "; fx_wr(cpu, " + std::to_string(alu.dst) + ", v); }";
    }
    const std::string a = reg(rs);
    switch (op) {
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
        const unsigned width = load_width(op);
        const std::string ext = load_extend(op);
        // A wait loop's load hands its read of RAM to the host's poll skip.
        const std::string wait = wait_load_at(pc) ? "fx_wait_read(cpu, " + ua(pc) + ", a, " + std::to_string(width) +
                                                         ", " + std::to_string(rt) + ", " + ext + "); "
                                                   : std::string();
        return "{ const uint32_t a = " + a + " + " + simm_u + "; const uint32_t v = fx_load(cpu, " + ua(pc) + ", a, " +
               std::to_string(rs) + ", " + std::to_string(rt) + ", " + std::to_string(width) + ", &fast); " + wait +
               "fx_pend(cpu, " + std::to_string(rt) + ", " + ext + "); }";
    }
    case 0x28: case 0x29: case 0x2B: {
        const std::string fn = op == 0x28 ? "write_byte" : op == 0x29 ? "write_half" : "write_word";
        // The whole register: RAM takes the store's low bytes (memcpy of
        // the store's width), an I/O register on the 32-bit bus all of it.
        std::string val = reg(rt);
        // A game option's initial value: the saved one when there is one,
        // cut to the store's width.
        if (option_store_at(pc)) {
            const std::string cut = op == 0x28 ? " & 0xFFu" : op == 0x29 ? " & 0xFFFFu" : "";
            val = "(psx_game_option_store(a, " + val + cut + ")" + cut + ")";
        }
        return step3(rs, rt, 0) + "{ const uint32_t a = " + a + " + " + simm_u + "; *LASTSTORE = " + ua(pc) +
               "; const uint32_t v = " + val + "; uint8_t* m = fx_ram_store(&fast, a); if (LIKELY(m != 0)) memcpy(m, &v, " + std::to_string(store_width(op)) + "); else { cpu->" + fn +
               "(a, v); fx_store_done(cpu, a, &fast); " +
               (in_slot ? std::string() : "if (UNLIKELY(fx_mask_irq(cpu, a))) { ++*INSNS; t = " + ua(pc + 4) + "; goto far; } ") +
               "} }";
    }
    default: return "";
    }
}

// The condition under which the inline form may start (an aligned address
// for loads and stores; a misaligned one faults through the step).
std::string fast_guard(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31;
    const std::string simm_u = "(uint32_t)(int32_t)" + std::to_string(int32_t(int16_t(w & 0xFFFF)));
    unsigned width = 0;
    if (op == 0x23 || op == 0x2B) width = 4;
    if (op == 0x21 || op == 0x25 || op == 0x29) width = 2;
    if (width == 0) return "fast";
    return "fast && !((fx_peek(cpu, " + std::to_string(rs) + ") + " + simm_u + ") & " + std::to_string(width - 1) +
           "u)";
}


// fast_guard for the word at pc: a game option's store is inline only in a
// program that links the game-option store (the product); elsewhere (a
// shard of a program that does not export it) the step operation takes it,
// and the runtime's own list of those stores gives it the saved value.
std::string fast_guard_at(uint32_t pc, uint32_t w) {
    return fast_guard(w) + (option_store_at(pc) ? " && psx_game_option_store" : "");
}

}  // namespace fennrel::mips2c::detail
