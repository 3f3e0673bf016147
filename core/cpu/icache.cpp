/*
 * Models which instruction words the cache holds and charges the fetches that miss. Tags, words
 * and a per-slot flag for whether the word is known live in global arrays; a miss on a cacheable
 * PC refills from that word to the end of its line. Each tag change moves a generation counter on,
 * which lets the interpreter skip comparing tags for known code. The whole state can be swapped
 * for a shadow replay or saved as a snapshot, and the instruction-boundary hooks are kept here
 * too.
 */
#include "core/cpu/icache.h"

#include "gpu/gpu_device.h"

#include <cstdlib>
#include <cstring>

#include "core/clock/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/env_switch.h"
#include "core/cpu/interpreter.h"
#include "core/cpu/ls_shadow.h"

extern "C" {

uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
uint32_t g_psx_icache_tag_gen = 0;
uint32_t g_psx_icache_data[PSX_ICACHE_WORDS];
// 1 when the slot's data was taken from RAM; 0 beside a valid tag means the word is not known, as
// for code outside RAM.
uint8_t g_psx_icache_held[PSX_ICACHE_WORDS];
int32_t g_psx_icache_active = -1;

}  // extern "C"

namespace {

const uint8_t* s_ram = nullptr;
uint32_t s_ram_size = 0;
int s_env = -1;
int s_shadow_state = 0;

struct Copy {
    uint32_t tv[PSX_ICACHE_WORDS];
    uint32_t data[PSX_ICACHE_WORDS];
    uint8_t held[PSX_ICACHE_WORDS];
};
Copy s_recorded, s_suspended;

PsxStepBoundaryFn s_step_boundary = nullptr;
PsxHistogramFn s_histogram = nullptr;

void save(Copy& c) {
    std::memcpy(c.tv, g_psx_icache_tv, sizeof c.tv);
    std::memcpy(c.data, g_psx_icache_data, sizeof c.data);
    std::memcpy(c.held, g_psx_icache_held, sizeof c.held);
}
void load(const Copy& c) {
    std::memcpy(g_psx_icache_tv, c.tv, sizeof c.tv);
    ++g_psx_icache_tag_gen;
    std::memcpy(g_psx_icache_data, c.data, sizeof c.data);
    std::memcpy(g_psx_icache_held, c.held, sizeof c.held);
}

// A replay of the load-store shadow outside an icache replay leaves the cache alone.
inline bool replay_blocks() { return g_ls_replay_active && s_shadow_state != 2; }

inline bool model_on() {
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active != 0;
}

inline bool ram_word(uint32_t address, uint32_t* out) {
    if (!s_ram || (address & 0x1F800000u)) return false;
    // Drops the segment bits and wraps at the RAM size, which must be a power of two for this
    // mask. With 2 MiB, 0x80210004 reads offset 0x10004.
    const uint32_t off = (address & 0x1FFFFFFCu) & (s_ram_size - 1);
    std::memcpy(out, s_ram + off, 4);
    return true;
}

inline void put_le32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" {

int psx_icache_enabled(void) {
    if (s_env < 0) s_env = psx_env_starts("PSX_ICACHE", '0') ? 0 : 1;
    return s_env;
}

void psx_icache_reset(void) {
    s_env = -1;  // a new machine reads PSX_ICACHE again
    // 1 is not word aligned, so no aligned PC can match an emptied slot.
    for (auto& t : g_psx_icache_tv) t = 1;
    ++g_psx_icache_tag_gen;
    std::memset(g_psx_icache_data, 0, sizeof g_psx_icache_data);
    std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
    g_psx_icache_active = psx_icache_enabled();
}

void psx_icache_attach_ram(const uint8_t* ram, uint32_t size) {
    s_ram = ram;
    s_ram_size = size;
}

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
    if (replay_blocks()) return;
    if (!model_on()) return;
    const uint32_t slot = (pc >> 2) & 0x3FF;
    if (g_psx_icache_tv[slot] == pc) return;
    uint32_t cost;
    if (pc <= 0x9FFFFFFFu) {
        // For PC 0x80010008, w is 2: words 0 and 1 of the line get invalid tags, words 2 and 3 are
        // filled, and the cost is 5. A miss at the line's first word costs 7, at its last 4.
        const uint32_t w = (pc >> 2) & 3, line_addr = pc & ~0xFu, first = slot & ~3u;
        for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[first + k] = (line_addr + 4 * k) | (k < w ? 2u : 0u);
        ++g_psx_icache_tag_gen;
        for (uint32_t k = w; k < 4; ++k) {
            uint32_t v;
            if (ram_word(line_addr + 4 * k, &v)) {
                g_psx_icache_data[first + k] = v;
                g_psx_icache_held[first + k] = 1;
            } else {
                g_psx_icache_held[first + k] = 0;
            }
        }
        cost = 7 - w;
    } else {
        // Fetches above 0x9FFFFFFF fill no tag, so they miss and pay this each time.
        cost = 4;
    }
    // Ends the running load overlap, whose counter would otherwise swallow base cycles after the
    // miss. The modulo keeps the index inside the 33 counters.
    cpu->stall[cpu->stall_reg % 33] = 0;
    cpu->stall_reg = 0;
    psx_cyc_take_and_commit(cost);
}

