// The debug server's picture and frame commands (inside the debug layer
// only): the display capture ring and the capture mark, the fingerprint
// ring, the present image ring and GPU timeline commands, the screenshot
// family beyond the display-area shot, and the frame trace.
#pragma once

#include <cstdint>
#include <string>

// ---- Display capture ring (display_ring.cpp) ----
void dbg_cmd_display_ring_get(int32_t id, const char* line);
void dbg_cmd_display_ring_aux(int32_t id, const char* line);
void dbg_cmd_display_ring_stats(int32_t id, const char* line);
void dbg_cmd_capture_mark(int32_t id, const char* line);
// The frame recorder's step: the VRAM and display geometry of frame `frame`
// into the ring (nothing while a capture mark holds or with
// PSX_DISPLAY_RING=0).
void dbg_display_ring_capture(uint64_t frame);
// Back to never started (tests): storage freed, the mark released.
void dbg_display_ring_reset_for_tests(void);

// ---- Frame fingerprints (display_ring.cpp) ----
void dbg_cmd_frame_fingerprint(int32_t id, const char* line);
// The frame recorder's step: the fingerprint of frame `frame` (the frame
// count after its advance) into the ring.
void dbg_fingerprint_record(uint64_t frame);
// The save-state loader's note: an armed reset happens.
void dbg_fingerprint_note_savestate_loaded(void);
// Ring and values back to their start (server start, tests).
void dbg_fingerprint_reset(void);

// ---- Present image ring, GPU timeline and screenshots (commands_pictures.cpp) ----
void dbg_cmd_present_image_ring_stats(int32_t id, const char* line);
void dbg_cmd_present_image_ring_get(int32_t id, const char* line);
void dbg_cmd_gpu_timeline(int32_t id, const char* line);
void dbg_cmd_screenshot_hires(int32_t id, const char* line);
void dbg_cmd_screenshot_wide_hires(int32_t id, const char* line);
void dbg_cmd_wide_shot(int32_t id, const char* line);
void dbg_cmd_wide_full(int32_t id, const char* line);
void dbg_cmd_present_shot(int32_t id, const char* line);
void dbg_cmd_present_shot_seq(int32_t id, const char* line);
void dbg_cmd_host_osd_shot(int32_t id, const char* line);
void dbg_cmd_overlay_image(int32_t id, const char* line);
// The widescreen picture as a PNG at a path inside debug-out (null or empty:
// "psx_wide.png"): null on success with the size and the resolved path
// stored, else a constant error text.
const char* dbg_write_wide_png(const char* requested, int* width, int* height, std::string* resolved);
// Whether the widescreen picture is what `screenshot` takes now.
bool dbg_wide_view_active(void);
// Writes RGB pixels as a PNG at a resolved debug-out path: null, or
// "png encode failed" / "cannot open file".
const char* dbg_write_png_file(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

// ---- Frame trace (commands_frame_trace.cpp) ----
void dbg_cmd_frame_trace(int32_t id, const char* line);
