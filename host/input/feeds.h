// The special controllers of port 1 fed straight from host devices each
// frame, as the last steps of the per-frame sampling: the NeGcon from the
// mapped gamepad or the keyboard, the PlayStation mouse from the host mouse's
// relative motion, the GunCon from the pointer over the game picture.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

void feed_negcon();
void feed_mouse();
void feed_guncon();

// One axis of mouse motion: scales dx by the sensitivity with the carried
// remainder, returns the whole part (truncated toward zero) and keeps the rest.
int mouse_motion_step(double sensitivity, double dx, double& remainder);

// Where the picture sits in a w × h window at aspect aw:ah (4:3 when either is below 1).
struct PictureRect {
    int x, y, w, h;
};
PictureRect guncon_picture_rect(int w, int h, int aw, int ah);
// The part of a 4:3 `picture` that the display `info` takes, as the
// presenters show it: a narrow horizontal range pillarboxed, a short
// vertical one letterboxed (render/display_picture.h), centred.
PictureRect guncon_shown_picture(const PictureRect& picture, const GpuDisplayInfo& info);

// The GunCon's x and y for a pointer at (px, py) in window coordinates, with
// the GPU's display ranges; offscreen gives (1, 10).
struct GunconPoint {
    uint16_t x, y;
};
GunconPoint guncon_point(float px, float py, const PictureRect& picture, int window_w, int window_h, int32_t x1,
                         int32_t x2, int32_t y1, int32_t y2, bool pal);
