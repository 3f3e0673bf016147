// Which VRAM rows the current interlaced field must leave alone.
#pragma once

#include <cstdint>

extern "C" {
// -1 when drawing may touch every row; else the parity (0 or 1) of the rows
// that are not drawn while the displayed field is interlaced.
int32_t gpu_raster_skipped_row(void);
}
