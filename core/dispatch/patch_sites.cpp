/*
 * Holds the tables behind three kinds of run-time instruction change: clamped operands, replaced
 * immediates and option stores. The setters copy the caller's list into fixed arrays under
 * physical addresses, and sort the clamp and immediate tables so that lookups can use a binary
 * search. A change of sites, switch or selection recomputes the live flags, which tell the
 * interpreter whether a lookup can matter. Selections are taken only inside an activation window,
 * so the order is begin session, begin activation, select, end activation.
 */
#include "core/dispatch/patch_sites.h"

#include "core/cpu/interpreter.h"
#include "core/hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
int g_psx_mod_immediate_live = 0;
int g_psx_word_patches_live = 0;
uint32_t g_psx_option_store_site_count = 0;
uint8_t g_psx_option_store_pages[2048] = {};
uint32_t g_psx_option_store_outside = 0;
}

namespace {

// Drops the segment bits, so the cached and uncached views of one location compare equal:
// 0x80012340 and 0xA0012340 both become 0x00012340.
inline uint32_t phys_of(uint32_t address) { return address & 0x1FFFFFFFu; }

DrawDistanceClampSite s_clamp[PSX_DRAW_DISTANCE_CLAMP_MAX_SITES];
uint32_t s_clamp_count = 0;

ModImmediateSite s_imm[PSX_MOD_IMMEDIATE_MAX_SITES];
uint32_t s_imm_count = 0;
uint8_t s_select[PSX_MOD_IMMEDIATE_SELECTORS];
bool s_window_open = false;
bool s_strict = false;
bool s_invalidated = false;

uint32_t s_option_store_pcs[PSX_OPTION_STORE_MAX_SITES];

// Both flags must be exactly 0 or 1, as they are packed by shifting: immediates and clamp both
// live give 1 | 2 = 3.
void sync_word_patches() { g_psx_word_patches_live = g_psx_mod_immediate_live | g_psx_draw_distance_clamp_live << 1; }

void update_clamp_live() {
    g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_clamp_count) ? 1 : 0;
    sync_word_patches();
}

void set_imm_live(int live) {
    g_psx_mod_immediate_live = live;
    sync_word_patches();
}

// A selection counts even if no site uses its selector; the flag may then be 1 while
// psx_mod_immediate_patch returns each word unchanged.
void update_imm_live() {
    bool any = false;
    for (uint8_t v : s_select) any |= v != 0;
    set_imm_live((s_imm_count && any) ? 1 : 0);
}

}  // namespace

