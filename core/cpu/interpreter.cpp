// The instruction interpreter: decoding, the cost model of every word, and
// the run loop (psx_interp_run) that fetches, executes and charges them.
//
// This file stays one unit on purpose, although it is longer than our other
// files. Every step of the hot loop (the fetch, the decoded-slot lookup, the
// switch over the word, the cycle and stall bookkeeping, the load and store
// paths) is a FORCE_INLINE helper that the loop folds into one function, so
// that the compiler keeps the run's counters in registers and lays the
// common cases out straight. Moved into other units, the helpers would be
// calls wherever link-time optimisation does not inline them (the sanitizer
// and debug trees, and LTO's own limits on a function this large), and a
// call per step costs more per guest instruction than the bookkeeping
// itself. Code off the loop's path (traps, hooks, the precise slice, the
// load/store shadows, the instruction cache) already lives in its own files.
#include "core/cpu/interpreter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fresh_zero.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/dispatch/callret.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/bus/dirty_ram.h"
#include "core/diag/fntrace.h"
#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/cpu/icache.h"
#include "core/clock/idle_skip.h"
#include "core/clock/poll_skip.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq_check.h"
#include "core/irq/irq.h"
#include "core/bus/memory.h"
#include "core/dma/dma.h"
#include "gpu/gpu_device.h"
#include "core/dispatch/patch_sites.h"
#include "core/dispatch/scheduler.h"
#include "core/dispatch/vsync_query.h"
#include "core/cpu/traps.h"
#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/cpu/ws_hooks.h"
#include "core/hooks.h"

#include "core/cpu/timing.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"

extern "C" {
uint8_t g_interp_abort = 0;
const char* g_interp_abort_reason = nullptr;
uint32_t g_interp_abort_pc = 0;
uint32_t g_interp_abort_word = 0;
uint64_t g_dirty_ram_aborts = 0;
uint8_t g_interp_in_delay_slot = 0;
uint32_t g_interp_delay_slot_pc = 0;
uint64_t g_dirty_ram_insns_run = 0;
alignas(kPsxFreshPage) uint32_t g_dirty_ram_exec_pc_bitmap[PSX_EXEC_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_exec_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];
}

#define FORCE_INLINE inline __attribute__((always_inline))
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

// Precise geometry is consulted once per run entry and after each exception,
// so the ALU paths test a byte instead of calling out.
bool s_pgxp = false;

// The instruction-boundary hook and the instruction histogram are installed
// before the guest runs; they are looked up once per run entry.
bool s_step_hook = false;
// Under the reference timing model every instruction of a run is a CPU step
// boundary of its own, taken before the instruction's delayed load ages (the
// context step's order). Only the long path looks at it: the hook above is
// then installed, so the plain path is never taken.
bool s_source_boundary = false;
// The hooked path's call of the boundary hooks at each word: left out when
// it would do nothing (the reference model's boundary stands in for the
// step hook, and no histogram records), which kept the call and the
// registers saved around it on every word of such a run.
bool s_boundary_call = false;

void refresh_step_hooks() {
    s_step_hook = psx_interp_boundary_hooks_enabled() != 0;
    s_source_boundary = s_step_hook && source_gpu_runtime_active() != 0;
    s_boundary_call = s_step_hook && psx_interp_boundary_hooks_call_needed() != 0;
}

// Instruction fields.
FORCE_INLINE uint32_t f_op(uint32_t w) { return w >> 26; }
FORCE_INLINE uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
FORCE_INLINE uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
FORCE_INLINE uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
FORCE_INLINE uint32_t f_sa(uint32_t w) { return (w >> 6) & 31; }
FORCE_INLINE uint32_t f_fn(uint32_t w) { return w & 63; }
FORCE_INLINE uint32_t f_imm(uint32_t w) { return w & 0xFFFF; }
FORCE_INLINE uint32_t f_simm(uint32_t w) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)));
}

// ---- Anything special -------------------------------------------------------
//
// One word, s_special, says whether an instruction may take the plain path:
// no per-instruction hook, no replay, the clock at scale 1 with nothing
// batching its charges, loads and stores of RAM without bus hooks. The run
// loop tests it once per instruction; each bit sends the work it stands for
// to a slow path that does everything the long way.
//
// The word is recomputed by refresh_special() wherever host code may have
// changed a flag behind it: on entry to a run or a single step, at every
// block edge (system calls, exceptions, kernel calls, interrupts), after the
// devices were walked and after every access outside plain RAM. Code that
// changes such a flag while guest code is running anywhere else calls
// psx_interp_refresh_special().
//
// A new per-instruction hook joins in three steps: a bit below, a line in
// refresh_special() that sets it while the hook is live, and its work in
// step_special() (or, for a memory hook, behind kSpecialBus in the load and
// store paths). The plain path then stays as it is.
enum : uint32_t {
    kSpecialModHooks = 1u << 0,  // a mod sees every instruction
    kSpecialPatches = 1u << 1,   // immediate patches or the draw-distance clamp
    kSpecialStepHook = 1u << 2,  // the instruction-boundary hook
    kSpecialReplay = 1u << 3,    // a load-store shadow replay: no charges, no cache
    kSpecialClock = 1u << 4,     // clock scale, conservative stepping, native charge batching
    kSpecialBus = 1u << 5,       // loads leave the RAM fast path (shadow modes, timing switches)
    kSpecialWidescreen = 1u << 6,  // the widescreen hooks of interpreted code
};
// The bits that route a whole instruction through step_special().
constexpr uint32_t kSpecialStep =
    kSpecialModHooks | kSpecialPatches | kSpecialStepHook | kSpecialReplay | kSpecialWidescreen;
// The bits that send a cycle charge the long way.
constexpr uint32_t kSpecialCharge = kSpecialClock | kSpecialReplay;
// The bits that send a load the long way.
constexpr uint32_t kSpecialLoad = kSpecialBus | kSpecialClock | kSpecialReplay;

uint32_t s_special = ~0u;

// Moves on when what makes a PC a hook at a block edge (the BIOS shell's
// entry, the VSync query's entry) changed, which their owners say when they
// set them (psx_interp_edge_hooks_changed), and when executed-code marks are
// forgotten (a run's edge facts hold only while its marks do).
uint32_t s_edge_gen = 1;
// The dirty-page generation a run's edge fact was found clean in: when the
// dirty pages change, the edge generation moves on with it.
uint32_t s_edge_code_gen = 0;

// Where the run of known code under way ends: the PC past its last
// instruction, which the run loop compares its PC with after each one (one
// compare says both that the run's words are done and that host code ran).
// A run sets it at its start; it is set to 0 whenever host code may have
// changed what the run loop knows about the code ahead or about the block
// edge (the special word was looked at again, a store took the bus's path,
// executed-code marks were forgotten, a system call, an RFE, a write to SR
// or CAUSE, GTE work, a multiply/divide wait that charged cycles): every PC
// is then at or past it, and the run ends after its current instruction.
// The dirty-RAM dispatch's steps leave it at kDirtyStepsLooked (1), which a
// run takes as host code having run too. A run that ends with it still live
// (above 1) ran no host code.
uint32_t s_run_end = 0;
constexpr uint32_t kDirtyStepsLooked = 1;
// Edge facts were found in dirty code a run loop ran itself (psx_interp_run).
bool s_dirty_edge_facts = false;

// Stores: the bus's store hooks that do not depend on the address, or a
// special bit that sends stores the long way; and the registered text
// image's range (lo, and its length; 0 when none). Looked at with the
// special word; kept out of it. Native code stores inline behind the same
// words (psx_interp_plain_store), with its own block word that leaves out
// the pending cycle-flush hook: a running shard of our generator has
// nothing to flush, the bus would call its empty hook and go on.
bool s_store_slow = true;
uint32_t s_store_block_native = 1;
// The text image's range changes only when an image is registered, which
// tells the interpreter (psx_interp_text_image_changed); the watched pages'
// bitmap never moves, only its bits change: it is asked for once.
uint32_t s_text_lo = 0, s_text_len = 0;
const uint32_t* s_watch_pages = nullptr;
// Whether the CPU record the stores go through (s_writes_cpu) writes with
// the bus's own three functions, worked out when its functions are set or
// it is attached (psx_interp_cpu_writes_changed), and when the interpreter
// is handed another record. A record with a hooked write function sends
// every store through that function.
const CPUState* s_writes_cpu = nullptr;
bool s_writes_plain = false;

FORCE_INLINE void note_cpu_writes(const CPUState* cpu) {
    s_writes_cpu = cpu;
    s_writes_plain = cpu != nullptr && cpu->write_byte == psx_write_byte && cpu->write_half == psx_write_half &&
                     cpu->write_word == psx_write_word;
}

// Whether pages of game-option stores run the hooked way while the plain
// path is on (hooked_word): 0 none, and the run loop asks no table. Found
// again where either changes (psx_interp_refresh_special) and on entry,
// not in refresh_special, which stores to I/O call.
uint32_t s_site_filter = 0;

void refresh_site_filter() {
    s_site_filter = g_psx_option_store_site_count ? 1u : 0u;
}

void refresh_special() {
    s_run_end = 0;
    uint32_t w = 0;
    if (g_psx_mod_instruction_hooks) w |= kSpecialModHooks;
    if (g_psx_word_patches_live) w |= kSpecialPatches;
    if (s_step_hook) w |= kSpecialStepHook;
    // Hooks on every word; with only the site words hooked (2), the run
    // loop sends just those words the long way (ws_site_word).
    if (g_psx_ws_interp_hooks == 1) w |= kSpecialWidescreen;
    if (g_ls_replay_active) w |= kSpecialReplay;
    if (g_psx_gcs_recip_q16 != 0x10000u || g_event_step_conservative || g_psx_cyc_local_acc ||
        g_psx_cyc_bb_defer > 0)
        w |= kSpecialClock;
    if (g_ls_mode || g_ds_recording || !psx_load_delay_enabled() || psx_timing_poll_proof_cycles() ||
        source_gpu_runtime_active())
        w |= kSpecialBus;
    s_special = w;
    if (UNLIKELY(s_watch_pages == nullptr)) s_watch_pages = overlay_watch_page_bitmap();
    s_store_block_native = ((w & (kSpecialBus | kSpecialReplay)) != 0 || !s_writes_plain ||
                            memory_store_hooks_live_beside_flush() != 0)
                               ? 1u
                               : 0u;
    s_store_slow = s_store_block_native != 0 || g_overlay_flush_pending_cycles != nullptr;
}

// The CPU record `cpu` takes the stores from here on: its write functions
// are looked at now.
FORCE_INLINE void use_cpu_writes(const CPUState* cpu) {
    if (UNLIKELY(cpu != s_writes_cpu)) {
        note_cpu_writes(cpu);
        refresh_special();
    }
}

// Register numbers (0..32), full-width: an index held in a register across
// the dispatch is used as it stands, with no widening at each use.
using Reg = size_t;

// ---- Cycle charges ---------------------------------------------------------

// Checked builds (debug, sanitizers) ask again what the run loop's fast
// paths take as known: that host code inside a run ended it (quiet chains,
// check_quiet_chain) and that the settled form's charges stay below the
// deadline (run_deadline_floor).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
constexpr bool kRunChecks = true;
#else
constexpr bool kRunChecks = false;
#endif
__attribute__((noinline, cold)) void settled_charge_crossed() {
    std::fprintf(stderr,
                 "interpreter: a settled run's charge reached the deadline (%llu >= %llu); the devices would not be "
                 "walked there\n",
                 static_cast<unsigned long long>(psx_cycle_count),
                 static_cast<unsigned long long>(psx_next_service_cycle));
    std::abort();
}
FORCE_INLINE void settled_charge_check() {
    if (kRunChecks && UNLIKELY(psx_cycle_count >= psx_next_service_cycle)) settled_charge_crossed();
}

// The deadline was reached by a plain charge: the devices are walked (unless
// a walk is already under way, or the count is below the direct-add ceiling
// for the instruction's base cycle).
__attribute__((noinline)) void deadline_reached(uint64_t now, bool base) {
    if (psx_in_device_service || (base && g_psx_cycle_fast_limit > now)) return;
    psx_devices_service_to_now();
    refresh_special();
}

// Cycles committed at once on the plain path (no scale, no open batch).
FORCE_INLINE void add_cycles(uint32_t n, bool base) {
    const uint64_t now = psx_cycle_count += n;
    if (UNLIKELY(now >= psx_next_service_cycle)) deadline_reached(now, base);
}

// One base cycle, the long way: scaled under a clock scale, else committed
// with whatever batch is open.
__attribute__((noinline)) void charge_one_slow() {
    if (g_ls_replay_active) return;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cpu_charge(1);
        return;
    }
    if (g_psx_cyc_batch == 0 && !g_event_step_conservative) {
        add_cycles(1, true);
        return;
    }
    psx_cyc_take_and_commit(1);
}

// Whether a base cycle may be committed at once: no clock scale, nothing
// batching charges, no replay.
FORCE_INLINE bool charges_plain() { return ((s_special & kSpecialCharge) | g_psx_cyc_batch) == 0; }

// One base cycle, committed at once (no batch): the count normally just
// grows by one and the devices are walked when the deadline is reached.
// kRun: inside a run of known code, which starts only while charges are
// plain (charges_plain) and ends after any instruction that may have
// changed that (host code ran: the special word was looked at again, which
// ends the run).
// kSettled: the load state is settled (load_settled), so no overlap counter
// runs for the stall register.
template <bool kRun = false, bool kSettled = false>
FORCE_INLINE void base_charge(CPUState* cpu) {
    static_assert(kRun || !kSettled, "the settled form is the run loop's");
    if (kSettled) {
        // The settled form runs only where the run's words cannot reach the
        // deadline with their own charges (run_deadline_floor).
        psx_cycle_count += 1;
        settled_charge_check();
        return;
    }
    {
        uint8_t& s = cpu->stall[cpu->stall_reg];
        if (UNLIKELY(s != 0)) {
            --s;
            return;
        }
    }
    if (kRun || LIKELY(charges_plain())) {
        add_cycles(1, true);
        return;
    }
    charge_one_slow();
}

