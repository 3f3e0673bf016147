// The camera fit between two recorded real frames and the placement of the
// base frame's vertices at an in-between instant. Vertices are paired by the
// GTE source key each carries; one rigid motion per view (draw area) is fit
// by random-sample consensus over a closed-form least-squares fit.
#pragma once

#include "present/framegen/fg_types.h"

void fg_cam_defaults(FgCamParams* params);
int fg_cam_fit(const FgPrimList* first, const FgPrimList* base, const FgCamParams* params, FgCameraFit* fit,
               FgVertexPlacement* placement);
// pose: w, x, y, z, tx, ty, tz with dst = R src + t.
int fit_rigid(const FgGathered* src, const FgGathered* dst, const uint32_t* indices, uint32_t count, double pose[7]);
// src[i] pairs with dst[i]; indices choose the pairs used.
uint32_t gather(const FgPrimList* list, uint32_t key, FgGathered* out);
// margins: four floats per view (left, top, right, bottom), may be null.
void fg_cam_place(const FgPrimList* base, FgCameraFit* fit, const FgVertexPlacement* placement, float* out_x,
                  float* out_y, float* margins, double phase);

// Rotation matrix of a unit quaternion (w, x, y, z), row by row.
void fg_quat_matrix(const double q[4], double m[9]);
// The rotation by `phase` times the quaternion's angle about its axis.
void fg_quat_partial(const double q[4], double phase, double m[9]);
// 2 acos(min(|w|, 1)).
double fg_quat_angle(const double q[4]);
