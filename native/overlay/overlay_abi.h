// The contract between the runtime and native shards: the shard ABI
// constants, the shard file names, the ".ranges" manifest format, the host
// callback table every shard receives, and the only code that touches the
// platform's library loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

enum : uint32_t {
    OVERLAY_SHARD_ABI = 37,
    OVERLAY_CODEGEN_HASH = 0x5E1D43A9u,
    OVERLAY_CODEGEN_VERSION = 30,
    OVERLAY_MAX_RANGES = 16,
    OVERLAY_CALLBACK_SLOTS = 67,
    OVERLAY_PATH_MAX = 767,
};
// The host the shards are built for and loaded on: "<os>-<cpu>". Shards,
// their cache folders and the BIOS module cache are named with it, and a
// cache is only ever made and read on the machine it lives on.
#if defined(__APPLE__)
#define OVERLAY_ARCH_OS "macos"
#elif defined(__linux__)
#define OVERLAY_ARCH_OS "linux"
#elif defined(__FreeBSD__)
#define OVERLAY_ARCH_OS "freebsd"
#else
#define OVERLAY_ARCH_OS "unknown"
#endif
#if defined(__x86_64__)
#define OVERLAY_ARCH_CPU "x86_64"
#elif defined(__aarch64__)
#define OVERLAY_ARCH_CPU "arm64"
#elif defined(__i386__)
#define OVERLAY_ARCH_CPU "x86"
#elif defined(__riscv) && __riscv_xlen == 64
#define OVERLAY_ARCH_CPU "riscv64"
#else
#define OVERLAY_ARCH_CPU "unknown"
#endif
#define OVERLAY_ARCH_ABI OVERLAY_ARCH_OS "-" OVERLAY_ARCH_CPU

struct OverlayManifestFunction {
    uint32_t entry;  // guest entry address as written (segment bits included)
    uint32_t crc;    // expected CRC-32 of the ranges
    int32_t valid;   // 1 for a parsed record
    uint32_t range_start[OVERLAY_MAX_RANGES];
    uint32_t range_len[OVERLAY_MAX_RANGES];
    int32_t range_count;
};

// The host entry points compiled code reaches the machine through: one
// static table of pointer-sized slots, fixed order (slot numbers below).
struct OverlayHostCallbacks {
    void* slot[OVERLAY_CALLBACK_SLOTS];
};
enum {
    OVERLAY_SLOT_DISPATCH_CALL = 0,
    OVERLAY_SLOT_CI = 1,
    OVERLAY_SLOT_CI_AT = 2,
    OVERLAY_SLOT_CPU_CHARGE = 3,
    OVERLAY_SLOT_GTE_EXECUTE = 4,
    OVERLAY_SLOT_SYSCALL = 5,
    OVERLAY_SLOT_UNKNOWN_DISPATCH = 6,
    OVERLAY_SLOT_BAD_ENTRY = 16,
    OVERLAY_SLOT_PGXP_TABLE = 43,
    OVERLAY_SLOT_GAME_BREAK = 57,
    // Widescreen calls our generator writes where game.toml asks: the sprite
    // tag at a function's entry, the 2D background streamer at its sites and
    // its stage start at the init function's entry.
    OVERLAY_SLOT_WS_SPRITE_TAG = 14,
    OVERLAY_SLOT_WS_BG2D_COLS = 59,
    OVERLAY_SLOT_WS_BG2D_STARTCOL = 60,
    OVERLAY_SLOT_WS_BG2D_STARTX = 61,
    OVERLAY_SLOT_WS_BG2D_STREAM_LEFT = 62,
    OVERLAY_SLOT_WS_BG2D_STREAM_RIGHT = 63,
    OVERLAY_SLOT_WS_BG2D_UNDERCAP = 64,
    OVERLAY_SLOT_WS_BG2D_BUFBASE = 65,
    OVERLAY_SLOT_WS_BG2D_STAGE_INIT = 66,
};

