// The CD-ROM audio hand-off before the SPU has a CD audio input: the sound
// of each sector is dropped.
#include "media/cdrom/cd_audio.h"

extern "C" {

void cdrom_audio_sector(const CdromAudioSector*) {}

void cdrom_audio_reset(void) {}

}  // extern "C"
