// A booted bus with a tiny MIPS encoder: tests place hand-assembled code in
// RAM and run it on the interpreter.
#pragma once

#include <cstring>
#include <initializer_list>

#include "core/bus_fixture.h"
#include "core/cpu/interpreter.h"

namespace mips {
// Builds MIPS instruction words, writes them into guest RAM through the bus and runs them there.
// The encoders are pure functions that take operands in assembler order and pass them to two
// packers, one for register-form words and one for immediate-form words. The fixture places a
// test's words at a fixed address, closes them with a jump to a stop address and interprets from
// the first word on the CPU state it inherits. A test then reads registers and memory to see what
// the code did.
enum Reg : uint32_t { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10,
                      t3 = 11, t4 = 12, k0 = 26, k1 = 27, sp = 29, ra = 31 };
// Fields are not masked, so a register number or shift above 31 would spill into its neighbour.
// The order is rs, rt, rd, with the destination last: addu(t2, t0, t1) becomes R(0x21, 8, 9, 10),
// which is 0x01095021.
inline uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
// The mask keeps the sign bits of a negative immediate out of rs and rt: addiu(t0, t0, -1) gives
// 0x2508FFFF.
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t nop() { return 0; }
inline uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return R(0x21, s, t, d); }
inline uint32_t add(uint32_t d, uint32_t s, uint32_t t) { return R(0x20, s, t, d); }
inline uint32_t sub(uint32_t d, uint32_t s, uint32_t t) { return R(0x22, s, t, d); }
inline uint32_t addiu(uint32_t t, uint32_t s, int32_t imm) { return I(0x09, s, t, uint32_t(imm)); }
inline uint32_t addi(uint32_t t, uint32_t s, int32_t imm) { return I(0x08, s, t, uint32_t(imm)); }
inline uint32_t ori(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0D, s, t, imm); }
inline uint32_t lui(uint32_t t, uint32_t imm) { return I(0x0F, 0, t, imm); }
inline uint32_t lw(uint32_t t, int32_t off, uint32_t base) { return I(0x23, base, t, uint32_t(off)); }
inline uint32_t lh(uint32_t t, int32_t off, uint32_t base) { return I(0x21, base, t, uint32_t(off)); }
inline uint32_t lb(uint32_t t, int32_t off, uint32_t base) { return I(0x20, base, t, uint32_t(off)); }
inline uint32_t lbu(uint32_t t, int32_t off, uint32_t base) { return I(0x24, base, t, uint32_t(off)); }
inline uint32_t lwl(uint32_t t, int32_t off, uint32_t base) { return I(0x22, base, t, uint32_t(off)); }
inline uint32_t lwr(uint32_t t, int32_t off, uint32_t base) { return I(0x26, base, t, uint32_t(off)); }
inline uint32_t sw(uint32_t t, int32_t off, uint32_t base) { return I(0x2B, base, t, uint32_t(off)); }
inline uint32_t sh(uint32_t t, int32_t off, uint32_t base) { return I(0x29, base, t, uint32_t(off)); }
inline uint32_t swl(uint32_t t, int32_t off, uint32_t base) { return I(0x2A, base, t, uint32_t(off)); }
inline uint32_t swr(uint32_t t, int32_t off, uint32_t base) { return I(0x2E, base, t, uint32_t(off)); }
// The offset counts words from the delay slot, not from the branch: -3 in the third word of a
// sequence leads back to the first.
inline uint32_t beq(uint32_t s, uint32_t t, int32_t words) { return I(0x04, s, t, uint32_t(words)); }
inline uint32_t bne(uint32_t s, uint32_t t, int32_t words) { return I(0x05, s, t, uint32_t(words)); }
// Only 26 bits of the word address fit. The top four bits come from the program counter, so the
// target must lie in the same 256 MB region: j(0x80030000) is 0x0800C000.
inline uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t jr(uint32_t s) { return R(0x08, s, 0, 0); }
inline uint32_t jalr(uint32_t d, uint32_t s) { return R(0x09, s, 0, d); }
inline uint32_t mult(uint32_t s, uint32_t t) { return R(0x18, s, t, 0); }
inline uint32_t multu(uint32_t s, uint32_t t) { return R(0x19, s, t, 0); }
inline uint32_t div(uint32_t s, uint32_t t) { return R(0x1A, s, t, 0); }
inline uint32_t divu(uint32_t s, uint32_t t) { return R(0x1B, s, t, 0); }
inline uint32_t mfhi(uint32_t d) { return R(0x10, 0, 0, d); }
inline uint32_t mflo(uint32_t d) { return R(0x12, 0, 0, d); }
inline uint32_t brk(uint32_t code) { return (code << 6) | 0x0D; }
inline uint32_t syscall() { return 0x0C; }
inline uint32_t mfc0(uint32_t t, uint32_t d) { return (0x10u << 26) | (0u << 21) | (t << 16) | (d << 11); }
// Differs from mfc0 only by the 4 in the rs field, which turns the move towards COP0.
inline uint32_t mtc0(uint32_t t, uint32_t d) { return (0x10u << 26) | (4u << 21) | (t << 16) | (d << 11); }
inline uint32_t rfe() { return 0x42000010u; }
}  // namespace mips

namespace fennrel_test {

// The areas are 64 KB apart, so code of up to 16,384 words, closing jump included, stays clear of
// kData.
constexpr uint32_t kCode = 0x80010000u;  // where test code goes
constexpr uint32_t kData = 0x80020000u;  // a data area
constexpr uint32_t kEnd = 0x80030000u;   // the run stops here

class InterpTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        psx_interp_clear_abort();
    }
    // Writes words at `at` and returns the address after them.
    uint32_t put(uint32_t at, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            psx_write_word(at, w);
            at += 4;
        }
        return at;
    }
    // Code at kCode followed by a jump to kEnd; runs until kEnd.
    uint32_t run(std::initializer_list<uint32_t> words) {
        const uint32_t after = put(kCode, words);
        // The NOP fills the jump's delay slot; without it a word left in RAM would run there. For
        // the same reason a list that ends in a branch must bring its own delay slot, or this jump
        // lands in it.
        put(after, {mips::j(kEnd), mips::nop()});
        return psx_interp_run(&cpu, kCode, kEnd, nullptr);
    }
};

}  // namespace fennrel_test
