// The machine snapshot: the whole console in one byte string, a 36-byte
// "BXSP" header and one tagged section per device. Save-state files, in-memory
// blobs, the rewind ring and the boot snapshot all use it.
//
// Loading treats the bytes as hostile: every length, count and value is
// checked, and every section passes its device's validation before the first
// one is applied, so a refused load leaves the running machine as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

struct BootStateHeader {
    uint32_t magic;  // BOOT_STATE_MAGIC
    uint32_t version;
    uint32_t bios;   // BIOS checksum of the run that saved it
    uint32_t entry;  // game entry value of that run
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_ver;
    uint32_t section_count;
    uint32_t layout_cookie;
};

struct BootStateSectionHeader {
    uint32_t id;
    uint32_t encoding;  // 0 stored, 1 zlib (u32 inflated length, then the stream)
    uint64_t length;    // bytes that follow
};

enum : uint32_t {
    BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
    BOOT_STATE_VERSION = 17,
    BOOT_STATE_VERSION_MOD = 18,     // with a mod snapshot section
    BOOT_STATE_CODEGEN_HASH = 0x5E1D43A7u,
    BOOT_STATE_ABI_TAG = 37,
    BOOT_STATE_CODEGEN_VER = 19,
    BOOT_STATE_MAX_SECTIONS = 256,
    BOOT_STATE_MAX_BYTES = 0x4000000u,  // 64 MiB
    BOOT_STATE_COOKIE_BASE = 0x1217A2D9u,
    BOOT_STATE_COOKIE_RAM8 = 0x384D4252u,
};

// Section ids.
enum : uint32_t {
    BS_CPU = 1, BS_RAM = 2, BS_SCRATCHPAD = 3, BS_IRQ = 4, BS_TIMERS = 5, BS_CYCLES = 6, BS_GPU = 7,
    BS_VRAM = 8, BS_SPU = 9, BS_SPU_RAM = 10, BS_CDROM = 11, BS_DMA = 12, BS_SIO = 13, BS_DIRTY_BITMAP = 14,
    BS_MDEC = 15, BS_ICACHE = 16, BS_MOD_MEMORY = 17, BS_GAME_STARTED = 18, BS_CLOCK_SCALE = 19,
    BS_SPU_CD = 21, BS_MOD_SNAPSHOT = 22, BS_CHECKPOINT = 23, BS_SCHEDULER = 24, BS_MEMORY_CONTROL = 26,
    BS_RASTER = 27, BS_SOURCE_GPU = 28, BS_SOURCE_TIMERS = 29, BS_SOURCE_DMA = 30, BS_IRQ_TIMING = 31,
    BS_ID_LIMIT = 32,
    // Saves that are not raw end with this section: (id, CRC-32 of the
    // section's stored bytes) for every section. Readers of the format skip
    // ids from 32 up, so it adds protection without changing the format.
    BS_SECTION_DIGESTS = 32,
    // An admitted input route's cursor (where the route stands, the receipts
    // of its console events), so a state saved mid-route goes on from the
    // same point. Only in saves of a route run; readers that do not know it
    // skip it, and a run without a route ignores it.
    BS_ROUTE_CURSOR = 33,
};

// The route cursor section: supplied by the input route session while a
// route is armed (null otherwise). `bytes` is 0 when there is nothing to
// save; `validate` checks everything `read` needs, with `refusal` saying why
// not; `read` puts the cursor back after the machine was loaded.
struct BootStateRouteCursorOps {
    uint32_t (*bytes)(void);
    int (*write)(uint8_t* out, uint32_t size);
    int (*validate)(const uint8_t* in, size_t size);
    int (*read)(const uint8_t* in, size_t size);
    const char* (*refusal)(void);
};
void boot_state_set_route_cursor_ops(const BootStateRouteCursorOps* ops);

// Whether a restored PC may resume (0 refuses the load after it was applied).
typedef int (*BootStateAcceptFn)(uint32_t pc);

// Saves. `cpu` is the guest CPU as it should resume; bios and entry are the
// run's identity values, stored in the header and checked on load. A failed
// save leaves its reason in boot_state_last_error().
bool boot_state_save(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path);
// Compressed snapshot in a new malloc'd buffer the caller frees.
bool boot_state_save_buffer(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* length);
// Uncompressed snapshot in a new malloc'd buffer.
bool boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* length);
// Uncompressed snapshot into a caller-owned malloc'd buffer that may be
// reallocated; *buffer and *capacity are both empty or both set, and come
// back (possibly moved) even on failure.
bool boot_state_capture_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** buffer, size_t* capacity,
                            size_t* length);

// Header check against this run; the reason text lists every mismatch.
bool boot_state_check_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, char* reason,
                             size_t reason_size);
// The saved PC from the CPU section, without loading.
bool boot_state_peek_cpu_pc_buffer(const uint8_t* data, size_t length, uint32_t* pc);
bool boot_state_peek_cpu_pc(const char* path, uint32_t* pc);

// A state file looked at before a load, nothing applied: 1 with the saved
// PC when it may be loaded by this run, -1 when there is no file, 0 with
// the reason (a folder or special file in its place, empty, cut short, not a
// state, a header of another run, a damaged section table) otherwise.
int boot_state_file_check(const char* path, uint32_t bios, uint32_t entry, uint32_t* pc, char* reason,
                          size_t reason_size);

// Loads. Nothing is changed unless every section passed its checks; a load
// refused by `accept` has been applied already (callers keep a rollback).
bool boot_state_load_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu);
bool boot_state_load_buffer_checked(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry,
                                    CPUState* cpu, BootStateAcceptFn accept);
// Without telling the mod observers (rollback restores).
bool boot_state_load_buffer_quiet(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry,
                                  CPUState* cpu);
bool boot_state_load_checked(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu,
                             BootStateAcceptFn accept);
bool boot_state_load(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu);
// Why the last load or check failed, naming the section where one is at fault
// ("" after a success).
const char* boot_state_last_error(void);

// The one-shot boot snapshot: armed here, saved when the game first starts.
void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry);
void boot_state_trigger_capture(CPUState* cpu);

// Renames `from` over `to`.
bool boot_state_replace_file(const char* from, const char* to);
// Writes `length` bytes to `path` through a temporary file in the same folder
// that is synced and renamed over it; the old file stays on any failure.
bool boot_state_write_file_atomic(const char* path, const uint8_t* data, size_t length);

int boot_state_raster_section_active(void);
// After a state load: arms the CD-ROM's post-load boost, except where the run
// must go on exactly as the run that saved the state went on. A comparison
// run (the reference timing models, or the drive's behaviour models) keeps
// every device's schedule across a load, so nothing is hurried there.
void boot_state_arm_load_boost(void);
// 1 while a load must keep the devices' schedule (no post-load boost).
int boot_state_load_keeps_schedule(void);
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);
// The section's name in messages ("gpu", "main_ram", ...); "unknown" otherwise.
const char* boot_state_section_name(uint32_t id);

}  // extern "C"

static_assert(sizeof(BootStateHeader) == 36);
static_assert(sizeof(BootStateSectionHeader) == 16);
