// The DMA controller's snapshot section, and what the restored controller
// does next: deadlines, a few device-service steps, the register file.
#include "core/dma/dma.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace {

void dma_run_restored() {
    std::vector<uint8_t> again(DMA_SNAPSHOT_BYTES);
    dma_snapshot_write(again.data());
    if (!dma_snapshot_validate(again.data(), again.size())) std::abort();  // what it writes it reads back
    for (int i = 0; i < 4; ++i) {
        dma_cycles_to_internal_event();
        dma_cycles_to_irq(0xFFFFFFFFu);
        dma_cycles_to_deliverable_irq(0xFFFFFFFFu);
        dma_advance(2048);
    }
    DmaDebugState state;
    dma_debug_get_state(&state);
    for (uint32_t a = 0x1F801080u; a < 0x1F801100u; a += 4) dma_read(a);
}

void dma_reset() {
    fennrel_fuzz::machine();
    dma_init();
}

}  // namespace

FENNREL_FUZZ_TARGET(dma_snapshot) {
    dma_reset();
    if (dma_snapshot_read(data, size)) dma_run_restored();
    if (size != DMA_SNAPSHOT_BYTES) {
        dma_reset();
        const std::vector<uint8_t> section = fennrel_fuzz::fit(data, size, DMA_SNAPSHOT_BYTES);
        if (dma_snapshot_read(section.data(), section.size())) dma_run_restored();
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(dma_snapshot) {
    // Sections written by the controller itself, idle and in the middle of
    // transfers (RAM holds zeros, so a linked list ends at once).
    std::vector<fennrel_fuzz::Seed> seeds;
    auto take = [&](const char* name) {
        std::vector<uint8_t> b(DMA_SNAPSHOT_BYTES);
        dma_snapshot_write(b.data());
        seeds.push_back({name, b});
    };
    auto start = [](int ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        dma_write(0x1F801080u + 16u * uint32_t(ch), madr);
        dma_write(0x1F801084u + 16u * uint32_t(ch), bcr);
        dma_write(0x1F801088u + 16u * uint32_t(ch), chcr);
    };
    dma_reset();
    take("idle");
    dma_write(0x1F8010F0u, 0x0FFFFFFFu);  // every channel on
    dma_write(0x1F8010F4u, 0x00FF0000u);  // every channel's interrupt on
    start(0, 0x8000, 0x00040020u, 0x01000201u);  // MDEC in, blocks
    start(4, 0x2000, 0x00010010u, 0x01000201u);  // SPU, delayed completion
    start(2, 0x4000, 0x00080010u, 0x01000201u);  // GPU block write
    dma_advance(40);
    take("transfers");
    dma_reset();
    dma_write(0x1F8010F0u, 0x0FFFFFFFu);
    start(0, 0x9000, 0x00000100u, 0x01000003u);  // MDEC in, decrementing
    start(3, 0x10000, 0x00010200u, 0x11000200u);  // CD-ROM to RAM
    dma_advance(10);
    take("mdec-cdrom");
    return seeds;
}
