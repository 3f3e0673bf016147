// PGXP: sub-pixel precision shadows of guest words and registers, carried
// from the GTE through the CPU and memory to the GPU. Every value a vertex
// position can live in (main RAM and the mod arenas word by word, the
// scratchpad, CPU registers, GTE data and control registers) has a shadow
// that holds the precise 16.16 position it stands for; a shadow counts only
// while its generation is current and its value still equals the word.
// Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

// ---- Records ----------------------------------------------------------------

// Flag bits of a shadow.
enum : uint16_t {
    PGXP_X_VALID = 0x01,     // x describes the low halfword of value
    PGXP_Y_VALID = 0x02,     // y describes the high halfword
    PGXP_Z_VALID = 0x04,
    PGXP_PROJ_VALID = 0x08,  // the projection block is valid
    PGXP_X_LOOSE = 0x10,     // x's integer part may differ from the stored one (-1 .. +2)
    PGXP_Y_LOOSE = 0x20,
    PGXP_UNCLAMPED = 0x40,   // the GTE result was out of range; kept unclamped
};

struct PGXPValue {
    int32_t x;  // 16.16
    int32_t y;  // 16.16
    uint16_t z; // depth, 0 none
    uint16_t flags;
    uint32_t value;
    uint32_t generation;
    float projection[4];  // element 2 doubles as the unclamped depth
};
static_assert(sizeof(PGXPValue) == 36);
static_assert(offsetof(PGXPValue, value) == 12);
static_assert(offsetof(PGXPValue, projection) == 20);

// A precise scalar of CPU mode: counts while its generation is current and
// its integer equals the register's value.
struct PgxpScalar {
    double value;
    int32_t integer;
    uint32_t generation;
};
static_assert(sizeof(PgxpScalar) == 16);

// A saved copy of one memory word's shadow, for code that moves words.
struct PGXPWordShadow {
    uint32_t address;  // physical
    uint32_t value;
    uint32_t generation;
    uint32_t valid;
    int32_t x;
    int32_t y;
    uint16_t z;
    uint16_t flags;
    float projection[4];
};
static_assert(sizeof(PGXPWordShadow) == 44);

struct PgxpProjectiveScope {
    int saved_enabled;
    int saved_cpu_mode;
    int open;
};

// Session arming: the settings, in this order; non-zero is true.
struct PgxpArmInput {
    int geometry_correction;
    int perspective_texturing;
    int cpu_mode;
    float tolerance;
    int position_fallback;
    int tolerance_present;
    int fallback_present;
    int preserve_projection;
    int mods_only;
    int culling_veto;
    int geometry_correction_configured;
    int perspective_texturing_configured;
};
struct PgxpArmReport {
    int geometry_correction;
    int perspective_texturing;
    int cpu_mode;
    int env_geometry_correction;  // -1 not given, else 0/1
    int env_perspective_texturing;
    int env_cpu_mode;
    int env_culling;
    int requested;
    int requested_cpu_mode;
    int requested_culling;
    int mods_only;
    int culling_veto;
    int geometry_correction_configured;
    int perspective_texturing_configured;
};
struct PgxpArmResult {
    uint64_t word1;  // bit 0 geometry correction, bit 32 perspective texturing
    uint64_t word2;  // bit 0 CPU mode, bit 32 culling
};

// Statistics counters, in this order.
enum PgxpStat {
    PGXP_STAT_LOOKUPS, PGXP_STAT_SHADOW_HITS, PGXP_STAT_FALLBACK_HITS, PGXP_STAT_MISSES,
    PGXP_STAT_STALE_OR_PARTIAL, PGXP_STAT_REJECT_INTEGER, PGXP_STAT_REJECT_TOLERANCE,
    PGXP_STAT_REJECT_TOLERANCE_DEPTH, PGXP_STAT_HITS_DEPTH, PGXP_STAT_SXY_PUSHES, PGXP_STAT_GTE_STORES,
    PGXP_STAT_PROJ_ACCEPTED, PGXP_STAT_PROJ_REJECTED, PGXP_STAT_TRI_PRECISE3, PGXP_STAT_TRI_PRECISE12,
    PGXP_STAT_TRI_PRECISE0, PGXP_STAT_RECT_NONZERO, PGXP_STAT_RECT_ZERO, PGXP_STAT_PRECISE_NCLIP,
    PGXP_STAT_NCLIP_NOTE_A, PGXP_STAT_NCLIP_NOTE_B, PGXP_STAT_WORD_LOOKUPS, PGXP_STAT_WORD_HITS,
    PGXP_STAT_WORD_MISSES, PGXP_STAT_WORD_VALUE_MISMATCH, PGXP_STAT_WORD_NO_XY, PGXP_STAT_WORD_NO_DEPTH,
    PGXP_STAT_COUNT
};
struct PgxpStats {
    uint64_t counter[PGXP_STAT_COUNT];
};
static_assert(sizeof(PgxpStats) == 27 * 8);

struct PgxpStoreRecord {
    uint64_t sequence;
    uint32_t trace_b;  // value read through the second trace pointer
    uint32_t trace_a;  // value read through the first trace pointer
    uint32_t address;
    uint32_t value;
    uint8_t opcode;    // 29h halfword, 2Bh word, 3Ah SWC2
    uint8_t reg;
    uint8_t source_current;
    uint8_t zero;
    uint16_t source_flags;
    uint16_t result_flags;
    int32_t x;
    int32_t y;
};
static_assert(sizeof(PgxpStoreRecord) == 40);

