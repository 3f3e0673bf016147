// Run-time instruction patch sites: the draw-distance clamp and the
// immediate-operand selectors that mods switch on without regenerating code.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A listed ALU instruction whose register operand is limited to `max`.
struct DrawDistanceClampSite {
    uint32_t address;        // guest address (stored as its physical address)
    uint32_t expected_word;  // the instruction word that must be at `address`
    uint32_t reg;            // register whose value is clamped
    int32_t max;             // largest value the instruction sees
};
static_assert(sizeof(DrawDistanceClampSite) == 16, "DrawDistanceClampSite layout");
static_assert(offsetof(DrawDistanceClampSite, expected_word) == 4, "DrawDistanceClampSite layout");
static_assert(offsetof(DrawDistanceClampSite, reg) == 8, "DrawDistanceClampSite layout");
static_assert(offsetof(DrawDistanceClampSite, max) == 12, "DrawDistanceClampSite layout");

// A listed I-type instruction with up to 15 replacement immediates.
struct ModImmediateSite {
    uint32_t address;        // guest address (stored as its physical address)
    uint32_t expected_word;  // the instruction word that must be at `address`
    uint32_t selector;       // 0..63
    uint32_t value_count;    // 1..15
    uint16_t values[15];     // value n (1-based) replaces the low 16 bits
};
static_assert(sizeof(ModImmediateSite) == 48, "ModImmediateSite layout");
static_assert(offsetof(ModImmediateSite, selector) == 8, "ModImmediateSite layout");
static_assert(offsetof(ModImmediateSite, value_count) == 12, "ModImmediateSite layout");
static_assert(offsetof(ModImmediateSite, values) == 16, "ModImmediateSite layout");

enum : uint32_t {
    PSX_DRAW_DISTANCE_CLAMP_MAX_SITES = 256,
    PSX_MOD_IMMEDIATE_MAX_SITES = 4096,
    PSX_MOD_IMMEDIATE_SELECTORS = 64,
    PSX_MOD_IMMEDIATE_MAX_VALUES = 15,
};

extern int g_psx_draw_distance_clamp;       // the mods' switch
extern int g_psx_draw_distance_clamp_live;  // switch on and at least one site
extern int g_psx_mod_immediate_live;        // a site and a non-zero selection
// Either of the two above, for the interpreter's one test per instruction:
// bit 0 immediate patches, bit 1 the clamp.
extern int g_psx_word_patches_live;

uint32_t psx_draw_distance_set_clamp_sites(const DrawDistanceClampSite* sites, int count);
uint32_t psx_draw_distance_clamp_site_count(void);
const DrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word);
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

uint32_t psx_mod_immediate_set_sites(const ModImmediateSite* sites, int count);
uint32_t psx_mod_immediate_site_count(void);
void psx_mod_immediate_begin_session(int strict);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_set_immediate_selector(uint32_t selector, uint32_t value);
uint32_t psx_mod_immediate_select(uint32_t selector);
uint32_t psx_mod_immediate_selector(uint32_t selector);
int psx_mod_immediate_session_valid(void);
void psx_mod_immediate_reset(void);
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word);

// Stores that write a game option's initial value: at one of these PCs the
// value stored is the one the option store gives back for the address
// (g_psx_core_hooks.game_option_store), cut to the store's width.
enum : uint32_t { PSX_OPTION_STORE_MAX_SITES = 32 };
extern uint32_t g_psx_option_store_site_count;  // 0: no store is looked at
// Keeps the first 32 non-zero PCs (compared by physical address); a null
// array or a count of 0 or less keeps none. Returns the number kept.
uint32_t psx_option_store_set_sites(const uint32_t* pcs, int count);
// The value a store of `width` bytes at `pc` to `address` writes.
uint32_t psx_option_store_value(uint32_t pc, uint32_t address, uint32_t value, uint32_t width);
// The RAM pages (4 KiB, by physical address) that hold a site, and whether a
// site lies outside RAM: the interpreter sends only those pages' code the
// hooked way, where stores look at the sites.
extern uint8_t g_psx_option_store_pages[2048];
extern uint32_t g_psx_option_store_outside;

}  // extern "C"

// Whether code at physical address `phys` may hold a site.
inline bool psx_option_store_page(uint32_t phys) {
    return phys >= 0x00800000u ? g_psx_option_store_outside != 0 : g_psx_option_store_pages[phys >> 12] != 0;
}
