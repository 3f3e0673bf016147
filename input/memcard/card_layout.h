// The sizes of a memory card image and of its file: 1024 frames of 128
// bytes, an optional extension tail, the longest card path.
#pragma once

enum {
    MEMCARD_FRAME_BYTES = 128,
    MEMCARD_FRAMES = 1024,
    MEMCARD_IMAGE_BYTES = 131072,
    MEMCARD_TAIL_MAX = 131072,
    MEMCARD_PATH_MAX = 512,
};