// Hands the load issued by the previous instruction over to the overlap model.
// Register 32 is "none" on both sides: without a load its latency stays in
// the spare slot instead of swallowing the next instructions' base cycles.
// With the load state settled there is nothing to hand over, and the spare
// slot and the previous load already say so.
template <bool kSettled = false>
FORCE_INLINE void hand_over(CPUState* cpu, Reg dest) {
    if (kSettled) return;
    const uint8_t lr = cpu->load_reg;
    if (LIKELY(lr == 32)) {
        // No load before: only the spare slot takes the latency.
        cpu->stall[32] = static_cast<uint8_t>(cpu->load_latency);
        cpu->prev_load_reg = 32;
        return;
    }
    if (lr == dest && dest != 32) {
        cpu->stall[0] = static_cast<uint8_t>(cpu->load_latency);
        cpu->prev_load_reg = 0;
    } else {
        cpu->stall[lr] = static_cast<uint8_t>(cpu->load_latency);
        cpu->prev_load_reg = lr;
        cpu->stall_reg = static_cast<uint8_t>(cpu->stall_reg | (lr & 31));
    }
    cpu->load_reg = 32;
}

// The base step with up to three registers read or written (0 = none; r0's
// counter is never cleared).
template <bool kRun = false, bool kSettled = false>
FORCE_INLINE void step3(CPUState* cpu, Reg a, Reg b, Reg c) {
    base_charge<kRun, kSettled>(cpu);
    if (kSettled) {
        // r0's counter is 0 when settled: clearing it changes nothing, and
        // an operand the instruction's form fixes at r0 is not cleared.
        if (!__builtin_constant_p(a) || a != 0) cpu->stall[a] = 0;
        if (!__builtin_constant_p(b) || b != 0) cpu->stall[b] = 0;
        if (!__builtin_constant_p(c) || c != 0) cpu->stall[c] = 0;
    } else {
        const uint8_t s0 = cpu->stall[0];
        cpu->stall[a] = 0;
        cpu->stall[b] = 0;
        cpu->stall[c] = 0;
        cpu->stall[0] = s0;
    }
    hand_over<kSettled>(cpu, 32);
}

// The load state is settled: no load issued by the previous instruction
// (load_reg 32) nor the one before (prev_load_reg 32, the spare slot holding
// the latency), no loaded value pending, and no overlap counter running for
// the stall register or r0's slot. An instruction that issues no load leaves it settled;
// in a settled state it needs none of the hand-over, the counter test or the
// pending-load bookkeeping (the run loop's settled form). Precise geometry
// keeps an instruction out of the settled form as well (pgxp_on).
FORCE_INLINE bool load_settled(const CPUState* cpu) {
    return !s_pgxp && cpu->load_reg == 32 && cpu->prev_load_reg == 32 &&
           (cpu->delay_reg | cpu->delay_active) == 0 && (cpu->stall[cpu->stall_reg] | cpu->stall[0]) == 0 &&
           cpu->stall[32] == static_cast<uint8_t>(cpu->load_latency);
}

// ---- Delayed loads ---------------------------------------------------------

FORCE_INLINE void commit_pending(CPUState* cpu) {
    if (cpu->delay_reg != 0) cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
    cpu->delay_reg = 0;
    cpu->delay_active = 0;
    cpu->gpr[0] = 0;
}

// A write to the register a pending load targets drops the load.
FORCE_INLINE void cancel_pending(CPUState* cpu, Reg reg) {
    if (cpu->delay_reg == reg) {
        cpu->delay_reg = 0;
        cpu->delay_active = 0;
    }
}

// A value produced in the load delay: visible from the instruction after next.
template <bool kSettled = false>
FORCE_INLINE void set_pending(CPUState* cpu, Reg reg, uint32_t value) {
    if (reg == 0) return;
    if (!kSettled && cpu->delay_reg != 0 && cpu->delay_reg != reg)
        cpu->gpr[cpu->delay_reg & 31] = cpu->delay_value;
    cpu->delay_reg = reg;
    cpu->delay_value = value;
    cpu->delay_active = 0;
}

FORCE_INLINE void age_pending(CPUState* cpu) {
    if (cpu->delay_reg != 0) {
        if (cpu->delay_active) {
            commit_pending(cpu);
        } else {
            cpu->delay_active = 1;
        }
    }
}

// Register write of an ALU result in context mode: drops a pending load of
// the same register first.
template <bool kCtx, bool kSettled = false>
FORCE_INLINE void write_reg(CPUState* cpu, Reg reg, uint32_t value) {
    if (kCtx && !kSettled) cancel_pending(cpu, reg);
    cpu->gpr[reg] = value;
    cpu->gpr[0] = 0;
}

// Loaded value: pending in context mode, immediate otherwise.
template <bool kCtx, bool kSettled = false>
FORCE_INLINE void write_loaded(CPUState* cpu, Reg reg, uint32_t value) {
    if (kCtx) {
        set_pending<kSettled>(cpu, reg, value);
    } else if (reg != 0) {
        cpu->gpr[reg] = value;
    }
}

// The value LWL/LWR merge with: a pending load of rt wins over the register.
template <bool kSettled = false>
FORCE_INLINE uint32_t merge_base(const CPUState* cpu, Reg reg) {
    if (kSettled) return cpu->gpr[reg];
    return (cpu->delay_reg != 0 && cpu->delay_reg == reg) ? cpu->delay_value : cpu->gpr[reg];
}

// ---- Widescreen hooks --------------------------------------------------------
//
// Only the hooked form asks them (the widescreen bit routes every
// instruction there; with only the site words hooked, the run loop sends
// just those); each gives the result the instruction keeps.
//
// Whether `pc` is the RAM word of a widescreen site while only the site
// words are hooked: such an instruction runs the long way, and no run is
// ever made through it. Every other instruction, on the site's page too,
// keeps the plain path and its runs at the cost of this one bit test (no
// site lies outside RAM in that mode).
FORCE_INLINE bool ws_site_word(uint32_t pc) {
    if (LIKELY(g_psx_ws_interp_hooks != 2)) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys < 0x00800000u && ((g_psx_ws_site_words[phys >> 7] >> ((phys >> 2) & 31u)) & 1u) != 0;
}
// A page that holds a game-option store runs the long way (there its stores
// look at the sites; nowhere else do they pay for them), and no run is ever
// made of its code.
__attribute__((noinline)) bool option_store_page(uint32_t phys) { return psx_option_store_page(phys); }
FORCE_INLINE bool hooked_word(uint32_t pc) {
    return ws_site_word(pc) || (UNLIKELY(s_site_filter != 0) && option_store_page(pc & 0x1FFFFFFFu));
}
template <bool kHooked>
FORCE_INLINE bool ws_on(uint32_t pc) {
    return kHooked && UNLIKELY((s_special & kSpecialWidescreen) || ws_site_word(pc));
}
template <bool kHooked>
FORCE_INLINE uint32_t ws_alu(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t v) {
    return ws_on<kHooked>(pc) ? psx_ws_interp_alu(cpu, pc, w, v) : v;
}
template <bool kHooked>
FORCE_INLINE bool ws_branch(uint32_t pc, uint32_t w, uint32_t rs_value, bool taken) {
    return ws_on<kHooked>(pc) ? psx_ws_interp_branch(pc, w, static_cast<int32_t>(rs_value), taken ? 1 : 0) != 0
                              : taken;
}

// ---- Aborts, exceptions ----------------------------------------------------

int abort_insn(const char* reason, uint32_t pc, uint32_t word) {
    g_interp_abort = 1;
    g_interp_abort_reason = reason;
    g_interp_abort_pc = pc;
    g_interp_abort_word = word;
    ++g_dirty_ram_aborts;
    return 1;
}

// A mod memory-address hook may move the effective address of the load or
// store `word` at `pc`. The plain path runs only while no mod sees
// instructions (kSpecialModHooks routes every instruction through the hooked
// form), so only that form asks.
template <bool kHooked>
FORCE_INLINE uint32_t mem_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    if (kHooked && UNLIKELY(g_psx_mod_instruction_hooks))
        return g_psx_core_hooks.mod_memory_address(cpu, pc, word, address);
    return address;
}

FORCE_INLINE bool is_control_transfer(uint32_t w) {
    const uint32_t op = f_op(w);
    if (op >= 8) return false;
    if (op != 0) return true;  // REGIMM, J, JAL, BEQ, BNE, BLEZ, BGTZ
    return (w & 0x3Eu) == 0x08u;  // JR, JALR
}

// ---- Branches --------------------------------------------------------------

// Branches come in two forms. On their own (kLoop false: single steps, the
// dirty-RAM dispatch) a branch runs its delay slot at once through
// exec_delay_slot and finishes. In the run loop (kLoop true) it only notes
// what must happen after the slot and returns kBranchPending; the loop then
// runs the slot with the same instruction body as every other instruction
// and finishes the branch (finish_pending).
constexpr int kBranchPending = 2;
enum : uint32_t { kPendBranch, kPendCall, kPendBadJump };
struct Pending {
    uint32_t kind;
    uint32_t target;  // where control goes after the slot (a branch not taken: past the slot)
    int taken;
    uint32_t pc;    // the branch (set by the loop)
    uint32_t word;
};

template <bool kLoop>
FORCE_INLINE int finish_branch(CPUState* cpu, uint32_t pc, uint32_t target, bool taken, Pending* pend) {
    const uint32_t dest = taken ? target : pc + 8;
    if (kLoop) {
        pend->kind = kPendBranch;
        pend->target = dest;
        pend->taken = taken ? 1 : 0;
        return kBranchPending;
    }
    if (exec_delay_slot(cpu, pc + 4, dest, taken ? 1 : 0)) return 1;
    cpu->pc = dest;
    return 1;
}

// How the last recorded call went (the call-return window's outcome codes):
// set only on the paths that differ from a plain interpreted callee.
uint32_t s_call_outcome = 0;

// A call made by the code the backend runs (it stands where compiled code
// would): a mod's override or a native shard may run the callee in its
// place; a PC left at 0 is a normal return. Anything else runs on here; the
// run loop hands targets in dirty RAM to the dirty-RAM dispatch.
// What a call does once its delay slot has run.
__attribute__((noinline)) int call_backend_after_slot(CPUState* cpu, uint32_t pc, uint32_t target) {
    if (UNLIKELY(g_interp_abort)) {
        cpu->pc = target;
        return 1;
    }
    if (UNLIKELY(g_psx_text_entry_hook)) g_psx_core_hooks.text_xlate_on_dispatch(cpu, target);
    if (UNLIKELY(g_psx_func_override_hook != nullptr)) {
        cpu->pc = 0;
        if (g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu)) {
            s_call_outcome = cpu->pc == 0 ? 6u : 8u;
            if (cpu->pc == 0) cpu->pc = pc + 8;
            return 1;
        }
    }
    cpu->pc = 0;
    if (UNLIKELY(g_psx_core_hooks.overlay_call_native(cpu, target))) {
        s_call_outcome = cpu->pc == 0 ? 10u : 8u;
        if (cpu->pc == 0) cpu->pc = pc + 8;
        return 1;
    }
    cpu->pc = target;
    return 1;
}

FORCE_INLINE int finish_call_backend(CPUState* cpu, uint32_t pc, uint32_t target) {
    if (exec_delay_slot(cpu, pc + 4, target, 1)) return 1;
    return call_backend_after_slot(cpu, pc, target);
}

// A call made by interpreted dirty code, under the call/return contract: a
// mod's override or a native shard may run the callee; a callee outside
// interpreted RAM (or whose first word is not code) is called as compiled
// code; any other callee is interpreted in place. Returns 0 with *next at the
// return address when a host-run callee came back normally.
__attribute__((noinline)) int finish_call_contract(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next,
                                                   bool check_word) {
    if (exec_delay_slot(cpu, pc + 4, target, 1)) return 1;
    if (UNLIKELY(g_interp_abort)) {
        cpu->pc = target;
        return 1;
    }
    if (UNLIKELY(g_psx_text_entry_hook)) g_psx_core_hooks.text_xlate_on_dispatch(cpu, target);
    if (g_ls_replay_active || g_precise_mode || dirty_ram_in_active_span(pc)) {
        s_call_outcome = 1;
        cpu->pc = target;
        return 1;
    }
    const uint32_t ret = pc + 8;
    const uint32_t sp = cpu->gpr[29];
    uint32_t ran = 0;  // 6 override hook, 10 native shard
    if (g_psx_func_override_hook != nullptr) {
        cpu->pc = 0;
        if (g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu)) ran = 6;
    }
    if (!ran) {
        cpu->pc = 0;
        if (g_psx_core_hooks.overlay_call_native(cpu, target)) ran = 10;
    }
    if (ran) {
        if (g_psx_call_bail) {
            s_call_outcome = 7;
            return 1;
        }
        if (cpu->pc != 0) {
            s_call_outcome = 8;
            return 1;
        }
        if (psx_call_contract(cpu, ret, sp)) {
            s_call_outcome = 9;
            return 1;
        }
        const int r = dirty_ram_finish_call_return(cpu, ret, next);
        s_call_outcome = ran + (r ? 256u : 0u);
        return r;
    }
    if (!is_local_dirty_target(target) || (check_word && !dirty_ram_word_looks_decodable(fetch_word(target)))) {
        const int r = dispatch_nonlocal_call(cpu, target, ret, next);
        const uint32_t outcome = dirty_ram_last_nonlocal_outcome();
        s_call_outcome = outcome + ((outcome == 13 && r) ? 256u : 0u);
        return r;
    }
    s_call_outcome = 14;
    cpu->pc = target;
    return 1;
}

// The run loop's calls follow the backend's form (kContract false).
template <bool kContract, bool kLoop>
FORCE_INLINE int finish_call(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next, bool check_word,
                             Pending* pend) {
    static_assert(!(kContract && kLoop), "the run loop makes backend calls");
    if (kLoop) {
        pend->kind = kPendCall;
        pend->target = target;
        pend->taken = 1;
        return kBranchPending;
    }
    if (kContract) return finish_call_contract(cpu, pc, target, next, check_word);
    return finish_call_backend(cpu, pc, target);
}

