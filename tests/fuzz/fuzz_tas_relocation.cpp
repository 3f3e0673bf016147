// TAS disc relocation files: every line and row check, over a roster of two
// discs whose local images have known digests. An accepted file hands out
// one absolute local path per roster disc, no two alike, the first the
// selected disc; a refused one leaves the output alone.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "state/tas_relocation.h"

namespace {

const std::string kGame(64, 'a'), kRoute(64, 'b');
const std::vector<std::string> kRoster = {"/far/one.cue", "/far/two.cue"};

// Stands in for hashing a disc image. The empty result for other paths also lets the target
// recognise a path that is not one of the two local images.
std::string digest_of(const std::string& path) {
    if (path == "/local/one.cue") return std::string(64, '1');
    if (path == "/local/two.cue") return std::string(64, '2');
    return "";
}

std::string text(const char* eol, bool swap) {
    std::string t = std::string("PSX-ROSTER-RELOCATION-1") + eol + kGame + eol + kRoute + eol + "2" + eol;
    const char* local[2] = {"/local/one.cue", "/local/two.cue"};
    if (swap) std::swap(local[0], local[1]);
    for (int i = 0; i < 2; ++i)
        t += std::to_string(i + 1) + "\t" + digest_of(local[i]) + "\t" + kRoster[size_t(i)] + "\t" + local[i] + eol;
    return t;
}

fennrel_fuzz::Bytes bytes(const std::string& s) { return fennrel_fuzz::Bytes(s.begin(), s.end()); }

}  // namespace

FENNREL_FUZZ_TARGET(tas_relocation) {
    // The process id keeps parallel runs from overwriting each other's file. The exit handler
    // rebuilds the name because atexit takes a plain function, which cannot capture it.
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("fennrel-fuzz-relocation-" + std::to_string(::getpid()) + ".txt"))
                                  .string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                        ("fennrel-fuzz-relocation-" + std::to_string(::getpid()) + ".txt"),
                                    ec);
        });
        return p;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened skips the input instead of counting as a failure.
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // A marker value, so that a refused load which cleared or partly filled the output shows up.
    std::vector<std::string> out = {"untouched"};
    const bool ok =
        psx_tas_disc_relocation::load(path, kGame, kRoute, kRoster, "/local/one.cue", digest_of, &out);
    if (!ok) {
        if (out.size() != 1 || out[0] != "untouched") std::abort();
        return 0;
    }
    // The size test comes first, so out[0] and out[1] exist when they are read.
    if (out.size() != kRoster.size() || out[0] != "/local/one.cue" || out[0] == out[1]) std::abort();
    // A known digest limits each path to the two local images; as they also differ, the output is
    // exactly that pair.
    for (const std::string& p : out)
        if (!std::filesystem::path(p).has_root_directory() || digest_of(p).empty()) std::abort();
    return 0;
}

FENNREL_FUZZ_SEEDS(tas_relocation) {
    return {{"accepted.txt", bytes(text("\n", false))},
            {"crlf.txt", bytes(text("\r\n", false))},
            {"swapped.txt", bytes(text("\n", true))}};
}
