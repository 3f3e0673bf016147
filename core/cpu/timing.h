// What guest instructions cost: the base cycle, timed loads with their
// overlap with independent instructions, region waits, and the
// multiply/divide and GTE latencies. Compiled code, native shards and the
// interpreter all charge through these routines.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

void psx_cyc_base(CPUState* cpu);
void psx_cyc_step(CPUState* cpu, uint32_t mask);
// Registers an instruction reads or writes (bit 31 also for an implicit link write).
uint32_t psx_cyc_dep_res_mask(uint32_t instruction);

uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);
// Charges the access's latency up to the read and returns the cycles to charge after it.
uint32_t psx_cyc_readmem(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t extra, uint32_t rt,
                         int performs_read);
int psx_load_delay_enabled(void);
// Extra cycles charged per timed RAM load (PSX_POLL_PROOF; 0 = none).
uint32_t psx_timing_poll_proof_cycles(void);

uint32_t psx_mult_latency_s(uint32_t value);
uint32_t psx_mult_latency_u(uint32_t value);
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);

uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState* cpu, uint32_t latency);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t rt);

// Re-reads PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF at their next use.
void psx_timing_settings_reset(void);

}  // extern "C"
