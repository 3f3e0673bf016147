// fennrel-bios: our generator in the role of the BIOS module builder's code
// emitter. Reads a 512 KiB boot ROM and writes the C source of its backend
// module (native functions for the code reachable from the ROM's entries,
// among them the code addresses the image holds as constants, and the
// module's exports).
//
//   fennrel-bios --rom FILE --stem STEM --emit-c FILE.c [--bundled] [--parts N]
//   fennrel-bios --rom FILE --stem STEM --cache-path EXE_DIR
//
// --bundled marks the module's image as the one that ships inside the
// program (a product's own boot ROM). --cache-path prints where a program in
// EXE_DIR looks for the module of this image, and writes nothing.
// --parts N (default 8) writes a source that can also be compiled as N units
// (-DFENNREL_PART=0 .. N-1) at once and linked into the module; compiled
// without that macro it is the whole module.
// STEM is a C name. A ROM that is not a regular file of 512 KiB (a FIFO, a
// device, a folder) and an output that is not a file are named, never
// waited on. Prints one summary line; exit status 0, 1 on a failure, 2 for
// bad arguments (a value option given twice among them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checked_file.h"
#include "core/checksums.h"
#include "core/file_replace.h"
#include "native/bios_module.h"
#include "native/codegen/bios_module_source.h"

int main(int argc, char** argv) {
    std::string rom_path, stem, out, cache_dir;
    bool bundled = false, bad = false;
    unsigned parts = 8;
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bundled") {
            bundled = true;
            continue;
        }
        if (i + 1 >= argc) {
            bad = true;
            break;
        }
        // Each value option names one thing: a second one would silently
        // drop the first.
        for (const char* once : {"--rom", "--stem", "--emit-c", "--cache-path", "--parts"}) {
            if (a != once) continue;
            if (std::find(given.begin(), given.end(), a) != given.end()) {
                std::fprintf(stderr, "fennrel-bios: %s given twice\n", a.c_str());
                return 2;
            }
            given.push_back(a);
        }
        if (a == "--rom") rom_path = argv[++i];
        else if (a == "--stem") stem = argv[++i];
        else if (a == "--emit-c") out = argv[++i];
        else if (a == "--cache-path") cache_dir = argv[++i];
        else if (a == "--parts") {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || n < 1 || n > 64) {
                std::fprintf(stderr, "fennrel-bios: --parts takes 1 to 64\n");
                return 2;
            }
            parts = unsigned(n);
        }
        else {
            std::fprintf(stderr, "fennrel-bios: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (bad || rom_path.empty() || stem.empty() || out.empty() == cache_dir.empty()) {
        std::fprintf(stderr, "usage: fennrel-bios --rom FILE --stem STEM (--emit-c FILE.c [--bundled] | --cache-path "
                             "EXE_DIR)\n");
        return 2;
    }
    // The stem names the module's files and its C symbols.
    if (stem.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos ||
        (stem[0] >= '0' && stem[0] <= '9')) {
        std::fprintf(stderr, "fennrel-bios: --stem %s is not a C name (letters, digits, _)\n", stem.c_str());
        return 2;
    }
    // Read as a regular file only: a FIFO or a device in the ROM's place is
    // named, never waited on or read without end.
    std::string rom_text;
    if (const psx_file::Outcome got = psx_file::read_capped(rom_path, 524288, rom_text); !got.ok()) {
        std::fprintf(stderr, "fennrel-bios: %s: cannot open: %s\n", rom_path.c_str(), got.reason().c_str());
        return 1;
    }
    if (rom_text.size() != 524288) {
        std::fprintf(stderr, "fennrel-bios: %s is not a 512 KiB boot ROM (%zu bytes)\n", rom_path.c_str(),
                     rom_text.size());
        return 1;
    }
    const std::vector<uint8_t> rom(rom_text.begin(), rom_text.end());
    if (!cache_dir.empty()) {
        char path[1400];
        if (!psx_bios_module_cache_path(cache_dir.c_str(), stem.c_str(), crc32_compute(rom.data(), rom.size()), path,
                                        sizeof path)) {
            std::fprintf(stderr, "fennrel-bios: the cache path is too long\n");
            return 1;
        }
        std::printf("%s\n", path);
        return 0;
    }
    using namespace fennrel;
    const mips2c::Image img = codegen::bios_rom_image(rom);
    std::string log;
    std::vector<uint32_t> entries = codegen::bios_rom_entries(rom);
    size_t rejected = 0;
    const std::vector<uint32_t> constants = codegen::bios_rom_constant_entries(img, &rejected);
    entries.insert(entries.end(), constants.begin(), constants.end());
    const std::vector<mips2c::Function> fns = mips2c::split_at_entries(img, mips2c::discover(img, entries, true, &log));
    if (fns.empty()) {
        std::fprintf(stderr, "fennrel-bios: no function found from the ROM's entries\n%s", log.c_str());
        return 1;
    }
    const std::string src = codegen::bios_module_source(img, fns, [&] {
        codegen::BiosModuleIdentity id = codegen::bios_rom_identity(rom, stem);
        id.bundled = bundled;
        return id;
    }(), parts);
    // Never opened over a folder, a FIFO or a device; written whole to a
    // temporary file beside it and renamed into place, so a failed or
    // stopped write leaves an earlier source as it was, never a half one.
    if (psx_file::Outcome kind; !psx_file::replaceable(out, 0, kind)) {
        std::fprintf(stderr, "fennrel-bios: %s: cannot write: %s\n", out.c_str(), kind.reason().c_str());
        return 1;
    }
    if (const int err = psx_replace_file(out.c_str(), src.data(), src.size())) {
        std::fprintf(stderr, "fennrel-bios: %s: cannot write: %s\n", out.c_str(), std::strerror(err));
        return 1;
    }
    size_t insns = 0, left = 0;
    for (const mips2c::Function& fn : fns) {
        insns += fn.insns.size();
        left += fn.leave.size();
    }
    std::printf("fennrel-bios: %zu functions (%zu from code addresses in the image, %zu constants not code), %zu "
                "instructions compiled, %zu left to the interpreter\n",
                fns.size(), constants.size(), rejected, insns, left);
    return 0;
}
