// Guest motion tracking: a mod names guest values (GTE-layout matrices,
// vectors, angle triples, single words) once per real frame; at the end of
// the frame each is paired with the same value of the frame before, pairs
// that jumped too far are rejected, and for a fraction t between the two
// frames the mod writes blended values back into guest memory or reads
// them. Exported with C linkage for mods; inside the program only the
// projection capture (projection_capture.h) uses the matrix blend.
//
// Guest memory is read and written through the mod interface's guest
// accessors (psx_mod_read_word and friends), which the mod runtime enters
// with psx_motion_set_guest_access at start-up; until then the bus's own
// accessors serve.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The GTE matrix layout: nine 4.12 elements row by row, a 16-bit gap, then
// the translation. In guest memory the elements lie at byte offsets 0..16
// and the translation at 20, 24 and 28.
struct PSXMotionMatrix {
    int16_t m[3][3];
    int16_t pad;
    int32_t t[3];
};
static_assert(sizeof(PSXMotionMatrix) == 32);
static_assert(offsetof(PSXMotionMatrix, t) == 20);

// Value kinds.
enum : uint8_t {
    PSX_MOTION_MATRIX = 1,           // PSXMotionMatrix: rotation and translation
    PSX_MOTION_MATRIX_TRANSLATE = 2, // PSXMotionMatrix: translation only blended and written
    PSX_MOTION_VECTOR32 = 3,         // three signed words
    PSX_MOTION_VECTOR16 = 4,         // three signed halves
    PSX_MOTION_ANGLES = 5,           // three 12-bit angles (4096 a turn) in halves
    PSX_MOTION_WORD = 6,             // one word
    PSX_MOTION_ROTATION = 7,         // nine signed halves (a bare 3 x 3 matrix)
};

struct PsxMotionRecord {
    uint32_t address;
    uint32_t key;
    uint32_t sequence;
    uint8_t kind;
    uint8_t reserved[3];
    // Kinds 1, 2, 7: nine elements then three translation words (zero for
    // 7); kinds 3..5: three values; kind 6: one.
    int32_t value[12];
};
static_assert(sizeof(PsxMotionRecord) == 64);

// Largest move of a value per frame of gap (0 or less: no limit) and
// largest rotation between the two frames in radians (0 or less: pi).
struct PsxMotionLimits {
    double distance_per_frame;
    double angle;
};

struct PsxMotionStats {
    uint32_t records;    // in the current frame, duplicates merged
    uint32_t pairs;
    uint32_t rejected;
    uint32_t unpaired;   // values without a partner
    uint32_t frame_gap;
};
static_assert(sizeof(PsxMotionStats) == 20);

struct PsxMotionSet;

// Where guest memory is read and written (the mod runtime's accessors).
struct PsxMotionGuestAccess {
    uint32_t (*read_word)(uint32_t address);
    uint32_t (*read_half)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    void (*write_half)(uint32_t address, uint32_t value);
};
// Null puts the bus's accessors back.
void psx_motion_set_guest_access(const PsxMotionGuestAccess* access);
void psx_motion_get_guest_access(PsxMotionGuestAccess* out);

// FNV-1a over the twelve little-endian bytes of a, b and c.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);

// Null when capacity is 0 or memory runs out.
PsxMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PsxMotionSet* set);
// Drops the history: the next frame starts without a previous one.
void psx_motion_invalidate(PsxMotionSet* set);
// Opens a new frame with the mod's stamp (consecutive frames differ by 1).
void psx_motion_begin(PsxMotionSet* set, uint32_t stamp);
// 1 when recorded (the value is read at once), 0 for no set, a kind outside
// 1..7, a closed frame or a full one.
int psx_motion_track(PsxMotionSet* set, uint32_t kind, uint32_t address, uint32_t key);
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* matrix);
// The translation always; the nine elements only with `with_rotation`.
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int with_rotation);
// Pairs the current frame with the previous one; the number of pairs.
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats);
// Writes every pair's value blended at t into guest memory.
void psx_motion_apply(PsxMotionSet* set, double t);
// 1 with a blended value, 0 with the current frame's value (no pair), -1
// when the set has no such value or the frame is not open. `result` takes
// a PSXMotionMatrix for kinds 1, 2 and 7, one int32 for kind 6 and three
// int32 for kinds 3..5.
int psx_motion_blend_at(PsxMotionSet* set, uint32_t kind, uint32_t address, void* result, double t);
// Blends the rotations of a and b (largest angle in radians, 0 or less: pi)
// and, when that worked, the translations: 1. Otherwise b is copied: 0.
int psx_motion_blend_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b, PSXMotionMatrix* result, double t,
                            double largest_angle);

}  // extern "C"
