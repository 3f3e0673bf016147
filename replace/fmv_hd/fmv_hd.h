// HD movie frames: while the display shows a 24-bit picture (a decoded
// movie frame), it is matched against the luma signatures of the HD movies
// in the "fmv_hd" folder, and the HD frame of the matching source frame is
// shown instead. HD frames (JPEG or PNG) are decoded ahead on worker
// threads into a small cache; nothing of the guest changes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// What the host knows about the picture being presented.
struct FmvHdQuery {
    uint64_t guest_cycle;
    uint64_t frame_count;
    uint64_t epoch;              // changes when the run starts over (a new session)
    uint64_t stream_generation;  // the disc's read stream
    int32_t stream_lba;          // the read stream's start sector
    int32_t delivered_lba;       // the last sector delivered
    uint64_t decode_serial;      // the MDEC's decode count
};

// The HD frame to show: RGBA8 rows top down, owned here and valid until the
// next lookup; `serial` changes whenever the pixels do.
struct FmvHdFrame {
    const uint8_t* rgba;
    uint32_t width;
    uint32_t height;
    uint64_t serial;
};

// The folder "fmv_hd" is looked for in (the program's folder, ending with a
// separator); PSX_FMV_HD_DIR names another ("0" turns HD movies off).
void gpu_fmv_hd_set_base_folder(const char* folder);

// `pixels`: width x height words, top row first, colours in bits 16..23,
// 8..15 and 0..7. 1 with an HD frame in `result`, 0 to show the picture
// itself. The first call loads the folder.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int32_t width, int32_t height, int32_t display_width,
                      const FmvHdQuery* query, FmvHdFrame* result);
// A picture that is not a 24-bit display was presented: forget the match.
void gpu_fmv_hd_reset_tracking(void);
// Stops the decoders and frees everything; the next lookup loads again.
void gpu_fmv_hd_shutdown(void);
// The HD frame the last lookup delivered (valid until the next lookup); 0
// when it delivered none.
int gpu_fmv_hd_last_frame(FmvHdFrame* frame);
void gpu_fmv_hd_stats(uint64_t* delivered, uint64_t* queries, uint64_t* misses);
// The state as JSON members (no braces); returns the full length.
int gpu_fmv_hd_debug_json(char* buffer, size_t size);

}  // extern "C"

#include <string>
#include <vector>

namespace FennrelV4 {

// The luma signature of a picture as an index's grid sees it (the crop and
// reference fields of the index header, 64 bytes, "FMVHD003" layout), shifted
// down by `shift` reference rows; false when the shifted crop leaves the
// picture. For tools and tests that build indexes.
bool fmv_hd_signature(const uint32_t* pixels, int32_t width, int32_t height, int32_t matched_width,
                      const uint8_t header[64], int32_t shift, std::vector<uint8_t>* signature);

// Test support: the decode state of an HD frame of a movie (0 empty or not
// held, 1 queued, 2 decoding, 3 ready, 4 failed).
int fmv_hd_frame_state(int32_t movie, int32_t frame);

}  // namespace FennrelV4