// Entry points our own generator's code uses beside the fixed table: the
// instruction step that shares the interpreter's semantics and cost model,
// and the block edge. Handed to a shard through its optional export
// "overlay_init_native_ops"; the layout is versioned by `version`.
struct OverlayNativeOps {
    uint32_t version;  // OVERLAY_NATIVE_OPS_VERSION
    uint32_t size;     // sizeof(OverlayNativeOps)
    // One instruction at pc (not a call): 0 fell through (go on at *next),
    // 1 control left (go on at the CPU's pc). An instruction the
    // interpreter cannot run leaves the CPU's pc at it and returns 1.
    int (*step)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next);
    // The block edge at a transfer to `target`: exception-return escapes
    // and interrupts. 0 go on at target, 1 control went elsewhere (the
    // CPU's pc).
    int (*edge)(CPUState* cpu, uint32_t target);
    // A call whose callee has no native code here: runs it to its return.
    // The CPU's pc afterwards: 0 returned normally, else where to go on.
    void (*call)(CPUState* cpu, uint32_t target, uint32_t return_address);
    // The interpreter's plain path, for code that copies it inline: taken
    // only while *special, *cyc_batch and *pgxp are all 0.
    const uint32_t* special;
    const bool* pgxp;
    const uint32_t* cyc_batch;
    uint64_t* cycle_count;
    const uint64_t* next_service;
    const uint32_t* in_service;
    const uint64_t* fast_limit;
    void (*service)(void);
    void (*refresh)(void);
    const uint32_t* icache_tv;
    const int32_t* icache_active;
    void (*icache_miss)(CPUState* cpu, uint32_t pc);
    uint32_t* exec_pc_bitmap;
    uint32_t* exec_page_bitmap;
    uint8_t* const* ram;
    const uint32_t* ram_mask;
    uint32_t (*dma_read_penalty)(void);
    const uint32_t* read_watch;
    uint32_t* last_store_pc;
    uint64_t* insns_run;
    uint32_t (*load_word)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
    uint32_t (*load_half)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
    uint32_t (*load_byte)(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t mask);
    void (*read_watch_note)(uint32_t address, uint32_t value);
    // The block edge's own inputs, so a plain edge costs no call: it calls
    // `edge` only when one of these asks for work.
    const uint32_t* i_stat;
    const uint32_t* i_mask;
    const uint32_t* rfe_pending;
    const int32_t* idle_skip;
    const uint32_t* call_bail;
    // Before a branch's delay slot: an interrupt that became deliverable at
    // the branch is taken now (1: the CPU's pc is where to go on).
    int (*slot_irq)(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken, uint32_t slot_word);
    // A delay slot the inline code does not run itself: as `step`, with the
    // slot's branch known (a fault in it reports the branch).
    int (*slot_step)(CPUState* cpu, uint32_t slot_pc, uint32_t word, uint32_t target, int taken);
    // Data shards, for the functions game.toml's [data_shards] funcs names:
    // at the entry (1: replayed, the CPU's pc is where to go on, the body
    // is skipped) and at the exit (`returned`: the body came back to its
    // caller; otherwise a recording of it is dropped).
    int (*ds_enter)(CPUState* cpu, uint32_t function);
    void (*ds_exit)(CPUState* cpu, uint32_t function, int returned);
    // Stores to plain RAM inline, as the interpreter's plain store takes
    // them (psx_interp_plain_store; the running shard's own cycle-flush hook,
    // empty in our generator's shards, is not a reason to leave that path):
    // while *store_block is 0, a store to RAM
    // at or above 64 KiB, outside [*text_lo, *text_lo + *text_len), on a
    // page with neither its bit in *watch_pages nor in exec_page_bitmap, with
    // the record's write function the bus's own below, only counts in
    // *store_count and writes the bytes.
    const uint32_t* store_block;
    const uint32_t* text_lo;
    const uint32_t* text_len;
    const uint32_t* const* watch_pages;
    PsxWriteFn bus_write_word;
    PsxWriteFn bus_write_half;
    PsxWriteFn bus_write_byte;
    uint64_t* store_count;
    // Moves on whenever an instruction-cache tag changes.
    const uint32_t* icache_tag_gen;
    // After an inline load outside plain RAM at pc from `address` (its
    // value not yet in register rt): a read of I_STAT may be one of a wait
    // loop's that the clock skips ahead, as for interpreted code. Also after
    // an inline read of plain RAM that the generator marked as the only load
    // of a loop of register-only work (a wait on a word an interrupt's
    // handler sets), which the clock may skip ahead as well. The guest
    // registers stand in the record.
    void (*io_load_done)(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t width, uint32_t rt, uint32_t value);
};
enum : uint32_t { OVERLAY_NATIVE_OPS_VERSION = 6 };

typedef int (*OverlayAbiFn)(void);
typedef uint64_t (*OverlayPairIdFn)(void);
typedef void (*OverlayInitFn)(const OverlayHostCallbacks* callbacks);
typedef void (*OverlayInitOpsFn)(const OverlayNativeOps* ops);
typedef void (*OverlayShardFn)(CPUState* cpu);

// The table, (re)filled; BIOS modules and shards receive this pointer.
const OverlayHostCallbacks* overlay_loader_callbacks(void);
const OverlayNativeOps* overlay_loader_native_ops(void);

uint32_t overlay_loader_abi_tag(void);
uint32_t overlay_loader_codegen_hash(void);
uint32_t overlay_loader_codegen_ver(void);
const char* overlay_loader_arch_abi(void);

// Provenance kinds of a manifest.
enum { OVERLAY_PROVENANCE_NONE = 0, OVERLAY_PROVENANCE_HOSTED = 1, OVERLAY_PROVENANCE_ORPHAN = 2 };

// Reads a manifest; null when it cannot be read or breaks a rule. The
// caller frees the array with free().
OverlayManifestFunction* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair_id,
                                        int* provenance, uint32_t* segment);
// The same from text in memory (what parse_manifest does after reading).
OverlayManifestFunction* parse_manifest_text(const char* text, size_t size, int* count, uint64_t* pair_id,
                                             int* has_pair_id, int* provenance, uint32_t* segment);
int man_structurally_valid(const OverlayManifestFunction* record);
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* hash);
int parse_hex8(const char* text, uint32_t* out);

// CRC-32 of guest RAM over the ranges (physical or segment addresses), and
// the check that every branch in them has its delay slot hashed too.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count);

// Library access.
void* psx_overlay_posix_library_open(const char* path, char* error, size_t error_size);
// The running program itself, for code linked into it.
void* psx_overlay_posix_library_self(void);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
void* psx_overlay_posix_library_entry(void* handle, uint32_t entry);
void psx_overlay_posix_library_close(void* handle);

}  // extern "C"

static_assert(sizeof(OverlayManifestFunction) == 144);
static_assert(offsetof(OverlayManifestFunction, range_start) == 12);
static_assert(offsetof(OverlayManifestFunction, range_count) == 140);
static_assert(sizeof(OverlayHostCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*));
