/*
 * Changes the results of selected guest branches, ALU operations, loads and halfword stores so
 * that culling and backdrop code works with a wider picture. The interpreter's entry points reduce
 * the pc to a physical address, ask the widescreen module whether it is a site, and return a
 * replacement or the value they were given. Two further analyses read the code around an
 * instruction: one looks for screen culls, the other traces registers back to a constant and the
 * camera value. Their answers are cached per address until the code generation or the site's word
 * changes, and a new camera address clears the backdrop cache. A page map and a word bitmap record
 * the listed sites for quick lookup.
 */
#include "core/cpu/ws_hooks.h"

#include <cstring>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/cpu/interpreter.h"
#include "geometry/widescreen.h"

extern "C" {
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;
uint8_t g_psx_ws_interp_hooks = 0;
uint32_t g_psx_ws_entry_sites = 0;
// One byte per 4 KB page; 2048 pages cover the 8 MB range that the code below accepts as RAM.
uint8_t g_psx_ws_site_pages[2048] = {};
// One bit per instruction word; an entry covers 128 bytes, so 65536 entries cover the same 8 MB.
uint32_t g_psx_ws_site_words[65536] = {};
}

namespace {

uint32_t s_camera_address = 0;
uint64_t s_analyses = 0;

// ---- Instruction fields -------------------------------------------------------

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm_of(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }
inline uint32_t imm_of(uint32_t w) { return w & 0xFFFFu; }

inline bool is_j(uint32_t w) { return op_of(w) == 0x02; }
inline bool is_call(uint32_t w) { return op_of(w) == 0x03 || (op_of(w) == 0 && fn_of(w) == 0x09); }
// Branches with a PC-relative target (REGIMM, BEQ, BNE, BLEZ, BGTZ).
inline bool is_relative_branch(uint32_t w) {
    const uint32_t op = op_of(w);
    return op == 0x01 || (op >= 0x04 && op <= 0x07);
}
inline bool is_transfer(uint32_t w) {
    const uint32_t op = op_of(w);
    return (op >= 0x01 && op <= 0x07) || (op == 0 && (fn_of(w) == 0x08 || fn_of(w) == 0x09));
}

// The register an instruction writes, or 0.
uint32_t dest_of(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        // JR, SYSCALL, BREAK, MTHI, MTLO and the multiplies and divides write no general register,
        // whatever their rd field holds.
        if (fn == 0x08 || fn == 0x0C || fn == 0x0D || fn == 0x11 || fn == 0x13 || (fn >= 0x18 && fn <= 0x1B))
            return 0;
        return rd_of(w);
    }
    // Bit 4 of the rt field marks the linking REGIMM branches, which write r31.
    if (op == 0x01) return (rt_of(w) & 0x10) ? 31 : 0;
    if (op == 0x03) return 31;
    if (op >= 0x08 && op <= 0x0F) return rt_of(w);
    if (op >= 0x20 && op <= 0x26) return rt_of(w);
    // For COP0 and COP2, rs values 0 and 2 are the moves from the coprocessor into rt; the other
    // forms do not write a general register.
    if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return rt_of(w);
    return 0;
}

// ---- Guest memory, without side effects -----------------------------------------

uint32_t peek_word(uint32_t address) {
    uint32_t v = 0;
    // An address that cannot be peeked reads as 0, so callers cannot tell it from a stored zero.
    return psx_peek_word(address & ~3u, &v) ? v : 0u;
}
// The guest is little endian: an address with bit 1 set takes the upper half of its word.
uint32_t peek_half(uint32_t address) { return (peek_word(address) >> ((address & 2u) * 8)) & 0xFFFFu; }
uint32_t peek_byte(uint32_t address) { return (peek_word(address) >> ((address & 3u) * 8)) & 0xFFu; }

// ---- The analysis window and the per-site caches ------------------------------------

enum { kWindowMax = 258, kCacheSlots = 8192 };

struct Window {
    uint32_t words[kWindowMax];
    int count = 0;
    int index = 0;  // the site's own word
};

