// Instruction-cache model: 4 KiB direct-mapped, 256 lines of four words.
// A slot's tag holds the word's full virtual address when valid; bit 1 set
// (never set in a word address) marks it invalid.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

enum { PSX_ICACHE_WORDS = 1024, PSX_ICACHE_SNAPSHOT_BYTES = 9216, PSX_ICACHE_SNAPSHOT_LEGACY_BYTES = 4096 };

extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
extern uint32_t g_psx_icache_data[PSX_ICACHE_WORDS];
extern uint8_t g_psx_icache_held[PSX_ICACHE_WORDS];
extern int32_t g_psx_icache_active;  // -1 undecided, 0 off, 1 on
// Moves on whenever any tag changes: code that found tags holding a set of
// PCs knows they still do while it has not moved.
extern uint32_t g_psx_icache_tag_gen;

void psx_icache_reset(void);
int psx_icache_enabled(void);
void psx_icache_attach_ram(const uint8_t* ram, uint32_t size);
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_control, uint32_t address, uint32_t value);
void psx_icache_isolated_store(uint32_t address, uint32_t cache_control);
void psx_icache_rederive_data(void);

int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
int psx_icache_shadow_replay_end(void);
int psx_icache_shadow_abort(void);
int psx_icache_shadow_state(void);  // 0 idle, 1 recorded, 2 replaying

typedef void (*PsxStepBoundaryFn)(CPUState* cpu, uint32_t pc, uint64_t cycle);
void psx_cpu_step_boundary_install(PsxStepBoundaryFn fn);
int psx_cpu_step_boundary_enabled(int force);
void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
// Set while a capture probe looks at instruction boundaries (written by the
// probes' own boundary hook; 1 until it has run once).
extern uint32_t g_psx_boundary_probes_live;
// Whether the boundary hook is installed and runs (no replay).
int psx_cpu_step_boundary_live(void);
typedef void (*PsxHistogramFn)(uint32_t pc);
void input_instruction_histogram_install(PsxHistogramFn fn);  // null switches it off
void input_instruction_histogram_sample(uint32_t pc);
// The interpreter's per-instruction hooks: the boundary hook (outside the
// reference timing model) and the instruction histogram. Enabled when either
// is installed; the interpreter reads that once per run entry.
int psx_interp_boundary_hooks_enabled(void);
/* Whether psx_interp_boundary_hooks has anything to do at a word: under the
   reference timing model the step boundary is taken by the model's own
   boundary, so only the instruction histogram is left for it. */
int psx_interp_boundary_hooks_call_needed(void);
void psx_interp_boundary_hooks(CPUState* cpu, uint32_t pc);

uint32_t psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(uint8_t* out);
int psx_icache_snapshot_validate(const uint8_t* in, size_t size);
int psx_icache_snapshot_read(const uint8_t* in, size_t size);

}  // extern "C"
