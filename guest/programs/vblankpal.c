/* vblanktest with the display in PAL mode. */
#define VBLANK_PAL 1
#include "vblanktest.c"