// The RAM words from 512 bytes before the site to 512 bytes after it.
void load_window(uint32_t phys, Window& win) {
    win.count = 0;
    // The window stays empty for addresses from 8 MB up, and the callers treat a count of 0 as no
    // site.
    if (phys >= 0x00800000u) return;
    const uint32_t ram = g_psx_ram_mask + 1;
    const uint32_t at = phys & g_psx_ram_mask & ~3u;
    // Clamped at the start of RAM: a site at 0x100 gets lo 0 and index 64. Away from both ends the
    // index is 128 and the count 257, the site's word plus 128 on either side.
    const uint32_t lo = at >= 512 ? at - 512 : 0;
    uint32_t end = at + 516;
    if (end > ram) end = ram;
    int n = static_cast<int>((end - lo) / 4);
    if (n > kWindowMax) n = kWindowMax;
    std::memcpy(win.words, g_psx_ram + lo, static_cast<size_t>(n) * 4);
    win.count = n;
    win.index = static_cast<int>((at - lo) / 4);
}

// One remembered analysis, valid for one address, code generation and instruction word. A result
// of 0 is a real answer, meaning not a site, and saves repeating the analysis.
struct Slot {
    uint32_t pc;
    uint32_t gen;
    uint32_t word;
    int32_t result;     // backdrop: the kind
    int32_t magnitude;  // backdrop only
    uint8_t valid;
};

Slot s_cull[kCacheSlots];
Slot s_bltz[kCacheSlots];
Slot s_backdrop[kCacheSlots];

// The slot for `phys` when it still describes the code there; else the slot
// to fill (its `valid` cleared), with the word at the site in *word.
Slot& lookup(Slot* cache, uint32_t phys, bool* hit) {
    // Direct mapped: addresses 32 KB apart share a slot and replace each other, which costs a new
    // analysis but not a wrong answer, since the full address is compared.
    Slot& s = cache[(phys >> 2) & (kCacheSlots - 1)];
    const uint32_t word = phys < 0x00800000u ? peek_word(phys) : 0u;
    *hit = s.valid && s.pc == phys && s.gen == g_dirty_ram_code_gen && s.word == word;
    if (!*hit) {
        s.pc = phys;
        s.gen = g_dirty_ram_code_gen;
        s.word = word;
        s.result = 0;
        s.magnitude = 0;
        // On a miss the slot is already marked valid with result 0, so the caller must store its
        // finding through the returned reference. If it stores nothing, 0 is what later lookups
        // get.
        s.valid = 1;
        ++s_analyses;
    }
    return s;
}

// Drops the segment bits, so 0x80010000 and 0xA0010000 name the same site.
inline uint32_t phys_of(uint32_t pc) { return pc & 0x1FFFFFFFu; }

// ---- Backdrop analysis --------------------------------------------------------------

// The single relative branch of the window that lands at `p`, or -1.
int single_branch_to(const uint32_t* words, int count, int p) {
    int found = -1;
    for (int b = 0; b < count; ++b) {
        // Branch offsets count from the delay slot: a branch at index 10 with offset 5 lands at
        // 16.
        if (!is_relative_branch(words[b]) || b + 1 + simm_of(words[b]) != p) continue;
        // With two branches landing there the earlier path is ambiguous, so neither is followed.
        if (found >= 0) return -1;
        found = b;
    }
    return found;
}

// Walks back from instruction `index` for the last instruction that writes
// `reg`: its index, or -1. Where the walk comes to code that falling
// through cannot reach (it follows a J's delay slot), it goes on from the
// one branch that lands there. A call on the way ends the walk unless the
// register is one a callee keeps (s0..s7).
int find_writer(const uint32_t* words, int count, int index, int lower, uint32_t reg) {
    if (lower < 0) lower = 0;
    int p = index;
    // The bound is needed because following branches can lead the walk round a loop; it gives up
    // after 1032 steps.
    for (int steps = 0; steps < 4 * kWindowMax; ++steps) {
        int k = p - 1;
        if (k >= 1 && k < count && is_j(words[k - 1])) {
            const int b = single_branch_to(words, count, p);
            if (b < 0) return -1;
            k = b + 1;  // the branch's delay slot runs before `p`
        }
        if (k < lower || k >= count) return -1;
        const uint32_t x = words[k];
        // Tested before the call check, so a JAL counts as the writer of r31 instead of ending the
        // walk.
        if (dest_of(x) == reg) return k;
        if (is_call(x) && !(reg >= 16 && reg <= 23)) return -1;
        p = k;
    }
    return -1;
}

// The register of an ADDU or OR with one zero operand that is not zero, or 32.
uint32_t moved_from(uint32_t x) {
    if (op_of(x) != 0 || (fn_of(x) != 0x21 && fn_of(x) != 0x25)) return 32;
    // When both operands are r0 this returns 0, which psx_ws_bd_constant resolves to the constant
    // 0.
    if (rs_of(x) == 0) return rt_of(x);
    if (rt_of(x) == 0) return rs_of(x);
    return 32;
}

}  // namespace

