/*
 * Presents a cue sheet, a single image or a CHD as one run of disc sectors and reads them by
 * address. Open chooses the route by file extension, builds the track list and layout, sets
 * is_open and then looks for a volume through the same ReadSector that callers use. For plain
 * files a read finds the span covering the address and turns it into a position in that span's
 * segment; CHD reads go to the CHD state instead. An Open that fails leaves the reader closed,
 * with the reason in last_error.
 */
#include "media/iso_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "media/chd/chd_image.h"
#include "media/cue_sheet.h"

namespace fs = std::filesystem;

namespace PS1 {

namespace {

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The sector size the sheet declares for file `m`: 0 none, -1 conflicting.
int32_t declared_sector_size(const FennrelV4::CueSheet& sheet, uint64_t m) {
    int32_t found = 0;
    for (const FennrelV4::CueTrackRef& t : sheet.tracks) {
        // Tracks without a declared size do not take part. Tracks of 2352 and 2048 bytes sharing
        // one file conflict, since a file is read with a single sector size.
        if (t.file_index != m || t.sector_bytes == 0) continue;
        if (found == 0) found = int32_t(t.sector_bytes);
        else if (found != int32_t(t.sector_bytes)) return -1;
    }
    return found;
}

// A raw sector starts with 12 sync bytes and a 4-byte header, giving 16; Mode 2 adds an 8-byte
// subheader, giving 24.
uint32_t raw_data_offset(const FennrelV4::CueTrackRef& t) { return t.mode1 ? 16 : 24; }

}  // namespace

// ---------------------------------------------------------------- geometry

bool stored_file_is_raw(ImageFile& stream, int64_t file_size, int32_t declared, bool* out_raw) {
    if (!out_raw || declared == -1 || declared == 2336) return false;
    // With no declared size the content decides: a raw data sector opens with the sync pattern.
    if (declared == 0) {
        uint8_t head[12];
        size_t got = stream.read_at(0, head, sizeof head);
        // Fewer than 12 bytes means a tiny file or a failed read, so the length decides instead: a
        // multiple of 2352 counts as raw.
        if (got == sizeof head) *out_raw = std::memcmp(head, kSync, sizeof kSync) == 0;
        else *out_raw = file_size > 0 && file_size % kRawSectorBytes == 0;
        return true;
    }
    *out_raw = declared == 2352;
    return true;
}

// Applies the same test as OpenFiles to the first file without mounting a disc. out_raw is written
// only on success.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* out_raw) {
    if (!out_raw) return false;
    std::string file = path;
    int32_t declared = 0;
    if (FennrelV4::path_has_extension_ci(path, ".cue")) {
        FennrelV4::CueSheet sheet = FennrelV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        file = sheet.files[0].path;
        declared = declared_sector_size(sheet, 0);
    }
    ImageFile f;
    if (!f.open(file)) return false;
    int64_t len = f.length();
    if (len < 1) return false;
    bool raw = false;
    if (!stored_file_is_raw(f, len, declared, &raw)) return false;
    *out_raw = raw;
    return true;
}

// ---------------------------------------------------------------- open/close

bool ISOReader::Fail(const char* reason) {
    // Close leaves last_error alone, so the reason set next survives. Only the pointer is kept, so
    // the text must outlive its use through LastError.
    Close();
    last_error = reason;
    return false;
}

// Constructor and destructor are defined here because the header only forward-declares CHDState,
// and unique_ptr needs the complete type to delete it.
ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
    chd.reset();
    for (BinSegment& s : segment_list) s.stream.close();
    track_list.clear();
    segment_list.clear();
    span_list.clear();
    total_sectors = 0;
    stored_sectors = 0;
    volume_id.clear();
    bin_path.clear();
    root_lba = root_size = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path) {
    // Closing first means a failed Open never leaves the previous disc mounted.
    Close();
    last_error = "";
    // With an error_code, status does not throw; a path whose status cannot be determined comes
    // back as type none.
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::none || st.type() == fs::file_type::not_found)
        return Fail("the disc image does not exist");
    if (st.type() == fs::file_type::directory) return Fail("the disc image is a folder, not a file");
    if (FennrelV4::path_has_extension_ci(path, ".chd") ? !OpenCHD(path) : !OpenFiles(path)) return false;

    // A disc without an ISO9660 volume, such as an audio disc, still opens. Its root stays 0, for
    // which ListFilesByLBA returns an empty list.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = root_size = 0;
    }
    // The volume check may have left a reason from a failed CHD read, which must not outlive a
    // successful Open.
    last_error = "";
    return true;
}

