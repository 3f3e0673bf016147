// Guest memory bus: RAM, scratchpad, BIOS ROM and the mod arenas, address
// decoding and mirroring, and the read/write entry points every guest access
// goes through.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define PSX_RAM_BUFFER_BYTES 0x800000u      // ram is always 8 MiB; g_psx_ram_size of it is addressable
#define PSX_SCRATCHPAD_BYTES 0x400u
#define PSX_BIOS_BYTES 0x80000u             // 524,288
#define PSX_MOD_MEMORY_BYTES 0x100000u      // mod arena at physical 0x1F000000
#define PSX_MOD_GPU_DMA_BYTES 0x800000u     // GPU-DMA arena at physical 0x00800000
#define PSX_CACHE_CONTROL_ADDR 0xFFFE0130u

extern uint8_t* g_psx_ram;
// The boot ROM's bytes the bus reads (PSX_BIOS_BYTES of them), for fetches
// that read them straight; only the bus sets it.
extern const uint8_t* g_psx_rom_view;
extern uint32_t g_psx_ram_size;   // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask;   // 0x1FFFFF or 0x7FFFFF

extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint32_t g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;  // 0xFFFFFFFF after a narrow store
extern uint32_t g_guest_last_store_val;
extern int32_t g_host_store_depth;

// Used lengths of the two mod arenas; only the used part is mapped.
extern uint32_t g_mod_memory_used;
extern uint32_t g_mod_gpu_dma_memory_used;

// Hooked entry points (stored in CPUState).
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
// An instruction fetch outside RAM through psx_read_word: the same value and
// the same effects, with a word of the boot ROM read straight from the ROM
// while nothing watches the bus's reads.
uint32_t psx_fetch_word(uint32_t address);

// The decoders without hooks.
uint32_t psx_read_word_raw(uint32_t address);
uint32_t psx_read_half_raw(uint32_t address);
uint32_t psx_read_byte_raw(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);
// `count` word stores of `value` by the CPU, at address, address + step, ...
// (step a non-zero multiple of 4; the run wholly in RAM, on no page holding
// executed or watched code), each with the effects psx_write_word_raw gives
// it, in that order.
void psx_write_word_run_raw(uint32_t address, uint32_t value, int32_t step, uint32_t count);
// A DMA channel's word stores into RAM, under way (g_dma_exec_depth set):
// psx_dma_ram_stores_plain tells whether, as things stand, nothing but the
// RAM's own marks (text image, executed and watched pages) looks at such a
// store; psx_dma_ram_store_word then makes one (`plain` that answer, `p` a
// RAM offset) with the effects psx_write_word gives it, taking
// psx_write_word itself whenever more is due.
int psx_dma_ram_stores_plain(void);
void psx_dma_ram_store_word(uint32_t p, uint32_t value, int plain);

uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

// Hooked writes made by host code (raise g_host_store_depth around the store).
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);

// Side-effect-free reads of RAM, scratchpad and BIOS ROM.
int psx_peek_word(uint32_t address, uint32_t* out);
int memory_peek_instruction_word(uint32_t address, uint32_t* out);
uint32_t psx_peek_word_untraced(uint32_t address);

// Loads the BIOS and clears the machine's memory; prints "FATAL: ..." and
// exits with status 1 when the file cannot be opened or is short.
void memory_init(const char* bios_path);
// The same with the boot ROM's bytes already in memory (`name` for the
// messages): its first 512 KiB are copied, or, when `lasting` says they stay
// valid and unchanged for the rest of the process, read where they lie. The
// CRC-32 and word sum of those 512 KiB are taken from `crc` and `wordsum`
// when given, else summed.
void memory_init_image(const char* name, const uint8_t* image, size_t size, const uint32_t* crc,
                       const uint32_t* wordsum, int lasting);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);
uint8_t* memory_get_mod_memory_ptr(void);
uint8_t* memory_get_mod_gpu_dma_memory_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request(void);
void psx_ram_apply_size_request(void);
uint32_t memory_get_bios_checksum(void);
uint32_t memory_get_bios_crc32(void);
// 1 once memory_init has loaded a boot ROM (its word sum and CRC-32 above
// are then those of the bytes at memory_get_bios_ptr()).
int memory_bios_loaded(void);
uint32_t memory_get_cache_control(void);
void memory_set_cache_control(uint32_t value);

void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);

// Non-zero while a guest store to RAM must take the bus's whole path for a
// reason that does not depend on its address: the cache is isolated, a
// store is traced, recorded, watched or guarded, a render pass or a host
// store is under way. While it is 0, a guest store of the CPU (not DMA) to
// RAM at or above 64 KiB, outside the registered text image, the watched
// pages and the pages of executed code, only counts and writes the bytes.
int memory_store_hooks_live(void);
// The same but for the pending cycle-flush hook of a native run, for the
// running shard's own stores when its flush has nothing to commit.
int memory_store_hooks_live_beside_flush(void);

// Low RAM (guest bytes 0..15).
void memory_note_game_entry(void);
int memory_low_ram_at_entry(uint8_t* out16);
void memory_set_low_ram_view_old(int flag);
const uint8_t* memory_low_ram_view(void);
void memory_clear_low_boot_scratch(void);
const uint8_t* memory_low_ram_shadow(void);
// Host code wrote RAM[start, end) directly: copy the part below 16 into the low-RAM shadow.
void memory_sync_low_ram_shadow(uint32_t start, uint32_t end);

// True when the store PC is the given kernel/shell routine copied from the
// SCPH-1001 ROM into RAM and still byte-identical there.
int scph1001_relocated_store(uint32_t ram_code_address, uint32_t rom_code_address);

}  // extern "C"
