// CRC-32 (IEEE 802.3, reflected) and SHA-256 (FIPS 180-4) for the whole
// program: BIOS images, disc images, snapshot and replay data, TOC
// fingerprints. Every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The running CRC register after `length` more bytes; no inversion on entry
// or exit, so a value can be carried across calls. Start from 0xFFFFFFFF and
// invert the final value for the usual CRC-32.
uint32_t crc32_update(uint32_t running, const void* data, size_t length);
// The usual CRC-32 of one buffer (0xCBF43926 for "123456789").
uint32_t crc32_compute(const void* data, size_t length);
// The same CRC-32 of memory that started as zeros (zero-initialised static
// storage or an anonymous mapping), without touching its pages that were
// never touched: such a page is known to hold zeros, and reading it would cost a page fault (the whole guest
// RAM at the end of a short run is mostly such pages). Pages that are
// present or swapped out are read as usual; without the process's page map
// every page is read.
uint32_t crc32_compute_untouched_zero(const void* data, size_t length);

struct PsxSha256Context {
    uint32_t state[8];
    uint64_t total;
    uint8_t block[64];
    uint64_t buffered;
};

void psx_sha256_init(PsxSha256Context* ctx);
void psx_sha256_update(PsxSha256Context* ctx, const void* data, size_t length);
void psx_sha256_final(PsxSha256Context* ctx, unsigned char out[32]);
void psx_sha256_compute(const void* data, size_t length, unsigned char out[32]);

// SHA-256 of a whole file: 0 and the digest in `out`; 1 when the file cannot
// be opened or is no regular file (a folder, a FIFO, a device: never waited
// on; `out` untouched); 2 when reading or hashing fails.
int psx_sha256_file(const char* path, unsigned char out[32]);

}  // extern "C"

namespace FennrelV4 {
// 64 lower-case hexadecimal digits of a 32-byte digest.
void sha256_hex(const unsigned char digest[32], char out[65]);
// psx_sha256_file, with the CPU's SHA instructions left out when
// `use_sha_instructions` is false (the portable rounds on their own).
int sha256_file_digest(const char* path, unsigned char out[32], bool use_sha_instructions);
}  // namespace FennrelV4