// Works out what `reg` holds just before `index` by finding its last writer and resolving that
// instruction's source in the same way. It fails, leaving *out untouched, when no writer is found,
// the writer is of another kind or `depth` runs out. LUI r,0x6666 followed by ORI r,r,0x6667 gives
// 0x66666667.
extern "C" int psx_ws_bd_constant(const uint32_t* words, int count, int index, int lower, uint32_t reg, int depth,
                                  uint32_t* out) {
    if (reg == 0) {
        *out = 0;
        return 1;
    }
    if (depth <= 0) return 0;
    const int k = find_writer(words, count, index, lower, reg);
    if (k < 0) return 0;
    const uint32_t x = words[k];
    uint32_t c = 0;
    switch (op_of(x)) {
    case 0x0F:  // LUI
        *out = imm_of(x) << 16;
        return 1;
    case 0x0D:  // ORI
        // The search goes on from `k`, so the source is the value before this write, even when the
        // instruction reads and writes the same register.
        if (!psx_ws_bd_constant(words, count, k, lower, rs_of(x), depth - 1, &c)) return 0;
        *out = c | imm_of(x);
        return 1;
    case 0x09:  // ADDIU
        if (!psx_ws_bd_constant(words, count, k, lower, rs_of(x), depth - 1, &c)) return 0;
        *out = c + static_cast<uint32_t>(simm_of(x));
        return 1;
    default: {
        const uint32_t from = moved_from(x);
        if (from >= 32) return 0;
        return psx_ws_bd_constant(words, count, k, lower, from, depth - 1, out);
    }
    }
}

// Tells whether `reg` stems from a halfword load at the camera address, followed back through
// additions, subtractions and moves. Amounts added on the way are ignored. A camera address of 0
// switches the whole backdrop analysis off.
extern "C" int psx_ws_bd_camera(const uint32_t* words, int count, int index, int lower, uint32_t reg, int depth) {
    if (s_camera_address == 0 || reg == 0 || depth <= 0) return 0;
    const int k = find_writer(words, count, index, lower, reg);
    if (k < 0) return 0;
    const uint32_t x = words[k];
    const uint32_t op = op_of(x);
    if (op == 0x21 || op == 0x25) {  // LH, LHU
        uint32_t base = 0;
        // The base register must resolve to a constant, or the loaded address is unknown.
        // Comparing physical addresses lets cached and uncached forms match.
        if (!psx_ws_bd_constant(words, count, k, lower, rs_of(x), 4, &base)) return 0;
        return phys_of(base + static_cast<uint32_t>(simm_of(x))) == phys_of(s_camera_address);
    }
    if (op == 0x08 || op == 0x09) return psx_ws_bd_camera(words, count, k, lower, rs_of(x), depth - 1);
    if (op == 0) {
        switch (fn_of(x)) {
        case 0x21:  // ADDU
            return psx_ws_bd_camera(words, count, k, lower, rs_of(x), depth - 1) ||
                   psx_ws_bd_camera(words, count, k, lower, rt_of(x), depth - 1);
        case 0x25: {  // OR with a zero operand
            const uint32_t from = moved_from(x);
            return from < 32 && psx_ws_bd_camera(words, count, k, lower, from, depth - 1);
        }
        case 0x23:  // SUBU
            // The camera value must be the minuend; as the subtrahend it would enter with its sign
            // reversed.
            return psx_ws_bd_camera(words, count, k, lower, rs_of(x), depth - 1);
        default:
            return 0;
        }
    }
    return 0;
}

