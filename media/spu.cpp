// SPU register file and sound RAM; voices and mixing come with the audio core.
#include "media/spu.h"

#include <cstdlib>
#include <vector>

#include "core/clock/clock.h"

namespace {
// Keeps register writes as plain halfwords and moves DMA words to and from sound RAM through one
// shared pointer, s_transfer. Writing the register at 0x1F801DA6 sets that pointer, and each DMA
// word then advances it by four. A separate ring records audio events by sequence number.
uint16_t s_regs[512];  // 0x1F801C00..0x1F801FFF as halfwords
// 512 KiB, zeroed and allocated at the first DMA word.
std::vector<uint8_t>& sound_ram() {
    static std::vector<uint8_t> ram(512 * 1024);
    return ram;
}
uint32_t s_transfer = 0;  // byte address in sound RAM
constexpr uint32_t kCtrl = (0x1F801DAAu - 0x1F801C00u) / 2;
constexpr uint32_t kStat = (0x1F801DAEu - 0x1F801C00u) / 2;
AudioTraceEvent* s_audio_ring = nullptr;  // allocated at the first event
uint64_t s_audio_seq = 0;
constexpr uint32_t kAddr = (0x1F801DA6u - 0x1F801C00u) / 2;
}  // namespace

extern "C" {

uint32_t spu_read(uint32_t address) {
    if (address < 0x1F801C00u || address > 0x1F801FFFu) return 0;
    const uint32_t i = (address - 0x1F801C00u) / 2;
    // Status is derived from the low six control bits; a value written to it is stored but not
    // read back here.
    if (i == kStat) return s_regs[kCtrl] & 0x3Fu;
    return s_regs[i];
}

void spu_write(uint32_t address, uint32_t value) {
    if (address < 0x1F801C00u || address > 0x1F801FFFu) return;
    const uint32_t i = (address - 0x1F801C00u) / 2;
    s_regs[i] = uint16_t(value);
    // The register counts units of 8 bytes: 0200h becomes byte address 1000h.
    if (i == kAddr) s_transfer = (uint32_t(uint16_t(value)) * 8u) & 0x7FFFFu;
}

uint32_t spu_ctrl_read(void) { return s_regs[kCtrl]; }

void spu_dma_write(uint32_t word) {
    auto& ram = sound_ram();
    // Lowest byte first, wrapping at the end of sound RAM.
    for (int k = 0; k < 4; ++k) ram[(s_transfer + k) & 0x7FFFF] = uint8_t(word >> (8 * k));
    s_transfer = (s_transfer + 4) & 0x7FFFFu;
}

uint32_t spu_dma_read(void) {
    auto& ram = sound_ram();
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w |= uint32_t(ram[(s_transfer + k) & 0x7FFFF]) << (8 * k);
    s_transfer = (s_transfer + 4) & 0x7FFFFu;
    return w;
}

void audio_trace_event(uint32_t kind, uint32_t words, uint32_t address) {
    if (!s_audio_ring) {
        s_audio_ring = static_cast<AudioTraceEvent*>(std::calloc(AUDIO_TRACE_RING_SIZE, sizeof(AudioTraceEvent)));
        // Without memory the event is dropped uncounted, and the next one tries again.
        if (!s_audio_ring) return;
    }
    s_audio_ring[s_audio_seq % AUDIO_TRACE_RING_SIZE] = {psx_get_cycle_count(), kind, words, address, 0};
    ++s_audio_seq;
}

uint64_t audio_trace_count(void) { return s_audio_seq; }

int audio_trace_get(uint64_t seq, AudioTraceEvent* out) {
    // After 524,289 events, 0 has been overwritten and 1 is the oldest left.
    if (!s_audio_ring || seq >= s_audio_seq || s_audio_seq - seq > AUDIO_TRACE_RING_SIZE) return 0;
    if (out) *out = s_audio_ring[seq % AUDIO_TRACE_RING_SIZE];
    return 1;
}

}  // extern "C"