struct PgxpWordMiss {
    uint64_t sequence;
    uint32_t address;
    uint32_t value;
    uint32_t shadow_value;
    uint8_t flags;
    uint8_t current;
    uint8_t reason;  // 1 no current shadow, 2 value mismatch, 3 x or y not valid, 4 no depth
    uint8_t zero;
};
static_assert(sizeof(PgxpWordMiss) == 24);

// One drawn triangle, as the GPU notes it.
struct PgxpTriangleRecord {
    uint64_t sequence;       // overwritten by the ring
    uint32_t frame;
    uint32_t packet;         // guest address of the command, FFFFFFFFh unknown
    uint8_t opcode;
    uint8_t in_checkpoint;   // set by the ring
    uint8_t precise_count;
    uint8_t result[3];       // lookup result per vertex (0, 1, 2)
    uint16_t reserved0;
    int32_t x[3];            // 16.16 positions handed to the renderer
    int32_t y[3];
    uint32_t word[3];
    uint16_t z[3];
    uint16_t reserved1;
    uint8_t word_index[3];   // each vertex's word within the packet
    uint8_t reserved2[9];
};
static_assert(sizeof(PgxpTriangleRecord) == 80);
static_assert(offsetof(PgxpTriangleRecord, in_checkpoint) == 17);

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

// ---- Interpreter and native-shard tracking ---------------------------------

// Drops the precision shadow of the guest word at an address (raw stores
// that bypass instruction tracking).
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

// ---- Settings ----------------------------------------------------------------

void pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
void pgxp_set_culling(int on);
int pgxp_culling(void);
void pgxp_mod_request(int on, int cpu, int culling);
int pgxp_mod_requested(int* cpu, int* culling);
int pgxp_mod_request_take(int* cpu, int* culling);
void psx_pgxp_session_reset(void);
PgxpArmResult psx_pgxp_session_arm(const PgxpArmInput* in, PgxpArmReport* out);
// The player's start-up choices of geometry correction and perspective
// texturing over the game's and the settings' (1 on, 0 off, -1 none), handed
// down by the host; the next arming takes them.
void psx_pgxp_set_switches(int geometry_correction, int perspective_texturing);

void pgxp_invalidate_all(void);
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPWordShadow* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* in);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* in);

// ---- Statistics, rings and diagnostics ---------------------------------------

void pgxp_get_stats(PgxpStats* out);
void pgxp_note_rect_bypass(int nonzero);
void pgxp_note_nclip(int disagreed, int culling_on);
void pgxp_note_triangle(int precise_count);
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record);
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** base, uint32_t* capacity);
uint64_t pgxp_store_ring(const PgxpStoreRecord** base, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const PgxpWordMiss** base, uint32_t* capacity);
void pgxp_set_trace_sources(const uint32_t* a, const uint32_t* b);
// kind 0 guest address, 1 CPU register 0-33, 2 GTE data register 0-31.
int pgxp_debug_shadow(int kind, uint32_t key, int* current, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, uint32_t* z);

// Test hooks (self-tests and the debug server).
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
void pgxp_test_seed_gte_sxy(int index, uint32_t value, int32_t x, int32_t y, uint16_t z, int current);
int pgxp_test_get_gte_sxy(int index, uint32_t* value, int32_t* x, int32_t* y, uint16_t* z, int* valid);
// Whether the shadow table exists; the next table allocations fail while
// `fail` is set (the failure path); release frees the tables again so that a
// test can watch the first enable allocate them.
int pgxp_test_table_allocated(void);
void pgxp_test_fail_allocations(int fail);
void pgxp_test_release_tables(void);
// Every setting, depth and shadow back to the start of a process (tables kept).
void pgxp_test_reset(void);

// ---- What the GTE tells PGXP -------------------------------------------------

void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_op_end(uint32_t function_code);
// x, y 16.16; z the SZ3 value; sxy2 the word the GTE produced.
void pgxp_gte_push_sxy(int32_t px, int32_t py, uint32_t sz3, uint32_t sxy2);
void pgxp_gte_mark_unclamped(int64_t z);
// 0 no precise position, 1 in range, 2 saturated (kept unclamped). out_xy
// receives the 16.16 x and y; out_z the depth used.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t multiplier,
                         int64_t divisor, int32_t* out_xy, int32_t* out_z);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy2);
void pgxp_gte_set_projection(float x, float y, float z, float w);
// Precise doubled area (32.32) of the three SXY words; 1 when available.
int pgxp_gte_nclip_precise(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* area);
int pgxp_get_gte_sxy(int index, int32_t* x, int32_t* y);
// The checked 16.16 precise position of SXY register `index` (0-3).
int pgxp_get_gte_sxy_checked(int index, uint32_t sxy, int checked, int32_t* x, int32_t* y);
// The projection (x, y, z, w) recorded for SXY register `index`.
int pgxp_get_gte_projection(int index, uint32_t sxy, float* out);
void pgxp_gte_mvmva(const PgxpMvmvaCall* call);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t gte_value, uint32_t stored_value);
int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* z);

// ---- What the GPU asks -------------------------------------------------------

// 0 none (outputs x and y times 65536), 1 from the geometry-correction table,
// 2 from a PGXP shadow. address: the guest word the vertex word came from,
// FFFFFFFFh for none.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* out_x, int32_t* out_y,
                            uint16_t* out_z);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
int pgxp_load_projection(uint32_t address, uint32_t value, float* out);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t value);

}  // extern "C"