bool ISOReader::OpenFiles(const std::string& path) {
    FennrelV4::CueSheet sheet;
    std::vector<std::string> files;
    if (FennrelV4::path_has_extension_ci(path, ".cue")) {
        sheet = FennrelV4::parse_cue_sheet(path);
        if (!sheet.ok) return Fail("the cue sheet could not be read");
        if (sheet.files.empty()) return Fail("the cue sheet names no FILE");
        for (const FennrelV4::CueFileRef& f : sheet.files) {
            if (!f.binary) return Fail("the cue sheet names a non-BINARY file (WAVE/MP3), which cannot be mounted");
            files.push_back(f.path);
        }
    } else {
        files.push_back(path);
    }

    const bool sheet_files = !sheet.files.empty();
    for (size_t m = 0; m < files.size(); ++m) {
        BinSegment seg;
        seg.path = files[m];
        if (!seg.stream.open(seg.path)) {
            // Say why, so a refusal names the real fault.
            std::error_code ec;
            const fs::file_type type = fs::status(seg.path, ec).type();
            if (type == fs::file_type::not_found || type == fs::file_type::none)
                return Fail(sheet_files ? "a track file the cue sheet names does not exist"
                                        : "the disc image does not exist");
            if (type == fs::file_type::directory)
                return Fail(sheet_files ? "a track file the cue sheet names is a folder"
                                        : "the disc image is a folder, not a file");
            if (type != fs::file_type::regular && type != fs::file_type::block)
                return Fail(sheet_files ? "a track file the cue sheet names is not a regular file or a drive"
                                        : "the disc image is not a regular file or a drive");
            return Fail(sheet_files ? "a track file the cue sheet names cannot be opened"
                                    : "the disc image cannot be opened");
        }
        int64_t len = seg.stream.length();
        if (len < 1)
            return Fail(sheet_files ? "a track file the cue sheet names is empty" : "the disc image file is empty");
        // A PBP package (a PlayStation Portable EBOOT, which other tools make
        // of a disc) stores its sectors compressed in a layout of its own:
        // read as a raw image it would only look like a disc without a volume.
        char magic[4] = {};
        // The magic begins with a zero byte, so it is compared by length and not as a C string.
        if (seg.stream.read_at(0, magic, sizeof magic) == sizeof magic && std::memcmp(magic, "\0PBP", 4) == 0)
            return Fail(sheet_files ? "a track file the cue sheet names is a PBP package (a PlayStation Portable "
                                      "EBOOT), which is not read; convert it to a cue sheet with its .bin, an ISO "
                                      "image or a CHD"
                                    : "the disc image is a PBP package (a PlayStation Portable EBOOT), which is not "
                                      "read; convert it to a cue sheet with its .bin, an ISO image or a CHD");
        bool raw = false;
        if (!stored_file_is_raw(seg.stream, len, declared_sector_size(sheet, m), &raw))
            return Fail("a track file has 2336-byte or conflicting sector sizes, which cannot be mounted");
        // A trailing partial sector is dropped: 5000 bytes at 2048 per sector count as 2.
        uint64_t sectors = uint64_t(len) / (raw ? kRawSectorBytes : kUserSectorBytes);
        // Checked before the count is narrowed to 32 bits.
        if (sectors > kMaxDiscSectors) return Fail("a track file is too large for a disc");
        seg.raw = raw;
        seg.sectors = uint32_t(sectors);
        // One segment is added per file, so the index in segment_list equals the file index that
        // tracks and spans refer to.
        segment_list.push_back(std::move(seg));
    }

    // Lay the files out on the disc, in FILE order, with the sheet's pregaps
    // and postgaps as gaps that no file stores. Positions are kept in 64 bits
    // and bounded by the size a disc can have, so a hostile sheet ends in an
    // error rather than wrapped addresses or a disc of billions of sectors.
    const uint64_t kLimit = kMaxDiscSectors;
    // e is the next free disc address. In the loop below, g is the next sector of the current file
    // not yet placed, and n is that file's sector count.
    uint64_t e = 0;
    bool too_far = false;
    // The lambda cannot return from OpenFiles, so it raises too_far for the loop to act on. The
    // limit test comes before the casts to 32 bits, and empty spans are not stored.
    auto add_span = [&](uint64_t first, uint64_t count, int32_t segment, uint64_t file_sector, uint32_t offset) {
        if (count == 0) return;
        if (first + count > kLimit) {
            too_far = true;
            return;
        }
        span_list.push_back(BinSpan{uint32_t(first), uint32_t(count), segment, uint32_t(file_sector), offset});
    };
    for (size_t m = 0; m < segment_list.size(); ++m) {
        BinSegment& seg = segment_list[m];
        const uint64_t n = seg.sectors;
        if (e > kLimit) too_far = true;
        seg.first_lba = uint32_t(e);
        uint64_t g = 0;
        uint32_t prev_offset = 0;
        bool have_prev = false;
        for (size_t ti = 0; ti < sheet.tracks.size(); ++ti) {
            const FennrelV4::CueTrackRef& t = sheet.tracks[ti];
            if (t.file_index != m) continue;
            const uint32_t offset = raw_data_offset(t);
            const uint64_t s = t.has_index00 ? t.index00 : t.index01;
            // Taking the larger of g and the track's index keeps an index that runs backwards from
            // placing sectors twice; p then clamps the result to the file's end.
            const uint64_t o = std::max(g, s);
            const uint64_t p = std::min(n, o);
            // Sectors before this track's start belong to the track before it, so they take that
            // track's data offset. The first track has no predecessor and uses its own.
            if (g < p) {
                add_span(e, p - g, int32_t(m), g, have_prev ? prev_offset : offset);
                e += p - g;
            }
            // u moves past the pregap while e stays at its beginning, because e is recorded as the
            // track's pregap address.
            uint64_t u = e;
            if (t.pregap > 0) {
                add_span(e, t.pregap, -1, 0, 0);
                u = e + t.pregap;
            }
            // With 1000 sectors placed, INDEX 00 at 1000 and INDEX 01 at 1150 give start 1150 and
            // pregap 1000. A 150-sector PREGAP with INDEX 01 at 1000 gives the same addresses, but
            // its gap is not in the file.
            const uint64_t start = u + (t.index01 >= p ? t.index01 - p : 0);
            if (start > kLimit || e > kLimit) too_far = true;
            track_list.push_back(CDTrack{t.number, t.audio, uint32_t(start), uint32_t(e)});
            if (t.postgap > 0) {
                // A postgap follows the track's own sectors, so these must be placed now. They end
                // where the next track of the same file begins, or at the file's end.
                uint64_t end = n;
                for (size_t tj = ti + 1; tj < sheet.tracks.size(); ++tj) {
                    const FennrelV4::CueTrackRef& next = sheet.tracks[tj];
                    if (next.file_index != m) continue;
                    const uint64_t s2 = next.has_index00 ? next.index00 : next.index01;
                    end = std::min(n, std::max(p, s2));
                    break;
                }
                if (o < end) {
                    add_span(u, end - p, int32_t(m), p, offset);
                    u += end - p;
                }
                add_span(u, t.postgap, -1, 0, 0);
                u += t.postgap;
                // Marks the sectors as placed, so the next track does not add them again. Sectors
                // 0 to 999 with a 150-sector postgap leave g at 1000 and e at 1150.
                g = end;
            } else {
                // Without a postgap the track's sectors wait for the next track or for the tail
                // step after the loop.
                g = p;
            }
            e = u;
            prev_offset = offset;
            have_prev = true;
            if (too_far) break;
        }
        // Places what follows the last track's start. A single image has no sheet tracks, so its
        // whole file is placed here, with offset 24 if raw.
        if (g < n) {
            add_span(e, n - g, int32_t(m), g, have_prev ? prev_offset : 24);
            e += n - g;
        }
        if (too_far || e > kLimit) return Fail("the cue sheet lays the disc out beyond the 100 minutes a disc can address");
    }
    total_sectors = uint32_t(e);
    // Gaps are left out of this sum, which ListFilesByLBA uses to bound its buffer.
    uint64_t stored = 0;
    for (const BinSegment& seg : segment_list) stored += seg.sectors;
    stored_sectors = uint32_t(std::min<uint64_t>(stored, total_sectors));
    // Without tracks from a sheet, the image counts as one data track, number 1, at address 0.
    if (track_list.empty()) track_list.push_back(CDTrack{1, false, 0, 0});
    bin_path = segment_list.front().path;
    is_open = true;
    return true;
}

