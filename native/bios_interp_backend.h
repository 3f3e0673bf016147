// The interpreted BIOS backend: a PsxBiosBackend for any 512 KiB boot image
// that runs the image, and every program it loads, on the instruction
// interpreter. It stands where a compiled backend module for that image
// would: same record, same dispatch contracts, same kernel-call hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bios/bios_backend.h"

extern "C" {

enum { PSX_BIOS_IMAGE_BYTES = 524288 };
// ROM offset of the open boot ROM's anchor record: the 16-byte text
// "fennrel anchors" (NUL-padded), u32 shell entry (physical), u32 return
// address for event handlers the host calls.
enum { PSX_BIOS_ANCHOR_OFFSET = 0x160 };

// The backend for this image: made on first request, then the same record
// for an image of equal size and CRC-32. Null for an image of any other size
// or when the (8-entry) pool is full. The caller registers and activates it.
const PsxBiosBackend* psx_bios_interp_backend_for_image(const uint8_t* image, size_t size);
// The same for an image whose CRC-32 the caller has just summed.
const PsxBiosBackend* psx_bios_interp_backend_for_image_crc(const uint8_t* image, size_t size, uint32_t crc32);

// The same for the boot ROM that ships inside the program (our open boot
// ROM): marked as the bundled image, named "open boot ROM". Made once; an
// image of the same size and CRC-32 asked for later gets this record.
const PsxBiosBackend* psx_bios_interp_backend_for_bundled(const uint8_t* image, size_t size);
// The same with the image's identity summed beforehand (when the build
// embedded it): CRC-32, word sum and SHA-256 as 64 hexadecimal digits.
const PsxBiosBackend* psx_bios_interp_backend_for_bundled_known(const uint8_t* image, size_t size, uint32_t crc32,
                                                                uint32_t wordsum, const char* sha256_hex);

// The SHA-256 (64 hexadecimal digits) of an image's descriptor: the text it
// carries, or for an interpreted backend's image whose identity was not
// known beforehand, summed at this first request from the boot ROM in
// memory when that is the image (its CRC-32), else "".
const char* psx_bios_interp_image_sha256(const PsxBiosImage* image);

// The image's identity in the forms the descriptor carries.
uint32_t psx_bios_image_crc32(const uint8_t* data, size_t size);
uint32_t psx_bios_image_wordsum(const uint8_t* data, size_t size);

// The backend's entry points.
void psx_bios_interp_dispatch(CPUState* cpu, uint32_t pc);
void psx_bios_interp_dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address);
// What the backend does when guest control arrives at a kernel call vector
// (physical 0xA0, 0xB0, 0xC0): 1 when the BIOS-call hook did the call (the
// CPU's pc is then the return address), 0 when the kernel code runs.
int psx_bios_interp_kernel_vector(CPUState* cpu, uint32_t vector);

}  // extern "C"
