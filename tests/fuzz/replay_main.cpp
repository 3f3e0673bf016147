// The replay driver: runs fuzz targets on the checked-in corpus and
// regression inputs, so the ordinary sanitizer build catches a reader that
// breaks on one of them again.
//
//   fuzz_replay <target> <file or folder>...   every file, folders recursively, in name order
//   fuzz_replay --list                         the targets linked in
//   fuzz_replay --seeds <target> <folder>      writes the target's seeds (made by our writers)
//
// A folder that does not exist is skipped (a target need not have regression
// inputs); finding no input at all is an error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

namespace fs = std::filesystem;
using fennrel_fuzz::Target;

namespace {

const Target* find_target(const std::string& name) {
    for (const Target& t : fennrel_fuzz::registry())
        if (t.name == name) return &t;
    std::fprintf(stderr, "fuzz_replay: no target named '%s' (--list names them)\n", name.c_str());
    return nullptr;
}

std::vector<fs::path> inputs_under(const fs::path& p) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
        out.push_back(p);
    } else if (fs::is_directory(p, ec)) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(p, ec))
            if (e.is_regular_file(ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
    }
    return out;
}

int replay(const Target& t, int argc, char** argv) {
    if (!t.run) {
        std::fprintf(stderr, "fuzz_replay: '%s' has seeds but no target\n", t.name.c_str());
        return 2;
    }
    size_t count = 0;
    for (int i = 0; i < argc; ++i) {
        for (const fs::path& file : inputs_under(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "fuzz_replay: cannot read %s\n", file.c_str());
                return 2;
            }
            // A copy of exactly the input's size, so a read past its end is seen.
            std::vector<uint8_t> exact(bytes);
            exact.shrink_to_fit();
            std::fprintf(stderr, "%s\n", file.c_str());
            t.run(exact.data(), exact.size());
            ++count;
        }
    }
    if (!count) {
        std::fprintf(stderr, "fuzz_replay: no input for '%s'\n", t.name.c_str());
        return 2;
    }
    std::printf("%s: %zu inputs replayed\n", t.name.c_str(), count);
    return 0;
}

int write_seeds(const Target& t, const fs::path& folder) {
    if (!t.seeds) {
        std::fprintf(stderr, "fuzz_replay: '%s' has no seeds\n", t.name.c_str());
        return 2;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const fennrel_fuzz::Seed& s : t.seeds()) fennrel_fuzz::write_file(folder / s.name, s.bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Target& t : fennrel_fuzz::registry()) std::printf("%s\n", t.name.c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--seeds") == 0) {
        const Target* t = find_target(argv[2]);
        return t ? write_seeds(*t, argv[3]) : 2;
    }
    if (argc < 3 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: fuzz_replay <target> <file or folder>...\n"
                     "       fuzz_replay --list\n"
                     "       fuzz_replay --seeds <target> <folder>\n");
        return 2;
    }
    const Target* t = find_target(argv[1]);
    return t ? replay(*t, argc - 2, argv + 2) : 2;
}
