// Fuzz targets: one per reader of outside input, one file each
// (tests/fuzz/fuzz_<name>.cpp). A file defines
//
//   FENNREL_FUZZ_TARGET(name) { ... reads data[0..size) ...; return 0; }
//   FENNREL_FUZZ_SEEDS(name) { return {{"file name", bytes}, ...}; }
//
// The seeds are made by our own writers; `fuzz_replay --seeds <name> <dir>`
// writes them, and tests/fuzz/corpus/<name>/ holds them checked in. Inputs
// that once broke a reader go to tests/fuzz/regress/<name>/.
//
// In the libFuzzer build (tools/fuzz.sh, FENNREL_LIBFUZZER defined) each file
// is its own fuzzer and the target is LLVMFuzzerTestOneInput. In the ordinary
// test build every target joins the one replay executable, which feeds it the
// checked-in corpus and regression inputs (one CTest test per target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fennrel_fuzz {

using Bytes = std::vector<uint8_t>;

struct Seed {
    std::string name;
    Bytes bytes;
};

using TargetFn = int (*)(const uint8_t* data, size_t size);
using SeedsFn = std::vector<Seed> (*)();

struct Target {
    std::string name;
    TargetFn run = nullptr;
    SeedsFn seeds = nullptr;
};

// Every target linked into this executable, by name.
inline std::vector<Target>& registry() {
    static std::vector<Target> targets;
    return targets;
}

inline Target& entry(const char* name) {
    for (Target& t : registry())
        if (t.name == name) return t;
    registry().push_back(Target{name, nullptr, nullptr});
    return registry().back();
}

struct RegisterTarget {
    RegisterTarget(const char* name, TargetFn fn) { entry(name).run = fn; }
};
struct RegisterSeeds {
    RegisterSeeds(const char* name, SeedsFn fn) { entry(name).seeds = fn; }
};

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace fennrel_fuzz

#ifdef FENNREL_LIBFUZZER
#define FENNREL_FUZZ_TARGET(name)                                                        \
    static int fuzz_target_##name(const uint8_t* data, size_t size);                     \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {            \
        return fuzz_target_##name(data, size);                                           \
    }                                                                                    \
    static int fuzz_target_##name(const uint8_t* data, size_t size)
#else
#define FENNREL_FUZZ_TARGET(name)                                                        \
    static int fuzz_target_##name(const uint8_t* data, size_t size);                     \
    static const ::fennrel_fuzz::RegisterTarget fuzz_register_##name(#name, fuzz_target_##name); \
    static int fuzz_target_##name(const uint8_t* data, size_t size)
#endif

#define FENNREL_FUZZ_SEEDS(name)                                                         \
    static std::vector<::fennrel_fuzz::Seed> fuzz_seeds_##name();                        \
    static const ::fennrel_fuzz::RegisterSeeds fuzz_register_seeds_##name(#name, fuzz_seeds_##name); \
    static std::vector<::fennrel_fuzz::Seed> fuzz_seeds_##name()
