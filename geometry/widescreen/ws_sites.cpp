// Cull-site registries: the guest instructions of game.toml (and of mods)
// whose results the widened comparisons replace. Address lists are sorted
// and binary-searched, since the interpreter asks them for every
// instruction of the kinds concerned; record tables are short and searched
// in order. Lists change only between frames, never while a test runs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cpu/ws_hooks.h"
#include "geometry/widescreen/ws_sites.h"
#include "geometry/widescreen/ws_state.h"

namespace ws {

// Setters replace whole tables of guest addresses, and the psx_ws_is_ queries answer from them
// while instructions run. Addresses are stored without their segment bits, so one site matches
// through every mirror of the same memory. Whenever the set of addresses changes,
// refresh_interp_hooks must run afterwards, since it rebuilds from all tables what the interpreter
// is told to watch. The gpu_ws_ setters mostly cut or empty a table on bad input, while the
// psx_mod_ ones refuse it and keep the old table.
AddressList g_lists[kListCount];
uint32_t g_clip_edge_width = 320;
// In this and the following tables only the entries below the matching count are valid; clearing
// resets the count and leaves old entries behind.
MaskedRejectSite g_masked[256];
uint32_t g_masked_n = 0;
PackedSite g_packed[256];
int32_t g_packed_n = 0;
KeepSite g_keep[256];
int32_t g_keep_n = 0;
SxySite g_sxy[64];
int32_t g_sxy_n = 0;
ScaleSite g_scale[256];
int32_t g_scale_n = 0;
PackedSite g_angle[256];
int32_t g_angle_n = 0;
PackedSite g_signed_bound[64];
int32_t g_signed_bound_n = 0;
PackedSite g_nclip_zero[256];
int32_t g_nclip_zero_n = 0;
NclipSite g_nclip[256];
int32_t g_nclip_n = 0;
// Starts again from zero when an NCLIP table is installed or the sites are cleared.
uint64_t g_nclip_rescues = 0;
// These defaults are repeated in gpu_ws_clear_sites; change both together.
uint32_t g_w_imms[8] = {320, 321};
int32_t g_w_imm_n = 2;
uint32_t g_h_imms[8] = {224, 241};
int32_t g_h_imm_n = 2;
int32_t g_auto_cull = 0, g_auto_backdrop = 0;

namespace {

// Indexed by ListKind, so the order must follow that enumeration.
const char* const kListNames[kListCount] = {
    "screen_x_sites", "bias_sites",     "slti_sites",     "range_sites",     "",
    "slti_lower_sites", "negsub_sites", "vxrange_sites",  "depth_sites",     "plane_nx_sites",
    "xclip_load_sites", "bltz_sites",   "bgez_sites",     "branch_keep_sites", "clip_edge_x_load_sites",
    "sprite_tag_funcs",
};

// Compares instead of subtracting, because an unsigned difference turned into an int can have the
// wrong sign for values far apart.
int ws_explicit_cmp_u32(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Replaces the whole list. A null pointer or a negative count empties it, and input past the cap
// is cut before sorting, so the entries kept are the first ones given, not the lowest addresses.
void install(ListKind kind, const uint32_t* sites, int32_t n) {
    AddressList& l = g_lists[kind];
    int32_t count = (n >= 0 && sites) ? n : 0;
    if (count > kListCap) {
        if (kind != kBiasLower)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay "
                         "vanilla in interpreted code\n",
                         kListNames[kind], count, kListCap);
        count = kListCap;
    }
    // Masking has to come before sorting, because it can change the order and make addresses
    // equal.
    for (int32_t i = 0; i < count; ++i) l.addr[i] = sites[i] & 0x1FFFFFFFu;
    std::qsort(l.addr, static_cast<size_t>(count), sizeof(uint32_t), ws_explicit_cmp_u32);
    // Equal neighbours are dropped in place; out never runs ahead of i, so no unread entry is
    // overwritten. 0x80010004, 0xA0010004 and 0x80010000 end up as 0x00010000 and 0x00010004.
    int32_t out = 0;
    for (int32_t i = 0; i < count; ++i)
        if (out == 0 || l.addr[out - 1] != l.addr[i]) l.addr[out++] = l.addr[i];
    l.n = out;
    refresh_interp_hooks();
}

int32_t clamp_n(int32_t n, int32_t cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

// Register zero is ruled out because BLEZ on it is always taken. 0x18400005 passes: opcode 6, rt
// 0, rs 2.
bool is_blez_nonzero(uint32_t w) { return (w >> 26) == 6 && ((w >> 16) & 31) == 0 && ((w >> 21) & 31) != 0; }
// Opcode 1 selects its branch through rt: 0 is BLTZ, 1 is BGEZ. The linking forms, with rt 16 and
// 17, do not pass.
bool is_nclip_branch(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    return (op == 1 && (rt == 0 || rt == 1)) || ((op == 6 || op == 7) && rt == 0);
}

// A mod's table that breaks the rules is refused: one line, the previous
// table kept, failure answered.
int refuse(const char* what, const char* why) {
    std::fprintf(stderr, "[widescreen] %s refused: %s\n", what, why);
    return 0;
}

}  // namespace

// The binary search relies on install having masked, sorted and deduplicated the list, so nothing
// else may write addresses into it. The query is masked in the same way.
bool list_has(ListKind kind, uint32_t pc) {
    const AddressList& l = g_lists[kind];
    // Leaves early for the common case of a game that registers no sites of this kind.
    if (l.n == 0) return false;
    const uint32_t p = pc & 0x1FFFFFFFu;
    const uint32_t* end = l.addr + l.n;
    const uint32_t* it = std::lower_bound(l.addr, end, p);
    return it != end && *it == p;
}

// Builds the address set anew from every table instead of adding to an earlier one, so removed
// sites drop out and a repeated call does no harm beyond its cost.
void refresh_interp_hooks() {
    // Automatic culling and the backdrop pass look at every instruction;
    // registered sites need only the pages they are in.
    if (g_auto_cull || g_auto_backdrop) {
        psx_interp_set_widescreen_hooks(1);
        return;
    }
    std::vector<uint32_t> a;
    for (const AddressList& l : g_lists) a.insert(a.end(), l.addr, l.addr + l.n);
    for (uint32_t i = 0; i < g_masked_n; ++i) a.push_back(g_masked[i].addr);
    for (int32_t i = 0; i < g_packed_n; ++i) a.push_back(g_packed[i].addr);
    for (int32_t i = 0; i < g_keep_n; ++i) a.push_back(g_keep[i].addr);
    for (int32_t i = 0; i < g_scale_n; ++i) a.push_back(g_scale[i].addr);
    for (int32_t i = 0; i < g_angle_n; ++i) a.push_back(g_angle[i].addr);
    for (int32_t i = 0; i < g_signed_bound_n; ++i) a.push_back(g_signed_bound[i].addr);
    for (int32_t i = 0; i < g_nclip_zero_n; ++i) a.push_back(g_nclip_zero[i].addr);
    for (int32_t i = 0; i < g_nclip_n; ++i) a.push_back(g_nclip[i].addr);
    // A record holds 3 or 4 fold addresses, and only the first count of them are valid.
    for (int32_t i = 0; i < g_sxy_n; ++i) a.insert(a.end(), g_sxy[i].fold_addr, g_sxy[i].fold_addr + g_sxy[i].count);
    for (int32_t i = 0; i < g_lv.width_site_count; ++i) a.push_back(g_lv.width_sites[i]);
    // Cone and backdrop sites are kept outside these tables and add themselves here.
    append_cone_sites(a);
    append_backdrop_sites(a);
    // Reached with an empty set as well, so that clearing the last site also gets through to the
    // interpreter.
    psx_interp_set_widescreen_site_pages(a.data(), static_cast<int>(a.size()));
}

}  // namespace ws

using namespace ws;

extern "C" {

void gpu_ws_set_cull_screen_x_sites(const uint32_t* s, int32_t n) { install(kScreenX, s, n); }
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* s, int32_t n) { install(kSltiLower, s, n); }
void gpu_ws_set_negsub_cull_sites(const uint32_t* s, int32_t n) { install(kNegsub, s, n); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t* s, int32_t n) { install(kVxrange, s, n); }
void gpu_ws_set_depth_cull_sites(const uint32_t* s, int32_t n) { install(kDepth, s, n); }
void gpu_ws_set_plane_nx_sites(const uint32_t* s, int32_t n) { install(kPlaneNx, s, n); }
void gpu_ws_set_xclip_load_sites(const uint32_t* s, int32_t n) { install(kXclipLoad, s, n); }
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* s, int32_t n) { install(kBiasLower, s, n); }

