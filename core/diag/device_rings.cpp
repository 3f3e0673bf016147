/*
 * Keeps bounded histories of emulated activity for later inspection and holds the arming state of
 * the store probes. A note goes into the slot given by a running count modulo the ring size,
 * stamped with context such as the cycle count or frame, so the newest entries replace the oldest.
 * Readers ask by sequence number and get 0 once that entry is gone. Store watching works through
 * bits in one shared mask: arming sets a watcher's bit, and disarming or a one-shot hit clears it
 * without touching the others.
 */
#include "core/diag/device_rings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/irq/irq.h"
#include "core/cpu/interpreter.h"
#include "core/diag/parity_trace.h"
#include "core/dispatch/dirty_dispatch.h"

extern "C" {

// Weak, so a program that links without a frame counter still builds; the address is then null,
// which is why the uses below test &s_frame_count before reading and record frame 0 instead.
extern uint64_t s_frame_count __attribute__((weak));

// Context shared by several recorders here: it is copied into entries as it stands when the note
// is made, so it must be up to date before a note is called.
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_ram_read_watch_active = 0;
uint32_t g_device_trace_armed = 0;
uint32_t g_overlay_native_inprogress = 0;
D44Record g_d44_ring[D44_RING_SIZE] = {};
uint64_t g_d44_seq = 0;

}  // extern "C"

namespace {

enum { UNKNOWN_RING_SIZE = 65536 };

EventRingEntry s_event_ring[EVENT_RING_SIZE];
uint64_t s_event_seq = 0;

DeviceTraceEntry* s_device_ring = nullptr;  // allocated when first used
uint64_t s_device_seq = 0;

// Noted from the emulation thread (GPU device, DMA, display capture,
// software present) and from the OpenGL presenter, which may run on the
// render thread: a slot is claimed with one atomic step. A reader may see an
// entry half written while it is being noted.
GpuTimelineEntry s_gpu_timeline[GPU_TIMELINE_SIZE];
std::atomic<uint64_t> s_gpu_timeline_seq{0};
std::atomic<int> s_gpu_timeline_frozen{0};

CardDataWrite s_card_ring[CARD_DATA_WRITES_SIZE];
uint64_t s_card_seq = 0;
int s_card_armed = 0;
uint32_t s_card_value = 0;
// The card protocol's state when the armed byte was read.
uint16_t s_card_state = 0;
uint8_t s_card_index = 0, s_card_slot = 0;

int s_parity_armed = 0;
uint32_t s_parity_lo = 0, s_parity_hi = 0;
uint64_t s_parity_writes = 0;
uint32_t s_parity_last_pc = 0;

PsxUnknownDispatch s_unknown_ring[UNKNOWN_RING_SIZE];
uint64_t s_unknown_seq = 0;

}  // namespace

