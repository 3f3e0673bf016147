#include "core/checksums.h"

#include "core/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// ---------------------------------------------------------------- CRC-32

// The byte table and the seven further slicing tables, computed at compile
// time: no thread ever sees a table half built.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = make_crc_tables();
static_assert(kCrc[0][1] == 0x77073096u && kCrc[0][255] == 0x2D02EF8Du);

// ---------------------------------------------------------------- SHA-256

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_compress(uint32_t state[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if defined(__x86_64__)
// Whole blocks with the CPU's SHA extensions: the state is kept as the two
// halves the round instruction takes (A B E F and C D G H), four rounds per
// message vector, and the message schedule runs four words at a time.
__attribute__((target("sha,ssse3,sse4.1"))) void sha256_blocks_sha_ni(uint32_t state[8], const uint8_t* p,
                                                                      size_t blocks) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);  // C D A B
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abef0 = abef, cdgh0 = cdgh;
        __m128i m[16];
        for (int i = 0; i < 16; ++i) {
            if (i < 4) {
                m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
            } else {
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m[i - 4], m[i - 3]),
                                                _mm_alignr_epi8(m[i - 1], m[i - 2], 4));
                m[i] = _mm_sha256msg2_epu32(t, m[i - 1]);
            }
            __m128i k = _mm_add_epi32(m[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kK + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abef0);
        cdgh = _mm_add_epi32(cdgh, cdgh0);
    }
    tmp = _mm_shuffle_epi32(abef, 0x1B);  // F E B A
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);  // D C H G
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

bool cpu_has_sha_ni() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool vector = (c & (1u << 9)) && (c & (1u << 19));  // SSSE3, SSE4.1
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return vector && (b & (1u << 29)) != 0;  // SHA
    }();
    return has;
}
#endif

// Whole blocks, with the CPU's SHA instructions where they exist and
// `fast` allows them, else the portable rounds.
void sha256_blocks(uint32_t state[8], const uint8_t* p, size_t blocks, bool fast) {
#if defined(__x86_64__)
    if (fast && cpu_has_sha_ni()) {
        sha256_blocks_sha_ni(state, p, blocks);
        return;
    }
#else
    (void)fast;
#endif
    for (; blocks > 0; --blocks, p += 64) sha256_compress(state, p);
}

void sha256_update(PsxSha256Context* ctx, const void* data, size_t length, bool fast) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += length;
    if (ctx->buffered > 0) {
        const size_t take = std::min<size_t>(length, size_t(64 - ctx->buffered));
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered < 64) return;
        sha256_blocks(ctx->state, ctx->block, 1, fast);
        ctx->buffered = 0;
    }
    sha256_blocks(ctx->state, p, length / 64, fast);
    p += length & ~size_t(63);
    length &= 63;
    std::memcpy(ctx->block, p, length);
    ctx->buffered = length;
}

void sha256_final(PsxSha256Context* ctx, unsigned char out[32], bool fast) {
    const uint64_t bits = ctx->total * 8;
    size_t n = size_t(ctx->buffered);
    ctx->block[n++] = 0x80;
    if (n > 56) {
        std::memset(ctx->block + n, 0, 64 - n);
        sha256_blocks(ctx->state, ctx->block, 1, fast);
        n = 0;
    }
    std::memset(ctx->block + n, 0, 56 - n);
    for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_blocks(ctx->state, ctx->block, 1, fast);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(ctx->state[i] >> (24 - 8 * k));
    ctx->buffered = 0;
}

constexpr size_t kFileBlock = 1u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Hashes the stream from its current position: 0 at a clean end of file,
// 2 on a read error.
int sha256_stream(FILE* f, uint8_t* buf, unsigned char out[32], bool fast) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        const size_t n = std::fread(buf, 1, kFileBlock, f);
        if (n > 0) sha256_update(&ctx, buf, n, fast);
        if (n < kFileBlock) break;
    }
    if (std::ferror(f)) return 2;
    sha256_final(&ctx, out, fast);
    return 0;
}

}  // namespace

#if defined(__x86_64__)
namespace {

bool cpu_has_clmul() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        return (c & (1u << 1)) && (c & (1u << 19));  // PCLMULQDQ, SSE4.1
    }();
    return has;
}

// The register run over `blocks` whole 16-byte blocks by carry-less
// multiplication: the 128 bits in hand are folded onto the next block
// (x^(128+64) and x^128 modulo the polynomial, bit-reflected), then reduced
// to 64 and 32 bits and by Barrett's reduction to the register. The same
// register as the table's, about four times as fast.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold_blocks(uint32_t crc, const uint8_t* p, size_t blocks) {
    const __m128i fold = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
    const __m128i to32 = _mm_set_epi64x(0, 0x0000000163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x00000001f7011641LL, 0x00000001db710641LL);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(crc)));
    for (size_t i = 1; i < blocks; ++i) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, fold, 0x00), _mm_clmulepi64_si128(x, fold, 0x11)),
                          next);
    }
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, fold, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), to32, 0x00));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10), low32);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(t, barrett, 0x00));
    return uint32_t(_mm_extract_epi32(x, 1));
}

}  // namespace
#endif

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (length >= 64 && cpu_has_clmul()) {
        const size_t blocks = length / 16;
        crc = crc32_fold_blocks(crc, p, blocks);
        p += blocks * 16;
        length -= blocks * 16;
    }
