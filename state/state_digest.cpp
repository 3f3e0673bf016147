/*
 * Fingerprints the machine with CRC-32, one part at a time, and folds the parts into larger
 * digests. Device parts take one path: the device's snapshot writer fills a reused static buffer,
 * which is hashed before another payload can overwrite it; SPU, MDEC and DMA share one such
 * buffer. CPU, timing, timers, RAM and the dirty bitmap go straight into the core digest. The
 * order in which values are fed is part of each result, so changing it makes digests incomparable
 * with those taken before.
 */
#include "state/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/icache.h"
#include "core/dma/dma.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "gpu/renderer_front.h"
#include "gpu/gpu_device.h"
#include "core/checksums.h"
#include "input/sio.h"
#include "media/cdrom/cdrom.h"
#include "media/mdec/mdec.h"
#include "media/spu/spu.h"
#include "mods/mod_snapshot.h"

namespace {

// One reused scratch per payload kind, so repeated digests allocate nothing.
enum Scratch { SCR_CDROM, SCR_GPU, SCR_SIO, SCR_SIO2, SCR_SHARED, SCR_COUNT };
std::vector<uint8_t>& scratch(int which) {
    static std::vector<uint8_t> s[SCR_COUNT];
    return s[which];
}

// `r` holds the running, uninverted register; done() inverts a copy, so reading the result does
// not disturb it.
struct Crc {
    uint32_t r = 0xFFFFFFFFu;
    void add(const void* p, size_t n) { r = crc32_update(r, p, n); }
    // Feeds the low byte first whatever the host's byte order: 0x12345678 goes in as 78 56 34 12.
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        add(b, 4);
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    uint32_t done() const { return ~r; }
};

// The payload of a device written into its scratch; null when empty.
template <typename Write>
const uint8_t* payload(int which, uint32_t size, Write write) {
    if (size == 0) return nullptr;
    std::vector<uint8_t>& buf = scratch(which);
    // The buffer only grows, so it may be longer than this payload, and callers hash `size` bytes,
    // not buf.size(). The writer has to fill all of them, or bytes of an earlier payload would be
    // hashed.
    if (buf.size() < size) buf.resize(size);
    write(buf.data());
    return buf.data();
}

// A part with no payload gives 0.
uint32_t crc_of(const uint8_t* p, size_t n) { return p ? crc32_compute(p, n) : 0; }

// The setting is read once a process; -1 means not yet read. Both sides of a comparison need the
// same choice, as it changes the SPU digest and those built on it.
bool spu_regs_only() {
    static int decided = -1;
    if (decided < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        decided = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (decided)
            std::fprintf(stderr, "fennrel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
    }
    return decided == 1;
}

// A braced list is evaluated from left to right, so the digests named in a call run one after
// another, and each is a plain number before the next one reuses a buffer.
uint32_t combine(std::initializer_list<uint32_t> parts) {
    Crc c;
    for (uint32_t p : parts) c.u32(p);
    return c.done();
}

const uint8_t* sio_payload(uint32_t* size) {
    *size = sio_snapshot_bytes();
    return payload(SCR_SIO, *size, [](uint8_t* b) { sio_snapshot_write(b); });
}

}  // namespace

extern "C" {

// A null `cpu` leaves that part 0 and the rest is still hashed. `out` may be null when only the
// core value is wanted.
uint32_t netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    NetplayCoreDigestParts p{};
    if (cpu) {
        Crc c;
        c.add(cpu->gpr, 128);
        c.u32(cpu->pc);
        c.u32(cpu->hi);
        c.u32(cpu->lo);
        // Of the system coprocessor only registers 12, 13 and 14 (status, cause and exception PC
        // on MIPS) take part; a difference in another one does not show here.
        c.u32(cpu->cop0[12]);
        c.u32(cpu->cop0[13]);
        c.u32(cpu->cop0[14]);
        for (uint32_t v : cpu->gte_data) c.u32(v);
        for (uint32_t v : cpu->gte_ctrl) c.u32(v);
        p.cpu = c.done();
    }
    {
        Crc c;
        // The cycle count takes part, so runs that agree in RAM and registers but not in time are
        // told apart in `timing`.
        c.u64(psx_cycle_count);
        c.u32(i_stat);
        c.u32(i_mask);
        c.u32(interrupts_get_cycles_since_vblank());
        for (uint32_t i = 0; i < 1024; ++i) c.u32(g_psx_icache_tv[i]);
        p.timing = c.done();
    }
    {
        uint16_t counters[3], targets[3];
        uint32_t modes[3], lines[3], fracs[3];
        timers_get_snapshot(counters, modes, targets, lines, fracs);
        Crc c;
        for (uint16_t v : counters) c.add(reinterpret_cast<const uint8_t*>(&v), 2);
        for (uint32_t v : modes) c.u32(v);
        for (uint16_t v : targets) c.add(reinterpret_cast<const uint8_t*>(&v), 2);
        for (uint32_t v : lines) c.u32(v);
        for (uint32_t v : fracs) c.u32(v);
        p.timers = c.done();
    }
    if (const uint8_t* ram = memory_get_ram_ptr()) {
        const uint32_t size = memory_get_ram_bytes();
        Crc c;
        // The first 16 bytes come from the low view when there is one and the rest from `ram`, so
        // no offset is hashed twice. The size must be at least 16, or size - 16 would wrap.
        const uint8_t* low = memory_low_ram_view();
        c.add(low ? low : ram, 16);
        c.add(ram + 16, size - 16);
        p.ram = c.done();
    }
    {
        Crc c;
        const uint32_t n = dirty_ram_get_bitmap_word_count();
        for (uint32_t i = 0; i < n; ++i) c.u32(dirty_ram_get_bitmap_word(i));
        p.dirty = c.done();
    }
    Crc core;
    for (uint32_t v : {p.cpu, p.timing, p.timers, p.ram, p.dirty}) core.u32(v);
    // The mod digest is added only when there is one: the core covers 5 * 4 = 20 bytes without it
    // and 24 with it. Feeding a 0 instead would change the core digest of runs without mod state.
    if (psx_mod_netplay_has_state_digest()) {
        p.mod = psx_mod_netplay_state_digest();
        core.u32(p.mod);
    }
    p.core = core.done();
    if (out) *out = p;
    return p.core;
}

uint32_t netplay_core_digest(const CPUState* cpu) { return netplay_core_digest_parts(cpu, nullptr); }

// Unlike the core digest, a null `cpu` gives 0 for the whole.
uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    return combine({netplay_core_digest(cpu), netplay_cdrom_digest()});
}

