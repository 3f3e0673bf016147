// What a chosen disc image is (identify_disc): its boot serial from
// SYSTEM.CNF, else from a scan of the image's first bytes through a window,
// and whether an expected serial is found.
//
// Input: one byte n, then n bytes of an expected serial (none when n is 0),
// then the bytes of a 2048-byte-sector image; from an n of 16 on, all the
// bytes are the image's and no serial is expected. The windowed scan must name the serial a scan of
// all those bytes at once names.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"
#include "media/disc_fixture.h"
#include "media/disc_identity.h"
#include "media/iso_reader.h"

namespace {

// The serial SYSTEM.CNF names, read as the identification reads it.
std::string cnf_serial(const std::string& path) {
    PS1::ISOReader reader;
    if (!reader.Open(path)) return "";
    uint8_t pvd[PS1::kUserSectorBytes];
    if (!reader.ReadSector(16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1)
        return "";
    std::string cnf(4096, '\0');
    cnf.resize(size_t(reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size())));
    return FennrelV4::scan_boot_serial(cnf);
}

}  // namespace

FENNREL_FUZZ_TARGET(disc_identity) {
    std::string expected;
    if (size && data[0] < 16 && size_t(data[0]) < size) {
        expected.assign(reinterpret_cast<const char*>(data + 1), data[0]);
        size -= size_t(data[0]) + 1;
        data += size_t(data[0]) + 1;
    }
    const std::string path = (fennrel_fuzz::scratch() / "scan.iso").string();
    fennrel_fuzz::write_file(path, data, size);
    const FennrelV4::DiscIdentity id = FennrelV4::identify_disc(path, expected, 0, false, false, nullptr);
    if (id.has_iso_header) {
        std::string serial = cnf_serial(path);
        if (serial.empty())
            serial = FennrelV4::scan_boot_serial(
                std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 16u << 20)));
        if (id.boot_serial != serial) std::abort();
        // A found serial that is the expected one always matches.
        if (!expected.empty() && !id.boot_serial.empty() && !id.serial_matches) {
            std::string up = expected;
            for (char& c : up) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            if (up == id.boot_serial) std::abort();
        }
    }
    return 0;
}

FENNREL_FUZZ_SEEDS(disc_identity) {
    using namespace disc_fixture;
    // A volume whose SYSTEM.CNF names no serial, so the first bytes are
    // scanned; boot paths and serials sit in the system area, across the
    // scan window's 16 KiB edge.
    IsoBuilder iso;
    const std::string cnf = "BOOT = cdrom:PROG.EXE;1\n";
    iso.add_file("SYSTEM.CNF", Bytes(cnf.begin(), cnf.end()));
    iso.add_file("FILLER.BIN", Bytes(40u << 10, uint8_t('x')));
    const Bytes base = iso.build();
    auto with = [&](size_t at, const std::string& text, const std::string& expected) {
        Bytes image = base;
        std::copy(text.begin(), text.end(), image.begin() + std::ptrdiff_t(at));
        Bytes out{uint8_t(expected.size())};
        out.insert(out.end(), expected.begin(), expected.end());
        out.insert(out.end(), image.begin(), image.end());
        return out;
    };
    auto with_length = [](Bytes image) {
        image.insert(image.begin(), uint8_t(0));
        return image;
    };
    const size_t edge = 16u << 10;
    return {
        {"standard", with_length(standard_volume("FUZZ").build())},
        {"path-across-edge", with(edge - 9, "cdrom:\\SLES_987.65;1", "")},
        {"slashes-across-edge", with(edge - 30, "cdrom:" + std::string(40, '/') + "SCES_111.11;1", "")},
        {"expected-across-edge", with(edge - 4, "made for ABCD_123.45", "abcd-12345")},
        {"expected-absent", with(100, "nothing here", "ABCD-12345")},
    };
}
