/* The HD texture test's picture held on screen for the real program's
 * checks (screenshots, save states): hdtex's drawing, then the last frame
 * redrawn every vertical blank until the run is ended from outside.
 *
 * Expected output: "hd texture test", then "hdtex held"; never returns. */
#define HDTEX_HOLD 1
#include "hdtex.c"
