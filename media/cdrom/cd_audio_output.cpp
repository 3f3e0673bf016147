// The receiving side of the CD-ROM controller's audio hand-off: XA-ADPCM
// sectors are decoded and resampled, CD audio sectors taken as they are;
// both go through the volume matrix into the SPU's CD audio input.
#include <cstring>

#include "media/cdrom/cd_audio.h"
#include "media/cdrom/xa_adpcm.h"
#include "media/spu/spu.h"

namespace {

int16_t s_source[2 * CDROM_XA_MAX_SOURCE_FRAMES];
int16_t s_frames[2 * CDROM_XA_MAX_OUTPUT_FRAMES];

// Runs of more than 63 silent frames go to the audio trace (kind 9): the
// LBA, then the run start in bits 14 and up and its length (at most
// 16,383) below.
void trace_silent_runs(int32_t lba, const int16_t* frames, int n) {
    int start = -1;
    for (int i = 0; i <= n; ++i) {
        const bool silent = i < n && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent && start < 0) start = i;
        if (!silent && start >= 0) {
            const int len = i - start;
            if (len > 63) audio_trace_event(9, uint32_t(lba), uint32_t(start) << 14 | uint32_t(len > 16383 ? 16383 : len));
            start = -1;
        }
    }
}

}  // namespace

extern "C" {

void cdrom_audio_sector(const CdromAudioSector* sector) {
    if (!sector || !sector->data) return;
    int n = 0;
    if (sector->kind == CDROM_AUDIO_XA) {
        // 4-bit or 8-bit samples at 37,800 or 18,900 Hz only; the
        // controller filters the reserved codings out, and anything else
        // that arrives is dropped.
        const uint8_t coding = sector->coding;
        const int rate_code = (coding >> 2) & 3;
        if ((coding & 0x20) || rate_code > 1 || !sector->xa_history) return;
        const int stereo = coding & 1;
        const int eight_bit = (coding >> 4) & 1;
        // Sound groups follow the sync, header and subheader (24 bytes).
        const int src = cdrom_xa_decode_groups(sector->data + 24, stereo, eight_bit, sector->xa_history, s_source);
        n = cdrom_xa_resample(s_source, src, rate_code ? 18900 : 37800, s_frames, CDROM_XA_MAX_OUTPUT_FRAMES);
        // Muted, the decoder runs on (its history stays the stream's) and
        // the frames sound as silence.
        if (sector->muted) std::memset(s_frames, 0, sizeof s_frames[0] * 2 * size_t(n));
    } else if (sector->kind == CDROM_AUDIO_CDDA) {
        n = CDROM_CDDA_FRAMES;
        for (int i = 0; i < 2 * n; ++i)
            s_frames[i] = sector->muted ? 0 : int16_t(uint16_t(sector->data[2 * i] | sector->data[2 * i + 1] << 8));
    } else {
        return;
    }
    cdrom_audio_apply_volume(s_frames, n, sector->volume);
    trace_silent_runs(sector->lba, s_frames, n);
    spu_cd_audio_push(s_frames, n);
}

void cdrom_audio_reset(void) { spu_cd_audio_reset(); }

}  // extern "C"
