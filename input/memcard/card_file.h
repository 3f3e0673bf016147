// Card files on disk: reading a card file whole, and publishing a new
// version atomically (temporary file in the same folder, fsync, rename).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/memcard/card_layout.h"

namespace memcard_file {

enum class LoadStatus {
    ok,          // image read; the tail may still be unreadable
    missing,     // no file at the path (a new card may be created)
    unreadable,  // the file exists but cannot be opened or read
    not_a_card,  // shorter than a card image
};

struct Loaded {
    uint8_t image[MEMCARD_IMAGE_BYTES];
    std::vector<uint8_t> tail;
    bool tail_unreadable = false;
};

// Reads the file at `path`. `error` gets a reason for anything but ok.
LoadStatus load(const char* path, Loaded* out, std::string* error);
// The same into the caller's image buffer (MEMCARD_IMAGE_BYTES), with the
// tail beside it; the buffer holds no card unless the result is ok.
LoadStatus load(const char* path, uint8_t* image, std::vector<uint8_t>* tail, bool* tail_unreadable,
                std::string* error);

// Writes image + tail to a temporary file beside `path`, syncs it and
// moves it to `path`. With `exclusive` the move fails when `path` exists
// (a new card never replaces a file). On failure the temporary file is
// removed, `path` is untouched and `error` says why.
int publish(const char* path, const uint8_t* image, const uint8_t* tail, uint32_t tail_length, bool exclusive,
            std::string* error);

}  // namespace memcard_file
