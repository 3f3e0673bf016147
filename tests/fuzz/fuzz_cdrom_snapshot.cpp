// The CD-ROM controller's snapshot section (every layout it loads), and what
// the restored controller does next: its deadlines and a few service steps,
// the ports, the data FIFO by DMA, a command, the debug views, and a section
// written again that must load back.
#include <cstdlib>

#include "core/irq/irq.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/cdrom/cdrom.h"

namespace {

// Loads a snapshot section into a freshly reset drive and, when it is accepted, works the drive
// through time, ports, DMA and debug reads. The target tries the input at its own length first,
// then fitted to the length an idle drive writes, so that both the length checks and the fields
// behind them are reached. The seeds are sections written by the drive itself while idle, reading
// and pausing.
void cdrom_reset() {
    fennrel_fuzz::machine();
    i_stat = 0;
    cdrom_init(nullptr);
}

void cdrom_run_restored() {
    std::vector<uint8_t> again(cdrom_snapshot_bytes());
    if (!cdrom_snapshot_write(again.data()) || !cdrom_snapshot_validate(again.data(), again.size())) std::abort();
    for (int i = 0; i < 6; ++i) {
        const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
        // Time has to move in bounded steps: a deadline of 0 becomes 1 cycle, 5000 stays 5000, and
        // 0x50000 or no deadline becomes 0x40000.
        const uint32_t step = d == 0xFFFFFFFFu || d > 0x40000 ? 0x40000 : (d ? d : 1);
        psx_cycle_count += step;
        cdrom_advance(step);
    }
    for (uint32_t index = 0; index < 4; ++index) {
        cdrom_write(0x1F801800u, index);
        for (uint32_t a = 0x1F801800u; a < 0x1F801804u; ++a) cdrom_read(a);
    }
    for (int i = 0; i < 16 && cdrom_dma_ready(); ++i) cdrom_dma_read();
    cdrom_dma_read_padded();
    cdrom_dma_sector_word_count();
    // The loop above leaves index 3 selected, and the command register is reached only under index
    // 0.
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801801u, 0x01);  // Getstat
    CdromDebugState state;
    cdrom_debug_snapshot(&state);
    uint8_t sector[2400];
    CdromLastSectorInfo info;
    cdrom_debug_copy_last_sector(0, int32_t(sizeof sector), sector, &info);
    char json[2048];
    cdrom_timing_stats_json(json, int(sizeof json));
    cdrom_resync_deadlines_after_restore();
}

void cdrom_restore(const uint8_t* data, size_t size) {
    cdrom_reset();
    if (cdrom_snapshot_read(data, size)) cdrom_run_restored();
}

}  // namespace

FENNREL_FUZZ_TARGET(cdrom_snapshot) {
    cdrom_restore(data, size);
    cdrom_reset();
    const size_t want = cdrom_snapshot_bytes();
    if (size != want) {
        const std::vector<uint8_t> section = fennrel_fuzz::fit(data, size, want);
        cdrom_restore(section.data(), section.size());
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(cdrom_snapshot) {
    std::vector<fennrel_fuzz::Seed> seeds;
    auto take = [&](const char* name) {
        std::vector<uint8_t> b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        seeds.push_back({name, b});
    };
    auto command = [](uint8_t cmd, std::initializer_list<uint8_t> params) {
        cdrom_write(0x1F801800u, 0);
        for (uint8_t p : params) cdrom_write(0x1F801802u, p);
        cdrom_write(0x1F801801u, cmd);
    };
    auto run = [](uint64_t cycles) {
        // Whole steps of 0x1000 overshoot the request: run(20000) makes five steps, 20480 cycles.
        for (uint64_t end = psx_cycle_count + cycles; psx_cycle_count < end;) {
            psx_cycle_count += 0x1000;
            cdrom_advance(0x1000);
        }
    };
    auto acknowledge = [] {
        // Clears the drive's five interrupt flag bits and the interrupt controller's side, so the
        // next command's response is not held behind this one.
        cdrom_write(0x1F801800u, 1);
        cdrom_write(0x1F801803u, 0x1F);
        i_stat = 0;
    };
    cdrom_reset();
    take("idle");
    // A raw Mode 2 image of a few sectors streamed at double speed, with an
    // unacknowledged data-ready interrupt and a part-read FIFO.
    std::vector<uint8_t> image(2352 * 24);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13u + (i >> 9));
    for (size_t s = 0; s < 24; ++s) {
        // Bytes 0 to 11 form the sync pattern (00, ten FF, 00) and byte 15 the mode; the address
        // in bytes 12 to 14 keeps the fill pattern.
        uint8_t* h = &image[s * 2352];
        for (int k = 1; k < 11; ++k) h[k] = 0xFF;
        h[0] = h[11] = 0;
        h[15] = 2;
    }
    const std::filesystem::path bin = fennrel_fuzz::scratch() / "seed.bin";
    fennrel_fuzz::write_file(bin, image);
    cdrom_init(bin.c_str());
    command(0x0E, {0x80});
    run(20000);
    acknowledge();
    // Setloc 00:02:03 is sector 3, as the disc's first two seconds (150 sectors) come before
    // sector 0.
    command(0x02, {0x00, 0x02, 0x03});
    run(20000);
    acknowledge();
    command(0x06, {});
    run(20000);
    acknowledge();
    run(1400000);
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801803u, 0x80);
    for (int i = 0; i < 100; ++i) cdrom_read(0x1F801802u);
    take("reading");
    command(0x09, {});
    run(3000);
    take("pausing");
    cdrom_reset();
    return seeds;
}
