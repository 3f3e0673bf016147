// The three guards of a render pass: guest stores (kept only where the
// checkpoint can undo them), device reads (refused where a read would change
// an uncheckpointed device) and VRAM writes outside the pass rectangle
// (journaled and put back, or refused).
#include <cstdlib>
#include <cstring>

#include "core/bus/io_ports.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "present/renderpass/render_pass.h"
#include "present/renderpass/render_pass_internal.h"
#include "present/renderpass/render_pass.h"

namespace {

// Sorts the memory traffic of a render pass into what may happen and what may not. A store is
// decoded to RAM, scratchpad or an I/O register, and the answer is -1 when it was accepted or a
// class from 0 to 5 when it was not. For VRAM the policy call comes first: it clips the rectangle
// in place and answers 0 for nothing to save, 1 for save it, 2 for refuse. The clipped rectangle
// is what the journal's add expects, since add does no bounds check of its own. Rollback empties
// the journal but keeps its buffers for the next pass, until the free call releases them.
bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// Classes of register stores; -1 for the registers a pass forwards.
int register_class(uint32_t a, uint32_t value, uint32_t width) {
    // Addresses are compared in physical form, so a caller must strip the segment bits first; an
    // unstripped one falls through to class 5.
    if (a == 0x1F801814u) {
        const uint32_t cmd = value >> 24;
        // The command sits in the top byte, so a narrower store cannot carry it and is classed 4
        // whatever its value.
        return (width == 4 && (cmd == 0x04u || cmd == 0x10u)) ? -1 : 4;
    }
    if (a == 0x1F801810u) return width == 4 ? -1 : 4;
    // These forwarded ranges lie inside the class 3 range below and must be tested before it:
    // 0x1F8010A8 gives -1 here, while 0x1F8010B0 goes on to class 3.
    if (in(a, 0x1F801070u, 0x1F801077u) || in(a, 0x1F8010F0u, 0x1F8010F7u) || in(a, 0x1F8010A0u, 0x1F8010AFu) ||
        in(a, 0x1F8010E0u, 0x1F8010EFu))
        return -1;
    if (in(a, 0x1F801080u, 0x1F8010FFu)) return 3;
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) return 0;
    if (in(a, 0x1F801800u, 0x1F801803u)) return 1;
    if (in(a, 0x1F801100u, 0x1F80112Fu)) return 2;
    return 5;
}

uint64_t s_refused_reads = 0;

}  // namespace

extern "C" {

int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width) {
    return register_class(address, value, width);
}

int render_pass_store_to_target(const RenderPassStoreTarget* t, uint32_t address, uint32_t value, uint32_t width) {
    if (!t) return 5;
    if (address >= 0xC0000000u) return 5;
    // An isolated store counts as accepted but changes nothing, and this is decided before the
    // address is decoded, so register stores are swallowed too.
    if (t->isolated) return -1;
    uint32_t a = address;
    if ((a & 0x1F800000u) == 0) a &= t->ram_size + 0x7FFFFFu;
    a &= 0x1FFFFFFFu;
    if (a < t->ram_size) {
        // Bytes go out lowest first, as on the little-endian guest, and a store that straddles the
        // end of RAM loses its tail instead of wrapping: 4 bytes at ram_size - 2 write two.
        for (uint32_t k = 0; k < width && a + k < t->ram_size; ++k) t->ram[a + k] = uint8_t(value >> (8 * k));
        return -1;
    }
    if (a < 0x1F800000u) return 5;
    if (a < 0x1F800000u + t->scratch_len) {
        const uint32_t off = a - 0x1F800000u;
        for (uint32_t k = 0; k < width && off + k < t->scratch_len; ++k) t->scratch[off + k] = uint8_t(value >> (8 * k));
        return -1;
    }
    if (a < 0x1F801000u || a > 0x1F803FFFu) return 5;
    const int c = register_class(a, value, width);
    // Only forwarded registers reach the device; for the other classes the caller gets the number
    // and nothing has been written.
    if (c < 0 && t->io_write) t->io_write(a, value, width);
    return c;
}

