// The fingerprint of the game.toml values that steer native code generation.
// The overlay loader puts it into the name of the folder of compiled code, so
// code compiled for another configuration is never picked up; whatever
// builds that folder computes the same value from the same game.toml.
#pragma once

#include <cstdint>
#include <vector>

#include "config/game_config.h"

namespace FennrelV4 {

// An FNV-1a accumulator with a starting value of its own.
class ConfigHash {
public:
    void byte(uint8_t b) { h_ = (h_ ^ b) * 16777619u; }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The tag's bytes and a zero byte.
    void tag(const char* text);
    // Tag, then the list sorted ascending without repeats: its count and values.
    void words(const char* tag, std::vector<uint32_t> list);
    uint32_t value() const { return h_; }

private:
    uint32_t h_ = 0x8FA669A6u;
};

// Same configuration, same number bit for bit, whatever the order of the
// entries in game.toml.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

}  // namespace FennrelV4
