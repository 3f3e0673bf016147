/*
 * Turns the running machine into one block of bytes and puts such a block back. save_into settles
 * which sections exist, then writes a 36-byte header and every section behind a 16-byte section
 * header, either raw and in place or deflated with a closing list of checksums. load_impl works
 * the other way in stages (section headers, checksums, inflation, lengths, presence, contents) and
 * starts to change the machine once those have passed. The file functions are wrappers round these
 * two, and the peek and check functions walk the same layout without touching the machine. The
 * VRAM mirror, the scratch buffer, the armed capture and the error text are plain statics without
 * a lock, so saves and loads must not overlap.
 */
#include "state/boot_state.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/checked_file.h"
#include "config/settings/atomic_file.h"
#include "core/bus/io_ports.h"
#include "core/bus/kernel_guard.h"
#include "core/bus/memory.h"
#include "core/bus/mod_memory.h"
#include "core/clock/clock.h"
#include "core/clock/clock_scale.h"
#include "core/cpu/icache.h"
#include "core/cpu/precise_slice.h"
#include "core/diag/fntrace.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/dispatch/scheduler.h"
#include "core/dma/dma.h"
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "core/le_bytes.h"
#include "core/snapshot_refusal.h"
#include "core/timers/timers.h"
#include "geometry/gte.h"
#include "gpu/device/vram_dirty.h"
#include "gpu/gpu_device.h"
#include "gpu/renderer_front.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "mods/mod_snapshot.h"

namespace {

// 1 MiB: 1024 by 512 pixels of 16 bits. One row of 1024 pixels makes the 2048 bytes of
// kVramRowBytes, the unit in which the mirror is refreshed.
constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kVramRowBytes = 2048;
constexpr uint32_t kScratchpadBytes = 1024;
// The deflated form costs four bytes for the inflated length plus zlib's own framing, which gains
// little on short payloads: the 48-byte timer section is stored as it is, a 256-byte section is
// deflated.
constexpr uint32_t kCompressMin = 256;
// Section ids a load keeps track of: the device sections and the route cursor.
constexpr uint32_t kTracked = BS_ROUTE_CURSOR + 1;

// Held as a bare pointer, so the table of functions must outlive its use here. Null means a run
// without a route: the byte count below is then 0, no cursor is saved, and a cursor found in a
// state is not applied.
const BootStateRouteCursorOps* s_route_cursor = nullptr;
uint32_t route_cursor_bytes() { return s_route_cursor ? s_route_cursor->bytes() : 0; }
// Raw saves round their allocation up to this step, so a buffer that is used again survives small
// changes in size: a need of 3,000,000 bytes allocates 46 steps, 3,014,656 bytes.
constexpr size_t kRawGrain = 65536;
// The raster timing records: the interrupt model's and the GPU's two.
constexpr uint32_t kRasterSectionBytes = 240;
// The interrupt model's 80-byte raster, then the reference GPU's two.
constexpr uint32_t kGpuRasterAt = 80;

// Order in which sections are written, and in which they are applied.
constexpr uint32_t kWriteOrder[] = {BS_CPU,      BS_RAM,      BS_CHECKPOINT, BS_SCHEDULER, BS_MEMORY_CONTROL,
                                    BS_SCRATCHPAD, BS_MOD_MEMORY, BS_IRQ,    BS_TIMERS,    BS_CYCLES,
                                    BS_GPU,      BS_VRAM,     BS_SPU,        BS_SPU_RAM,   BS_CDROM,
                                    BS_DMA,      BS_SIO,      BS_MDEC,       BS_ICACHE,    BS_DIRTY_BITMAP,
                                    BS_GAME_STARTED, BS_SPU_CD, BS_CLOCK_SCALE, BS_RASTER, BS_SOURCE_GPU,
                                    BS_SOURCE_TIMERS, BS_SOURCE_DMA, BS_IRQ_TIMING, BS_MOD_SNAPSHOT};
// Differs from the write order, so a new section needs a place in both tables. The cycle count
// comes before the clock scale because applying it zeroes the cycle fraction. The mod snapshot and
// the route cursor are left out on purpose: load_impl applies them by hand after this list.
constexpr uint32_t kApplyOrder[] = {BS_CPU,       BS_CHECKPOINT, BS_RAM,      BS_SCHEDULER, BS_GAME_STARTED,
                                    BS_MEMORY_CONTROL, BS_SCRATCHPAD, BS_MOD_MEMORY, BS_IRQ, BS_TIMERS,
                                    BS_CYCLES,    BS_CLOCK_SCALE, BS_GPU,     BS_VRAM,      BS_SPU,
                                    BS_SPU_CD,    BS_SPU_RAM,    BS_CDROM,    BS_DMA,       BS_SIO,
                                    BS_MDEC,      BS_ICACHE,     BS_DIRTY_BITMAP, BS_IRQ_TIMING, BS_RASTER,
                                    BS_SOURCE_GPU, BS_SOURCE_TIMERS, BS_SOURCE_DMA};

// ---- VRAM mirror ----
uint8_t* s_mirror = nullptr;
// True while the mirror equals VRAM apart from the rows marked dirty. Copying dirty rows alone is
// correct only under that condition; otherwise the whole picture must be copied again.
bool s_mirror_valid = false;
// How the latest VRAM payload was made, for the two query functions further down: 512 rows and 0
// stand for a full copy.
uint32_t s_last_dirty_rows = 512;
int s_last_incremental = 0;

// ---- Boot capture ----
char s_capture_path[512] = {0};
// One-shot: set by boot_state_set_capture and cleared by the first trigger, before the save is
// tried.
bool s_capture_armed = false;
uint32_t s_capture_bios = 0, s_capture_entry = 0;

// ---- Reasons ----
char s_error[320] = {0};

// The attribute lets the compiler check the arguments against the format. Text that does not fit
// the 320-byte buffer is cut, and it stays until the next call or until a load or a file save
// clears it.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_error, sizeof s_error, fmt, ap);
    va_end(ap);
}

// Payload scratch of the compressed saves; it only grows.
std::vector<uint8_t>& scratch() {
    // One buffer shared by every section of a save, so its bytes hold good until the next section
    // is prepared. It is kept between saves to spare large allocations.
    static std::vector<uint8_t> s;
    return s;
}

// Allocated on first use and kept for the life of the program. When the allocation fails, saves
// fall back to reading VRAM through the renderer, and loads mark the mirror as not valid.
bool ensure_mirror() {
    if (!s_mirror) s_mirror = static_cast<uint8_t*>(std::calloc(1, kVramBytes));
    return s_mirror != nullptr;
}

// ---- Predicates of the optional sections ----

bool raster_active() { return boot_state_raster_section_active() != 0; }