// A jump through a register: a misaligned target faults at its fetch, after
// the delay slot, with EPC and BadVaddr at the target.
template <bool kContract, bool kLoop>
FORCE_INLINE int finish_register_jump(CPUState* cpu, uint32_t pc, uint32_t target, bool call, uint32_t* next,
                                      Pending* pend) {
    if (UNLIKELY(target & 3u)) {
        if (kLoop) {
            pend->kind = kPendBadJump;
            pend->target = target;
            pend->taken = 1;
            return kBranchPending;
        }
        if (exec_delay_slot(cpu, pc + 4, target, 1)) return 1;
        interp_exception(cpu, 4, target, target);
        return 1;
    }
    return call ? finish_call<kContract, kLoop>(cpu, pc, target, next, false, pend)
                : finish_branch<kLoop>(cpu, pc, target, true, pend);
}

// The run loop finishes a branch whose delay slot ran through.
FORCE_INLINE int finish_pending(CPUState* cpu, const Pending& p) {
    if (LIKELY(p.kind == kPendBranch)) {
        cpu->pc = p.target;
        return 1;
    }
    if (p.kind == kPendCall) return call_backend_after_slot(cpu, p.pc, p.target);
    interp_exception(cpu, 4, p.target, p.target);
    return 1;
}

// A JALR inside the call-return window: the call is recorded with how it went.
template <bool kContract>
__attribute__((noinline)) int jalr_recorded(CPUState* cpu, uint32_t pc, uint32_t target, bool call,
                                            uint32_t* next) {
    const uint32_t slot = callret_begin(cpu, pc, target);
    s_call_outcome = 14;
    const int r = finish_register_jump<kContract, false>(cpu, pc, target, call, next, nullptr);
    callret_end(slot, cpu, s_call_outcome);
    return r;
}

// ---- COP0 ------------------------------------------------------------------

// After a write that may let a pending interrupt through (SR, CAUSE, a
// store to I_MASK) the interrupt is taken before the next instruction, as
// the console takes it, not at the next block edge, which may lie past code
// that masks it again. In a delay slot the edge after the slot is the next
// boundary anyway: nothing is done here.
int irq_after_write(CPUState* cpu, uint32_t pc) {
    if (!psx_irq_may_deliver(cpu)) return 0;
    if (g_interp_in_delay_slot && g_interp_delay_slot_pc == pc) return 0;
    const uint64_t before = g_irq_deliver_count;
    const uint32_t saved = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = pc + 4;
    cpu->pc = pc + 4;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved;
    if (g_irq_deliver_count != before) {
        s_pgxp = pgxp_active() != 0;
        return 1;
    }
    return 0;
}

// Executed-code bitmaps (RAM only). A page's bit is cleared only together
// with its words' bits, so a word already marked has its page marked.
// Marking again is harmless.
FORCE_INLINE void mark_executed(uint32_t phys) {
    if (LIKELY(phys < 0x00800000u)) {
        uint32_t& words = g_dirty_ram_exec_pc_bitmap[phys >> 7];
        const uint32_t bit = 1u << ((phys >> 2) & 31);
        if (UNLIKELY(!(words & bit))) {
            words |= bit;
            g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
        }
    }
}

// PCs marked lately, one slot per instruction-cache word: a PC found in its
// slot has its bits set, so the run loop skips the bitmap. Whatever clears
// bitmap words forgets the slots (psx_interp_forget_marks). Slots are cleared
// only when some were filled since the last clear: code that stores into its
// own page (native code writing data beside itself) forgets marks at every
// store, mostly with no interpreted instruction in between.
uint32_t s_marked[1024];
bool s_marked_any = false;

// ---- Runs of known code ----------------------------------------------------
//
// A run is a stretch of straight-line RAM code, from its first PC up to and
// including the instruction that left the sequential path (or 32
// instructions, or the end of its 4 KiB page), that the plain path has
// executed through once: every PC of it was found marked in the
// executed-code bitmap and, with the cache model on, held by its cache tag.
// The bitmap keeps those bits until something clears them, and whatever
// clears them forgets the marks (s_mark_gen moves on); the tags are compared
// again at every entry. While both hold, the run loop executes the run's
// words without the per-instruction marking and tag compare, and without
// looking again at the special word (any host code in between sets
// s_run_end to 0, which ends the run after the current instruction). The words
// themselves are always fetched from RAM, so code rewritten by the run
// itself or by DMA is executed as it stands.
constexpr uint32_t kRunMax = 32;

// The most cycles one word of a run charges inline, on the plain path: a
// load's base cycle and its latency (7 right after another load's slot).
constexpr uint64_t kRunWordMaxCycles = 8;

// The cycle count below which no run (at most kRunMax words) reaches the
// deadline with the charges its words make inline, whatever they are: the
// settled form then adds its cycles with no deadline compare. Only host
// code moves the deadline, and host code ends the run (s_run_end) before
// another word's charge: the floor is found again where a run starts after
// host code may have run. With the DMA reference model live (whose read wait
// a plain load asks before its charges) there is no floor.
FORCE_INLINE uint64_t run_deadline_floor() {
    constexpr uint64_t kSpan = kRunWordMaxCycles * kRunMax;
    const uint64_t next = psx_next_service_cycle;
    return (g_dma_ref_live || next < kSpan) ? 0 : next - kSpan;
}
constexpr uint32_t kRunSlots = 2048;
struct Run {
    uint32_t pc;        // first PC; 0 = none
    uint32_t n;         // instructions
    uint32_t mark_gen;  // s_mark_gen when its marks were found set
    uint32_t tag_gen;   // g_psx_icache_tag_gen when its tags were found holding it
    // s_edge_gen when its first PC was found to need nothing of a block
    // edge but the dynamic checks (not a kernel call vector, the shell's
    // entry or the VSync query, in a page found clean in s_edge_code_gen,
    // with no game start to look for there): a quiet branch may go
    // straight on into it (chain_at). 0: not known.
    uint32_t edge_gen;
};
Run s_runs[kRunSlots];
uint32_t s_mark_gen = 1;

FORCE_INLINE Run& run_slot(uint32_t pc) { return s_runs[(pc >> 2) & (kRunSlots - 1)]; }

// Every PC of the stretch has its cache tag (with the model on).
FORCE_INLINE bool run_tags_hit(uint32_t pc, uint32_t n) {
    if (g_psx_icache_active == 0) return true;  // an inactive model never misses
    uint32_t miss = 0;
    for (uint32_t i = 0; i < n; ++i, pc += 4) miss |= g_psx_icache_tv[(pc >> 2) & 0x3FFu] ^ pc;
    return miss == 0;
}

// The tags of a run with another tag generation are compared one by one.
// Runs noted while the model is off carry an old generation: they come
// here every time, and find their tags compared once the model is on.
__attribute__((noinline)) bool run_tags_recheck(Run& run) {
    if (g_psx_icache_active == 0) return true;
    if (!run_tags_hit(run.pc, run.n)) return false;
    run.tag_gen = g_psx_icache_tag_gen;
    return true;
}

// A run may start at `pc`.
FORCE_INLINE Run* run_at(uint32_t pc) {
    Run& run = run_slot(pc);
    if (run.pc != pc || run.mark_gen != s_mark_gen) return nullptr;
    if (LIKELY(run.tag_gen == g_psx_icache_tag_gen) || run_tags_recheck(run)) return &run;
    return nullptr;
}

