// psxdisc: prints what a disc image holds (cue/bin, raw or ISO image, CHD):
// its tracks, lead-out, volume id, the boot line of SYSTEM.CNF, its identity
// (boot serial, region, TOC fingerprint, with --crc the CRC-32 of its
// content), the subchannel Q frame of chosen LBAs and, with --files, every
// file of its ISO9660 file system with its first sector and size (what a
// disc overlay's offset is made from: sector x 2048 + byte).
//
//   psxdisc <image> [--crc] [--files] [--q LBA]...
//
// Exit status: 0 success, 1 the image cannot be opened or holds fewer
// sectors than its volume declares, or its data track ends before the
// volume descriptor at sector 16 (a file cut short; the facts are printed
// all the same), 2 bad arguments (a --q sector whose time would pass
// 99:59:74 among them).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/cue_sheet.h"
#include "media/disc_boot.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: psxdisc <image> [--crc] [--files] [--q LBA]...\n");
    return 2;
}

bool parse_lba(const char* s, uint32_t* out) {
    if (!s || !*s) return false;
    uint64_t v = 0;
    for (const char* p = s; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
        if (v > UINT32_MAX) return false;
    }
    *out = uint32_t(v);
    return true;
}

// The BOOT line of SYSTEM.CNF, or empty.
std::string boot_line(PS1::ISOReader& iso) {
    PS1::SystemCnf cnf;
    return PS1::read_system_cnf(iso, &cnf) ? cnf.boot_line : std::string();
}

// Every file below the directory at `lba`, as "file <path> lba <n> size <bytes>"
// lines, folders before their files; a folder met twice (a loop in a
// damaged image) is not entered again.
void list_files(PS1::ISOReader& iso, uint32_t lba, uint32_t size, const std::string& prefix,
                std::vector<uint32_t>& seen) {
    if (std::find(seen.begin(), seen.end(), lba) != seen.end() || seen.size() > 4096) return;
    seen.push_back(lba);
    for (const PS1::ISOFileEntry& e : iso.ListFilesByLBA(lba, size)) {
        if (e.name.empty() || e.name == "." || e.name == ".." || e.name == std::string(1, '\0') ||
            e.name == std::string(1, '\1'))
            continue;
        const std::string path = prefix + e.name;
        if (e.directory) {
            std::printf("folder %s/ lba %u\n", path.c_str(), e.lba);
            list_files(iso, e.lba, e.size, path + "/", seen);
        } else {
            std::printf("file %s lba %u size %u\n", path.c_str(), e.lba, e.size);
        }
    }
}