void psx_cpu_step_boundary_install(PsxStepBoundaryFn fn) { s_step_boundary = fn; }

uint32_t g_psx_boundary_probes_live = 1;

int psx_cpu_step_boundary_live(void) { return s_step_boundary && !g_ls_replay_active ? 1 : 0; }

int psx_cpu_step_boundary_enabled(int force) { return s_step_boundary && (force || !g_ls_replay_active) ? 1 : 0; }

void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc) {
    if (!s_step_boundary || g_ls_replay_active) return;
    // The batch goes first so that the cycle count handed to the hook includes charges still held
    // back.
    psx_cyc_batch_flush();
    s_step_boundary(cpu, pc, psx_get_cycle_count());
}

void input_instruction_histogram_install(PsxHistogramFn fn) {
    if (fn == s_histogram) return;
    s_histogram = fn;
    psx_interp_refresh_special();  // a running interpreter takes the hook in or out at once
}

int psx_interp_boundary_hooks_enabled(void) { return psx_cpu_step_boundary_enabled(0) || s_histogram ? 1 : 0; }

int psx_interp_boundary_hooks_call_needed(void) {
    return (psx_cpu_step_boundary_enabled(0) && !source_gpu_runtime_active()) || s_histogram ? 1 : 0;
}

void psx_interp_boundary_hooks(CPUState* cpu, uint32_t pc) {
    // Under the reference timing model the boundary hook runs before the
    // instruction's delayed load ages (the interpreter's context step).
    if (!source_gpu_runtime_active()) psx_cpu_step_boundary_fn(cpu, pc);
    if (s_histogram) s_histogram(pc);
}

void input_instruction_histogram_sample(uint32_t pc) {
    if (s_histogram) s_histogram(pc);
}

// The hooks see the PC before a miss is charged, so the cycle they are given does not include it.
void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
    psx_cpu_step_boundary_fn(cpu, pc);
    if (s_histogram) input_instruction_histogram_sample(pc);
    psx_icache_fetch_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(uint32_t cc, uint32_t address, uint32_t value) {
    if (replay_blocks()) return;
    if (!(cc & 7) || !(cc & 0x800) || !model_on()) return;
    const uint32_t first = ((address >> 4) & 0xFF) * 4, line_addr = address & ~0xFu;
    // Each of the low four bits of v validates one word of the line: 5 at an aligned address makes
    // words 0 and 2 valid, 1 and 3 invalid. With bit 2 of cc clear, v is 0 and the whole line
    // becomes invalid.
    const uint32_t v = (cc & 4) ? value << ((address & 3) * 8) : 0;
    ++g_psx_icache_tag_gen;
    for (uint32_t k = 0; k < 4; ++k) {
        g_psx_icache_held[first + k] = 0;
        g_psx_icache_tv[first + k] = (line_addr + 4 * k) | ((~(v >> k) & 1u) << 1);
    }
}

