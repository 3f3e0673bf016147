/*
 * Runs guest code that lies in dirty RAM. A dispatch offers its target to native shards and mod
 * hooks, then interprets it until control leaves the dirty code, and cpu->pc carries the place to
 * go on. Calls out of that code are settled by comparing the return address and stack pointer; a
 * mismatch raises g_psx_call_bail, which the loops here test so that nested calls unwind. A span
 * widens what may be interpreted to a given address range. This state is shared by nested
 * dispatches, so it is saved and restored around them, and an escape that skips the restores needs
 * the reset function.
 */
#include "core/dispatch/dirty_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "core/fresh_zero.h"
#include "core/bios/bios_backend.h"
#include "core/diag/diag_rings.h"
#include "core/bus/dirty_ram.h"
#include "core/env_switch.h"
#include "core/diag/fntrace.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/ls_shadow.h"
#include "core/cpu/precise_slice.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/dispatch/scheduler.h"
#include "core/cpu/traps.h"
#include "core/hooks.h"

extern "C" {

uint32_t g_psx_dispatch_depth = 0;
uint32_t g_dirty_interp_active = 0;
uint32_t g_exec_phase = 0;
uint32_t g_psx_call_bail = 0;
uint32_t g_psx_bail_first = 0;
uint32_t g_psx_bail_resolved = 0;
uint32_t g_psx_bail_flattened = 0;

// Counts stretches of interpreted instructions that end at a control transfer, plus a last stretch
// cut short by another kind of exit.
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_pczero_count = 0;
// Counts the times an interrupt check left the PC at 0 and the checked address was put back in its
// place.
uint64_t g_dirty_async_returns = 0;
uint64_t g_dirty_shard_handoffs = 0;

}  // extern "C"

