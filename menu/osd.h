// The on-screen display: one transient message line, one persistent status
// line, two diagnostic lines, a transient volume bar and the "REC" badge.
// Each element is rendered on request into its own 0xAARRGGBB image, which
// the presenting path composes over the game picture; the software path's
// composition is host_osd_compose. The OSD also keeps the host output volume.
#pragma once

#include <cstdint>

#include "present/osd_notice.h"

extern "C" {

void host_osd_set_status(const char* text);
int host_osd_set_diagnostics(const char* line1, const char* line2);
void host_osd_show_volume(int level, int duration_ms);
int host_volume_get(void);
void host_volume_set(int v);
int host_volume_adjust(int delta);
void host_osd_set_rec(int on);
int host_osd_image(const uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
int host_osd_rec_image(const uint32_t** pixels, int* w, int* h);
// The rewind strip while it shows, and how far it has slid up (0..1).
int host_osd_rewind_strip(const uint32_t** pixels, int* w, int* h, float* slide);
int host_osd_needs_present(void);
void host_osd_present_done(void);
// Composes every element over a software picture of w x h 0xAARRGGBB pixels
// (alpha-blended, scaled by h / 480 as the window presenter does).
void host_osd_compose(uint32_t* frame, int w, int h);
// The same into a layer that starts transparent, for a presenter that draws
// it over the picture with alpha blending (the window's 2D renderer).
void host_osd_compose_layer(uint32_t* layer, int w, int h);

// The message text showing now ("" when none), for tools and tests.
const char* host_osd_message(void);
// Millisecond clock of the expiries (tests install their own; null: steady clock).
typedef uint32_t (*HostOsdClockFn)(void);
void host_osd_set_clock(HostOsdClockFn clock);
// Back to the empty start state (volume 100).
void host_osd_reset(void);

}  // extern "C"
