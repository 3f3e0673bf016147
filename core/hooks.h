// The machine core's one door upwards. The layers built on the core (debug
// server and crash report, native code, mod runtime, snapshots, the host
// session, presentation, text replacement) enter their services here at
// start-up; the core calls them only through this table and never includes
// their headers. Every entry starts as a safe stand-in (no effect, "not
// handled", "allowed"), so a machine with nothing registered still runs.
//
// Also here: the few words of state those layers set and the core tests on
// its fast paths. They are plain data so that a test costs one load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/diag/device_rings.h"

struct CPUState;
struct RenderPassContext;

extern "C" {

// ---- State the layers above set and the core reads ----

// Native code: capture recording on; guest calls run inside a native call
// unit; the overlay loader's flush of pending cycles before a RAM store (null
// when none); RAM from this offset up is the overlay region.
extern uint32_t g_ds_recording;
extern uint32_t g_call_unit_depth;
typedef void (*PsxOverlayFlushFn)(uint32_t address, uint32_t value);
extern PsxOverlayFlushFn g_overlay_flush_pending_cycles;
extern uint32_t g_overlay_region_floor;
// Shard fast path log switch.
extern uint32_t overlay_fp_enabled;
// Shard loader misses by reason.
enum { OVERLAY_MISS_REASONS = 16 };
struct OverlayMissReasons {
    uint64_t count[OVERLAY_MISS_REASONS];
};

// Mod runtime: called as (cpu, physical word address of the callee), 1 when
// an override ran in place of the guest function (PC 0 for a normal return),
// else 0.
typedef int (*PsxFuncOverrideHook)(CPUState* cpu, uint32_t physical_address);
extern PsxFuncOverrideHook g_psx_func_override_hook;
// Non-zero while at least one mod instruction hook is installed.
extern int g_psx_mod_instruction_hooks;
// The 32-byte function-entry context saved around an exception handler run.
struct PsxModEntryContext {
    uint32_t entry_active;
    uint32_t replacement_depth;
    void* current_mod;
    CPUState* cpu;
    uint32_t flag;
    uint32_t reserved;
};

// Text replacement: non-zero while the translator applies tables or
// captures strings; the interpreter then hands the entry of every call it
// makes to text_xlate_on_dispatch, as compiled code's entries are.
extern uint32_t g_psx_text_entry_hook;

// Snapshots: non-zero while a save or load request, or a rewind capture or
// load, waits for the next interrupt check.
extern uint32_t g_psx_savestate_pending;

// Debug server: non-zero while it watches dispatch targets (break range,
// cycle watch); the dirty-RAM dispatch then reports each target.
extern uint32_t g_debug_dispatch_watch;

// Debug server: guest RAM store recording. Non-zero while a store ring wants
// the bus's RAM stores; the bus then hands each one, with the word's bytes
// before it, to debug_trace_ram_store. Bit 0: stores below 64 KiB, which
// always take the bus's path. Bit 1: stores anywhere in RAM; while it is set
// the interpreter and native code leave their plain-RAM shortcut (their
// store block word) so every store reaches the bus. Whoever changes it calls
// psx_interp_refresh_special() so the shortcut's word follows.
enum : uint32_t { PSX_RAM_STORE_TRACE_LOW = 1u, PSX_RAM_STORE_TRACE_ALL = 2u };
extern uint32_t g_debug_ram_store_trace;
// Nonzero while the debug server's trace rings record: the I/O ports hand
// their accesses to the trace hooks only then.
extern uint32_t g_debug_mmio_trace;

// Debug server: the open run of the I/O-register read trace. A wait loop
// polling one register reads one value at a steady pace, thousands of times
// a field; the recorder stores such reads as one run. While it holds a run
// open here (`room` above 0), the I/O decoder joins each read that
// continues it exactly (the same physical address, value, width and
// function, within the same vertical blank, at `next_cycle`) with a few
// compares instead of a call, and the recorder takes the `pending` reads
// before it records or reads its rings again. Only the recorder opens a run.
struct PsxMmioReadRun {
    uint32_t address;
    uint32_t value;
    uint32_t width;
    uint32_t func;         // g_debug_current_func_addr of the run
    uint64_t vblank;       // g_vblank_raise_count of the run
    uint64_t next_cycle;   // the guest cycle of the run's next read
    uint64_t stride;
    uint32_t room;         // reads the run may still take; 0: none open
    uint32_t pending;      // reads joined that the recorder has not taken
};
extern PsxMmioReadRun g_psx_mmio_read_run;

// ---- The hook table ----

struct PsxCoreHooks {
    // Debug server and crash report.
    void (*debug_set_cpu)(CPUState* cpu);
    void (*debug_poll)(void);
    void (*debug_wait_if_paused)(void);
    void (*debug_trace_mmio_read)(uint32_t address, uint32_t value, uint32_t width);
    // `count` reads of one register and value a wait-loop skip stood in
    // for: the first at cycle `first_cycle`, each `step` cycles after the
    // one before (what `count` calls of debug_trace_mmio_read would say).
    void (*debug_trace_mmio_read_run)(uint32_t address, uint32_t value, uint32_t width, uint64_t first_cycle,
                                      uint64_t step, uint64_t count);
    void (*debug_trace_mmio_write)(uint32_t address, uint32_t value);
    void (*debug_trace_ram_read_watch)(uint32_t address, uint32_t value);
    // (physical RAM address, value before, value stored, width 1, 2 or 4).
    void (*debug_trace_ram_store)(uint32_t address, uint32_t old_value, uint32_t value, uint32_t width);
    int (*debug_dispatch_watch)(CPUState* cpu, uint32_t target);
    void (*debug_log_thread_event)(int kind, CPUState* cpu, uint32_t from, uint32_t to, uint32_t pc);
    void (*debug_log_restore_event)(int kind, uint32_t pc, uint32_t detail);
    uint64_t (*crash_dispatch_seq)(void);
    int (*crash_dispatch_ring_get)(uint64_t seq, uint32_t* out_pc);
    void (*parity_trace_record)(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t detail,
                                PsxGuestWordReader reader, const CPUState* cpu);
    void (*starvation_watchdog_check)(void);
    void (*starvation_pc_sample)(void);
    // Must not return; psx_core_fatal_halt stops the process when it does.
    void (*fatal_halt)(const char* message);
    void (*crash_trace_dump)(const char* reason);

    // Native code: capture notes, overlay capture and loader, shadow checks.
    void (*ds_note_read)(uint32_t address, uint32_t width);
    void (*ds_note_write)(uint32_t address, uint32_t width);
    void (*ds_note_dma_write)(uint32_t address, uint32_t value);
    void (*ds_note_thread_switch)(uint32_t a, uint32_t b);
    void (*overlay_capture_before_dma)(uint32_t address, uint32_t length);
    void (*overlay_capture_on_dma)(uint32_t address, uint32_t length, const uint8_t* bytes);
    void (*overlay_active_write_check)(uint32_t address, uint32_t width);
    void (*overlay_note_code_write)(void);
    void (*overlay_resync_after_restore)(void);
    int (*overlay_call_native)(CPUState* cpu, uint32_t target);
    int (*overlay_dispatch)(CPUState* cpu, uint32_t target);
    void (*overlay_miss_reasons)(OverlayMissReasons* out);
    void (*overlay_shadow_escape_fixup)(uint32_t epoch);
    int (*overlay_shadow_thread_switch_bail)(void);
    void (*overlay_shadow_scheduler_escape_fixup)(void);
    void (*overlay_regs_snap)(const CPUState* cpu);
    void (*overlay_fp_log)(uint32_t pc, int outcome);
    uint32_t (*overlay_resident_crc_at)(uint32_t physical_address, uint32_t* length_out);
    // 1 when overlay_dispatch could run native code anywhere in the page of
    // the address (0: every offer there would be a miss).
    int (*overlay_dispatch_listens)(uint32_t address);

    // Mod runtime.
    void (*mod_entry_context_save)(void* buffer);
    void (*mod_entry_context_restore)(const void* buffer);
    void (*mod_on_dispatch)(uint32_t pc);
    int (*mod_function_entry)(CPUState* cpu, uint32_t pc);
    uint32_t (*mod_host_output_scope)(void);
    void (*mod_instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
    // (cpu, instruction address, load or store word, effective address) -> the address to use.
    uint32_t (*mod_memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
    int (*mod_try_function_replacement)(CPUState* cpu, uint32_t pc);
    // 1 while mod_function_entry or mod_try_function_replacement could
    // handle an address (a function entry hook or a replacement is set).
    int (*mod_function_listens)(void);
    // Once per vertical blank, before the GPU raises its interrupt.
    void (*mod_on_vblank)(void);
    // While a read stream waits for the sector at `lba`: 1 when a resident
    // pack of the layer above served it at once (cdrom_resident_feed_sector).
    int (*mod_resident_sector)(int32_t lba);
    // The disc view a committed mod plan lays over the mounted image
    // (media/disc_access.h reads through it): the first appended sector (0:
    // none), the sector count with the extents (`base` without), an extent
    // sector read (1 when it served the read), a patch over a sector read,
    // and the audio tracks it replaces (count 0: none; a read answers 1
    // served, 2 read the image's sector `source`, else failure).
    uint32_t (*mod_disc_extent_start)(void);
    uint32_t (*mod_disc_sector_count)(uint32_t base);
    int (*mod_read_disc_extent)(uint32_t lba, int raw, uint8_t* out, size_t length);
    void (*mod_patch_disc_sector)(uint32_t lba, int raw, uint8_t* buffer, size_t length);
    uint32_t (*mod_cdda_track_count)(void);
    uint32_t (*mod_cdda_track_start)(uint32_t n);
    int (*mod_read_cdda_sector)(uint32_t lba, uint8_t* out, size_t length, uint32_t* source);

    // The mod texture bank a 9-word textured Gouraud triangle command at
    // `packet_address` names (0: none).
    int32_t (*mod_texture_packet_bank)(uint32_t packet_address, const uint32_t* words, uint32_t count);
    // 1 with the packet's precision record: three perspective weights and
    // six coordinates relative to the drawing offset.
    int32_t (*mod_texture_packet_precision)(uint32_t packet_address, float weights[3], float coordinates[6]);

    // Snapshots: the polls at the interrupt check's safe point, the reference
    // timing model's boundary work, the one-shot boot snapshot.
    void (*savestate_poll)(CPUState* cpu, uint32_t resume_pc);
    void (*rewind_poll)(CPUState* cpu, uint32_t resume_pc);
    int (*selfcheck_enabled)(void);
    void (*selfcheck_poll)(CPUState* cpu, uint32_t resume_pc);
    void (*boundary_inner)(CPUState* cpu, uint32_t pc, uint64_t cycle);
    void (*boot_state_trigger_capture)(CPUState* cpu);

    // Host session: online play.
    int (*netplay_active)(void);
    void (*netplay_poll_snap)(CPUState* cpu, uint32_t resume_pc);
    int (*netplay_recover_null_pc)(CPUState* cpu, uint32_t* pc_out);

    // Presentation: render passes.
    int (*render_pass_read_allowed)(uint32_t address, uint32_t width);
    int (*render_pass_store_to)(RenderPassContext* context, uint32_t address, uint32_t value, uint32_t width);

    // Text replacement.
    void (*text_xlate_on_dispatch)(CPUState* cpu, uint32_t pc);
    // After every CPU-to-VRAM upload, with its rectangle in VRAM pixels.
    void (*text_xlate_vram_upload)(int32_t x, int32_t y, int32_t w, int32_t h);

    // Configuration: the game option fields' saved values, asked at the
    // stores that write their initial values (core/dispatch/patch_sites.h).
    uint32_t (*game_option_store)(uint32_t address, uint32_t value);
};

// The table the core calls through. Registration functions of the layers
// above write their entries; none is ever null.
extern PsxCoreHooks g_psx_core_hooks;

// Puts every entry back to its stand-in (test fixtures).
void psx_core_hooks_reset(void);

// Stops the run with a message: the registered fatal halt, or, with none, the
// message on stderr and exit status 1.
[[noreturn]] void psx_core_fatal_halt(const char* message);

}  // extern "C"

static_assert(sizeof(PsxModEntryContext) == 32);
static_assert(sizeof(PsxMmioReadRun) == 48);