namespace {

constexpr uint32_t kKernelTop = 0x10000u;          // below: kernel RAM
constexpr uint64_t kInstructionGuard = 1000000;    // a dispatch yields after this many
constexpr uint64_t kPumpInterval = 4096;           // most instructions between interrupt checks
constexpr uint32_t kEntryPollPeriod = 64;
constexpr const char* kRecursionMessage =
    "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle for the "
    "recursing PC)";

// Interrupt-check sites, published while a check made here runs.
enum : uint32_t {
    kSiteTransfer = 1,
    kSiteReturnAddress = 2,
    kSiteLeave = 3,
    kSiteGuard = 4,
    kSiteCallReturn = 5,
    kSiteExit = 6,
};

// Drops the segment bits, so 0x80012340 and 0xA0012340 both give 0x12340.
inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
inline bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// ---- Settings ----
int64_t s_recursion_limit = -1;
int s_entry_poll = -1;

// The environment is read on the first call and the answer kept; the boot reset does not clear it,
// unlike the recursion limit.
bool entry_poll_on() {
    if (s_entry_poll < 0) {
        s_entry_poll = psx_env_starts("PSX_DIRTY_ENTRY_POLL", '0') ? 0 : 1;
    }
    return s_entry_poll != 0;
}

// ---- Dispatch state ----
uint32_t s_span_start = 0, s_span_end = 0;  // physical; both 0: none
bool s_span_of_run = false;                 // the span belongs to dirty_ram_run_span
// Where the last completed dispatch left the PC. A dispatch that starts there continues earlier
// work and is not counted as fresh.
uint32_t s_last_exit_pc = 0;
uint64_t s_pump_base = 0;      // instruction count at the last check made here
uint64_t s_poll_base = 0;      // instruction count at the last debug-server poll
uint64_t s_entry_count = 0;
// 11: the call ended in a bail. 12: it came back with a nonzero PC. 13: it returned normally.
uint32_t s_nonlocal_outcome = 0;
DirtySpanFailure s_span_failure = {};
DirtyUnsupportedBlock s_unsupported = {};

// Circumstances of the first dispatch that ended with PC 0; later ones only raise g_pczero_count.
struct PcZeroLatch {
    uint32_t latched, entry, ra, in_exception, async_pc, safe_pc;
};
PcZeroLatch s_pczero = {};

// ---- The interpreted-PC table (allocated on the first record) ----
DirtyPcEntry* s_table = nullptr;
// One bit per chunk of the table, set when an entry is placed in it, so that sweeps can skip
// chunks that were never used.
uint64_t s_table_chunks[DIRTY_PC_TABLE_SIZE / DIRTY_PC_TABLE_CHUNK / 64] = {};
DirtyPreloadSummary s_preload = {};

// Open addressing with linear probing, keyed by physical PC. A pc of 0 marks a free slot, which is
// why address 0 cannot be stored and why a free slot ends the search. Null comes back when the
// probe limit is reached or the table cannot be allocated; callers then go without a record.
DirtyPcEntry* table_find(uint32_t phys, bool create) {
    if (phys == 0) return nullptr;
    if (!s_table) {
        if (!create) return nullptr;
        s_table = static_cast<DirtyPcEntry*>(std::calloc(DIRTY_PC_TABLE_SIZE, sizeof(DirtyPcEntry)));
        if (!s_table) return nullptr;
    }
    const uint32_t h = phys * 227761u;
    for (uint32_t k = 0; k < DIRTY_PC_TABLE_PROBE; ++k) {
        const uint32_t at = (h + k) & (DIRTY_PC_TABLE_SIZE - 1);
        DirtyPcEntry* e = &s_table[at];
        if (e->pc == phys) return e;
        if (e->pc == 0) {
            if (!create) return nullptr;
            e->pc = phys;
            const uint32_t chunk = at / DIRTY_PC_TABLE_CHUNK;
            s_table_chunks[chunk / 64] |= uint64_t(1) << (chunk % 64);
            return e;
        }
    }
    return nullptr;
}

// ---- Bail ledger ----
struct LedgerEntry {
    uint32_t in_use, ra, wild, site_sp, guest_sp, frame;
    uint64_t count;
};
alignas(kPsxFreshPage) LedgerEntry s_ledger[PSX_BAIL_LEDGER_SIZE];
uint32_t s_ledger_distinct = 0;
PsxBailFirst s_bail_first = {};
bool s_bail_first_latched = false;

// ---- Interrupt checks made by the dispatch ----

// Checks interrupts with the PC published as the safe resume PC and the site
// kind; a PC left at 0 becomes the checked PC. Returns the PC afterwards.
uint32_t check_at(CPUState* cpu, uint32_t pc, uint32_t site, bool commit_load) {
    if (commit_load) psx_load_value_commit(cpu);
    // Saved and put back so that a check nested inside this one leaves the outer check's published
    // values intact.
    const uint32_t saved_pc = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = pc;
    g_cosim_dirty_pump_site = site;
    cpu->pc = pc;
    psx_check_interrupts_at(cpu, pc);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
    // Taken after the check, so instructions interpreted during it do not count toward the next
    // interval.
    s_pump_base = g_dirty_ram_insns_run;
    if (cpu->pc == 0) {
        cpu->pc = pc;
        ++g_dirty_async_returns;
    }
    return cpu->pc;
}

bool pump_due() { return g_dirty_ram_insns_run - s_pump_base >= kPumpInterval; }

// The instruction word at a PC: RAM directly, anything else over the bus.
uint32_t fetch_at(CPUState* cpu, uint32_t pc) {
    return phys_of(pc) < 0x00800000u ? fetch_word(pc) : cpu->read_word(pc);
}

void record_dispatch(CPUState* cpu, uint32_t target) {
    const uint32_t phys = phys_of(target);
    if (phys < 0x00800000u) {
        // One bit per instruction word: physical 0x12344 is word 0x48D1, which is bit 17 of bitmap
        // entry 0x246.
        const uint32_t word = phys >> 2;
        const uint32_t bit = 1u << (word & 31);
        g_dirty_ram_dispatch_pc_bitmap[word >> 5] |= bit;
        const uint32_t top = target >> 29;
        // The top three address bits pick the bitmap: 0x80012344 gives 4 and uses map 1,
        // 0xA0012344 gives 5 and uses map 2, the rest use map 0.
        const uint32_t seg = top == 4 ? 1u : top == 5 ? 2u : 0u;
        g_dirty_ram_dispatch_seg_bitmap[seg][word >> 5] |= bit;
    }
    DirtyPcEntry* e = table_find(phys, true);
    if (!e) return;
    ++e->dispatches;
    // The checksum and return address are refreshed on a fresh entry only, so they describe how
    // the code was last entered from elsewhere, not how it was resumed.
    if (target != s_last_exit_pc) {
        ++e->fresh;
        uint32_t length = 0;
        e->crc = g_psx_core_hooks.overlay_resident_crc_at(phys, &length);
        e->crc_length = length;
        e->ra = cpu->gpr[31];
    }
}

// Holds the latest event, overwriting the one before. The reason pointer is stored as it is, so
// its text must outlive the record.
void record_unsupported(CPUState* cpu, uint32_t entry, uint32_t entry_ra, uint32_t entry_sp, uint64_t insns,
                        uint32_t pc, uint32_t word, const char* reason) {
    (void)cpu;
    s_unsupported.entry = entry;
    s_unsupported.entry_ra = entry_ra;
    s_unsupported.entry_sp = entry_sp;
    s_unsupported.pc = pc;
    s_unsupported.word = word;
    s_unsupported.insns = insns;
    s_unsupported.reason = reason;
}

void note_pc_zero(CPUState* cpu, uint32_t entry) {
    ++g_pczero_count;
    if (s_pczero.latched) return;
    s_pczero = PcZeroLatch{1, entry, cpu->gpr[31], g_psx_in_exception, g_async_rfe_resume_pc,
                           g_dirty_safe_resume_pc};
}

// Offers a dirty PC to the native shards, then to the mod runtime: 1 when
// one of them ran it.
int offer_outside(CPUState* cpu, uint32_t pc) {
    if (g_psx_core_hooks.overlay_dispatch(cpu, pc)) {
        ++g_dirty_shard_handoffs;
        return 1;
    }
    if (g_psx_core_hooks.mod_function_entry(cpu, pc)) return 1;
    if (g_psx_core_hooks.mod_try_function_replacement(cpu, pc)) return 1;
    return 0;
}

// Interprets from `target` (dispatch step 7). Returns 0 when the first
// instruction could not run (declined), else 1 with the CPU's PC set.
int interpret(CPUState* cpu, uint32_t target, uint32_t ret, DirtyPcEntry* entry_rec) {
    const uint32_t entry_ra = cpu->gpr[31];
    const uint32_t entry_sp = cpu->gpr[29];
    // Inside a span or in kernel RAM the dispatch ends at its first control transfer, so the
    // caller sees where each stretch leads and decides what runs next.
    const bool target_local = dirty_ram_in_active_span(target) || phys_of(target) < kKernelTop;
    // Starts out false when the target's own page is not dirty, as when an active span let it in.
    // Until it turns true, each fall-through asks about the page again.
    bool dirty_ctx = dirty_ram_is_dirty(target) != 0;
    uint64_t i = 0, block_start = 0;
    uint32_t pc = target;
    psx_interp_enter();
    dirty_ram_log_block(cpu, target);
    // The previous instruction fell through with nothing of the dispatch's
    // own run since: the step need not look at the special word again.
    bool fresh = false;
    // The page a transfer last found dirty: a loop inside it asks the
    // dirty pages again only when they change.
    DirtyRamPageMemo dirty_page{0xFFFFFFFFu, 0};
    for (;;) {
        g_interp_abort = 0;
        const uint32_t w = fetch_at(cpu, pc);
        uint32_t next = pc + 4;
        const int r = exec_one_fetched_dirty(cpu, pc, w, &next, fresh ? 1 : 0);
        fresh = false;
        ++i;
        ++g_dirty_ram_insns_run;

        // An abort on the first instruction can still be declined, since this dispatch has run
        // nothing yet. After that, registers and memory may have changed, so the dispatch reports
        // itself as done, with PC 0 and the details in the unsupported record.
        if (g_interp_abort) {
            if (i == 1) {
                psx_interp_dirty_steps_done();
                return 0;
            }
            ++g_dirty_ram_unsupported_midblock;
            record_unsupported(cpu, target, entry_ra, entry_sp, i, g_interp_abort_pc, g_interp_abort_word,
                               g_interp_abort_reason);
            cpu->pc = 0;
            break;
        }

        if (r != 0) {
            // Control transfer.
            ++g_dirty_ram_blocks_run;
            // Adds the instructions since the last transfer: transfers at instructions 5 and 12
            // add 5, then 7. A tail that ends without a transfer is added after the loop.
            if (entry_rec) entry_rec->insns += i - block_start;
            block_start = i;
            // The PC already holds the place the bail is heading for, so leave before an interrupt
            // check can change it.
            if (g_psx_call_bail) break;
            if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
            const uint32_t npc = cpu->pc;
            dirty_ram_log_flow(cpu, pc, npc);
            if (npc != 0) {
                // A check already made at this address and cycle is not repeated. If the check
                // moves the PC, the dispatch ends there and the new PC goes to the caller.
                if (!psx_interrupts_checked_at_current_cycle(npc)) {
                    if (check_at(cpu, npc, kSiteTransfer, false) != npc) break;
                }
                if (psx_defer_switch_pending() && !g_psx_in_exception) break;
            }
            // A ret of 0 means that no return address was given, so the comparison must not match
            // on it.
            if (target_local || npc == 0 || (ret != 0 && npc == ret)) break;
            if (phys_of(npc) < kKernelTop || !dirty_ram_is_dirty_memo(npc, &dirty_page)) {
                // Back to compiled code, unless the span goes on there.
                if (!dirty_ram_in_active_span(npc)) break;
            } else if (offer_outside(cpu, npc)) {
                break;
            }
            // The poll has its own base because each interrupt check moves s_pump_base; sharing it
            // would let frequent checks put the debug poll off again and again.
            if (g_dirty_ram_insns_run - s_poll_base >= kPumpInterval) {
                s_poll_base = g_dirty_ram_insns_run;
                g_psx_core_hooks.debug_poll();
                g_psx_core_hooks.debug_wait_if_paused();
            }
            dirty_ctx = true;
            pc = npc;
            dirty_ram_log_block(cpu, npc);
        } else {
            // Fall-through.
            if (ret != 0 && next == ret) {
                cpu->pc = ret;
                check_at(cpu, ret, kSiteReturnAddress, false);
                break;
            }
            // At the end of a patched kernel range the rest can go on outside the interpreter, if
            // psx_kernel_bless_dispatchable agrees. No interrupt check is made on this exit.
            if (phys_of(next) < kKernelTop && psx_kernel_patch_range_ends_at(next) &&
                psx_kernel_bless_dispatchable(next)) {
                cpu->pc = next;
                break;
            }
            // Going from 0x80011FFC to 0x80012000 changes the page number from 0x80011 to 0x80012,
            // and what was known about the old page says nothing about the new one.
            const bool page_change = (next >> 12) != (pc >> 12);
            if (page_change) dirty_ctx = true;
            // Inside a dirty context on the same page the code runs on
            // whatever the page's state: the page is asked only where the
            // answer counts.
            if ((!dirty_ctx || page_change) && !dirty_ram_is_dirty(next) && !dirty_ram_in_active_span(next)) {
                cpu->pc = next;
                psx_publish_note(10, next, pc);
                check_at(cpu, next, kSiteLeave, false);
                break;
            }
            pc = next;
            fresh = true;
        }

        if (i >= kInstructionGuard) {
            // The instruction at this address has not run yet: it is the transfer target, or the
            // next address that the fall-through branch has already stored in pc. Execution can
            // resume there with nothing skipped or repeated.
            const uint32_t at = r != 0 ? cpu->pc : pc;
            ++g_dirty_ram_guard_yields;
            record_unsupported(cpu, target, entry_ra, entry_sp, i, at, fetch_at(cpu, at), "instruction guard");
            cpu->pc = at;
            if (pump_due()) check_at(cpu, at, kSiteGuard, true);
            break;
        }
    }
    psx_interp_dirty_steps_done();
    // Accounts for instructions after the last transfer. After an exit at a transfer block_start
    // equals i, so nothing is counted twice.
    if (i > block_start) {
        ++g_dirty_ram_blocks_run;
        if (entry_rec) entry_rec->insns += i - block_start;
    }
    return 1;
}

// After a callee returned to `ret`: check interrupts there, unless that was
// done at this cycle. 0 when execution goes on at `ret` (stored in `next`,
// the PC set to `pc_after`), 1 when a bail or the check took it elsewhere.
int settle_call_return(CPUState* cpu, uint32_t ret, uint32_t* next, uint32_t pc_after) {
    cpu->pc = ret;
    if (!psx_interrupts_checked_at_current_cycle(ret)) check_at(cpu, ret, kSiteCallReturn, false);
    if (g_psx_call_bail) return 1;
    if (cpu->pc == 0) {
        cpu->pc = ret;
        ++g_dirty_async_returns;
    }
    if (same_pc(cpu->pc, ret)) {
        // The two callers want different values here: dispatch_nonlocal_call passes 0, while
        // dirty_ram_finish_call_return passes the PC it was entered with.
        cpu->pc = pc_after;
        if (next) *next = ret;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active != 0; }
uint32_t psx_exec_phase(void) { return g_exec_phase; }

// An unset or empty text gives 256, and a character that is not a digit gives 32, so "-1" and
// "300x" both give 32. Numbers up to 32 are raised to 32, "500" stays 500, and "5000000000" is
// capped at 0xFFFFFFFF before the sum can wrap.
uint32_t dirty_ram_parse_recursion_limit(const char* text) {
    if (!text || !*text) return 256;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 32;
        v = v * 10 + uint64_t(*p - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return v <= 32 ? 32u : static_cast<uint32_t>(v);
}

uint32_t dirty_ram_recursion_limit(void) {
    if (s_recursion_limit < 0) s_recursion_limit = dirty_ram_parse_recursion_limit(std::getenv("PSX_RECURSION_LIMIT"));
    return static_cast<uint32_t>(s_recursion_limit);
}

// Limited to RAM above the kernel area and below 8 MiB, so kernel code gets 0 even when its page
// is dirty.
int is_local_dirty_target(uint32_t address) {
    const uint32_t phys = phys_of(address);
    return phys >= kKernelTop && phys < 0x00800000u && dirty_ram_is_dirty(address) ? 1 : 0;
}

// Looks at the opcode fields alone, so 1 does not prove that the word is code: a zero word is a
// valid shift (NOP) and passes. For example, 0x03E00008 has opcode 0 and function 8, JR, and is
// accepted.
int dirty_ram_word_looks_decodable(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const uint32_t op = w >> 26;
    if (op > 0x3A) return 0;
    if (op == 0x00) {
        const uint32_t fn = w & 63;
        switch (fn) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x08: case 0x09:
        case 0x0C: case 0x0D: case 0x10: case 0x11: case 0x12: case 0x13: case 0x18: case 0x19:
        case 0x1A: case 0x1B: case 0x2A: case 0x2B:
            return 1;
        default:
            return fn >= 0x20 && fn <= 0x27 ? 1 : 0;
        }
    }
    if (op == 0x01) {
        // For opcode 1 the rt field selects the branch: BLTZ, BGEZ, BLTZAL and BGEZAL are
        // accepted.
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17 ? 1 : 0;
    }
    if (op >= 0x02 && op <= 0x10) return 1;
    if (op == 0x12 || op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A) return 1;
    if (op >= 0x20 && op <= 0x26) return 1;
    if (op >= 0x28 && op <= 0x2B) return 1;
    return 0;
}

int dirty_ram_has_listeners(const CPUState* cpu, uint32_t target) {
    (void)cpu;
    // Flags joined with a bitwise OR take a single branch on a path meant to be short; the hooks,
    // which cost a call, are asked last. A nonzero s_span_end stands for an active span.
    if (g_debug_dispatch_watch | g_dirty_ram_logs_wanted | overlay_fp_enabled | g_psx_call_bail | s_span_end |
        g_psx_in_exception | g_precise_mode | g_ls_replay_active)
        return 1;
    // A function override may run a callee as host code: such calls keep
    // the call/return contract of the dispatch's own loop.
    if (g_psx_func_override_hook != nullptr) return 1;
    if (psx_defer_switch_pending()) return 1;
    return g_psx_core_hooks.overlay_dispatch_listens(target) || g_psx_core_hooks.mod_function_listens() ||
                   g_psx_core_hooks.netplay_active()
               ? 1
               : 0;
}

// Does the bookkeeping of a dispatch but runs nothing. 1 tells the caller that it may go on at the
// target itself; 0 means something is listening and the full dispatch is needed.
int dirty_ram_run_here(CPUState* cpu, uint32_t target, uint32_t from_word) {
    if (dirty_ram_has_listeners(cpu, target)) return 0;
    fntrace_maybe_mark_game_started(cpu, target);
    // JR r31: a callee going back into the dirty code that called it.
    if (from_word == 0x03E00008u) return 1;
    ++g_dirty_window_dispatches;
    record_dispatch(cpu, target);
    dirty_ram_log_block(cpu, target);
    return 1;
}

// Returns 1 when the target was dealt with, with the next address in cpu->pc, and 0 when it was
// declined because its page is not dirty or its first instruction could not run. The active flag
// and phase must be restored on each way out, since dispatches nest.
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret) {
    if (g_psx_dispatch_depth > dirty_ram_recursion_limit()) trap_crash(kRecursionMessage);
    fntrace_maybe_mark_game_started(cpu, target);
    if (g_debug_dispatch_watch) g_psx_core_hooks.debug_dispatch_watch(cpu, target);

    const uint32_t saved_active = g_dirty_interp_active;
    const uint32_t saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    const uint32_t phys = phys_of(target);

    if (phys == phys_of(PSX_EXC_RETURN_SENTINEL)) {
        ++g_sentinel_reach_dirty;
        cpu->pc = 0;
        if (g_psx_in_exception) {
            // Restored before the jump, because psx_exception_longjmp does not come back to the
            // restores at the end.
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            psx_exception_longjmp();
        }
        // Outside an exception the sentinel resumes at the recorded address. With none recorded
        // the PC stays 0 and the exit path notes it.
        if (g_async_rfe_resume_pc != 0) {
            cpu->pc = g_async_rfe_resume_pc;
            ++g_async_rfe_fire_count;
        }
    } else {
        DirtyPcEntry* entry_rec = nullptr;
        bool ended = false;
        // Inside an active span the target skips shards, mods and the PC table and goes straight
        // to the interpreter.
        if (!dirty_ram_in_active_span(target)) {
            // Native shards first; the shard fast path logs its attempts.
            const bool fp = overlay_fp_enabled &&
                            (phys < kKernelTop || phys >= g_overlay_region_floor || dirty_ram_is_dirty(target));
            // The registers are captured before the shard runs, as it may change them; the result
            // is logged afterwards.
            if (fp) g_psx_core_hooks.overlay_regs_snap(cpu);
            const int shard = g_psx_core_hooks.overlay_dispatch(cpu, target);
            if (fp) g_psx_core_hooks.overlay_fp_log(target, shard);
            if (shard) {
                ++g_dirty_shard_handoffs;
                ended = true;
            } else if (!dirty_ram_is_dirty(target)) {
                g_dirty_interp_active = saved_active;
                g_exec_phase = saved_phase;
                return 0;
            } else {
                ++g_dirty_window_dispatches;
                if (g_psx_core_hooks.mod_function_entry(cpu, target) || g_psx_core_hooks.mod_try_function_replacement(cpu, target)) {
                    ended = true;
                } else {
                    record_dispatch(cpu, target);
                    // Looked up again without creating. It stays null if record_dispatch found no
                    // room, and interpret then skips the per-entry count.
                    entry_rec = table_find(phys, false);
                }
            }
        }
        if (!ended) {
            // Entry poll: an interrupt due before the first instruction.
            if (entry_poll_on()) {
                const uint32_t sr = cpu->cop0[PSX_COP0_SR];
                // An interrupt counts as pending when a source is raised and unmasked, SR bit 0
                // enables interrupts, SR bit 10 admits the hardware line, and no exception is
                // running.
                const bool pending = (i_stat & i_mask) && (sr & 1u) && (sr & 0x400u) && !g_psx_in_exception;
                const bool defer = psx_defer_switch_pending() && !g_psx_in_exception;
                // The counter moves only when nothing is pending, because of the short-circuit.
                // Every 64th such entry is checked anyway.
                if (pending || defer || (++s_entry_count % kEntryPollPeriod) == 0) {
                    if (check_at(cpu, target, kSiteTransfer, false) != target) ended = true;
                }
            }
        }
        if (!ended && !interpret(cpu, target, ret, entry_rec)) {
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            return 0;
        }
    }

    // Exit.
    if (cpu->pc == 0) note_pc_zero(cpu, target);
    // PC 0 gives no address to resume at, so no check is made for it.
    if (cpu->pc != 0 && pump_due()) {
        ++g_dirty_pump_count;
        check_at(cpu, cpu->pc, kSiteExit, false);
    }
    // Read after the exit check, so a PC redirected by an interrupt is what the next dispatch is
    // compared with.
    s_last_exit_pc = cpu->pc;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

// ---- Spans ----

int dirty_ram_in_active_span(uint32_t address) {
    const uint32_t phys = phys_of(address);
    return s_span_end != 0 && phys >= s_span_start && phys < s_span_end ? 1 : 0;
}

void dirty_ram_span_get(uint32_t* start, uint32_t* end) {
    if (start) *start = s_span_start;
    if (end) *end = s_span_end;
}

// A span set here belongs to the caller, so the reset after an escape leaves it in place. Passing
// 0 for both removes the span.
void dirty_ram_span_set(uint32_t start, uint32_t end) {
    s_span_start = start;
    s_span_end = end;
    s_span_of_run = false;
}

void dirty_ram_span_last_failure(DirtySpanFailure* out) {
    if (out) *out = s_span_failure;
}

// Runs from start until the PC reaches end, switching between dispatches inside the range and full
// calls out of it. Returns 1 on arrival. On 0 the failure record tells why; a successful run
// leaves the record of an earlier failure as it was.
int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget) {
    DirtySpanFailure f = {};
    f.start = phys_of(start);
    f.end = phys_of(end);
    auto fail = [&](uint32_t reason, uint32_t pc) {
        f.reason = reason;
        f.pc = pc;
        f.ra = cpu ? cpu->gpr[31] : 0;
        s_span_failure = f;
        s_span_start = s_span_end = 0;
        s_span_of_run = false;
        return 0;
    };
    // Both addresses must share a segment, be word aligned and be in order. A span that is already
    // active rules out a second run.
    if (!cpu || s_span_end != 0 || ((start ^ end) & 0xE0000000u) != 0 || phys_of(start) >= phys_of(end) ||
        ((start | end) & 3u) != 0) {
        // The fail helper clears the span, which would break the run that owns it, so this case
        // fills in the record by itself.
        if (!cpu || s_span_end != 0) {
            // Leave an active span alone.
            f.reason = DIRTY_SPAN_BAD_ARGS;
            f.pc = start;
            s_span_failure = f;
            return 0;
        }
        return fail(DIRTY_SPAN_BAD_ARGS, start);
    }
    s_span_start = phys_of(start);
    s_span_end = phys_of(end);
    s_span_of_run = true;
    cpu->pc = start;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    for (;;) {
        const uint32_t pc = cpu->pc;
        f.insns = g_dirty_ram_insns_run - insns0;
        if (pc == 0) return fail(DIRTY_SPAN_PC_ZERO, pc);
        if (g_psx_call_bail) return fail(DIRTY_SPAN_BAIL, pc);
        if (dirty_ram_in_active_span(pc)) {
            // Tested between dispatches, so the last one can carry the count past the budget
            // before the run stops.
            if (f.insns > budget) return fail(DIRTY_SPAN_BUDGET, pc);
            if (!dirty_ram_dispatch(cpu, pc, end)) return fail(DIRTY_SPAN_DECLINED, pc);
            if (same_pc(cpu->pc, end)) break;
            continue;
        }
        // Outside the span: only a call out made by a JAL or JALR of the span
        // returns into it.
        const uint32_t ra = cpu->gpr[31];
        // A call links to the word after its delay slot: a JAL at 0x80012000 leaves 0x80012008 in
        // ra, and taking 8 off finds the JAL again. The word there must be a JAL (opcode 3) or
        // JALR (opcode 0, function 9).
        const uint32_t site = ra - 8;
        const uint32_t site_word = fetch_at(cpu, site);
        const bool link = (site_word >> 26) == 0x03 || ((site_word >> 26) == 0 && (site_word & 63) == 0x09);
        // A call in the last two words of the span returns exactly to end, which lies just outside
        // the half-open range.
        const bool ra_ok = same_pc(ra, end) || dirty_ram_in_active_span(ra);
        if (!dirty_ram_in_active_span(site) || !ra_ok || !link) return fail(DIRTY_SPAN_LEFT, pc);
        // Cleared first, so a PC of 0 after the call shows a plain return.
        cpu->pc = 0;
        const uint32_t saved_phase = g_exec_phase;
        g_exec_phase = 3;
        psx_dispatch_call(cpu, pc, ra);
        g_exec_phase = saved_phase;
        f.last_call_out_pc = cpu->pc;
        if (g_psx_call_bail) return fail(DIRTY_SPAN_BAIL, cpu->pc);
        if (cpu->pc != 0 && cpu->pc != ra) return fail(DIRTY_SPAN_NO_RETURN, cpu->pc);
        cpu->pc = ra;
        if (same_pc(ra, end)) break;
    }
    s_span_start = s_span_end = 0;
    s_span_of_run = false;
    return 1;
}

// ---- The call/return contract ----

int psx_call_contract(CPUState* cpu, uint32_t expected_return_pc, uint32_t expected_sp) {
    const uint32_t sp = cpu->gpr[29];
    const uint32_t ra = cpu->gpr[31];
    if (!g_psx_call_bail) {
        if (sp == expected_sp && ra == expected_return_pc) return 0;
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(expected_return_pc, expected_sp, ra, sp);
        cpu->pc = ra;
        return 1;
    }
    if (cpu->pc == expected_return_pc && sp == expected_sp) {
        g_psx_call_bail = 0;
        ++g_psx_bail_resolved;
        cpu->pc = 0;
        return 0;
    }
    return 1;
}

int dirty_ram_finish_call_return(CPUState* cpu, uint32_t ret, uint32_t* next) {
    // The PC is read as an argument before settle_call_return overwrites it, so the value on entry
    // comes back when execution goes on at ret.
    return settle_call_return(cpu, ret, next, cpu->pc);
}

// Calls a target through the general dispatcher and sorts the result by what it left behind. In
// outcomes 11 and 12 the PC stays as the callee left it and next is not written.
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next) {
    cpu->pc = 0;
    const uint32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        s_nonlocal_outcome = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        s_nonlocal_outcome = 12;
        return 1;
    }
    s_nonlocal_outcome = 13;
    return settle_call_return(cpu, ret, next, 0);
}

