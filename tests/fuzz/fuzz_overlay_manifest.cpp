// Shard cache ".ranges" manifests and shard file names: both come from the
// cache folder, so they are read as hostile input. The text and file ways in
// must agree, and every record of an accepted manifest must pass the
// structural check the loader relies on.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "native/overlay/overlay_abi.h"

namespace {

struct Parsed {
    OverlayManifestFunction* recs = nullptr;
    int count = 0;
    uint64_t pair = 0;
    int has_pair = 0, provenance = 0;
    uint32_t segment = 0;
};

void check_accepted(const Parsed& p) {
    if (!p.recs) return;
    if (p.count < 1) std::abort();
    for (int i = 0; i < p.count; ++i) {
        const OverlayManifestFunction& f = p.recs[i];
        if (f.range_count < 1 || f.range_count > int(OVERLAY_MAX_RANGES)) std::abort();
    }
}

}  // namespace

FENNREL_FUZZ_TARGET(overlay_manifest) {
    Parsed t;
    t.recs = parse_manifest_text(reinterpret_cast<const char*>(data), size, &t.count, &t.pair, &t.has_pair,
                                 &t.provenance, &t.segment);
    check_accepted(t);

    const std::filesystem::path path = fennrel_fuzz::scratch() / "00000000_00000000.ranges";
    fennrel_fuzz::write_file(path, data, size);
    Parsed f;
    f.recs = parse_manifest(path.c_str(), &f.count, &f.pair, &f.has_pair, &f.provenance, &f.segment);
    check_accepted(f);
    // The two ways in agree.
    if ((t.recs != nullptr) != (f.recs != nullptr) || t.count != f.count || t.pair != f.pair ||
        t.has_pair != f.has_pair || t.provenance != f.provenance || t.segment != f.segment)
        std::abort();
    std::free(t.recs);
    std::free(f.recs);

    // The first line taken as a shard file name.
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find_first_of(std::string("\n\0", 2)));
    uint32_t region = 0, hash = 0;
    psx_overlay_cache_name_parse(name.c_str(), &region, &hash);
    return 0;
}

FENNREL_FUZZ_SEEDS(overlay_manifest) {
    const auto bytes = [](const std::string& s) { return fennrel_fuzz::Bytes(s.begin(), s.end()); };
    return {
        {"one.ranges", bytes("F 80010000 1234abcd\nR 80010000 00000040\n")},
        {"pair.ranges", bytes("# fennrel overlay provenance hosted-v1\nS 80000000\nP 0123456789abcdef\n"
                              "F 80010000 1\nR 80010000 20\nR 80020000 10\nF 80010010 2\nR 80010010 8\n")},
        {"orphan.ranges", bytes("# fennrel overlay provenance orphan-v1\r\nS 0\r\nF 00012000 ffffffff\r\n"
                                "R 00012000 100\r\n")},
        {"name.ranges", bytes("80010000_1234abcd_00000001.so\nF 80010000 0\nR 80010000 4\n")},
    };
}