// A fingerprint of everything that changes the layout or meaning of a state without showing in its
// version. The parts are joined by XOR, so when two cookies are XORed the equal parts cancel and
// the rest shows what differs; boot_state_check_buffer depends on this to name a RAM size
// mismatch.
uint32_t layout_cookie(bool with_mod) {
    uint32_t c = psx_mod_memory_layout_cookie() ^ BOOT_STATE_COOKIE_BASE;
    if (with_mod) c ^= psx_mod_snapshot_layout_cookie();
    if (psx_ram_8mb_active()) c ^= BOOT_STATE_COOKIE_RAM8;
    // An unset and an empty variable count alike. Any other text is folded in as its 32-bit FNV-1a
    // hash, so a state made under one setting does not match a run under another.
    const char* model = std::getenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
    if (model && *model) {
        uint32_t h = 0x811C9DC5u;
        for (const char* p = model; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
        c ^= h;
    }
    return c;
}

// ---- Saving ----

struct Planned {
    // Size is the payload's length before compression and without the section header.
    uint32_t id;
    uint64_t size;
};

// The sections this save writes, in order, with their payload sizes.
bool plan(std::vector<Planned>* out, size_t mod_blob_length) {
    out->clear();
    // A `continue` leaves the section out of the save. These conditions must agree with
    // required(), since a load refuses a section that is missing where the run needs it and, for
    // most ids, one that is present where the run has none.
    for (uint32_t id : kWriteOrder) {
        uint64_t size = 0;
        switch (id) {
        case BS_CPU: size = PSX_CPU_WIRE_BYTES; break;
        case BS_RAM: size = memory_get_ram_bytes(); break;
        case BS_CHECKPOINT: size = PSX_CHECKPOINT_SECTION_BYTES; break;
        case BS_SCHEDULER: size = PSX_SCHED_SECTION_BYTES; break;
        case BS_MEMORY_CONTROL: size = memory_control_snapshot_bytes(); break;
        case BS_SCRATCHPAD: size = kScratchpadBytes; break;
        case BS_MOD_MEMORY:
            size = psx_mod_memory_snapshot_bytes();
            if (!size) continue;
            break;
        case BS_IRQ: size = 12; break;
        case BS_TIMERS: size = 48; break;
        case BS_CYCLES: size = 8; break;
        case BS_GPU: size = gpu_snapshot_bytes(); break;
        case BS_VRAM: size = kVramBytes; break;
        case BS_SPU: size = spu_snapshot_bytes(); break;
        case BS_SPU_RAM: size = spu_get_ram_bytes(); break;
        case BS_CDROM: size = cdrom_snapshot_bytes(); break;
        case BS_DMA: size = dma_snapshot_bytes(); break;
        case BS_SIO: size = sio_snapshot_bytes(); break;
        case BS_MDEC: size = mdec_snapshot_bytes(); break;
        case BS_ICACHE: size = psx_icache_snapshot_bytes(); break;
        case BS_DIRTY_BITMAP: size = 4ull * dirty_ram_get_bitmap_word_count(); break;
        case BS_GAME_STARTED: size = 4; break;
        case BS_SPU_CD: size = spu_cd_snapshot_bytes(); break;
        // A scale of 1 has no fraction to carry, so the section exists for other scales alone, the
        // same test that required() makes.
        case BS_CLOCK_SCALE:
            if (psx_guest_cycle_scale_config() == 1) continue;
            size = 12;
            break;
        case BS_IRQ_TIMING: size = PSX_IRQ_TIMING_WIRE_BYTES; break;
        case BS_RASTER:
            if (!raster_active()) continue;
            size = kRasterSectionBytes;
            break;
        case BS_SOURCE_GPU:
            if (!source_gpu_runtime_active()) continue;
            size = source_gpu_service_wire_bytes();
            break;
        case BS_SOURCE_TIMERS:
            if (!timers_source_active()) continue;
            size = timers_source_wire_bytes();
            break;
        case BS_SOURCE_DMA:
            if (!dma_src_active()) continue;
            size = dma_src_wire_bytes();
            break;
        case BS_MOD_SNAPSHOT:
            if (!mod_blob_length) continue;
            size = mod_blob_length;
            break;
        default: continue;
        }
        out->push_back({id, size});
    }
    // Stands outside kWriteOrder and so comes after the machine's own sections.
    if (const uint32_t cursor = route_cursor_bytes()) out->push_back({BS_ROUTE_CURSOR, cursor});
    return true;
}

void put32(uint8_t* p, uint32_t v) { psx_le::put32(p, v); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Writes the 1 MiB picture to `dst`. Raw saves with dirty tracking go through the mirror and copy
// just the changed rows into it; the others read the whole picture from the renderer and leave
// both the mirror and the dirty marks as they were, so a compressed save does not disturb the next
// incremental one.
void vram_payload(uint8_t* dst, bool raw) {
    gr_sync_cpu();  // what a hardware renderer drew, into the VRAM saved here
    if (raw && gpu_vram_dirty_tracking() && ensure_mirror()) {
        const uint32_t rows = uint32_t(gpu_vram_dirty_row_count());
        s_last_dirty_rows = rows;
        const uint8_t* vram = gpu_get_vram();
        if (vram) {
            // With all 512 rows dirty, row-by-row copying would gain nothing, and without a valid
            // mirror the unmarked rows would be stale. Both cases take the full copy.
            if (rows < 512 && s_mirror_valid) {
                // One bit for each row, 64 to a word: row 130 is bit 2 of word 2, and its pixels
                // start at byte 130 * 2048 = 266,240.
                const uint64_t* mask = gpu_vram_dirty_mask();
                for (uint32_t r = 0; r < 512; ++r)
                    if (mask[r >> 6] >> (r & 63) & 1u)
                        std::memcpy(s_mirror + r * kVramRowBytes, vram + r * kVramRowBytes, kVramRowBytes);
                s_last_incremental = 1;
            } else {
                std::memcpy(s_mirror, vram, kVramBytes);
                s_mirror_valid = true;
                s_last_incremental = 0;
                s_last_dirty_rows = 512;
            }
            // A self-check of the row tracking: it reads VRAM back in full and compares. On a
            // difference the read-back picture wins, so the save is right even if a row went
            // unmarked.
            if (gpu_vram_dirty_verify_enabled()) {
                std::vector<uint16_t> check(kVramBytes / 2);
                gr_vram_transfer_out(0, 0, 1024, 512, check.data());
                if (std::memcmp(check.data(), s_mirror, kVramBytes) != 0) {
                    std::fprintf(stderr, "fennrel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                                 rows, s_last_incremental);
                    std::memcpy(s_mirror, check.data(), kVramBytes);
                    s_last_incremental = 0;
                    s_last_dirty_rows = 512;
                }
            }
        } else {
            // Without a directly readable VRAM the marks cannot be used, so the renderer fills the
            // whole mirror.
            gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(s_mirror));
            s_mirror_valid = true;
            s_last_dirty_rows = 512;
            s_last_incremental = 0;
        }
        // The marks may be cleared once the mirror holds everything they stood for. Cleared
        // earlier, a changed row would be lost from this and later incremental saves.
        gpu_vram_dirty_clear();
        std::memcpy(dst, s_mirror, kVramBytes);
        return;
    }
    s_last_dirty_rows = 512;
    s_last_incremental = 0;
    // The transfer takes 16-bit pixels, which need an even address, while a payload's address
    // depends on the lengths of the sections before it. An odd one goes through a temporary
    // buffer.
    if (reinterpret_cast<uintptr_t>(dst) & 1u) {
        std::vector<uint16_t> tmp(kVramBytes / 2);
        gr_vram_transfer_out(0, 0, 1024, 512, tmp.data());
        std::memcpy(dst, tmp.data(), kVramBytes);
    } else {
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(dst));
    }
}

// Fills one section's payload (exactly `size` bytes).
bool payload(uint32_t id, uint8_t* dst, uint64_t size, const CPUState* cpu, bool raw, const uint8_t* mod_blob) {
    // False abandons the whole save, because a state with a half-written section must not leave
    // save_into. The number of bytes written has to match what plan() announced, as the section
    // header already carries that length.
    switch (id) {
    case BS_CPU: {
        // Works on a copy: the stored pc is the one the checkpoint code supplies, and the running
        // CPU must keep its own.
        CPUState c = *cpu;
        c.pc = dirty_ram_checkpoint_pc(cpu->pc);
        psx_cpu_wire_write(&c, dst);
        return true;
    }
    case BS_RAM: std::memcpy(dst, memory_get_ram_ptr(), size); return true;
    case BS_CHECKPOINT: dirty_ram_checkpoint_write(dst); return true;
    case BS_SCHEDULER: return psx_scheduler_snapshot_write(dst, size) != 0;
    case BS_MEMORY_CONTROL: memory_control_snapshot_write(dst); return true;
    case BS_SCRATCHPAD: std::memcpy(dst, memory_get_scratchpad_ptr(), kScratchpadBytes); return true;
    case BS_MOD_MEMORY: psx_mod_memory_snapshot_write(dst); return true;
    case BS_IRQ:
        put32(dst, i_stat);
        put32(dst + 4, i_mask);
        put32(dst + 8, interrupts_get_cycles_since_vblank());
        return true;
    // Packed without padding: counters at 0, modes at 6, targets at 18, lines at 24 and fractions
    // at 36, 48 bytes in all. The load and timers_ok repeat these offsets, so the three must
    // change together.
    case BS_TIMERS: {
        uint16_t counters[3], targets[3];
        uint32_t modes[3], lines[3], fracs[3];
        timers_get_snapshot(counters, modes, targets, lines, fracs);
        for (int i = 0; i < 3; ++i) {
            put16(dst + 2 * i, counters[i]);
            put32(dst + 6 + 4 * i, modes[i]);
            put16(dst + 18 + 2 * i, targets[i]);
            put32(dst + 24 + 4 * i, lines[i]);
            put32(dst + 36 + 4 * i, fracs[i]);
        }
        return true;
    }
    case BS_CYCLES:
        // Cycles still held in the batch are not yet part of psx_cycle_count.
        psx_cyc_batch_flush();
        psx_le::put64(dst, psx_cycle_count);
        return true;
    case BS_GPU: return gpu_snapshot_write(dst) != 0;
    case BS_VRAM: vram_payload(dst, raw); return true;
    case BS_SPU: return spu_snapshot_write(dst) != 0;
    case BS_SPU_RAM: std::memcpy(dst, spu_get_ram_ptr(), size); return true;
    case BS_CDROM: return cdrom_snapshot_write(dst) != 0;
    case BS_DMA: dma_snapshot_write(dst); return true;
    case BS_SIO: sio_snapshot_write(dst); return true;
    case BS_MDEC: mdec_snapshot_write(dst); return true;
    case BS_ICACHE: psx_icache_snapshot_write(dst); return true;
    case BS_DIRTY_BITMAP:
        for (uint32_t i = 0; i < size / 4; ++i) put32(dst + 4 * i, dirty_ram_get_bitmap_word(i));
        return true;
    case BS_GAME_STARTED:
        put32(dst, fntrace_is_game_started() ? 1u : 0u);
        return true;
    case BS_SPU_CD: return spu_cd_snapshot_write(dst) != 0;
    case BS_CLOCK_SCALE: psx_guest_cycle_scale_snapshot(dst); return true;
    case BS_IRQ_TIMING: return interrupts_timing_wire_write(dst, size) != 0;
    case BS_RASTER:
        // The interrupt model's raster record, then the two records of the
        // reference GPU timing (zero while it is off).
        std::memset(dst, 0, size);
        // Each record is written just while its model runs. The zeros set above stand in for the
        // other, so the section keeps its 240 bytes: 80 here, 160 from kGpuRasterAt on.
        if (interrupts_raster_comparison_active()) interrupts_raster_wire_write(dst);
        if (source_gpu_runtime_active()) source_gpu_raster_wire_write(dst + kGpuRasterAt);
        return true;
    case BS_SOURCE_GPU: source_gpu_service_wire_write(dst); return true;
    case BS_SOURCE_TIMERS: timers_source_wire_write(dst); return true;
    case BS_SOURCE_DMA: dma_src_wire_write(dst); return true;
    case BS_MOD_SNAPSHOT: std::memcpy(dst, mod_blob, size); return true;
    case BS_ROUTE_CURSOR: return s_route_cursor && s_route_cursor->write(dst, uint32_t(size)) != 0;
    default: return false;
    }
}

// A growing malloc'd output buffer (not freed here: the caller takes it).
struct Out {
    // Must be null or come from malloc, since reserve() hands it to realloc. There is no
    // destructor, so whoever holds the Out when a save fails has to free it or hand it back.
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    // With a grain the size is rounded up to a multiple of it; without one it doubles from 256
    // KiB, so a need of 1,000,000 bytes ends at 1,048,576. On failure the old buffer and its
    // capacity stay as they were.
    bool reserve(size_t need, size_t grain) {
        if (need <= capacity) return true;
        size_t cap = capacity ? capacity : 256 * 1024;
        if (grain)
            cap = (need + grain - 1) / grain * grain;
        else
            while (cap < need) cap *= 2;
        // The block may move, which makes every pointer taken from an earlier append stale. Code
        // that looks back at written bytes keeps offsets instead.
        void* p = std::realloc(data, cap);
        if (!p) return false;
        data = static_cast<uint8_t*>(p);
        capacity = cap;
        return true;
    }
    // Returns the start of `n` fresh, uninitialised bytes, or null with the length unchanged. The
    // pointer holds good until the next append that has to grow the buffer.
    uint8_t* append(size_t n) {
        if (!reserve(length + n, 0)) return nullptr;
        uint8_t* at = data + length;
        length += n;
        return at;
    }
};

// Encoding 0 is the plain payload. Encoding 1 is a 32-bit inflated length followed by a zlib
// stream, and `length` then counts those four bytes as well.
void put_section_header(uint8_t* p, uint32_t id, uint32_t encoding, uint64_t length) {
    put32(p, id);
    put32(p + 4, encoding);
    psx_le::put64(p + 8, length);
}

// The common save: into `out` (raw: one exact allocation, payloads in place;
// otherwise sections of 256 bytes or more deflated at level 1).
bool save_into(CPUState* cpu, uint32_t bios, uint32_t entry, Out* out, bool raw) {
    if (!cpu || !psx_mod_snapshot_ready()) return false;
    // Batched cycles, devices and sound are brought up to the present first, in this order, so
    // that sections written one after the other all describe the same moment.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();
    uint8_t* mod_blob = nullptr;
    size_t mod_length = 0;
    if (!psx_mod_snapshot_capture(&mod_blob, &mod_length)) return false;
    // Frees the mod blob on every way out, including the many early returns. It has to live until
    // the last payload is written, as the mod section is copied from it.
    struct BlobGuard {
        uint8_t* p;
        ~BlobGuard() { std::free(p); }
    } guard{mod_blob};
    std::vector<Planned> sections;
    if (!plan(&sections, mod_blob ? mod_length : 0)) return false;
    const uint32_t cookie = layout_cookie(true);

    // The sizes are known in advance, so the total is checked against the limit and allocated
    // once. The later appends then find room and do not move the buffer while a payload is being
    // written into it.
    if (raw) {
        size_t total = sizeof(BootStateHeader);
        for (const Planned& s : sections) total += sizeof(BootStateSectionHeader) + s.size;
        if (total > BOOT_STATE_MAX_BYTES) return false;
        if (!out->reserve(total, kRawGrain)) return false;
    }
    uint8_t* h = out->append(sizeof(BootStateHeader));
    if (!h) return false;
    // The version depends on whether a mod section is in the save; a load compares the two and
    // refuses a state in which they disagree.
    const bool has_mod = std::any_of(sections.begin(), sections.end(),
                                     [](const Planned& s) { return s.id == BS_MOD_SNAPSHOT; });
    const uint32_t header[9] = {BOOT_STATE_MAGIC,   has_mod ? BOOT_STATE_VERSION_MOD : BOOT_STATE_VERSION,
                                bios,               entry,
                                BOOT_STATE_CODEGEN_HASH, BOOT_STATE_ABI_TAG,
                                BOOT_STATE_CODEGEN_VER, uint32_t(sections.size()),
                                cookie};
    // The section count lands at offset 28 and the layout cookie at 32. The readers use these
    // offsets directly.
    for (int i = 0; i < 9; ++i) put32(h + 4 * i, header[i]);

    // Offsets rather than pointers, because later appends may move the buffer before the checksums
    // are taken.
    std::vector<std::pair<uint32_t, size_t>> stored;  // id, offset of its header
    for (const Planned& s : sections) {
        if (!raw) stored.push_back({s.id, out->length});
        if (raw) {
            // Header and payload are claimed together and the payload is produced in its final
            // place, which spares a copy. This way there is neither compression nor a checksum
            // section.
            uint8_t* at = out->append(sizeof(BootStateSectionHeader) + s.size);
            if (!at) return false;
            put_section_header(at, s.id, 0, s.size);
            if (!payload(s.id, at + sizeof(BootStateSectionHeader), s.size, cpu, true, mod_blob)) return false;
            continue;
        }
        std::vector<uint8_t>& buf = scratch();
        if (buf.size() < s.size + 1) buf.resize(s.size + 1);
        if (!payload(s.id, buf.data(), s.size, cpu, false, mod_blob)) return false;
        // The upper bound keeps the inflated length within the 32 bits that encoding 1 has for it.
        if (s.size >= kCompressMin && s.size <= 0xFFFFFFFFull) {
            uLongf bound = compressBound(uLong(s.size));
            const size_t at0 = out->length;
            // Claims room for zlib's worst case and gives the unused part back after compressing.
            // If 1000 bytes shrink to 300, the section's length becomes 304 and the buffer ends
            // 320 bytes after at0.
            uint8_t* at = out->append(sizeof(BootStateSectionHeader) + 4 + bound);
            if (at && compress2(at + 20, &bound, buf.data(), uLong(s.size), 1) == Z_OK) {
                put_section_header(at, s.id, 1, uint64_t(bound) + 4);
                put32(at + 16, uint32_t(s.size));
                out->length = at0 + sizeof(BootStateSectionHeader) + 4 + bound;
                continue;
            }
            if (!at) return false;
            // Compression failed, so the claimed room is released and the payload, still whole in
            // the scratch buffer, is stored plainly.
            out->length = at0;  // stored instead
        }
        uint8_t* at = out->append(sizeof(BootStateSectionHeader) + s.size);
        if (!at) return false;
        put_section_header(at, s.id, 0, s.size);
        std::memcpy(at + sizeof(BootStateSectionHeader), buf.data(), s.size);
    }
    if (!raw) {
        // The section digests: CRC-32 of every section's stored bytes, so that
        // a damaged file is refused even where the damage still parses.
        uint8_t* at = out->append(sizeof(BootStateSectionHeader) + 8 * stored.size());
        if (!at) return false;
        const size_t base = size_t(at - out->data);
        put_section_header(at, BS_SECTION_DIGESTS, 0, 8 * stored.size());
        // Each entry is the id and the CRC-32 of the bytes as they lie in the file. For a
        // compressed section that is the deflated form with its length prefix, so a load can check
        // it before inflating.
        for (size_t i = 0; i < stored.size(); ++i) {
            const uint8_t* h = out->data + stored[i].second;
            const uint64_t len = psx_le::get64(h + 8);
            uint8_t* e = out->data + base + sizeof(BootStateSectionHeader) + 8 * i;
            put32(e, stored[i].first);
            put32(e + 4, uint32_t(crc32(0L, h + sizeof(BootStateSectionHeader), uInt(len))));
        }
        // The header was written before the checksum section existed, so its count is raised by
        // one here: 28 planned sections become 29.
        put32(out->data + 28, uint32_t(sections.size() + 1));
    }
    // The compressed size is not known until the end, so this is where such a save meets the
    // limit.
    return out->length <= BOOT_STATE_MAX_BYTES;
}

// ---- Loading ----

struct View {
    // A window on a section's inflated bytes. It owns nothing: the data lies in the caller's
    // buffer or in load_impl's list of inflated sections.
    bool present = false;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Indexed by section id, so the order is tied to the ids. Places 0, 20 and 25 belong to no
// section.
const char* kNames[BS_ID_LIMIT] = {
    "unknown",        "cpu",           "main_ram",      "scratchpad",  "interrupts",   "timers",
    "cycle_clock",    "gpu",           "vram",          "spu",         "spu_ram",      "cdrom",
    "dma",            "sio",           "dirty_ram_bitmap", "mdec",     "icache",       "mod_memory",
    "game_started",   "clock_scale",   "unknown",       "spu_cd_audio", "mod_snapshot", "dirty_ram_checkpoint",
    "scheduler",      "unknown",       "memory_control", "raster_timing", "source_gpu_service", "source_timers",
    "source_dma",     "interrupt_timing"};

// Checks the length after inflation, before any field is read. content_ok and the apply step read
// at fixed offsets and rely on this having passed. Where several lengths are allowed, the
// section's own validator has to decide the rest.
bool shape_ok(uint32_t id, size_t n) {
    switch (id) {
    case BS_CPU: return n == PSX_CPU_WIRE_BYTES;
    case BS_RAM: return n == memory_get_ram_bytes();
    case BS_SCRATCHPAD: return n == kScratchpadBytes;
    // The 8-byte form lacks the cycles since the last vertical blank; the load then takes them as
    // 0.
    case BS_IRQ: return n == 12 || n == 8;
    case BS_TIMERS: return n == 48;
    case BS_CYCLES: return n == 8;
    case BS_GPU: return n == gpu_snapshot_bytes();
    case BS_VRAM: return n == kVramBytes;
    case BS_SPU: return n > 0;
    case BS_SPU_RAM: return n == spu_get_ram_bytes();
    case BS_CDROM: return n == cdrom_snapshot_bytes();
    case BS_DMA: return n == dma_snapshot_bytes();
    case BS_SIO: return sio_snapshot_shape_ok(n) != 0;
    case BS_DIRTY_BITMAP: return n % 4 == 0;
    case BS_MDEC: return n > 0;
    case BS_ICACHE: return n == 9216 || n == 4096;
    case BS_MOD_MEMORY: return n == psx_mod_memory_snapshot_bytes() && n != 0;
    case BS_GAME_STARTED: return n == 4;
    case BS_CLOCK_SCALE: return n == 12;
    case BS_SPU_CD: return n >= 4 && n % 4 == 0;
    case BS_MOD_SNAPSHOT: return n >= 4;
    case BS_CHECKPOINT: return n == PSX_CHECKPOINT_SECTION_BYTES;
    case BS_SCHEDULER: return n == PSX_SCHED_SECTION_BYTES;
    case BS_MEMORY_CONTROL: return n == memory_control_snapshot_bytes();
    case BS_RASTER: return n == kRasterSectionBytes;
    case BS_SOURCE_GPU: return n == 384;
    case BS_SOURCE_TIMERS: return n == 60;
    case BS_SOURCE_DMA: return n == dma_src_wire_bytes() && n <= 512;
    case BS_IRQ_TIMING: return n == PSX_IRQ_TIMING_WIRE_BYTES;
    case BS_ROUTE_CURSOR: return n >= 40;
    default: return false;  // 20 and 25 are never used
    }
}

// Whether this run needs the section. The conditional cases repeat the tests in plan(); the ids of
// the default case are needed by every run.
bool required(uint32_t id) {
    switch (id) {
    case BS_MOD_MEMORY: return psx_mod_memory_snapshot_bytes() != 0;
    case BS_CLOCK_SCALE: return psx_guest_cycle_scale_config() != 1;
    case BS_MOD_SNAPSHOT: return psx_mod_snapshot_layout_cookie() != 0;
    case BS_RASTER: return raster_active();
    case BS_SOURCE_GPU: return source_gpu_runtime_active() != 0;
    case BS_SOURCE_TIMERS: return timers_source_active() != 0;
    case BS_SOURCE_DMA: return dma_src_active() != 0;
    case 20:
    case 25: return false;
    default: return id >= 1 && id < BS_ID_LIMIT;
    }
}

// The scheduler section names a thread; it must be a control block of the
// thread table that the saved RAM image describes.
bool scheduler_ok(const View& sched, const View& ram) {
    // Three reserved words must be zero, and a slot of 0 names no thread, so it needs no table.
    const uint8_t* b = sched.data;
    if (psx_le::get32(b + 4) || psx_le::get32(b + 8) || psx_le::get32(b + 12)) return false;
    const uint32_t slot = psx_le::get32(b);
    if (slot == 0) return true;
    // The table's base and size are read from RAM at 0x110 and 0x114, so the image must reach at
    // least to 0x118.
    if (!ram.present || ram.size < 0x118) return false;
    const uint32_t base = psx_le::get32(ram.data + 0x110), size = psx_le::get32(ram.data + 0x114);
    if (base == 0 || size == 0) return false;
    // Unsigned on purpose: a slot below the base wraps to a huge offset and fails the size test.
    // With base 0x1000 and size 0x300, slot 0x0FFF gives 0xFFFFFFFF. The remainder test then
    // refuses addresses inside a control block.
    const uint32_t off = slot - base;
    return off < size && off % PSX_TCB_SIZE == 0;
}

// The largest guest cycle count a state may carry: 2^53 cycles are more
// than eight years of guest time, and every deadline a device sets ahead of
// the count (seconds at most) stays far from the 64-bit wrap, so no restored
// clock can make a deadline wrap round to the past.
constexpr uint64_t kMaxCycleCount = 1ull << 53;
// Cycles since the last vertical blank: a memory-card transfer may hold the
// edge back for ten fields, so at most eleven of the longer (PAL) fields.
constexpr uint32_t kMaxCyclesSinceVblank = 11 * PSX_VBLANK_CYCLES_PAL;

// Reads the offsets that payload() wrote. Counters and targets are left out because every 16-bit
// value is possible for them.
bool timers_ok(const uint8_t* d) {
    uint32_t modes[3], toggles[3], accumulators[3];
    for (int i = 0; i < 3; ++i) {
        modes[i] = psx_le::get32(d + 6 + 4 * i);
        toggles[i] = psx_le::get32(d + 24 + 4 * i);
        accumulators[i] = psx_le::get32(d + 36 + 4 * i);
    }
    return timers_snapshot_values_ok(modes, toggles, accumulators) != 0;
}

// Checks values, and in places one section against another through `all`, which is indexed by id.
// It relies on shape_ok having passed for each section present. A failing case records the field's
// name, which load_impl puts into the message.
bool content_ok(uint32_t id, const View& v, const View* all) {
    const uint8_t* d = v.data;
    const size_t n = v.size;
    switch (id) {
    case BS_CPU: return psx_cpu_wire_validate(d, n) != 0;
    case BS_IRQ:
        // The interrupt registers have eleven sources, bits 0 to 10, so 0x7FF passes and 0x800 is
        // refused.
        if (psx_le::get32(d) & ~0x7FFu) return psx_snapshot_bad_field("i_stat");
        if (psx_le::get32(d + 4) & ~0x7FFu) return psx_snapshot_bad_field("i_mask");
        if (n >= 12 && psx_le::get32(d + 8) > kMaxCyclesSinceVblank)
            return psx_snapshot_bad_field("cycles_since_vblank");
        return true;
    case BS_TIMERS: return timers_ok(d);
    case BS_CYCLES: return psx_le::get64(d) <= kMaxCycleCount || psx_snapshot_bad_field("cycle_count");
    case BS_CLOCK_SCALE:
        if (psx_le::get32(d) > 0xFFFFu) return psx_snapshot_bad_field("fraction");
        if (psx_le::get32(d + 4) > 1 || psx_le::get32(d + 8) > 1) return psx_snapshot_bad_field("flags");
        return true;
    case BS_IRQ_TIMING:
        // Checked against the cycle count the state restores (section 6 is
        // required and checked first).
        return interrupts_timing_wire_validate(d, n, all[BS_CYCLES].present ? psx_le::get64(all[BS_CYCLES].data) : 0) !=
               0;
    case BS_GPU: return gpu_snapshot_validate(d, uint32_t(n)) != 0;
    case BS_SPU: return n <= 0xFFFFFFFFu && spu_snapshot_validate(d, uint32_t(n)) != 0;
    case BS_CDROM: return cdrom_snapshot_validate(d, n) != 0;
    case BS_DMA: return dma_snapshot_validate(d, n) != 0;
    case BS_SIO: return sio_snapshot_validate(d, n) != 0;
    case BS_MDEC: return mdec_snapshot_validate(d, n) != 0;
    case BS_ICACHE: return psx_icache_snapshot_validate(d, n) != 0;
    case BS_MOD_MEMORY: return psx_mod_memory_snapshot_validate(d, n) != 0;
    case BS_SPU_CD: return n <= 0xFFFFFFFFu && spu_cd_snapshot_validate(d, uint32_t(n)) != 0;
    case BS_MOD_SNAPSHOT: return psx_mod_snapshot_validate(d, n) != 0;
    case BS_CHECKPOINT: return dirty_ram_checkpoint_validate(d, n) != 0;
    // All four bytes are looked at although the apply step reads just the first, so a value such
    // as 0x100 is refused instead of passing for 0.
    case BS_GAME_STARTED: return d[0] <= 1 && d[1] == 0 && d[2] == 0 && d[3] == 0;
    case BS_SCHEDULER: return scheduler_ok(v, all[BS_RAM]);
    case BS_RASTER: {
        if (source_gpu_runtime_active()) {
            if (!source_gpu_raster_wire_check(d + kGpuRasterAt, kRasterSectionBytes - kGpuRasterAt))
                return psx_snapshot_bad_field("reference GPU raster");
            // The service raster stands at the service cycle.
            if (all[BS_SOURCE_GPU].present && psx_le::get64(d + kGpuRasterAt) !=
                                                  source_gpu_service_wire_cycle(all[BS_SOURCE_GPU].data))
                return psx_snapshot_bad_field("reference GPU raster cycle");
        }
        // Without the comparison the first 80 bytes were saved as zeros and are not applied
        // either, so there is nothing to check.
        if (!interrupts_raster_comparison_active()) return true;
        char why[200];
        if (!interrupts_raster_wire_check(d, interrupts_raster_wire_bytes(), why, sizeof why)) {
            std::fprintf(stderr, "%s\n", why);
            return psx_snapshot_bad_field("raster state");
        }
        // The raster clock stands where the machine's clock stands.
        if (all[BS_CYCLES].present && psx_le::get64(d) != psx_le::get64(all[BS_CYCLES].data))
            return psx_snapshot_bad_field("raster cycle");
        return true;
    }
    case BS_SOURCE_TIMERS:
        if (!timers_source_wire_validate(d, n)) return false;
        // Timer 1's model has counted up to a cycle the machine has reached.
        if (all[BS_CYCLES].present && psx_le::get64(d + 20) > psx_le::get64(all[BS_CYCLES].data))
            return psx_snapshot_bad_field("timer 1 model cycle");
        return true;
    case BS_SOURCE_DMA: return dma_src_wire_validate(d, n) != 0;
    case BS_SOURCE_GPU:
        return source_gpu_service_wire_check(d, uint32_t(n)) != 0 || psx_snapshot_bad_field("reference GPU service");
    default: return true;
    }
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void reject_generic() {
    std::fprintf(stderr,
                 "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or resume "
                 "acceptance failed)\n");
}

// Returns false so that a check can end with `return refuse_section(...)`. The text goes to the
// log and stays readable through boot_state_last_error.
bool refuse_section(uint32_t id, const char* what) {
    set_error("section %u (%s): %s", id, boot_state_section_name(id), what);
    std::fprintf(stderr, "boot_state: reject — %s\n", s_error);
    reject_generic();
    return false;
}

bool refuse(const char* what) {
    set_error("%s", what);
    std::fprintf(stderr, "boot_state: reject — %s\n", s_error);
    reject_generic();
    return false;
}

bool load_impl(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu,
               BootStateAcceptFn accept, bool quiet) {
    const auto start = std::chrono::steady_clock::now();
    // Cleared first, so that a message found after a successful load is not left over from an
    // earlier failure.
    s_error[0] = '\0';
    if (!cpu || !psx_mod_snapshot_ready()) {
        set_error("not ready");
        return false;
    }
    char reason[256];
    // Also guarantees at least a full header, which the reads at fixed offsets and the subtraction
    // `length - off` below depend on.
    if (!boot_state_check_buffer(data, length, bios, entry, reason, sizeof reason)) {
        set_error("%s", reason);
        std::fprintf(stderr, "boot_state: reject — %s\n", reason);
        return false;
    }
    const uint32_t count = psx_le::get32(data + 28);
    if (count < 1 || count > BOOT_STATE_MAX_SECTIONS) return refuse("section count out of range");

    // First the section headers, then the digests, then the contents.
    struct Raw {
        uint32_t id, enc;
        const uint8_t* bytes;
        uint64_t len;
    };
    std::vector<Raw> raws;
    raws.reserve(count);
    const uint8_t* digests = nullptr;
    uint64_t digests_len = 0;
    size_t off = sizeof(BootStateHeader);
    for (uint32_t i = 0; i < count; ++i) {
        // `off` stays at or below `length`, since it advances only after the remaining bytes were
        // counted. The subtraction therefore cannot wrap, whereas adding a 64-bit length to `off`
        // could.
        if (length - off < sizeof(BootStateSectionHeader)) return refuse("truncated section header");
        const uint32_t id = psx_le::get32(data + off);
        const uint32_t enc = psx_le::get32(data + off + 4);
        const uint64_t len = psx_le::get64(data + off + 8);
        off += sizeof(BootStateSectionHeader);
        // Sections with other ids are stepped over after their length and encoding were checked,
        // so they do not stop a load.
        const bool known = (id >= 1 && id < BS_ID_LIMIT) || id == BS_ROUTE_CURSOR;
        if (len > BOOT_STATE_MAX_BYTES || len > length - off) {
            if (known || id == BS_SECTION_DIGESTS) return refuse_section(id, "length runs past the end of the state");
            return refuse("section length runs past the end of the state");
        }
        const uint8_t* bytes = data + off;
        off += size_t(len);
        if (id == BS_SECTION_DIGESTS) {
            if (digests) return refuse_section(id, "occurs twice");
            // At most one 8-byte entry for each tracked id, and not compressed, since these
            // checksums are needed before anything is inflated.
            if (enc != 0 || len % 8 != 0 || len > 8ull * kTracked) return refuse_section(id, "malformed");
            digests = bytes;
            digests_len = len;
            continue;
        }
        if (enc != 0 && enc != 1) return known ? refuse_section(id, "unknown encoding") : refuse("unknown encoding");
        if (known) raws.push_back({id, enc, bytes, len});
    }
    // The sections must fill the buffer exactly; leftover bytes mean that the count or a length is
    // wrong.
    if (off != length) return refuse("bytes after the last section");
    // The list is optional, as raw saves carry none. Where it exists it must match in both
    // directions: each entry needs a section with the right checksum, and each known section needs
    // an entry. A section that was added or dropped is caught as well as a changed byte.
    if (digests) {
        bool listed[kTracked] = {false};
        for (uint64_t e = 0; e < digests_len; e += 8) {
            const uint32_t id = psx_le::get32(digests + e);
            if (id < 1 || id >= kTracked || id == BS_SECTION_DIGESTS || listed[id])
                return refuse_section(BS_SECTION_DIGESTS, "malformed");
            listed[id] = true;
            const Raw* r = nullptr;
            for (const Raw& x : raws)
                if (x.id == id) r = &x;
            if (!r) return refuse_section(id, "missing");
            if (uint32_t(crc32(0L, r->bytes, uInt(r->len))) != psx_le::get32(digests + e + 4))
                return refuse_section(id, "damaged (checksum mismatch)");
        }
        for (const Raw& x : raws)
            if (!listed[x.id]) return refuse_section(x.id, "not covered by the section digests");
    }

    View sec[kTracked];
    // Owns the inflated bytes that the views point into, so it must live until the last section is
    // applied.
    std::vector<std::vector<uint8_t>> inflated;
    inflated.reserve(raws.size());
    uint64_t inflated_total = 0;
    double inflate_ms = 0;
    for (const Raw& x : raws) {
        const uint32_t id = x.id;
        const uint8_t* bytes = x.bytes;
        const uint64_t len = x.len;
        // A second section with the same id would silently replace the first, so it is refused.
        if (sec[id].present) return refuse_section(id, "occurs twice");
        View v;
        v.present = true;
        if (x.enc == 0) {
            v.data = bytes;
            v.size = size_t(len);
        } else {
            if (len < 4) return refuse_section(id, "compressed section without its length");
            const uint32_t want = psx_le::get32(bytes);
            if (want == 0 || want > BOOT_STATE_MAX_BYTES) return refuse_section(id, "bad inflated length");
            // Counts the claimed lengths of all compressed sections together and stops before
            // allocating, so a small file cannot ask for more memory than the limit in total.
            inflated_total += want;
            if (inflated_total > BOOT_STATE_MAX_BYTES) return refuse_section(id, "inflates past 64 MiB");
            const auto t0 = std::chrono::steady_clock::now();
            std::vector<uint8_t> buf;
            try {
                buf.resize(want);
            } catch (...) {
                return refuse_section(id, "cannot allocate");
            }
            // zlib fails when the stream needs more than `want` bytes, and the comparison catches
            // one that ends early, so the size is exact in both directions.
            uLongf got = want;
            if (uncompress(buf.data(), &got, bytes + 4, uLong(len - 4)) != Z_OK || got != want)
                return refuse_section(id, "damaged compressed data");
            inflate_ms += ms_since(t0);
            inflated.push_back(std::move(buf));
            v.data = inflated.back().data();
            v.size = want;
        }
        if (!shape_ok(id, v.size)) return refuse_section(id, "wrong length");
        sec[id] = v;
    }
    // Compares both ways: a missing section would leave old device state behind, and an unexpected
    // one belongs to a run set up differently. The comparison group and the mod snapshot are
    // passed over here and get their own tests below.
    for (uint32_t id = 1; id < BS_ID_LIMIT; ++id) {
        if (id >= BS_RASTER && id <= BS_SOURCE_DMA) continue;
        if (id == BS_MOD_SNAPSHOT) continue;
        if (required(id) != sec[id].present)
            return refuse_section(id, sec[id].present ? "present where this run has none" : "missing");
    }
    const uint32_t version = psx_le::get32(data + 4);
    if (version != (sec[BS_MOD_SNAPSHOT].present ? BOOT_STATE_VERSION_MOD : BOOT_STATE_VERSION))
        return refuse_section(BS_MOD_SNAPSHOT, "version does not match the section's presence");
    // One-sided, unlike the loop above: a mod section that is present although not required goes
    // on to its validator.
    if (required(BS_MOD_SNAPSHOT) && !sec[BS_MOD_SNAPSHOT].present) return refuse_section(BS_MOD_SNAPSHOT, "missing");
    // Relies on the four comparison sections having consecutive ids. They are judged together so
    // that the log can show the whole profile in one line.
    bool profile_ok = true;
    for (uint32_t id = BS_RASTER; id <= BS_SOURCE_DMA; ++id) profile_ok &= required(id) == sec[id].present;
    if (!profile_ok) {
        std::fprintf(stderr,
                     "boot_state: reject — comparison-profile section presence does not match the active profile "
                     "(raster=%u service=%u timers=%u dma_src=%u)\n",
                     unsigned(sec[BS_RASTER].present), unsigned(sec[BS_SOURCE_GPU].present),
                     unsigned(sec[BS_SOURCE_TIMERS].present), unsigned(sec[BS_SOURCE_DMA].present));
        return refuse("comparison-profile sections do not match this run");
    }
    // Ascending ids matter: the cycle count, id 6, has passed its own check before the later
    // sections that are compared with it.
    for (uint32_t id = 1; id < BS_ID_LIMIT; ++id) {
        if (!sec[id].present) continue;
        // Wipes the field name left by an earlier check, which would otherwise turn up in this
        // section's message.
        psx_snapshot_refusal_clear();
        if (content_ok(id, sec[id], sec)) continue;
        const char* field = psx_snapshot_refused_field();
        if (!*field) return refuse_section(id, "content check failed");
        char what[160];
        std::snprintf(what, sizeof what, "content check failed: %s out of range", field);
        return refuse_section(id, what);
    }
    // The route cursor: needed by a route run (its route would otherwise
    // stand somewhere else than the machine), ignored by a run without one.
    const bool route_run = route_cursor_bytes() != 0;
    if (route_run) {
        const View& rc = sec[BS_ROUTE_CURSOR];
        if (!rc.present) return refuse_section(BS_ROUTE_CURSOR, "missing (the state was not saved by a route run)");
        if (!s_route_cursor->validate(rc.data, rc.size)) {
            char what[160];
            std::snprintf(what, sizeof what, "refused: %s", s_route_cursor->refusal());
            return refuse_section(BS_ROUTE_CURSOR, what);
        }
    }
    // Dirty-page words: as many as both sides have.
    const View& bm = sec[BS_DIRTY_BITMAP];
    // With 64 words in the state and 16 in this run, the first 16 are used. They are decoded
    // before the apply stage because the setter takes native 32-bit words.
    const uint32_t words = std::min<uint32_t>(uint32_t(bm.size / 4), dirty_ram_get_bitmap_word_count());
    std::vector<uint32_t> bitmap(words);
    for (uint32_t i = 0; i < words; ++i) bitmap[i] = psx_le::get32(bm.data + 4 * i);
    // The last step that can refuse while the machine is still untouched, so anything in the
    // decoder's restore that may fail belongs here.
    if (!mdec_snapshot_prepare(sec[BS_MDEC].data, sec[BS_MDEC].size))
        return refuse_section(BS_MDEC, "cannot be prepared");

    // Every check passed: apply.
    double ram_ms = 0, vram_ms = 0, spuram_ms = 0;
    // These two values are held back and set after the loop, so that restoring the other sections
    // cannot overwrite them.
    uint32_t held_vblank = 0;
    bool held_started = false;
    for (uint32_t id : kApplyOrder) {
        const View& v = sec[id];
        if (!v.present) continue;
        const uint8_t* d = v.data;
        const size_t n = v.size;
        switch (id) {
        case BS_CPU:
            psx_cpu_wire_read(cpu, d, n);
            gte_precision_timeline_invalidate();
            break;
        case BS_CHECKPOINT: dirty_ram_checkpoint_read(d, n); break;
        case BS_RAM: {
            const auto t0 = std::chrono::steady_clock::now();
            // A plain copy goes past the normal write path, so the low-RAM shadow and the kernel
            // guard have to be told of the change here. The overlay watch is told after the loop.
            std::memcpy(memory_get_ram_ptr(), d, n);
            memory_sync_low_ram_shadow(0, 16);
            psx_kernel_bless_note_range(0, uint32_t(n));
            ram_ms += ms_since(t0);
            break;
        }
        case BS_SCHEDULER: psx_scheduler_snapshot_read(cpu, d, n); break;
        case BS_GAME_STARTED: held_started = d[0] != 0; break;
        case BS_MEMORY_CONTROL: memory_control_snapshot_read(d, n); break;
        case BS_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), d, n); break;
        case BS_MOD_MEMORY: psx_mod_memory_snapshot_read(d, n); break;
        case BS_IRQ:
            i_stat = psx_le::get32(d);
            i_mask = psx_le::get32(d + 4);
            held_vblank = n >= 12 ? psx_le::get32(d + 8) : 0;
            break;
        case BS_TIMERS: {
            uint16_t counters[3], targets[3];
            uint32_t modes[3], lines[3], fracs[3];
            for (int i = 0; i < 3; ++i) {
                counters[i] = get16(d + 2 * i);
                modes[i] = psx_le::get32(d + 6 + 4 * i);
                targets[i] = get16(d + 18 + 2 * i);
                lines[i] = psx_le::get32(d + 24 + 4 * i);
                fracs[i] = psx_le::get32(d + 36 + 4 * i);
            }
            timers_set_snapshot(counters, modes, targets, lines, fracs);
            break;
        }
        case BS_CYCLES:
            // Whole cycles only. The fraction left by the old run is dropped; the clock-scale
            // section, when present, is applied after this.
            psx_cycle_count = psx_le::get64(d);
            g_psx_gcs_frac = 0;
            break;
        case BS_CLOCK_SCALE: psx_guest_cycle_scale_restore(d); break;
        case BS_GPU: gpu_snapshot_read(d, uint32_t(n)); break;
        case BS_VRAM: {
            const auto t0 = std::chrono::steady_clock::now();
            // The same even-address rule as in vram_payload: an odd source goes through an aligned
            // copy.
            if (reinterpret_cast<uintptr_t>(d) & 1u) {
                std::vector<uint16_t> tmp(kVramBytes / 2);
                std::memcpy(tmp.data(), d, kVramBytes);
                gr_vram_transfer_in(0, 0, 1024, 512, tmp.data());
            } else {
                gr_vram_transfer_in(0, 0, 1024, 512, reinterpret_cast<const uint16_t*>(d));
            }
            // The loaded picture becomes the mirror and the marks are cleared, so the next raw
            // save copies just the rows changed since this load. Without tracking the mirror no
            // longer matches VRAM and must count as invalid.
            if (gpu_vram_dirty_tracking() && ensure_mirror()) {
                std::memcpy(s_mirror, d, kVramBytes);
                s_mirror_valid = true;
                gpu_vram_dirty_clear();
            } else {
                s_mirror_valid = false;
            }
            vram_ms += ms_since(t0);
            break;
        }
        case BS_SPU: spu_snapshot_read(d, uint32_t(n)); break;
        case BS_SPU_CD: spu_cd_snapshot_read(d, uint32_t(n)); break;
        case BS_SPU_RAM: {
            const auto t0 = std::chrono::steady_clock::now();
            std::memcpy(spu_get_ram_ptr(), d, n);
            spuram_ms += ms_since(t0);
            break;
        }
        case BS_CDROM: cdrom_snapshot_read(d, n); break;
        case BS_DMA: dma_snapshot_read(d, n); break;
        case BS_SIO: sio_snapshot_read(d, n); break;
        case BS_MDEC: mdec_snapshot_read(d, n); break;
        case BS_ICACHE: psx_icache_snapshot_read(d, n); break;
        case BS_DIRTY_BITMAP: dirty_ram_set_bitmap_words(bitmap.data(), words); break;
        case BS_IRQ_TIMING: interrupts_timing_wire_read(d, n); break;
        // Each half is read under the same condition that wrote it, so zeros saved for a model
        // that was off are not restored into one.
        case BS_RASTER:
            if (interrupts_raster_comparison_active()) interrupts_raster_wire_read(d, interrupts_raster_wire_bytes());
            if (source_gpu_runtime_active())
                source_gpu_raster_wire_read(d + kGpuRasterAt, kRasterSectionBytes - kGpuRasterAt);
            break;
        case BS_SOURCE_GPU: source_gpu_service_wire_read(d, uint32_t(n)); break;
        case BS_SOURCE_TIMERS: timers_source_wire_read(d, n); break;
        case BS_SOURCE_DMA: dma_src_wire_read(d, n); break;
        default: break;
        }
    }
    interrupts_note_state_load(raster_active() ? 1 : 0);
    if (sec[BS_IRQ].present) interrupts_set_cycles_since_vblank(held_vblank);
    overlay_watch_invalidate_after_ram_restore();
    // Must come before the next line, which changes the very flag tested here. The game's pc table
    // is loaded just when the state is in the game and this run has not yet got there.
    if (held_started && !fntrace_is_game_started()) dirty_ram_pc_table_game_load();
    fntrace_restore_game_started(held_started ? 1 : 0);
    // Comes after the machine's own sections, so that mods restore on top of a complete machine.
    if (sec[BS_MOD_SNAPSHOT].present) psx_mod_snapshot_read(sec[BS_MOD_SNAPSHOT].data, sec[BS_MOD_SNAPSHOT].size);

    // The caller's say on the restored pc comes after everything above was applied. A refusal here
    // returns false with the machine already holding the loaded state, unlike the earlier
    // refusals, which leave it as it was.
    if (accept && !accept(cpu->pc)) {
        std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
        set_error("restored resume pc 0x%08X cannot resume", cpu->pc);
        reject_generic();
        return false;
    }
    // A failure here is logged and the load still counts as done, because the machine itself is
    // already restored.
    if (route_run && !s_route_cursor->read(sec[BS_ROUTE_CURSOR].data, sec[BS_ROUTE_CURSOR].size))
        std::fprintf(stderr, "boot_state: the route cursor could not be put back (its receipts log)\n");
    // The quiet variant skips this notice to the mods and is otherwise the same load.
    if (!quiet) psx_mod_snapshot_notify_loaded(data, length);
    ++g_psx_device_gen;
    const double total = ms_since(start);
    // The read time is printed as a fixed 0.0, as the buffer was filled before this function's
    // clock started. The remainder is held at zero or above.
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, ram_ms, vram_ms, spuram_ms,
                 std::max(0.0, total - inflate_ms - ram_ms - vram_ms - spuram_ms), total, length);
    return true;
}