int render_pass_store_to(RenderPassContext* context, uint32_t address, uint32_t value, uint32_t width) {
    // A context is read as a RenderPassStoreTarget, so it must point to an object with that
    // layout. Without one the live machine is the target.
    if (context) return render_pass_store_to_target(reinterpret_cast<const RenderPassStoreTarget*>(context), address,
                                                    value, width);
    RenderPassStoreTarget t{};
    t.ram = memory_get_ram_ptr();
    t.ram_size = memory_get_ram_bytes();
    t.scratch = memory_get_scratchpad_ptr();
    t.scratch_len = 1024;
    // Bit 16 of the status register isolates the cache, which concerns the CPU's own stores; DMA
    // and host stores still reach memory while it is set.
    t.isolated = (memory_get_sr() & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0;
    t.io_write = render_pass_mmio_write;
    return render_pass_store_to_target(&t, address, value, width);
}

int render_pass_mmio_read_allowed(uint32_t address, uint32_t width) {
    if (!g_psx_render_pass_active) return 1;
    // Dropping the segment bits makes mirrors compare equal: 0xBF801800 becomes 0x1F801800.
    const uint32_t a = address & 0x1FFFFFFFu;
    if (!(in(a, 0x1F801040u, 0x1F80105Fu) || in(a, 0x1F801800u, 0x1F801803u) || in(a, 0x1F801820u, 0x1F801827u) ||
          in(a, 0x1F801C00u, 0x1F801FFFu)))
        return 1;
    // Counted before the refusal, because that call may leave the pass without coming back here.
    ++s_refused_reads;
    render_pass_refuse_device_read(a, width);  // does not return from inside a pass callback
    return 0;
}

uint64_t render_pass_refused_reads(void) { return s_refused_reads; }

int render_pass_vram_policy(const RenderPassJournal* j, int32_t px, int32_t py, int32_t pw, int32_t ph,
                            int32_t vram_w, int32_t vram_h, int journaling, int32_t* x, int32_t* y, int32_t* w,
                            int32_t* h) {
    if (*w <= 0 || *h <= 0) return 0;
    // Clipping shortens the side by what lay outside: x = -8 with w = 32 becomes x = 0 with w =
    // 24.
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > vram_w) *w = vram_w - *x;
    if (*y + *h > vram_h) *h = vram_h - *y;
    if (*w <= 0 || *h <= 0) return 0;
    // Writes wholly inside the pass rectangle need no copy. One that sticks out by a single pixel
    // is treated as outside with its full clipped area.
    if (*x >= px && *y >= py && *x + *w <= px + pw && *y + *h <= py + ph) return 0;
    if (!journaling) return 2;
    const int32_t n = j ? j->count : 0;
    if (n == 0) return 1;
    // An area already saved covers later writes within it. Only containment in a single area
    // counts, so a write spread over two saved areas is saved again.
    for (int32_t i = 0; i < n; ++i)
        if (*x >= j->x[i] && *y >= j->y[i] && *x + *w <= j->x[i] + j->w[i] && *y + *h <= j->y[i] + j->h[i]) return 0;
    if (n >= RENDER_PASS_JOURNAL_AREAS) return 2;
    if (n == RENDER_PASS_JOURNAL_AREAS - 1) {
        // The last area takes everything, so nothing after it needs one.
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                            int32_t w, int32_t h) {
    if (!j || !vram || w <= 0 || h <= 0 || j->count >= RENDER_PASS_JOURNAL_AREAS) return -1;
    const int32_t i = j->count;
    const uint64_t need = uint64_t(w) * uint64_t(h);
    // Capacity is counted in pixels, not bytes, and a buffer only grows. If realloc fails, the old
    // buffer and its capacity stay valid and the count is unchanged.
    if (j->capacities[i] < need) {
        auto* grown = static_cast<uint16_t*>(std::realloc(j->buffers[i], need * sizeof(uint16_t)));
        if (!grown) return -1;
        j->buffers[i] = grown;
        j->capacities[i] = need;
    }
    // Rows are packed without the VRAM stride, so rollback must use the saved width as the row
    // length.
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(j->buffers[i] + size_t(r) * size_t(w), vram + size_t(y + r) * size_t(stride) + size_t(x),
                    size_t(w) * sizeof(uint16_t));
    j->x[i] = x;
    j->y[i] = y;
    j->w[i] = w;
    j->h[i] = h;
    j->count = i + 1;
    return i;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int32_t stride) {
    if (!j) return;
    // Newest first: where areas overlap, the oldest copy is the state before the pass.
    for (int32_t i = j->count - 1; i >= 0; --i) {
        if (!vram) continue;
        for (int32_t r = 0; r < j->h[i]; ++r)
            std::memcpy(vram + size_t(j->y[i] + r) * size_t(stride) + size_t(j->x[i]),
                        j->buffers[i] + size_t(r) * size_t(j->w[i]), size_t(j->w[i]) * sizeof(uint16_t));
    }
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
    if (!j) return;
    // Goes over all slots rather than up to count, since a rolled-back journal has a count of 0
    // and still owns its buffers.
    for (int32_t i = 0; i < RENDER_PASS_JOURNAL_AREAS; ++i) {
        std::free(j->buffers[i]);
        j->buffers[i] = nullptr;
        j->capacities[i] = 0;
    }
    j->count = 0;
}

}  // extern "C"
