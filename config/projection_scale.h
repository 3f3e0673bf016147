// The game configuration's projection scale ([video] fov_scale), which the
// geometry engine's perspective transformation applies (gte_set_fov_scale).
#pragma once

extern "C" {

// The [video] fov_scale of the game configuration at `path`: 1.0 when absent
// or invalid (an invalid value is named on stderr).
double psx_projection_scale_load_config(const char* path);

}  // extern "C"
