// Frame generation's data model: recorded real frames, their projected
// triangles, the drawing state a replay starts from, and the camera fit
// with its per-vertex placements. Shared by the CPU side (present/framegen)
// and the OpenGL side that replays and composes generated frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Render-thread ring ids that frame generation reads (the ring's own
// numbering; frame generation sees the records only as id, sub and bytes).
enum FgCmd : uint16_t {
    FGC_SEMI = 1, FGC_MASK = 2, FGC_TWIN = 3, FGC_MOD = 4, FGC_PRECISE = 5, FGC_PERSP = 6, FGC_FILL = 7,
    FGC_FLAT_TRI = 9, FGC_GOURAUD_TRI = 10, FGC_TEX_TRI = 11, FGC_SHADED_TEX_TRI = 12, FGC_FLAT_RECT = 13,
    FGC_TEX_RECT = 14, FGC_TEX_RECT_SCALED = 15, FGC_LINE = 16, FGC_SHADED_LINE = 17, FGC_DRAW_AREA = 20,
    FGC_DRAW_OFFSET = 21, FGC_WIDE_VIEW = 23, FGC_WIDE_TARGET = 24, FGC_WIDE_DISABLE = 25, FGC_WIDE_CLEAR = 26,
    FGC_WIDE_MARGINS = 27, FGC_PROJECTED = 28, FGC_PRESENT_VRAM = 31, FGC_PRESENT_WIDE = 32, FGC_WS_STATE = 33,
    FGC_SOURCE = 38, FGC_DEPTH_TRI = 39, FGC_DITHER = 41, FGC_SKIP_FIELD = 43,
};

// The 84-byte payload of a frame-generation source record (38).
constexpr uint32_t kFgSourceBytes = 84;
// The byte offsets inside a present payload of the shown rectangle's words.
constexpr uint32_t kFgPresentArgs = 52;

// The growable-memory hook: realloc's contract. Tests put a failing one in.
using FgRealloc = void* (*)(void* p, size_t bytes);
extern FgRealloc g_fg_realloc;

struct FgDrawState {
    int32_t semi_on, semi_mode;
    int32_t set_mask, check_mask;
    int32_t twin_mx, twin_my, twin_ox, twin_oy;
    int32_t mod_r, mod_g, mod_b, mod_raw;
    int32_t area_x1, area_y1, area_x2, area_y2;
    int32_t off_x, off_y;
    int32_t wide_active, wide_target, wide_view[4];
    int32_t ws_mode, ws_local_w, ws_full;
};

struct FgPrim {
    uint32_t cmd;
    uint32_t hash;
    uint32_t view_key;
    float area[4];  // draw area relative to the display origin: x1, y1, x2, y2
    uint32_t keys[3];
    float sx[3], sy[3];
    float X[3], Y[3], Z[3];
    float H[3];
    float depth[3];
};
static_assert(sizeof(FgPrim) == 124);

struct FgPrimList {
    FgPrim* items = nullptr;
    uint32_t count = 0, cap = 0;
};

struct FgSource {
    uint32_t cmd;
    uint32_t hash;
    uint32_t keys[3];
    float sx[3], sy[3];
    float view[9];
    float H[3];
    float depth[3];
    int32_t area[4];
};
static_assert(sizeof(FgSource) == 120);

struct FgFrameRecord {
    uint8_t* cmds = nullptr;
    uint64_t used = 0, cap = 0;
    uint32_t* offs = nullptr;
    uint32_t count = 0, offs_cap = 0;
    FgPrimList prims;
    int32_t* prim_map = nullptr;
    uint32_t map_cap = 0;
    FgDrawState state{};
    int32_t valid = 0;
    int32_t wide_present = 0;
    int32_t disp_x = 0, disp_y = 0, disp_w = 0, disp_h = 0;
    int32_t wide_width = 0, wide_margin = 0, scale = 0;
    int32_t param[2] = {0, 0};
};

// One recorded command of a record: its id, sub-id, payload and length.
struct FgCmdView {
    uint16_t id, sub;
    uint32_t len;
    const uint8_t* payload;
};
FgCmdView fg_record_cmd(const FgFrameRecord* r, uint32_t index);

struct FgVertexPlacement {
    uint8_t kind;  // 0 unchanged, 1 camera, 2 object, 3 neighbour
    int8_t view;   // -1 none
    uint8_t matched;
    uint8_t spare;
    float X, Y, Z;  // the vertex in the other frame (objects)
};
static_assert(sizeof(FgVertexPlacement) == 16);

struct FgGathered {
    uint32_t key;
    float X, Y, Z, H;
};

struct FgView {
    uint32_t key;
    uint32_t points, pairs, inliers, ok;
    float box[4];
    double q[4];  // w, x, y, z: b = R a + t maps the first list's view space onto the base list's
    double t[3];
    const char* reason;
    uint32_t sourced;
};

struct FgCamParams {
    int32_t iterations;
    float tolerance;
    float min_fraction;
    int32_t min_count;
    float max_rotation;
    float max_translation;
    float object_tolerance;
    int32_t accept_partial;
    int32_t method;
};

struct FgCameraFit {
    int32_t verdict;
    int32_t method;
    const char* reason;
    uint32_t views;
    uint32_t prims;
    uint32_t place_camera, place_object, place_neighbour, place_unchanged, clamped, guessed;
    FgView view[4];
};

// FNV-1a over the four bytes of each word, low byte first, from `h`.
uint32_t fg_hash(uint32_t h, const uint32_t* words, int n);
constexpr uint32_t kFgFnvBasis = 0x811c9dc5u;

int fg_prims_add(FgPrimList* list, const FgPrim* prim);
void fg_prims_reset(FgPrimList* list);
void fg_prims_free(FgPrimList* list);