uint32_t netplay_cdrom_digest(void) {
    const uint32_t n = cdrom_snapshot_bytes();
    return crc_of(payload(SCR_CDROM, n, [](uint8_t* b) { cdrom_snapshot_write(b); }), n);
}

uint32_t netplay_av_digest(void) {
    const uint32_t n = gpu_snapshot_bytes();
    Crc c;
    if (n) {
        uint8_t* b = const_cast<uint8_t*>(payload(SCR_GPU, n, [](uint8_t* p) { gpu_snapshot_write(p); }));
        // Is given the scratch copy, and has to run before the bytes are hashed to have an effect
        // on the digest.
        gpu_snapshot_mask_present_helpers(b, n);
        c.add(b, n);
    }
    // Has to come before VRAM is read: 1,024 by 512 pixels of 2 bytes, 1,048,576 bytes in all.
    gr_sync_cpu();
    if (const uint8_t* vram = gpu_get_vram()) c.add(vram, 1024 * 512 * 2);
    return c.done();
}

uint32_t netplay_spu_regs_digest(void) {
    const uint32_t n = spu_snapshot_bytes();
    return crc_of(payload(SCR_SHARED, n, [](uint8_t* b) { spu_snapshot_write(b); }), n);
}

uint32_t netplay_spu_digest(void) {
    Crc c;
    c.u32(netplay_spu_regs_digest());
    // With the RAM left out the result is still a CRC over the four bytes of the register digest,
    // not that digest itself.
    if (!spu_regs_only() && spu_get_ram_ptr()) c.add(spu_get_ram_ptr(), spu_get_ram_bytes());
    return c.done();
}

uint32_t netplay_mdec_digest(void) {
    const uint32_t n = mdec_snapshot_bytes();
    return crc_of(payload(SCR_SHARED, n, [](uint8_t* b) { mdec_snapshot_write(b); }), n);
}

uint32_t netplay_aux_digest(void) { return combine({netplay_spu_digest(), netplay_mdec_digest()}); }

uint32_t netplay_spad_digest(void) {
    const uint8_t* p = memory_get_scratchpad_ptr();
    return p ? crc32_compute(p, 1024) : 0;
}

uint32_t netplay_dma_digest(void) {
    const uint32_t n = dma_snapshot_bytes();
    return crc_of(payload(SCR_SHARED, n, [](uint8_t* b) { dma_snapshot_write(b); }), n);
}

uint32_t netplay_sio_digest(void) {
    uint32_t n = 0;
    const uint8_t* b = sio_payload(&n);
    if (!b) return 0;
    SioSectionEnds e{};
    sio_snapshot_section_ends(&e);
    // The ends are used only if they describe a payload of this very size and never fall;
    // otherwise the whole payload is hashed. With n = 100 and timing_end = 90, bytes 0 to 89 count
    // and the last 10 are left out.
    const bool described = e.section_size == n && e.registers_end <= e.pads_end && e.pads_end <= e.card_end &&
                           e.card_end <= e.timing_end && e.timing_end <= n;
    return crc32_compute(b, described ? e.timing_end : n);
}

uint32_t netplay_sio_digest_parts(NetplaySioDigestParts* out) {
    NetplaySioDigestParts p{};
    uint32_t n = 0;
    const uint8_t* b = sio_payload(&n);
    SioSectionEnds e{};
    sio_snapshot_section_ends(&e);
    // The rising order keeps the subtractions below from wrapping. When the test fails all parts
    // stay 0; there is no fallback to the whole payload here.
    if (b && e.section_size == n && e.registers_end <= e.pads_end && e.pads_end <= e.card_end &&
        e.card_end <= e.timing_end && e.timing_end <= n) {
        // With ends 20, 50, 80 and 90 and n = 100, registers are bytes 0 to 19, pads 20 to 49,
        // cards 50 to 79, pacing 80 to 89 and the tail 90 to 99.
        p.registers = crc32_compute(b, e.registers_end);
        p.pads = crc32_compute(b + e.registers_end, e.pads_end - e.registers_end);
        p.cards = crc32_compute(b + e.pads_end, e.card_end - e.pads_end);
        p.pacing = crc32_compute(b + e.card_end, e.timing_end - e.card_end);
        p.tail = crc32_compute(b + e.timing_end, n - e.timing_end);
    }
    if (out) *out = p;
    return p.registers;
}

// Neither the core parts nor the GPU are in here, so equal values say nothing about them.
uint32_t netplay_baseline_ext_digest(void) {
    return combine({netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                    netplay_sio_digest()});
}

}  // extern "C"
