// The windowed input path over SDL: injected host input takes the event
// path in order, and a key press reaches a guest program through the
// per-frame sampling and the serial port. The test re-runs itself in a
// child: under Xvfb when there is no display and xvfb-run exists, on SDL's
// dummy video driver when there is neither.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../config/temp_tree.h"
#include "command_output.h"
#include "guest_run.h"
#include "host/input/input_config.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_sampling.h"
#include "host/input/shortcuts.h"
#include "input/sio.h"
#include "platform/process.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/sdl_library.h"

using fennrel::platform::sdl;

namespace {

bool have_xvfb_run() { return !fennrel::platform::find_in_path("xvfb-run").empty(); }

// Every queued event, each handed to the input code as the host's pump would.
std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (sdl().SDL_PollEvent(&e)) {
        psx_sdl_input_event(&e);
        out.push_back(e);
    }
    return out;
}

void sample_into_fresh_port() {
    sio_init();
    sio_set_pad_connected(0, 1);
    sample_pad_into_sio(-1);
}

TEST(WindowInput, InjectedInputReachesTheEventQueueAndTheGuest) {
    const std::string rom = guest_run::rom_path("padecho");
    SKIP_WITHOUT_GUEST_ROM(rom);
    if (!std::getenv("FENNREL_INPUT_CHILD")) {
        // The window system runs in a child: under Xvfb when there is no
        // display, and with SDL's session-bus allocation kept from the leak report.
        const bool xvfb = !std::getenv("DISPLAY") && have_xvfb_run();
        int status = 0;
        std::vector<std::string> argv{"timeout", "60"};
        if (xvfb) argv.insert(argv.end(), {"xvfb-run", "-a"});
        argv.insert(argv.end(), {"/proc/" + std::to_string(getpid()) + "/exe",
                                 "--gtest_filter=WindowInput.InjectedInputReachesTheEventQueueAndTheGuest"});
        const std::string out = fennrel_test::program_output(
            argv, &status,
            {{"FENNREL_INPUT_CHILD=1", "LSAN_OPTIONS=suppressions=" FENNREL_SOURCE_DIR "/tests/input/lsan_sdl.supp"}, ""});
        EXPECT_EQ(status, 0) << out;
        if (out.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 1);

    fennrel_test::TempTree tree;
    testing::internal::CaptureStdout();
    load_input_config((tree.root() / "fennrel").c_str());  // default bindings: X is Cross
    testing::internal::GetCapturedStdout();
    set_player_device("keyboard", 2);

    ASSERT_EQ(sdl().SDL_Init(SDL_INIT_VIDEO), 0) << sdl().SDL_GetError();
    SDL_Window* window = sdl().SDL_CreateWindow("fennrel input", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << sdl().SDL_GetError();
    psx_sdl_set_input_consumer(psx_local_mouse_event);
    ASSERT_EQ(psx_sdl_input_install(window), 0);
    sdl().SDL_RaiseWindow(window);
    sdl().SDL_SetWindowInputFocus(window);
    for (int i = 0; i < 100 && !(sdl().SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS); ++i) {
        drain();
        sdl().SDL_Delay(10);
    }
    drain();
    const uint32_t id = sdl().SDL_GetWindowID(window);

    // Motion, press and release, in that order, on the game window.
    ASSERT_EQ(psx_debug_push_host_mouse(0, 10, 20), 1);
    std::vector<std::string> seen;
    for (const SDL_Event& e : drain()) {
        if (e.type == SDL_MOUSEMOTION && e.motion.windowID == id && e.motion.x == 10 && e.motion.y == 20)
            seen.push_back("motion");
        if (e.type == SDL_MOUSEBUTTONDOWN && e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT)
            seen.push_back("press");
        if (e.type == SDL_MOUSEBUTTONUP && e.button.windowID == id && e.button.button == SDL_BUTTON_LEFT)
            seen.push_back("release");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"motion", "press", "release"}));

    // A key press through the event path reaches the port, then the guest.
    EXPECT_EQ(psx_debug_push_host_key("X", 1, 0), 1);
    drain();
    if (!(sdl().SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS)) {
        // SDL's dummy driver never gives a window the keyboard, and a window
        // without focus rightly ignores it; Xvfb does.
        ASSERT_EQ(std::string(sdl().SDL_GetCurrentVideoDriver()), "dummy") << "the window never got the keyboard";
        GTEST_SKIP() << "no keyboard focus on SDL's dummy video driver";
    }
    sample_into_fresh_port();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    const guest_run::Result r = guest_run::boot_and_run(rom, sample_into_fresh_port);
    EXPECT_NE(r.tty.find("pad id 00000041 buttons 0000BFFF\npressed cross\n"), std::string::npos) << r.tty;
    EXPECT_EQ(r.v0, 0u);

    EXPECT_EQ(psx_debug_push_host_key("X", 0, 0), 1);
    drain();
    sample_into_fresh_port();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "the release lifts it";

    psx_sdl_input_uninstall();
    sdl().SDL_DestroyWindow(window);
    sdl().SDL_Quit();
}

}  // namespace
