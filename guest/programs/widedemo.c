/* The demo's cube, standing still, over a background that reaches far past
 * both sides of the screen, as a 3D game's world does: a 4:3 display cuts
 * it at the drawing area's edges, a native widescreen display shows the
 * columns beyond them (up to 32:9). For a long reel. */
#define FRAMES 100000
#define DEMO_BACKDROP_REACH 288
#define DEMO_TURN(window) 0
#include "demo.c"
