/* CRC-32 (the zlib polynomial), bit by bit: small, and fast enough for
 * checking a few kilobytes of output. */
#include "guest.h"

uint32_t crc32_buf(const void *data, uint32_t n) {
    const uint8_t *p = (const uint8_t *)data;
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}