extern "C" {

uint32_t psx_draw_distance_set_clamp_sites(const DrawDistanceClampSite* sites, int count) {
    if (!sites || count < 0) count = 0;
    if (count > int(PSX_DRAW_DISTANCE_CLAMP_MAX_SITES)) {
        std::fprintf(stderr, "fennrel: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     int(PSX_DRAW_DISTANCE_CLAMP_MAX_SITES));
        count = int(PSX_DRAW_DISTANCE_CLAMP_MAX_SITES);
    }
    for (int i = 0; i < count; ++i) {
        s_clamp[i] = sites[i];
        s_clamp[i].address = phys_of(sites[i].address);
    }
    s_clamp_count = uint32_t(count);
    // The binary search in psx_draw_distance_clamp_find relies on this order. Being stable, the
    // sort keeps list order at equal addresses, so the first of two identical sites wins.
    std::stable_sort(s_clamp, s_clamp + s_clamp_count,
                     [](const DrawDistanceClampSite& a, const DrawDistanceClampSite& b) { return a.address < b.address; });
    update_clamp_live();
    return s_clamp_count;
}

uint32_t psx_draw_distance_clamp_site_count(void) { return s_clamp_count; }

const DrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word) {
    const uint32_t phys = phys_of(address);
    const DrawDistanceClampSite* end = s_clamp + s_clamp_count;
    const DrawDistanceClampSite* it = std::lower_bound(
        static_cast<const DrawDistanceClampSite*>(s_clamp), end, phys, [](const DrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
    // Several sites may share an address; the expected word picks one.
    for (; it != end && it->address == phys; ++it)
        if (it->expected_word == word) return it;
    return nullptr;
}

// Returns whether there are sites for the switch to act on, not the switch's own state.
int psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on ? 1 : 0;
    update_clamp_live();
    return s_clamp_count ? 1 : 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

uint32_t psx_mod_immediate_set_sites(const ModImmediateSite* sites, int count) {
    if (!sites || count < 0) count = 0;
    if (count > int(PSX_MOD_IMMEDIATE_MAX_SITES)) {
        std::fprintf(stderr, "fennrel: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                     int(PSX_MOD_IMMEDIATE_MAX_SITES));
        count = int(PSX_MOD_IMMEDIATE_MAX_SITES);
    }
    uint32_t kept = 0;
    for (int i = 0; i < count; ++i) {
        const ModImmediateSite& s = sites[i];
        // psx_mod_immediate_patch uses the selector as an index and value_count as the bound of
        // values without checking them again, so unfit entries are dropped here.
        if (s.selector >= PSX_MOD_IMMEDIATE_SELECTORS) continue;
        if (s.value_count < 1 || s.value_count > PSX_MOD_IMMEDIATE_MAX_VALUES) continue;
        s_imm[kept] = s;
        s_imm[kept].address = phys_of(s.address);
        ++kept;
    }
    s_imm_count = kept;
    std::stable_sort(s_imm, s_imm + s_imm_count, [](const ModImmediateSite& a, const ModImmediateSite& b) {
        return a.address != b.address ? a.address < b.address : a.expected_word < b.expected_word;
    });
    update_imm_live();
    return s_imm_count;
}

uint32_t psx_mod_immediate_site_count(void) { return s_imm_count; }

void psx_mod_immediate_begin_session(int strict) {
    std::memset(s_select, 0, sizeof s_select);
    s_window_open = false;
    s_invalidated = false;
    s_strict = strict != 0;
    set_imm_live(0);
}

void psx_mod_immediate_begin_activation(void) { s_window_open = true; }
void psx_mod_immediate_end_activation(void) { s_window_open = false; }

// Returns 0 for a refusal, but also for a stored value while there are no sites. A call outside
// the window is refused before the strict test, so it does not invalidate the session; a 0 is
// accepted even in a strict one.
int psx_mod_set_immediate_selector(uint32_t selector, uint32_t value) {
    if (selector >= PSX_MOD_IMMEDIATE_SELECTORS || value > PSX_MOD_IMMEDIATE_MAX_VALUES) return 0;
    if (!s_window_open) return 0;
    if (value != 0 && s_strict) {
        // Online play must not diverge between peers: the session is refused later.
        s_invalidated = true;
        return 0;
    }
    s_select[selector] = uint8_t(value);
    update_imm_live();
    return s_imm_count ? 1 : 0;
}

uint32_t psx_mod_immediate_select(uint32_t selector) {
    return selector < PSX_MOD_IMMEDIATE_SELECTORS ? s_select[selector] : 0;
}
uint32_t psx_mod_immediate_selector(uint32_t selector) { return psx_mod_immediate_select(selector); }

int psx_mod_immediate_session_valid(void) { return s_invalidated ? 0 : 1; }

// Unlike a session start this also leaves strict mode; the site table stays.
void psx_mod_immediate_reset(void) {
    std::memset(s_select, 0, sizeof s_select);
    s_window_open = false;
    s_strict = false;
    s_invalidated = false;
    set_imm_live(0);
}

uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word) {
    const uint32_t phys = phys_of(address);
    const ModImmediateSite* end = s_imm + s_imm_count;
    const ModImmediateSite* it =
        std::lower_bound(static_cast<const ModImmediateSite*>(s_imm), end, phys, [](const ModImmediateSite& s, uint32_t a) { return s.address < a; });
    for (; it != end && it->address == phys; ++it) {
        if (it->expected_word != word) continue;
        const uint32_t n = s_select[it->selector];
        // With word 0x24020005 and selection 2, a second value of 0x000A gives 0x2402000A: opcode
        // and registers stay, the immediate changes. A selection above this site's value_count
        // leaves the word alone.
        if (n >= 1 && n <= it->value_count) return (word & 0xFFFF0000u) | it->values[n - 1];
        return word;
    }
    return word;
}

uint32_t psx_option_store_set_sites(const uint32_t* pcs, int count) {
    uint32_t n = 0;
    for (int i = 0; pcs && i < count && n < PSX_OPTION_STORE_MAX_SITES; ++i)
        if (pcs[i] != 0) s_option_store_pcs[n++] = phys_of(pcs[i]);
    g_psx_option_store_site_count = n;
    std::memset(g_psx_option_store_pages, 0, sizeof g_psx_option_store_pages);
    g_psx_option_store_outside = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // 0x00800000 >> 12 is 2048, the size of the page array, so this limit also keeps the index
        // in range. A site at 0x00012340 marks page 0x12.
        if (s_option_store_pcs[i] >= 0x00800000u) g_psx_option_store_outside = 1;
        else g_psx_option_store_pages[s_option_store_pcs[i] >> 12] = 1;
    }
    psx_interp_refresh_special();  // its page filter
    return n;
}

uint32_t psx_option_store_value(uint32_t pc, uint32_t address, uint32_t value, uint32_t width) {
    const uint32_t p = phys_of(pc);
    for (uint32_t i = 0; i < g_psx_option_store_site_count; ++i) {
        if (s_option_store_pcs[i] != p) continue;
        // A shift by 32 would be undefined, so a full word gets its mask directly; width 1 gives
        // 0xFF and width 2 gives 0xFFFF.
        const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1u;
        return g_psx_core_hooks.game_option_store(address, value) & mask;
    }
    return value;
}

}  // extern "C"
