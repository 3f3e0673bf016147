// The CD-ROM controller's data path as a fast loader uses it: a read stream
// at the fastest speed setting, each sector announced, acknowledged and
// drained through the DMA word interface. One iteration is one sector.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/irq/irq.h"
#include "media/cdrom/cdrom.h"
#include "tests/media/disc_fixture.h"

namespace {

void port(uint8_t index, uint32_t address, uint8_t value) {
    cdrom_write(0x1F801800u, index);
    cdrom_write(address, value);
}

// Advances the clock to the controller's next event, as the service loop does.
void step() {
    const uint32_t d = std::max<uint32_t>(1, std::min<uint32_t>(cdrom_cycles_to_irq(255), 0x4000));
    psx_cycle_count += d;
    cdrom_advance(d);
}

void take() {
    while (!(i_stat & 4)) step();
    port(1, 0x1F801803u, 0x1F);
    i_stat = 0;
}

void BM_StreamSectorsThroughDma(benchmark::State& state) {
    disc_fixture::TempDir dir("bench_cdrom");
    const disc_fixture::Bytes user = disc_fixture::pattern(2048 * 600, 3);
    disc_fixture::write_file(dir / "s.bin", disc_fixture::to_raw(user, 0));
    disc_fixture::write_text(dir / "s.cue", "FILE \"s.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    dma_init();
    cdrom_init((dir / "s.cue").c_str());
    cdrom_set_speed(-1);
    port(0, 0x1F801802u, 0x80);
    port(0, 0x1F801801u, 0x0E);  // SetMode: double speed
    take();
    uint32_t sectors = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        if (sectors % 500 == 0) {
            for (uint8_t p : {0x00, 0x02, 0x00}) port(0, 0x1F801802u, p);
            port(0, 0x1F801801u, 0x02);  // SetLoc 00:02:00
            take();
            port(0, 0x1F801801u, 0x06);  // ReadN
            take();
        }
        take();  // the data-ready interrupt
        port(0, 0x1F801803u, 0x80);
        while (cdrom_dma_ready()) sum += cdrom_dma_read();
        port(0, 0x1F801803u, 0x00);
        ++sectors;
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2048);
}
BENCHMARK(BM_StreamSectorsThroughDma);

}  // namespace