namespace {

// A value derived from the tracked quotient: ADDIU/ADDI from it (the
// immediate is the constant) or a move of it (constant 0).
bool derives(uint32_t x, uint32_t tracked, int32_t* constant, uint32_t* dest) {
    const uint32_t op = op_of(x);
    if ((op == 0x08 || op == 0x09) && rs_of(x) == tracked && rt_of(x) != 0) {
        *constant = simm_of(x);
        *dest = rt_of(x);
        return true;
    }
    if (moved_from(x) == tracked && rd_of(x) != 0) {
        *constant = 0;
        *dest = rd_of(x);
        return true;
    }
    return false;
}

// From the SRA at `k` (its result in `q`): the two instructions that derive
// values from the quotient. Returns 1 with their indices and constants.
bool find_derived_pair(const uint32_t* words, int count, int k, uint32_t q, int idx[2], int32_t cst[2]) {
    // `tracked` is the register that holds the quotient at the current point of the scan. It moves
    // on when the quotient is combined with another register, but not after the first derived
    // value has been found, so both values start from the same register.
    uint32_t tracked = q;
    int found = 0;
    uint32_t first_dest = 0;
    int limit = k + 9;
    for (int m = k + 1; m <= limit && m < count; ++m) {
        const uint32_t x = words[m];
        if (is_j(x)) {
            if (m + 1 < limit) limit = m + 1;  // the scan ends with the delay slot
            continue;
        }
        // Any branch, call or register jump other than J leaves the path open, so the pair is
        // refused.
        if (is_transfer(x)) return false;
        int32_t c = 0;
        uint32_t d = 0;
        if (derives(x, tracked, &c, &d)) {
            // Both derived values must exist side by side: a second one written over the first is
            // refused, and so is a first one written over the quotient, which the second still
            // needs.
            if (found == 1 && d == first_dest) return false;
            idx[found] = m;
            cst[found] = c;
            if (++found == 2) return true;
            first_dest = d;
            if (d == tracked) return false;
            continue;
        }
        const uint32_t dest = dest_of(x);
        if (found == 0 && op_of(x) == 0 && (fn_of(x) == 0x21 || fn_of(x) == 0x23) &&
            (rs_of(x) == tracked || rt_of(x) == tracked) && dest != 0) {
            tracked = dest;  // the quotient combined with another register
            continue;
        }
        // An unrelated write to the quotient, or to the first derived value, breaks the pair as
        // well.
        if (dest != 0 && (dest == tracked || (found == 1 && dest == first_dest))) return false;
    }
    return false;
}

}  // namespace

// Looks for the camera value divided by multiplication, then for two values built from the
// quotient. For a camera value of 800 the high word of 800 * 0x66666667 is 320, and 320 >> 5 is
// 10, so the sequence divides by 80.
extern "C" int psx_ws_bd_find_sites(const uint32_t* words, int count, PsxWsBackdropSite* out, int max) {
    int n = 0;
    // Sites are written in pairs, so the scan stops unless there is room for two more.
    for (int i = 0; i < count && n + 2 <= max; ++i) {
        const uint32_t w = words[i];
        if (op_of(w) != 0 || fn_of(w) != 0x18 || rs_of(w) == rt_of(w)) continue;  // MULT rs, rt
        const uint32_t regs[2] = {rs_of(w), rt_of(w)};
        // MULT is commutative, so either operand may be the constant; both orders are tried.
        for (int order = 0; order < 2; ++order) {
            const uint32_t cst_reg = regs[order], cam_reg = regs[1 - order];
            uint32_t c = 0;
            if (!psx_ws_bd_constant(words, count, i, i - 48, cst_reg, 4, &c) || c != 0x66666667u) continue;
            if (!psx_ws_bd_camera(words, count, i, i - 48, cam_reg, 8)) continue;
            // MFHI of the product, then SRA of its result by 5.
            int sra = -1;
            uint32_t q = 0;
            // The MFHI and its SRA must both lie within 16 instructions of the MULT. An MFHI
            // without a matching shift does not end the search; the next one is tried.
            for (int j = i + 1; j <= i + 16 && j < count && sra < 0; ++j) {
                const uint32_t x = words[j];
                if (op_of(x) != 0 || fn_of(x) != 0x10 || rd_of(x) == 0) continue;
                const uint32_t h = rd_of(x);
                for (int m = j + 1; m <= i + 16 && m < count; ++m) {
                    const uint32_t y = words[m];
                    if (op_of(y) == 0 && fn_of(y) == 0x03 && rt_of(y) == h && ((y >> 6) & 31) == 5 && rd_of(y) != 0) {
                        sra = m;
                        q = rd_of(y);
                        break;
                    }
                }
            }
            if (sra < 0) continue;
            int idx[2] = {0, 0};
            int32_t cst[2] = {0, 0};
            if (!find_derived_pair(words, count, sra, q, idx, cst) || cst[0] == cst[1]) continue;
            const int32_t d = cst[1] - cst[0];
            // Kind 1 goes to the smaller constant and kind 2 to the larger, in whichever order
            // they appear. Constants 3 then 4 give kinds 1 and 2, 4 then 3 give kinds 2 and 1,
            // both with magnitude 1.
            const int first_kind = d < 1 ? 2 : 1;
            const int32_t mag = d < 0 ? -d : d;
            out[n++] = {idx[0], first_kind, mag};
            out[n++] = {idx[1], 3 - first_kind, mag};
            break;
        }
    }
    return n;
}

