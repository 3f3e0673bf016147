// The instruction interpreter: the MIPS I instruction set of the console's
// R3000A with its COP0 and the GTE as COP2, run one instruction at a time on
// the shared CPUState with the delayed-load model, delay slots, guest
// exceptions and the per-instruction cycle charges.
//
// Where the console's CPU is the reference, the interpreter follows it on
// purpose in these places:
// - A fault in a branch delay slot (address error, SYSCALL service taken at
//   the guest vector) reports the branch: EPC = the branch's PC and CAUSE
//   bit 31 (BD) set, so the handler's return runs the branch again. Outside
//   a delay slot BD is cleared, also when an earlier exception left it set.
// - JR/JALR to a target with a low bit set: the delay slot runs, then the
//   fetch at the target faults (code 4, EPC = BadVaddr = the target).
// - LWC2 and SWC2 at a misaligned address raise address errors (codes 4 and
//   5) like LW and SW.
// - MFC0 of a register outside the delayed set, and MFC2/CFC2 with COP2
//   unusable, write rt at once; like any later write they drop a pending
//   load of the same register (the last writer wins).
// - COP0 register 15 (PRId) reads 0x00000002, whatever was written to it.
//
// Return convention of the execution entry points: 0 = fell through, go on
// at *next (PC + 4); 1 = control left the sequential path, go on at the
// CPU's pc (a branch target, an exception vector, an interrupt's resume
// point). 1 with the abort flag set: the instruction could not be executed.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// Abort state: the driver stops when it sees the flag.
extern uint8_t g_interp_abort;
extern const char* g_interp_abort_reason;  // "primary opcode", "COP0 op", "REGIMM rt", "COP2 op",
                                           // "control-transfer in delay slot"
extern uint32_t g_interp_abort_pc;
extern uint32_t g_interp_abort_word;
extern uint64_t g_dirty_ram_aborts;

// Delay-slot state, set only while a delay slot executes.
extern uint8_t g_interp_in_delay_slot;
extern uint32_t g_interp_delay_slot_pc;

extern uint64_t g_dirty_ram_insns_run;
// One bit per RAM word / per 4 KiB page that the interpreter executed.
enum { PSX_EXEC_PC_BITMAP_WORDS = 65536, PSX_EXEC_PAGE_BITMAP_WORDS = 64 };
extern uint32_t g_dirty_ram_exec_pc_bitmap[PSX_EXEC_PC_BITMAP_WORDS];
extern uint32_t g_dirty_ram_exec_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];

// Code that clears bits of the executed-code bitmaps calls this: the
// interpreter then marks every PC it runs again.
void psx_interp_forget_marks(void);
// The runs of known code found so far are forgotten (the marks stay): code
// that makes instructions inside them take the long way calls this.
void psx_interp_forget_runs(void);

int exec_one(CPUState* cpu, uint32_t pc, uint32_t* next);
int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_slot,
                             uint32_t slot_branch_target, int slot_branch_taken);
// exec_one_fetched_context(cpu, pc, word, next, 0, 0, 0) for the dirty-RAM
// dispatch's loop: with `fresh` set (the previous instruction fell through and
// the dispatch ran nothing in between) the special word is looked at again
// only when host code ran since. psx_interp_dirty_steps_done ends such a
// stretch (a run loop entered later looks afresh).
int exec_one_fetched_dirty(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int fresh);
void psx_interp_dirty_steps_done(void);
int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched_word);
int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t branch_target, int taken);
void interp_exception(CPUState* cpu, uint32_t code, uint32_t bad_address, uint32_t epc);
void interp_cyc_step(CPUState* cpu, uint32_t read_mask, uint32_t dest);
uint32_t fetch_word(uint32_t address);
void sd_watch(const char* what, CPUState* cpu, uint32_t pc, int result);

void psx_interp_clear_abort(void);

// Runs interpreted code from `pc` until control reaches `stop_pc` (when it is
// not 0) or address 0, or the interpreter aborts. At every control transfer
// it offers kernel calls at the call vectors to `on_vector` (may be null) and
// checks interrupts, as compiled code does at block edges. Returns the PC at
// which it stopped (0, stop_pc, or the aborted instruction's PC).
//
// The code it runs stands where compiled code would: control that reaches
// dirty RAM (at or above 64 KiB) goes to dirty_ram_dispatch, a call with its
// return address and the call/return contract checked afterwards. A bail
// that this run's frames do not resolve ends the run at once, with the CPU's
// PC at the wild address.
// Dirty code that nothing outside the interpreter listens to
// (dirty_ram_run_here) is run here instead, as any other code.
typedef int (*PsxInterpVectorFn)(CPUState* cpu, uint32_t vector);
uint32_t psx_interp_run(CPUState* cpu, uint32_t pc, uint32_t stop_pc, PsxInterpVectorFn on_vector);

// Picks up the settings the interpreter reads once per run (precise
// geometry, the instruction-boundary hook); the drivers call it on entry.
void psx_interp_enter(void);

// Looks again at the flags behind the interpreter's per-instruction "anything
// special" word (hooks, replay, clock scale, bus modes). The run loop does so
// at block edges and after device walks and I/O accesses; code that changes
// such a flag while guest code runs anywhere else calls it.
void psx_interp_refresh_special(void);

// The registered text image's range changed (dirty_ram_register_text_image
// calls it): the plain store looks at the range again.
void psx_interp_text_image_changed(void);

// What makes a PC a hook at a block edge changed: the BIOS shell's entry
// (psx_bios_activate) or the VSync query's entry (its configuration). The
// edge facts of known runs found before go, so a branch into one looks at
// the hooks again. Safe at any time, before the interpreter first runs too.
void psx_interp_edge_hooks_changed(void);

// The write functions of CPU record `cpu` were set (psx_cpu_state_init) or
// the record was attached: whether its stores may take the plain path is
// worked out again. Code that swaps a record's write functions afterwards
// attaches it again (psx_cpu_state_attach) or calls this.
void psx_interp_cpu_writes_changed(const CPUState* cpu);

// The "anything special" word (0: every instruction may take the plain
// path) and the precise-geometry flag, for native code that copies the
// plain path.
const uint32_t* psx_interp_special_word(void);
const bool* psx_interp_pgxp_flag(void);
// The words behind the plain store to RAM, for native code that stores
// inline as the interpreter does: `block` (which leaves out a running
// shard's own cycle-flush hook) non-zero sends every store the bus's way;
// otherwise a CPU store to RAM at or above 64 KiB, outside the
// text image [text_lo, text_lo + text_len), on a page neither in the
// watched pages' bitmap nor holding executed code, with the record's write
// function the bus's own, only counts and writes the bytes.
void psx_interp_plain_store(const uint32_t** block, const uint32_t** text_lo, const uint32_t** text_len,
                            const uint32_t* const** watch_pages);

}  // extern "C"
