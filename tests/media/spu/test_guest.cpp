// The guest sound program: its own checks, then the SPU output recorded at
// every vertical blank into a WAV file whose tone and envelope timing are
// measured here.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "core/irq/vblank.h"
#include "guest_run.h"
#include "media/spu/spu.h"

namespace {

std::vector<int16_t>& recorded() {
    static std::vector<int16_t> frames;
    return frames;
}

// The host's audio pump in small: catch up and take everything.
void record_pump() {
    spu_catch_up();
    const uint32_t n = spu_output_available();
    const size_t at = recorded().size();
    recorded().resize(at + 2 * size_t(n));
    spu_output_pop(recorded().data() + at, n);
}

void write_wav(const char* path, const std::vector<int16_t>& frames) {
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    const uint32_t data = uint32_t(frames.size() * 2);
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    auto put32 = [&](int at, uint32_t v) {
        for (int k = 0; k < 4; ++k) h[at + k] = uint8_t(v >> (8 * k));
    };
    put32(4, 36 + data);
    put32(24, 44100);
    put32(28, 44100 * 4);
    h[32] = 4;
    h[34] = 16;
    h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
    put32(40, data);
    std::fwrite(h, 1, sizeof h, f);
    std::fwrite(frames.data(), 2, frames.size(), f);  // little-endian host
    std::fclose(f);
}

// Loudness of the left channel around frame t: the largest magnitude over
// one period of the tone (28 frames).
int amplitude(const std::vector<int16_t>& f, size_t t) {
    int a = 0;
    for (size_t k = t; k < t + 28 && 2 * k < f.size(); ++k) a = std::max(a, std::abs(int(f[2 * k])));
    return a;
}

}  // namespace

TEST(SpuGuest, ToneWithEnvelope) {
    const std::string rom = guest_run::rom_path("sputest");
    SKIP_WITHOUT_GUEST_ROM(rom);
    const guest_run::Result r =
        guest_run::boot_and_run(rom, [] { psx_set_midframe_audio_pump(record_pump); });
    EXPECT_NE(r.tty.find("spu test\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("DONE passed=34 failed=0"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);
    record_pump();
    const std::vector<int16_t>& f = recorded();
    write_wav("sputest.wav", f);

    size_t on = 0;
    while (2 * on < f.size() && f[2 * on] == 0) ++on;
    size_t last = f.size() / 2;
    while (last > on && f[2 * (last - 1)] == 0) --last;
    ASSERT_LT(on + 10000, last) << "the tone is missing or too short";
    const int top = amplitude(f, on + 4000);
    EXPECT_NEAR(top, 7140, 8);  // 7,168 through the Gaussian taps (32,640 / 32,768), envelope and volumes

    // Attack: the linear ramp reaches the top 2,341 frames after key-on.
    size_t t = on;
    while (amplitude(f, t) < top - 20) ++t;
    EXPECT_NEAR(double(t - on), 2341.0 - 28, 40.0);
    // Release: from the last frame at the top to silence, 2,048 frames.
    size_t release = last;
    while (amplitude(f, release - 28) < top - 20) --release;
    EXPECT_NEAR(double(last - release), 2048.0, 40.0);
    // The tone sounds once: keyed again with SPUCNT bit 14 clear (muted)
    // it plays on unheard, so no silence lies inside the recorded sound.
    size_t longest_gap = 0;
    for (size_t k = on, run = 0; k < last; ++k) {
        run = f[2 * k] == 0 && f[2 * k + 1] == 0 ? run + 1 : 0;
        longest_gap = std::max(longest_gap, run);
    }
    EXPECT_LT(longest_gap, 100u) << "sound after the first release";
    // Pitch 0x1000 plays the 28-sample square at 1,575 Hz: two zero
    // crossings per period.
    int crossings = 0;
    for (size_t k = on + 3000; k < on + 3000 + 28 * 100; ++k) crossings += (f[2 * k] < 0) != (f[2 * k + 2] < 0);
    EXPECT_EQ(crossings, 200);
    for (size_t k = on; k < last; ++k) ASSERT_EQ(f[2 * k], f[2 * k + 1]) << "both sides alike at " << k;

    // The first 8,192 frames from key-on depend on the SPU alone.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&f[2 * on]), 8192 * 4);
    EXPECT_EQ(crc, 0xD8B36427u) << std::hex << crc;
}
