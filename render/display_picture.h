// Where a display's picture lies on the 4:3 screen: the one rule of the
// software and OpenGL presenters (and of what a screenshot of the window
// shows).
#pragma once

#include <cstdint>

// The rows of a screen `screen_rows` high that a picture of `lines` lines
// takes. A TV shows about 240 lines of a field: a display range of 224 lines
// or more fills the screen's height (what a 224-line range leaves black lies
// in the TV's overscan), a shorter one takes its share of a 240-line
// screen, centred, black above and below, as a TV shows it.
inline int32_t display_picture_rows(int32_t lines, int32_t screen_rows) {
    if (lines < 1 || lines >= 224 || screen_rows < 1) return screen_rows;
    const int64_t rows = int64_t(screen_rows) * lines / 240;
    return rows < 1 ? 1 : int32_t(rows);
}