// The plain path executed `n` instructions from `pc` straight on: keep them
// as a run when every one is marked and held by its tag now.
__attribute__((noinline)) void run_note(uint32_t pc, uint32_t n) {
    if (!run_tags_hit(pc, n)) return;
    for (uint32_t i = 0, a = pc; i < n; ++i, a += 4) {
        const uint32_t phys = a & 0x1FFFFFFFu;
        if (!((g_dirty_ram_exec_pc_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u)) return;
    }
    run_slot(pc) = {pc, n, s_mark_gen, g_psx_icache_tag_gen - (g_psx_icache_active == 0 ? 1u : 0u), 0};
}

FORCE_INLINE void mark_executed_pc(uint32_t pc) {
    uint32_t& slot = s_marked[(pc >> 2) & 1023u];
    if (UNLIKELY(slot != pc)) {
        mark_executed(pc & 0x1FFFFFFFu);
        slot = pc;
        s_marked_any = true;
    }
}

// A fetch whose tag does not hold the PC: a miss for an active model, unless
// a replay leaves the cache alone.
FORCE_INLINE void icache_miss_body(CPUState* cpu, uint32_t pc) {
    if (g_ls_replay_active) return;
    // An uncached fetch (the boot ROM's code) with the model on and nothing
    // batching or stepping charges: what the cache's miss handler does for
    // it (the overlap counter cleared, four cycles committed), here.
    if (pc > 0x9FFFFFFFu && g_psx_icache_active > 0 && (g_psx_cyc_batch | g_event_step_conservative) == 0) {
        cpu->stall[cpu->stall_reg] = 0;
        cpu->stall_reg = 0;
        add_cycles(4, false);
        return;
    }
    if (g_psx_icache_active != 0) psx_icache_fetch_miss(cpu, pc);
}
__attribute__((noinline)) void icache_miss(CPUState* cpu, uint32_t pc) { icache_miss_body(cpu, pc); }

// ---- Loads and stores of one width -----------------------------------------

// A load from plain RAM on the plain path: the timing of the timed load
// helpers (base step, overlap hand-over, five cycles of latency, two more
// right after another load), charged at once, and the value read straight
// from RAM.
template <unsigned W, bool kRun, bool kSettled = false>
FORCE_INLINE uint32_t load_ram(CPUState* cpu, uint32_t a, Reg rs, Reg rt) {
    // Settled: the base cycle is charged (no counter runs) and the latency
    // is the one right after another load's slot (prev_load_reg 32).
    if (kSettled) {
        psx_cycle_count += 8;  // below the deadline (run_deadline_floor)
        settled_charge_check();
    } else
        base_charge<kRun, kSettled>(cpu);
    if (kSettled || rs != 0) cpu->stall[rs] = 0;  // settled: r0's counter is 0
    hand_over<kSettled>(cpu, rt);
    if (!kSettled) cpu->stall[cpu->stall_reg] = 0;  // settled: already 0
    cpu->stall_reg = 0;
    cpu->load_latency = 5;
    if (!kSettled) add_cycles((cpu->prev_load_reg & 0x20) ? 7 : 5, false);
    cpu->load_reg = static_cast<uint8_t>(rt);
    const uint32_t off = a & g_psx_ram_mask;
    uint32_t v = 0;
    std::memcpy(&v, g_psx_ram + off, W);
    if (W == 4 && UNLIKELY(g_ram_read_watch_active)) {
        g_psx_core_hooks.debug_trace_ram_read_watch(off, v);
        s_run_end = 0;
    }
    return v;
}

// How far the instructions of a poll loop keep to a path the poll skip can
// stand in for (psx_poll_skip_at_load): the plain one, or the reference
// timing's, whose hooked path differs from it only by its bus and by a
// boundary at each instruction (no boundary hook call, histogram, load-delay
// or poll-proof switch).
int poll_skip_path(uint32_t special) {
    if (special == 0) return 1;
    if (special == (kSpecialStepHook | kSpecialBus) && s_source_boundary && !s_boundary_call &&
        psx_load_delay_enabled() && !psx_timing_poll_proof_cycles())
        return PSX_POLL_SKIP_REFERENCE_BOUNDARIES;
    return 0;
}

// Any other load: the timed load helpers, then a fresh look at the special
// word (an I/O read may have run host code).
template <unsigned W>
__attribute__((noinline)) uint32_t load_slow(CPUState* cpu, uint32_t pc, uint32_t a, uint32_t rs, uint32_t rt) {
    const uint32_t special = s_special;
    uint32_t v;
    if (W == 1)
        v = psx_cyc_load_byte(cpu, a, rt, 1u << rs);
    else if (W == 2)
        v = psx_cyc_load_half(cpu, a, rt, 1u << rs);
    else
        v = psx_cyc_load_word(cpu, a, rt, 1u << rs);
    // A read of I_STAT may be one of a poll loop's that the clock skips ahead.
    if ((a & 0x1FFFFFF8u) == 0x1F801070u && a < 0xC0000000u && !(a & 4u))
        psx_poll_skip_at_load(cpu, pc, a, W, rt, v, poll_skip_path(special));
    refresh_special();
    return v;
}

// Plain RAM (below the I/O and expansion regions, KUSEG to KSEG1) with no
// special load handling live and no DMA read penalty.
FORCE_INLINE bool plain_ram_load(uint32_t a) {
    return LIKELY(!(s_special & kSpecialLoad) && a < 0xC0000000u && !(a & 0x1F800000u)) &&
           (LIKELY(!g_dma_ref_live) || dma_cpu_read_penalty() == 0);
}

template <unsigned W, bool kRun, bool kSettled = false>
FORCE_INLINE uint32_t timed_load(CPUState* cpu, uint32_t pc, uint32_t a, Reg rs, Reg rt) {
    if (plain_ram_load(a)) return load_ram<W, kRun, kSettled>(cpu, a & 0x1FFFFFFFu, rs, rt);
    return load_slow<W>(cpu, pc, a, rs, rt);
}

// Precise geometry sees the ALU, loads and stores. The run loop's settled
// form is entered only with it off (the run loop asks at each run's entry
// and whenever the load state settles again; it changes only where a run
// ends: exceptions, interrupts, BREAK), so that form tests nothing.
template <bool kSettled>
FORCE_INLINE bool pgxp_on() {
    return !kSettled && s_pgxp;
}

// LB, LBU, LH, LHU, LW: the timed loads do the base charge themselves; a
// misaligned address faults with only the base step charged.
template <unsigned W, bool kSigned, bool kCtx, bool kHooked, bool kRun, bool kSettled = false>
FORCE_INLINE int load_aligned(CPUState* cpu, uint32_t pc, uint32_t w, Reg rs, Reg rt) {
    const uint32_t a = mem_address<kHooked>(cpu, pc, w, cpu->gpr[rs] + f_simm(w));
    if (UNLIKELY(a & (W - 1))) {
        step3<kRun, kSettled>(cpu, rs, 0, 0);
        interp_exception(cpu, 4, a, pc);
        return 1;
    }
    uint32_t v = timed_load<W, kRun, kSettled>(cpu, pc, a, rs, rt);
    if (W == 1) {
        v &= 0xFFu;
        if (kSigned) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    } else if (W == 2) {
        v &= 0xFFFFu;
        if (kSigned) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    }
    if (W != 1 && ws_on<kHooked>(pc)) v = psx_ws_interp_load(pc, w, v);
    write_loaded<kCtx, kSettled>(cpu, rt, v);
    if (pgxp_on<kSettled>()) psx_pgxp_load(cpu, w, a, v);
    return 0;
}

// A store: straight to the bus's word, half and byte stores when the CPU
// uses them (no call through the record's pointers), else through those.
template <unsigned W>
FORCE_INLINE void bus_store(CPUState* cpu, uint32_t a, uint32_t v) {
    if (W == 1) {
        if (LIKELY(cpu->write_byte == psx_write_byte))
            psx_write_byte(a, v);
        else
            cpu->write_byte(a, v);
    } else if (W == 2) {
        if (LIKELY(cpu->write_half == psx_write_half))
            psx_write_half(a, v);
        else
            cpu->write_half(a, v);
    } else {
        if (LIKELY(cpu->write_word == psx_write_word))
            psx_write_word(a, v);
        else
            cpu->write_word(a, v);
    }
    // A store outside RAM may have run host code (I/O ports, DMA); one to
    // RAM may have cleared executed-code marks or, with the cache isolated,
    // changed its tags.
    s_run_end = 0;
    if (UNLIKELY((a & 0x1F800000u) || a >= 0xC0000000u)) refresh_special();
}

// A store of the CPU to plain RAM with none of the bus's hooks to run: at or
// above 64 KiB, outside the text image, on a page neither watched nor
// holding executed code, the cache not isolated, nothing tracing stores,
// the CPU record writing with the bus's own functions (s_store_slow).
// The bus would only count it and write the bytes, and so does this.
template <unsigned W>
FORCE_INLINE bool store_ram_plain(uint32_t a, uint32_t v) {
    if (s_store_slow || a >= 0xC0000000u || (a & 0x1F800000u)) return false;
    const uint32_t p = a & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint32_t page = p >> 12;
    if (p < 0x10000u || p - s_text_lo < s_text_len ||
        (((g_dirty_ram_exec_page_bitmap[page >> 5] | s_watch_pages[page >> 5]) >> (page & 31)) & 1u))
        return false;
    ++g_guest_store_count;
    std::memcpy(g_psx_ram + p, &v, W);
    return true;
}

// SB, SH, SW.
template <unsigned W, bool kHooked, bool kRun, bool kSettled = false>
FORCE_INLINE int store_aligned(CPUState* cpu, uint32_t pc, uint32_t w, Reg rs, Reg rt) {
    const uint32_t* const r = cpu->gpr;
    step3<kRun, kSettled>(cpu, rs, rt, 0);
    const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
    if (UNLIKELY(a & (W - 1))) {
        interp_exception(cpu, 5, a, pc);
        return 1;
    }
    g_debug_last_store_pc = pc;
    uint32_t v = W == 1 ? (r[rt] & 0xFFu) : W == 2 ? (r[rt] & 0xFFFFu) : r[rt];
    if (W == 2 && ws_on<kHooked>(pc)) v = psx_ws_interp_store_half(pc, v);
    if (kHooked && UNLIKELY(g_psx_option_store_site_count)) v = psx_option_store_value(pc, a, v, W);
    // A word of zero stored by the boot ROM's own code goes the bus's way
    // even to plain RAM, where the bus's store watch may find it one of a
    // clearing loop (a program's uninitialised data cleared before it
    // starts) and move the clock over the rest of the loop at once. (Its
    // copy loops store other registers and stay on the plain path.)
    const bool rom_clear = W == 4 && rt == 0 && ((pc & 0x1FFFFFFFu) - 0x1FC00000u) < PSX_BIOS_BYTES;
    if (UNLIKELY(rom_clear) || !store_ram_plain<W>(a, v)) {
        // A byte or half store outside RAM hands the bus the whole register:
        // an I/O register on the 32-bit bus takes all of it.
        constexpr uint32_t kLane = W == 1 ? 0xFFu : 0xFFFFu;
        const bool whole = W != 4 && (a & 0x1F800000u) && v == (r[rt] & kLane);
        bus_store<W>(cpu, a, whole ? r[rt] : v);
        if (UNLIKELY((a & 0x1FFFFFFCu) == 0x1F801074u) && a < 0xC0000000u) {  // I_MASK
            if (pgxp_on<kSettled>()) psx_pgxp_store(cpu, w, a, r[rt]);
            return irq_after_write(cpu, pc);
        }
    }
    if (pgxp_on<kSettled>()) psx_pgxp_store(cpu, w, a, r[rt]);
    return 0;
}

// MFHI/MFLO wait for the multiplier; a wait that charged cycles may have
// walked the devices: a run ends after the instruction.
FORCE_INLINE void muldiv_wait(CPUState* cpu) {
    const uint64_t before = psx_cycle_count;
    psx_muldiv_stall(cpu);
    if (UNLIKELY(psx_cycle_count != before)) s_run_end = 0;
}

// ---- Decoding ----------------------------------------------------------------
//
// The one decoder: an instruction word's operation index (SPECIAL's function
// code 0..63, any other primary opcode at 64 + opcode) and its register
// fields. A word of 0 (NOP) decodes to all zeros.
struct Decoded {
    uint32_t word;  // the word these fields were taken from
    uint8_t op, rs, rt, rd;
};
FORCE_INLINE Decoded decode(uint32_t w) {
    const uint32_t op = f_op(w) == 0 ? f_fn(w) : 64 + f_op(w);
    return {w, static_cast<uint8_t>(op), static_cast<uint8_t>(f_rs(w)), static_cast<uint8_t>(f_rt(w)),
            static_cast<uint8_t>(f_rd(w))};
}

// Decoded words of known code, one slot per word address: a slot whose word
// is not what RAM holds now is decoded again, so rewritten code runs as it
// stands. Zeros are NOP's decoding.
constexpr uint32_t kDecodedSlots = 8192;
Decoded s_decoded[kDecodedSlots];

FORCE_INLINE Decoded* decoded_slot(uint32_t pc) { return &s_decoded[(pc >> 2) & (kDecodedSlots - 1)]; }

// The decoded form of `w`, from its slot `d`.
FORCE_INLINE const Decoded& decoded(Decoded* d, uint32_t w) {
    if (UNLIKELY(d->word != w)) *d = decode(w);
    return *d;
}

// An instruction of the settled form that issues a load (or may: MFC0, GTE
// transfers) leaves the load state unsettled. The loads and MFC0 say so in
// what they return (kUnsettled where they would return 0), so that the run
// loop's settled form tests nothing after the others; the GTE transfers end
// the run (s_run_end to 0) and clear the loop's flag themselves.
constexpr int kUnsettled = 3;
template <bool kSettled>
FORCE_INLINE void unsettle(bool* settled) {
    if (kSettled) *settled = false;
}
template <bool kSettled>
FORCE_INLINE int issued_load(int r) {
    return kSettled && r == 0 ? kUnsettled : r;
}

// ---- The instruction semantics ---------------------------------------------
//
// kCtx selects the context form (delayed loads, writes cancelling a pending
// load); without it results are written at once. kLoop: the run loop's form
// (branches leave their delay slot to the loop, and nothing reads *next).
// kHooked: the form outside the loop's plain path, which marks the
// executed-code bitmap, looks at the instruction-boundary hook and compares
// the cache tag itself. kSettled: the run loop's settled form, for an
// instruction that starts with the load state settled (load_settled); one
// that issues a load says the state is no longer settled (*settled false).
//
// Each case reads the register fields it uses from the decoded slot itself,
// at its start: read once before the switch, the three fields were live
// across every case, and the register allocator copied all three at the
// jump table into the registers the few cases that need others (a variable
// shift's count, a divide, a call) use, on every instruction.
template <bool kCtx, bool kContract, bool kLoop, bool kHooked, bool kRun = false, bool kSettled = false>
FORCE_INLINE int execute_decoded(CPUState* cpu, uint32_t pc, uint32_t w, const Decoded& d, uint32_t* next,
                                 uint32_t unpatched, Pending* pend, bool* settled = nullptr) {
    static_assert(!kSettled || (kRun && kCtx), "the settled form is the run loop's");
    uint32_t* const r = cpu->gpr;
    if (!kLoop) *next = pc + 4;

    // Executed-code bitmaps, the instruction-boundary hook, then the fetch
    // through the cache model (a tag that holds the PC is a hit whether the
    // model is on or not: an inactive model never fills its tags). The run
    // loop's plain path has done the marking and the tag compare before
    // (plain_fetch_checks) and knows the hook is off.
    if (kHooked) mark_executed_pc(pc);
    if (kHooked && UNLIKELY(s_boundary_call)) psx_interp_boundary_hooks(cpu, pc);
    if (kHooked && UNLIKELY(g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)) icache_miss(cpu, pc);

    switch (d.op) {
    // SPECIAL: the function code is the index.
    case 0x00: {  // SLL
        const Reg rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rt, rd, 0);
        if (w == 0) return 0;  // NOP
        write_reg<kCtx, kSettled>(cpu, rd, r[rt] << f_sa(w));
        break;
    }
    case 0x02: {  // SRL
        const Reg rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rt, rd, 0);
        write_reg<kCtx, kSettled>(cpu, rd, r[rt] >> f_sa(w));
        break;
    }
    case 0x03: {  // SRA
        const Reg rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rt, rd, 0);
        write_reg<kCtx, kSettled>(cpu, rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> f_sa(w)));
        break;
    }
    case 0x04: {  // SLLV
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, r[rt] << (r[rs] & 31));
        break;
    }
    case 0x06: {  // SRLV
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, r[rt] >> (r[rs] & 31));
        break;
    }
    case 0x07: {  // SRAV
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31)));
        break;
    }
    case 0x08: {  // JR
        const Reg rs = d.rs, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rd, 0);
        return finish_register_jump<kContract, kLoop>(cpu, pc, r[rs], false, next, pend);
    }
    case 0x09: {  // JALR
        const Reg rs = d.rs, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rd, 0);
        const uint32_t target = r[rs];
        if (kCtx && !kSettled && !(target & 3u)) cancel_pending(cpu, rd);
        if (rd != 0) r[rd] = pc + 8;
        if (UNLIKELY(callret_armed())) return jalr_recorded<kContract>(cpu, pc, target, rd == 31, next);
        return finish_register_jump<kContract, kLoop>(cpu, pc, target, rd == 31, next, pend);
    }
    case 0x0C: {  // SYSCALL
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        cpu->pc = pc;
        const int handled = psx_syscall(cpu, (w >> 6) & 0xFFFFFu);
        s_run_end = 0;
        if (handled == 0 && cpu->pc == 0) return 0;
        if (g_interp_in_delay_slot && cpu->cop0[PSX_COP0_EPC] == pc) {
            cpu->cop0[PSX_COP0_EPC] = pc - 4;
            cpu->cop0[PSX_COP0_CAUSE] |= 0x80000000u;
        }
        return 1;
    }
    case 0x0D: {  // BREAK
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        const uint32_t code = (w >> 6) & 0xFFFFFu;
        if (g_interp_in_delay_slot || !psx_break_enter_guest_vector(cpu, pc)) psx_break(cpu, code, pc);
        s_pgxp = pgxp_active() != 0;
        return 1;
    }
    case 0x10: {  // MFHI
        const Reg rd = d.rd;
        step3<kRun, kSettled>(cpu, rd, 0, 0);
        muldiv_wait(cpu);
        write_reg<kCtx, kSettled>(cpu, rd, cpu->hi);
        break;
    }
    case 0x11: {  // MTHI
        const Reg rs = d.rs;
        step3<kRun, kSettled>(cpu, rs, 0, 0);
        cpu->hi = r[rs];
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, cpu->hi, r[rs], 0);
        return 0;
    }
    case 0x12: {  // MFLO
        const Reg rd = d.rd;
        step3<kRun, kSettled>(cpu, rd, 0, 0);
        muldiv_wait(cpu);
        write_reg<kCtx, kSettled>(cpu, rd, cpu->lo);
        break;
    }
    case 0x13: {  // MTLO
        const Reg rs = d.rs;
        step3<kRun, kSettled>(cpu, rs, 0, 0);
        cpu->lo = r[rs];
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, cpu->lo, r[rs], 0);
        return 0;
    }
    case 0x18: {  // MULT
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[rs])) * static_cast<int32_t>(r[rt]);
        cpu->lo = static_cast<uint32_t>(p);
        cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
        psx_muldiv_set(cpu, psx_mult_latency_s(r[rs]));
        if (pgxp_on<kSettled>()) psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, r[rs], r[rt]);
        return 0;
    }
    case 0x19: {  // MULTU
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint64_t p = static_cast<uint64_t>(r[rs]) * r[rt];
        cpu->lo = static_cast<uint32_t>(p);
        cpu->hi = static_cast<uint32_t>(p >> 32);
        psx_muldiv_set(cpu, psx_mult_latency_u(r[rs]));
        if (pgxp_on<kSettled>()) psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, r[rs], r[rt]);
        return 0;
    }
    case 0x1A: {  // DIV
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const int32_t n = static_cast<int32_t>(r[rs]);
        const int32_t d = static_cast<int32_t>(r[rt]);
        if (d == 0) {
            cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
            cpu->hi = static_cast<uint32_t>(n);
        } else if (static_cast<uint32_t>(n) == 0x80000000u && d == -1) {
            cpu->lo = 0x80000000u;
            cpu->hi = 0;
        } else {
            cpu->lo = static_cast<uint32_t>(n / d);
            cpu->hi = static_cast<uint32_t>(n % d);
        }
        psx_muldiv_set(cpu, 37);
        if (pgxp_on<kSettled>()) psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, r[rs], r[rt]);
        return 0;
    }
    case 0x1B: {  // DIVU
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t n = r[rs], d = r[rt];
        if (d == 0) {
            cpu->lo = 0xFFFFFFFFu;
            cpu->hi = n;
        } else {
            cpu->lo = n / d;
            cpu->hi = n % d;
        }
        psx_muldiv_set(cpu, 37);
        if (pgxp_on<kSettled>()) psx_pgxp_muldiv(cpu, w, cpu->hi, cpu->lo, r[rs], r[rt]);
        return 0;
    }
    case 0x20:  // ADD: wraps like ADDU, never raises overflow
    case 0x21: {  // ADDU
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        const uint32_t a = r[rs], b = r[rt];
        const uint32_t v = a + b;
        if (kCtx && f_fn(w) == 0x20 &&
            ((~(a ^ b) & (a ^ v)) & 0x80000000u)) {
            cpu->gpr[rd] = v;  // an overflowing ADD keeps a pending load
            cpu->gpr[0] = 0;
        } else {
            write_reg<kCtx, kSettled>(cpu, rd, f_fn(w) == 0x21 ? ws_alu<kHooked>(cpu, pc, w, v) : v);
        }
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rd], a, b);
        return 0;
    }
    case 0x22:  // SUB: wraps like SUBU
    case 0x23: {  // SUBU
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        const uint32_t a = r[rs], b = r[rt];
        const uint32_t v = a - b;
        if (kCtx && f_fn(w) == 0x22 && (((a ^ b) & (a ^ v)) & 0x80000000u)) {
            cpu->gpr[rd] = ws_alu<kHooked>(cpu, pc, w, v);
            cpu->gpr[0] = 0;
        } else {
            write_reg<kCtx, kSettled>(cpu, rd, ws_alu<kHooked>(cpu, pc, w, v));
        }
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rd], a, b);
        return 0;
    }
    case 0x24: {  // AND
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, ws_alu<kHooked>(cpu, pc, w, r[rs] & r[rt]));
        break;
    }
    case 0x25: {  // OR
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, ws_alu<kHooked>(cpu, pc, w, r[rs] | r[rt]));
        break;
    }
    case 0x26: {  // XOR
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, r[rs] ^ r[rt]);
        break;
    }
    case 0x27: {  // NOR
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, ~(r[rs] | r[rt]));
        break;
    }
    case 0x2A: {  // SLT
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd,
                        ws_alu<kHooked>(cpu, pc, w, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt])));
        break;
    }
    case 0x2B: {  // SLTU
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        step3<kRun, kSettled>(cpu, rs, rt, rd);
        write_reg<kCtx, kSettled>(cpu, rd, ws_alu<kHooked>(cpu, pc, w, r[rs] < r[rt]));
        break;
    }
    // Every other function code, listed, so that the jump table covers all
    // 64 and the dispatch needs no range check.
    case 0x01: case 0x05: case 0x0A: case 0x0B: case 0x0E: case 0x0F:
    case 0x14 ... 0x17: case 0x1C ... 0x1F: case 0x28: case 0x29: case 0x2C ... 0x3F:
        return abort_insn("primary opcode", pc, w);

    // The primary opcodes, at 64 and up.
    case 64 + 0x01: {  // REGIMM: BLTZ, BGEZ, BLTZAL, BGEZAL
        const Reg rs = d.rs, rt = d.rt;
        const uint32_t kind = rt;
        if (kind != 0x00 && kind != 0x01 && kind != 0x10 && kind != 0x11) {
            step3<kRun, kSettled>(cpu, rs, 0, 0);
            return abort_insn("REGIMM rt", pc, w);
        }
        const bool link = kind & 0x10;
        step3<kRun, kSettled>(cpu, rs, link ? 31 : 0, 0);
        const bool neg = static_cast<int32_t>(r[rs]) < 0;
        const bool taken = ws_branch<kHooked>(pc, w, r[rs], (kind & 1) ? !neg : neg);
        if (link) {
            if (kCtx && !kSettled) cancel_pending(cpu, 31);
            r[31] = pc + 8;
        }
        return finish_branch<kLoop>(cpu, pc, pc + 4 + (f_simm(w) << 2), taken, pend);
    }
    case 64 + 0x02:  // J
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        return finish_branch<kLoop>(cpu, pc, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), true, pend);
    case 64 + 0x03: {  // JAL
        step3<kRun, kSettled>(cpu, 31, 0, 0);
        if (kCtx && !kSettled) cancel_pending(cpu, 31);
        r[31] = pc + 8;
        return finish_call<kContract, kLoop>(cpu, pc, ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), next,
                                             true, pend);
    }
    case 64 + 0x04: {  // BEQ
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        return finish_branch<kLoop>(cpu, pc, pc + 4 + (f_simm(w) << 2),
                                    ws_branch<kHooked>(pc, w, r[rs], r[rs] == r[rt]), pend);
    }
    case 64 + 0x05: {  // BNE
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        return finish_branch<kLoop>(cpu, pc, pc + 4 + (f_simm(w) << 2),
                                    ws_branch<kHooked>(pc, w, r[rs], r[rs] != r[rt]), pend);
    }
    case 64 + 0x06: {  // BLEZ
        const Reg rs = d.rs;
        step3<kRun, kSettled>(cpu, rs, 0, 0);
        return finish_branch<kLoop>(cpu, pc, pc + 4 + (f_simm(w) << 2),
                                    ws_branch<kHooked>(pc, w, r[rs], static_cast<int32_t>(r[rs]) <= 0), pend);
    }
    case 64 + 0x07: {  // BGTZ
        const Reg rs = d.rs;
        step3<kRun, kSettled>(cpu, rs, 0, 0);
        return finish_branch<kLoop>(cpu, pc, pc + 4 + (f_simm(w) << 2),
                                    ws_branch<kHooked>(pc, w, r[rs], static_cast<int32_t>(r[rs]) > 0), pend);
    }

    case 64 + 0x08: {  // ADDI: wraps like ADDIU
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs], b = f_simm(w), v = a + b;
        if (kCtx && ((~(a ^ b) & (a ^ v)) & 0x80000000u)) {
            cpu->gpr[rt] = ws_alu<kHooked>(cpu, pc, w, v);  // an overflowing ADDI keeps a pending load
            cpu->gpr[0] = 0;
        } else {
            write_reg<kCtx, kSettled>(cpu, rt, ws_alu<kHooked>(cpu, pc, w, v));
        }
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, b);
        return 0;
    }
    case 64 + 0x09: {  // ADDIU
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs];
        write_reg<kCtx, kSettled>(cpu, rt, ws_alu<kHooked>(cpu, pc, w, a + f_simm(w)));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, f_simm(w));
        return 0;
    }
    case 64 + 0x0A: {  // SLTI
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs];
        write_reg<kCtx, kSettled>(cpu, rt,
                        ws_alu<kHooked>(cpu, pc, w, static_cast<int32_t>(a) < static_cast<int32_t>(f_simm(w))));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, f_simm(w));
        return 0;
    }
    case 64 + 0x0B: {  // SLTIU
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs];
        write_reg<kCtx, kSettled>(cpu, rt, ws_alu<kHooked>(cpu, pc, w, a < f_simm(w)));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, f_simm(w));
        return 0;
    }
    case 64 + 0x0C: {  // ANDI
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs];
        write_reg<kCtx, kSettled>(cpu, rt, a & f_imm(w));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, f_imm(w));
        return 0;
    }
    case 64 + 0x0D: {  // ORI
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs];
        write_reg<kCtx, kSettled>(cpu, rt, ws_alu<kHooked>(cpu, pc, w, a | f_imm(w)));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, f_imm(w));
        return 0;
    }
    case 64 + 0x0E: {  // XORI
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = r[rs];
        write_reg<kCtx, kSettled>(cpu, rt, a ^ f_imm(w));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], a, f_imm(w));
        return 0;
    }
    case 64 + 0x0F: {  // LUI
        const Reg rt = d.rt;
        step3<kRun, kSettled>(cpu, rt, 0, 0);
        write_reg<kCtx, kSettled>(cpu, rt, ws_alu<kHooked>(cpu, pc, w, f_imm(w) << 16));
        if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[rt], 0, 0);
        return 0;
    }

    case 64 + 0x10: {  // COP0
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        if (w & (1u << 25)) {
            step3<kRun, kSettled>(cpu, 0, 0, 0);
            if (f_fn(w) == 0x10) {  // RFE
                uint32_t& sr = cpu->cop0[PSX_COP0_SR];
                sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
                psx_rfe_mark_escape();
                s_run_end = 0;  // the block edge looks at the return
                // Outside a handler and a delay slot, an interrupt the restored
                // IEc lets through is taken before the next instruction: the
                // edge comes now, with its look at the return first.
                if (UNLIKELY(psx_irq_may_deliver(cpu)) && !g_psx_in_exception &&
                    !(g_interp_in_delay_slot && g_interp_delay_slot_pc == pc)) {
                    cpu->pc = pc + 4;
                    return 1;
                }
                return 0;
            }
            return abort_insn("COP0 op", pc, w);
        }
        switch (rs) {
        case 0x00:    // MFC0
        case 0x02: {  // CFC0
            // A load of its own.
            step3<kRun, kSettled>(cpu, 0, 0, 0);
            uint32_t v = cpu->cop0[rd];
            if (rd == PSX_COP0_CAUSE) {
                v = (v & ~PSX_CAUSE_IP2) | ((i_stat & i_mask & PSX_IRQ_LINE_MASK) ? PSX_CAUSE_IP2 : 0u);
            } else if (rd == 15) {
                v = 0x00000002u;  // PRId: the console's R3000A revision, whatever was written
            }
            cpu->load_reg = static_cast<uint8_t>(rt);
            cpu->load_latency = 0;
            const bool delayed = rs == 0 && !(w & 0x8000u) && ((0xFBE8u >> rd) & 1u) && rd < 16;
            if (kCtx && delayed) {
                set_pending<kSettled>(cpu, rt, v);
            } else {
                write_reg<kCtx, kSettled>(cpu, rt, v);
            }
            return issued_load<kSettled>(0);
        }
        case 0x04:    // MTC0
        case 0x06: {  // CTC0
            step3<kRun, kSettled>(cpu, 0, 0, 0);
            const uint32_t v = r[rt];
            if (rd == PSX_COP0_CAUSE) {
                cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (v & 0x300u);
            } else {
                cpu->cop0[rd] = v;
            }
            if (rd == PSX_COP0_SR) refresh_special();  // the cache may have been isolated or freed
            if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
                s_run_end = 0;  // the interrupt check may charge cycles: a run ends here
                return irq_after_write(cpu, pc);
            }
            return 0;
        }
        default:
            step3<kRun, kSettled>(cpu, 0, 0, 0);
            return abort_insn("COP0 op", pc, w);
        }
    }

    case 64 + 0x12: {  // COP2 (GTE)
        const Reg rs = d.rs, rt = d.rt, rd = d.rd;
        unsettle<kSettled>(settled);
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        s_run_end = 0;  // GTE timing may charge cycles
        if (w & (1u << 25)) {
            gte_execute(cpu, w & 0x1FFFFFFu);
            return 0;
        }
        switch (rs) {
        case 0x00:    // MFC2
        case 0x02: {  // CFC2
            psx_gte_read(cpu, rt);
            const uint32_t v = rs == 0 ? gte_read_data(cpu, rd) : gte_read_ctrl(cpu, rd);
            if (kCtx && (cpu->cop0[PSX_COP0_SR] & (1u << 30))) {
                set_pending<kSettled>(cpu, rt, v);
            } else {
                write_reg<kCtx, kSettled>(cpu, rt, v);
            }
            if (pgxp_on<kSettled>()) psx_pgxp_cop2(cpu, unpatched, v, 0);
            return 0;
        }
        case 0x04:  // MTC2
            psx_gte_stall(cpu);
            gte_write_data(cpu, rd, r[rt]);
            if (pgxp_on<kSettled>()) psx_pgxp_cop2(cpu, unpatched, r[rt], 0);
            return 0;
        case 0x06:  // CTC2
            psx_gte_stall(cpu);
            gte_write_ctrl(cpu, rd, r[rt]);
            if (pgxp_on<kSettled>()) psx_pgxp_cop2(cpu, unpatched, r[rt], 0);
            return 0;
        default:
            return abort_insn("COP2 op", pc, w);
        }
    }

    // ---- Loads and stores.
    case 64 + 0x20: {  // LB
        const Reg rs = d.rs, rt = d.rt;
        return issued_load<kSettled>(load_aligned<1, true, kCtx, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt));
    }
    case 64 + 0x24: {  // LBU
        const Reg rs = d.rs, rt = d.rt;
        return issued_load<kSettled>(load_aligned<1, false, kCtx, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt));
    }
    case 64 + 0x21: {  // LH
        const Reg rs = d.rs, rt = d.rt;
        return issued_load<kSettled>(load_aligned<2, true, kCtx, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt));
    }
    case 64 + 0x25: {  // LHU
        const Reg rs = d.rs, rt = d.rt;
        return issued_load<kSettled>(load_aligned<2, false, kCtx, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt));
    }
    case 64 + 0x23: {  // LW
        const Reg rs = d.rs, rt = d.rt;
        return issued_load<kSettled>(load_aligned<4, false, kCtx, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt));
    }
    case 64 + 0x22: {  // LWL
        const Reg rs = d.rs, rt = d.rt;
        const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
        const uint32_t word = timed_load<4, kRun, kSettled>(cpu, pc, a & ~3u, rs, rt);
        const uint32_t sh = (a & 3u) * 8;
        const uint32_t keep = sh == 24 ? 0u : (0x00FFFFFFu >> sh);
        const uint32_t v = (merge_base<kSettled>(cpu, rt) & keep) | (word << (24 - sh));
        write_loaded<kCtx, kSettled>(cpu, rt, v);
        if (pgxp_on<kSettled>()) psx_pgxp_load(cpu, w, a, v);
        return issued_load<kSettled>(0);
    }
    case 64 + 0x26: {  // LWR
        const Reg rs = d.rs, rt = d.rt;
        const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
        const uint32_t word = timed_load<4, kRun, kSettled>(cpu, pc, a & ~3u, rs, rt);
        const uint32_t sh = (a & 3u) * 8;
        const uint32_t keep = sh == 0 ? 0u : (0xFFFFFF00u << (24 - sh));
        const uint32_t v = (merge_base<kSettled>(cpu, rt) & keep) | (word >> sh);
        write_loaded<kCtx, kSettled>(cpu, rt, v);
        if (pgxp_on<kSettled>()) psx_pgxp_load(cpu, w, a, v);
        return issued_load<kSettled>(0);
    }

    case 64 + 0x28: {  // SB
        const Reg rs = d.rs, rt = d.rt;
        return store_aligned<1, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt);
    }
    case 64 + 0x29: {  // SH
        const Reg rs = d.rs, rt = d.rt;
        return store_aligned<2, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt);
    }
    case 64 + 0x2B: {  // SW
        const Reg rs = d.rs, rt = d.rt;
        return store_aligned<4, kHooked, kRun, kSettled>(cpu, pc, w, rs, rt);
    }
    case 64 + 0x2A: {  // SWL
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
        const uint32_t old = cpu->read_word(a & ~3u);
        const uint32_t sh = (a & 3u) * 8;
        const uint32_t keep = sh == 24 ? 0u : (0xFFFFFF00u << sh);
        const uint32_t v = (old & keep) | (r[rt] >> (24 - sh));
        g_debug_last_store_pc = pc;
        bus_store<4>(cpu, a & ~3u, v);
        if (pgxp_on<kSettled>()) psx_pgxp_store(cpu, w, a, v);
        return 0;
    }
    case 64 + 0x2E: {  // SWR
        const Reg rs = d.rs, rt = d.rt;
        step3<kRun, kSettled>(cpu, rs, rt, 0);
        const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
        const uint32_t old = cpu->read_word(a & ~3u);
        const uint32_t sh = (a & 3u) * 8;
        const uint32_t keep = sh == 0 ? 0u : (0x00FFFFFFu >> (24 - sh));
        const uint32_t v = (old & keep) | (r[rt] << sh);
        g_debug_last_store_pc = pc;
        bus_store<4>(cpu, a & ~3u, v);
        if (pgxp_on<kSettled>()) psx_pgxp_store(cpu, w, a, v);
        return 0;
    }

    case 64 + 0x32: {  // LWC2
        const Reg rs = d.rs, rt = d.rt;
        unsettle<kSettled>(settled);
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        s_run_end = 0;
        const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
        if (UNLIKELY(a & 3u)) {
            interp_exception(cpu, 4, a, pc);
            return 1;
        }
        psx_gte_stall(cpu);
        const uint32_t v = psx_cyc_lwc2_read(cpu, a);
        gte_write_data(cpu, rt, v);
        if (pgxp_on<kSettled>()) psx_pgxp_cop2(cpu, unpatched, v, a);
        return 0;
    }
    case 64 + 0x3A: {  // SWC2
        const Reg rs = d.rs, rt = d.rt;
        unsettle<kSettled>(settled);
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        s_run_end = 0;
        const uint32_t a = mem_address<kHooked>(cpu, pc, w, r[rs] + f_simm(w));
        if (UNLIKELY(a & 3u)) {
            interp_exception(cpu, 5, a, pc);
            return 1;
        }
        psx_gte_stall(cpu);
        const uint32_t v = gte_read_data(cpu, rt);
        g_debug_last_store_pc = pc;
        bus_store<4>(cpu, a, v);
        gte_precision_store_word(a, rt);
        if (pgxp_on<kSettled>()) psx_pgxp_cop2(cpu, unpatched, v, a);
        return 0;
    }

    // Every other opcode, listed, so that the jump table covers all 64 and
    // the dispatch needs no range check.
    case 64 + 0x11: case 64 + 0x13 ... 64 + 0x1F: case 64 + 0x27: case 64 + 0x2C: case 64 + 0x2D:
    case 64 + 0x2F ... 64 + 0x31: case 64 + 0x33 ... 64 + 0x39: case 64 + 0x3B ... 64 + 0x3F:
        step3<kRun, kSettled>(cpu, 0, 0, 0);
        return abort_insn("primary opcode", pc, w);
    default:
        __builtin_unreachable();
    }
    // SPECIAL's arithmetic and shifts end here.
    if (pgxp_on<kSettled>()) psx_pgxp_alu(cpu, w, r[d.rd], r[d.rs], r[d.rt]);
    return 0;
}