// Reads a whole file of 36 bytes to 64 MiB; 0 on failure with `why` set.
// Only a regular file is opened (the open never waits): a FIFO or a device
// put in a slot file's place cannot hold the run up, even when it came after
// the file was looked at.
bool read_file(const char* path, std::vector<uint8_t>* out, long* size_out, psx_file::Outcome* kind = nullptr) {
    // The outcome is passed on even when opening fails, which lets boot_state_load_checked tell a
    // missing file from one that may not be opened. `size_out` is written once the file is open.
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(path, BOOT_STATE_MAX_BYTES, got);
    if (kind) *kind = got;
    if (!f) return false;
    // Stays -1 when seeking fails, and -1 is below the header size, so the test that follows
    // covers that case too.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    *size_out = size;
    if (size < long(sizeof(BootStateHeader)) || size > long(BOOT_STATE_MAX_BYTES) ||
        std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    out->resize(size_t(size));
    const bool ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    std::fclose(f);
    return ok;
}

}  // namespace

extern "C" {

// Accepts any id, because the messages also name sections that a damaged file made up. The two ids
// outside the table are handled first.
const char* boot_state_section_name(uint32_t id) {
    if (id == BS_SECTION_DIGESTS) return "section_digests";
    if (id == BS_ROUTE_CURSOR) return "route_cursor";
    return id < BS_ID_LIMIT ? kNames[id] : "unknown";
}
const char* boot_state_last_error(void) { return s_error; }

// Null takes the run back to having no route. The table is not copied, so it must stay in place
// while it is set.
void boot_state_set_route_cursor_ops(const BootStateRouteCursorOps* ops) { s_route_cursor = ops; }

// Decides whether the raster section exists, for saving and loading alike. The conditional
// operator binds last, so the result is 1 when either model is on.
int boot_state_raster_section_active(void) {
    return interrupts_raster_comparison_active() || source_gpu_runtime_active() ? 1 : 0;
}

// 1 when a model is running whose timing must go on exactly as saved. This list is wider than the
// raster test: field comparison, timers, DMA and the drive's behaviour models count as well.
int boot_state_load_keeps_schedule(void) {
    const bool reference = raster_active() || interrupts_field_comparison_active() || timers_source_active() ||
                           dma_src_active();
    return reference || cdrom_behaviour_models_active() ? 1 : 0;
}

void boot_state_arm_load_boost(void) {
    // A plain run's loads all arm the boost. A comparison run's state must go
    // on exactly as the run that saved it went on, and the boost caps a
    // pending second answer or sector wait at a few thousand cycles: a TAS
    // state taken while the boot ROM waited for its Pause went on half a
    // million cycles early and no longer ended as the unbroken run. There
    // the drive keeps its own schedule.
    if (!boot_state_load_keeps_schedule()) cdrom_accelerate_after_savestate();
}

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_incremental; }
// Makes the next raw save copy all of VRAM, whatever the dirty marks say. The mirror's memory is
// kept.
void boot_state_vram_mirror_reset(void) {
    s_mirror_valid = false;
    s_last_dirty_rows = 512;
    s_last_incremental = 0;
}