bool ISOReader::OpenCHD(const std::string& path) {
    // The state must exist before open_chd_image fills it; on failure, Fail drops it and the track
    // list through Close.
    chd = std::make_unique<CHDState>();
    const char* why = "";
    if (!open_chd_image(path, *chd, track_list, &why)) return Fail(why);
    if (chd->total_sectors > kMaxDiscSectors)
        return Fail("the CHD lays the disc out beyond the 100 minutes a disc can address");
    total_sectors = chd->total_sectors;
    uint64_t stored = 0;
    for (const CHDSpan& s : chd->spans)
        if (s.has_data) stored += s.count;
    stored_sectors = uint32_t(std::min<uint64_t>(stored, total_sectors));
    bin_path = path;
    is_open = true;
    return true;
}

// ---------------------------------------------------------------- reads

bool ISOReader::ReadCHDSector(uint32_t lba, uint8_t* out, bool raw) {
    // out has room for 2048 bytes on a user-data read, so the full frame lands here first. A raw
    // read goes straight to out, whose contents mean nothing if the call then returns false.
    uint8_t frame[kRawSectorBytes];
    CHDTrackMode mode = CHD_MODE1;
    if (!read_chd_raw(*chd, lba, raw ? out : frame, &mode)) {
        last_error = chd->error;
        return false;
    }
    if (raw) {
        if (chd_mode_is_raw(mode)) return true;
        // Like a 2048-byte image file: cooked tracks have no raw sectors.
        last_error = "the CHD track stores cooked sectors, which have no raw form";
        return false;
    }
    std::memcpy(out, frame + chd_user_data_offset(mode), kUserSectorBytes);
    return true;
}

