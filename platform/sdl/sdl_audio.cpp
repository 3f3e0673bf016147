/*
 * Drives one SDL output device, kept with its callback in file-level state. Open picks the mode:
 * with a callback the device's thread pulls data through feed, without one the caller pushes data
 * through the queue call. SDL opens a device paused, so sound starts after a resume. The id
 * parameters are ignored, because there is just the one device to act on.
 */
#include "platform/sdl/sdl_audio.h"

#include "platform/sdl/sdl_library.h"

#include "platform/sdl/lsan_quiet.h"

#include <algorithm>
#include <cstring>

using fennrel::platform::sdl;

namespace {

SDL_AudioDeviceID s_device = 0;
PsxSdlAudioCallback s_callback = nullptr;
void* s_userdata = nullptr;

// Device-thread trampoline: hands the device's buffer to the registered
// callback in steps of at most 16 KiB, as a stream feed would.
void feed(void*, Uint8* stream, int len) {
    // Without a callback the buffer is zeroed, since SDL expects it to be written in full.
    const PsxSdlAudioCallback cb = s_callback;
    if (!cb) {
        std::memset(stream, 0, size_t(len > 0 ? len : 0));
        return;
    }
    while (len > 0) {
        // A request for 40000 bytes becomes steps of 16384, 16384 and 7232.
        const int step = std::min(len, 16384);
        cb(s_userdata, stream, step);
        stream += step;
        len -= step;
    }
}

}  // namespace

extern "C" {

int32_t psx_sdl_audio_init(void) {
    // Already running counts as success; SDL counts initialisations, so a second one would need a
    // second quit.
    if (sdl().SDL_WasInit(SDL_INIT_AUDIO)) return 0;
    fennrel::platform::LsanQuiet quiet;
    return sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 0 : -1;
}

const char* psx_sdl_audio_error(void) { return sdl().SDL_GetError(); }

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* want, PsxSdlAudioSpec* have) {
    // A second open is refused before anything is stored, so the running device keeps its
    // callback.
    if (!want || s_device != 0) return 0;
    // Stored before the device opens, because its thread reads both.
    s_callback = want->callback;
    s_userdata = want->userdata;
    SDL_AudioSpec wanted{};
    wanted.freq = want->freq;
    wanted.format = SDL_AudioFormat(want->format);
    wanted.channels = want->channels;
    wanted.samples = want->samples ? want->samples : 1024;
    // A null callback puts SDL in queue mode, which SDL_QueueAudio needs.
    wanted.callback = want->callback ? feed : nullptr;
    fennrel::platform::LsanQuiet quiet;
    // No changes allowed: SDL converts to whatever the device plays.
    const SDL_AudioDeviceID id = sdl().SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (id == 0) {
        s_callback = nullptr;
        s_userdata = nullptr;
        return 0;
    }
    s_device = id;
    if (have) {
        // The format is reported back as asked, which holds because SDL does the converting.
        std::memset(have, 0, sizeof *have);
        have->freq = want->freq;
        have->format = want->format;
        have->channels = want->channels;
        have->samples = want->samples;
    }
    return uint32_t(id);
}

int32_t psx_sdl_audio_resume(void) {
    if (s_device == 0) return -1;
    sdl().SDL_PauseAudioDevice(s_device, 0);
    return 0;
}

void psx_sdl_audio_set_paused(uint32_t, int32_t paused) {
    if (s_device != 0) sdl().SDL_PauseAudioDevice(s_device, paused ? 1 : 0);
}

void psx_sdl_audio_close(void) {
    if (s_device != 0) sdl().SDL_CloseAudioDevice(s_device);  // waits for the device thread
    // Cleared once the close has returned, when feed can no longer be running.
    s_device = 0;
    s_callback = nullptr;
    s_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
    if (s_device != 0) sdl().SDL_ClearQueuedAudio(s_device);
}

uint32_t psx_sdl_audio_queued_size(void) { return s_device != 0 ? sdl().SDL_GetQueuedAudioSize(s_device) : 0; }

int32_t psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (s_device == 0) return -1;
    return sdl().SDL_QueueAudio(s_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_device != 0) sdl().SDL_LockAudioDevice(s_device);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_device != 0) sdl().SDL_UnlockAudioDevice(s_device);
}

const char* psx_sdl_audio_driver(void) {
    const char* name = sdl().SDL_GetCurrentAudioDriver();
    return name ? name : "";
}

}  // extern "C"