template <bool kCtx, bool kContract, bool kLoop, bool kHooked>
FORCE_INLINE int execute(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next, uint32_t unpatched,
                         Pending* pend) {
    return execute_decoded<kCtx, kContract, kLoop, kHooked>(cpu, pc, w, decode(w), next, unpatched, pend);
}

// A draw-distance clamp site: the instruction sees the listed register
// limited to the site's maximum; the register keeps its own value unless
// the instruction writes it.
template <bool kContract, bool kLoop>
__attribute__((noinline)) int execute_clamped(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next,
                                              uint32_t unpatched, Pending* pend) {
    const DrawDistanceClampSite* site = psx_draw_distance_clamp_find(pc, unpatched);
    if (!site || site->reg == 0 || site->reg > 31)
        return execute<true, kContract, kLoop, true>(cpu, pc, w, next, unpatched, pend);
    const uint32_t reg = site->reg;
    const uint32_t saved = cpu->gpr[reg];
    if (static_cast<int32_t>(saved) <= site->max)
        return execute<true, kContract, kLoop, true>(cpu, pc, w, next, unpatched, pend);
    const uint32_t dest = f_op(w) == 0 ? f_rd(w) : f_rt(w);
    cpu->gpr[reg] = static_cast<uint32_t>(site->max);
    const int r = execute<true, kContract, kLoop, true>(cpu, pc, w, next, unpatched, pend);
    if (dest != reg) cpu->gpr[reg] = saved;
    return r;
}

