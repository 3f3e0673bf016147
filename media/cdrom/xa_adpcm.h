// XA-ADPCM sound of a Form 2 sector and the CD audio volume matrix: the
// receiving side of the CD-ROM controller's audio hand-off (cd_audio.h).
#pragma once

#include <cstdint>

extern "C" {

enum {
    CDROM_XA_GROUPS = 18,            // sound groups of 128 bytes per sector
    CDROM_XA_GROUP_BYTES = 128,
    CDROM_XA_MAX_SOURCE_FRAMES = 4032,  // mono: 18 x 8 x 28 samples
    CDROM_XA_MAX_OUTPUT_FRAMES = 9408,  // one mono 18,900 Hz sector at 44,100 Hz
    CDROM_CDDA_FRAMES = 588,
};

// Decodes the 18 sound groups at `groups` (4-bit samples, or 8-bit ones
// with `eight_bit`) into interleaved stereo frames: 2,016 for stereo, 4,032
// for mono (each sample on both sides), half that with 8-bit samples.
// `history` holds l1, l2, r1, r2 and carries over to the next sector of the
// stream. Returns the frame count.
int cdrom_xa_decode_groups(const uint8_t* groups, int stereo, int eight_bit, int32_t history[4], int16_t* out);
// Linear resampling of `n` stereo frames at `rate` (37,800 or 18,900) to
// 44,100 Hz, at most `max_out` frames. Returns the frames written.
int cdrom_xa_resample(const int16_t* src, int n, int rate, int16_t* out, int max_out);
// The CD volume matrix (left to left, left to right, right to left, right
// to right; 0x80 is unity) in place; 80 00 00 80 leaves the frames as they are.
void cdrom_audio_apply_volume(int16_t* frames, int n, const uint8_t volume[4]);

}  // extern "C"
