// Raw DEFLATE (no zlib or gzip framing) into an output of a size known in
// advance, as a ZIP entry's central-directory record declares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace FennrelV4 {

// True when the stream ends its final block having produced exactly
// `expected` bytes; `out` then holds them. Never writes or allocates beyond
// `expected` plus one guard byte; input after the final block is ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace FennrelV4
