// The cull-site registries' storage, shared by the registries and the
// widened comparisons that evaluate their records.
#pragma once

#include <cstdint>
#include <vector>

namespace ws {

// Fixed-size arrays hold the registered site addresses and the facts kept with them, with a count
// of used entries beside or inside each array. Sites that need only an address go into g_lists,
// which has one list per ListKind, and list_has asks a list about an address. The other sites have
// record types that add further words, register numbers or an extent. kListCount sizes g_lists, so
// it must stay last in the enum.
enum ListKind {
    kScreenX, kBias, kSlti, kRange, kBiasLower, kSltiLower, kNegsub, kVxrange, kDepth, kPlaneNx,
    kXclipLoad, kBltz, kBgez, kBranchKeep, kClipEdgeXLoad, kSpriteTag, kListCount
};
// Valid indexes run from 0 to 255, so an append has to check n first.
constexpr int32_t kListCap = 256;

struct AddressList {
    uint32_t addr[kListCap] = {};  // every member initialised: no start-up code for g_lists
    int32_t n = 0;
};
struct MaskedRejectSite {
    uint32_t addr, insn, mask;
};
struct PackedSite {
    uint32_t addr, insn;
};
struct KeepSite {
    uint32_t addr, insn, keep;
};
// The fold arrays and vertex_reg run in parallel with room for four entries, so count must not
// exceed 4.
struct SxySite {
    int32_t count;
    uint32_t fold_addr[4];
    uint32_t fold_expected[4];
    uint8_t vertex_reg[4];
    uint32_t consumer_addr;
    uint32_t consumer_expected;
};
struct ScaleSite {
    uint32_t addr, insn, operand_rt;
    int32_t half_extent;
};
struct NclipSite {
    uint32_t addr, insn;
    uint8_t previous;
};

extern AddressList g_lists[kListCount];
extern uint32_t g_clip_edge_width;
extern MaskedRejectSite g_masked[256];
extern uint32_t g_masked_n;
extern PackedSite g_packed[256];
extern int32_t g_packed_n;
extern KeepSite g_keep[256];
extern int32_t g_keep_n;
extern SxySite g_sxy[64];
extern int32_t g_sxy_n;
extern ScaleSite g_scale[256];
extern int32_t g_scale_n;
extern PackedSite g_angle[256];
extern int32_t g_angle_n;
extern PackedSite g_signed_bound[64];
extern int32_t g_signed_bound_n;
extern PackedSite g_nclip_zero[256];
extern int32_t g_nclip_zero_n;
extern NclipSite g_nclip[256];
extern int32_t g_nclip_n;
extern uint64_t g_nclip_rescues;
extern uint32_t g_w_imms[8];
extern int32_t g_w_imm_n;
extern uint32_t g_h_imms[8];
extern int32_t g_h_imm_n;
extern int32_t g_auto_cull, g_auto_backdrop;

bool list_has(ListKind kind, uint32_t pc);
int32_t cone_site_count();
int32_t backdrop_site_count();
void append_cone_sites(std::vector<uint32_t>& out);
void append_backdrop_sites(std::vector<uint32_t>& out);

}  // namespace ws
