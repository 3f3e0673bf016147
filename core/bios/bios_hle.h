// BIOS call emulation and guest threads.
//
// The host performs six kernel event calls of the B-table (DeliverEvent,
// OpenEvent, CloseEvent, TestEvent, EnableEvent, DisableEvent) directly on
// the guest's event control blocks, can skip the BIOS shell so that the game
// boots without the intro (boot skip), and serves the SYSCALL instruction's
// kernel services (critical sections, ChangeThread) under one of two thread
// models: the host scheduler model (a thread switch escapes to the guest
// scheduler, which restores the new thread from its TCB) or the host-fiber
// model (each guest thread runs on a host fiber with its own stack).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// The hook backends offer each kernel call to (vector 0xA0/0xB0/0xC0, or the
// shell entry): 1 = the host did the call (return to RA with v0 set),
// 0 = run the BIOS code. Null while both emulation features are off.
typedef int (*PsxBiosHleHook)(CPUState* cpu, uint32_t vector);
extern PsxBiosHleHook g_psx_bios_hle_hook;

// What the start-up asks for and what the active image offers (each 0 or 1).
struct PsxBiosHleRequest {
    uint32_t events_requested;  // kernel-call emulation
    uint32_t keep_intro;        // keep the BIOS intro with kernel-call emulation
    uint32_t fast_boot;         // skip the shell
    uint32_t event_anchor;      // the image has a DeliverEvent return anchor
    uint32_t shell_anchor;      // the image has a shell entry anchor
    uint32_t game_entry;        // the run has a game entry address
};
// The answer: two features on, and two features that were asked for but the
// image cannot give.
struct PsxBiosHlePlan {
    uint32_t events_on;
    uint32_t boot_skip_on;
    uint32_t events_unavailable;
    uint32_t boot_skip_unavailable;
};
void psx_bios_hle_plan(const PsxBiosHleRequest* request, PsxBiosHlePlan* out);

// Events on = request and deliver_event_ret != 0; boot skip on = request
// and shell_entry_phys != 0. Clears the boot-skip latch; installs
// bios_hle_dispatch as the hook when either is on, else clears it.
void psx_bios_hle_configure(int events, int boot_skip);
// A new boot: the call ring starts empty (sequence 0), emulation off until
// configured.
void psx_bios_hle_new_boot(void);
int bios_hle_dispatch(CPUState* cpu, uint32_t vector);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// Boot skip on and the game not started yet.
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);

// One record of the call ring.
struct PsxHleRecord {
    uint64_t seq;
    uint64_t cycle;       // guest cycle of the first call
    uint64_t cycle_last;  // guest cycle of the last repeat
    uint32_t vec;         // 0xA0, 0xB0, 0xC0, or the shell entry (boot skip)
    uint32_t fn;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;      // result (0 for calls left to the BIOS)
    uint32_t repeat;  // identical calls folded into this record
    uint32_t tcb;     // current TCB; 0 when the process control block lies outside RAM
    uint8_t route;    // 0 left to the BIOS, 1 done by the host, 2 boot skip
    uint8_t exc;      // inside an exception handler
    uint8_t reserved[6];
};
enum {
    PSX_HLE_RING_SIZE = 16384,
    PSX_HLE_RING_FOLD = 8,  // records searched for an identical call
    PSX_HLE_ROUTE_BIOS = 0,
    PSX_HLE_ROUTE_HOST = 1,
    PSX_HLE_ROUTE_BOOT_SKIP = 2,
};
// Next sequence number.
uint64_t psx_hle_ring_seq(void);
// The record with this sequence while it is still in the ring, else null.
const PsxHleRecord* psx_hle_ring_entry(uint64_t seq);

// SYSCALL service; the caller has set the CPU's PC to the SYSCALL. 0:
// handled, execution continues after the SYSCALL (the PC is left at 0).
// 1: execution continues at the CPU's PC.
int psx_syscall(CPUState* cpu, uint32_t code);
// PSX_SYSCALL_MODEL is "guest-exception".
int psx_guest_syscalls_active(void);
// The TCB's status word when `tcb` is a valid TCB, else 0.
uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb);
// Re-reads PSX_SYSCALL_MODEL, PSX_CRITICAL_SECTION_MODEL and
// PSX_FIBER_STACK_KB at their next use (tests).
void psx_bios_hle_reset_settings(void);
// Stack of each guest-thread fiber in bytes.
size_t psx_bios_hle_fiber_stack_bytes(void);

}  // extern "C"

static_assert(sizeof(PsxBiosHleRequest) == 24);
static_assert(sizeof(PsxBiosHlePlan) == 16);
static_assert(sizeof(PsxHleRecord) == 72);
static_assert(offsetof(PsxHleRecord, cycle) == 8);
static_assert(offsetof(PsxHleRecord, cycle_last) == 16);
static_assert(offsetof(PsxHleRecord, vec) == 24);
static_assert(offsetof(PsxHleRecord, fn) == 28);
static_assert(offsetof(PsxHleRecord, a0) == 32);
static_assert(offsetof(PsxHleRecord, ra) == 48);
static_assert(offsetof(PsxHleRecord, v0) == 52);
static_assert(offsetof(PsxHleRecord, repeat) == 56);
static_assert(offsetof(PsxHleRecord, tcb) == 60);
static_assert(offsetof(PsxHleRecord, route) == 64);
static_assert(offsetof(PsxHleRecord, exc) == 65);