// The sectors the ISO9660 volume declares it spans (its primary volume
// descriptor's volume space size), or 0 without one.
uint32_t declared_volume_sectors(PS1::ISOReader& iso) {
    uint8_t pvd[2048];
    if (!iso.ReadSector(16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return 0;
    return uint32_t(pvd[80]) | uint32_t(pvd[81]) << 8 | uint32_t(pvd[82]) << 16 | uint32_t(pvd[83]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string path;
    std::vector<uint32_t> q_lbas;
    bool crc = false;
    bool files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--crc") {
            crc = true;
        } else if (a == "--files") {
            files = true;
        } else if (a == "--q") {
            uint32_t lba;
            if (i + 1 >= argc || !parse_lba(argv[i + 1], &lba)) {
                std::fprintf(stderr, "psxdisc: --q needs a sector number\n");
                return 2;
            }
            q_lbas.push_back(lba);
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "psxdisc: unknown option %s\n", a.c_str());
            return usage();
        } else if (path.empty()) {
            path = a;
        } else {
            std::fprintf(stderr, "psxdisc: one image at a time: %s is a second one after %s\n", a.c_str(),
                         path.c_str());
            return usage();
        }
    }
    if (path.empty()) return usage();

    const FennrelV4::DiscPathResolution res = FennrelV4::resolve_disc_path(path);
    PS1::ISOReader iso;
    if (!iso.Open(res.mount_path)) {
        std::fprintf(stderr, "psxdisc: cannot open %s: %s\n", res.mount_path.c_str(), iso.LastError());
        if (!res.message.empty()) std::fprintf(stderr, "psxdisc: %s\n", res.message.c_str());
        return 1;
    }
    // A Q frame's times hold two BCD digits of minutes: a sector whose
    // absolute time reaches 100:00:00 (far past any disc's end) has no Q
    // frame to show, only a wrapped one, so it is refused with the disc's
    // length rather than printed.
    constexpr uint32_t last_q_sector = 100 * 60 * 75 - 150 - 1;
    for (uint32_t lba : q_lbas) {
        if (lba > last_q_sector) {
            std::fprintf(stderr,
                         "psxdisc: --q %u is past the last sector a Q time can name (%u, time 99:59:74); "
                         "this disc's lead-out starts at sector %u\n",
                         lba, last_q_sector, iso.GetSectorCount());
            return 2;
        }
    }
    std::printf("image: %s\n", res.mount_path.c_str());
    if (!res.message.empty()) std::printf("note: %s\n", res.message.c_str());
    std::printf("data file: %s\n", iso.GetBinPath().c_str());
    std::printf("tracks: %u\n", iso.TrackCount());
    for (const PS1::CDTrack& t : iso.Tracks())
        std::printf("track %d: %s start %u pregap %u\n", t.number, t.audio ? "audio" : "data", t.start_lba,
                    t.pregap_lba);
    std::printf("leadout: %u\n", iso.GetSectorCount());
    const std::string vol = iso.GetVolumeID();
    std::printf("volume: %s\n", vol.empty() ? "(none)" : vol.c_str());
    const std::string boot = boot_line(iso);
    std::printf("boot: %s\n", boot.empty() ? "(none)" : boot.c_str());
    const FennrelV4::DiscIdentity id = FennrelV4::identify_disc(path, "", 0, false, crc, nullptr);
    std::printf("serial: %s\n", id.boot_serial.empty() ? "(none)" : id.boot_serial.c_str());
    std::printf("region: %s\n", id.region.empty() ? "(unknown)" : id.region.c_str());
    std::printf("toc fingerprint: %s\n", id.toc_fingerprint.c_str());
    if (crc) {
        if (id.crc_computed) std::printf("crc32: %08x\n", id.crc32);
        else std::printf("crc32: (none: %s)\n", id.message.c_str());
    }
    if (files) {
        const auto [root_lba, root_size] = iso.GetRootDirectory();
        std::vector<uint32_t> seen;
        list_files(iso, root_lba, root_size, "", seen);
    }
    for (uint32_t lba : q_lbas) {
        uint8_t q[12];
        bool valid = false;
        if (!iso.ReadSubChannelQ(lba, q, &valid) || !valid) {
            std::printf("q %u: (none)\n", lba);
            continue;
        }
        std::printf("q %u:", lba);
        for (uint8_t b : q) std::printf(" %02x", b);
        std::printf("\n");
    }
    // A file cut short still opens (its sectors past the end read as none),
    // so it is named once the facts are out rather than passed as whole.
    if (iso.GetSectorCount() == 0) {
        std::fprintf(stderr, "psxdisc: %s is cut short: it holds no whole sector\n", res.mount_path.c_str());
        return 1;
    }
    // A data disc's volume descriptor is its sector 16: a first data track
    // that ends before it was cut before the descriptor could say how long
    // the volume is (an audio disc has none to look for).
    if (const std::vector<PS1::CDTrack>& tracks = iso.Tracks(); !tracks.empty() && !tracks.front().audio) {
        const uint32_t end = tracks.size() > 1 ? tracks[1].pregap_lba : iso.GetSectorCount();
        if (end <= 16) {
            std::fprintf(stderr,
                         "psxdisc: %s is cut short: its data track ends at sector %u, before the ISO 9660 volume "
                         "descriptor at sector 16\n",
                         res.mount_path.c_str(), end);
            return 1;
        }
    }
    if (const uint32_t declared = declared_volume_sectors(iso); declared > iso.GetSectorCount()) {
        std::fprintf(stderr, "psxdisc: %s is cut short: its volume declares %u sectors, the image holds %u\n",
                     res.mount_path.c_str(), declared, iso.GetSectorCount());
        return 1;
    }
    return 0;
}
