// Reading the capture store's latest file ("fennrel overlay capture v3"):
// each record is a RAM region (its bytes and the guest entries seen in it),
// which our generator turns into one shard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native/mips2c/mips2c.h"

namespace fennrel::mips2c {

struct CaptureRecord {
    Image image;                  // the region's bytes at its load address
    std::vector<uint32_t> seeds;  // entries to compile (KSEG0)
};

// Every record of the file's text; false with a message for text that is
// not this format (a record without bytes, bad base64, sizes that differ).
bool read_captures(const std::string& text, std::vector<CaptureRecord>* out, std::string* error);

}  // namespace fennrel::mips2c
