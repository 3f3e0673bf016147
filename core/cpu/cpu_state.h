// The one guest CPU record. Native shards and BIOS modules built outside this
// program read and write it at fixed offsets, so its layout is exact.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t (*PsxReadFn)(uint32_t address);
typedef void (*PsxWriteFn)(uint32_t address, uint32_t value);

struct CPUState {
    uint32_t gpr[32];        // r0..r31
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];       // SR = 12, CAUSE = 13, EPC = 14
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t reserved0;
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    uint64_t muldiv_ready;   // guest cycle at which HI/LO are available
    uint64_t gte_ready;      // guest cycle at which the GTE is free
    uint8_t stall[33];       // load-overlap counter per register; 32 = no register
    uint8_t stall_reg;
    uint8_t prev_load_reg;
    uint8_t load_reg;        // 32 = none
    uint32_t load_latency;
    uint32_t delay_reg;      // 0 = none
    uint32_t delay_value;
    uint32_t delay_active;
    uint32_t reserved1;
};

}  // extern "C"

enum : uint32_t {
    PSX_COP0_BADVADDR = 8,
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
    PSX_COP0_PRID = 15,
};

static_assert(sizeof(CPUState) == 648);
static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, cop0) + 4 * PSX_COP0_SR == 188);
static_assert(offsetof(CPUState, cop0) + 4 * PSX_COP0_CAUSE == 192);
static_assert(offsetof(CPUState, cop0) + 4 * PSX_COP0_EPC == 196);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, reserved0) == 524);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_ready) == 576);
static_assert(offsetof(CPUState, gte_ready) == 584);
static_assert(offsetof(CPUState, stall) == 592);
static_assert(offsetof(CPUState, stall_reg) == 625);
static_assert(offsetof(CPUState, prev_load_reg) == 626);
static_assert(offsetof(CPUState, load_reg) == 627);
static_assert(offsetof(CPUState, load_latency) == 628);
static_assert(offsetof(CPUState, delay_reg) == 632);
static_assert(offsetof(CPUState, delay_value) == 636);
static_assert(offsetof(CPUState, delay_active) == 640);
static_assert(offsetof(CPUState, reserved1) == 644);

extern "C" {

// Snapshot wire form of CPUState: everything but the bus entry points and the
// reserved words, 592 bytes, little-endian.
enum { PSX_CPU_WIRE_BYTES = 592 };
uint32_t psx_cpu_wire_bytes(void);
void psx_cpu_wire_write(const CPUState* cpu, uint8_t* out);
// 1 when `in` is an acceptable wire form: exactly 592 bytes, stall_reg,
// prev_load_reg and load_reg at most 32, delay_reg below 32, delay_active 0 or
// 1 and 0 whenever delay_reg is 0.
int psx_cpu_wire_validate(const uint8_t* in, size_t size);
// Validates, then loads the fields; the bus entry points are kept. 0 on refusal
// (the record is left untouched).
int psx_cpu_wire_read(CPUState* cpu, const uint8_t* in, size_t size);

// Zero-fills the record, sets load_reg to 32, resets the instruction cache and
// stores the six bus entry points.
void psx_cpu_state_init(CPUState* cpu);
// Makes `cpu` the run's CPU: the bus reads SR through it, the interrupt
// controller mirrors into its CAUSE, the diagnostics see it.
void psx_cpu_state_attach(CPUState* cpu);

}  // extern "C"
