// Picture-side diagnostics the presenters feed and the debug server reads:
// the present image ring (small thumbnails of the last 600 presented
// pictures) and whether a debug server is running at all, which is what
// decides whether the presenters spend anything on these records.
//
// The GPU timeline itself lives with the device rings (device_rings.h).
#pragma once

#include <cstdint>

extern "C" {

// ---- Whether a debug server runs -----------------------------------------
// Set by the debug server's start and stop. Presenters push thumbnails and
// note presents on the GPU timeline, and the frame stamps take the process's
// page faults and block inputs, only while it is set. Read from any
// thread (a relaxed load).
void psx_diag_set_server_running(int on);
int psx_diag_server_running(void);
// The frame count's low 32 bits (0 in a program without the host's frame
// loop), for the tags of the records above.
uint32_t psx_diag_frame(void);

// ---- Present image ring ----------------------------------------------------
// 600 thumbnails of 120 rows and 1..720 columns in RGB565, each tagged with
// the frame its producer named and a present sequence (the push counter
// after the push: the first push is 1). Its 103,680,000 bytes of storage are
// allocated when a producer first asks. Nothing is stored before a client
// asks for the ring (present_image_ring_want). PSX_PRESENT_IMAGE_RING
// starting with "0" keeps it off.
enum { PRESENT_IMAGE_RING_CAPACITY = 600, PRESENT_IMAGE_RING_HEIGHT = 120, PRESENT_IMAGE_RING_MAX_WIDTH = 720 };

// The thumbnail width for a 120-row thumbnail of a source picture: 0 when
// either size is 0 or less, else (width x 120 + height / 2) / height kept
// within 1..720.
int present_image_ring_thumb_w(int width, int height);
// 1 when a push now would be stored (wanted, not frozen, switched on,
// storage there, which the first call allocates).
int present_image_ring_accepting(void);
// A client asked for the ring: producers store from now on, for the run.
void present_image_ring_want(void);
int present_image_ring_wanted(void);
// A thumbnail already scaled to 120 rows: RGBA8 bytes (A ignored), `width`
// columns, rows `stride` bytes apart, stored bottom row first when
// `bottom_up` is set (an OpenGL read-back). Ignored for a null picture or a
// width outside 1..720.
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, uint32_t width, uint32_t stride, int bottom_up);
// A full picture of 0xAARRGGBB words (rows `stride` pixels apart), box
// filtered down to the thumbnail.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride);
void present_image_ring_set_frozen(int on);
int present_image_ring_frozen(void);
// Over the valid entries: smallest and largest frame and their count
// (oldest 0 when there is none). Any pointer may be null.
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
// Smallest and largest sequence over the valid entries; both 0 when none.
void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
// 1 with a new RGB picture (free() it) of the entry holding that frame (the
// lowest slot when several do) or that sequence; 0 when none is held.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* width, int* height);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame);

// Back to never used: storage freed, counters and switch forgotten (tests).
void present_image_ring_reset_for_tests(void);

}  // extern "C"
