// The GPU's snapshot section (the "GPR1" register block and, with a DMA-model
// queue on, the "GSQ1" queue block), and what the restored GPU does next:
// the command in assembly or the transfer in progress goes on, GPUREAD and
// GPUSTAT are read, vertical blanks pass and the display is scanned out.
//
// Input: one byte choosing the configuration (bits 0-2: 0-3 no queue, 4-7
// the three queue models; bit 3: the comparison raster clock runs, so the
// section ends in its "ISR1" block), then the section's bytes. A refused
// section changes nothing.
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/clock/clock.h"
#include "core/irq/comparison_clock.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "gpu/gpu_device.h"

namespace {

const char* const kModels[] = {"octoshock-2.2.2-vram-upload", "octoshock-2.2.2-bounded-linked-list",
                               "octoshock-2.2.2-bounded-quad"};

void gpu_reset(int model, bool raster_clock) {
    fennrel_fuzz::machine();
    if (raster_clock) psx_cmp_clock::force_model_for_tests(psx_cmp_clock::kRaster, false);
    else psx_cmp_clock::reset_for_tests();
    if (model > 0) {
        setenv("PSX_GPU_DMA_MODEL", kModels[model - 1], 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
    } else {
        unsetenv("PSX_GPU_DMA_MODEL");
        unsetenv("PSX_INPUT_ROUTE_FILE");
    }
    gpu_init();
}

void gpu_run_restored(bool queue) {
    std::vector<uint8_t> again(gpu_snapshot_bytes());
    gpu_snapshot_write(again.data());
    // What it writes it reads back.
    if (!gpu_snapshot_validate(again.data(), uint32_t(again.size()))) std::abort();
    char dump[4096];
    gpu_cosim_dump(dump, sizeof dump);
    gpu_pass_state_hash();
    if (gpu_pass_checkpoint_save()) gpu_pass_checkpoint_restore();
    gpu_read_gpustat();
    // The queue models only run beside the reference route, which drives
    // the words through them; the block itself is what is read here.
    if (queue) return;
    for (int i = 0; i < 4; ++i) gpu_read_gpuread();
    // Words that finish a command in assembly (coordinates within a few
    // hundred pixels) or go on with an upload.
    for (uint32_t i = 0; i < 16; ++i) gpu_write_gp0(0x00400040u * (i & 7) + 0x00200010u * (i >> 3));
    for (int i = 0; i < 4; ++i) gpu_read_gpuread();
    gpu_read_gpustat();
    psx_cycle_count += 600000;
    gpu_vblank_tick();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    static std::vector<uint32_t> picture(1024 * 1024);
    gpu_display_snapshot(picture.data(), picture.size(), &info);
}

void gpu_restore(int model, bool raster_clock, const uint8_t* data, size_t size) {
    gpu_reset(model, raster_clock);
    std::vector<uint8_t> before(gpu_snapshot_bytes());
    gpu_snapshot_write(before.data());
    if (gpu_snapshot_read(data, uint32_t(size))) {
        gpu_run_restored(model > 0);
        return;
    }
    std::vector<uint8_t> after(gpu_snapshot_bytes());
    gpu_snapshot_write(after.data());
    if (after != before) std::abort();  // a refused section changes nothing
}

}  // namespace

FENNREL_FUZZ_TARGET(gpu_snapshot) {
    if (size < 1) return 0;
    const int model = (data[0] & 4) ? 1 + (data[0] & 3) % 3 : 0;
    const bool raster_clock = (data[0] & 8) != 0;
    gpu_restore(model, raster_clock, data + 1, size - 1);
    const size_t want = gpu_snapshot_bytes();
    if (size - 1 != want) {
        const std::vector<uint8_t> section = fennrel_fuzz::fit(data + 1, size - 1, want);
        gpu_restore(model, raster_clock, section.data(), section.size());
    }
    gpu_reset(0, false);
    return 0;
}

FENNREL_FUZZ_SEEDS(gpu_snapshot) {
    std::vector<fennrel_fuzz::Seed> seeds;
    auto take = [&](const char* name, uint8_t config) {
        std::vector<uint8_t> b(1 + gpu_snapshot_bytes());
        b[0] = config;
        gpu_snapshot_write(b.data() + 1);
        seeds.push_back({name, b});
    };
    auto gp0 = [](std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    };
    gpu_reset(0, false);
    take("reset", 0);
    // Drawing set-up, then a shaded quad two words into its eight.
    gp0({0xE1000123u, 0xE3000000u | 5u | 6u << 10, 0xE4000000u | 300u | 200u << 10, 0xE5000000u | 0x7FFu | 3u << 11});
    gpu_write_gp1(0x08000019u);
    gp0({0x38000000u, 0x00010001u});
    take("mid-command", 0);
    // An upload of 16 x 4 pixels, five words in.
    gpu_reset(0, false);
    gp0({0xA0000000u, 0x00100020u, 0x00040010u, 1, 2, 3, 4, 5});
    take("mid-upload", 0);
    // A read-back of 8 x 2 pixels, one word taken.
    gpu_reset(0, false);
    gp0({0xC0000000u, 0x00000000u, 0x00020008u});
    gpu_read_gpuread();
    take("mid-download", 0);
    // The queue model's block.
    gpu_reset(2, false);
    take("queue", 5);
    // The raster clock's block, without a queue and beside the bounded-quad
    // queue.
    gpu_reset(0, true);
    take("raster-clock", 8);
    gpu_reset(3, true);
    take("raster-clock-queue", 8 | 4 | 2);
    gpu_reset(0, false);
    return seeds;
}
