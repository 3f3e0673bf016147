// Shared pieces of the player-settings tests: file reading and a fault hook
// for the atomic writes.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/settings/atomic_file.h"

namespace fennrel_test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// While alive, every atomic write fails the chosen way: a full disk at the
// write, or a kill just before the rename.
class AtomicFault {
public:
    explicit AtomicFault(FennrelV4::AtomicWriteStage stage) {
        stage_ = stage;
        FennrelV4::set_atomic_write_fault(&AtomicFault::hook);
    }
    ~AtomicFault() { FennrelV4::set_atomic_write_fault(nullptr); }
    AtomicFault(const AtomicFault&) = delete;
    AtomicFault& operator=(const AtomicFault&) = delete;

private:
    static int hook(FennrelV4::AtomicWriteStage stage, const char*) {
        if (stage != stage_) return 0;
        return stage == FennrelV4::kAtomicStageWrite ? ENOSPC : 1;
    }
    static inline FennrelV4::AtomicWriteStage stage_ = FennrelV4::kAtomicStageWrite;
};

// Files in `dir` other than the given names (left-over temporary files).
inline int stray_files(const std::filesystem::path& dir, std::initializer_list<std::string> keep) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        bool kept = false;
        for (const auto& k : keep) kept = kept || e.path().filename() == k;
        if (!kept) ++n;
    }
    return n;
}

}  // namespace fennrel_test
