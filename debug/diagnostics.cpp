/*
 * Connects the machine core to the debug layer through the global table g_psx_core_hooks.
 * debug_register_core_hooks fills the table with function pointers, and calls made through those
 * entries then land in the functions here or in the debug server. The thread, restore and parity
 * entries pass their arguments on to trace recorders, while the pause wait, the dispatch ring and
 * the starvation watchdog are stubs that do nothing or answer 0.
 */
#include "debug/diagnostics.h"

#include "core/diag/parity_trace.h"
#include "core/hooks.h"
#include "debug/server/thread_trace_rings.h"
#include "debug/server/trace_watch.h"

extern "C" {

// Keeps the pointer, not a copy: the freeze dump reads the registers through it later, so the CPU
// state must stay alive.
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_wait_if_paused(void) {}
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t from, uint32_t to, uint32_t pc) {
    dbg_thread_trace_record(kind, cpu, from, to, pc);
}
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t detail) { dbg_restore_trace_record(kind, pc, detail); }

// The ring getter leaves its output untouched, so a caller must check for a 0 result before using
// the word.
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
int crash_trace_dispatch_ring_get(uint64_t, uint32_t*) { return 0; }

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t detail,
                         PsxGuestWordReader reader, const CPUState* cpu) {
    parity_trace_record_now(kind, pc, ra, sp, detail, reader, cpu);
}

void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
int starvation_watchdog_heartbeat(int value) { return value; }

void debug_register_core_hooks(void) {
    PsxCoreHooks& h = g_psx_core_hooks;
    h.debug_set_cpu = debug_server_set_cpu;
    h.debug_poll = debug_server_poll;
    h.debug_wait_if_paused = debug_server_wait_if_paused;
    h.debug_trace_mmio_read = debug_server_trace_mmio_read;
    h.debug_trace_mmio_read_run = debug_server_trace_mmio_read_run;
    h.debug_trace_mmio_write = debug_server_trace_mmio_write;
    h.debug_trace_ram_read_watch = debug_server_trace_ram_read_watch;
    h.debug_trace_ram_store = debug_server_trace_ram_store;
    // The hook passes the CPU first, the server function wants the target first; the lambda swaps
    // them and captures nothing, so it converts to a plain function pointer.
    h.debug_dispatch_watch = [](CPUState* cpu, uint32_t target) { return debug_server_dirty_break_maybe_pause(target, cpu); };
    h.debug_log_thread_event = debug_server_log_thread_event;
    h.debug_log_restore_event = debug_server_log_restore_event;
    h.crash_dispatch_seq = crash_trace_dispatch_seq_get;
    h.crash_dispatch_ring_get = crash_trace_dispatch_ring_get;
    h.parity_trace_record = parity_trace_record;
    h.starvation_watchdog_check = starvation_watchdog_check;
    h.starvation_pc_sample = starvation_ring_pc_sample;
    h.fatal_halt = psx_fatal_halt;
    h.crash_trace_dump = psx_crash_trace_dump;
}

}  // extern "C"