// An instruction while immediate patches or the clamp are live.
template <bool kContract, bool kLoop>
__attribute__((noinline)) int execute_patched(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next,
                                              Pending* pend) {
    const uint32_t unpatched = w;
    if (g_psx_mod_immediate_live) w = psx_mod_immediate_patch(pc, w);
    if (g_psx_draw_distance_clamp_live) return execute_clamped<kContract, kLoop>(cpu, pc, w, next, unpatched, pend);
    return execute<true, kContract, kLoop, true>(cpu, pc, w, next, unpatched, pend);
}

// The context form with every per-instruction hook looked at: the mod hooks,
// the patch sites, the instruction-boundary hook, then the instruction (the
// delayed load has been aged by the caller). kContract: calls follow the
// call/return contract of interpreted dirty code; without it they run on in
// place, as the backend's own code does.
template <bool kContract, bool kLoop>
__attribute__((noinline)) int step_hooked(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next, Pending* pend) {
    if (UNLIKELY(g_psx_ws_entry_sites) && ws_on<true>(pc)) psx_ws_interp_entry(cpu, pc);
    if (UNLIKELY(g_psx_mod_instruction_hooks)) g_psx_core_hooks.mod_instruction(cpu, pc, w);
    if (UNLIKELY(g_psx_word_patches_live)) return execute_patched<kContract, kLoop>(cpu, pc, w, next, pend);
    return execute<true, kContract, kLoop, true>(cpu, pc, w, next, w, pend);
}

// One instruction on its own, in the context form.
template <bool kContract>
int step_context(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t* next) {
    age_pending(cpu);
    return step_hooked<kContract, false>(cpu, pc, w, next, nullptr);
}

FORCE_INLINE uint32_t fetch(CPUState* cpu, const uint8_t* ram, uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (LIKELY(phys < 0x00800000u)) {
        uint32_t w;
        std::memcpy(&w, ram + (phys & g_psx_ram_mask & ~3u), 4);
        return w;
    }
    // The bus's own read function fetches the boot ROM's words straight
    // (psx_fetch_word's plain case, here without the call).
    if (LIKELY(cpu->read_word == psx_read_word)) {
        const uint32_t off = phys - 0x1FC00000u;
        if (LIKELY(pc < 0xC0000000u && off <= PSX_BIOS_BYTES - 4 && (g_ls_mode | g_ds_recording) == 0)) {
            uint32_t w;
            std::memcpy(&w, g_psx_rom_view + off, 4);
            return w;
        }
        return psx_fetch_word(pc);
    }
    return cpu->read_word(pc);
}

// What the plain path does before an instruction when its PC is not in its
// marked slot or the cache tag does not hold it: the executed-code bitmaps,
// then the fetch through the cache model.
__attribute__((noinline)) void plain_fetch_checks(CPUState* cpu, uint32_t pc) {
    mark_executed_pc(pc);
    // Inline here: uncached boot ROM code comes this way at every fetch.
    if (g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc) icache_miss_body(cpu, pc);
}

// The plain path's marking and cache tag compare at once: both tables have
// one slot per instruction-cache word, and a PC found in both needs neither.
FORCE_INLINE void plain_fetch(CPUState* cpu, uint32_t pc) {
    const uint32_t i = (pc >> 2) & 1023u;
    if (UNLIKELY(((s_marked[i] ^ pc) | (g_psx_icache_tv[i] ^ pc)) != 0)) plain_fetch_checks(cpu, pc);
}

}  // namespace

// ---- Exported entry points ---------------------------------------------------

extern "C" uint32_t fetch_word(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    uint32_t off = phys;
    if (phys < 0x00800000u) off = phys & g_psx_ram_mask;
    if (off + 4 > 0x00800000u) return 0;
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (off & ~3u), 4);
    return w;
}

extern "C" void psx_interp_refresh_special(void) {
    // The per-instruction hooks may have been put in or taken out mid-run
    // (the instruction histogram records only its chosen frames).
    refresh_step_hooks();
    refresh_site_filter();
    refresh_special();
}

extern "C" void psx_interp_text_image_changed(void) {
    uint32_t lo = 0, hi = 0;
    if (dirty_ram_text_image_range(&lo, &hi) && hi > lo) {
        s_text_lo = lo;
        s_text_len = hi - lo;
    } else {
        s_text_lo = s_text_len = 0;
    }
}

extern "C" void psx_interp_edge_hooks_changed(void) { ++s_edge_gen; }

extern "C" void psx_interp_cpu_writes_changed(const CPUState* cpu) {
    note_cpu_writes(cpu);
    refresh_special();
}

// Generated native code takes the plain path inline while this word is 0
// and precise geometry is off; it reads both where the interpreter would.
extern "C" const uint32_t* psx_interp_special_word(void) { return &s_special; }
extern "C" const bool* psx_interp_pgxp_flag(void) { return &s_pgxp; }
extern "C" void psx_interp_plain_store(const uint32_t** block, const uint32_t** text_lo, const uint32_t** text_len,
                                       const uint32_t* const** watch_pages) {
    *block = &s_store_block_native;
    *text_lo = &s_text_lo;
    *text_len = &s_text_len;
    *watch_pages = &s_watch_pages;
}

extern "C" void psx_interp_forget_marks(void) {
    if (s_marked_any) {
        std::memset(s_marked, 0, sizeof s_marked);
        s_marked_any = false;
    }
    ++s_mark_gen;
    ++s_edge_gen;  // a run's edge facts hold only with its marks
    s_run_end = 0;
}

extern "C" void psx_interp_forget_runs(void) {
    ++s_mark_gen;
    ++s_edge_gen;  // a run's edge facts go with it
    s_run_end = 0;
}

extern "C" void interp_cyc_step(CPUState* cpu, uint32_t read_mask, uint32_t dest) {
    refresh_special();  // called from outside a run: the word may be stale
    base_charge(cpu);
    for (uint32_t m = read_mask & ~1u; m; m &= m - 1) cpu->stall[__builtin_ctz(m)] = 0;
    hand_over(cpu, dest);
}

extern "C" void interp_exception(CPUState* cpu, uint32_t code, uint32_t bad_address, uint32_t epc) {
    commit_pending(cpu);
    uint32_t cause = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | ((code & 31u) << 2);
    // A fault in a delay slot reports the branch, with the branch-delay bit,
    // so the handler's return re-runs the branch.
    if (g_interp_in_delay_slot && epc == g_interp_delay_slot_pc) {
        epc -= 4;
        cause |= 0x80000000u;
    }
    cpu->cop0[PSX_COP0_BADVADDR] = bad_address;
    cpu->cop0[PSX_COP0_CAUSE] = cause;
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->cop0[PSX_COP0_EPC] = epc;
    cpu->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    s_pgxp = pgxp_active() != 0;
}

// The single-step entry points look at the special word afresh: they are
// called from outside a run, where flags may have changed since.
extern "C" int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next,
                                      uint32_t unpatched_word) {
    use_cpu_writes(cpu);
    refresh_special();
    uint32_t dummy;
    return execute<false, true, false, true>(cpu, pc, word, next ? next : &dummy, unpatched_word, nullptr);
}

extern "C" int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_slot,
                                        uint32_t slot_branch_target, int slot_branch_taken) {
    if (UNLIKELY(source_gpu_runtime_active()) &&
        interp_source_boundary(cpu, pc, word, in_slot, slot_branch_target, slot_branch_taken))
        return 1;
    use_cpu_writes(cpu);
    refresh_special();
    uint32_t dummy;
    return step_context<true>(cpu, pc, word, next ? next : &dummy);
}

// A context step under the call/return contract (step_context<true>), with
// the word's decoding kept in its slot (decoded again when RAM holds another
// word) while none of step_hooked's hooks is live.
static FORCE_INLINE int step_context_kept(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    if (UNLIKELY(g_psx_ws_entry_sites != 0 || g_psx_mod_instruction_hooks != 0 || g_psx_word_patches_live != 0))
        return step_context<true>(cpu, pc, word, next);
    // What step_hooked does with none of its hooks live.
    age_pending(cpu);
    return execute_decoded<true, true, false, true>(cpu, pc, word, decoded(decoded_slot(pc), word), next, word,
                                                    nullptr);
}