// On success the caller owns the buffer and releases it with free(). On failure the outputs are
// null and 0, since they are cleared before anything else is looked at.
bool boot_state_save_buffer(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* length) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    if (!out || !length) return false;
    Out o;
    // Starting at 2 MiB spares the doublings from 256 KiB, each of which may copy everything
    // written so far.
    if (!o.reserve(2u << 20, 0) || !save_into(cpu, bios, entry, &o, false)) {
        std::free(o.data);
        return false;
    }
    *out = o.data;
    *length = o.length;
    return true;
}

// Ownership is as for boot_state_save_buffer. Nothing is reserved here because save_into makes one
// allocation of the full size.
bool boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* length) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    if (!out || !length) return false;
    Out o;
    if (!save_into(cpu, bios, entry, &o, true)) {
        std::free(o.data);
        return false;
    }
    *out = o.data;
    *length = o.length;
    return true;
}

bool boot_state_capture_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** buffer, size_t* capacity,
                            size_t* length) {
    if (length) *length = 0;
    // Buffer and capacity must be both empty or both set; a capacity without memory would make
    // reserve() skip its allocation. The memory has to come from malloc or from an earlier call,
    // as it may be reallocated.
    if (!buffer || !capacity || !length || (*buffer == nullptr) != (*capacity == 0)) return false;
    Out o;
    o.data = *buffer;
    o.capacity = *capacity;
    // The buffer is handed back even when the save failed, because it may have moved or grown on
    // the way, and the caller's old pointer would then be stale. A length of 0 marks the failure,
    // and the memory can serve the next capture.
    const bool ok = save_into(cpu, bios, entry, &o, true);
    *buffer = o.data;
    *capacity = o.capacity;
    *length = ok ? o.length : 0;
    return ok;
}

