// I/O port decoder for physical 0x1F801000..0x1F803FFF: device sync before
// every access, the per-device width rules, the memory-control and RAM_SIZE
// words, the I_STAT acknowledge and the traced I_MASK write path.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern uint32_t g_shadow_mmio_watch;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_last_read_cycle;  // the guest cycle of the last port read (the trace hook's time)
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

uint32_t mmio_read32(uint32_t address);
uint32_t mmio_read16(uint32_t address);
uint32_t mmio_read8(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
void mmio_write16(uint32_t address, uint32_t value);
void mmio_write8(uint32_t address, uint32_t value);
// A byte (width 1) or halfword (2) store of the CPU, `data` its whole source
// register: 32-bit registers take the register shifted to the lane.
void mmio_write_cpu_store(uint32_t address, uint32_t data, uint32_t width);

void interrupt_write_mask_masked(uint32_t value, uint32_t lanes, uint32_t width);
void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width);

struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;      // g_debug_current_func_addr at the write
    uint32_t store_pc;       // g_debug_last_store_pc at the write
    uint8_t width;           // 8, 16 or 32
    uint8_t line7_enabled;   // bit 7 newly set
    uint8_t line7_disabled;  // bit 7 newly cleared
    uint8_t in_exception;
};
enum { IMASK_TRACE_SIZE = 4096 };
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
const ImaskTraceEntry* memory_get_imask_trace(uint32_t* out_next_index, uint32_t* out_total);
// Empties the I_MASK write trace and its bit-7 counts.
void memory_reset_imask_trace(void);

// The 16 memory-control words (0x1F801000..0x1F80103F) and RAM_SIZE (0x1F801060).
uint32_t* io_ports_memory_control_words(void);
uint32_t* io_ports_ram_size_word(void);
void io_ports_reset_memory_control(void);

// Snapshot section of the memory control: the 16 words at 0x1F801000, the
// RAM_SIZE word and the cache control word, little-endian (72 bytes).
enum { PSX_MEMORY_CONTROL_SECTION_BYTES = 72 };
uint32_t memory_control_snapshot_bytes(void);
void memory_control_snapshot_write(uint8_t* out);
int memory_control_snapshot_read(const uint8_t* in, size_t size);

}  // extern "C"
