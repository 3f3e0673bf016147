#include "mods/archive/inflate.h"

#include <zlib.h>

#include <climits>

namespace FennrelV4 {

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    if (size > UINT_MAX || expected >= UINT_MAX) return false;
    // One guard byte past the expected size: a stream that would produce
    // more fills it, and is refused. The output's own storage is decoded
    // into, so a caller that reuses its buffer allocates nothing.
    out.resize(expected + 1);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        out.clear();
        return false;
    }
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data));
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = Z_OK;
    while (rc == Z_OK) rc = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != expected) {
        out.clear();
        return false;
    }
    out.resize(expected);
    return true;
}

}  // namespace FennrelV4
