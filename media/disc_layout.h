// What every disc image format shares: sector sizes, the disc's reach, a
// track of the table of contents and the track modes of CHD metadata.
#pragma once

#include <cstdint>

namespace PS1 {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;
// The sectors a two-digit minute address (up to 99:59:74) can name: no disc
// is laid out further than that.
constexpr uint32_t kMaxDiscSectors = 100 * 60 * 75;

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the pregap begins; start_lba without one
};

// Track modes of CHD metadata; user data lies at byte 16 for the Mode 1
// kinds and at byte 24 for all others.
enum CHDTrackMode : uint32_t {
    CHD_MODE1 = 0,
    CHD_MODE1_RAW = 1,
    CHD_MODE2 = 2,
    CHD_MODE2_FORM1 = 3,
    CHD_MODE2_FORM2 = 4,
    CHD_MODE2_FORM_MIX = 5,
    CHD_MODE2_RAW = 6,
    CHD_AUDIO = 7,
};

}  // namespace PS1
