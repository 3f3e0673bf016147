#include "media/chd/cd_ecc.h"

#include <array>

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

}  // namespace

void cd_ecc_generate(uint8_t* sector) {
    parity(sector + 12, 86, 24, 2, 86, sector + 0x81C);
    parity(sector + 12, 52, 43, 86, 88, sector + 0x8C8);
}

}  // namespace PS1
