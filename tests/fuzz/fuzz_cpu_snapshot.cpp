// The CPU-side snapshot sections: the CPU record, the instruction cache, the
// thread scheduler, the interrupt timing and the guest clock scale. After a
// CPU record is restored, a short program runs on it (loads in their delay,
// the multiply unit, the GTE), so what the record holds is used, not only
// read.
//
// Input: one byte choosing the section, then the section's bytes.
#include <cstring>

#include "core/clock/clock_scale.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/icache.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/scheduler.h"
#include "core/irq/interrupts.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace {

enum Section : uint8_t { kCpu, kIcache, kScheduler, kIrqTiming, kClockScale, kSections };

constexpr uint32_t kCode = 0x80010000u;
// No instruction here can raise an exception: loads from aligned RAM,
// unsigned arithmetic, and GTE commands with the GTE made usable.
constexpr uint32_t kProgram[] = {
    0x8C080100u,  // lw t0, 0x100(zero)
    0x01084821u,  // addu t1, t0, t0
    0x01090018u,  // mult t0, t1
    0x00005012u,  // mflo t2
    0x012A001Au,  // div t1, t2
    0x00005810u,  // mfhi t3
    0x4A180001u,  // RTPS
    0x4B400006u,  // NCLIP
    0x4A280030u,  // RTPT
    0x4B58002Du,  // AVSZ3
    0x4AE80413u,  // NCDS
    0x480C7000u,  // mfc2 t4, SXY2
    0x8C0D0104u,  // lw t5, 0x104(zero)
    0xAC0D0108u,  // sw t5, 0x108(zero)
    0x00000000u,  // nop
};

size_t section_bytes(Section s) {
    switch (s) {
        case kCpu: return PSX_CPU_WIRE_BYTES;
        case kIcache: return PSX_ICACHE_SNAPSHOT_BYTES;
        case kScheduler: return PSX_SCHED_SECTION_BYTES;
        case kIrqTiming: return PSX_IRQ_TIMING_WIRE_BYTES;
        default: return 12;
    }
}

void run_program(CPUState& cpu) {
    cpu.cop0[12] = (cpu.cop0[12] | 0x40000000u) & ~0x00010001u;  // GTE usable; no interrupts, cache not isolated
    for (size_t i = 0; i < std::size(kProgram); ++i) psx_write_word(kCode + 4 * uint32_t(i), kProgram[i]);
    uint32_t pc = kCode;
    for (size_t i = 0; i < std::size(kProgram); ++i) {
        uint32_t next = pc + 4;
        exec_one(&cpu, pc, &next);
        pc = kCode + 4 * uint32_t(i + 1);  // straight on, whatever the record said
    }
}

void cpu_restore(Section s, const uint8_t* data, size_t size) {
    CPUState& cpu = fennrel_fuzz::machine();
    switch (s) {
        case kCpu:
            if (psx_cpu_wire_read(&cpu, data, size)) {
                uint8_t again[PSX_CPU_WIRE_BYTES];
                psx_cpu_wire_write(&cpu, again);
                if (!psx_cpu_wire_validate(again, sizeof again)) std::abort();  // what it writes it reads back
                run_program(cpu);
            }
            break;
        case kIcache:
            if (psx_icache_snapshot_read(data, size)) run_program(cpu);
            break;
        case kScheduler:
            psx_scheduler_snapshot_validate(&cpu, data, size);
            psx_scheduler_snapshot_read(&cpu, data, size);
            break;
        case kIrqTiming:
            if (interrupts_timing_wire_read(data, size)) {
                uint8_t again[PSX_IRQ_TIMING_WIRE_BYTES];
                interrupts_timing_wire_write(again, sizeof again);
                psx_interrupt_cooldown_active();
                psx_defer_switch_pending();
            }
            break;
        default:
            if (size == 12) {
                psx_guest_cycle_scale_restore(data);
                psx_gcs_scale_carry(1000);
                psx_gcs_charge(1000);
            }
            break;
    }
}

}  // namespace

FENNREL_FUZZ_TARGET(cpu_snapshot) {
    if (size < 1) return 0;
    const Section s = Section(data[0] % kSections);
    cpu_restore(s, data + 1, size - 1);
    if (size - 1 != section_bytes(s)) {
        const std::vector<uint8_t> section = fennrel_fuzz::fit(data + 1, size - 1, section_bytes(s));
        cpu_restore(s, section.data(), section.size());
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(cpu_snapshot) {
    std::vector<fennrel_fuzz::Seed> seeds;
    auto add = [&](const char* name, Section s, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b{uint8_t(s)};
        b.insert(b.end(), body.begin(), body.end());
        seeds.push_back({name, b});
    };
    CPUState& cpu = fennrel_fuzz::machine();
    psx_write_word(0x100, 0x12345678u);
    psx_write_word(0x104, 0x80000000u);
    run_program(cpu);  // leaves the multiply unit, GTE and load delay busy
    std::vector<uint8_t> b(PSX_CPU_WIRE_BYTES);
    psx_cpu_wire_write(&cpu, b.data());
    add("cpu", kCpu, b);
    b.assign(PSX_ICACHE_SNAPSHOT_BYTES, 0);
    psx_icache_snapshot_write(b.data());
    add("icache", kIcache, b);
    b.assign(PSX_ICACHE_SNAPSHOT_LEGACY_BYTES, 0);
    std::memcpy(b.data(), seeds.back().bytes.data() + 1, b.size());  // the tags-only form
    add("icache-legacy", kIcache, b);
    b.assign(PSX_SCHED_SECTION_BYTES, 0);
    psx_scheduler_snapshot_write(b.data(), b.size());
    add("scheduler", kScheduler, b);
    b.assign(PSX_IRQ_TIMING_WIRE_BYTES, 0);
    interrupts_timing_wire_write(b.data(), b.size());
    add("irq-timing", kIrqTiming, b);
    b.assign(12, 0);
    psx_guest_cycle_scale_set(4);
    psx_gcs_charge(7);
    psx_guest_cycle_scale_snapshot(b.data());
    psx_guest_cycle_scale_set(1);
    add("clock-scale", kClockScale, b);
    return seeds;
}
