// The shadow store that the PGXP files share: settings, generation, shadow
// arrays, resolvers and the helpers every tracking rule uses.
#pragma once

#include <cstdint>

#include "geometry/pgxp.h"

namespace pgxp {

constexpr uint32_t kTableEntries = 0x440000u;  // main RAM, GPU-DMA arena, mod arena
constexpr uint32_t kScratchEntries = 256;

struct Settings {
    bool enabled = false;
    bool active = false;
    bool cpu_mode = false;
    bool projection_tracking = false;
    float tolerance = 0.5f;
    bool position_fallback = true;
    bool preserve_projection = false;
    bool culling = false;
    bool mod_requested = false, mod_cpu = false, mod_culling = false;
    int suppress_depth = 0;
    bool pending = false;
};

extern Settings g_set;
extern uint32_t g_gen;
extern PGXPValue* g_table;
extern PGXPValue g_scratch[kScratchEntries];
extern PGXPValue g_cpu[34];  // 0-31, 32 HI, 33 LO; entry 0 is never written
extern PGXPValue g_data[32];
extern PGXPValue g_ctrl[32];
extern PgxpScalar g_cpu_sc[34];
extern PgxpScalar g_data_sc[32];
extern PgxpScalar g_ctrl_sc[32];
extern uint64_t g_stats[PGXP_STAT_COUNT];
extern const PGXPValue kNoShadow;

// Shadow of a guest address for reading / for writing (logged while a
// checkpoint is open); null when the address has none.
PGXPValue* ptr_r(uint32_t address);
PGXPValue* ptr_w(uint32_t address);
// Notes an entry in the open checkpoint's undo log (restores use it).
void checkpoint_note(PGXPValue* entry);
bool checkpoint_open_ok();
uint32_t checkpoint_saved_generation();

inline bool current(const PGXPValue& s) { return s.generation != 0 && s.generation == g_gen; }
inline bool scalar_current(const PgxpScalar& s) { return s.generation != 0 && s.generation == g_gen; }
inline void stat(int i) { ++g_stats[i]; }

// The refresh rule: a reused shadow is brought in line with the value.
inline void refresh(PGXPValue& s, uint32_t v) {
    if (v != s.value) s.flags &= static_cast<uint16_t>(~(PGXP_PROJ_VALID | PGXP_UNCLAMPED));
    if (((v ^ s.value) & 0xFFFFu) && (s.flags & PGXP_X_VALID))
        s.flags &= static_cast<uint16_t>(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_LOOSE));
    if (((v ^ s.value) >> 16) && (s.flags & PGXP_Y_VALID))
        s.flags &= static_cast<uint16_t>(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_LOOSE));
    s.value = v;
}

// Known value, no precision.
inline void bare(PGXPValue& s, uint32_t v) {
    s.x = s.y = 0;
    s.z = 0;
    s.flags = 0;
    s.value = v;
    s.generation = g_gen;
}

inline const PGXPValue& cpu_reg(uint32_t r) { return r == 0 ? kNoShadow : g_cpu[r]; }
inline void scalar_set(PgxpScalar& s, double value, uint32_t integer) {
    s.value = value;
    s.integer = static_cast<int32_t>(integer);
    s.generation = g_gen;
}
inline void scalar_drop(PgxpScalar& s) { s.generation = 0; }

// Store-ring record of a store path.
void store_ring_note(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PGXPValue& source,
                     const PGXPValue* result);
void word_miss_note(uint32_t address, uint32_t value, const PGXPValue* shadow, uint8_t reason);

}  // namespace pgxp
