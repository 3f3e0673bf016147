// Input route files: the three readers with all their checks, as admission
// calls them (the PSXRTI3 reader with all three step arrays). A refused file
// leaves nothing; a taken one plays exactly its frame count.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "state/replay_format.h"

namespace {

// Output arrays for the readers, on the heap at full route capacity because they are too large to
// be made anew for each input. Plain new[] does not zero simple elements, so read only as many
// steps as the reader reports.
struct Tables {
    std::unique_ptr<RouteMeta> meta = std::make_unique<RouteMeta>();
    std::unique_ptr<RouteDigitalStep[]> digital{new RouteDigitalStep[ROUTE_CAPACITY_STEPS]};
    std::unique_ptr<RouteStep[]> ds{new RouteStep[ROUTE_CAPACITY_STEPS]};
    std::unique_ptr<RouteTwoPortStep[]> two{new RouteTwoPortStep[ROUTE_CAPACITY_STEPS]};
    std::unique_ptr<RouteMarker[]> markers{new RouteMarker[ROUTE_MAX_MARKERS]};
    std::unique_ptr<RouteCheckpoint[]> checkpoints{new RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]};
};

// Appends v with its low byte first on any host: 0x201 becomes 01 02 00 00.
void put32(fennrel_fuzz::Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// The stored length leaves out the padding: a payload of 5 bytes takes 8 + 5 = 13, is filled to 16
// and still says 5. Each entry therefore starts on a multiple of four.
void entry(fennrel_fuzz::Bytes& ext, uint32_t tag, const fennrel_fuzz::Bytes& payload) {
    put32(ext, tag);
    put32(ext, uint32_t(payload.size()));
    ext.insert(ext.end(), payload.begin(), payload.end());
    while (ext.size() % 4) ext.push_back(0);
}

// Builds a 24-byte header and four records of 8 bytes for version 1 or 12 for version 2, so 56 or
// 72 bytes in all. The version digit lands at offset 6, where the target looks to choose the
// reader.
fennrel_fuzz::Bytes legacy(int version) {
    fennrel_fuzz::Bytes f = {'P', 'S', 'X', 'R', 'T', 'I', uint8_t('0' + version), 0};
    put32(f, uint32_t(version));
    put32(f, version == 1 ? 8 : 12);
    put32(f, 4);
    put32(f, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        put32(f, i + 1);
        f.push_back(0xFF);
        f.push_back(i < 2 ? 0xBF : 0xFF);
        if (version == 1) f.insert(f.end(), {0, 0});
        else f.insert(f.end(), {0x80, 0xFF, 0x00, 0x80, 0, 0});
    }
    return f;
}

// A PSXRTI3 route: port layout, console events over a disc set, a marker
// with its checkpoint, and records of `record_size` bytes.
fennrel_fuzz::Bytes v3(uint32_t record_size, bool two_port) {
    fennrel_fuzz::Bytes ext, p;
    p = {uint8_t(two_port ? 2 : 1), 0, 0, 0, 1};
    if (two_port) p.push_back(1);
    else if (record_size == 12) p.back() = 2;
    entry(ext, 0x201, p);
    p.clear();
    put32(p, 2);
    put32(p, 1);
    p.insert(p.end(), {2, 0, 0, 0});
    put32(p, 2);
    p.insert(p.end(), {4, 1, 0, 0});
    entry(ext, 0x202, p);
    p.clear();
    put32(p, 1);
    p.insert(p.end(), {2, 0, 0, 0});
    p.resize(p.size() + 32, 0xAB);
    entry(ext, 0x203, p);
    p.clear();
    put32(p, 3);
    p.insert(p.end(), {2, 0, 0, 0});
    entry(ext, 0x80000110, p);
    p.clear();
    put32(p, 3);
    put32(p, 0);
    // Sized from the struct, so the payload follows RouteCheckpoint if that changes; the bytes
    // after the two words are filled with 0x11.
    p.resize(sizeof(RouteCheckpoint), 0x11);
    entry(ext, 0x80000111, p);
    fennrel_fuzz::Bytes f = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
    put32(f, 3);
    put32(f, record_size);
    put32(f, 4);
    put32(f, 0);
    put32(f, uint32_t(ext.size()));
    f.insert(f.end(), ext.begin(), ext.end());
    for (uint32_t i = 0; i < 4; ++i) {
        fennrel_fuzz::Bytes r;
        put32(r, i + 1);
        r.push_back(0xFF);
        r.push_back(i == 1 ? 0xBF : 0xFF);
        if (two_port) r.insert(r.end(), {0, 0, 0xFF, 0xEF, 0, 0});
        else if (record_size == 12) r.insert(r.end(), {0x80, 0x80, 0x80, 0x80, 0, 0});
        else r.insert(r.end(), {0, 0});
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

}  // namespace

FENNREL_FUZZ_TARGET(input_route) {
    // The tables outlive each input, so a refused file is read over what an earlier one left, and
    // the check for an empty meta below really tests that the reader clears it.
    static Tables t;
    // Both the eight-byte marker comparison and the look at data[6] need this many bytes.
    if (size < 8) return 0;
    // fmemopen wants a writable pointer, and the copy must stay alive until fclose.
    std::vector<uint8_t> copy(data, data + size);
    FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    if (!f) return 0;
    uint32_t steps = 0, frames = 0;
    // 64 bits wide, so a sum of step counts beyond 32 bits cannot wrap round and match frames by
    // chance.
    uint64_t played = 0;
    const char* why = nullptr;
    if (std::memcmp(data, "PSXRTI3\0", 8) == 0) {
        why = input_route_v3_read_impl_capacity(f, t.meta.get(), t.digital.get(), t.ds.get(), t.two.get(),
                                                t.markers.get(), t.checkpoints.get());
        if (why) {
            // Nothing of a refused file stays.
            if (!*why || t.meta->frame_count || t.meta->event_count || t.meta->identity_present) std::abort();
        } else {
            const RouteMeta& m = *t.meta;
            steps = m.step_count;
            frames = m.frame_count;
            // The port layout decides which array holds the steps: two ports use two, a single
            // port goes by its device, and any other port count falls back on the record size.
            // Summing the wrong array would read stale counts.
            for (uint32_t s = 0; s < steps; ++s)
                played += m.port_count == 2 ? t.two[s].count
                          : (m.port_count == 1 ? m.port1_device == 2 : m.record_size == 12) ? t.ds[s].count
                                                                                              : t.digital[s].count;
            // Both limits are inclusive: with 10 frames an event at frame 10 passes and one at 11
            // aborts.
            for (uint32_t e = 0; e < m.event_count; ++e)
                if (m.events[e].disc > m.disc_count || m.events[e].frame > m.frame_count) std::abort();
        }
    } else if (data[6] == '2') {
        why = input_dualshock_route_read(f, t.ds.get(), &steps, &frames);
        for (uint32_t s = 0; !why && s < steps; ++s) played += t.ds[s].count;
    } else {
        why = input_route_read(f, t.digital.get(), &steps, &frames);
        for (uint32_t s = 0; !why && s < steps; ++s) played += t.digital[s].count;
    }
    std::fclose(f);
    if (!why && (steps == 0 || steps > ROUTE_CAPACITY_STEPS || played != frames)) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(input_route) {
    return {{"digital.psxrti1", legacy(1)},
            {"dualshock.psxrti2", legacy(2)},
            {"digital.psxrti3", v3(8, false)},
            {"dualshock.psxrti3", v3(12, false)},
            {"two-port.psxrti3", v3(12, true)}};
}
