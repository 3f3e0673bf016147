// ISO9660 on the data track: the primary volume descriptor, the root
// directory and one level of subdirectories, names compared without case.
#include <algorithm>
#include <cstring>

#include "media/iso_reader.h"

namespace PS1 {

namespace {

// ASCII a to z change and other bytes pass through, so name matching does not depend on the
// locale.
std::string upper(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace

// The field holds the number twice, little-endian first; the shifts read that first copy on any
// host, aligned or not. Bytes 00 08 00 00 give 2048.
uint32_t ISOReader::Read733(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads through ReadSector, so the disc must be laid out and is_open set before the call.
bool ISOReader::ParseVolumeDescriptor() {
    uint8_t sector[kUserSectorBytes];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 40; i < 72; ++i)
        if (sector[i] != 0x00 && sector[i] != 0x20) volume_id.push_back(char(sector[i]));
    // The root's directory record sits at byte 156 of the descriptor; its extent at +2 and size at
    // +10 give 158 and 166.
    root_lba = Read733(sector + 158);
    root_size = Read733(sector + 166);
    return true;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) {
    const uint32_t length = record[0];
    if (length <= 32) return false;
    // entry is filled before the identifier is checked, so after a false return its contents must
    // be ignored.
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.directory = (record[25] & 0x02) != 0;
    const uint32_t id_len = record[32];
    if (id_len == 0) return false;
    // An identifier that runs past its own record is a damaged record.
    if (33 + id_len > length) return false;
    const char* id = reinterpret_cast<const char*>(record + 33);
    if (id_len == 1 && id[0] == 0x00) {
        entry.name = ".";
    } else if (id_len == 1 && id[0] == 0x01) {
        entry.name = "..";
    } else {
        const void* semi = std::memchr(id, ';', id_len);
        entry.name.assign(id, semi ? size_t(static_cast<const char*>(semi) - id) : id_len);
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> list;
    if (size == 0 || lba == 0 || !is_open) return list;
    // Rounds up in 64 bits: 2049 bytes need 2 sectors, and a huge size cannot wrap.
    const uint64_t sectors = (uint64_t(size) + kUserSectorBytes - 1) / kUserSectorBytes;
    // The extent must lie on the disc and be no longer than what the image
    // files store: a damaged size never sizes a buffer larger than the image
    // itself, however long the gaps a cue sheet adds.
    if (uint64_t(lba) + sectors > GetSectorCount() || sectors > StoredSectorCount()) {
        last_error = "a directory extent lies beyond the end of the disc";
        return list;
    }
    std::vector<uint8_t> buf(size_t(sectors * kUserSectorBytes));
    for (uint64_t i = 0; i < sectors; ++i) {
        if (!ReadSector(uint32_t(lba + i), buf.data() + i * kUserSectorBytes)) {
            last_error = "a directory sector cannot be read";
            return {};
        }
    }
    uint64_t e = 0;
    while (e < size) {
        const uint32_t len = buf[size_t(e)];
        // Records do not cross sectors, so a zero length means padding: at offset 2000 the walk
        // jumps to 2048. A zero at a sector's first byte ends the listing.
        if (len == 0) {
            if (e % kUserSectorBytes == 0) return list;
            e = (e / kUserSectorBytes + 1) * kUserSectorBytes;
            continue;
        }
        const uint64_t at = e;
        // Advancing before the checks lets a rejected record be skipped without looping on it.
        e += len;
        // Guarantees ParseDirectoryRecord the full length it may read.
        if (e > buf.size()) return list;
        if (len <= 32) continue;
        ISOFileEntry entry;
        if (!ParseDirectoryRecord(buf.data() + at, entry)) continue;
        if (entry.name == "." || entry.name == "..") continue;
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& dir) {
    if (!is_open) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    if (dir.empty()) return root;
    const std::string want = upper(dir);
    // A subdirectory recorded with size 0 is read as one sector.
    for (const ISOFileEntry& e : root)
        if (e.directory && upper(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : kUserSectorBytes);
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!is_open) return false;
    // Splits at the first separator: "DIR/A.TXT" looks for A.TXT in DIR, and "/A.TXT" has an empty
    // directory part, which means the root.
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::string dir, name;
    if (sep == std::string::npos) {
        name = path;
    } else {
        dir = path.substr(0, sep);
        name = path.substr(sep + 1);
    }
    const std::string want = upper(name);
    for (const ISOFileEntry& e : ListFiles(dir)) {
        if (upper(e.name) == want) {
            entry = e;
            return true;
        }
    }
    return false;
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buf, uint64_t buf_len) {
    ISOFileEntry entry;
    if (!buf || !FindFile(path, entry)) return 0;
    const uint64_t n = std::min<uint64_t>(entry.size, buf_len);
    // ReadSector writes 2048 bytes, more than may be left in buf, so sectors go through this copy.
    // For 3000 bytes the loop takes 2048, then 952.
    uint8_t sector[kUserSectorBytes];
    uint64_t copied = 0;
    for (uint64_t i = 0; copied < n; ++i) {
        // A failed sector ends the read with what was copied so far, so callers must compare the
        // count returned.
        if (uint64_t(entry.lba) + i > UINT32_MAX || !ReadSector(uint32_t(entry.lba + i), sector)) break;
        const uint64_t take = std::min<uint64_t>(n - copied, kUserSectorBytes);
        std::memcpy(buf + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

// 0 stands for a missing file as well as an empty one.
uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry entry;
    return FindFile(path, entry) ? entry.size : 0;
}

}  // namespace PS1
