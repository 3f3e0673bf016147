// The debug layer's PNG encoder: 8-bit RGB, no filtering, the image data in
// stored (uncompressed) deflate blocks, so a picture is written in a few
// milliseconds without a compression library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
// Writes a whole PNG of `width` x `height` RGB pixels (rows top to bottom,
// no padding) from the stream's position. 1 when written without a stream
// error, 0 when memory ran out or the stream failed.
int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// One PNG chunk: length, type, data, CRC-32 over type and data.
void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);
}

// The PNG in memory (for the atomic file writer); empty on failure.
std::string png_encode_rgb(const uint8_t* rgb, uint32_t width, uint32_t height);
