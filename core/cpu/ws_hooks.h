// Widescreen hooks of interpreted code. Compiled code calls the widescreen
// machinery at its configured sites; interpreted code asks the same hooks
// itself, here, for the instruction kinds those sites name: branches that
// cull at the screen edge, comparisons and immediates holding screen
// bounds, clip-edge loads and backdrop stores. Where only automatic culling
// is on, an analysis of the code around a site decides, cached per site
// until the code there changes.
//
// The interpreter takes these paths only while the widescreen machinery has
// switched them on (psx_interp_set_widescreen_hooks); otherwise every
// instruction keeps its plain MIPS result at no cost.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

extern "C" {

// ---- Switch -----------------------------------------------------------------

// The widescreen machinery switches the hooks on while any site list,
// automatic culling or the backdrop pass is configured: 1 on every
// instruction (automatic culling and the backdrop pass look at all code);
// 2 only at the RAM words that hold a site (psx_interp_set_widescreen_site_pages),
// every other instruction keeping the plain path and its runs; 0 off.
void psx_interp_set_widescreen_hooks(int on);
int psx_interp_widescreen_hooks(void);
// The site words (one bit per word of the 8 MiB RAM region, as the
// executed-code bitmap) and site pages (2048 of 4 KiB) from the guest
// addresses of every site, and the hooks on for them only; a site outside
// RAM hooks every instruction.
void psx_interp_set_widescreen_site_pages(const uint32_t* addresses, int count);
// Whether the word at `address` (any segment) is marked as a site.
int psx_interp_widescreen_site_word(uint32_t address);
extern uint8_t g_psx_ws_interp_hooks;  // read by the interpreter's special word
// How many of the site words are entries of sprite-tag functions (set by
// the widescreen machinery); while any is, the interpreter asks
// psx_ws_interp_entry at the site words it runs.
extern uint32_t g_psx_ws_entry_sites;
extern uint8_t g_psx_ws_site_pages[2048];
extern uint32_t g_psx_ws_site_words[65536];  // read by the interpreter's run loop

// The scratchpad address of the backdrop camera halfword of the title whose
// parallax code the backdrop pass serves (a title setting); 0 = unknown,
// which finds no backdrop site.
void psx_ws_set_backdrop_camera_address(uint32_t address);

// ---- Per-site hooks ----------------------------------------------------------

extern uint32_t g_ws_backdrop_lo;  // the last backdrop table bounds
extern uint32_t g_ws_backdrop_hi;

// Whether the code around `pc` holds a screen cull (cached per site).
int ws_cull_site(uint32_t pc);
// The BLTZ decision at `pc` (physical or not) for the value of rs.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, int32_t rs);
// 0 when taken at a cull branch-keep site while the margin is above 0.
int ws_branch_keep(uint32_t pc, int taken);
// A loaded value moved to the widened clip edge at a clip-edge load site.
uint32_t ws_clip_edge_load(uint32_t pc, uint32_t value);
// The RAM word at `address`; 0xFFFFFFFF above 0x7FFFFF.
uint32_t sxy_fold_word(uint32_t address);

// The constant register `reg` holds at instruction `index` of the window
// `words[0..count)`, looking back no further than `lower`: 1 and *out when
// known within `depth` steps of register-to-register moves.
int psx_ws_bd_constant(const uint32_t* words, int count, int index, int lower, uint32_t reg, int depth,
                       uint32_t* out);
// Whether `reg` holds the backdrop camera halfword at instruction `index`.
int psx_ws_bd_camera(const uint32_t* words, int count, int index, int lower, uint32_t reg, int depth);

// One backdrop site found by the analysis of a window.
struct PsxWsBackdropSite {
    int index;          // in the window
    int kind;           // 1 or 2
    int32_t magnitude;  // |second constant - first constant|
};
// Finds the backdrop sites of a window (at most `max` of them).
int psx_ws_bd_find_sites(const uint32_t* words, int count, PsxWsBackdropSite* out, int max);

// Analyses run by the per-site caches (cull, BLTZ and backdrop together).
uint64_t psx_ws_site_analyses(void);

// ---- The interpreter's entry points (hooks switched on) ---------------------
// `pc` is the instruction's address, `word` the instruction; each returns
// the result the instruction keeps, given its plain result.

int psx_ws_interp_branch(uint32_t pc, uint32_t word, int32_t rs, int taken);
uint32_t psx_ws_interp_alu(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t value);
uint32_t psx_ws_interp_load(uint32_t pc, uint32_t word, uint32_t value);
uint32_t psx_ws_interp_store_half(uint32_t pc, uint32_t value);
// Before the instruction at `pc` runs: at the entry of a sprite-tag function
// the sprite is tagged, as compiled code does at the function's entry.
void psx_ws_interp_entry(CPUState* cpu, uint32_t pc);

}  // extern "C"