// ---- Per-site hooks ------------------------------------------------------------------

extern "C" int ws_cull_site(uint32_t pc) {
    const uint32_t phys = phys_of(pc);
    bool hit = false;
    Slot& s = lookup(s_cull, phys, &hit);
    if (hit) return s.result;
    Window win;
    load_window(phys, win);
    // This judges the code around the pc, not the instruction itself, which is why the callers
    // also test the immediate.
    s.result = win.count > 0 && psx_ws_func_has_screen_cull(win.words, win.count) ? 1 : 0;
    return s.result;
}

namespace {

// Whether the cached BLTZ analysis accepts the BLTZ at `phys`.
bool bltz_site_culls(uint32_t phys) {
    bool hit = false;
    Slot& s = lookup(s_bltz, phys, &hit);
    if (hit) return s.result != 0;
    Window win;
    load_window(phys, win);
    // Two conditions hold for an accepted branch: the surrounding code has a screen cull, and the
    // check at this very index succeeds.
    s.result = win.count > 0 && psx_ws_func_has_screen_cull(win.words, win.count) &&
                       psx_ws_cull_bltz_at(win.words, win.count, win.index)
                   ? 1
                   : 0;
    return s.result != 0;
}

// The branch's decision after the keep rule, the masked reject and NCLIP.
int after_rules(uint32_t phys, uint32_t word, int32_t rs, int taken, bool masked, bool nclip) {
    // The rules are chained: each receives the decision left by the one before, so their order can
    // affect the result.
    taken = ws_branch_keep(phys, taken);
    if (masked) taken = psx_ws_masked_reject_site(phys, word, rs, taken);
    if (nclip) taken = psx_ws_nclip_branch(phys, word, rs, taken);
    return taken;
}

}  // namespace

extern "C" int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, int32_t rs) {
    const uint32_t phys = phys_of(pc);
    int taken;
    // Listed sites come before the automatic analysis, which runs for the remaining addresses and
    // needs auto cull to be on. Without a match this is the plain sign test of BLTZ.
    if (psx_ws_is_cull_bltz_site(phys))
        taken = psx_ws_cull_bltz(rs);
    else if (psx_ws_is_cull_screen_x_site(phys))
        taken = psx_ws_cull_bltz_hi(rs);
    else if (psx_ws_auto_cull_on() && bltz_site_culls(phys))
        taken = psx_ws_cull_bltz(rs);
    else
        taken = rs < 0;
    return after_rules(phys, word, rs, taken, true, true);
}

extern "C" int ws_branch_keep(uint32_t pc, int taken) {
    // Works in one direction: a taken branch can become not taken, but not the reverse, and a
    // margin of 0 or less leaves it alone.
    if (taken && psx_ws_x_margin() > 0 && psx_ws_is_cull_branch_keep_site(phys_of(pc))) return 0;
    return taken;
}

extern "C" uint32_t ws_clip_edge_load(uint32_t pc, uint32_t value) {
    if (psx_ws_is_cull_clip_edge_x_load_site(phys_of(pc), value))
        return psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
    return value;
}

extern "C" uint32_t sxy_fold_word(uint32_t address) {
    // Expects a physical address; one above 8 MB, such as 0x80010000, yields all ones. Below that
    // the address wraps at the installed RAM size: with 2 MB, 0x00200010 reads offset 0x10.
    if (address > 0x007FFFFFu) return 0xFFFFFFFFu;
    uint32_t v = 0;
    std::memcpy(&v, g_psx_ram + (address & g_psx_ram_mask & ~3u), 4);
    return v;
}

extern "C" uint64_t psx_ws_site_analyses(void) { return s_analyses; }

extern "C" void psx_ws_set_backdrop_camera_address(uint32_t address) {
    s_camera_address = address;
    std::memset(s_backdrop, 0, sizeof s_backdrop);  // the analyses depend on it
}

extern "C" void psx_interp_set_widescreen_hooks(int on) {
    g_psx_ws_interp_hooks = on == 2 ? 2 : (on != 0 ? 1 : 0);
    // Runs made before may hold site words now.
    if (g_psx_ws_interp_hooks == 2) psx_interp_forget_runs();
    psx_interp_edge_hooks_changed();
    psx_interp_refresh_special();
}

