// The stored blocks of the reference timing: the raster clock's 80 bytes,
// "ISR1", the timer models' 60 bytes and the reference DMA rows' 296. The
// first byte picks the block; an accepted one must be written back the same
// and let the models run on; a refused one must change nothing.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/dma/dma_reference.h"
#include "core/irq/comparison_clock.h"
#include "core/irq/vblank.h"
#include "core/timers/timers.h"
#include "core/timers/timers_reference.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace {

void reftiming_reset() {
    fennrel_fuzz::machine();
    psx_cmp_clock::force_model_for_tests(psx_cmp_clock::kRaster, true);
    psx_timer_ref::force_for_tests(true, true);
    dma_init();
    fennrel_dma::ref_force_for_tests(fennrel_dma::kFlagOtc | fennrel_dma::kFlagSpu | fennrel_dma::kFlagCd | 1u, false);
}

struct RefTimingBlocks {
    uint8_t raster[80], isr[92], timers[60], dma[296];
};

RefTimingBlocks reftiming_capture() {
    RefTimingBlocks b;
    interrupts_raster_wire_write(b.raster);
    interrupts_source_snapshot_write(b.isr);
    timers_source_wire_write(b.timers);
    dma_src_wire_write(b.dma);
    return b;
}

bool reftiming_same(const RefTimingBlocks& a, const RefTimingBlocks& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The clocks are asked for their deadlines; the DMA rows, which stand on
// their own clock, also run on.
void reftiming_run_on(bool dma_rows) {
    interrupts_cycles_to_vblank();
    timers_cycles_to_irq(0xFFFFFFFFu);
    dma_cycles_to_internal_event();
    if (!dma_rows) return;
    for (int i = 0; i < 4; ++i) dma_source_gpu_service_at(psx_get_cycle_count() + 128u * uint64_t(i));
}

}  // namespace

FENNREL_FUZZ_TARGET(reference_timing) {
    if (size < 1) return 0;
    reftiming_reset();
    const uint8_t which = data[0] & 3u;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    const RefTimingBlocks before = reftiming_capture();
    int ok = 0;
    switch (which) {
    case 0: ok = interrupts_raster_wire_read(body, n); break;
    case 1: ok = interrupts_source_snapshot_read(body, n, 1); break;
    case 2: ok = timers_source_wire_read(body, n); break;
    default: ok = dma_src_wire_read(body, n); break;
    }
    if (!ok) {
        if (!reftiming_same(before, reftiming_capture())) std::abort();  // a refusal changes nothing
        return 0;
    }
    // What was taken is written back as it came.
    const RefTimingBlocks after = reftiming_capture();
    const uint8_t* back = which == 0 ? after.raster : which == 1 ? after.isr : which == 2 ? after.timers : after.dma;
    if (std::memcmp(back, body, n) != 0) std::abort();
    reftiming_run_on(which == 3);
    return 0;
}

FENNREL_FUZZ_SEEDS(reference_timing) {
    std::vector<fennrel_fuzz::Seed> seeds;
    reftiming_reset();
    interrupts_advance_cycles(123457);
    const RefTimingBlocks b = reftiming_capture();
    auto add = [&](const char* name, uint8_t which, const uint8_t* p, size_t n) {
        std::vector<uint8_t> v{which};
        v.insert(v.end(), p, p + n);
        seeds.push_back({name, v});
    };
    add("raster", 0, b.raster, sizeof b.raster);
    add("isr1", 1, b.isr, sizeof b.isr);
    add("timers", 2, b.timers, sizeof b.timers);
    add("dma", 3, b.dma, sizeof b.dma);
    return seeds;
}
