// The serial port's snapshot sections (the port with its pads and card
// protocol, and the replay form), and what the restored port does next:
// a pad poll and a card read through the registers, as a game drives them.
//
// Input: one byte choosing the section (even: port, odd: replay form), then
// the section's bytes.
#include "core/irq/interrupts.h"
#include "core/irq/irq.h"
#include "core/irq/vblank.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "input/sio.h"

namespace {

constexpr uint32_t kSioData = 0x1F801040u, kCtrl = 0x1F80104Au;

void exchange(std::initializer_list<uint8_t> bytes, uint32_t port) {
    sio_write(kCtrl, 0x1003u | port);
    for (uint8_t b : bytes) {
        sio_write(kSioData, b);
        sio_advance(1088);
        sio_read(kSioData);
        sio_advance(400);
        sio_write(kCtrl, sio_peek_ctrl() | 0x10u);
    }
    sio_write(kCtrl, 0);
}

void sio_run_restored() {
    for (uint32_t a = 0x1F801040u; a < 0x1F801050u; a += 2) sio_read(a);
    sio_cycles_to_irq(0xFFFFFFFFu);
    sio_advance(5000);
    exchange({0x01, 0x42, 0x00, 0x00, 0x00}, 0);                     // pad poll
    exchange({0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00}, 0);         // card read, frame 0
    exchange({0x01, 0x42, 0x00}, 0x2000u);                           // the second port
}

void sio_restore(bool replay, const uint8_t* data, size_t size) {
    interrupts_init();
    sio_init();
    if (replay ? sio_replay_snapshot_read(data, size) : sio_snapshot_read(data, size)) sio_run_restored();
}

}  // namespace

FENNREL_FUZZ_TARGET(sio_snapshot) {
    if (size < 1) return 0;
    const bool replay = data[0] & 1;
    sio_restore(replay, data + 1, size - 1);
    const size_t want = replay ? sio_replay_snapshot_bytes() : sio_snapshot_bytes();
    if (size - 1 != want) {
        const std::vector<uint8_t> section = fennrel_fuzz::fit(data + 1, size - 1, want);
        sio_restore(replay, section.data(), section.size());
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(sio_snapshot) {
    std::vector<fennrel_fuzz::Seed> seeds;
    auto take = [&](const char* name) {
        std::vector<uint8_t> b(1 + sio_snapshot_bytes());
        sio_snapshot_write(b.data() + 1);
        seeds.push_back({name, b});
        std::vector<uint8_t> r(1 + sio_replay_snapshot_bytes());
        r[0] = 1;
        sio_replay_snapshot_write(r.data() + 1);
        seeds.push_back({std::string(name) + "-replay", r});
    };
    interrupts_init();
    sio_init();
    take("idle");
    sio_write(kCtrl, 0x1003u);
    sio_write(kSioData, 0x01);
    sio_advance(1088);
    sio_read(kSioData);
    sio_write(kSioData, 0x42);  // in the middle of a pad poll
    sio_advance(500);
    take("pad-poll");
    return seeds;
}