// The three lists are replaced together: a null array empties its list and does not leave it as it
// was. The same holds for the branch lists below.
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t nb, const uint32_t* slti, int32_t ns,
                                    const uint32_t* range, int32_t nr) {
    install(kBias, bias, nb);
    install(kSlti, slti, ns);
    install(kRange, range, nr);
}

void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t nbltz, const uint32_t* bgez, int32_t nbgez,
                                  const uint32_t* keep, int32_t nkeep) {
    install(kBltz, bltz, nbltz);
    install(kBgez, bgez, nbgez);
    install(kBranchKeep, keep, nkeep);
}

void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* s, int32_t n, int32_t edge_width) {
    install(kClipEdgeXLoad, s, n);
    // A width of 0 selects the default of 320.
    g_clip_edge_width = edge_width != 0 ? static_cast<uint32_t>(edge_width) : 320u;
}

uint32_t psx_ws_clip_edge_width(void) { return g_clip_edge_width; }

void gpu_ws_set_sprite_tag_funcs(const uint32_t* entries, int32_t n) {
    install(kSpriteTag, entries, n);
    // Taken from the list and not from n, because capping and removing duplicates may have made it
    // shorter.
    g_psx_ws_entry_sites = static_cast<uint32_t>(g_lists[kSpriteTag].n);
}
int psx_ws_is_sprite_tag_func(uint32_t pc) { return list_has(kSpriteTag, pc); }