extern "C" {

// Costs one test while unarmed. The ring is allocated by the first armed note; if that fails the
// note is dropped without counting it, and the next one tries again.
void device_trace_note(uint32_t source, uint32_t value) {
    if (!g_device_trace_armed) return;
    if (!s_device_ring) {
        s_device_ring = static_cast<DeviceTraceEntry*>(std::calloc(DEVICE_TRACE_RING_SIZE, sizeof(DeviceTraceEntry)));
        if (!s_device_ring) return;
    }
    DeviceTraceEntry& e = s_device_ring[s_device_seq % DEVICE_TRACE_RING_SIZE];
    e.source = source;
    e.value = value;
    // Despite the field's name this is the same counter that the event ring stores as guest_cycle,
    // so entries of the two can be lined up.
    e.host_cycle = psx_get_cycle_count();
    e.host_frame = &s_frame_count ? uint32_t(s_frame_count) : 0u;
    e.reserved = 0;
    ++s_device_seq;
}

uint64_t device_trace_count(void) { return s_device_seq; }

void device_trace_reset(void) {
    s_device_seq = 0;
    // The allocation is kept and only zeroed, so tracing can resume without another calloc.
    if (s_device_ring) std::memset(s_device_ring, 0, sizeof(DeviceTraceEntry) * DEVICE_TRACE_RING_SIZE);
}

int device_trace_get(uint64_t seq, DeviceTraceEntry* out) {
    // The null test comes first because nothing may have been traced yet. The order of the other
    // two keeps the unsigned difference from wrapping for a seq not yet written.
    if (!s_device_ring || seq >= s_device_seq || s_device_seq - seq > DEVICE_TRACE_RING_SIZE) return 0;
    if (out) *out = s_device_ring[seq % DEVICE_TRACE_RING_SIZE];
    return 1;
}

void event_ring_record_aux(uint32_t kind, uint32_t source, uint32_t aux) {
    EventRingEntry& e = s_event_ring[s_event_seq % EVENT_RING_SIZE];
    e.seq = s_event_seq;
    e.guest_cycle = psx_get_cycle_count();
    e.kind = kind;
    // Only the low 8 bits of the source survive; a caller with wider detail passes it in aux,
    // which is stored whole.
    e.source = source & 0xFF;
    e.aux = aux;
    e.last_store_pc = g_debug_last_store_pc;
    e.current_func = g_debug_current_func_addr;
    e.overlay = g_overlay_native_inprogress;
    e.i_stat = i_stat;
    e.i_mask = i_mask;
    // 2 a native overlay function runs, 3 the interpreter, 1 compiled code.
    e.run_mode = g_overlay_native_inprogress ? 2u : g_dirty_interp_active ? 3u : 1u;
    e.reserved = 0;
    ++s_event_seq;
}

void event_ring_record(uint32_t kind, uint32_t source) { event_ring_record_aux(kind, source, 0); }

uint64_t event_ring_count(void) { return s_event_seq; }

void event_ring_clear(void) {
    s_event_seq = 0;
    std::memset(s_event_ring, 0, sizeof s_event_ring);
}

int event_ring_get(uint64_t seq, EventRingEntry* out) {
    if (seq >= s_event_seq || s_event_seq - seq > EVENT_RING_SIZE) return 0;
    if (out) *out = s_event_ring[seq % EVENT_RING_SIZE];
    return 1;
}

void gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b) {
    // Checked before a slot is claimed, so notes refused while frozen leave both the total and the
    // held entries alone.
    if (s_gpu_timeline_frozen.load(std::memory_order_relaxed)) return;
    // fetch_add returns the value before the increment, giving concurrent callers different
    // numbers. Relaxed order makes the claim atomic but does not publish the fields written after
    // it.
    const uint64_t n = s_gpu_timeline_seq.fetch_add(1, std::memory_order_relaxed);
    GpuTimelineEntry& e = s_gpu_timeline[n % GPU_TIMELINE_SIZE];
    e.guest_cycle = psx_get_cycle_count();
    e.frame = &s_frame_count ? uint32_t(s_frame_count) : 0u;
    e.kind = uint8_t(kind);
    e.a = a;
    e.b = b;
}

void gpu_timeline_set_frozen(int frozen) { s_gpu_timeline_frozen.store(frozen ? 1 : 0, std::memory_order_relaxed); }
int gpu_timeline_frozen(void) { return s_gpu_timeline_frozen.load(std::memory_order_relaxed); }

uint64_t gpu_timeline_total(void) { return s_gpu_timeline_seq.load(std::memory_order_relaxed); }

int gpu_timeline_get(uint64_t index, GpuTimelineEntry* out) {
    // The total is read once, so both range tests use the same value even if another thread notes
    // an entry meanwhile.
    const uint64_t total = gpu_timeline_total();
    if (index >= total || total - index > GPU_TIMELINE_SIZE) return 0;
    if (out) *out = s_gpu_timeline[index % GPU_TIMELINE_SIZE];
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind) {
    static const char* const kNames[10] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                           "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
    // Kinds 1 to 9 index the table directly; 0 and anything above 9 give "?".
    return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}

void gpu_timeline_reset_for_tests(void) {
    // Old entries stay in memory but cannot be fetched, since a total of 0 rejects every index.
    s_gpu_timeline_seq.store(0);
    s_gpu_timeline_frozen.store(0);
}

void d44_note(uint32_t old_value, uint32_t new_value) {
    D44Record& r = g_d44_ring[g_d44_seq % D44_RING_SIZE];
    r.seq = g_d44_seq;
    r.new_value = new_value;
    r.old_value = old_value;
    r.store_pc = g_debug_last_store_pc;
    r.dma_depth = int32_t(g_dma_exec_depth);
    r.dma_ch = g_dma_cur_ch;
    r.dma_madr = g_dma_cur_madr;
    r.dma_bcr = g_dma_cur_bcr;
    r.frame = &s_frame_count ? uint32_t(s_frame_count) : 0u;
    ++g_d44_seq;
}

// One bit per kind of watcher. Code that changes it must set or clear its own bit only, or it
// would switch another watcher on or off.
uint32_t g_psx_store_probes_armed = 0;
PsxStoreWatchFn g_psx_store_watch = nullptr;

// A null fn removes the watch. There is a single slot, so installing a second function replaces
// the first.
void psx_store_watch_install(PsxStoreWatchFn fn) {
    g_psx_store_watch = fn;
    if (fn)
        g_psx_store_probes_armed |= PSX_STORE_PROBE_WATCH;
    else
        g_psx_store_probes_armed &= ~uint32_t(PSX_STORE_PROBE_WATCH);
    psx_interp_refresh_special();  // the interpreter's store shortcut follows
}

void card_data_writes_arm(uint32_t value) { card_data_writes_arm_at(value, 0, 0, 0); }