uint32_t dirty_ram_last_nonlocal_outcome(void) { return s_nonlocal_outcome; }

// ---- Bail ledger ----

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        s_bail_first = PsxBailFirst{site_ra, wild_pc, site_sp, guest_sp, parity_host_frame(), g_psx_in_exception};
    }
    const uint32_t h = (site_ra * 433u) ^ (wild_pc * 567u);
    for (uint32_t k = 0; k < 16; ++k) {
        LedgerEntry& e = s_ledger[(h + k) % PSX_BAIL_LEDGER_SIZE];
        if (!e.in_use) {
            e = LedgerEntry{1, site_ra, wild_pc, site_sp, guest_sp, parity_host_frame(), 1};
            ++s_ledger_distinct;
            return;
        }
        if (e.ra == site_ra && e.wild == wild_pc) {
            ++e.count;
            return;
        }
    }
    ++s_ledger[h % PSX_BAIL_LEDGER_SIZE].count;
}

void psx_bail_ledger_top(uint32_t* ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* distinct) {
    const LedgerEntry* best = nullptr;
    for (const LedgerEntry& e : s_ledger) {
        // The strict comparison keeps the earlier slot on a tie. With an empty ledger best stays
        // null and the outputs read 0.
        if (e.in_use && (!best || e.count > best->count)) best = &e;
    }
    if (ra) *ra = best ? best->ra : 0;
    if (wild_pc) *wild_pc = best ? best->wild : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (distinct) *distinct = s_ledger_distinct;
}

