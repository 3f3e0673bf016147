// A small encoder into the MDEC's macroblock format (test side only): JFIF
// colour conversion, 2x2 chroma averaging, a floating-point DCT,
// quantisation with the MPEG-1 intra matrix and run-length codes. Also the
// scaled cosine table a game uploads with the set-IDCT command.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mdec_test {

// Zig-zag position -> (row = vertical frequency) * 8 + column.
constexpr uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// MPEG-1 default intra matrix, natural order.
constexpr uint8_t kIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

inline double basis(int k) { return k == 0 ? std::sqrt(1.0 / 8) : 0.5; }

// The IDCT table halfwords: entry 8k + n = 65536 a(k) cos((2n+1) k pi / 16).
inline std::vector<uint16_t> idct_table() {
    std::vector<uint16_t> t(64);
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n) {
            const double v = 65536.0 * basis(k) * std::cos((2 * n + 1) * k * M_PI / 16);
            t[size_t(k * 8 + n)] = uint16_t(int16_t(std::lround(std::clamp(v, -32768.0, 32767.0))));
        }
    return t;
}

// The quantisation table in zig-zag order, as the set-quant command takes it.
inline std::vector<uint8_t> quant_zigzag() {
    std::vector<uint8_t> q(64);
    for (int k = 0; k < 64; ++k) q[size_t(k)] = kIntraMatrix[kZigZag[k]];
    return q;
}

// Appends one block of samples (centred on 0) as run-length codes.
inline void encode_block(const double px[64], const std::vector<uint8_t>& q, int qscale,
                         std::vector<uint16_t>& out) {
    double f[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += px[y * 8 + x] * std::cos((2 * y + 1) * v * M_PI / 16) *
                         std::cos((2 * x + 1) * u * M_PI / 16);
            f[v * 8 + u] = basis(v) * basis(u) * s;
        }
    auto code = [](double x) { return uint16_t(std::clamp<long>(std::lround(x), -512, 511) & 0x3FF); };
    out.push_back(uint16_t(qscale << 10 | code(f[0] / q[0])));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const double level = 8.0 * f[kZigZag[k]] / (q[size_t(k)] * qscale);
        if (std::lround(level) == 0) {
            ++run;
            continue;
        }
        out.push_back(uint16_t(run << 10 | code(level)));
        run = 0;
    }
    out.push_back(0xFE00);
}

// One 16x16 RGB macroblock (768 bytes, rows of R, G, B) -> halfwords in the
// order Cr, Cb, Y1..Y4.
inline void encode_macroblock(const uint8_t* rgb, int stride, const std::vector<uint8_t>& q, int qscale,
                              std::vector<uint16_t>& out) {
    double yy[256], cb[256], cr[256];
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const uint8_t* p = rgb + i * stride + j * 3;
            const double r = p[0], g = p[1], b = p[2];
            yy[i * 16 + j] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
            cb[i * 16 + j] = -0.168736 * r - 0.331264 * g + 0.5 * b;
            cr[i * 16 + j] = 0.5 * r - 0.418688 * g - 0.081312 * b;
        }
    double blk[64];
    for (const double* c : {cr, cb}) {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const int a = 2 * i * 16 + 2 * j;
                blk[i * 8 + j] = (c[a] + c[a + 1] + c[a + 16] + c[a + 17]) / 4;
            }
        encode_block(blk, q, qscale, out);
    }
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) blk[i * 8 + j] = yy[(i + 8 * (b / 2)) * 16 + j + 8 * (b % 2)];
        encode_block(blk, q, qscale, out);
    }
}

// A test picture of gradients and a ripple, rows of R, G, B.
inline std::vector<uint8_t> test_picture(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[size_t((y * w + x) * 3)];
            p[0] = uint8_t(std::clamp(40 + 6 * x - 2 * y, 0, 255));
            p[1] = uint8_t(std::clamp(60 + 3 * y + int(20 * std::sin(x * 0.4)), 0, 255));
            p[2] = uint8_t(std::clamp(200 - 2 * x - 3 * y, 0, 255));
        }
    return rgb;
}

// Encodes a picture of whole macroblocks in the order movie players decode
// them: top to bottom within a column of macroblocks, columns left to right.
inline std::vector<uint16_t> encode_picture(const std::vector<uint8_t>& rgb, int w, int h,
                                            const std::vector<uint8_t>& q, int qscale) {
    std::vector<uint16_t> out;
    for (int mx = 0; mx < w / 16; ++mx)
        for (int my = 0; my < h / 16; ++my)
            encode_macroblock(&rgb[size_t((my * 16 * w + mx * 16) * 3)], w * 3, q, qscale, out);
    return out;
}

// PSNR of 24-bit decoder output (768 bytes per macroblock, in the order of
// encode_picture) against the picture.
inline double psnr_24bit(const uint8_t* decoded, const std::vector<uint8_t>& rgb, int w, int h) {
    double se = 0;
    int mb = 0;
    for (int mx = 0; mx < w / 16; ++mx)
        for (int my = 0; my < h / 16; ++my, ++mb)
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j)
                    for (int c = 0; c < 3; ++c) {
                        const double d = double(decoded[mb * 768 + (i * 16 + j) * 3 + c]) -
                                         rgb[size_t(((my * 16 + i) * w + mx * 16 + j) * 3 + c)];
                        se += d * d;
                    }
    return 10 * std::log10(255.0 * 255.0 / (se / (w * h * 3)));
}

}  // namespace mdec_test
