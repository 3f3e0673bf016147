// PGXP: sub-pixel precision shadows of guest words and registers, carried
// from the GTE through the CPU and memory to the GPU. While precise geometry
// is off (the state of this build) every entry point is neutral: it changes
// nothing and answers "no precise data".
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// ---- Interpreter tracking -------------------------------------------------

// Drops the precision shadow of the guest word at a physical address.
void pgxp_invalidate_word(uint32_t address);
// After an ALU instruction (also MTHI/MTLO/MFHI/MFLO, SLT/SLTU).
void psx_pgxp_alu(CPUState* cpu, uint32_t instruction, uint32_t result, uint32_t operand1,
                  uint32_t operand2);
// After MFC2, CFC2, MTC2, CTC2, LWC2 and SWC2 (address 0 for transfers).
void psx_pgxp_cop2(CPUState* cpu, uint32_t instruction, uint32_t value, uint32_t address);
// After a load: the loaded register takes the memory word's shadow.
void psx_pgxp_load(CPUState* cpu, uint32_t instruction, uint32_t address, uint32_t value);
// After MULT, MULTU, DIV and DIVU.
void psx_pgxp_muldiv(CPUState* cpu, uint32_t instruction, uint32_t hi, uint32_t lo,
                     uint32_t operand1, uint32_t operand2);
// After the memory write of a store: the word takes the register's shadow.
void psx_pgxp_store(CPUState* cpu, uint32_t instruction, uint32_t address, uint32_t value);

// ---- State and settings ---------------------------------------------------

int pgxp_active(void);
int pgxp_culling(void);
int pgxp_preserve_projection(void);
int pgxp_projection_tracking(void);
int pgxp_position_fallback(void);
void pgxp_invalidate_all(void);
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);

// ---- What the GTE tells PGXP ----------------------------------------------

// The record MVMVA hands over: its operands and results.
struct PgxpMvmvaCall {
    int32_t matrix;
    int32_t vector;
    int32_t translation;
    int32_t shift;          // 0 or 12
    int16_t m[9];           // M11 .. M33, row by row
    int16_t v[3];           // VX, VY, VZ
    int64_t t[3];           // T1 .. T3, each times 1000h
    int32_t mac[3];
    int32_t ir[3];          // sign-extended
    uint32_t flag;
};
static_assert(sizeof(PgxpMvmvaCall) == 96);
static_assert(__builtin_offsetof(PgxpMvmvaCall, m) == 16);
static_assert(__builtin_offsetof(PgxpMvmvaCall, v) == 34);
static_assert(__builtin_offsetof(PgxpMvmvaCall, t) == 40);
static_assert(__builtin_offsetof(PgxpMvmvaCall, mac) == 64);
static_assert(__builtin_offsetof(PgxpMvmvaCall, ir) == 76);
static_assert(__builtin_offsetof(PgxpMvmvaCall, flag) == 88);

void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_op_end(uint32_t function_code);
void pgxp_gte_push_sxy(int32_t px, int32_t py, uint32_t sz3, uint32_t sxy2);
void pgxp_gte_mark_unclamped(int64_t z);
int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t multiplier,
                         int64_t divisor, int32_t* out_xy, int32_t* out_z);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy2);
void pgxp_gte_set_projection(float x, float y, float z, float w);
// Precise doubled area of the three SXY words; 1 when available.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* area);
void pgxp_note_nclip(int disagreed, int culling_on);
// The checked 16.16 precise position of SXY register `index` (0-2).
int pgxp_get_gte_sxy_checked(int index, uint32_t sxy, int checked, int32_t* x, int32_t* y);
// The projection (x, y, z, w) recorded for SXY register `index`.
int pgxp_get_gte_projection(int index, uint32_t sxy, float* out);
void pgxp_gte_mvmva(const PgxpMvmvaCall* call);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

}  // extern "C"
