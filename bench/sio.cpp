// The serial port: a whole pad poll byte by byte with its timing, and a
// memory-card frame write that publishes the card file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "input/memcard/memcard.h"
#include "input/sio.h"

namespace {

void exchange(uint8_t byte) {
    sio_write(0x1F801040u, byte);
    sio_advance(1088);
    benchmark::DoNotOptimize(sio_read(0x1F801040u));
    sio_advance(170);
    i_stat = 0;
    sio_write(0x1F80104Au, 0x1013);
}

// 01 42 00 00 00 00 00 00 00 to an analog pad, select to deselect.
void BM_SioAnalogPadPoll(benchmark::State& state) {
    interrupts_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    static const uint8_t poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        sio_write(0x1F80104Au, 0x1003);
        for (uint8_t b : poll) exchange(b);
        sio_write(0x1F80104Au, 0);
    }
}
BENCHMARK(BM_SioAnalogPadPoll);

// One 138-byte write command; every frame republishes the 128 KiB card with fsync.
void BM_SioCardFrameWrite(benchmark::State& state) {
    char dir[] = "/tmp/fennrel-bench-cards-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    interrupts_init();
    sio_init();
    memcard_init(dir);
    std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, 0x00, 0x40};
    cmd.resize(6 + 128, 0x11);
    cmd.push_back(0x40);  // checksum: MSB ^ LSB ^ 128 x 0x11 = 0x40
    cmd.insert(cmd.end(), {0, 0, 0});
    for (auto _ : state) {
        sio_write(0x1F80104Au, 0x1003);
        for (uint8_t b : cmd) exchange(b);
        sio_write(0x1F80104Au, 0);
    }
    const std::string d = dir;
    ::unlink((d + "/card1.mcd").c_str());
    ::unlink((d + "/card2.mcd").c_str());
    ::rmdir(dir);
}
BENCHMARK(BM_SioCardFrameWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
