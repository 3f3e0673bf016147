// Debug route preloads: any file named as the debug route is read by the
// same readers as an admitted route, and a FIFO is refused, never waited on.
// A refused file arms nothing; a taken one hands out exactly its frame count
// of words, then released pads, and a seek lands where the frames say.
#include <cstdlib>
#include <cstring>

#include "debug/input_overrides.h"
#include "debug/route_playback.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace {

void put32(fennrel_fuzz::Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

fennrel_fuzz::Bytes route(int version, bool two_port) {
    const uint32_t record = version == 2 || two_port ? 12 : 8;
    fennrel_fuzz::Bytes f = {'P', 'S', 'X', 'R', 'T', 'I', uint8_t('0' + version), 0};
    put32(f, uint32_t(version));
    put32(f, record);
    put32(f, 5);
    put32(f, 0);
    if (version == 3) {
        // One entry: the port layout (tag, length, payload padded to 4).
        put32(f, 16);
        put32(f, 0x201);
        put32(f, two_port ? 6 : 5);
        f.insert(f.end(), {uint8_t(two_port ? 2 : 1), 0, 0, 0, 1, uint8_t(two_port ? 1 : 0), 0, 0});
    }
    for (uint32_t i = 0; i < 5; ++i) {
        put32(f, i + 1);
        f.push_back(0xFF);
        f.push_back(i < 3 ? 0xBF : 0xEF);
        if (two_port) f.insert(f.end(), {0, 0, 0xFF, uint8_t(i < 2 ? 0x7F : 0xFF), 0, 0});
        else if (record == 12) f.insert(f.end(), {0x80, 0xFF, 0x00, 0x80, 0, 0});
        else f.insert(f.end(), {0, 0});
    }
    return f;
}

}  // namespace

FENNREL_FUZZ_TARGET(debug_route) {
    const std::filesystem::path path = fennrel_fuzz::scratch() / "debug.route";
    fennrel_fuzz::place_file(path, data, size, uint64_t(1) << 26);
    debug_server_route_reset_for_tests();
    if (!debug_server_preload_input_route(path.c_str())) {
        if (debug_server_route_preloaded() || !*debug_server_preload_refusal()) std::abort();
        debug_server_route_reset_for_tests();
        return 0;
    }
    uint32_t steps = 0;
    debug_server_route_position(nullptr, nullptr, &steps);
    if (steps == 0) std::abort();
    // Each word takes one frame; the frames are the steps' counts.
    uint32_t frames = 0, index = 0, remaining = 0;
    while (debug_server_route_position(&index, &remaining, nullptr) && frames < 300000) {
        debug_server_get_input_override();
        ++frames;
        if (debug_server_input_route_consumed() != frames) std::abort();
    }
    if (frames >= 300000) {  // long enough
        debug_server_route_reset_for_tests();
        return 0;
    }
    if (index != steps || remaining != 0) std::abort();
    if (debug_server_get_input_override() != 0xFFFF) std::abort();
    if (debug_server_route_port2(nullptr) || frames == 0) {
        debug_server_route_reset_for_tests();
        return 0;
    }
    // Spent: nothing to seek. A fresh preload seeks to its middle.
    if (debug_server_seek_input_route(0)) std::abort();
    debug_server_route_reset_for_tests();
    if (!debug_server_preload_input_route(path.c_str()) || !debug_server_seek_input_route(frames / 2)) std::abort();
    uint32_t left = 0;
    while (debug_server_route_position(nullptr, nullptr, nullptr) && left <= frames) {
        debug_server_get_input_override();
        ++left;
    }
    if (left != frames - frames / 2) std::abort();
    debug_server_route_reset_for_tests();
    return 0;
}

FENNREL_FUZZ_SEEDS(debug_route) {
    return {{"digital.psxrti1", route(1, false)},
            {"dualshock.psxrti2", route(2, false)},
            {"digital.psxrti3", route(3, false)},
            {"two-port.psxrti3", route(3, true)},
            {"fifo", {0, 'f', 'i', 'f', 'o', '\n'}}};
}