const BinSpan* ISOReader::FindSpan(uint32_t lba) const {
    // The end is computed in 64 bits so it cannot wrap. A span at 1000 with count 150 covers 1000
    // to 1149; the pointer returned is valid until span_list changes.
    for (const BinSpan& s : span_list)
        if (s.first_lba <= lba && uint64_t(lba) < uint64_t(s.first_lba) + s.count) return &s;
    return nullptr;
}

// Returns a copy, which stays usable after Close. CHD images fill no spans here, so they give
// nullopt.
std::optional<BinSpan> ISOReader::SpanForLBA(uint32_t lba) const {
    const BinSpan* s = FindSpan(lba);
    if (!s) return std::nullopt;
    return *s;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!out || !is_open) return false;
    if (chd) return ReadCHDSector(lba, out, false);
    const BinSpan* span = FindSpan(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(out, 0, kUserSectorBytes);
        return true;
    }
    BinSegment& seg = segment_list[size_t(span->segment)];
    // For a span at 1150 that starts at file sector 1000, address 1160 is file sector 1010. In a
    // raw file with offset 24 that is byte 1010 * 2352 + 24 = 2375544.
    const uint64_t sector = uint64_t(lba - span->first_lba) + span->file_sector;
    const uint64_t pos = seg.raw ? sector * kRawSectorBytes + span->data_offset : sector * kUserSectorBytes;
    // A short read counts as failure, and out may then be partly written.
    return seg.stream.read_at(pos, out, kUserSectorBytes) == kUserSectorBytes;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!out || !is_open) return false;
    if (chd) return ReadCHDSector(lba, out, true);
    const BinSpan* span = FindSpan(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    BinSegment& seg = segment_list[size_t(span->segment)];
    // A 2048-byte file has no raw form to return. Gaps were answered above, so they read as zeros
    // even beside such files.
    if (!seg.raw) return false;
    const uint64_t sector = uint64_t(lba - span->first_lba) + span->file_sector;
    return seg.stream.read_at(sector * kRawSectorBytes, out, kRawSectorBytes) == kRawSectorBytes;
}

// ---------------------------------------------------------------- tracks

const CDTrack* ISOReader::FindTrack(int32_t n) const {
    // Searches by track number, not position, since a list need not start at 1. The first match
    // wins.
    for (const CDTrack& t : track_list)
        if (t.number == n) return &t;
    return nullptr;
}

// 0 is also a real address, so it does not tell a missing track from one that starts the disc.
uint32_t ISOReader::TrackStartLBA(int32_t n) const {
    const CDTrack* t = FindTrack(n);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t n) const {
    const CDTrack* t = FindTrack(n);
    return t ? t->pregap_lba : 0;
}

// An unknown track number gives false, the same answer as a data track.
bool ISOReader::TrackIsAudio(int32_t n) const {
    const CDTrack* t = FindTrack(n);
    return t && t->audio;
}

}  // namespace PS1