extern "C" void psx_interp_set_widescreen_site_pages(const uint32_t* addresses, int count) {
    // The words of the pages marked before are cleared (a page holds 32
    // bitmap words), then the pages and words of these sites are marked.
    for (uint32_t page = 0; page < 2048; ++page) {
        // Clearing by marked page is complete because the loop below sets a word bit together with
        // its page byte.
        if (!g_psx_ws_site_pages[page]) continue;
        g_psx_ws_site_pages[page] = 0;
        std::memset(g_psx_ws_site_words + page * 32, 0, 32 * sizeof(uint32_t));
    }
    bool outside = false;
    for (int i = 0; i < count; ++i) {
        const uint32_t phys = addresses[i] & 0x1FFFFFFFu;
        if (phys >= 0x00800000u) {
            outside = true;
            continue;
        }
        g_psx_ws_site_pages[phys >> 12] = 1;
        // For 0x80012344 the physical address 0x12344 marks page 0x12 and sets bit 17 of entry
        // 0x246.
        g_psx_ws_site_words[phys >> 7] |= 1u << ((phys >> 2) & 31u);
    }
    // Mode 2 requires that the bitmap holds every listed site. One site beyond 8 MB, which it
    // cannot record, lowers the mode to 1, and an empty list gives 0.
    psx_interp_set_widescreen_hooks(count <= 0 ? 0 : (outside ? 1 : 2));
}

extern "C" int psx_interp_widescreen_site_word(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    // The range check must come first, as it keeps the index within the 65536 entries.
    return phys < 0x00800000u && ((g_psx_ws_site_words[phys >> 7] >> ((phys >> 2) & 31u)) & 1u) != 0;
}

extern "C" int psx_interp_widescreen_hooks(void) { return g_psx_ws_interp_hooks; }

// ---- The interpreter's entry points ---------------------------------------------------

extern "C" int psx_ws_interp_branch(uint32_t pc, uint32_t word, int32_t rs, int taken) {
    const uint32_t phys = phys_of(pc);
    // BLTZ and BGEZ are decided afresh from rs; the other branches start from the interpreter's
    // own `taken`. The rule flags differ by opcode: BEQ gets the keep rule alone, BNE adds the
    // masked reject, BLEZ and BGTZ add NCLIP instead.
    switch (op_of(word)) {
    case 0x01:
        switch (rt_of(word)) {
        case 0x00:  // BLTZ
            return dirty_ram_bltz_taken(phys, word, rs);
        case 0x01:  // BGEZ
            taken = psx_ws_is_cull_bgez_site(phys) ? psx_ws_cull_bgez(rs) : rs >= 0;
            return after_rules(phys, word, rs, taken, true, true);
        default:  // BLTZAL, BGEZAL
            return after_rules(phys, word, rs, taken, true, true);
        }
    case 0x04:  // BEQ
        return ws_branch_keep(phys, taken);
    case 0x05:  // BNE
        return after_rules(phys, word, rs, taken, true, false);
    case 0x06:  // BLEZ
    case 0x07:  // BGTZ
        return after_rules(phys, word, rs, taken, false, true);
    default:
        return taken;
    }
}

namespace {

// The backdrop pass at an ADDU, OR, ADDI or ADDIU: 1 with the value the
// destination takes at a backdrop site.
bool backdrop_pass(CPUState* cpu, uint32_t phys, uint32_t w, uint32_t* value) {
    bool hit = false;
    Slot& s = lookup(s_backdrop, phys, &hit);
    if (!hit) {
        Window win;
        load_window(phys, win);
        PsxWsBackdropSite sites[32];
        const int n = win.count > 0 ? psx_ws_bd_find_sites(win.words, win.count, sites, 32) : 0;
        for (int i = 0; i < n; ++i) {
            // The analysis reports every pair in the window, but just the entry at the
            // instruction's own index concerns this pc. Without one the slot keeps result 0 from
            // lookup.
            if (sites[i].index != win.index) continue;
            s.result = sites[i].kind;
            s.magnitude = sites[i].magnitude;
            break;
        }
    }
    if (s.result != 1 && s.result != 2) return false;
    const uint32_t* r = cpu->gpr;
    const uint32_t op = op_of(w);
    // This is what the guest instruction itself would produce: the sum for ADDI and ADDIU, or for
    // a move the source register that is not r0.
    const uint32_t operand = (op == 0x08 || op == 0x09) ? r[rs_of(w)] + static_cast<uint32_t>(simm_of(w))
                                                        : (rt_of(w) != 0 ? r[rt_of(w)] : r[rs_of(w)]);
    // The flag goes up before the value is asked for: the interpreter writes
    // its own, fuller ring record below, and the preload takes the flag down.
    g_ws_bd_from_interp = 1;
    const uint32_t result = psx_ws_backdrop_value(operand, s.result == 2 ? 1 : 0, s.magnitude);
    const uint32_t s0 = r[16], s4 = r[20], ext = r[23] & 0xFFFFu;
    const uint32_t cam = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(
        s_camera_address ? peek_half(s_camera_address) : 0u)));
    psx_ws_backdrop_ring_note(phys, static_cast<uint32_t>(s.result), s.magnitude, operand, result, ext, cam,
                              peek_byte(s0 + 3), s0, s4);
    // The range is published when the low half of s7 is 1 to 256, and otherwise keeps its previous
    // value. With s4 0x80100000, ext 4 and the word 0x800 at 0x80100010, it runs from 0x80100000
    // to 0x80100C00.
    if (ext >= 1 && ext <= 256) {
        g_ws_backdrop_lo = s4;
        g_ws_backdrop_hi = s4 + peek_word(s4 + 4 * ext) + 1024;
    }
    *value = result;
    return true;
}

}  // namespace

