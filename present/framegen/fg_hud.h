// Screen-space elements the camera fit cannot place (status bars, markers,
// counters): pairing them between two frames in drawing order and moving
// them part way; and a view's camera motion as an affine map.
#pragma once

#include "present/framegen/fg_types.h"

void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, float* xs, float* ys, double t, float tolerance);
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float tolerance);
// M (3x3, row by row) and c with: a base-frame view-space point P is at
// M P + c at the phase.
int fg_view_affine(const FgCameraFit* fit, int view, float matrix[9], float offset[3], double phase);
// The same from the first (older) frame of the fit.
int fg_view_affine_older(const FgCameraFit* fit, int view, float matrix[9], float offset[3], double phase);
