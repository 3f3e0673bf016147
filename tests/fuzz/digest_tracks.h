// The folder the disc-digest targets read: two track files of our own
// (t1.bin, 70,000 bytes of 0x11; t2.bin, 100 bytes of 0x22) in the scratch
// folder, made on first use.
#pragma once

#include <filesystem>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace fennrel_fuzz {

inline const std::filesystem::path& digest_folder() {
    static const std::filesystem::path d = [] {
        const std::filesystem::path p = scratch() / "digest";
        std::filesystem::create_directories(p);
        write_file(p / "t1.bin", std::vector<uint8_t>(70000, 0x11));
        write_file(p / "t2.bin", std::vector<uint8_t>(100, 0x22));
        return p;
    }();
    return d;
}

}  // namespace fennrel_fuzz
