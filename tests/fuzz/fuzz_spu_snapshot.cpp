// The SPU's snapshot sections (the SPU with its voices and reverb, and the
// CD-audio input), and what the restored SPU does next: output frames
// rendered, registers read, the transfer port used.
//
// Input: one byte choosing the section (even: SPU, odd: CD audio), then the
// section's bytes.
#include "core/clock/clock.h"
#include "core/irq/irq.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/spu/spu.h"

namespace {

void spu_reset() {
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    i_stat = 0;
    spu_init();
}

void spu_run_restored() {
    psx_cycle_count += 256 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    int16_t frames[2 * 256];
    spu_output_pop(frames, 256);
    for (uint32_t a = 0x1F801C00u; a < 0x1F801E60u; a += 2) spu_read(a);
    for (int i = 0; i < 8; ++i) spu_dma_read();
    spu_dma_write(0x12345678u);
}

void spu_restore(bool cd, const uint8_t* data, size_t size) {
    spu_reset();
    const uint32_t n = uint32_t(size);
    if (cd ? spu_cd_snapshot_read(data, n) : spu_snapshot_read(data, n)) spu_run_restored();
}

}  // namespace

FENNREL_FUZZ_TARGET(spu_snapshot) {
    if (size < 1) return 0;
    const bool cd = data[0] & 1;
    spu_restore(cd, data + 1, size - 1);
    spu_reset();
    const size_t want = cd ? spu_cd_snapshot_bytes() : spu_snapshot_bytes();
    if (size - 1 != want) {
        const std::vector<uint8_t> section = fennrel_fuzz::fit(data + 1, size - 1, want);
        spu_restore(cd, section.data(), section.size());
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(spu_snapshot) {
    std::vector<fennrel_fuzz::Seed> seeds;
    auto take = [&](const char* name) {
        std::vector<uint8_t> b(1 + spu_snapshot_bytes());
        spu_snapshot_write(b.data() + 1);
        seeds.push_back({name, b});
        std::vector<uint8_t> c(1 + spu_cd_snapshot_bytes());
        c[0] = 1;
        spu_cd_snapshot_write(c.data() + 1);
        seeds.push_back({std::string(name) + "-cd", c});
    };
    spu_reset();
    take("idle");
    // A looping block of samples at address 0x1000 played on voice 0 with
    // reverb on, CD audio queued.
    spu_write(0x1F801DAAu, 0xC0FFu);  // SPU on, unmuted, CD audio, reverb
    spu_write(0x1F801DA6u, 0x1000u / 8);
    for (int i = 0; i < 8; ++i) spu_write(0x1F801DA8u, i == 0 ? 0x0300u : 0x7173u);
    spu_write(0x1F801D80u, 0x3FFFu);
    spu_write(0x1F801D82u, 0x3FFFu);
    spu_write(0x1F801C00u, 0x3FFFu);
    spu_write(0x1F801C02u, 0x3FFFu);
    spu_write(0x1F801C04u, 0x1000u);
    spu_write(0x1F801C06u, 0x1000u / 8);
    spu_write(0x1F801C08u, 0x80FFu);
    spu_write(0x1F801C0Au, 0x1FC0u);
    spu_write(0x1F801D98u, 1);        // reverb on voice 0
    spu_write(0x1F801DA2u, 0xF000u);  // reverb work area
    spu_write(0x1F801D88u, 1);        // key on
    psx_cycle_count += 100 * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    int16_t cd[2 * 64];
    for (int i = 0; i < 128; ++i) cd[i] = int16_t(i * 97);
    spu_cd_audio_push(cd, 64);
    take("playing");
    return seeds;
}
