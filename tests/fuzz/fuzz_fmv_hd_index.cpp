// HD movie folders: any liste.txt and index.bin (or a FIFO, or an oversized
// file in their place) load or are skipped, and pictures are then looked up
// against whatever loaded without harm.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "replace/fmv_hd/fmv_hd.h"

// Splits each input into a list file and an index file in a scratch folder, points the movie
// module at that folder through environment variables, then looks up three pictures. Shutdown runs
// before the first lookup and after the last, and the variables are cleared at the end, so each
// input sets up its own run.
FENNREL_FUZZ_TARGET(fmv_hd_index) {
    namespace fs = std::filesystem;
    const fs::path dir = fennrel_fuzz::scratch() / "fmv";
    std::error_code ec;
    // The folder path is the same for each input, so what the last one left, a FIFO included, has
    // to go first. The error_code overloads report failure without throwing.
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "m", ec);
    // The first line names the list (the rest is index.bin), unless the
    // input starts with the list's own marker.
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    // For "m\nabc" split is 2: the list gets "m\n" and the index "abc". Without a newline it is 0,
    // so a stock "m\n" list is written and the whole input becomes the index.
    const size_t split = nl ? size_t(nl - data) + 1 : 0;
    fennrel_fuzz::write_file(dir / "liste.txt", split ? data : reinterpret_cast<const uint8_t*>("m\n"), split ? split : 2);
    fennrel_fuzz::place_file(dir / "m" / "index.bin", data + split, size - split, uint64_t(65) << 20);
    setenv("PSX_FMV_HD_DIR", dir.c_str(), 1);
    setenv("PSX_FMV_HD_LEGACY", size % 2 ? "1" : "0", 1);
    gpu_fmv_hd_shutdown();
    std::vector<uint32_t> px(64 * 48);
    // The multiplier is odd, so the products cut to 32 bits differ for all 3072 pixels.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u);
    FmvHdQuery q{1000, 1, 1, 1, 0, 0, 0};
    FmvHdFrame f{};
    for (int i = 0; i < 3; ++i) {
        q.guest_cycle += 100;
        q.delivered_lba = i;
        gpu_fmv_hd_lookup(px.data(), 64, 48, i == 1 ? 40 : 64, &q, &f);
    }
    char buf[64];
    if (gpu_fmv_hd_debug_json(buf, sizeof buf) <= 0 || std::strlen(buf) >= sizeof buf) std::abort();
    gpu_fmv_hd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    unsetenv("PSX_FMV_HD_LEGACY");
    return 0;
}

FENNREL_FUZZ_SEEDS(fmv_hd_index) {
    std::vector<uint8_t> index(64, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) index[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(index.data(), "FMVHD003", 8);
    put(8, 2), put(12, 4), put(16, 3), put(20, 2), put(24, 15), put(28, 1), put(32, 64), put(36, 48);
    put(48, ~0u), put(52, ~0u), put(56, 0), put(60, 10);
    for (int i = 0; i < 24; ++i) index.push_back(uint8_t(i * 10));
    for (uint32_t s : {0u, 1u})
        for (int i = 0; i < 4; ++i) index.push_back(uint8_t(s >> (8 * i)));
    std::vector<uint8_t> v3 = fennrel_fuzz::bytes_of("m\n# c\n../x\nm\n");
    v3.insert(v3.end(), index.begin(), index.end());
    std::vector<uint8_t> v2 = fennrel_fuzz::bytes_of("m\n");
    std::vector<uint8_t> legacy(index.begin(), index.begin() + 56);
    std::memcpy(legacy.data(), "FMVHD002", 8);
    legacy.insert(legacy.end(), index.begin() + 64, index.begin() + 64 + 24);
    v2.insert(v2.end(), legacy.begin(), legacy.end());
    // The explicit length 8 keeps the zero byte; built from the bare literal, the string would end
    // after "m\n".
    return {{"v3.bin", v3}, {"v2.bin", v2}, {"fifo", fennrel_fuzz::bytes_of(std::string("m\n\0fifo\n", 8))}};
}