int psx_ws_is_cull_screen_x_site(uint32_t pc) { return list_has(kScreenX, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return list_has(kBias, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return list_has(kSlti, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return list_has(kRange, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return list_has(kBiasLower, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return list_has(kSltiLower, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return list_has(kNegsub, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return list_has(kVxrange, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return list_has(kDepth, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return list_has(kPlaneNx, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return list_has(kXclipLoad, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return list_has(kBltz, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return list_has(kBgez, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return list_has(kBranchKeep, pc); }
// The second argument is ignored; the address alone decides.
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc, uint32_t) { return list_has(kClipEdgeXLoad, pc); }

int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* instructions, const uint32_t* masks,
                                   uint32_t n) {
    // The game.toml reader caps the table at 256; a larger one can only come
    // from a caller that bypassed it, and is refused rather than ending the
    // process.
    if (n > 256) {
        char why[96];
        std::snprintf(why, sizeof why, "%u sites exceed the cap of 256", n);
        return refuse("masked_reject sites", why);
    }
    // Checked before the first write, so a refusal leaves the previous table whole. A count of 0
    // needs no arrays and empties the table.
    if (n > 0 && (!addresses || !instructions || !masks)) return refuse("masked_reject sites", "missing arrays");
    for (uint32_t i = 0; i < n; ++i)
        g_masked[i] = {addresses[i] & 0x1FFFFFFFu, instructions[i], masks[i]};
    g_masked_n = n;
    refresh_interp_hooks();
    return 1;
}

static void copy_pairs(PackedSite* table, int32_t* count, int32_t cap, const uint32_t* a, const uint32_t* w,
                       int32_t n) {
    // A missing array empties the table, and entries past the cap are dropped without a message.
    // Order and duplicates stay as given, since these tables are not binary-searched.
    n = (a && w) ? clamp_n(n, cap) : 0;
    for (int32_t i = 0; i < n; ++i) table[i] = {a[i] & 0x1FFFFFFFu, w[i]};
    *count = n;
    refresh_interp_hooks();
}

void gpu_ws_set_packed_x_sites(const uint32_t* a, const uint32_t* w, int32_t n) {
    copy_pairs(g_packed, &g_packed_n, 256, a, w, n);
}

void gpu_ws_set_angle_sites(const uint32_t* a, const uint32_t* w, int32_t n) {
    copy_pairs(g_angle, &g_angle_n, 256, a, w, n);
    // The statistics start over along with the new table.
    reset_angle_stats();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* a, const uint32_t* w, int32_t n) {
    copy_pairs(g_signed_bound, &g_signed_bound_n, 64, a, w, n);
}

void gpu_ws_set_cull_keep_sites(const uint32_t* a, const uint32_t* w, const int32_t* results, int32_t n) {
    n = (a && w && results) ? clamp_n(n, 256) : 0;
    // Any nonzero result is stored as 1, so readers can use the field as a plain 0 or 1.
    for (int32_t i = 0; i < n; ++i) g_keep[i] = {a[i] & 0x1FFFFFFFu, w[i], results[i] != 0 ? 1u : 0u};
    g_keep_n = n;
    refresh_interp_hooks();
}

// Operand selectors are reduced to 0 or 1 like the keep results, while half extents are taken over
// unchanged, sign included.
void gpu_ws_set_cull_scale_sites(const uint32_t* a, const uint32_t* w, const uint32_t* operands,
                                 const int32_t* half_extents, int32_t n) {
    n = (a && w && operands && half_extents) ? clamp_n(n, 256) : 0;
    for (int32_t i = 0; i < n; ++i)
        g_scale[i] = {a[i] & 0x1FFFFFFFu, w[i], operands[i] != 0 ? 1u : 0u, half_extents[i]};
    g_scale_n = n;
    refresh_interp_hooks();
}

void gpu_ws_set_sxy_cull_sites(const int32_t* counts, const uint32_t* fold_addresses, const uint32_t* fold_expected,
                               const uint32_t* vertex_regs, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_expected, int32_t n) {
    // Emptied first, so missing arrays or a count of 0 leave no sites installed.
    g_sxy_n = 0;
    if (n > 0 && counts && fold_addresses && fold_expected && vertex_regs && consumer_addresses && consumer_expected) {
        const int32_t m = n < 64 ? n : 64;
        for (int32_t j = 0; j < m; ++j) {
            // Records with any other count are skipped and the rest move up, so an index in g_sxy
            // need not match the caller's j. gpu_ws_sxy_cull_site_count tells how many were
            // accepted.
            if (counts[j] != 3 && counts[j] != 4) continue;
            SxySite& s = g_sxy[g_sxy_n++];
            s = SxySite{};
            s.count = counts[j];
            for (int32_t k = 0; k < s.count; ++k) {
                // The input arrays hold four slots per record even when only three are used:
                // record 2, vertex 1 is at index 9. The unused fourth slot stays zero from the
                // reset above.
                s.fold_addr[k] = fold_addresses[4 * j + k] & 0x1FFFFFFFu;
                s.fold_expected[k] = fold_expected[4 * j + k];
                s.vertex_reg[k] = static_cast<uint8_t>(vertex_regs[4 * j + k] & 0x1Fu);
            }
            s.consumer_addr = consumer_addresses[j] & 0x1FFFFFFFu;
            s.consumer_expected = consumer_expected[j];
        }
    }
    refresh_interp_hooks();
}

int32_t gpu_ws_sxy_cull_site_count(void) { return g_sxy_n; }

// The instruction word must match as well as the address, so a site no longer applies once other
// code has been loaded in its place.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_signed_bound_n; ++i)
        if (g_signed_bound[i].addr == p && g_signed_bound[i].insn == word) return 1;
    return 0;
}

int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* a, const uint32_t* w, int32_t n) {
    const char* what = "native-wide NCLIP zero sites";
    if (n > 256) return refuse(what, "more than 256 sites");
    if (n > 0 && (!a || !w)) return refuse(what, "missing arrays");
    if (n < 0) n = 0;
    // Every entry is checked before any is stored; one bad entry refuses the table and keeps the
    // previous one intact.
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] & 3u) return refuse(what, "an address is not a multiple of 4");
        if (!is_blez_nonzero(w[i])) return refuse(what, "an instruction is not BLEZ on a register");
    }
    for (int32_t i = 0; i < n; ++i) g_nclip_zero[i] = {a[i] & 0x1FFFFFFCu, w[i]};
    g_nclip_zero_n = n;
    refresh_interp_hooks();
    return 1;
}

int psx_mod_set_native_wide_nclip_sites(const uint32_t* a, const uint32_t* w, int32_t n) {
    const char* what = "native-wide NCLIP sites";
    if (n > 256) return refuse(what, "more than 256 sites");
    if (n > 0 && (!a || !w)) return refuse(what, "missing arrays");
    if (n < 0) n = 0;
    for (int32_t i = 0; i < n; ++i)
        if (!is_nclip_branch(w[i])) return refuse(what, "an instruction is not BLTZ, BGEZ, BLEZ or BGTZ");
    // previous starts at 0 for each site, so psx_mod_set_native_wide_nclip_previous_site has to be
    // called again after each installation.
    for (int32_t i = 0; i < n; ++i) g_nclip[i] = {a[i] & 0x1FFFFFFFu, w[i], 0};
    g_nclip_n = n;
    g_nclip_rescues = 0;
    refresh_interp_hooks();
    return 1;
}

// Works only on a site already installed with the same address and instruction. The set of
// addresses does not change, so no refresh is needed.
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction) {
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_nclip_n; ++i)
        if (g_nclip[i].addr == p && g_nclip[i].insn == instruction) {
            g_nclip[i].previous = 1;
            return 1;
        }
    return refuse("native-wide NCLIP previous-frame site", "it names no installed NCLIP site");
}

// Unlike the site setters, a null array or a count of 0 keeps the current values. Only the first 8
// are taken. These are compared with operands and are not addresses, so the interpreter hooks are
// unaffected.
void gpu_ws_set_cull_imms(const uint32_t* widths, int32_t nw, const uint32_t* heights, int32_t nh) {
    if (widths && nw > 0) {
        g_w_imm_n = nw < 8 ? nw : 8;
        for (int32_t i = 0; i < g_w_imm_n; ++i) g_w_imms[i] = widths[i];
    }
    if (heights && nh > 0) {
        g_h_imm_n = nh < 8 ? nh : 8;
        for (int32_t i = 0; i < g_h_imm_n; ++i) g_h_imms[i] = heights[i];
    }
}

int psx_ws_is_cull_w_imm(int32_t value) {
    for (int32_t i = 0; i < g_w_imm_n; ++i)
        if (g_w_imms[i] == static_cast<uint32_t>(value)) return 1;
    return 0;
}

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
    g_auto_cull = auto_cull != 0;
    g_auto_backdrop = auto_backdrop != 0;
    // The flags decide between watching every instruction and watching only the site pages, so the
    // choice must be made again here.
    refresh_interp_hooks();
}

int psx_ws_auto_cull_on(void) { return g_auto_cull; }

// Returns every registry to its starting state, including the immediates 320, 321, 224 and 241.
// Counts are zeroed directly instead of through the setters, which would refresh the hooks once
// per table.
void gpu_ws_clear_sites(void) {
    for (AddressList& l : g_lists) l.n = 0;
    // Mirrors the length of the sprite tag list, so it has to fall to zero together with it.
    g_psx_ws_entry_sites = 0;
    g_clip_edge_width = 320;
    g_masked_n = 0;
    g_packed_n = g_keep_n = g_sxy_n = g_scale_n = g_angle_n = g_signed_bound_n = 0;
    g_nclip_zero_n = g_nclip_n = 0;
    g_nclip_rescues = 0;
    g_w_imms[0] = 320, g_w_imms[1] = 321, g_w_imm_n = 2;
    g_h_imms[0] = 224, g_h_imms[1] = 241, g_h_imm_n = 2;
    g_auto_cull = g_auto_backdrop = 0;
    g_lv.width_site_count = 0;
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                           0, 0, nullptr, nullptr, nullptr);
    psx_ws_set_backdrop_sites(nullptr, 0);
    // Comes last, when all counts are zero and both automatic flags are off; an earlier call would
    // still register some of the old sites.
    refresh_interp_hooks();
}

}  // extern "C"
