// Resident disc packs: a plugin names files of the game disc (read with every
// mod change applied) and lets the runtime hold them in memory, together
// with blobs it derives from them, cached on disk as "PSXRES01" files keyed
// by the committed plan, the disc content and the request. The plugin then
// serves the game's CD-ROM reads of those files from the pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

typedef struct PSXResidentPack PSXResidentPack;
typedef struct PSXResidentSink PSXResidentSink;

// Called once per file right after it was added, with its whole-sector
// bytes; adds derived entries with psx_resident_emit; non-zero on success.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file_index, const uint8_t* data, uint32_t length,
                                   uint32_t stock, void* user);

typedef struct PSXResidentFileRequest {
    const char* path;             // ISO9660 path on the mounted disc
    uint32_t expected_size;       // 0: any size
    const char* expected_sha256;  // null, or 64 lower-case hex digits over the whole sectors
} PSXResidentFileRequest;

typedef struct PSXResidentRequest {
    uint32_t struct_size;  // sizeof(PSXResidentRequest) as the plugin was built; at least 72
    const char* title;     // a cache folder name: no '.', '/', ':' or backslash
    const char* format;    // ASCII letters, digits, '-', '.', '_'
    const PSXResidentFileRequest* files;
    uint32_t file_count;
    uint32_t mode;            // 1: a file that differs from its expected hash fails the build
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* user;
    uint32_t keep;  // other cache files of the format to keep; 0: 3
} PSXResidentRequest;

typedef struct PSXResidentGuestRange {
    uint32_t begin;
    uint32_t end;  // exclusive
} PSXResidentGuestRange;

// The ready pack (valid until the next preparation of the same title and
// format), or null on an invalid request or a failed build.
PSXResidentPack* psx_resident_prepare(const PSXResidentRequest* request);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, uint32_t tag, const uint32_t* params,
                      const uint8_t* data, uint32_t length);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* length);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The pack's copy of the disc bytes from sector `lba` on, when the file
// with the greatest LBA not above it holds `bytes` bytes from there.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file_index);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    void* params, uint32_t* size);
int psx_resident_guest_ranges_match(const PSXResidentGuestRange* ranges, uint32_t count, const char* expected_sha256);

// Completes the CD-ROM's pending read of `sectors` sectors from `lba` with
// the bytes at `data` (DMA'd to guest_address); 0 when the drive does not
// take them.
int psx_mod_resident_cd_read(uint32_t guest_address, const uint8_t* data, uint32_t lba, uint32_t sectors);
// Delivers one 2048-byte sector at the drive's read position when it equals
// the disc's.
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data);

// `op` is kept, not copied: a string literal.
void psx_resident_record(const char* op, uint32_t file, uint32_t lba, uint32_t bytes, int served);
int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);
int psx_resident_status_json(char* out, uint32_t capacity);

// Enters the resident packs into the machine core: a read stream waiting for
// a sector a pack holds takes the pack's bytes at once, when they equal the
// disc's.
void mod_runtime_register_resident_hooks(void);

}  // extern "C"

namespace FennrelV4 {
// Tests: forget every record and pack, and the event ring.
void resident_reset_for_tests();
// The cache folder for a title (throws "no cache directory" when none).
std::string resident_cache_folder(const std::string& title);
// Loads a cache file as a preparation would (key: 32 bytes): -1 when it is
// refused, else a checksum of the first byte of every blob it then reads.
int resident_pack_file_loads(const std::string& file, const uint8_t* key, uint32_t file_count);
}  // namespace FennrelV4
