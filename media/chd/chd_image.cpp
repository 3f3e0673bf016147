/*
 * Turns the track metadata of a CHD into a run of spans that cover the disc's LBAs from 0 without
 * gaps, then serves sectors through them. open_chd_image must succeed first: it sizes the hunk
 * buffer and fills the spans that read_chd_raw searches. A read maps its LBA to a stored frame,
 * decodes that frame's hunk unless it is the one already held, and copies the sector out. Reads
 * change the shared buffer and cache number in CHDState.
 */
#include "media/chd/chd_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace PS1 {

namespace {

constexpr uint32_t kTagTrack2 = chd::fourcc("CHT2");
constexpr uint32_t kTagTrack = chd::fourcc("CHTR");
constexpr uint32_t kTrackPadding = 4;  // every track's frames are padded to a multiple of 4

bool parse_mode(const char* type, CHDTrackMode* mode) {
    // The position of a name is cast straight to CHDTrackMode, so this order must stay that of the
    // enum's values.
    static const char* const kNames[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                         "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (uint32_t i = 0; i < 8; ++i) {
        if (std::strcmp(type, kNames[i]) == 0) {
            *mode = CHDTrackMode(i);
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t chd_user_data_offset(CHDTrackMode mode) {
    switch (mode) {
        case CHD_MODE1:
        case CHD_MODE2_FORM1:
        case CHD_MODE2_FORM2: return 0;   // stored as 2048 or 2324 bytes
        case CHD_MODE2:
        case CHD_MODE2_FORM_MIX: return 8;  // 2336 bytes from the subheader on
        case CHD_MODE1_RAW: return 16;
        // Raw mode 2 has 12 sync, 4 header and 8 subheader bytes before its data; audio lands here
        // too, though it has none of these.
        default: return 24;
    }
}

bool chd_mode_is_raw(CHDTrackMode mode) {
    return mode == CHD_MODE1_RAW || mode == CHD_MODE2_RAW || mode == CHD_AUDIO;
}

// Appends to state.spans and tracks without clearing them, so both must come in empty. A failure
// can leave the tracks parsed so far in them.
bool open_chd_image(const std::string& path, CHDState& state, std::vector<CDTrack>& tracks, const char** error) {
    if (!state.file.open(path, error)) return false;
    state.hunk_bytes = state.file.hunk_bytes();  // a whole number of frames
    state.frames_per_hunk = state.hunk_bytes / chd::kFrameBytes;
    state.hunk.assign(state.hunk_bytes, 0);
    state.cached_hunk = -1;
    const uint64_t frames_stored = state.file.logical_bytes() / chd::kFrameBytes;

    // These two run apart: lba counts sectors on the disc, frame counts frames in the file.
    // Unstored pregaps advance only lba, padding only frame.
    uint64_t lba = 0, frame = 0;
    int32_t expect = 1;
    for (uint32_t i = 0; expect <= 99; ++i) {
        std::string text;
        bool v2 = true;
        if (!state.file.find_metadata(kTagTrack2, i, &text)) {
            v2 = false;
            if (!state.file.find_metadata(kTagTrack, i, &text)) break;
        }
        int track = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        const int got =
            v2 ? std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s "
                                           "POSTGAP:%d",
                             &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap)
               : std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames);
        CHDTrackMode mode;
        if (got != (v2 ? 8 : 4) || track != expect || frames <= 0 || pregap < 0 || !parse_mode(type, &mode)) {
            *error = "the CHD track list is damaged or names an unknown track type";
            return false;
        }
        const uint32_t pregap_lba = uint32_t(lba);
        uint64_t stored_pregap = 0;
        // A leading V marks a pregap whose frames are already counted in FRAMES. With PREGAP 150
        // and FRAMES 1000 at LBA 5000, the track starts at 5150 either way, but the disc position
        // moves on by 1000 when the pregap is stored and by 1150 when it is not.
        if (pregap > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
            stored_pregap = std::min<uint64_t>(uint64_t(frames), uint64_t(pregap));
        } else if (pregap > 0) {
            state.spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
            lba += uint64_t(pregap);
        }
        if (frame + uint64_t(frames) > frames_stored || lba + uint64_t(frames) > UINT32_MAX) {
            *error = "the CHD track list runs past the frames the file holds";
            return false;
        }
        state.spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), frame, mode, true});
        tracks.push_back(CDTrack{track, mode == CHD_AUDIO, uint32_t(lba + stored_pregap), pregap_lba});
        // A track of 1001 frames moves frame on by 1004 but lba by 1001. The check above counts
        // the frames without padding, so the last track's padding may be absent.
        frame += (uint64_t(frames) + kTrackPadding - 1) / kTrackPadding * kTrackPadding;
        lba += uint64_t(frames);
        ++expect;
    }
    if (tracks.empty()) {
        *error = "the CHD holds no CD track list: not a CD image";
        return false;
    }
    state.total_sectors = uint32_t(lba);
    return true;
}

bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* out_mode) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans)
        if (s.first_lba <= lba && uint64_t(lba) < uint64_t(s.first_lba) + s.count) {
            span = &s;
            break;
        }
    if (!span) {
        state.error = "the sector lies beyond the end of the disc";
        return false;
    }
    // Set before any decoding, so the caller gets the mode even if the read then fails.
    if (out_mode) *out_mode = span->track_mode;
    if (!span->has_data) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    // For a span with first_lba 1001 and chd_frame 1004, LBA 1003 is frame 1006; at 8 frames per
    // hunk that is frame 6 of hunk 125.
    const uint64_t f = span->chd_frame + (lba - span->first_lba);
    const uint64_t hunk = f / state.frames_per_hunk;
    const uint64_t in_hunk = f % state.frames_per_hunk;
    if (hunk > uint64_t(INT32_MAX) || in_hunk * chd::kFrameBytes + kRawSectorBytes > state.hunk.size()) {
        state.error = "the sector lies beyond the CHD's hunks";
        return false;
    }
    if (int32_t(hunk) != state.cached_hunk) {
        if (!state.file.read_hunk(uint32_t(hunk), state.hunk.data(), &state.error)) {
            // A failed decode may have overwritten part of the buffer, so the previous hunk's
            // number must no longer vouch for it.
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = int32_t(hunk);
    }
    const uint8_t* src = state.hunk.data() + in_hunk * chd::kFrameBytes;
    if (span->track_mode == CHD_AUDIO) {
        // CHD stores audio samples big-endian; the disc delivers them little-endian.
        for (uint32_t i = 0; i < kRawSectorBytes; i += 2) {
            out[i] = src[i + 1];
            out[i + 1] = src[i];
        }
    } else {
        std::memcpy(out, src, kRawSectorBytes);
    }
    return true;
}

}  // namespace PS1
