/*
 * Hands out guest memory from two arenas, lets a render pass write to them and be undone, and
 * packs their contents into a snapshot section. Allocation moves the used lengths up and a session
 * reset returns them to zero; those lengths decide which addresses resolve, what is hashed and
 * what a snapshot holds. During a pass, render_pass_store and psx_mod_memory_snapshot_read save
 * each arena page before changing it, and rollback copies the saved pages back. Rollback has to
 * come before the next pass, because a page still marked as saved is not saved again.
 */
#include "core/bus/mod_memory.h"

#include <cstdlib>
#include <cstring>

#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/le_bytes.h"
#include "core/hooks.h"

using psx_le::get32;
using psx_le::put32;

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kModPages = PSX_MOD_MEMORY_BYTES / kPage;      // journal bits 0..255
constexpr uint32_t kGpuDmaPages = PSX_MOD_GPU_DMA_BYTES / kPage;  // bits 256..2303
constexpr uint32_t kSectionVersion = 1;

// Bump allocation in an arena of `capacity` bytes; the new range is zeroed.
uint32_t bump(uint8_t* arena, uint32_t& used, uint32_t capacity, uint32_t length, uint32_t alignment) {
    // Refusals come before anything is touched, so a failed call leaves the arena and its used
    // length as they were.
    if (length == 0 || alignment > kPage) return UINT32_MAX;
    if (alignment <= 1) alignment = 1;
    if (alignment & (alignment - 1)) return UINT32_MAX;
    // The 64-bit sum cannot wrap: used 5 with alignment 16 gives (5 + 15) & ~15 = 16. Testing
    // offset against capacity first keeps the subtraction below from going under zero. Both guest
    // bases are multiples of 4096, so an aligned offset is also an aligned guest address.
    const uint64_t offset = (uint64_t(used) + alignment - 1) & ~uint64_t(alignment - 1);
    if (offset > capacity || capacity - offset < length) return UINT32_MAX;
    std::memset(arena + offset, 0, length);
    used = uint32_t(offset + length);
    return uint32_t(offset);
}

// The render-pass journal: arena pages as they were before the pass wrote them.
struct JournalEntry {
    // Points into the arena, not into the journal, so it stays valid when realloc moves the
    // entries.
    uint8_t* page;
    uint32_t bit;
    uint8_t bytes[kPage];
};
JournalEntry* s_journal = nullptr;
uint32_t s_journal_count = 0, s_journal_capacity = 0;
uint8_t s_journal_bits[(kModPages + kGpuDmaPages) / 8];

bool journal_bit(uint32_t bit) { return (s_journal_bits[bit >> 3] >> (bit & 7)) & 1u; }

// Journals the pages of [offset, offset + length) of an arena; false when
// the journal cannot grow (the rest of the range stays unjournaled).
bool journal_range(uint8_t* arena, uint32_t bit_base, uint32_t offset, uint32_t length) {
    // With offset 0 and length 0 the last-page sum below would wrap to 0xFFFFFFFF and run far past
    // the arena.
    if (length == 0) return true;
    for (uint32_t page = offset / kPage; page <= (offset + length - 1) / kPage; ++page) {
        const uint32_t bit = bit_base + page;
        // The first copy has to stand: a second would hold bytes the pass had already written.
        if (journal_bit(bit)) continue;
        if (s_journal_count == s_journal_capacity) {
            const uint32_t cap = s_journal_capacity ? s_journal_capacity * 2 : 64;
            auto* grown = static_cast<JournalEntry*>(std::realloc(s_journal, sizeof(JournalEntry) * cap));
            if (!grown) return false;
            s_journal = grown;
            s_journal_capacity = cap;
        }
        JournalEntry& e = s_journal[s_journal_count++];
        e.page = arena + page * kPage;
        e.bit = bit;
        std::memcpy(e.bytes, e.page, kPage);
        // Set only once the copy exists, so a page refused for lack of memory is tried again by a
        // later store.
        s_journal_bits[bit >> 3] |= uint8_t(1u << (bit & 7));
        ++g_render_pass_mod_pages;
    }
    return true;
}

// A page has at most one entry, so the order of copying back does not matter. The journal's buffer
// is kept for reuse; only the count and the page bits are cleared.
void rollback() {
    while (s_journal_count) {
        const JournalEntry& e = s_journal[--s_journal_count];
        std::memcpy(e.page, e.bytes, kPage);
    }
    std::memset(s_journal_bits, 0, sizeof s_journal_bits);
}

