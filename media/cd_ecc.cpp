#include "media/cd_ecc.h"

#include <array>
#include <cstring>

namespace PS1 {

namespace {

// Multiplication by x in GF(2^8) with the polynomial x^8+x^4+x^3+x^2+1, and
// the inverse of y -> y ^ f(y), built at compile time.
struct EccTables {
    std::array<uint8_t, 256> f{};
    std::array<uint8_t, 256> b{};
};

constexpr EccTables make_tables() {
    EccTables t;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
        t.f[i] = uint8_t(j);
        t.b[i ^ j] = uint8_t(i);
    }
    return t;
}

constexpr EccTables kEcc = make_tables();

constexpr std::array<uint32_t, 256> make_edc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = i;
        for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0);
        t[i] = v;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kEdc = make_edc_table();

constexpr size_t kEccP = 0x81C;
constexpr size_t kEccQ = 0x8C8;
constexpr size_t kEccEnd = 0x930;

// One parity plane: `majors` code words of `minors` bytes each, read from
// `src` with the given strides (wrapping at majors * minors), each word's
// two parity bytes written at dest[major] and dest[major + majors].
void parity(const uint8_t* src, uint32_t majors, uint32_t minors, uint32_t major_mult, uint32_t minor_inc,
            uint8_t* dest) {
    const uint32_t size = majors * minors;
    for (uint32_t major = 0; major < majors; ++major) {
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minors; ++minor) {
            const uint8_t v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = kEcc.f[a];
        }
        a = kEcc.b[kEcc.f[a] ^ b];
        dest[major] = a;
        dest[major + majors] = a ^ b;
    }
}

// The P and Q bytes of `sector` into `out` (276 bytes). The Q plane covers
// the P bytes, so they are computed in a working copy of bytes 12 onward.
void compute_ecc(const uint8_t* sector, uint8_t* out) {
    uint8_t work[kEccEnd - 12];
    std::memcpy(work, sector + 12, sizeof work);
    if (sector[15] == 2) std::memset(work, 0, 4);
    parity(work, 86, 24, 2, 86, work + (kEccP - 12));
    parity(work, 52, 43, 86, 88, work + (kEccQ - 12));
    std::memcpy(out, work + (kEccP - 12), kEccEnd - kEccP);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

uint32_t cd_edc_compute(const uint8_t* data, size_t len) {
    uint32_t edc = 0;
    for (size_t i = 0; i < len; ++i) edc = (edc >> 8) ^ kEdc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void cd_ecc_generate(uint8_t* sector) { compute_ecc(sector, sector + kEccP); }

bool cd_ecc_verify(const uint8_t* sector) {
    uint8_t ecc[kEccEnd - kEccP];
    compute_ecc(sector, ecc);
    return std::memcmp(ecc, sector + kEccP, sizeof ecc) == 0;
}

void cd_sector_seal(uint8_t* sector) {
    if (sector[15] == 1) {
        put_le32(sector + 0x810, cd_edc_compute(sector, 0x810));
        std::memset(sector + 0x814, 0, 8);
        cd_ecc_generate(sector);
    } else if (sector[15] == 2 && (sector[18] & 0x20)) {
        put_le32(sector + 0x92C, cd_edc_compute(sector + 16, 0x92C - 16));
    } else if (sector[15] == 2) {
        put_le32(sector + 0x818, cd_edc_compute(sector + 16, 0x818 - 16));
        cd_ecc_generate(sector);
    }
}

}  // namespace PS1
