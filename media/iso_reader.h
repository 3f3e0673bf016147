// The disc image reader: cue sheets with raw or 2048-byte track files, single
// raw or ISO images, CHD images (media/chd/), and the ISO9660 file system of
// the data track.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/disc_layout.h"
#include "media/image_file.h"

namespace PS1 {

struct BinSegment {
    std::string path;
    ImageFile stream;
    uint32_t first_lba = 0;
    uint32_t sectors = 0;  // whole sectors in the file
    bool raw = false;      // 2352-byte sectors
};

struct BinSpan {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;       // -1: a gap no file stores, read as zeros
    uint32_t file_sector = 0;   // sector inside the file that holds first_lba
    uint32_t data_offset = 24;  // user data inside a raw sector: 16 for Mode 1, 24 for Mode 2
};

struct CHDState;

struct ISOFileEntry {
    std::string name;  // identifier as stored, cut before ';'
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

// Decides whether a stored file holds raw sectors. `declared` is the sector
// size a cue sheet gives (0 none, -1 conflicting). False: cannot be mounted.
bool stored_file_is_raw(ImageFile& stream, int64_t file_size, int32_t declared, bool* out_raw);

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();

    bool ReadSector(uint32_t lba, uint8_t* out);     // 2048 user bytes
    bool ReadRawSector(uint32_t lba, uint8_t* out);  // 2352 bytes

    bool IsOpen() const { return is_open; }
    uint32_t GetSectorCount() const { return is_open ? total_sectors : 0; }
    // The sectors the image files store (the count above without the gaps
    // a cue sheet adds).
    uint32_t StoredSectorCount() const { return is_open ? stored_sectors : 0; }
    uint32_t TrackCount() const { return uint32_t(track_list.size()); }
    uint32_t TrackStartLBA(int32_t n) const;
    uint32_t TrackPregapLBA(int32_t n) const;
    bool TrackIsAudio(int32_t n) const;
    const std::vector<CDTrack>& Tracks() const { return track_list; }
    std::string GetBinPath() const { return bin_path; }
    std::string GetVolumeID() const { return volume_id; }
    std::pair<uint32_t, uint32_t> GetRootDirectory() const { return {root_lba, root_size}; }
    std::optional<BinSpan> SpanForLBA(uint32_t lba) const;

    // Why the last Open, file-system lookup or CHD sector read failed; empty
    // after a successful Open. Open itself prints nothing; callers that
    // explain failures read this.
    const char* LastError() const { return last_error; }

    static bool FirstFileIsRaw(const std::string& path, bool* out_raw);

    // ISO9660 (iso9660.cpp).
    bool ParseVolumeDescriptor();
    static uint32_t Read733(const uint8_t* p);
    // `record` must hold at least its own length byte's worth of bytes.
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& dir);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    uint64_t ReadFile(const std::string& path, uint8_t* buf, uint64_t buf_len);
    uint32_t GetFileSize(const std::string& path);

    // Subchannel Q from the table of contents (subq.cpp).
    bool ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* valid);
    bool ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* valid);

private:
    bool OpenFiles(const std::string& path);
    bool OpenCHD(const std::string& path);
    bool ReadCHDSector(uint32_t lba, uint8_t* out, bool raw);
    bool Fail(const char* reason);
    const BinSpan* FindSpan(uint32_t lba) const;
    const CDTrack* FindTrack(int32_t n) const;

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> track_list;
    std::vector<BinSegment> segment_list;
    std::vector<BinSpan> span_list;
    uint32_t total_sectors = 0;
    std::unique_ptr<CHDState> chd;  // only while a CHD image is open
    uint32_t stored_sectors = 0;
    const char* last_error = "";
};

}  // namespace PS1