void psx_icache_isolated_store(uint32_t address, uint32_t cc) {
    if ((cc & 0x804u) != 0x804u || replay_blocks()) return;
    const uint32_t first = ((address >> 4) & 0xFF) * 4;
    // 2 has the invalid bit set and matches no aligned PC, so the whole line misses at its next
    // fetch.
    for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[first + k] = 2;
    ++g_psx_icache_tag_gen;
}

void psx_icache_rederive_data(void) {
    if (!s_ram) {
        std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
        return;
    }
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) {
        const uint32_t tag = g_psx_icache_tv[i];
        uint32_t v;
        // Only a valid, cacheable tag that lies in RAM gets a word back. It is what RAM holds now,
        // which may differ from what the line was filled with.
        if (tag > 0x9FFFFFFFu || (tag & 3) || !ram_word(tag, &v)) {
            g_psx_icache_held[i] = 0;
            continue;
        }
        g_psx_icache_data[i] = v;
        g_psx_icache_held[i] = 1;
    }
}

int psx_icache_shadow_record_begin(void) {
    if (s_shadow_state != 0) return 0;
    save(s_recorded);
    s_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_shadow_state != 1) return 0;
    // The live cache is put aside before the recorded one is loaded over it. State 2 then makes
    // replay_blocks let the replay's own fetches change the cache.
    save(s_suspended);
    load(s_recorded);
    s_shadow_state = 2;
    return 1;
}

int psx_icache_shadow_replay_end(void) {
    if (s_shadow_state != 2) return 0;
    load(s_suspended);
    s_shadow_state = 0;
    return 1;
}

int psx_icache_shadow_abort(void) {
    // Only a replay has swapped the cache; dropping a recording leaves the live one in place.
    if (s_shadow_state == 2) load(s_suspended);
    s_shadow_state = 0;
    return 1;
}

int psx_icache_shadow_state(void) { return s_shadow_state; }

uint32_t psx_icache_snapshot_bytes(void) { return PSX_ICACHE_SNAPSHOT_BYTES; }

void psx_icache_snapshot_write(uint8_t* out) {
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) {
        put_le32(out + 4 * i, g_psx_icache_tv[i]);
        put_le32(out + 4096 + 4 * i, g_psx_icache_data[i]);
    }
    // Tags fill bytes 0 to 4095, data 4096 to 8191 and these flags the last 1024, 9216 in all.
    std::memcpy(out + 8192, g_psx_icache_held, PSX_ICACHE_WORDS);
}

int psx_icache_snapshot_validate(const uint8_t* in, size_t size) {
    if (!in) return 0;
    if (size == PSX_ICACHE_SNAPSHOT_LEGACY_BYTES) return 1;
    if (size != PSX_ICACHE_SNAPSHOT_BYTES) return 0;
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i)
        if (in[8192 + i] > 1) return 0;
    return 1;
}

int psx_icache_snapshot_read(const uint8_t* in, size_t size) {
    if (!psx_icache_snapshot_validate(in, size)) return 0;
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_tv[i] = get_le32(in + 4 * i);
    ++g_psx_icache_tag_gen;
    if (size == PSX_ICACHE_SNAPSHOT_LEGACY_BYTES) {
        // The short form holds tags alone, so the words are read from RAM again through the tags
        // just loaded; RAM must already hold its restored contents for them to match.
        psx_icache_rederive_data();
        return 1;
    }
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_data[i] = get_le32(in + 4096 + 4 * i);
    std::memcpy(g_psx_icache_held, in + 8192, PSX_ICACHE_WORDS);
    return 1;
}

}  // extern "C"
