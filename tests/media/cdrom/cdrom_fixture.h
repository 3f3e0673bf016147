// The CD-ROM controller on a clock of the test's own: the guest cycle count
// is set directly and the controller is advanced the way the device service
// loop does it, to its next event and at most 0x4000 cycles at a time.
// Ports are driven as a game drives them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "core/dma/dma.h"
#include "core/irq/irq.h"
#include "media/cdrom/cdrom.h"
#include "media/disc_fixture.h"

namespace cdrom_test {

using disc_fixture::Bytes;

constexpr uint32_t kPort0 = 0x1F801800u, kPort1 = 0x1F801801u, kPort2 = 0x1F801802u, kPort3 = 0x1F801803u;

struct Reply {
    uint8_t code = 0;
    std::vector<uint8_t> bytes;
};

class CdromTest : public ::testing::Test {
public:
    void SetUp() override {
        psx_cycle_count = 1000;
        dma_init();
        i_stat = 0;
        cdrom_init(nullptr);
    }
    // The lid, the roster and the speed settings outlive cdrom_init.
    void TearDown() override {
        cdrom_set_exception_probe(nullptr);
        cdrom_power_off();
    }

    // `n` raw Mode 2 Form 1 data sectors of a pattern (user data of sector
    // i = pattern(2048, seed + i)), as "disc.bin" with its cue sheet.
    std::string raw_disc(uint32_t sectors, const std::string& name = "disc") {
        Bytes user;
        for (uint32_t i = 0; i < sectors; ++i) {
            const Bytes s = disc_fixture::pattern(2048, 100 + i);
            user.insert(user.end(), s.begin(), s.end());
        }
        disc_fixture::write_file(dir_ / (name + ".bin"), disc_fixture::to_raw(user, 0));
        disc_fixture::write_text(dir_ / (name + ".cue"), "FILE \"" + name +
                                                             ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 "
                                                             "00:00:00\n");
        return (dir_ / (name + ".cue")).string();
    }
    static Bytes user_of(uint32_t lba) { return disc_fixture::pattern(2048, 100 + lba); }
    // A 2048-byte ISO image of `sectors` pattern sectors.
    std::string iso_disc(uint32_t sectors) {
        Bytes user;
        for (uint32_t i = 0; i < sectors; ++i) {
            const Bytes s = user_of(i);
            user.insert(user.end(), s.begin(), s.end());
        }
        disc_fixture::write_file(dir_ / "plain.iso", user);
        return (dir_ / "plain.iso").string();
    }

    static uint64_t now() { return psx_get_cycle_count(); }
    // One walk of the service loop: to the controller's next event, at most
    // 0x4000 cycles and at most `cap`.
    static void step(uint64_t cap = 0x4000) {
        uint64_t d = std::min<uint64_t>({uint64_t(cdrom_cycles_to_irq(255)), 0x4000, cap});
        if (d == 0) d = 1;
        psx_cycle_count += d;
        cdrom_advance(uint32_t(d));
    }
    // Advances the clock by `n` cycles.
    static void run(uint64_t n) {
        const uint64_t end = now() + n;
        while (now() < end) step(end - now());
    }
    // Runs until the controller's line is raised; returns the cycles it took
    // (~0 when nothing came within `limit`).
    static uint64_t run_to_irq(uint64_t limit = 200000000) {
        const uint64_t start = now();
        while (!(i_stat & 4)) {
            if (now() - start >= limit) return ~0ull;
            step();
        }
        return now() - start;
    }

    // Runs until an interrupt code is set (before its presentation delay);
    // returns the cycles it took.
    static uint64_t run_to_flag(uint64_t limit = 200000000) {
        const uint64_t start = now();
        while (flag() == 0) {
            if (now() - start >= limit) return ~0ull;
            step();
        }
        return now() - start;
    }

    static void write(uint32_t port, uint8_t index, uint8_t v) {
        cdrom_write(kPort0, index);
        cdrom_write(port, v);
    }
    static void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        for (uint8_t p : params) write(kPort2, 0, p);
        write(kPort1, 0, cmd);
    }
    static uint8_t flag() {
        cdrom_write(kPort0, 1);
        return uint8_t(cdrom_read(kPort3) & 7);
    }
    // Reads the interrupt code and the response, then acknowledges both ends.
    static Reply take() {
        Reply r;
        r.code = flag();
        while (cdrom_read(kPort0) & 0x20) r.bytes.push_back(uint8_t(cdrom_read(kPort1)));
        write(kPort3, 1, 0x1F);
        i_stat &= ~4u;
        return r;
    }
    // Waits for the next interrupt and takes it.
    static Reply next(uint64_t limit = 200000000) {
        EXPECT_NE(run_to_irq(limit), ~0ull) << "no interrupt came";
        return take();
    }
    static Reply exec(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        command(cmd, params);
        return next();
    }
    static CdromStateView state() {
        CdromStateView s;
        cdrom_state_view(&s);
        return s;
    }

    disc_fixture::TempDir dir_{"cdrom"};
};

}  // namespace cdrom_test
