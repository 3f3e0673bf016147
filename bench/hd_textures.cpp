// Acquiring a replacement image for an unchanged draw (the match cache and,
// for a composed draw, the composition cache answer): draws per second
// against a heavy frame's load, 5,000 textured primitives at 60 Hz.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "replace/gpu_hd_textures.h"
#include "replace/hd/duck_names.h"
#include "replace/hd/duck_pack.h"

namespace {

namespace fs = std::filesystem;

struct Pack {
    fs::path root;
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    Pack() {
        std::string dir = (fs::temp_directory_path() / "hdbenchXXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        root = dir;
        fs::create_directories(root / "replacements");
        for (uint32_t part = 0; part < 2; ++part) {
            const uint32_t x = 640 + part * 16;
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t c = 0; c < 16; ++c) vram[size_t(r) * 1024 + x + c] = uint16_t(0x1F + part * 0x3E0 + c);
            DuckTextureKey k{};
            k.mode = 2, k.width = 16, k.height = 16, k.region_width = 16, k.region_height = 16;
            k.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), x, 0, 16, 16);
            char name[192];
            duck_texture_format_name(&k, name, sizeof name);
            std::vector<uint8_t> px(64 * 64 * 4, 0xFF);
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            img.width = 64;
            img.height = 64;
            img.format = PNG_FORMAT_RGBA;
            png_image_write_to_file(&img, (root / "replacements" / (std::string(name) + ".png")).c_str(), 0, px.data(),
                                    0, nullptr);
        }
        gpu_hd_textures_bind_vram(vram.data());
        char msg[256];
        if (!gpu_hd_textures_configure(root.c_str(), 1, 0, msg, sizeof msg)) std::abort();
        gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
        gpu_hd_textures_track_upload(656, 0, 16, 16, nullptr);
    }
    ~Pack() {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// range(0): 0 a draw one part covers, 1 a draw composed of two parts.
void BM_AcquireUnchangedDraw(benchmark::State& state) {
    Pack pack;
    const int32_t one[4] = {2, 2, 12, 12}, two[4] = {0, 0, 31, 15};
    const int32_t* uv = state.range(0) ? two : one;
    int64_t lent = 0;
    for (auto _ : state) {
        GpuHdTextureImage img{};
        lent += gpu_hd_textures_acquire_draw(10 | (2 << 7), 0, 0, uv, 0, 0, &img);
        gpu_hd_textures_release_image(&img);
    }
    if (lent != int64_t(state.iterations())) state.SkipWithError("a draw was not lent its image");
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["draws/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // How many heavy frames' loads (5,000 textured primitives at 60 Hz) one
    // second of acquisition covers: the goal is at least 10.
    state.counters["x_heavy_load"] =
        benchmark::Counter(double(state.iterations()) / 300000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcquireUnchangedDraw)->Arg(0)->Arg(1);

}  // namespace