int psx_bail_first_record(PsxBailFirst* out) {
    // Written even when nothing is latched, as zeros, so the return value is what tells whether a
    // bail was seen.
    if (out) *out = s_bail_first;
    return s_bail_first_latched ? 1 : 0;
}

void psx_bail_ledger_reset(void) {
    psx_clear_fresh(s_ledger, sizeof s_ledger);
    s_ledger_distinct = 0;
    s_bail_first = PsxBailFirst{};
    s_bail_first_latched = false;
}

// An escape leaves nested dispatches without running their restores, so the depth, bail, active
// flag and phase would otherwise keep the values of calls that no longer exist.
void dirty_ram_dispatch_reset_after_escape(void) {
    // A span run that the escape abandoned is over; a span set by its owner
    // stays until the owner restores it.
    if (s_span_of_run) {
        s_span_start = s_span_end = 0;
        s_span_of_run = false;
    }
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
}

// ---- The interpreted-PC table ----

int dirty_ram_pc_table_lookup(uint32_t pc, DirtyPcEntry* out) {
    const DirtyPcEntry* e = table_find(phys_of(pc), false);
    if (!e) return 0;
    if (out) *out = *e;
    return 1;
}

// Hands out the live table, not a copy. Before the first record the pointer is null and the count
// 0; afterwards the count is the table's size, so free slots with pc 0 must be skipped.
const DirtyPcEntry* dirty_ram_pc_table_entries(uint32_t* count) {
    if (count) *count = s_table ? DIRTY_PC_TABLE_SIZE : 0;
    return s_table;
}