bool boot_state_write_file_atomic(const char* path, const uint8_t* data, size_t length) {
    // Null data is accepted with a length of 0, which writes an empty file.
    if (!path || !*path || (!data && length)) return false;
    return FennrelV4::replace_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(data), length), static_cast<std::string*>(nullptr));
}

bool boot_state_save(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path) {
    s_error[0] = '\0';
    // Keeps 11 characters of room within 1023, so the longest path accepted has 1012 characters.
    if (!path || std::strlen(path) + 11 > 1023) {
        set_error("%s", "the file's path is too long");
        return false;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!boot_state_save_buffer(cpu, bios, entry, &data, &length)) {
        set_error("%s", "the machine's state could not be put together");
        return false;
    }
    // The write's own words (a full disk, a folder that takes no files) are
    // kept for the caller's message.
    std::string error;
    const bool ok = FennrelV4::replace_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(data), length), &error);
    // The buffer is released before the result is looked at, so both outcomes free it.
    std::free(data);
    if (!ok) set_error("%s", error.empty() ? "the file could not be written" : error.c_str());
    return ok;
}

bool boot_state_replace_file(const char* from, const char* to) {
    // A POSIX rename replaces an existing target in one step, but both paths must lie on the same
    // file system.
    return from && to && std::rename(from, to) == 0;
}

