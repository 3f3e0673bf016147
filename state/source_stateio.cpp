#include "state/source_stateio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checksums.h"

namespace {

char* route_cache() {
    static char cache[65] = {};
    return cache;
}

void to_hex(const unsigned char digest[32], char out[65]) {
    static const char d[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = d[digest[i] >> 4];
        out[2 * i + 1] = d[digest[i] & 15];
    }
    out[64] = 0;
}

}  // namespace

extern "C" {

int source_stateio_file_sha256(const char* path, char out[65]) {
    if (!out) return 0;
    out[0] = 0;
    if (!path || !*path) return 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    std::vector<unsigned char> buf(65536);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) psx_sha256_update(&ctx, buf.data(), n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return 0;
    unsigned char digest[32];
    psx_sha256_final(&ctx, digest);
    to_hex(digest, out);
    return 1;
}

int source_stateio_route_sha256(char out[65]) {
    if (!out) return 0;
    out[0] = 0;
    char* cache = route_cache();
    if (cache[0]) {
        std::memcpy(out, cache, 65);
        return 1;
    }
    const char* route = std::getenv("PSX_INPUT_ROUTE_FILE");
    if (!source_stateio_file_sha256(route, out)) return 0;
    std::memcpy(cache, out, 65);
    return 1;
}

void source_stateio_reset_caches_for_tests(void) { route_cache()[0] = 0; }
}