const uint64_t* dirty_ram_pc_table_chunks(void) { return s_table ? s_table_chunks : nullptr; }

void dirty_ram_pc_table_game_load(void) {
    // The counters are captured on the first call after a boot. Later calls still add table
    // entries to the class totals and update the frame.
    if (!s_preload.closed) {
        s_preload.blocks = g_dirty_ram_blocks_run;
        s_preload.insns = g_dirty_ram_insns_run;
        s_preload.aborts = g_dirty_ram_aborts;
        s_preload.guard_yields = g_dirty_ram_guard_yields;
        s_preload.shard_handoffs = g_dirty_shard_handoffs;
        OverlayMissReasons miss{};
        g_psx_core_hooks.overlay_miss_reasons(&miss);
        static_assert(sizeof miss.count == sizeof s_preload.shard_miss);
        std::memcpy(s_preload.shard_miss, miss.count, sizeof s_preload.shard_miss);
    }
    if (s_table) {
        for (uint32_t i = dirty_pc_table_next(s_table_chunks, 0, DIRTY_PC_TABLE_SIZE); i < DIRTY_PC_TABLE_SIZE;
             i = dirty_pc_table_next(s_table_chunks, i + 1, DIRTY_PC_TABLE_SIZE)) {
            DirtyPcEntry& e = s_table[i];
            if (e.pc == 0 || e.dispatches == 0) continue;
            // Entries are sorted by physical address: kernel below 0x10000, text from
            // g_text_image_lo up to the overlay floor, and other for the rest.
            DirtyPreloadClass& c = e.pc < kKernelTop ? s_preload.kernel
                                   : (e.pc >= g_text_image_lo && e.pc < g_overlay_region_floor) ? s_preload.text
                                                                                                : s_preload.other;
            ++c.entries;
            c.dispatches += e.dispatches;
            c.fresh += e.fresh;
            // The pc is kept while the statistics are cleared. A slot set back to 0 would end
            // table_find's search early and hide entries placed further along the same probe run.
            const uint32_t pc = e.pc;
            e = DirtyPcEntry{};
            e.pc = pc;
        }
    }
    s_preload.closed = 1;
    s_preload.frame = parity_host_frame();
}

