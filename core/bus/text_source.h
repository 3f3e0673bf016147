// Comparison of a source executable image with the registered text image.
#pragma once

#include <cstdint>

extern "C" {

// Source bytes placed at RAM offset `offset`, text image covering [lo, hi).
// Sets the bit of every page in [lo, hi) on which the source differs from the
// image (bitmap of `words` words) and returns their count; the first such
// page's address goes to `out` (0 when none).
uint32_t psx_text_source_mismatch(const uint8_t* bytes, uint32_t length, uint32_t offset, uint32_t lo, uint32_t hi,
                                  const uint8_t* image, uint32_t* foreign_bitmap, uint32_t words, uint32_t* out);

}  // extern "C"