// Returns what the destination register is to take. `value` is the interpreter's own result and
// comes back unchanged when no rule matches. Within a case the first matching rule wins, so
// reordering the tests changes results at addresses that fit more than one.
extern "C" uint32_t psx_ws_interp_alu(CPUState* cpu, uint32_t pc, uint32_t w, uint32_t value) {
    const uint32_t phys = phys_of(pc);
    const uint32_t* r = cpu->gpr;
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
    const uint32_t a = r[rs], b = r[rt];
    const int32_t simm = simm_of(w);
    uint32_t out = 0;

    const bool backdrop_kind = op == 0x08 || op == 0x09 || (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25));
    // Limited to the four instruction kinds that the backdrop analysis can select as sites; a
    // match here takes precedence over the cull rules.
    if (backdrop_kind && psx_ws_backdrop_preload() && backdrop_pass(cpu, phys, w, &out)) return out;

    switch (op) {
    case 0x00:
        switch (fn_of(w)) {
        case 0x22:  // SUB
        case 0x23:  // SUBU
            // Subtracting from r0 is a negation: with margin 40 and operand 100 the result is -140
            // instead of -100.
            if (rs == 0 && psx_ws_is_cull_negsub_site(phys))
                return 0u - static_cast<uint32_t>(psx_ws_x_margin()) - b;
            return value;
        case 0x24: {  // AND
            const uint32_t vreg = psx_ws_sxy_cull_vertex_reg(phys, w, sxy_fold_word);
            if (vreg == 0 || vreg > 31) return value;
            // The vertex register is one of the AND's inputs or another register; the first
            // argument is rt's value when it is rs, and rs's value otherwise.
            return psx_ws_cull_sxy_and(vreg == rs ? b : a, r[vreg]);
        }
        case 0x2A:  // SLT
            if (psx_ws_cull_scale_site(phys, w, a, b, &out) || psx_ws_aspect_cone_site(r, phys, w, value, &out) ||
                psx_ws_cull_keep_site(phys, w, value, &out))
                return out;
            return value;
        case 0x2B:  // SLTU
            if (psx_ws_cull_packed_x_site(phys, w, a, b, &out) || psx_ws_cull_scale_site(phys, w, a, b, &out) ||
                psx_ws_cull_keep_site(phys, w, value, &out))
                return out;
            if (psx_ws_is_cull_screen_x_site(phys)) return psx_ws_cull_sltu_band(a, static_cast<int32_t>(b)) ? 1u : 0u;
            return value;
        default:
            return value;
        }
    case 0x08:  // ADDI
    case 0x09:  // ADDIU
        // ADDIU from r0 loads a constant, so the immediate itself is the bound to replace.
        if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(phys, w))
            return static_cast<uint32_t>(psx_ws_screen_x_bound(simm));
        if (psx_ws_angle_site(phys, w, &out)) return out;
        // The margin moves the two kinds of bias apart: with immediate -32 and margin 40 a lower
        // site gives a - 72, the other kind a + 8.
        if (psx_ws_is_cull_bias_lower_site(phys))
            return a + static_cast<uint32_t>(simm) - static_cast<uint32_t>(psx_ws_activation_margin());
        if (psx_ws_is_cull_bias_site(phys))
            return a + static_cast<uint32_t>(simm) + static_cast<uint32_t>(psx_ws_activation_margin());
        return value;
    case 0x0A: {  // SLTI
        if (psx_ws_aspect_cone_site(r, phys, w, value, &out) || psx_ws_cull_keep_site(phys, w, value, &out))
            return out;
        const int32_t v = static_cast<int32_t>(a);
        if (psx_ws_is_cull_depth_site(phys)) return v < psx_ws_depth_bound(simm) ? 1u : 0u;
        // SLTI against 0 is a sign test like BLTZ, so it uses the same helper as BLTZ at a
        // screen-x site.
        if (simm == 0 && psx_ws_is_cull_screen_x_site(phys)) return psx_ws_cull_bltz_hi(v) ? 1u : 0u;
        if (psx_ws_is_cull_slti_lower_site(phys)) return psx_ws_cull_slti_lower(v, w) ? 1u : 0u;
        if (psx_ws_is_cull_slti_site(phys)) return psx_ws_cull_slti(v, simm) ? 1u : 0u;
        // The automatic rule comes after the listed sites, and its immediate test spares most
        // comparisons the window analysis.
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(simm) && ws_cull_site(phys))
            return psx_ws_cull_slti(v, simm) ? 1u : 0u;
        return value;
    }
    case 0x0B: {  // SLTIU
        if (psx_ws_cull_keep_site(phys, w, value, &out)) return out;
        // SLTIU sign-extends its immediate and then compares unsigned, so 0xFFFF stands for
        // 0xFFFFFFFF.
        const uint32_t imm = static_cast<uint32_t>(simm);
        if (psx_ws_is_cull_depth_site(phys)) return a < static_cast<uint32_t>(psx_ws_depth_bound(simm)) ? 1u : 0u;
        if (psx_ws_is_cull_vxrange_site(phys)) return psx_ws_cull_vxrange(a, w) ? 1u : 0u;
        // A single unsigned comparison checks both ends of a range, hence two margins: immediate
        // 320 with margin 40 accepts values below 400.
        if (psx_ws_is_cull_range_site(phys))
            return a < imm + 2u * static_cast<uint32_t>(psx_ws_activation_margin()) ? 1u : 0u;
        if (psx_ws_is_cull_screen_x_site(phys)) return psx_ws_cull_sltiu(static_cast<int32_t>(a), imm) ? 1u : 0u;
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(simm) && ws_cull_site(phys))
            return psx_ws_cull_sltiu(static_cast<int32_t>(a), imm) ? 1u : 0u;
        return value;
    }
    case 0x0D:  // ORI
        // ORI zero-extends, so 0x8000 is passed as 32768 here, while the ADDIU case passes it as
        // -32768.
        if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(phys, w))
            return static_cast<uint32_t>(psx_ws_screen_x_bound(static_cast<int32_t>(imm_of(w))));
        return value;
    case 0x0F:  // LUI
        if (psx_ws_is_signed_x_bound_site(phys, w)) return psx_ws_player_x_bound(imm_of(w) << 16);
        if (psx_ws_is_cull_screen_x_site(phys)) return psx_ws_cull_lui_hi(w);
        return value;
    default:
        return value;
    }
}

extern "C" uint32_t psx_ws_interp_load(uint32_t pc, uint32_t w, uint32_t value) {
    const uint32_t phys = phys_of(pc);
    // The first matching LW rule returns. An LW that matches none still reaches the clip-edge rule
    // below, as the other loads do.
    if (op_of(w) == 0x23) {  // LW
        if (psx_ws_is_local_viewport_width_site(phys)) return psx_ws_local_viewport_width(value);
        if (psx_ws_is_cull_plane_nx_site(phys)) return psx_ws_plane_nx(value);
        if (psx_ws_is_cull_xclip_load_site(phys)) return psx_ws_xclip_bound(value);
    }
    return ws_clip_edge_load(phys, value);
}

extern "C" void psx_ws_interp_entry(CPUState* cpu, uint32_t pc) {
    if (psx_ws_is_sprite_tag_func(phys_of(pc))) psx_ws_sprite_tag(cpu);
}

extern "C" uint32_t psx_ws_interp_store_half(uint32_t pc, uint32_t value) {
    // The replacement is cut to 16 bits to fit the halfword store; elsewhere the value passes
    // through as it came.
    if (psx_ws_is_backdrop_site(phys_of(pc))) return psx_ws_backdrop_x(value) & 0xFFFFu;
    return value;
}
