// The resident diagnostics the machine core fills as it runs: the guest
// context for reports, the interrupt-source trace, the device event ring, the
// GPU timeline and the write probes. The debug layer reads them; the machine
// keeps them whether or not a debug server is attached.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

// Guest context the executing code keeps up to date for diagnostics.
extern uint32_t g_debug_last_store_pc;      // guest PC of the latest store instruction
extern uint32_t g_debug_current_func_addr;  // guest address of the current function
extern CPUState* debug_cpu_ptr;             // the run's CPU record (null until set)
extern uint32_t g_ram_read_watch_active;    // RAM read watch window armed

// Interrupt-source notes: while armed, each note lands in a 1,048,576-entry ring.
struct DeviceTraceEntry {
    uint32_t source;
    uint32_t value;
    uint64_t host_cycle;
    uint32_t host_frame;
    uint32_t reserved;
};
enum { DEVICE_TRACE_RING_SIZE = 1048576 };
extern uint32_t g_device_trace_armed;
void device_trace_note(uint32_t source, uint32_t value);
uint64_t device_trace_count(void);
void device_trace_reset(void);  // count to 0, ring zeroed
int device_trace_get(uint64_t seq, DeviceTraceEntry* out);

// Device event ring (65,536 entries).
struct EventRingEntry {
    uint64_t seq;
    uint64_t guest_cycle;
    uint32_t kind;
    uint32_t source;
    uint32_t aux;
    uint32_t last_store_pc;
    uint32_t current_func;
    uint32_t overlay;
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t run_mode;
    uint32_t reserved;
};
enum { EVENT_RING_SIZE = 65536 };
void event_ring_record(uint32_t kind, uint32_t source);
void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t aux);
uint64_t event_ring_count(void);
void event_ring_clear(void);  // counter to 0, every slot zeroed
// Guest entry of the native overlay function in progress (0 none): the
// overlay loader keeps it for the event ring's records.
extern uint32_t g_overlay_native_inprogress;
// Copies entry `seq` into `out`; 0 once it has been overwritten or not yet written.
int event_ring_get(uint64_t seq, EventRingEntry* out);

// GPU timeline: the last 32,768 display-related GPU events with the guest
// cycle and frame each happened at. Kinds (a, b): 1 vblank (field bit, 0),
// 2 disp_start (x, y), 3 draw_area (left, top), 4 ll_start (list address,
// 0), 5 ll_end (nodes, words read), 6 present (path: 1 wide surface, 2 VRAM
// display area, 3 software picture, 4 the held frame again; display x + y *
// 65536, 0 for path 4), 7 present_skip (path 1 or 2; display x + y *
// 65536), 8 disp_capture (0, display x + y * 65536), 9 fill (x + y * 65536,
// width + height * 65536). Frozen by the debug server's capture mark.
struct GpuTimelineEntry {
    uint64_t guest_cycle;
    uint32_t frame;  // low 32 bits of the frame count when noted
    uint32_t a;
    uint32_t b;
    uint8_t kind;
};
enum { GPU_TIMELINE_SIZE = 32768 };
void gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b);
void gpu_timeline_set_frozen(int frozen);
int gpu_timeline_frozen(void);
// Events noted since start.
uint64_t gpu_timeline_total(void);
// 1 with a copy of event `index` (counted from 0) while it is held.
int gpu_timeline_get(uint64_t index, GpuTimelineEntry* out);
// "vblank" ... "fill"; "?" outside 1..9.
const char* gpu_timeline_kind_name(uint32_t kind);
void gpu_timeline_reset_for_tests(void);

// Fixed-word write ring: every 32-bit store to one guest RAM word (the
// physical word PSX_D44_WORD, a kernel-RAM word our kernel leaves unused, so a
// guest can mark moments in it) lands here with the store's context. Slot =
// sequence mod 32; g_d44_seq counts every record. It records from the first
// store on, whether or not a debug server runs, and is never cleared.
enum : uint32_t { PSX_D44_WORD = 0x00000D44u, D44_RING_SIZE = 32 };
struct D44Record {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;   // g_debug_last_store_pc
    int32_t dma_depth;   // above 0 when a DMA transfer made the store
    int32_t dma_ch;      // the channel moving words, -1 none
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;      // low 32 bits of the host frame count
};
extern D44Record g_d44_ring[D44_RING_SIZE];
extern uint64_t g_d44_seq;
// The memory bus calls it for each 32-bit store to the watched word.
void d44_note(uint32_t old_value, uint32_t new_value);

// Write probes. g_psx_store_probes_armed holds a bit per armed probe
// (PSX_STORE_PROBE_PARITY, PSX_STORE_PROBE_CARD): the bus looks at that one
// word on each store and calls the probes only when it is not 0.
enum { PSX_STORE_PROBE_PARITY = 1u, PSX_STORE_PROBE_CARD = 2u, PSX_STORE_PROBE_WATCH = 4u };
extern uint32_t g_psx_store_probes_armed;
// The RAM store watch: a function from above the machine that sees every
// guest RAM store (physical address, value before, value stored, width 1, 2
// or 4) before it lands. Installing one arms the probe (null disarms) and
// takes every store through the bus; the installer picks its addresses.
typedef void (*PsxStoreWatchFn)(uint32_t physical_address, uint32_t old_value, uint32_t value, uint32_t width);
void psx_store_watch_install(PsxStoreWatchFn fn);
extern PsxStoreWatchFn g_psx_store_watch;
// The card data-write capture: a one-shot trap armed with a byte the guest
// read from a memory card, which catches the next guest store of that value
// into a ring of 4,096 (where card data lands in RAM).
struct CardDataWrite {
    uint64_t seq;
    uint64_t cycle;
    uint32_t address;  // physical
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t card_state;  // the card protocol's state when the byte was read
    uint8_t data_index;
    uint8_t width;        // 1, 2 or 4
    uint8_t slot;
    uint8_t reserved[3];
};
enum { CARD_DATA_WRITES_SIZE = 4096 };
int card_data_writes_check(uint32_t physical_address, uint32_t value, uint32_t width);
void card_data_writes_arm(uint32_t value);
void card_data_writes_arm_at(uint32_t value, uint32_t state, uint32_t data_index, uint32_t slot);
int card_data_writes_armed(void);
// The ring, its total and the next write slot; answers the entries held.
uint64_t card_data_writes_get(const CardDataWrite** ring, uint64_t* total, uint32_t* write_index);
void card_data_writes_reset(void);
int parity_trace_is_armed(void);
void parity_trace_arm(uint32_t physical_address, uint32_t length);
void parity_trace_disarm(void);
void parity_trace_note_write(uint32_t physical_address, uint32_t width, uint32_t pc);
uint64_t parity_trace_write_count(void);
// Reads the guest word at an address; the context is the CPU record passed along.
typedef uint32_t (*PsxGuestWordReader)(const CPUState* cpu, uint32_t address);

void psx_unknown_dispatch_record(uint32_t target, uint32_t physical_target, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
uint64_t psx_unknown_dispatch_count(void);
struct PsxUnknownDispatch {
    uint32_t target, physical, ra, a0, a1, frame;
};
// Copies record `seq` into `out`; 0 once it has been overwritten or not yet written.
int psx_unknown_dispatch_get(uint64_t seq, PsxUnknownDispatch* out);

}  // extern "C"

static_assert(sizeof(D44Record) == 40);
