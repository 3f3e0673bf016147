/*
 * Reads the disc's boot executable into a flat memory image, then compares the plan's expected
 * bytes with it. Load and guard addresses are both masked to 29 bits, so 0x80010000 and 0x00010000
 * meet at the same byte.
 */
#include "mods/runtime/exe_guards.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "media/cue_sheet.h"
#include "media/disc_boot.h"
#include "media/iso_reader.h"

namespace fs = std::filesystem;

namespace FennrelV4 {

bool read_boot_exe_image(const fs::path& disc_path, BootExeImage& out) {
    // Any failure below leaves an empty image, against which no guard can fail.
    out = {};
    if (disc_path.empty()) return false;
    PS1::ISOReader iso;
    if (!iso.Open(resolve_disc_path(disc_path).mount_path)) return false;
    PS1::SystemCnf boot;
    if (!PS1::read_system_cnf(iso, &boot)) return false;
    // A PS-X EXE fills at most main RAM after its header.
    constexpr uint32_t kHeader = 0x800;
    constexpr uint32_t kExeLimit = kHeader + 8u * 1024u * 1024u;
    const uint32_t size = iso.GetFileSize(boot.boot_path);
    // The lower bound also keeps the header reads inside the buffer and size - kHeader from
    // wrapping.
    if (size < kHeader || size > kExeLimit) return false;
    std::vector<uint8_t> exe(size);
    if (iso.ReadFile(boot.boot_path, exe.data(), exe.size()) != size || std::memcmp(exe.data(), "PS-X EXE", 8) != 0)
        return false;
    auto word = [&](size_t at) {
        return uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 | uint32_t(exe[at + 3]) << 24;
    };
    const uint32_t load = word(0x18);
    // The header's text size is what the BIOS copies; a file shorter than
    // that holds only what it has.
    const uint32_t text_size = std::min<uint32_t>(word(0x1C), size - kHeader);
    out.load_address = load & 0x1FFFFFFFu;
    out.bytes.assign(exe.begin() + kHeader, exe.begin() + kHeader + text_size);
    return true;
}

std::vector<ExeGuardFailure> exe_guard_failures(const ModResolution& plan, const BootExeImage& image) {
    std::vector<ExeGuardFailure> out;
    std::set<std::string> named;
    for (const ModResolution::Write& w : plan.writes) {
        // Only failed packages are in the set; one that passed a write still has its later writes
        // checked.
        if (w.target != ModPatchTarget::main_exe || named.count(w.package)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = uint32_t(w.address + i);
            // Unsigned on purpose: an address below the image wraps to a huge offset, so the one
            // size test skips both sides. With load address 0x10000, 0x8000FFFC gives 0xFFFFFFFC.
            const uint32_t offset = (address & 0x1FFFFFFFu) - image.load_address;
            if (offset >= image.bytes.size() || image.bytes[offset] == w.expected[i]) continue;
            out.push_back({w.package, address});
            named.insert(w.package);
            break;
        }
    }
    return out;
}

}  // namespace FennrelV4
