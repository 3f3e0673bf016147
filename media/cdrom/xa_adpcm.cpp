// XA-ADPCM decoding, resampling to 44,100 Hz and the CD volume matrix.
#include "media/cdrom/xa_adpcm.h"

namespace {

constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

// The 28 samples of sound unit `u` of one group, through history h1/h2,
// written to out[0], out[step], ... A group of 4-bit samples holds eight
// units, a nibble of each in every data word; one of 8-bit samples holds
// four, a byte of each. Either way a sample is taken as the top bits of a
// 16-bit value and shifted right by its unit's range.
void decode_unit(const uint8_t* group, int u, bool eight_bit, int32_t& h1, int32_t& h2, int16_t* out, int step) {
    const uint8_t param = group[4 + u];
    const int32_t range = param & 0xF;
    const int32_t filter = (param >> 4) & 3;
    const int32_t top = eight_bit ? 8 : 12;
    const int32_t shift = range > top ? 0 : top - range;
    for (int j = 0; j < 28; ++j) {
        const uint8_t* word = group + 16 + 4 * j;
        int32_t n;
        if (eight_bit) {
            n = int8_t(word[u]);
        } else {
            const uint8_t byte = word[u / 2];
            n = int32_t(int8_t(uint8_t(((u & 1) ? byte >> 4 : byte & 0xF) << 4))) >> 4;
        }
        int32_t s = n * (1 << shift) + ((kK0[filter] * h1 + kK1[filter] * h2 + 32) >> 6);
        s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
        out[j * step] = int16_t(s);
        h2 = h1;
        h1 = s;
    }
}

}  // namespace

extern "C" {

int cdrom_xa_decode_groups(const uint8_t* groups, int stereo, int eight_bit, int32_t history[4], int16_t* out) {
    const int units = eight_bit ? 4 : 8;
    int frames = 0;
    for (int g = 0; g < CDROM_XA_GROUPS; ++g) {
        const uint8_t* group = groups + g * CDROM_XA_GROUP_BYTES;
        if (stereo) {
            for (int pair = 0; pair < units / 2; ++pair) {
                decode_unit(group, 2 * pair, eight_bit, history[0], history[1], out + 2 * frames, 2);
                decode_unit(group, 2 * pair + 1, eight_bit, history[2], history[3], out + 2 * frames + 1, 2);
                frames += 28;
            }
        } else {
            for (int u = 0; u < units; ++u) {
                decode_unit(group, u, eight_bit, history[0], history[1], out + 2 * frames, 2);
                for (int j = 0; j < 28; ++j) out[2 * (frames + j) + 1] = out[2 * (frames + j)];
                frames += 28;
            }
        }
    }
    if (!stereo) {
        history[2] = history[0];
        history[3] = history[1];
    }
    return frames;
}

int cdrom_xa_resample(const int16_t* src, int n, int rate, int16_t* out, int max_out) {
    if (n <= 0 || rate <= 0) return 0;
    int32_t p = 0;
    int i = 0, k = 0;
    while (i < n && k < max_out) {
        const int next = i + 1 < n ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const int32_t a = src[2 * i + c], b = src[2 * next + c];
            out[2 * k + c] = int16_t(a + (b - a) * p / 44100);
        }
        ++k;
        p += rate;
        if (p >= 44100) {
            i += 1 + (p - 44100) / 44100;
            p %= 44100;
        }
    }
    return k;
}

void cdrom_audio_apply_volume(int16_t* frames, int n, const uint8_t volume[4]) {
    if (volume[0] == 0x80 && volume[1] == 0 && volume[2] == 0 && volume[3] == 0x80) return;
    for (int i = 0; i < n; ++i) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        const int32_t nl = ((l * volume[0]) >> 7) + ((r * volume[2]) >> 7);
        const int32_t nr = ((l * volume[1]) >> 7) + ((r * volume[3]) >> 7);
        frames[2 * i] = int16_t(nl < -32768 ? -32768 : nl > 32767 ? 32767 : nl);
        frames[2 * i + 1] = int16_t(nr < -32768 ? -32768 : nr > 32767 ? 32767 : nr);
    }
}

}  // extern "C"
