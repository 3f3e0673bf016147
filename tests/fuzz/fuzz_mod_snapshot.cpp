// The mod snapshot section "MSNP" with three fake providers and a tagged
// guard of active packages: validate and read never crash, read takes what
// validate accepts, and after the read the providers capture the same
// records again (the guard's record, never read, left out).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "mods/mod_snapshot.h"
#include "mods/runtime/runtime_mods.h"

using namespace FennrelV4;

namespace {

std::vector<uint8_t> s_state[3];

template <int N>
PSXModSnapshotProvider provider(uint32_t tag) {
    PSXModSnapshotProvider d{};
    d.tag = tag;
    d.size = [] { return uint32_t(s_state[N].size()); };
    d.write = [](uint8_t* out, uint32_t size) {
        if (size != s_state[N].size()) return 0;
        if (size) std::memcpy(out, s_state[N].data(), size);
        return 1;
    };
    // The second provider takes only payloads of an even length.
    d.validate = [](const uint8_t*, uint32_t size) { return N == 1 ? int(size % 2 == 0) : 1; };
    d.read = [](const uint8_t* data, uint32_t size) {
        s_state[N].assign(data, data + size);
        return 1;
    };
    return d;
}

void set_up() {
    static const bool done = [] {
        const PSXModSnapshotProvider a = provider<0>(0x10), b = provider<1>(0x20), c = provider<2>(0x30);
        psx_mod_register_snapshot_provider("pkg.a", &a);
        psx_mod_register_snapshot_provider("pkg.b", &b);
        psx_mod_register_snapshot_provider("pkg.c", &c);
        psx_mod_register_snapshot_guard("pkg.g", nullptr, 0x40, [](const uint8_t*, uint32_t) { return 1; });
        static ModPackage packages[4];
        RuntimeMods& r = runtime_mods();
        const char* ids[4] = {"pkg.a", "pkg.b", "pkg.c", "pkg.g"};
        for (int i = 0; i < 4; ++i) {
            packages[i].id = ids[i];
            r.committed_plan.packages.push_back(&packages[i]);
        }
        r.committed_plan.ok = true;
        r.initialized = true;
        r.committed = true;
        return true;
    }();
    (void)done;
}

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The input's provider records as a blob of their own (guard records out).
std::vector<uint8_t> without_guards(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(data, data + 16);
    uint32_t count = 0;
    for (size_t pos = 16; pos < size;) {
        const uint32_t l = get32(data + pos + 4), p = get32(data + pos + 8);
        const size_t whole = 12 + size_t(l) + p;
        if (get32(data + pos) != 0x40) {
            out.insert(out.end(), data + pos, data + pos + whole);
            ++count;
        }
        pos += whole;
    }
    for (int k = 0; k < 4; ++k) out[8 + k] = uint8_t(count >> (8 * k));
    return out;
}

}  // namespace

FENNREL_FUZZ_TARGET(mod_snapshot) {
    set_up();
    const int valid = psx_mod_snapshot_validate(data, size);
    const int read = psx_mod_snapshot_read(data, size);
    if (!valid) return 0;
    if (read != 1) std::abort();
    uint8_t* blob = nullptr;
    size_t length = 0;
    if (!psx_mod_snapshot_capture(&blob, &length)) std::abort();
    const std::vector<uint8_t> want = without_guards(data, size);
    const bool same = length == want.size() && std::memcmp(blob, want.data(), length) == 0;
    std::free(blob);
    if (!same) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(mod_snapshot) {
    set_up();
    std::vector<fennrel_fuzz::Seed> seeds;
    const std::vector<std::vector<uint8_t>> states[] = {
        {{}, {}, {}},
        {{1, 2, 3}, {4, 5}, {6}},
        {std::vector<uint8_t>(300, 0xA5), {0, 0, 0, 0}, {}},
    };
    int n = 0;
    for (const auto& s : states) {
        for (int i = 0; i < 3; ++i) s_state[i] = s[i];
        uint8_t* blob = nullptr;
        size_t length = 0;
        if (psx_mod_snapshot_capture(&blob, &length) && blob)
            seeds.push_back({"capture" + std::to_string(n++) + ".msnp", std::vector<uint8_t>(blob, blob + length)});
        std::free(blob);
    }
    // The last capture with the guard's record after the providers'.
    std::vector<uint8_t> guarded = seeds.back().bytes;
    const uint8_t record[] = {0x40, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'p', 'k', 'g', '.', 'g', 7};
    guarded.insert(guarded.end(), record, record + sizeof record);
    guarded[8] = 4;
    seeds.push_back({"guarded.msnp", guarded});
    return seeds;
}
