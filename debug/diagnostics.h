// Diagnostics services of the debug layer: the fatal halt, the TCP debug
// server's entry points and its richer rings. The resident rings the machine
// core fills live in core/diag/device_rings.h; the server's entries reach the
// core through the hook table (debug_register_core_hooks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/diag/device_rings.h"
#include "debug/exit_origin.h"
#include "debug/fatal_halt.h"

struct CPUState;

extern "C" {

void debug_server_set_cpu(CPUState* cpu);
void debug_server_poll(void);
void debug_server_wait_if_paused(void);
int debug_server_listening(void);  // port number while listening, else 0
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read_run(uint32_t address, uint32_t value, uint32_t width, uint64_t first_cycle,
                                      uint64_t step, uint64_t count);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value);
void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value);
void debug_server_trace_ram_store(uint32_t address, uint32_t old_value, uint32_t value, uint32_t width);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t from, uint32_t to, uint32_t pc);
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t detail);

uint64_t crash_trace_dispatch_seq_get(void);
int crash_trace_dispatch_ring_get(uint64_t seq, uint32_t* out_pc);

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t detail,
                         PsxGuestWordReader reader, const CPUState* cpu);

void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
// Tells the starvation watchdog the host is alive while it works outside
// the frame loop; returns its argument (nothing to feed in this build).
int starvation_watchdog_heartbeat(int value);

// Enters the debug layer's services into the machine core's hook table.
void debug_register_core_hooks(void);

}  // extern "C"