// Compares the header with this run and collects the differences in `reason`, parted by commas,
// which may be null. It goes on after most mismatches so that one message lists them all; a buffer
// of the wrong size or a foreign layout cookie ends it at once.
bool boot_state_check_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, char* reason,
                             size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    size_t used = 0;
    bool failed = false;
    auto note = [&](const char* fmt, auto... args) {
        failed = true;
        char part[96];
        std::snprintf(part, sizeof part, fmt, args...);
        if (!reason || !reason_size) return;
        // Counts one byte for the comma, except on the first entry, and one for the terminator. A
        // part that does not fit is left out whole: with 11 characters used in a 20-byte buffer, 7
        // more fit and 8 do not. The failure is recorded either way.
        const size_t n = std::strlen(part) + (used ? 1 : 0);
        if (used + n + 1 > reason_size) return;
        if (used) reason[used++] = ',';
        std::memcpy(reason + used, part, std::strlen(part) + 1);
        used += std::strlen(part);
    };
    if (!data || length < sizeof(BootStateHeader)) {
        note("%s", "missing_or_truncated");
        return false;
    }
    if (length > BOOT_STATE_MAX_BYTES) {
        note("%s", "too_large");
        return false;
    }
    uint32_t h[9];
    for (int i = 0; i < 9; ++i) h[i] = psx_le::get32(data + 4 * i);
    if (h[0] != BOOT_STATE_MAGIC) note("magic=%08X(want %08X)", h[0], unsigned(BOOT_STATE_MAGIC));
    // Built without the mod part, so when everything else agrees the XOR with the stored cookie
    // leaves exactly the mod part of the saving run, which the mod code then judges.
    const uint32_t mine = layout_cookie(false);
    if (!psx_mod_snapshot_layout_cookie_matches(mine ^ h[8])) {
        const uint32_t full = layout_cookie(true);
        // When the RAM-size bits are all that differ, the saved run had the other size: a 2 MiB
        // run reports 8 MiB against its own 2. Any other difference gets the general message.
        if ((full ^ h[8]) == BOOT_STATE_COOKIE_RAM8) {
            const unsigned have = memory_get_ram_bytes() >> 20;
            note("main_ram=%uMiB(want %uMiB)", have == 8 ? 2u : 8u, have);
        } else {
            note("%s", "enhancement_memory_layout_or_execution_profile_or_host_provider");
        }
        return false;
    }
    if (h[1] != BOOT_STATE_VERSION && h[1] != BOOT_STATE_VERSION_MOD)
        note("version=%u(want %u..%u)", h[1], unsigned(BOOT_STATE_VERSION), unsigned(BOOT_STATE_VERSION_MOD));
    if (h[2] != bios) note("bios=%08X(want %08X)", h[2], bios);
    if (h[3] != entry) note("entry=%08X(want %08X)", h[3], entry);
    if (h[4] != BOOT_STATE_CODEGEN_HASH) note("codegen_hash=%08X(want %08X)", h[4], unsigned(BOOT_STATE_CODEGEN_HASH));
    if (h[5] != BOOT_STATE_ABI_TAG) note("abi_tag=%d(want %d)", int(h[5]), int(BOOT_STATE_ABI_TAG));
    if (h[6] != BOOT_STATE_CODEGEN_VER) note("codegen_ver=%u(want %u)", h[6], unsigned(BOOT_STATE_CODEGEN_VER));
    return !failed;
}

