// Guest scheduler loop and escapes. The host has no loop of its own: all
// guest execution happens inside psx_scheduler_run, and host code that must
// abandon the running call chain records an escape and long-jumps back here.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

enum PsxSchedEscapeCode : uint32_t {
    PSX_ESCAPE_NONE = 0,           // continue the current thread
    PSX_ESCAPE_THREAD_SWITCH = 1,  // continue whatever thread is now current
    PSX_ESCAPE_RESUME_AT = 2,      // resume at the recorded PC
    PSX_ESCAPE_RUN_ENDED = 3,      // the outermost dispatch returned
    PSX_ESCAPE_LOBBY = 4,          // return to lobby
    PSX_ESCAPE_FATAL = 5,          // structured fatal escape (outside code)
};

struct PsxSchedEscape {
    uint32_t code;
    uint32_t target_tcb;  // informational
    uint32_t resume_pc;
};

extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
// Why the last host service that handled a system call or dispatch left the
// PC at 0: 0 none, 1/2 fiber-model thread switch, 3 critical section, 4
// unknown dispatch.
extern uint32_t g_pc0_reason;

// The guest's thread-control block (192 bytes).
enum : uint32_t {
    PSX_TCB_SIZE = 192,
    PSX_TCB_STATUS = 0,
    PSX_TCB_GPR = 8,  // register r at +8 + 4*r
    PSX_TCB_PC = 136,
    PSX_TCB_HI = 140,
    PSX_TCB_LO = 144,
    PSX_TCB_SR = 148,
    PSX_TCB_CAUSE = 152,
    PSX_EXCEPTION_RETURN_SENTINEL = 0x80000048u,
};

struct GuestTcbLayout {
    uint32_t status;
    uint32_t reserved0;
    uint32_t gpr[32];  // gpr[0] is unused
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t sr;
    uint32_t cause;
    uint32_t reserved1[9];
};

// Diagnostic rings read by the crash report.
struct PsxSchedEscapeRecord {
    uint32_t seq, frame, kind, current_tcb, other_tcb, zero, pc, ra, sp;
};
struct PsxThreadCtxRecord {
    uint32_t seq, frame, direction, tcb, resume_pc, sp, ra, sr, cause;
};
enum { PSX_SCHED_RING_SIZE = 256, PSX_SCHED_SECTION_BYTES = 16 };
extern uint64_t g_sched_escape_seq;
extern uint64_t g_thread_ctx_ring_seq;
int psx_sched_escape_ring_get(uint64_t seq, PsxSchedEscapeRecord* out);
int psx_thread_ctx_ring_get(uint64_t seq, PsxThreadCtxRecord* out);
// Appends an escape-ring record (kind 1 switch, 2 resume) with RA and SP
// taken from the CPU.
void psx_sched_log_escape(CPUState* cpu, uint32_t kind, uint32_t current_tcb, uint32_t other_tcb, uint32_t pc);

void psx_scheduler_run(CPUState* cpu);
// After the guest's run ended: calls `entry` inside the scheduler's context,
// where a state load may continue the guest at its restored PC
// (psx_scheduler_resume_at); the run then goes on as psx_scheduler_run's
// does and 1 is answered once it ends again. 0 when the entry came back
// without resuming.
int psx_scheduler_run_from(CPUState* cpu, void (*entry)(CPUState* cpu));
int psx_is_dispatchable(uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t detail);
int psx_scheduler_can_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
int psx_hle_scheduler_enabled(void);
void psx_hle_scheduler_set_default(int enabled);
// The player's start-up choice over the default: 1 HLE, 0 host fibers, -1
// none, handed down by the host.
void psx_hle_scheduler_set_switch(int choice);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
uint32_t psx_sched_previous_thread(void);
void psx_sched_set_previous_thread(uint32_t tcb);
int psx_scheduler_running(void);
void psx_changethread_in_handler_stats(uint32_t out[6]);
// Counters of thread switches made inside interrupt handlers (kept by the
// BIOS call emulation).
extern uint32_t g_changethread_in_handler_stats[6];

int psx_scheduler_snapshot_write(uint8_t* bytes, size_t length);
int psx_scheduler_snapshot_validate(CPUState* cpu, const uint8_t* bytes, size_t length);
int psx_scheduler_snapshot_read(CPUState* cpu, const uint8_t* bytes, size_t length);

// Writes the text and a newline to "psx_crash.txt", then halts.
[[noreturn]] void trap_crash(const char* text);

}  // extern "C"

static_assert(sizeof(GuestTcbLayout) == 192);
static_assert(offsetof(GuestTcbLayout, gpr) + 4 * 1 == 12);
static_assert(offsetof(GuestTcbLayout, pc) == PSX_TCB_PC);
static_assert(offsetof(GuestTcbLayout, hi) == PSX_TCB_HI);
static_assert(offsetof(GuestTcbLayout, lo) == PSX_TCB_LO);
static_assert(offsetof(GuestTcbLayout, sr) == PSX_TCB_SR);
static_assert(offsetof(GuestTcbLayout, cause) == PSX_TCB_CAUSE);
static_assert(sizeof(PsxSchedEscape) == 12);
