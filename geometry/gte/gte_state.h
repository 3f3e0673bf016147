// The GTE's typed working copy of its registers and the commands that run on
// it. The dispatcher unpacks a GTEState from the CPU's architectural words,
// runs one command and packs it back.
#pragma once

#include <cstdint>

#include "geometry/gte.h"

namespace Fennrel::GTE {

struct GTEState {
    int16_t VX0, VY0, VZ0;
    int16_t VX1, VY1, VZ1;
    int16_t VX2, VY2, VZ2;
    uint32_t SXY0, SXY1, SXY2;
    uint32_t SXYP;
    uint16_t SZ0, SZ1, SZ2, SZ3;
    uint32_t RGBC;
    uint32_t RGB0, RGB1, RGB2;
    uint32_t RES1;
    int16_t RT11, RT12, RT13, RT21, RT22, RT23, RT31, RT32, RT33;
    int32_t TRX, TRY, TRZ;
    int16_t L11, L12, L13, L21, L22, L23, L31, L32, L33;
    int32_t RBK, GBK, BBK;
    int16_t LR1, LR2, LR3, LG1, LG2, LG3, LB1, LB2, LB3;
    int32_t RFC, GFC, BFC;
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR0, IR1, IR2, IR3;
    int32_t MAC0, MAC1, MAC2, MAC3;
    uint16_t OTZ;
    int32_t LZCS;
    uint32_t LZCR;
    uint32_t FLAG;
};

// FLAG bits.
enum : uint32_t {
    FLAG_MAC1_POS = 1u << 30,
    FLAG_MAC2_POS = 1u << 29,
    FLAG_MAC3_POS = 1u << 28,
    FLAG_MAC1_NEG = 1u << 27,
    FLAG_MAC2_NEG = 1u << 26,
    FLAG_MAC3_NEG = 1u << 25,
    FLAG_IR1_SAT = 1u << 24,
    FLAG_IR2_SAT = 1u << 23,
    FLAG_IR3_SAT = 1u << 22,
    FLAG_R_SAT = 1u << 21,
    FLAG_G_SAT = 1u << 20,
    FLAG_B_SAT = 1u << 19,
    FLAG_SZ3_OTZ_SAT = 1u << 18,
    FLAG_DIV_OVERFLOW = 1u << 17,
    FLAG_MAC0_POS = 1u << 16,
    FLAG_MAC0_NEG = 1u << 15,
    FLAG_SX2_SAT = 1u << 14,
    FLAG_SY2_SAT = 1u << 13,
    FLAG_IR0_SAT = 1u << 12,
    FLAG_ERROR_MASK = 0x7F87E000u,  // bits that raise the summary bit 31
    FLAG_WRITE_MASK = 0x7FFFF000u,
    FLAG_SUMMARY = 1u << 31,
};

// Function codes.
enum : uint32_t {
    OP_RTPS = 0x01,
    OP_NCLIP = 0x06,
    OP_OP = 0x0C,
    OP_DPCS = 0x10,
    OP_INTPL = 0x11,
    OP_MVMVA = 0x12,
    OP_NCDS = 0x13,
    OP_CDP = 0x14,
    OP_NCDT = 0x16,
    OP_NCCS = 0x1B,
    OP_CC = 0x1C,
    OP_NCS = 0x1E,
    OP_NCT = 0x20,
    OP_SQR = 0x28,
    OP_DPCL = 0x29,
    OP_DPCT = 0x2A,
    OP_AVSZ3 = 0x2D,
    OP_AVSZ4 = 0x2E,
    OP_RTPT = 0x30,
    OP_GPF = 0x3D,
    OP_GPL = 0x3E,
    OP_NCCT = 0x3F,
};

inline uint32_t gte_sf_shift(uint32_t command) { return (command & (1u << 19)) ? 12u : 0u; }
inline bool gte_lm(uint32_t command) { return (command & (1u << 10)) != 0; }
inline void gte_set_summary(GTEState* s) {
    if (s->FLAG & FLAG_ERROR_MASK) s->FLAG |= FLAG_SUMMARY;
}

// Register transfers on the working copy.
void gte_mtc2(GTEState* s, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState* s, uint32_t reg);
void gte_ctc2(GTEState* s, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState* s, uint32_t reg);

// Leading-count result: 32 for 0 and FFFFFFFFh, else the count of leading
// bits equal to the sign bit.
uint32_t gte_lzcr(uint32_t value);
// Packed 15-bit colour of IR1-IR3 (data registers 28 and 29).
uint32_t gte_orgb(int32_t ir1, int32_t ir2, int32_t ir3);

// Unpack from / pack into the architectural words of a CPUState.
void gte_unpack(const CPUState* cpu, GTEState* s);
void gte_pack(const GTEState* s, CPUState* cpu);

// Commands: each clears FLAG, runs and sets the summary bit.
void gte_rtps(GTEState* s, uint32_t command);
void gte_rtpt(GTEState* s, uint32_t command);
void gte_nclip(GTEState* s, uint32_t command);
void gte_op(GTEState* s, uint32_t command);
void gte_dpcs(GTEState* s, uint32_t command);
void gte_intpl(GTEState* s, uint32_t command);
void gte_mvmva(GTEState* s, uint32_t command);
void gte_ncds(GTEState* s, uint32_t command);
void gte_cdp(GTEState* s, uint32_t command);
void gte_ncdt(GTEState* s, uint32_t command);
void gte_nccs(GTEState* s, uint32_t command);
void gte_cc(GTEState* s, uint32_t command);
void gte_ncs(GTEState* s, uint32_t command);
void gte_nct(GTEState* s, uint32_t command);
void gte_sqr(GTEState* s, uint32_t command);
void gte_dpcl(GTEState* s, uint32_t command);
void gte_dpct(GTEState* s, uint32_t command);
void gte_avsz3(GTEState* s, uint32_t command);
void gte_avsz4(GTEState* s, uint32_t command);
void gte_gpf(GTEState* s, uint32_t command);
void gte_gpl(GTEState* s, uint32_t command);
void gte_ncct(GTEState* s, uint32_t command);

// Single-vector bodies (FLAG neither cleared nor summarised).
void gte_rtps_internal(GTEState* s, const int16_t vector[3], bool last, uint32_t command);
void gte_ncs_internal(GTEState* s, const int16_t vector[3], uint32_t command);
void gte_nccs_internal(GTEState* s, const int16_t vector[3], uint32_t command);
void gte_ncds_internal(GTEState* s, const int16_t vector[3], uint32_t command);

// MAC1-3 / IR1-3 store of a 64-bit sum: 44-bit check, shift, saturation.
void gte_store_mac_ir(GTEState* s, int index, int64_t value, uint32_t shift, bool lm);

// Shared section state.
bool gte_side_effects_suppressed();
bool gte_speculative_open();
// Geometry-correction record of one projected point (16.16 final position,
// saturated screen coordinates).
void gte_correction_record(int64_t sx, int64_t sy, int32_t sx2, int32_t sy2);
// The zero-area flag of the last NCLIP: cleared by every other command and
// every register write.
void gte_nclip_clear_zero_area();
// Clears the NCLIP records' validity (a precision invalidation).
void gte_nclip_invalidate_records();
// H scaled by the field-of-view setting.
uint32_t gte_effective_h(uint32_t h);

}  // namespace Fennrel::GTE

// Records the source (caller, camera-space vertex) of one projected point.
extern "C" void fgsrc_note(const Fennrel::GTE::GTEState* s, uint32_t sxy, uint32_t return_address,
                           const int16_t vector[3]);