#endif
    while (length >= 8) {
        const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
              kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]];
        p += 8;
        length -= 8;
    }
    while (length--) crc = kCrc[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

extern "C" uint32_t crc32_compute(const void* data, size_t length) {
    return ~crc32_update(0xFFFFFFFFu, data, length);
}

namespace {

// Running the CRC register over zero bytes multiplies it by x^(8n) modulo
// the CRC polynomial (bit-reflected: bit 31 is x^0). The products are
// GF(2) polynomial products; x^(2^k) for every k is a table made at
// compile time, so n zero bytes cost one product per set bit of n.
constexpr uint32_t kCrcPoly = 0xEDB88320u;

constexpr uint32_t mul_mod_poly(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m; m >>= 1) {
        if (a & m) {
            product ^= b;
            if (!(a & (m - 1))) break;
        }
        b = (b & 1) ? (b >> 1) ^ kCrcPoly : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial, k = 0..63: enough for any count of bytes
// (x^(8n) takes k = 3 up to 3 + the bits of n).
constexpr std::array<uint32_t, 64> make_x2n() {
    std::array<uint32_t, 64> t{};
    t[0] = 1u << 30;  // x^1
    for (size_t k = 1; k < t.size(); ++k) t[k] = mul_mod_poly(t[k - 1], t[k - 1]);
    return t;
}
constexpr std::array<uint32_t, 64> kX2n = make_x2n();

// The register after `n` zero bytes.
uint32_t crc32_zero_bytes(uint32_t crc, uint64_t n) {
    uint32_t power = 1u << 31;  // x^0
    for (size_t k = 3; n && k < kX2n.size(); ++k, n >>= 1)  // x^(8n): start at 2^3
        if (n & 1) power = mul_mod_poly(kX2n[k], power);
    return mul_mod_poly(power, crc);
}

}  // namespace

extern "C" uint32_t crc32_compute_untouched_zero(const void* data, size_t length) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const int fd = page_size > 0 ? ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return crc32_compute(data, length);
    const size_t page = size_t(page_size);
    // A run of untouched pages costs a few products in all instead of a
    // pass over its zero bytes (a machine's RAM is mostly untouched after a
    // short run).
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    size_t done = 0;
    // The head up to the first page boundary is read as it is.
    const size_t head = std::min(length, (page - reinterpret_cast<uintptr_t>(p) % page) % page);
    crc = crc32_update(crc, p, head);
    done = head;
    uint64_t zero_run = 0;  // untouched bytes not yet taken into the register
    uint64_t entries[512];
    while (length - done >= page) {
        const size_t pages = std::min<size_t>((length - done) / page, 512);
        const off_t at = off_t(reinterpret_cast<uintptr_t>(p + done) / page * sizeof(uint64_t));
        const ssize_t got = ::pread(fd, entries, pages * sizeof(uint64_t), at);
        if (got != ssize_t(pages * sizeof(uint64_t))) {
            ::close(fd);
            crc = crc32_zero_bytes(crc, zero_run);
            return ~crc32_update(crc, p + done, length - done);
        }
        for (size_t i = 0; i < pages; ++i, done += page) {
            // Bit 63: present; bit 62: swapped out. Neither: never touched.
            if ((entries[i] >> 62) == 0) {
                zero_run += page;
                continue;
            }
            crc = crc32_update(crc32_zero_bytes(crc, zero_run), p + done, page);
            zero_run = 0;
        }
    }
    crc = crc32_zero_bytes(crc, zero_run);
    ::close(fd);
    return ~crc32_update(crc, p + done, length - done);
}

extern "C" void psx_sha256_init(PsxSha256Context* ctx) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->buffered = 0;
}

extern "C" void psx_sha256_update(PsxSha256Context* ctx, const void* data, size_t length) {
    sha256_update(ctx, data, length, true);
}

extern "C" void psx_sha256_final(PsxSha256Context* ctx, unsigned char out[32]) { sha256_final(ctx, out, true); }

extern "C" void psx_sha256_compute(const void* data, size_t length, unsigned char out[32]) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    sha256_update(&ctx, data, length, true);
    psx_sha256_final(&ctx, out);
}

namespace FennrelV4 {

void sha256_hex(const unsigned char digest[32], char out[65]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[64] = '\0';
}

int sha256_file_digest(const char* path, unsigned char out[32], bool use_sha_instructions) {
    if (!path || !out) return 1;
    // A regular file only: a FIFO or a device in an image's place would wait
    // for ever or never end.
    psx_file::Outcome why;
    std::unique_ptr<FILE, FileCloser> f(psx_file::fopen_regular(path, 0, why));
    if (!f) return 1;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kFileBlock]);
    if (!buf) return 2;
    return sha256_stream(f.get(), buf.get(), out, use_sha_instructions);
}

}  // namespace FennrelV4

extern "C" int psx_sha256_file(const char* path, unsigned char out[32]) {
    return FennrelV4::sha256_file_digest(path, out, true);
}
