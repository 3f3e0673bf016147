// The MDEC's snapshot section (its fixed part, the queued input halfwords and
// the undelivered output), and what the restored decoder does next: status,
// the output drained by port and DMA, more input by port and DMA, and a
// section written again that must load back.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/mdec/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820u, kStatus = 0x1F801824u;

void mdec_reset() {
    fennrel_fuzz::machine();
    mdec_init();
}

void mdec_run_restored() {
    std::vector<uint8_t> again(mdec_snapshot_bytes());
    mdec_snapshot_write(again.data());
    if (!mdec_snapshot_validate(again.data(), again.size())) std::abort();
    mdec_read(kStatus);
    for (int i = 0; i < 64; ++i) mdec_read(kData);
    uint32_t out[256];
    mdec_dma_read_words(out, 256);
    const uint32_t in[] = {0xFE00FE00u, 0x00000010u, 0xFE00FE00u, 0x2A000002u, 0x0000FE00u, 0xFE000000u};
    for (uint32_t w : in) mdec_write(kData, w);
    mdec_dma_write_words(in, 6);
    for (int i = 0; i < 8 && mdec_dma_read_ready(); ++i) mdec_dma_read_word();
    MdecDebugState state;
    mdec_debug_get_state(&state);
    mdec_write(kStatus, 0x80000000u);
}

void mdec_restore(const uint8_t* data, size_t size) {
    mdec_reset();
    if (mdec_snapshot_read(data, size)) mdec_run_restored();
}

}  // namespace

FENNREL_FUZZ_TARGET(mdec_snapshot) {
    mdec_restore(data, size);
    return 0;
}

FENNREL_FUZZ_SEEDS(mdec_snapshot) {
    std::vector<fennrel_fuzz::Seed> seeds;
    auto take = [&](const char* name) {
        std::vector<uint8_t> b(mdec_snapshot_bytes());
        mdec_snapshot_write(b.data());
        seeds.push_back({name, b});
    };
    mdec_reset();
    take("idle");
    // A decode half received: a flat colour macroblock's first blocks.
    mdec_write(kData, 0x30000006u);  // decode, 24 bits, six words
    mdec_write(kData, 0xFE000010u);
    mdec_write(kData, 0xFE0003F0u);
    take("receiving");
    // Its output waiting, partly read.
    for (int i = 0; i < 4; ++i) mdec_write(kData, 0xFE000020u);
    for (int i = 0; i < 10; ++i) mdec_read(kData);
    take("output");
    mdec_reset();
    return seeds;
}
