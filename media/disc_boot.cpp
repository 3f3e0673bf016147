/*
 * Finds the program a disc boots by parsing SYSTEM.CNF and following its boot path to the
 * executable. The problem check and the entry point lookup both rely on read_system_cnf for that
 * path. Nothing is kept between calls, so each one reads the disc again.
 */
#include "media/disc_boot.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/le_bytes.h"
#include "media/iso_reader.h"

namespace PS1 {

namespace {

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for negative char values.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool read_system_cnf(ISOReader& iso, SystemCnf* out) {
    const uint32_t size = iso.GetFileSize("SYSTEM.CNF");
    // This early return leaves *out untouched; a later false comes after *out was reset and
    // perhaps partly filled.
    if (size == 0 || !out) return false;
    // Only the first 2048 bytes are parsed, and after a short read only those that arrived.
    std::vector<uint8_t> buf(std::min<uint32_t>(size, 2048));
    const uint64_t n = iso.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
    std::string text(buf.begin(), buf.begin() + long(n));
    // A text editor's UTF-8 byte order mark before the first line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    *out = SystemCnf{};
    bool boot = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = upper(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        // The first BOOT line wins, even if its path turns out empty, while a later readable STACK
        // line replaces an earlier one.
        if (key == "BOOT" && !boot) {
            boot = true;
            out->boot_line = line;
            // The drive's device, "cdrom:" or with its unit number "cdrom0:".
            const std::string device = upper(value.substr(0, 7));
            // For "cdrom:\ABCD_123.45;1" this drops 6 characters, then the slash and the ";1" go,
            // leaving "ABCD_123.45".
            if (device.rfind("CDROM:", 0) == 0) value = value.substr(6);
            else if (device == "CDROM0:") value = value.substr(7);
            while (!value.empty() && (value[0] == '\\' || value[0] == '/')) value.erase(0, 1);
            const size_t semi = value.find(';');
            if (semi != std::string::npos) value.resize(semi);
            // Anything after a blank, such as arguments, is not part of the path.
            const size_t blank = value.find_first_of(" \t");
            if (blank != std::string::npos) value.resize(blank);
            out->boot_path = value;
        } else if (key == "STACK") {
            char* endp = nullptr;
            const unsigned long v = std::strtoul(value.c_str(), &endp, 16);
            // No hex digits means endp has not moved, and the line is ignored. "801FFF00" gives
            // 0x801FFF00.
            if (endp != value.c_str()) {
                out->has_stack = true;
                out->stack = uint32_t(v);
            }
        }
    }
    return boot && !out->boot_path.empty();
}

std::string disc_boot_problem(ISOReader& iso) {
    const uint32_t cnf_size = iso.GetFileSize("SYSTEM.CNF");
    if (cnf_size == 0) return "the disc has no SYSTEM.CNF";
    // A cut image lists the file but ends before its sectors: that is not a
    // file without a BOOT line.
    std::vector<uint8_t> text(std::min<uint32_t>(cnf_size, 2048));
    // Checked before parsing, because read_system_cnf accepts a short read and would blame the
    // BOOT line.
    if (iso.ReadFile("SYSTEM.CNF", text.data(), text.size()) < text.size())
        return "SYSTEM.CNF cannot be read whole (the image ends before it, or cannot be read there)";
    SystemCnf cnf;
    if (!read_system_cnf(iso, &cnf)) return "SYSTEM.CNF has no BOOT line";
    if (iso.GetFileSize(cnf.boot_path) == 0)
        return "the executable SYSTEM.CNF names (" + cnf.boot_path + ") is not on the disc";
    return {};
}

uint32_t disc_boot_entry(ISOReader& iso) {
    SystemCnf cnf;
    if (!read_system_cnf(iso, &cnf)) return 0;
    uint8_t header[2048];
    // The length test comes first, so memcmp and the read at 0x10 never touch unfilled header
    // bytes.
    if (iso.ReadFile(cnf.boot_path, header, sizeof header) < 0x38 || std::memcmp(header, "PS-X EXE", 8) != 0) return 0;
    return psx_le::get32(header + 0x10);
}

}  // namespace PS1
