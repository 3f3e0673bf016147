// The CD-ROM controller's audio hand-off. The controller decides which
// sectors sound (XA-ADPCM sectors of a read stream that pass its mode, mute
// and filter, and the sectors of CD audio playback) and hands each one over
// here, once per sector, inside guest time. The receiver decodes, applies the
// volume matrix and pushes the frames into the SPU's CD audio input.
#pragma once

#include <cstdint>

extern "C" {

enum { CDROM_AUDIO_CDDA = 1, CDROM_AUDIO_XA = 2 };

struct CdromAudioSector {
    uint32_t kind;         // CDROM_AUDIO_CDDA or CDROM_AUDIO_XA
    int32_t lba;           // the sector's LBA (for traces)
    const uint8_t* data;   // 2,352 bytes: CD audio, 588 little-endian stereo frames;
                           // XA, the raw sector (subheader at 16, sound groups from 24)
    uint8_t coding;        // XA coding byte: bit 0 stereo, bits 2-3 rate (0 37,800 Hz, 1 18,900 Hz)
    uint8_t muted;         // play silence: CD audio's position keeps moving, XA's decoder runs on
    uint8_t volume[4];     // applied CD volumes: left to left, left to right, right to left, right to right
    uint8_t reserved[2];
    int32_t* xa_history;   // XA: decoder history l1, l2, r1, r2, kept by the controller and updated here
};

// One sector of sound. Never fails; a receiver that cannot play it drops it.
void cdrom_audio_sector(const CdromAudioSector* sector);
// Clears the SPU's CD audio input (Stop, Pause, Init, seeks, lid events).
void cdrom_audio_reset(void);

}  // extern "C"