DirtyPreloadSummary* dirty_ram_pc_table_preload(DirtyPreloadSummary* out) {
    if (out) *out = s_preload;
    return out;
}

void dirty_ram_last_unsupported(DirtyUnsupportedBlock* out) {
    if (out) *out = s_unsupported;
}

void dirty_ram_irq_ambient_resync_after_restore(void) {
    // pump_due subtracts without sign, so a count that the restore moved below the old base would
    // look like a huge interval.
    s_pump_base = g_dirty_ram_insns_run;
    s_entry_count = 0;
}

void dirty_ram_dispatch_reset_for_boot(void) {
    dirty_ram_dispatch_reset_after_escape();
    s_span_start = s_span_end = 0;
    s_span_of_run = false;
    s_last_exit_pc = 0;
    // The bases take the current count instead of 0, as this function does not reset the count
    // itself.
    s_pump_base = s_poll_base = g_dirty_ram_insns_run;
    s_entry_count = 0;
    s_span_failure = DirtySpanFailure{};
    s_unsupported = DirtyUnsupportedBlock{};
    s_pczero = PcZeroLatch{};
    s_preload = DirtyPreloadSummary{};
    // Only the stretches that held an entry: the others are still zero.
    if (s_table) {
        for (uint32_t i = dirty_pc_table_next(s_table_chunks, 0, DIRTY_PC_TABLE_SIZE); i < DIRTY_PC_TABLE_SIZE;
             i = dirty_pc_table_next(s_table_chunks, (i | (DIRTY_PC_TABLE_CHUNK - 1)) + 1, DIRTY_PC_TABLE_SIZE))
            std::memset(&s_table[i], 0, sizeof(DirtyPcEntry) * DIRTY_PC_TABLE_CHUNK);
    }
    // Cleared after the loop, which needs the map to find the used chunks. The table itself stays
    // allocated for the next boot.
    std::memset(s_table_chunks, 0, sizeof s_table_chunks);
    psx_bail_ledger_reset();
    s_recursion_limit = -1;  // a new boot reads PSX_RECURSION_LIMIT again
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = 0;
}

}  // extern "C"
