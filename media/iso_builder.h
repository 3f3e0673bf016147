// Writes small ISO9660 volumes: an image builder for 2048-byte user
// sectors and the wrapper that turns them into raw Mode 2 Form 1 or Mode 1
// sectors. Used by the disc image tool and by the tests' fixtures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/cd_ecc.h"

namespace disc_image {

using Bytes = std::vector<uint8_t>;
constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;

inline uint8_t to_bcd(uint32_t x) { return uint8_t(x + (x / 10) * 6); }

inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[3 - i] = uint8_t(v >> (8 * i));
}
inline void put_733(uint8_t* p, uint32_t v) {  // both-endian 32-bit
    put_le32(p, v);
    put_be32(p + 4, v);
}
inline void put_723(uint8_t* p, uint16_t v) {  // both-endian 16-bit
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Builds an ISO9660 volume of 2048-byte sectors: system area, primary volume
// descriptor at 16, terminator at 17, the L and M path tables from 18, root
// directory, one level of subdirectories and the files. Paths are
// "NAME.EXT" or "DIR/NAME.EXT"; names are stored as given with ";1"
// appended to files. Subdirectories are ordered by name, in the root and in
// the path tables alike (directory number 1 is the root, then the
// subdirectories in that order, as ECMA-119 numbers them).
class IsoBuilder {
public:
    explicit IsoBuilder(std::string volume_id = "FIXTURE") : volume_id_(std::move(volume_id)) {}

    IsoBuilder& add_file(const std::string& path, Bytes data) {
        files_.push_back({path, std::move(data)});
        return *this;
    }
    // Extra zero sectors after the last file (room for tests to poke into).
    IsoBuilder& pad_sectors(uint32_t n) {
        pad_ = n;
        return *this;
    }

    Bytes build() {
        struct Rec {
            std::string id;
            uint32_t lba = 0, size = 0;
            bool dir = false;
        };
        std::map<std::string, std::vector<size_t>> dirs;  // "" = root; values index files_
        std::vector<std::string> dir_order;
        for (size_t i = 0; i < files_.size(); ++i) {
            std::string d;
            size_t slash = files_[i].path.find('/');
            if (slash != std::string::npos) d = files_[i].path.substr(0, slash);
            if (!d.empty() && !dirs.count(d)) dir_order.push_back(d);
            dirs[d].push_back(i);
        }
        std::sort(dir_order.begin(), dir_order.end());
        // Directory sizes depend only on the names, so lay out first.
        auto dir_bytes = [](const std::vector<std::string>& ids) {
            uint32_t used = 0, sectors = 1;
            auto add = [&](size_t id_len) {
                uint32_t len = uint32_t(33 + id_len + ((id_len % 2 == 0) ? 1 : 0));
                if (used + len > kUser) {
                    ++sectors;
                    used = 0;
                }
                used += len;
            };
            add(1);
            add(1);
            for (const std::string& s : ids) add(s.size());
            return sectors;
        };
        auto ids_of = [&](const std::string& d) {
            std::vector<std::string> ids;
            if (d.empty())
                for (const std::string& sub : dir_order) ids.push_back(sub);
            for (size_t i : dirs[d]) ids.push_back(leaf(files_[i].path) + ";1");
            return ids;
        };
        // The path tables: one record per directory, 8 bytes and the name
        // padded to an even length; the root's name is the byte 00h.
        auto pt_record_bytes = [](size_t id_len) { return uint32_t(8 + id_len + (id_len % 2)); };
        uint32_t pt_bytes = pt_record_bytes(1);
        for (const std::string& d : dir_order) pt_bytes += pt_record_bytes(d.size());
        const uint32_t pt_sectors = uint32_t((pt_bytes + kUser - 1) / kUser);
        const uint32_t l_table_lba = 18, m_table_lba = 18 + pt_sectors;
        uint32_t next = m_table_lba + pt_sectors;
        root_lba_ = next;
        uint32_t root_sectors = dir_bytes(ids_of(""));
        next += root_sectors;
        std::map<std::string, std::pair<uint32_t, uint32_t>> dir_pos;
        for (const std::string& d : dir_order) {
            uint32_t s = dir_bytes(ids_of(d));
            dir_pos[d] = {next, s};
            next += s;
        }
        std::vector<uint32_t> file_lba(files_.size());
        for (size_t i = 0; i < files_.size(); ++i) {
            file_lba[i] = next;
            next += uint32_t((files_[i].data.size() + kUser - 1) / kUser);
        }
        const uint32_t total = next + pad_;
        Bytes img(size_t(total) * kUser, 0);

        auto write_dir = [&](const std::string& d, uint32_t lba, uint32_t sectors, uint32_t parent_lba,
                             uint32_t parent_sectors) {
            std::vector<Rec> recs;
            recs.push_back({std::string(1, '\0'), lba, sectors * uint32_t(kUser), true});
            recs.push_back({std::string(1, '\1'), parent_lba, parent_sectors * uint32_t(kUser), true});
            if (d.empty())
                for (const std::string& sub : dir_order)
                    recs.push_back({sub, dir_pos[sub].first, dir_pos[sub].second * uint32_t(kUser), true});
            for (size_t i : dirs[d])
                recs.push_back({leaf(files_[i].path) + ";1", file_lba[i], uint32_t(files_[i].data.size()), false});
            uint32_t sec = 0, used = 0;
            for (const Rec& r : recs) {
                uint32_t len = uint32_t(33 + r.id.size() + ((r.id.size() % 2 == 0) ? 1 : 0));
                if (used + len > kUser) {
                    ++sec;
                    used = 0;
                }
                uint8_t* p = &img[(size_t(lba) + sec) * kUser + used];
                write_record(p, len, r.id, r.lba, r.size, r.dir);
                used += len;
            }
        };
        write_dir("", root_lba_, root_sectors, root_lba_, root_sectors);
        for (const std::string& d : dir_order) write_dir(d, dir_pos[d].first, dir_pos[d].second, root_lba_, root_sectors);
        for (size_t i = 0; i < files_.size(); ++i)
            if (!files_[i].data.empty())
                std::memcpy(&img[size_t(file_lba[i]) * kUser], files_[i].data.data(), files_[i].data.size());

        auto write_path_table = [&](uint32_t lba, bool big_endian) {
            uint8_t* p = &img[size_t(lba) * kUser];
            auto put = [&](const std::string& id, uint32_t extent) {
                p[0] = uint8_t(id.size());
                p[1] = 0;
                if (big_endian) put_be32(p + 2, extent);
                else put_le32(p + 2, extent);
                // Every directory's parent is the root, directory number 1.
                p[big_endian ? 7 : 6] = 1;
                std::memcpy(p + 8, id.data(), id.size());
                p += pt_record_bytes(id.size());
            };
            put(std::string(1, '\0'), root_lba_);
            for (const std::string& d : dir_order) put(d, dir_pos[d].first);
        };
        write_path_table(l_table_lba, false);
        write_path_table(m_table_lba, true);

        uint8_t* pvd = &img[16 * kUser];
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        std::memset(pvd + 8, ' ', 32);
        std::memcpy(pvd + 8, "PLAYSTATION", 11);
        std::memset(pvd + 40, ' ', 32);
        std::memcpy(pvd + 40, volume_id_.data(), std::min<size_t>(32, volume_id_.size()));
        put_733(pvd + 80, total);
        put_723(pvd + 120, 1);
        put_723(pvd + 124, 1);
        put_723(pvd + 128, uint16_t(kUser));
        put_733(pvd + 132, pt_bytes);
        put_le32(pvd + 140, l_table_lba);
        put_be32(pvd + 148, m_table_lba);
        write_record(pvd + 156, 34, std::string(1, '\0'), root_lba_, root_sectors * uint32_t(kUser), true);
        pvd[881] = 1;
        uint8_t* term = &img[17 * kUser];
        term[0] = 255;
        std::memcpy(term + 1, "CD001", 5);
        term[6] = 1;
        lba_of_.clear();
        lba_of_[""] = root_lba_;
        for (const std::string& d : dir_order) lba_of_[d] = dir_pos[d].first;
        for (size_t i = 0; i < files_.size(); ++i) lba_of_[files_[i].path] = file_lba[i];
        return img;
    }

    uint32_t root_lba() const { return root_lba_; }
    // Extent LBA of a file or directory path after build() ("" = root).
    uint32_t lba_of(const std::string& path) const { return lba_of_.at(path); }

    static void write_record(uint8_t* p, uint32_t len, const std::string& id, uint32_t lba, uint32_t size, bool dir) {
        std::memset(p, 0, len);
        p[0] = uint8_t(len);
        put_733(p + 2, lba);
        put_733(p + 10, size);
        p[25] = dir ? 0x02 : 0x00;
        put_723(p + 28, 1);
        p[32] = uint8_t(id.size());
        std::memcpy(p + 33, id.data(), id.size());
    }

private:
    static std::string leaf(const std::string& path) {
        size_t slash = path.find('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    struct File {
        std::string path;
        Bytes data;
    };
    std::string volume_id_;
    std::vector<File> files_;
    uint32_t pad_ = 0;
    uint32_t root_lba_ = 0;
    std::map<std::string, uint32_t> lba_of_;
};

// Wraps 2048-byte user sectors into raw sectors whose headers carry the
// address first_lba + i. Mode 2 Form 1 puts the data at byte 24 after an
// 8-byte subheader; Mode 1 puts it at byte 16. Every sector carries its EDC
// and ECC, as on a pressed disc.
inline Bytes to_raw(const Bytes& user, uint32_t first_lba, int mode = 2) {
    const size_t n = user.size() / kUser;
    Bytes raw(n * kRaw, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* s = &raw[i * kRaw];
        s[0] = 0x00;
        std::memset(s + 1, 0xFF, 10);
        s[11] = 0x00;
        const uint32_t a = first_lba + uint32_t(i) + 150;
        s[12] = to_bcd(a / 4500);
        s[13] = to_bcd((a / 75) % 60);
        s[14] = to_bcd(a % 75);
        s[15] = uint8_t(mode);
        if (mode == 2) {
            s[18] = s[22] = 0x08;  // data submode
            std::memcpy(s + 24, &user[i * kUser], kUser);
        } else {
            std::memcpy(s + 16, &user[i * kUser], kUser);
        }
        PS1::cd_sector_seal(s);
    }
    return raw;
}

}  // namespace disc_image
