// Where a display's picture lies on the 4:3 screen: the one rule of the
// software, OpenGL and Vulkan presenters (and of what a screenshot of the
// window shows).
#pragma once

#include <cstdint>

#include "gpu/gpu_device.h"

// How a presenter is asked to place a picture (the OpenGL and Vulkan
// presents' fit argument): bit 0 a 4:3 picture, placed by the rules below;
// bit 1 a display in 480-line mode, whose lines are two interlaced fields;
// bits 8 to 19 the pixels the usual horizontal range shows at the
// display's dot clock (0: the picture's width fills the screen's).
enum : int32_t { kPictureFit43 = 1, kPictureInterlaced = 2, kPictureFullWidthShift = 8 };

// The fit argument of a 4:3 picture of the display `info`.
inline int32_t display_picture_fit43(const GpuDisplayInfo& info) {
    const int32_t full = info.full_width < 0 ? 0 : info.full_width > 4095 ? 4095 : info.full_width;
    return kPictureFit43 | (info.interlaced ? kPictureInterlaced : 0) | full << kPictureFullWidthShift;
}
inline int32_t display_picture_full_width(int32_t fit) { return (fit >> kPictureFullWidthShift) & 4095; }

// The columns of a screen `screen_cols` wide that a picture `width` pixels
// wide takes, `full_width` being what the usual horizontal range (2,560
// video clocks, 260h..C60h) shows at its dot clock. A TV shows the usual
// range across its width: that range or a wider one fills the screen's
// width (the rest lies in the overscan), a narrower one takes its share,
// centred, black at the sides, as a TV shows it (a 2,000-clock range at
// 320 pixels, 252 of them, takes 252/320 of the width).
inline int32_t display_picture_cols(int32_t width, int32_t full_width, int32_t screen_cols) {
    if (width < 1 || full_width < 1 || width >= full_width || screen_cols < 1) return screen_cols;
    const int64_t cols = int64_t(screen_cols) * width / full_width;
    return cols < 1 ? 1 : int32_t(cols);
}

// The rows of a screen `screen_rows` high that a picture of `lines` lines
// takes (`interlaced`: lines of both fields, twice what a field shows). A
// TV shows about 240 lines of a field: a display range of 224 lines a field
// or more fills the screen's height (what a 224-line range leaves black
// lies in the TV's overscan), a shorter one takes its share of a 240-line
// screen, centred, black above and below, as a TV shows it. A 448-line
// interlaced range fills as a 224-line one does, a 400-line one is shown as
// a 200-line one.
inline int32_t display_picture_rows(int32_t lines, int32_t screen_rows, bool interlaced) {
    const int32_t field = interlaced ? lines / 2 : lines;
    if (field < 1 || field >= 224 || screen_rows < 1) return screen_rows;
    const int64_t rows = int64_t(screen_rows) * field / 240;
    return rows < 1 ? 1 : int32_t(rows);
}
