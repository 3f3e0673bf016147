// Where a display's picture lies on the 4:3 screen: the one rule of the
// software, OpenGL and Vulkan presenters (and of what a screenshot of the
// window shows).
#pragma once

#include <cstdint>

// How a presenter is asked to place a picture (the OpenGL and Vulkan
// presents' fit argument): bit 0 a 4:3 picture, placed by the rule below;
// bit 1 a display in 480-line mode, whose lines are two interlaced fields.
enum : int32_t { kPictureFit43 = 1, kPictureInterlaced = 2 };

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
