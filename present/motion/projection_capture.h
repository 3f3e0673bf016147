// GTE projection capture and replay. During each real frame a capture
// records every perspective projection (RTPS, RTPT) with its inputs, call
// site and rotation/translation; at the end of the frame each is paired with
// the same projection of the frame before. Inside a later render pass each
// projection whose inputs and matrix equal a captured one runs once with its
// matrix blended between the two frames, so an in-between picture drawn by
// re-running guest code shows the motion. Exported with C linkage for mods.
//
// The GTE calls g_psx_projection_command (geometry/gte.h) before every RTPS
// and RTPT; a capture installs it while it captures or replays and removes
// it otherwise, so a run without captures pays one null test per command.
#pragma once

#include <cstdint>

#include "present/motion/motion_track.h"

extern "C" {

struct PsxProjectionEntry {
    uint64_t key;
    uint32_t input[6];  // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2 (the last four zero for RTPS)
    uint32_t site;      // return address, top three bits cleared
    uint32_t command;
    PSXMotionMatrix current;
    PSXMotionMatrix previous;  // the partner's, from the frame before
    uint8_t blend;             // this entry may be blended
    uint8_t reserved[7];
};

struct PsxProjectionStats {
    uint32_t captured;
    uint32_t paired;
    uint32_t moving;
    uint32_t unmatched;
    uint32_t rejected;
    uint32_t overflows;
    uint32_t replaced;
};
static_assert(sizeof(PsxProjectionStats) == 28);

struct PsxProjectionCapture;

// Entries per frame, 1..262144; null outside that or without memory.
PsxProjectionCapture* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PsxProjectionCapture* capture);
// Empties both frames and clears the statistics and flags.
void psx_projection_invalidate(PsxProjectionCapture* capture);
// Every capture invalidated and the hook removed (after a state load and
// when the mod runtime activates plugins).
void psx_projection_reset_session(void);
// Before the guest renders a real frame (ignored inside a render pass).
void psx_projection_capture_begin(PsxProjectionCapture* capture);
// After it: pairs with the frame before, `gap` frames ago (1..8), rejecting
// translations that moved more than gap x largest_move in a component.
void psx_projection_capture_end(PsxProjectionCapture* capture, int32_t gap, int32_t largest_move);
// Inside a render pass only: replay at t = min(t16, 65536) / 65536.
void psx_projection_replay_begin(PsxProjectionCapture* capture, uint32_t t16);
void psx_projection_replay_end(PsxProjectionCapture* capture);
// Zeros without a capture.
void psx_projection_stats(const PsxProjectionCapture* capture, PsxProjectionStats* stats);
// 1 when elements and translations are equal.
int psx_projection_same_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b);

}  // extern "C"
