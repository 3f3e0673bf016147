/* The demo's spinning cube at half the display rate: every picture stays
 * for two vertical blanks (30 frames a second on a 60 Hz display), for a
 * long reel. A game at that pace is what frame generation fills in: the
 * corners are GTE-projected, so the in-between frames can move them. */
#define FRAMES 100000
#define DEMO_VBLANKS 2
#include "demo.c"