// The dirty-RAM dispatch's step: exec_one_fetched_context outside a delay
// slot, which looks at the special word again only when host code may have
// run since this entry last did (s_run_end at 0: every host call sets it
// there, as inside the run loop's runs) or when the caller asks for it (the
// dispatch ran host code of its own between the two instructions). Context
// steps never move s_run_end, so a step that ran no host code leaves it
// where the last look put it. The mark (kDirtyStepsLooked) lies below every
// PC, so a run loop that meets it takes it as host code having run.
extern "C" int exec_one_fetched_dirty(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int fresh) {
    if (UNLIKELY(source_gpu_runtime_active()) && interp_source_boundary(cpu, pc, word, false, 0, 0)) return 1;
    use_cpu_writes(cpu);
    if (!fresh || s_run_end != kDirtyStepsLooked) {
        refresh_special();
        s_run_end = kDirtyStepsLooked;
    }
    uint32_t dummy;
    return step_context_kept(cpu, pc, word, next ? next : &dummy);
}

extern "C" void psx_interp_dirty_steps_done(void) { s_run_end = 0; }

extern "C" int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t branch_target, int taken) {
    use_cpu_writes(cpu);
    const uint32_t w = fetch(cpu, g_psx_ram, slot_pc);
    if (UNLIKELY(is_control_transfer(w))) {
        abort_insn("control-transfer in delay slot", slot_pc, w);
        return 0;
    }
    // An interrupt that became deliverable at the branch is taken before
    // its slot; the branch runs again after the handler.
    if (UNLIKELY(psx_irq_may_deliver(cpu)) && psx_check_interrupts_delay_slot(cpu, slot_pc, branch_target, taken, w)) {
        s_pgxp = pgxp_active() != 0;
        refresh_special();
        return 1;
    }
    g_interp_in_delay_slot = 1;
    g_interp_delay_slot_pc = slot_pc;
    uint32_t next;
    const int r = step_context_kept(cpu, slot_pc, w, &next);
    g_interp_in_delay_slot = 0;
    ++g_dirty_ram_insns_run;
    // Any change of control in the slot (an exception, an interrupt taken,
    // a system call) wins over the branch.
    return r;
}

extern "C" int exec_one(CPUState* cpu, uint32_t pc, uint32_t* next) {
    s_pgxp = pgxp_active() != 0;
    refresh_step_hooks();
    if (UNLIKELY(source_gpu_runtime_active()) && !g_precise_mode && interp_source_offer(cpu, pc)) return 1;
    const uint32_t w = fetch(cpu, g_psx_ram, pc);
    return exec_one_fetched_context(cpu, pc, w, next, 0, 0, 0);
}

extern "C" void psx_interp_clear_abort(void) {
    g_interp_abort = 0;
    g_interp_abort_reason = nullptr;
}

extern "C" void sd_watch(const char* what, CPUState* cpu, uint32_t pc, int result) {
    static int s_resolved = 0;
    static uint32_t s_watch_pc = 0;
    static int s_lines = 0;
    if (!s_resolved) {
        s_resolved = 1;
        const char* v = std::getenv("SD_WATCH_PC");
        if (v && *v) s_watch_pc = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
    }
    if (s_watch_pc == 0 || pc != s_watch_pc || s_lines >= 8) return;
    ++s_lines;
    std::fprintf(stderr,
                 "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d cooldown=%d "
                 "result=%d\n",
                 what ? what : "", pc, static_cast<unsigned long long>(psx_get_cycle_count()), 0, i_stat, i_mask,
                 cpu ? cpu->cop0[PSX_COP0_SR] : 0u, psx_get_in_exception(), 0, result);
}

// ---- The run loop ----------------------------------------------------------

namespace {

// Where the backend's hook looks at the call: the kernel call vectors and
// the BIOS shell's hand-over to the game.
FORCE_INLINE bool is_backend_hook_pc(uint32_t phys) {
    return phys == 0xA0u || phys == 0xB0u || phys == 0xC0u ||
           (phys == psx_bios_image.shell_entry_phys && phys != 0) ||
           // Boot ROM code under a backend with native entries: offered to
           // the hook, which runs the native form where there is one.
           (UNLIKELY(phys - 0x1FC00000u < 0x80000u) && psx_bios_active && psx_bios_active->is_entry);
}

// A run's first PC was reached at a block edge: when the edge needs
// nothing there beyond its dynamic checks, the run says so.
// The run must start in the page last found clean, in the dirty-page
// generation the edge facts hold for; while a game start is still looked
// for, page changes move the edge generation on, so the fact lasts only
// while the edge would not look for the start at its first PC either.
__attribute__((noinline)) void note_edge(Run& run, uint32_t clean_page, uint32_t clean_gen) {
    const uint32_t phys = run.pc & 0x1FFFFFFFu;
    if ((phys >> 12) != clean_page || clean_gen != g_dirty_ram_code_gen || s_edge_code_gen != clean_gen) return;
    if (!is_backend_hook_pc(phys) && run.pc != g_psx_vsync_query_entry) run.edge_gen = s_edge_gen;
}

// The known run a quiet branch (its slot ran through, no host code asked
// for) may go straight on into at `to`: its marks and tags hold, the edge
// has nothing for its first PC (Run::edge_gen: its page clean, no hook),
// the dirty pages are as they were then, the stop address is not inside
// it, and none of the edge's dynamic checks asks for the host: no abort,
// no exception return to look at, no interrupt to take, no idle skipping,
// no host request waiting for a safe point, nothing special. The interrupt
// test is the one before a delay slot: a line SR masks is no more taken at
// the edge than before the slot.
//
// chain_known asks only what belongs to the run at `to`: it serves a branch
// whose chain of runs was found quiet by chain_at with no host code run
// since (s_run_end still set), so the edge's dynamic checks, the dirty
// pages and the special word stand as chain_at found them.
FORCE_INLINE const Run* chain_known(uint32_t to, uint32_t stop_pc) {
    const Run& run = run_slot(to);
    if (run.pc != to || run.edge_gen != s_edge_gen || run.tag_gen != g_psx_icache_tag_gen ||
        stop_pc - to < run.n * 4)
        return nullptr;
    return &run;
}
FORCE_INLINE const Run* chain_at(const CPUState* cpu, uint32_t to, uint32_t stop_pc) {
    const Run* run = chain_known(to, stop_pc);
    if (run == nullptr || g_dirty_ram_code_gen != s_edge_code_gen) return nullptr;
    if ((s_special & kSpecialStep) | g_interp_abort | g_rfe_escape_pending || !charges_plain()) return nullptr;
    if (UNLIKELY(g_idle_skip_enabled > 0 || g_psx_savestate_pending) || psx_irq_may_deliver(cpu)) return nullptr;
    return run;
}

// Checked builds (debug, sanitizers) ask chain_at's questions again where a
// chain found quiet asked only chain_known's: they agree as long as every
// host call inside a run ends it (s_run_end to 0). A hook that forgets
// would let the chain skip an interrupt, an abort or the special word.
__attribute__((noinline, cold)) void check_quiet_chain(const CPUState* cpu, uint32_t to, uint32_t stop_pc) {
    if (chain_at(cpu, to, stop_pc) != nullptr) return;
    std::fprintf(stderr,
                 "interpreter: host code ran inside a run without ending it; the quiet chain to %08X would skip "
                 "the block edge\n",
                 to);
    std::abort();
}

// JAL, or JALR linking r31.
FORCE_INLINE bool links_ra(uint32_t w) { return f_op(w) == 0x03 || (f_op(w) == 0 && f_fn(w) == 0x09 && f_rd(w) == 31); }

// Control reached dirty RAM at `pc` from the transfer at `from_pc` (word
// `from_word`; 0 at the run's entry). The code there goes to the dirty-RAM
// dispatch, as compiled code hands it over: a call expects its return address
// and checks the call/return contract afterwards; any other transfer ends
// where this run would end. Returns the PC to go on at; *stop when the run
// must end there (a bail this frame does not resolve, or an instruction the
// interpreter cannot run).
struct Routed {
    uint32_t pc;
    bool stop;
};
__attribute__((noinline)) Routed route_dirty(CPUState* cpu, uint32_t pc, uint32_t from_pc, uint32_t from_word,
                                             uint32_t stop_pc) {
    for (;;) {
        const bool call = from_pc != 0 && links_ra(from_word) && cpu->gpr[31] == from_pc + 8;
        const uint32_t ret = call ? from_pc + 8 : stop_pc;
        const uint32_t sp = cpu->gpr[29];
        cpu->pc = pc;
        if (!dirty_ram_dispatch(cpu, pc, ret)) return {pc, false};  // declined: it runs here
        if (g_interp_abort) return {g_interp_abort_pc, true};
        uint32_t npc = cpu->pc;
        if (call && (g_psx_call_bail || npc == ret)) {
            if (psx_call_contract(cpu, ret, sp)) return {cpu->pc, true};  // unwinding: return at once
            npc = ret;
        } else if (g_psx_call_bail) {
            return {npc, true};
        }
        s_pgxp = pgxp_active() != 0;
        if (npc == 0 || npc == stop_pc || !is_local_dirty_target(npc)) return {npc, false};
        pc = npc;
        from_pc = 0;
    }
}

}  // namespace

extern "C" void psx_interp_enter(void) {
    s_pgxp = pgxp_active() != 0;
    refresh_step_hooks();
    refresh_site_filter();
    refresh_special();
}

