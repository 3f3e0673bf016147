// The audio device as the host sees it: one output stream at a time, fed
// either by a data-request callback (pulled on the device's thread) or by
// queueing from the emulation thread. Written over SDL2's audio device; the
// callback is called with the device lock held, so code that takes
// psx_sdl_audio_lock never overlaps it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Fills `bytes` bytes of output.
typedef void (*PsxSdlAudioCallback)(void* userdata, uint8_t* buffer, int32_t bytes);

struct PsxSdlAudioSpec {
    int32_t freq;
    uint32_t format;  // SDL audio format code; 0x8010 = signed 16-bit little-endian
    uint8_t channels;
    uint8_t pad0;
    uint16_t samples;
    int32_t uses_callback;
    PsxSdlAudioCallback callback;
    void* userdata;
};
static_assert(sizeof(PsxSdlAudioSpec) == 32 && offsetof(PsxSdlAudioSpec, callback) == 16,
              "PsxSdlAudioSpec layout");

enum : uint32_t { PSX_SDL_AUDIO_S16LE = 0x8010 };

// Initialises the audio subsystem; 0 on success, -1 (with SDL's error in
// psx_sdl_audio_error) otherwise.
int32_t psx_sdl_audio_init(void);
const char* psx_sdl_audio_error(void);
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have);
int32_t psx_sdl_audio_resume(void);
void psx_sdl_audio_set_paused(uint32_t id, int32_t paused);
void psx_sdl_audio_close(void);
void psx_sdl_audio_clear(uint32_t id);
uint32_t psx_sdl_audio_queued_size(void);
int32_t psx_sdl_audio_queue(uint32_t id, const void* data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t id);
void psx_sdl_audio_unlock(uint32_t id);
// The name of the audio driver in use, "" when none.
const char* psx_sdl_audio_driver(void);

}  // extern "C"
