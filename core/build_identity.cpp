/*
 * Hashes this source file's compile date and time with SHA-256 on the first call and returns the
 * kept text afterwards.
 */
#include "core/build_identity.h"

#include <cstring>

#include "core/checksums.h"

const char* host_execution_mode() { return "INTERPRETED"; }

const char* host_build_identity() {
    static char hex[65];
    if (!hex[0]) {
        static const char kStamp[] = "fennrel build " __DATE__ " " __TIME__;
        unsigned char d[32];
        psx_sha256_compute(kStamp, std::strlen(kStamp), d);
        FennrelV4::sha256_hex(d, hex);
    }
    return hex;
}
