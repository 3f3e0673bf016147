// Shared set-up of the widescreen tests: a booted bus (guest RAM for state
// words and forward vectors), a started GPU with a 320-pixel 15-bit display,
// the widescreen machinery at its initial state before and after each test,
// and the frame counter put back.
#pragma once

#include <cstdint>

#include "core/bus_fixture.h"
#include "core/cpu/ws_hooks.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_device.h"

extern "C" {
extern uint64_t s_frame_count;
}

namespace ws_test {

class WsTest : public fennrel_test::BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        saved_frame_ = s_frame_count;
        s_frame_count = 5000;
        gpu_init();
        gpu_write_gp1(0x03000000);  // display on
        gpu_write_gp1(0x08000001);  // 320 wide, 240 lines, 15-bit
        gpu_ws_reset();
    }
    void TearDown() override {
        gpu_ws_reset();
        psx_interp_set_widescreen_hooks(0);
        s_frame_count = saved_frame_;
        BusTest::TearDown();
    }
    // 16:9 native wide or squash.
    static void wide(int32_t mode, int32_t num = 16, int32_t den = 9) { gpu_ws_configure(num, den, 0, 0, mode); }
    // A gameplay frame: with gte_game_mode, three projections now.
    static void gameplay() {
        gpu_ws_set_gte_game_mode(1);
        psx_ws_note_gte_project(3);
    }
    static void next_frame(uint32_t n = 1) { s_frame_count += n; }

private:
    uint64_t saved_frame_ = 0;
};

}  // namespace ws_test
