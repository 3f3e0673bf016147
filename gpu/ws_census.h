// The widescreen primitive census beside its operations in gpu_device.h
// (gpu_ws_census_set, gpu_ws_census_seq, gpu_ws_census_dump): one record per
// drawing command while on, in a ring of the last 2,097,152 made the first
// time it is switched on; the dump writes frames first..last as CSV and
// answers the row count, 0 when the census never had a ring, FFFFFFFFh when
// the file cannot be written.
#pragma once

extern "C" {

// Whether the census records (it stays off when its ring cannot be had).
int gpu_ws_census_enabled(void);

}  // extern "C"
