// The display does not model interlaced drawing yet: every row may be drawn.
#include "gpu/gpu_raster_field.h"

extern "C" int32_t gpu_raster_skipped_row(void) { return -1; }