// An arena range of a guest address: the arena, its journal base and offset.
struct ArenaRange {
    uint8_t* arena;
    uint32_t bit_base;
    uint32_t offset;
};
// Dropping the top three address bits makes 0x9F000010 and 0x1F000010 the same byte. The whole
// access must lie in the used part: with 6 bytes used, a word at offset 4 fails because 4 + 4 > 6.
bool arena_range(uint32_t address, uint32_t width, ArenaRange* out) {
    if (address >= 0xC0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (((p >> 23) & 0x3Fu) == 1) {
        const uint32_t off = p - 0x00800000u;
        if (uint64_t(off) + width > g_mod_gpu_dma_memory_used) return false;
        *out = ArenaRange{memory_get_mod_gpu_dma_memory_ptr(), kModPages, off};
        return true;
    }
    if (p >= 0x1F000000u && p < 0x1F000000u + PSX_MOD_MEMORY_BYTES) {
        const uint32_t off = p - 0x1F000000u;
        if (uint64_t(off) + width > g_mod_memory_used) return false;
        *out = ArenaRange{memory_get_mod_memory_ptr(), 0, off};
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

uint64_t g_render_pass_dropped_writes[8];
uint64_t g_render_pass_mod_pages = 0;

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    const uint32_t off =
        bump(memory_get_mod_memory_ptr(), g_mod_memory_used, PSX_MOD_MEMORY_BYTES, length, alignment);
    // 0 can stand for failure because a successful address is never below 0x9F000000.
    return off == UINT32_MAX ? 0 : 0x9F000000u + off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    const uint32_t off = bump(memory_get_mod_gpu_dma_memory_ptr(), g_mod_gpu_dma_memory_used,
                              PSX_MOD_GPU_DMA_BYTES, length, alignment);
    return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p < 0x00800000u || p >= 0x01000000u) return 0;
    return uint64_t(p - 0x00800000u) + length <= g_mod_gpu_dma_memory_used;
}

// An address with bit 23 set keeps that bit only if its word lies in the used arena; otherwise it
// wraps into RAM. With 2 MiB of RAM, 0x00800010 stays as it is once 0x14 arena bytes are used, and
// becomes 0x10 before that.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    if ((address & 0x800000u) && psx_mod_gpu_dma_memory_contains(0x00800000u | (address & 0x7FFFFCu), 4))
        return address & 0xFFFFFCu;
    return address & g_psx_ram_mask & 0x7FFFFCu;
}

// With 0x20 arena bytes used, a link of 0x00800010 continues the list and 0x00800020 ends it.
int psx_mod_gpu_dma_list_end(uint32_t link) {
    return (link & 0x800000u) && !psx_mod_gpu_dma_memory_contains(0x00800000u | (link & 0x7FFFFCu), 4);
}

// Stricter than psx_mod_gpu_dma_resolve_address: bits 24 to 28 must be clear too, so 0x01800000 is
// keyed as RAM here even when the arena holds offset 0.
uint32_t psx_gpu_packet_key(uint32_t address) {
    if (((address >> 23) & 0x3F) == 1 && psx_mod_gpu_dma_memory_contains(0x00800000u | (address & 0x7FFFFCu), 4))
        return address & 0xFFFFFCu;
    return address & g_psx_ram_mask & 0x7FFFFCu;
}

// A zero flag keeps the arenas and their contents and still reports success.
int psx_mod_memory_begin_session(int flag) {
    if (!flag) return 1;
    return psx_mod_memory_reset_session();
}

int psx_mod_memory_reset_session(void) {
    if (g_psx_render_pass_active) return 0;
    // Has to precede the clearing: run afterwards, it would copy old page contents back into the
    // emptied arenas.
    rollback();
    std::memset(memory_get_mod_memory_ptr(), 0, PSX_MOD_MEMORY_BYTES);
    std::memset(memory_get_mod_gpu_dma_memory_ptr(), 0, PSX_MOD_GPU_DMA_BYTES);
    g_mod_memory_used = 0;
    g_mod_gpu_dma_memory_used = 0;
    g_render_pass_mod_pages = 0;
    return 1;
}

