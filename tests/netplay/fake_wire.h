// The datagram the test build's fake netplay session and the scripted peer
// exchange over the loopback address: one fixed 16-byte record.
#pragma once

#include <cstdint>
#include <cstring>

namespace fennrel_fake_net {

constexpr uint32_t kMagic = 0x4B504E46u;  // "FNPK"
enum Kind : uint8_t { kHello = 1, kWelcome = 2, kInput = 3, kBye = 4 };

struct Packet {
    uint32_t magic;
    uint8_t kind;
    uint8_t pad[3];
    uint32_t tick;
    uint32_t word;
};
static_assert(sizeof(Packet) == 16, "one fixed record");

inline Packet make_packet(Kind kind, uint32_t tick, uint32_t word) {
    Packet p{};
    p.magic = kMagic;
    p.kind = kind;
    p.tick = tick;
    p.word = word;
    return p;
}

// A datagram of another size or magic is not ours.
inline bool read_packet(const void* data, long size, Packet* out) {
    if (size != long(sizeof(Packet))) return false;
    std::memcpy(out, data, sizeof(Packet));
    return out->magic == kMagic && out->kind >= kHello && out->kind <= kBye;
}

}  // namespace fennrel_fake_net
