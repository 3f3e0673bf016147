// The disc access layer: the CD-ROM controller's view of the mounted image,
// with the mod runtime's appended extents, sector patches and audio tracks
// laid over it. Every function takes the handle from iso_open; a null handle
// is accepted and gives the neutral answer. Results are 1 success, 0 failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {
class ISOReader;
}

extern "C" {

PS1::ISOReader* iso_open(const char* path);
void iso_close(PS1::ISOReader* iso);
int iso_source_bin_path(PS1::ISOReader* iso, char* buffer, size_t size);

int iso_read_sector(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len);
int iso_read_raw_sector(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len);
int iso_read_subq(PS1::ISOReader* iso, uint32_t lba, uint8_t* q, size_t q_len, int* valid);
int iso_read_cdda_subq(PS1::ISOReader* iso, uint32_t lba, uint8_t* q, size_t q_len, int* valid);
// Whether the source clock runs (set by the CD-ROM controller when it reads
// its switches): its subchannel reads take the source frames.
void iso_set_source_clock(int on);

uint32_t iso_sector_count(PS1::ISOReader* iso);
uint32_t iso_track_count(PS1::ISOReader* iso);
uint32_t iso_track_start_lba(PS1::ISOReader* iso, uint32_t n);
uint32_t iso_track_pregap_lba(PS1::ISOReader* iso, uint32_t n);
int iso_track_is_audio(PS1::ISOReader* iso, uint32_t n);

uint32_t iso_cdda_track_count(PS1::ISOReader* iso);
uint32_t iso_cdda_track_start_lba(PS1::ISOReader* iso, uint32_t n);
uint32_t iso_cdda_track_pregap_lba(PS1::ISOReader* iso, uint32_t n);
int iso_cdda_track_is_audio(PS1::ISOReader* iso, uint32_t n);
uint32_t iso_cdda_sector_count(PS1::ISOReader* iso);
int iso_read_cdda_sector(PS1::ISOReader* iso, uint32_t lba, uint8_t* out, size_t out_len);

}  // extern "C"