// Walks to the first CPU section and inflates nothing else. The magic, the header fields and the
// checksums are not looked at here, so a caller that needs them must run boot_state_check_buffer
// as well.
bool boot_state_peek_cpu_pc_buffer(const uint8_t* data, size_t length, uint32_t* pc) {
    if (!data || length < sizeof(BootStateHeader) || length > BOOT_STATE_MAX_BYTES) return false;
    const uint32_t count = psx_le::get32(data + 28);
    size_t off = sizeof(BootStateHeader);
    for (uint32_t i = 0; i < count; ++i) {
        if (length - off < sizeof(BootStateSectionHeader)) return false;
        const uint32_t id = psx_le::get32(data + off);
        const uint32_t enc = psx_le::get32(data + off + 4);
        const uint64_t len = psx_le::get64(data + off + 8);
        off += sizeof(BootStateSectionHeader);
        if (len > BOOT_STATE_MAX_BYTES || len > length - off) return false;
        const uint8_t* b = data + off;
        off += size_t(len);
        if (id != BS_CPU) continue;
        uint8_t wire[PSX_CPU_WIRE_BYTES];
        if (enc == 0) {
            if (len != PSX_CPU_WIRE_BYTES) return false;
            std::memcpy(wire, b, sizeof wire);
        } else if (enc == 1) {
            // The stated length must equal the wire size before inflating, because the target is a
            // fixed array on the stack.
            if (len < 4 || psx_le::get32(b) != PSX_CPU_WIRE_BYTES) return false;
            uLongf got = sizeof wire;
            if (uncompress(wire, &got, b + 4, uLong(len - 4)) != Z_OK || got != sizeof wire) return false;
        } else {
            return false;
        }
        // The pc lies at byte 128 of the CPU record. It is the checkpoint pc stored at save time,
        // which may differ from the pc the CPU held then.
        if (pc) *pc = psx_le::get32(wire + 128);
        return true;
    }
    return false;
}

