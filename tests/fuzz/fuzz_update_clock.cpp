// The accepted-update clock's two files, read when a route is admitted: the
// contexts file (PSXCTX1: a count, then one byte a route frame) and the
// measured decisions (PSX-UPDATE-DECISIONS1/2 lines). The input's first byte
// picks the file, the rest is its content, over a clock of twelve good
// numbers and a route of fifty one-frame steps. A refused file leaves the
// clock off with a reason; an accepted one turns it on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "state/replay_format.h"
#include "state/update_clock.h"

namespace {

constexpr uint32_t kFrames = 50;

std::string temp_path() {
    return (std::filesystem::temp_directory_path() / ("fennrel-fuzz-update-clock-" + std::to_string(::getpid())))
        .string();
}

fennrel_fuzz::Bytes with_selector(uint8_t selector, const std::string& content) {
    fennrel_fuzz::Bytes b(1, selector);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

std::string contexts(uint32_t count) {
    std::string s("PSXCTX1", 8);
    for (int k = 0; k < 4; ++k) s += char(uint8_t(count >> (8 * k)));
    s.append(count, '\0');
    return s;
}

}  // namespace

FENNREL_FUZZ_TARGET(update_clock) {
    if (size < 1) return 0;
    static const std::string path = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(temp_path(), ec);
        });
        return temp_path();
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    const char* which = (data[0] & 1) ? "PSX_INPUT_UPDATE_DECISIONS" : "PSX_INPUT_UPDATE_CONTEXTS";
    setenv("PSX_INPUT_UPDATE_CLOCK", "0x100,0,0,0x104,0x108,0x10A,0,50,40,0,0,0", 1);
    setenv(which, path.c_str(), 1);
    std::vector<RouteDigitalStep> steps(kFrames, RouteDigitalStep{1, 0xFFFF, 0});
    input_update_clock_reset();
    const int ok = input_update_clock_configure(steps.data(), kFrames, kFrames);
    if (ok) {
        if (!input_update_clock_enabled()) std::abort();
    } else {
        const char* why = input_update_clock_refusal();
        if (input_update_clock_enabled() || !why || !*why) std::abort();
    }
    input_update_clock_reset();
    unsetenv(which);
    unsetenv("PSX_INPUT_UPDATE_CLOCK");
    return 0;
}

FENNREL_FUZZ_SEEDS(update_clock) {
    return {{"contexts.bin", with_selector(0, contexts(kFrames))},
            {"decisions1.txt", with_selector(1, "PSX-UPDATE-DECISIONS1\n1 1\n5 0\n9 1\n")},
            {"decisions2.txt", with_selector(1, "PSX-UPDATE-DECISIONS2\n2 1\n3 0\n")}};
}