// Arms for one matching store. The state, index and slot are held until then and copied into the
// record, and arming again before a match replaces them.
void card_data_writes_arm_at(uint32_t value, uint32_t state, uint32_t data_index, uint32_t slot) {
    s_card_armed = 1;
    s_card_value = value;
    s_card_state = uint16_t(state);
    s_card_index = uint8_t(data_index);
    s_card_slot = uint8_t(slot);
    g_psx_store_probes_armed |= PSX_STORE_PROBE_CARD;
}

uint64_t card_data_writes_get(const CardDataWrite** ring, uint64_t* total, uint32_t* write_index) {
    if (ring) *ring = s_card_ring;
    if (total) *total = s_card_seq;
    if (write_index) *write_index = uint32_t(s_card_seq % CARD_DATA_WRITES_SIZE);
    // Returns how many entries are filled, capped at the ring size, while total keeps growing.
    // Once the ring has wrapped, write_index is also the position of the oldest entry.
    return s_card_seq < CARD_DATA_WRITES_SIZE ? s_card_seq : uint64_t(CARD_DATA_WRITES_SIZE);
}

void card_data_writes_reset(void) {
    std::memset(s_card_ring, 0, sizeof s_card_ring);
    s_card_seq = 0;
    s_card_armed = 0;
    g_psx_store_probes_armed &= ~uint32_t(PSX_STORE_PROBE_CARD);
}

int card_data_writes_armed(void) { return s_card_armed; }

int card_data_writes_check(uint32_t physical_address, uint32_t value, uint32_t width) {
    // The whole 32-bit value is compared whatever the width, so a store whose value carries extra
    // upper bits does not match.
    if (!s_card_armed || value != s_card_value) return 0;
    CardDataWrite& w = s_card_ring[s_card_seq % CARD_DATA_WRITES_SIZE];
    // Filled by position, so the order here must follow the declaration of CardDataWrite.
    w = CardDataWrite{s_card_seq,     psx_get_cycle_count(), physical_address, g_debug_last_store_pc,
                      g_debug_current_func_addr, value, s_card_state, s_card_index, uint8_t(width),
                      s_card_slot,    {0, 0, 0}};
    ++s_card_seq;
    // The first match disarms the probe, so later stores of the same value go unrecorded until it
    // is armed again.
    s_card_armed = 0;
    g_psx_store_probes_armed &= ~uint32_t(PSX_STORE_PROBE_CARD);
    return 1;
}

int parity_trace_is_armed(void) { return s_parity_armed || parity_trace_records_armed(); }

void parity_trace_arm(uint32_t physical_address, uint32_t length) {
    // A length of 0 turns the range watch off. The probe bit still stays set if the record trace
    // is armed, because both share it.
    s_parity_armed = length != 0;
    if (s_parity_armed || parity_trace_records_armed())
        g_psx_store_probes_armed |= PSX_STORE_PROBE_PARITY;
    else
        g_psx_store_probes_armed &= ~uint32_t(PSX_STORE_PROBE_PARITY);
    s_parity_lo = physical_address;
    // One past the last watched byte. Arming leaves the write count and last pc as they were, so
    // counts run on across ranges.
    s_parity_hi = physical_address + length;
}

void parity_trace_disarm(void) {
    s_parity_armed = 0;
    if (!parity_trace_records_armed()) g_psx_store_probes_armed &= ~uint32_t(PSX_STORE_PROBE_PARITY);
}

void parity_trace_note_write(uint32_t physical_address, uint32_t width, uint32_t pc) {
    // Called before the range tests because that watch has its own conditions and must see writes
    // outside this range too.
    parity_trace_note_watch_write(physical_address, width, pc);
    if (!s_parity_armed) return;
    // Counts partial overlaps. With a range of 0x100 to 0x104, a 4-byte write at 0xFE ends at
    // 0x102 and counts; one at 0xFC ends at 0x100 and does not.
    if (physical_address + width <= s_parity_lo || physical_address >= s_parity_hi) return;
    ++s_parity_writes;
    s_parity_last_pc = pc;
}

uint64_t parity_trace_write_count(void) { return s_parity_writes; }


void psx_unknown_dispatch_record(uint32_t target, uint32_t physical_target, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint32_t frame = &s_frame_count ? uint32_t(s_frame_count) : 0u;
    s_unknown_ring[s_unknown_seq % UNKNOWN_RING_SIZE] = {target, physical_target, ra, a0, a1, frame};
    ++s_unknown_seq;
}

uint64_t psx_unknown_dispatch_count(void) { return s_unknown_seq; }

int psx_unknown_dispatch_get(uint64_t seq, PsxUnknownDispatch* out) {
    if (seq >= s_unknown_seq || s_unknown_seq - seq > UNKNOWN_RING_SIZE) return 0;
    if (out) *out = s_unknown_ring[seq % UNKNOWN_RING_SIZE];
    return 1;
}


}  // extern "C"