int render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
    ArenaRange a;
    if (arena_range(address, width, &a)) {
        // Journaling covers the full width before the first byte changes, so a refused store
        // leaves the arena untouched even when it straddles two pages.
        if (!journal_range(a.arena, a.bit_base, a.offset, width)) return 0;
        for (uint32_t k = 0; k < width; ++k) a.arena[a.offset + k] = uint8_t(value >> (8 * k));
        return -1;
    }
    const int r = g_psx_core_hooks.render_pass_store_to(nullptr, address, value, width);
    // The mask keeps the index inside the eight counters; a negative result means stored and is
    // not counted.
    if (r >= 0) ++g_render_pass_dropped_writes[r & 7];
    return r;
}

void render_pass_mod_arenas_rollback(void) { rollback(); }

// Each byte is xored in and then multiplied, so the result depends on byte order as well as
// values. Bytes past the used lengths do not take part.
uint64_t render_pass_mod_arenas_hash(void) {
    uint64_t h = 0x14650FB0739D0383ull;
    const uint8_t* m = memory_get_mod_memory_ptr();
    for (uint32_t i = 0; i < g_mod_memory_used; ++i) h = (h ^ m[i]) * 0x100000001B3ull;
    const uint8_t* g = memory_get_mod_gpu_dma_memory_ptr();
    for (uint32_t i = 0; i < g_mod_gpu_dma_memory_used; ++i) h = (h ^ g[i]) * 0x100000001B3ull;
    return h;
}

// ---- Mod memory snapshot section ----

uint32_t psx_mod_memory_snapshot_bytes(void) {
    if (!g_mod_memory_used && !g_mod_gpu_dma_memory_used) return 0;
    return g_mod_memory_used + g_mod_gpu_dma_memory_used + PSX_MOD_MEMORY_SECTION_HEADER;
}

uint32_t psx_mod_memory_layout_cookie(void) {
    const uint32_t m = g_mod_memory_used, g = g_mod_gpu_dma_memory_used;
    if (!m && !g) return 0;
    // Without the multiplication, swapped lengths would give the same cookie and equal lengths
    // would cancel out.
    return g ^ 0x4D4F4402u ^ (m * 16777619u);
}

// The caller provides psx_mod_memory_snapshot_bytes() bytes: 32 and 64 used make 16 + 32 + 64 =
// 112, with the second arena's bytes starting at 48. Empty arenas write nothing.
void psx_mod_memory_snapshot_write(uint8_t* out) {
    if (!out || !psx_mod_memory_snapshot_bytes()) return;
    const uint32_t m = g_mod_memory_used, g = g_mod_gpu_dma_memory_used;
    put32(out, kSectionVersion);
    put32(out + 4, PSX_MOD_GPU_DMA_BYTES);
    put32(out + 8, m);
    put32(out + 12, g);
    std::memcpy(out + PSX_MOD_MEMORY_SECTION_HEADER, memory_get_mod_memory_ptr(), m);
    std::memcpy(out + PSX_MOD_MEMORY_SECTION_HEADER + m, memory_get_mod_gpu_dma_memory_ptr(), g);
}

// The expected size is 0 when both arenas are empty, and the header test then rejects even a
// zero-length section.
int psx_mod_memory_snapshot_validate(const uint8_t* in, size_t size) {
    const uint32_t expected = psx_mod_memory_snapshot_bytes();
    if (!in || size != expected || size < PSX_MOD_MEMORY_SECTION_HEADER) return 0;
    return get32(in) == kSectionVersion && get32(in + 4) == PSX_MOD_GPU_DMA_BYTES &&
           get32(in + 8) == g_mod_memory_used && get32(in + 12) == g_mod_gpu_dma_memory_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* in, size_t size) {
    if (!psx_mod_memory_snapshot_validate(in, size)) return 0;
    const uint32_t m = g_mod_memory_used, g = g_mod_gpu_dma_memory_used;
    // Both arenas are journaled before either is overwritten, so running out of memory here leaves
    // their contents unchanged.
    if (g_psx_render_pass_active) {
        if (!journal_range(memory_get_mod_memory_ptr(), 0, 0, m) ||
            !journal_range(memory_get_mod_gpu_dma_memory_ptr(), kModPages, 0, g))
            return 0;
    }
    std::memcpy(memory_get_mod_memory_ptr(), in + PSX_MOD_MEMORY_SECTION_HEADER, m);
    std::memcpy(memory_get_mod_gpu_dma_memory_ptr(), in + PSX_MOD_MEMORY_SECTION_HEADER + m, g);
    return 1;
}

}  // extern "C"
