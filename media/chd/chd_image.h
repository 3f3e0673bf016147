// The CD layer over a CHD file: the track list from the CD metadata, the
// spans that map disc LBAs to CHD frames, and the one-hunk cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/chd/chd_file.h"
#include "media/disc_layout.h"

namespace PS1 {

struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    uint64_t chd_frame = 0;  // the frame that holds first_lba
    CHDTrackMode track_mode = CHD_MODE1;
    bool has_data = true;    // false: a pregap the CHD does not store, read as zeros
};

struct CHDState {
    CHDFile file;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_sectors = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
    const char* error = "";  // why the last read failed
};

// Opens `path` into `state` and fills `tracks`. False with a reason.
bool open_chd_image(const std::string& path, CHDState& state, std::vector<CDTrack>& tracks, const char** error);

// The 2352 sector bytes of the frame at `lba` (audio byte-swapped to little
// endian), and the track mode of its span when `out_mode` is given.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* out_mode);

// Where the 2048 user bytes lie in a stored frame of `mode`, and whether
// such a frame is a whole raw sector. chdman stores the tracks of cue
// sheets' 2048- and 2336-byte modes as they come, without sync and header.
uint32_t chd_user_data_offset(CHDTrackMode mode);
bool chd_mode_is_raw(CHDTrackMode mode);

}  // namespace PS1
