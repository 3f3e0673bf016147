/*
 * Saves, checks, restores and sets up the guest CPU record. The wire form is a fixed little-endian
 * layout: 131 words in record order, then the timing and delayed-load fields one by one, so
 * writer, checker and reader must use the same offsets. Reading runs the check first and leaves
 * the bus functions alone, so the record needs initialising before it. Attaching hands pointers
 * into the record to the bus and the interrupt controller.
 */
#include "core/cpu/cpu_state.h"

#include <cstring>

#include "core/cpu/icache.h"
#include "core/cpu/interpreter.h"
#include "core/irq/irq.h"
#include "core/le_bytes.h"
#include "core/bus/memory.h"
#include "core/hooks.h"

namespace {

using psx_le::get32;
using psx_le::get64;
using psx_le::put32;
using psx_le::put64;

// Wire offsets.
constexpr size_t kWords = 0, kMuldiv = 524, kGte = 532, kStall = 540, kStallReg = 573, kPrevLoad = 574,
                 kLoadReg = 575, kLatency = 576, kDelayReg = 580, kDelayValue = 584, kDelayActive = 588;
constexpr size_t kWordCount = 131;  // gpr, pc, hi, lo, cop0, gte_data, gte_ctrl

// Maps a wire word index to its field, so that writing and reading share one order. The index must
// be below 131, since the last return takes whatever is left. Index 47 gives cop0[12], the status
// register, at byte 188.
uint32_t* word_slot(CPUState* c, size_t i) {
    if (i < 32) return &c->gpr[i];
    if (i == 32) return &c->pc;
    if (i == 33) return &c->hi;
    if (i == 34) return &c->lo;
    if (i < 67) return &c->cop0[i - 35];
    if (i < 99) return &c->gte_data[i - 67];
    return &c->gte_ctrl[i - 99];
}

}  // namespace

static_assert(kMuldiv == 4 * kWordCount);
static_assert(kDelayActive + 4 == PSX_CPU_WIRE_BYTES);

extern "C" {

uint32_t psx_cpu_wire_bytes(void) { return PSX_CPU_WIRE_BYTES; }

void psx_cpu_wire_write(const CPUState* cpu, uint8_t* out) {
    CPUState* c = const_cast<CPUState*>(cpu);
    for (size_t i = 0; i < kWordCount; ++i) put32(out + kWords + 4 * i, *word_slot(c, i));
    put64(out + kMuldiv, cpu->muldiv_ready);
    put64(out + kGte, cpu->gte_ready);
    std::memcpy(out + kStall, cpu->stall, 33);
    out[kStallReg] = cpu->stall_reg;
    out[kPrevLoad] = cpu->prev_load_reg;
    out[kLoadReg] = cpu->load_reg;
    put32(out + kLatency, cpu->load_latency);
    put32(out + kDelayReg, cpu->delay_reg);
    put32(out + kDelayValue, cpu->delay_value);
    put32(out + kDelayActive, cpu->delay_active);
}

// The limits keep stored register numbers usable as indexes: stall has 33 entries, so 32 is its
// last, while gpr ends at 31. Cycle counts and register contents are accepted as they come.
int psx_cpu_wire_validate(const uint8_t* in, size_t size) {
    if (!in || size != PSX_CPU_WIRE_BYTES) return 0;
    if (in[kStallReg] > 32 || in[kPrevLoad] > 32 || in[kLoadReg] > 32) return 0;
    const uint32_t delay_reg = get32(in + kDelayReg), delay_active = get32(in + kDelayActive);
    if (delay_reg >= 32 || delay_active > 1) return 0;
    if (delay_reg == 0 && delay_active != 0) return 0;
    return 1;
}

int psx_cpu_wire_read(CPUState* cpu, const uint8_t* in, size_t size) {
    if (!psx_cpu_wire_validate(in, size)) return 0;
    for (size_t i = 0; i < kWordCount; ++i) *word_slot(cpu, i) = get32(in + kWords + 4 * i);
    cpu->muldiv_ready = get64(in + kMuldiv);
    cpu->gte_ready = get64(in + kGte);
    std::memcpy(cpu->stall, in + kStall, 33);
    // The machine only ever names a register here (0..31): the retire step
    // ORs a load's register into it, so a stored 32 would index past the
    // overlap counters. It is read as r0's counter.
    cpu->stall_reg = in[kStallReg] == 32 ? 0 : in[kStallReg];
    cpu->prev_load_reg = in[kPrevLoad];
    cpu->load_reg = in[kLoadReg];
    cpu->load_latency = get32(in + kLatency);
    cpu->delay_reg = get32(in + kDelayReg);
    cpu->delay_value = get32(in + kDelayValue);
    cpu->delay_active = get32(in + kDelayActive);
    return 1;
}

void psx_cpu_state_init(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    // Zero would name r0 as a load's target, so "none" has to be stored after the fill.
    cpu->load_reg = 32;
    psx_icache_reset();
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    // Comes last because it compares the write functions just stored with the bus's own.
    psx_interp_cpu_writes_changed(cpu);
}

void psx_cpu_state_attach(CPUState* cpu) {
    // These are addresses inside the record, so it must stay in place until another record or null
    // is attached.
    memory_set_sr_ptr(cpu ? &cpu->cop0[PSX_COP0_SR] : nullptr);
    psx_irq_set_cause_ptr(cpu ? &cpu->cop0[PSX_COP0_CAUSE] : nullptr);
    debug_cpu_ptr = cpu;
    g_psx_core_hooks.debug_set_cpu(cpu);
    if (cpu) psx_interp_cpu_writes_changed(cpu);
}

}  // extern "C"
