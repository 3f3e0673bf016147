// What a chosen disc image is, without starting it: its table of contents,
// file system, boot serial and region, optionally its CRC-32, and whether it
// meets the disc requirements of an online match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace FennrelV4 {

struct DiscIdentity {
    bool image_opened = false;    // the CHD, or the payload file of other kinds
    bool has_iso_header = false;  // a primary volume descriptor of version 1
    std::string volume_id;        // trailing spaces and tabs removed
    std::string boot_serial;      // "ABCD-12345" or empty
    std::string region;           // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_check_requested = false;
    bool crc_matches = false;
    bool mounts_cue = false;
    bool is_chd = false;
    bool payload_fallback = false;
    bool cue_substituted = false;
    bool toc_opened = false;
    uint32_t track_count = 0;  // at least 1 once the TOC opened
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string message;  // the last explanation that applied
};

struct NetplayDiscExpect {
    bool require_full_cue = false;  // a complete cue sheet (or a CHD)
    int32_t track_count = 0;        // 0 or less: any
    bool check_leadout = false;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;    // empty: any
};

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);
std::string region_from_serial(const std::string& serial);
// The serial of the first "cdrom:" boot path in `bytes` that names one.
std::string scan_boot_serial(std::string_view bytes);

}  // namespace FennrelV4
