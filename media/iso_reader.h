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

namespace PS1 {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;
// The sectors a two-digit minute address (up to 99:59:74) can name: no disc
// is laid out further than that.
constexpr uint32_t kMaxDiscSectors = 100 * 60 * 75;

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // where the pregap begins; start_lba without one
};

// One image file, held open for the reader's lifetime.
class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(ImageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool open(const std::string& path);  // read-only; regular files and block devices only
    void close();
    bool is_open() const { return fd_ >= 0; }
    // Bytes actually read at `offset` (short at the end of the file, 0 on error).
    size_t read_at(uint64_t offset, void* out, size_t bytes);
    // The file's length, or -1.
    int64_t length();

private:
    int fd_ = -1;
};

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

// Track modes of CHD metadata; user data lies at byte 16 for the Mode 1
// kinds and at byte 24 for all others.
enum CHDTrackMode : uint32_t {
    CHD_MODE1 = 0,
    CHD_MODE1_RAW = 1,
    CHD_MODE2 = 2,
    CHD_MODE2_FORM1 = 3,
    CHD_MODE2_FORM2 = 4,
    CHD_MODE2_FORM_MIX = 5,
    CHD_MODE2_RAW = 6,
    CHD_AUDIO = 7,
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