bool boot_state_peek_cpu_pc(const char* path, uint32_t* pc) {
    std::vector<uint8_t> bytes;
    long size = 0;
    return read_file(path, &bytes, &size) && boot_state_peek_cpu_pc_buffer(bytes.data(), bytes.size(), pc);
}

int boot_state_file_check(const char* path, uint32_t bios, uint32_t entry, uint32_t* pc, char* reason,
                          size_t reason_size) {
    // Returns 0 so that each failed test can end with `return why(...)`, the result for a file
    // that exists but cannot be used.
    auto why = [&](const char* fmt, auto... args) {
        if (reason && reason_size) std::snprintf(reason, reason_size, fmt, args...);
        return 0;
    };
    // The result is -1 for no file, 0 for an unusable one with the reason filled in, and 1 for one
    // that passed. A 1 covers the header, the section layout and the CPU section; digests and the
    // other contents are first checked by a load. `pc` is written for a 1 alone.
    if (reason && reason_size) reason[0] = '\0';
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) {
        // A missing file or folder on the path is an ordinary empty slot and gives no reason.
        // Other errors, such as denied access, mean that something is there.
        if (!path || errno == ENOENT || errno == ENOTDIR) return -1;
        return why("the file cannot be read (%s)", std::strerror(errno));
    }
    // Only a regular file is opened: a folder has no state in it, and a
    // named pipe or a device would hold the run up.
    if (S_ISDIR(st.st_mode)) return why("%s", "a folder stands where the file should be");
    if (!S_ISREG(st.st_mode)) return why("%s", "it is not a regular file");
    if (st.st_size == 0) return why("%s", "the file is empty");
    if (st.st_size < off_t(sizeof(BootStateHeader)))
        return why("the file is cut short (%lld bytes)", (long long)st.st_size);
    if (st.st_size > off_t(BOOT_STATE_MAX_BYTES)) return why("the file is too large (%lld bytes)", (long long)st.st_size);
    std::vector<uint8_t> bytes;
    long size = 0;
    // The file may have changed since stat, so the read applies its own tests of kind and size.
    if (!read_file(path, &bytes, &size)) return why("%s", "the file cannot be read");
    const uint8_t* data = bytes.data();
    const size_t length = bytes.size();
    if (psx_le::get32(data) != BOOT_STATE_MAGIC)
        return why("it is not a save state (magic=%08X, want %08X)", psx_le::get32(data), unsigned(BOOT_STATE_MAGIC));
    char header[256];
    if (!boot_state_check_buffer(data, length, bios, entry, header, sizeof header))
        return why("its header does not fit this run (%s)", header);
    const uint32_t count = psx_le::get32(data + 28);
    if (count < 1 || count > BOOT_STATE_MAX_SECTIONS) return why("its section count %u is out of range", count);
    size_t off = sizeof(BootStateHeader);
    bool cpu_seen = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - off < sizeof(BootStateSectionHeader))
            return why("the file is cut short (%zu bytes, section %u of %u missing)", length, i + 1, count);
        const uint32_t id = psx_le::get32(data + off);
        const uint32_t enc = psx_le::get32(data + off + 4);
        const uint64_t len = psx_le::get64(data + off + 8);
        off += sizeof(BootStateSectionHeader);
        const char* name = boot_state_section_name(id);
        if (enc > 1) return why("section %u (%s) is damaged (encoding %u)", id, name, enc);
        if (len > length - off)
            return why("the file is cut short (%zu bytes, section %u (%s) runs past its end)", length, id, name);
        cpu_seen = cpu_seen || id == BS_CPU;
        off += size_t(len);
    }
    if (!cpu_seen) return why("%s", "it has no CPU section");
    uint32_t saved = 0;
    if (!boot_state_peek_cpu_pc_buffer(data, length, &saved)) return why("%s", "section 1 (cpu) is damaged");
    // Reached after every test has passed, so a caller's value stays as it was on any failure.
    if (pc) *pc = saved;
    return 1;
}

bool boot_state_load_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu) {
    // No acceptance test, and the mods are told of the load.
    return load_impl(data, length, bios, entry, cpu, nullptr, false);
}

bool boot_state_load_buffer_checked(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry,
                                    CPUState* cpu, BootStateAcceptFn accept) {
    return load_impl(data, length, bios, entry, cpu, accept, false);
}

bool boot_state_load_buffer_quiet(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry,
                                  CPUState* cpu) {
    return load_impl(data, length, bios, entry, cpu, nullptr, true);
}

bool boot_state_load_checked(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu,
                             BootStateAcceptFn accept) {
    std::vector<uint8_t> bytes;
    long size = 0;
    psx_file::Outcome kind;
    const bool read = read_file(path, &bytes, &size, &kind);
    // Three failures are told apart: no such file, a file that was refused on opening, and one
    // whose size or read did not work out. The kind is looked at before the size, which is
    // meaningful only once the file was opened.
    if (kind.refusal == psx_file::Refusal::missing) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        set_error("missing %s", path ? path : "(null)");
        return false;
    }
    if (!kind.ok()) {
        std::fprintf(stderr, "boot_state: reject — %s is not read (%s)\n", path, kind.reason().c_str());
        set_error("%s is not read (%s)", path, kind.reason().c_str());
        return false;
    }
    if (!read) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        set_error("bad size %ld for %s", size, path);
        return false;
    }
    return load_impl(bytes.data(), bytes.size(), bios, entry, cpu, accept, false);
}

bool boot_state_load(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu) {
    return boot_state_load_checked(path, bios, entry, cpu, nullptr);
}

void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry) {
    // A null or empty path disarms a pending capture and leaves the stored values alone.
    if (!path || !*path) {
        s_capture_armed = false;
        return;
    }
    // The path is copied, so the caller's string need not last until the trigger.
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path);
    s_capture_bios = bios;
    s_capture_entry = entry;
    s_capture_armed = true;
}

void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_capture_armed || !cpu) return;
    // Disarmed before saving, so later triggers do nothing, and a save that fails is reported once
    // and not tried again until the capture is set anew.
    s_capture_armed = false;
    if (!boot_state_save(cpu, s_capture_bios, s_capture_entry, s_capture_path))
        std::fprintf(stderr, "boot_state: boot snapshot to %s failed\n", s_capture_path);
}

}  // extern "C"
