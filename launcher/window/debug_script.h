// Scripted launcher runs for automated checks: KTL_SCRIPT holds commands
// separated by ';' (views, players, start entries, discs, captures, window
// size, synthetic mouse, key, text and gamepad events, screenshots, waits,
// quit). One command runs per frame, after drawing; the launcher closes when
// the script is used up. KTL_SCRIPT_TRACE (not empty, not "0") prints a
// line for every synthetic key press.
#pragma once

#include <cstdint>

struct LauncherPlatform;
struct LauncherModel;

extern "C" {

void launcher_debug_init(void);
int32_t launcher_debug_active(void);
// One step; true at the end of the script (the model's action becomes 2).
int32_t launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// One step without a model (while a commit job runs): only size, click,
// key, text, wait, shot and quit run; others wait.
int32_t launcher_debug_step_pending(LauncherPlatform* platform);
// The current framebuffer as an 8-bit RGB PNG; 1 on success.
int32_t launcher_capture_png(const char* path, int32_t width, int32_t height);

}  // extern "C"
