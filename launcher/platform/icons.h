// Desktop icons for a game: any RGBA picture fitted into a square and
// written as a Windows icon (16, 32, 48 and 256 pixels) or an uncompressed
// PNG, and the first icon frame of a save read from a memory-card image.
// Files are written to "<path>.part" and renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Fits the picture into an s x s canvas (transparent around it): nearest
// pixels, an area average when shrinking, bilinear when enlarging.
void launcher_icon_square(const uint8_t* rgba, int32_t width, int32_t height, int32_t side, int nearest,
                          uint8_t* canvas);
// Always 285,478 bytes: four 32-bit images with their masks. 1 written.
int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int32_t width, int32_t height, int nearest);
// A side x side PNG (side 1..1024) in stored deflate blocks. 1 written.
int launcher_icon_write_png(const char* path, const uint8_t* rgba, int32_t width, int32_t height, int32_t side,
                            int nearest);
// The first icon frame (16 x 16 RGBA) of the first save on the card whose
// product code matches one of the serials; 1 found. `slot` gets 1..15.
int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int32_t count, uint8_t* out_rgba,
                               int32_t* slot);

}  // extern "C"

namespace fennrel::launcher_platform {

// The file holds exactly these bytes afterwards (temp file + rename), or
// it is untouched: 1 / 0.
int icon_save(const char* path, const uint8_t* bytes, size_t length);
// The letters and digits of at most n characters, upper-cased, into out
// (16 bytes); 0 when there are more than 15 of them.
int icon_plain_code(const char* text, size_t n, char* out);
int icon_code_listed(const char* code, const char* const* serials, int32_t count);
// A save's first block -> its first icon frame (palette colour 0 clear).
void icon_decode_frame(const uint8_t* block, uint8_t* out_rgba);
uint32_t icon_crc32(const uint8_t* data, size_t n, uint32_t crc = 0);

}  // namespace fennrel::launcher_platform
