// Resident pack cache files: whatever lies at a pack's path, loading it
// either refuses it or gives a pack whose every file and derived blob lies
// inside the bytes read. The key and file count are taken from the input so
// that crafted tables get past the header.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/checksums.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "mods/plugin_api/resident_pack.h"

namespace {

void rp_put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A small well-formed pack: two files (one blob shared), one derived blob.
std::vector<uint8_t> rp_seed_pack(bool gap) {
    std::vector<uint8_t> a(2048, 0x11), d(gap ? 100 : 16, 0x22);
    std::vector<uint8_t> head = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
    rp_put32(head, 1);
    rp_put32(head, 2);
    rp_put32(head, 1);
    rp_put32(head, 2);
    for (int i = 0; i < 32; ++i) head.push_back(uint8_t(i));
    const uint64_t n = 2048 + d.size();
    for (int i = 0; i < 8; ++i) head.push_back(uint8_t(n >> (8 * i)));
    for (uint32_t f = 0; f < 2; ++f)
        for (uint32_t v : {30u + f, 2000u, 2048u, 0u, 0u}) rp_put32(head, v);
    for (uint32_t v : {1u, 7u, 1u, 2u, 3u, 4u, 1u}) rp_put32(head, v);
    auto blob = [&](uint64_t offset, const std::vector<uint8_t>& bytes) {
        for (int i = 0; i < 8; ++i) head.push_back(uint8_t(offset >> (8 * i)));
        rp_put32(head, uint32_t(bytes.size()));
        rp_put32(head, 0);
        unsigned char h[32];
        psx_sha256_compute(bytes.data(), bytes.size(), h);
        head.insert(head.end(), h, h + 32);
    };
    blob(0, a);
    blob(2048, d);
    unsigned char h[32];
    psx_sha256_compute(head.data(), head.size(), h);
    head.insert(head.end(), h, h + 32);
    head.insert(head.end(), a.begin(), a.end());
    head.insert(head.end(), d.begin(), d.end());
    return head;
}

}  // namespace

FENNREL_FUZZ_TARGET(resident_pack) {
    static const std::filesystem::path file = [] {
        const std::filesystem::path d = fennrel_fuzz::scratch() / "resident";
        std::filesystem::create_directories(d);
        return d / "main-00000000000000000000000000000000.pack";
    }();
    fennrel_fuzz::write_file(file, data, size);
    uint8_t key[32] = {};
    uint32_t files = 0;
    if (size >= 56) {
        std::memcpy(key, data + 24, 32);
        files = uint32_t(data[12]) | uint32_t(data[13]) << 8 | uint32_t(data[14]) << 16 | uint32_t(data[15]) << 24;
    }
    const int loaded = FennrelV4::resident_pack_file_loads(file.string(), key, files);
    if (loaded < -1) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(resident_pack) {
    return {{"two-files.pack", rp_seed_pack(false)}, {"derived-100.pack", rp_seed_pack(true)}};
}
