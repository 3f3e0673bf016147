// The Hashes.ini-layout pack's own state, shared by the files that build it
// (opening, tracking and its saved state, matching, decoding).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "replace/hashes_pack/hd_texture_pack.h"

namespace hd_pack {

inline constexpr uint32_t kIndexPalette = 0xFFFFFFFFu;
inline constexpr uint64_t kVramWords = 0x80000;
inline constexpr uint64_t kDefaultBudget = 0x4000000;   // 64 MiB of decoded pixels
inline constexpr uint64_t kMaxImageFile = 0x4000000;    // 64 MiB per PNG file
inline constexpr uint32_t kMaxUploads = 8192;
inline constexpr uint64_t kMaxFragments = 0x40000;
inline constexpr uint64_t kMaxBlob = 0x800000;
inline constexpr size_t kMaxQueued = 32;
inline constexpr uint32_t kCells = 512;

inline uint64_t key_of(uint32_t texture, uint32_t palette) { return uint64_t(texture) << 32 | palette; }

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};
struct Fragment {
    uint32_t x = 0, y = 0, w = 0, h = 0, src_x = 0, src_y = 0;
};
struct Upload {
    uint64_t serial = 0;
    uint32_t hash = 0;
    uint16_t width = 0, height = 0;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

struct EntryRecord {
    uint32_t texture_hash = 0, palette_hash = 0;
    std::string path;
    std::string value;
    bool duplicate = false;
};

struct DecodedImage {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
};
using ImageRef = std::shared_ptr<const DecodedImage>;

struct Decode {
    int state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    ImageRef image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
    bool pinned = false;
};

struct DecodeCache {
    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_map<uint64_t, Decode> records;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t budget = kDefaultBudget;
    uint64_t cached_bytes = 0;
    uint64_t use_counter = 0;
    bool worker_started = false;
    bool stop = false;
};

}  // namespace hd_pack

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, hd_pack::EntryRecord> entries;
    std::unordered_set<uint32_t> texture_hashes;
    uint32_t identity = 1;
    uint64_t png_files = 0;
    uint64_t duplicate_keys = 0;
    uint64_t ini_entries = 0;
    uint64_t next_serial = 1;
    std::vector<hd_pack::Upload> uploads;
    std::vector<std::vector<uint64_t>> cells = std::vector<std::vector<uint64_t>>(hd_pack::kCells);
    std::unordered_map<uint64_t, hd_pack::Upload*> serial_map;
    hd_pack::Rect tracked;
    hd_pack::DecodeCache decode;

    HdTexturePack();
    ~HdTexturePack();
    HdTexturePack(const HdTexturePack&) = delete;
    HdTexturePack& operator=(const HdTexturePack&) = delete;
};

namespace hd_pack {

// Keys and names.
std::string trim(const std::string& text);
bool parse_key_text(const std::string& text, uint32_t* texture, uint32_t* palette);
bool parse_png_filename(const std::string& path, uint32_t* texture, uint32_t* palette);
// Hashes.ini text into key -> value (later lines replace earlier ones).
void parse_hashes_ini(const std::string& text, std::unordered_map<uint64_t, std::string>* values);
uint32_t identity_of(std::vector<uint64_t> keys);

// VRAM rectangles.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
Rect fragment_bounds(const std::vector<Fragment>& fragments);
Rect widen(const Rect& box, const Rect& by);
bool overlaps(const Rect& a, const Rect& b);
// The parts of f outside r (top, bottom, left, right), sources moved along.
void cut_fragment(const Fragment& f, const Rect& r, std::vector<Fragment>* out);
bool valid_fragment(const Fragment& f, uint32_t width, uint32_t height);

// The upload index.
uint32_t upload_index_cell(uint32_t column, uint32_t row);
void upload_index_add(HdTexturePack& pack, Upload& upload);
void upload_index_remove(HdTexturePack& pack, Upload& upload);
void upload_index_rebuild(HdTexturePack& pack);
void upload_index_clear(HdTexturePack& pack);
std::vector<uint64_t> upload_index_collect(const HdTexturePack& pack, const std::vector<Rect>& rects);

// The "HDT1" blob: false for any malformed one; the uploads when asked.
bool parse_tracking_state(const uint8_t* blob, size_t size, uint64_t* next_serial, std::vector<Upload>* uploads);

// Reads a whole file of 1 byte to `limit` bytes; false otherwise.
bool read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out);

}  // namespace hd_pack