extern "C" uint32_t psx_interp_run(CPUState* cpu, uint32_t pc, uint32_t stop_pc, PsxInterpVectorFn on_vector) {
    const uint8_t* const ram = g_psx_ram;  // main RAM never moves
    psx_interp_enter();
    use_cpu_writes(cpu);
    // A game entry set since the edge facts were found: look for it again.
    if (UNLIKELY(fntrace_game_start_pending())) ++s_edge_gen;
    // The instructions interpreted, counted in bytes of code (4 each): a
    // run adds the distance its PC went.
    uint64_t count4 = 0;
    // The last page found clean, in the dirty-page generation it was found
    // in: only a transfer to another page, or a change of the dirty pages,
    // asks again.
    uint32_t clean_page = 0xFFFFFFFFu;
    uint32_t clean_gen = 0;
    bool here_dirty = false;  // clean_page is dirty code this loop runs itself
    // A run that ended (or was left by an escape) inside dirty code it ran
    // itself leaves edge facts there: they go before this run starts.
    if (UNLIKELY(s_dirty_edge_facts)) {
        s_dirty_edge_facts = false;
        ++s_edge_gen;
    }

    // Dirty code this loop runs itself: its page counts as the loop's own.
    const auto enter_dirty_page = [&](uint32_t at) {
        here_dirty = true;
        s_dirty_edge_facts = true;
        clean_page = (at & 0x1FFFFFFFu) >> 12;
        clean_gen = g_dirty_ram_code_gen;
        s_edge_code_gen = clean_gen;
        ++s_edge_gen;
    };

    // The entry is a block edge of its own: dirty RAM, or a kernel call vector.
    if (pc != stop_pc && pc != 0) {
        Routed to{pc, false};
        if (UNLIKELY(is_local_dirty_target(pc)) && !is_backend_hook_pc(pc & 0x1FFFFFFFu)) {
            if (dirty_ram_run_here(cpu, pc, 0))
                enter_dirty_page(pc);
            else
                to = route_dirty(cpu, pc, 0, 0, stop_pc);
        }
        const uint32_t phys = to.pc & 0x1FFFFFFFu;
        if (!to.stop && UNLIKELY(is_backend_hook_pc(phys)) && on_vector && on_vector(cpu, phys)) {
            to = {cpu->pc, false};
            if (g_psx_call_bail) to.stop = true;  // the hook unwinds the callers: from here, outermost
            else if (to.pc != stop_pc && UNLIKELY(is_local_dirty_target(to.pc))) to = route_dirty(cpu, to.pc, 0, 0, stop_pc);
        }
        pc = to.pc;
        if (to.stop) stop_pc = pc;  // the run ends where the route left it
    }
    // A branch whose delay slot runs next (in_slot), and what it does after.
    Pending pend{};
    bool in_slot = false;
    uint32_t w = 0;
    int r = 0;
    bool site = false;  // the instruction takes the long way (a widescreen site word, an option-store page)
    // The stretch of plain straight-line RAM code being looked at for a run:
    // its first PC (0: none) and the instructions executed so far.
    uint32_t rec_pc = 0, rec_n = 0;
    // Inside runs entered by chaining: chain_at found the edge quiet, and
    // the runs since ran no host code while s_run_end stays set.
    bool chained = false;
    bool quiet_slot = false;  // in_slot, for a plain branch of a chained run
    // Inside runs: the load state is settled (load_settled) before the next
    // instruction, and the run is below the deadline. Found afresh at a
    // run's entry; across a chain, where no instruction runs in between, the
    // load state is kept and the deadline looked at again.
    bool settled = false;
    // Below this cycle count the run under way cannot reach the deadline
    // with its own charges (run_deadline_floor, as found at the last look):
    // the settled form is taken only then.
    uint64_t below_floor = 0;
    for (;;) {
        if (UNLIKELY(pc == stop_pc || pc == 0)) break;
    sequential:
        if (LIKELY(!(s_special & kSpecialStep)) && rec_pc == 0 && (pc & 0x1FFFFFFFu) < 0x00800000u &&
            !hooked_word(pc)) {
            Run* found = charges_plain() ? run_at(pc) : nullptr;
            if (found) {
                if (UNLIKELY(found->edge_gen != s_edge_gen)) note_edge(*found, clean_page, clean_gen);
                chained = false;
                settled = load_settled(cpu);
                below_floor = run_deadline_floor();
                // A run of known code (the plain path, less the marking and
                // the tag compare), ending early at the stop address.
                uint32_t n = found->n;
                const uint32_t ahead = stop_pc - pc;
                if (!(ahead & 3u) && ahead / 4 < n) n = ahead / 4;
            run_go:
                const uint8_t* code = ram + (pc & 0x1FFFFFFFu & g_psx_ram_mask);
                // A run stays inside its page, and so do its decoded slots.
                Decoded* dec = decoded_slot(pc);
                uint32_t first = pc;
            run_again:
                // The run ends at the PC past its words, or earlier once host
                // code ran (every host call sets the end to 0 or 1).
                s_run_end = pc + n * 4;
                settled = settled && psx_cycle_count < below_floor;
                for (;;) {
                    std::memcpy(&w, code, 4);
                    code += 4;
                    const Decoded* dw = &decoded(dec++, w);
                    uint32_t unused;
                    if (LIKELY(settled)) {
                    settled_next:
                        // Nothing pending to age, no counter, nothing to hand over.
                        r = execute_decoded<true, false, true, false, true, true>(cpu, pc, w, *dw, &unused, w, &pend,
                                                                                  &settled);
                        if (LIKELY(r == 0)) {
                            // Still settled: straight on to the next word.
                            pc += 4;
                            asm("" : "+r"(pc));
                            if (pc >= s_run_end) break;
                            std::memcpy(&w, code, 4);
                            code += 4;
                            dw = &decoded(dec++, w);
                            goto settled_next;
                        }
                        if (r == kUnsettled) {
                            r = 0;
                            settled = false;
                        }
                    } else {
                        age_pending(cpu);
                        r = execute_decoded<true, false, true, false, true>(cpu, pc, w, *dw, &unused, w, &pend);
                        settled = load_settled(cpu) && psx_cycle_count < below_floor;
                    }
                    if (UNLIKELY(r != 0)) {
                        // A branch whose delay slot is the run's next word
                        // (no host code has ended the run) runs the slot
                        // here, unless the slot is itself a transfer or an
                        // interrupt may be taken before it: those go the
                        // long way below. In a chain found quiet with no
                        // host code since, no interrupt has become
                        // deliverable.
                        uint32_t sw;
                        std::memcpy(&sw, code, 4);
                        if (r != kBranchPending || pc + 4 >= s_run_end || UNLIKELY(is_control_transfer(sw)) ||
                            (!chained && UNLIKELY(psx_irq_may_deliver(cpu)))) {
                            count4 += pc - first + 4;
                            if (in_slot) std::memcpy(&pend.word, code - 8, 4);  // the run's branch
                            goto executed;
                        }
                        // The branch's word is read again from RAM where the edge needs
                        // it (only to tell a call into a dirty page from a jump): a slot
                        // that rewrites its own branch would be seen with the new word.
                        pend.pc = pc;
                        g_interp_in_delay_slot = 1;
                        g_interp_delay_slot_pc = pc + 4;
                        in_slot = true;
                        // A plain branch of a chain found quiet: after its
                        // slot only the run's end tells whether host code ran.
                        quiet_slot = chained && pend.kind == kPendBranch;
                        s_run_end = pc + 8;  // the slot, and no more
                    }
                    pc += 4;
                    // One PC, held in a register: the handlers' pc + 4 and
                    // pc + 8 are worked out where used, not kept as copies
                    // that each instruction steps on.
                    asm("" : "+r"(pc));
                    if (pc >= s_run_end) break;
                }
                count4 += pc - first;
                if (in_slot) {
                    // The slot ran through. A branch to a known run in the
                    // same clean page, with nothing for the edge to do, goes
                    // straight on into it; else the branch is finished below.
                    if (LIKELY(quiet_slot) || pend.kind == kPendBranch) {
                        // The mark stays live when no host code ran (host
                        // code sets it to 0 or below): the run ended at its
                        // own end.
                        const bool quiet_chain = quiet_slot && pc == s_run_end;
                        if (quiet_chain && pend.target == first) {
                            if (kRunChecks) check_quiet_chain(cpu, first, stop_pc);
                            // A loop back to the start of this run, which a
                            // chain entered: nothing chain_known asked then
                            // has changed, and the run's length is n.
                            in_slot = false;
                            g_interp_in_delay_slot = 0;
                            code -= pc - first;
                            dec -= (pc - first) / 4;
                            pc = cpu->pc = first;
                            goto run_again;
                        }
                        const Run* next = nullptr;
                        if (quiet_chain) {
                            // Still chained: the flag stands as it is.
                            next = chain_known(pend.target, stop_pc);
                            if (kRunChecks && next != nullptr) check_quiet_chain(cpu, pend.target, stop_pc);
                        } else {
                            next = chain_at(cpu, pend.target, stop_pc);
                            if (next != nullptr) {
                                below_floor = run_deadline_floor();
                                chained = true;
                            }
                        }
                        if (LIKELY(next != nullptr)) {
                            in_slot = false;
                            g_interp_in_delay_slot = 0;
                            pc = cpu->pc = pend.target;
                            n = next->n;  // the stop address is not inside it
                            goto run_go;
                        }
                    }
                    std::memcpy(&pend.word, code - 8, 4);
                    r = 0;
                    goto executed;
                }
                if (pc == stop_pc) break;
                goto sequential;
            }
            rec_pc = pc;
            rec_n = 0;
        }
        w = fetch(cpu, ram, pc);
    run:
        // The one instruction body of the loop, for delay slots as for every
        // other instruction: the delayed load ages, then the plain path or,
        // with anything special live, the hooked one. The loop's calls never
        // return 0 anywhere but at the next instruction.
        site = hooked_word(pc);
        if (LIKELY(!(s_special & kSpecialStep)) && !site) {
            age_pending(cpu);
            plain_fetch(cpu, pc);
            uint32_t unused;
            r = execute<true, false, true, false>(cpu, pc, w, &unused, w, &pend);
        } else {
            // The reference model's boundary: frame returns, probes, device
            // service, and an interrupt taken before this instruction (in a
            // delay slot: before the slot, with its branch to run again).
            if (UNLIKELY(s_source_boundary) && interp_source_boundary(cpu, pc, w, in_slot, pend.target, pend.taken)) {
                s_pgxp = pgxp_active() != 0;
                r = 1;
                goto executed;
            }
            age_pending(cpu);
            uint32_t unused;
            r = step_hooked<false, true>(cpu, pc, w, &unused, &pend);
        }
        count4 += 4;
        if (rec_pc != 0) {
            // Still the plain path, straight on from rec_pc. A branch keeps
            // the stretch open for its delay slot, which ends it. A site
            // word ends it before itself: runs never hold one.
            if (UNLIKELY(site)) {
                if (rec_n != 0 && !(s_special & kSpecialStep)) run_note(rec_pc, rec_n);
                rec_pc = 0;
            } else {
                ++rec_n;
                if ((r != 0 && r != kBranchPending) || in_slot || rec_n == kRunMax || ((pc + 4) & 0xFFFu) == 0 ||
                    (s_special & kSpecialStep)) {
                    if (!(s_special & kSpecialStep)) run_note(rec_pc, rec_n);
                    rec_pc = 0;
                }
            }
        }
    executed:
        // The transfer that ends the block: this instruction, or the branch
        // of the delay slot that just ran.
        uint32_t from = pc;
        bool quiet = false;  // a plain branch after its slot: no host code ran at this edge
        if (LIKELY(r == 0)) {
            if (LIKELY(!in_slot)) {
                // Straight on (never to address 0).
                pc += 4;
                if (UNLIKELY(pc == stop_pc)) break;
                goto sequential;
            }
            // The slot ran through: the branch goes where it was going.
            in_slot = false;
            g_interp_in_delay_slot = 0;
            from = pend.pc;
            w = pend.word;
            quiet = pend.kind == kPendBranch;
            finish_pending(cpu, pend);
        } else if (r == kBranchPending) {
            pend.pc = pc;
            pend.word = w;
            const uint32_t slot = pc + 4;
            const uint32_t sw = fetch(cpu, ram, slot);
            if (UNLIKELY(is_control_transfer(sw))) {
                abort_insn("control-transfer in delay slot", slot, sw);
                pc = g_interp_abort_pc;
                break;
            }
            // An interrupt that became deliverable at the branch is taken
            // before its slot; the branch runs again after the handler.
            if (LIKELY(!psx_irq_may_deliver(cpu)) ||
                !psx_check_interrupts_delay_slot(cpu, slot, pend.target, pend.taken, sw)) {
                g_interp_in_delay_slot = 1;
                g_interp_delay_slot_pc = slot;
                in_slot = true;
                pc = slot;
                w = sw;
                goto run;
            }
            s_pgxp = pgxp_active() != 0;
            rec_pc = 0;  // the slot did not follow: the stretch ends unnoted
        } else if (in_slot) {
            // Any change of control in the slot (an exception, a system
            // call) wins over the branch.
            in_slot = false;
            g_interp_in_delay_slot = 0;
            from = pend.pc;
            w = pend.word;
        }
        if (UNLIKELY(g_interp_abort)) {
            pc = g_interp_abort_pc;
            break;
        }
        pc = cpu->pc;
        // Host code may have run at the edge (an exception, a system call,
        // a call's hooks): the special word is looked at again, here and
        // after each of the edge's own calls out below.
        if (!quiet) refresh_special();
        // A block edge: the end of an exception handler, dirty RAM, kernel
        // calls at the call vectors and the BIOS shell's entry, then
        // interrupts.
        if (UNLIKELY(g_rfe_escape_pending)) {
            psx_rfe_escape_check(cpu);
            refresh_special();
        }
        uint32_t phys = pc & 0x1FFFFFFFu;
        if (UNLIKELY((phys >> 12) != clean_page || g_dirty_ram_code_gen != clean_gen)) {
            // ---- Dirty RAM: run here while nothing outside listens --------
            // (dirty_ram_run_here); the page then counts as this loop's own
            // until control leaves it or the dirty pages change. Edge facts
            // found in it hold only while the loop stays there: entering and
            // leaving it moves the edge generation on, so no chain goes into
            // it from elsewhere without this edge (here_dirty).
            if (UNLIKELY(here_dirty)) {
                here_dirty = false;
                ++s_edge_gen;
            }
            bool run_here = false;
            if (UNLIKELY(is_local_dirty_target(pc))) {
                if (pc == stop_pc) break;  // back at the caller
                if (!is_backend_hook_pc(phys)) {
                    run_here = dirty_ram_run_here(cpu, pc, w) != 0;
                    if (!run_here) {
                        g_dirty_ram_insns_run += count4 / 4;
                        count4 = 0;
                        const Routed to = route_dirty(cpu, pc, from, w, stop_pc);
                        refresh_special();
                        pc = to.pc;
                        if (to.stop || pc == stop_pc || pc == 0) break;
                        phys = pc & 0x1FFFFFFFu;
                    }
                }
            } else {
                run_here = true;
            }
            if (!run_here) clean_page = 0xFFFFFFFFu;  // found neither clean nor run here
            if (run_here) {
                if (UNLIKELY(is_local_dirty_target(pc))) enter_dirty_page(pc);
                clean_page = phys >> 12;
                clean_gen = g_dirty_ram_code_gen;
                if (UNLIKELY(s_edge_code_gen != clean_gen)) {
                    // Other dirty pages: the edge facts found clean go.
                    s_edge_code_gen = clean_gen;
                    ++s_edge_gen;
                }
                // Control arriving in code the backend runs itself: the game
                // starts when it first reaches the game's entry (compiled
                // code notes this at its function entries). While it is
                // looked for, edge facts hold within one page only.
                if (UNLIKELY(!fntrace_is_game_started())) {
                    fntrace_maybe_mark_game_started(cpu, pc);
                    if (fntrace_game_start_pending()) ++s_edge_gen;
                }
            }
        }
    backend_hook:
        if (UNLIKELY(is_backend_hook_pc(phys)) && on_vector) {
            const int done = on_vector(cpu, phys);
            refresh_special();
            if (UNLIKELY(fntrace_game_start_pending())) ++s_edge_gen;
            if (done) {
                // The call was done for the kernel: back at the caller. At
                // the run's stop (the return address of the call this run
                // serves) the run ends there, dirty RAM or not.
                pc = cpu->pc;
                if (pc == stop_pc || g_psx_call_bail) break;
                if (UNLIKELY(is_local_dirty_target(pc))) {
                    const Routed to = route_dirty(cpu, pc, 0, 0, stop_pc);
                    refresh_special();
                    pc = to.pc;
                    if (to.stop) break;
                }
                // Native boot ROM code may leave for a kernel call vector
                // (a call it makes through the vector): that is an edge of
                // its own, which the hook sees as it sees a run's first PC.
                phys = pc & 0x1FFFFFFFu;
                if (UNLIKELY(pc != 0 && is_backend_hook_pc(phys))) goto backend_hook;
                continue;
            }
        }
        // The game's VSync query answered on the host, as its compiled form would.
        if (UNLIKELY(pc == g_psx_vsync_query_entry) && psx_vsync_query_hle_try(cpu, pc)) {
            refresh_special();
            pc = cpu->pc;
            continue;
        }
        // The interrupt check also serves what the host asked for at a safe
        // point (a state to save or load, a rewind capture, the self-check):
        // a guest that keeps interrupts off never reaches it otherwise. The
        // flag is set by host code, which ends a run, so chained runs meet it
        // at their next edge (chain_at).
        if ((UNLIKELY(((i_stat & i_mask) | (cpu->cop0[PSX_COP0_CAUSE] & 0x300u)) != 0) &&
             (cpu->cop0[PSX_COP0_SR] & 1u)) ||
            UNLIKELY(g_idle_skip_enabled > 0) || UNLIKELY(g_psx_savestate_pending != 0)) {
            cpu->pc = pc;
            const uint64_t before = g_irq_deliver_count;
            psx_check_interrupts_at(cpu, pc);
            refresh_special();
            if (g_irq_deliver_count != before) {
                s_pgxp = pgxp_active() != 0;
                pc = cpu->pc;
            }
        }
    }
    g_dirty_ram_insns_run += count4 / 4;
    cpu->pc = pc;
    s_run_end = 0;  // a run this one was called inside of ends after its instruction
    if (UNLIKELY(here_dirty || s_dirty_edge_facts)) {
        s_dirty_edge_facts = false;
        ++s_edge_gen;
    }
    return pc;
}
