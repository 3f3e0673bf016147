// The DuckStation-layout pack's own state, shared by the files that build
// it (opening, tracking, copies, matching, decoding, dumping).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "replace/hd/duck_pack.h"

namespace duck_pack {

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

inline bool overlaps(const Rect& a, const Rect& b) {
    return a.w && a.h && b.w && b.h && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}
inline Rect intersect(const Rect& a, const Rect& b) {
    const uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}
Rect united(const Rect& a, const Rect& b);

struct PaletteRecord {
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    uint16_t palette[256] = {};
    uint64_t palette_hash = 0;
    uint16_t palette_count = 0;
    uint16_t palette_x = 0, palette_y = 0;
    uint8_t mode = 0;
    uint8_t semi_transparent = 0;
};

struct Source {
    Rect rect;
    uint64_t hash = 0;
    std::vector<uint16_t> snapshot;
    std::vector<PaletteRecord> palette_records;
    DuckTexturePack* owner = nullptr;
    uint8_t page = 0;
    bool sampled = false;
    bool dump_pending = false;
};
using SourceRef = std::shared_ptr<Source>;

struct Upload {
    SourceRef source;
    Rect rect;
    uint32_t splits = 0;
};

struct PageSource {
    SourceRef source;
    uint8_t mode = 0;
    uint16_t palette_x = 0, palette_y = 0;
};

struct CopyWrite {
    Rect source_rect, upload_rect;
    uint32_t splits = 0;
};

struct RectHash {
    Rect rect;
    uint64_t hash = 0;
    uint64_t vram = 0;
};

struct MatchCache {
    HdTextureDrawQuery query{};
    int32_t semi = 0;
    int32_t result = 0;
    std::vector<DuckTextureMatch> parts;
};

struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct Image {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};
using ImageRef = std::shared_ptr<Image>;

struct Dump {
    std::string path;
    ImageRef image;
};

struct Decode {
    int32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    uint32_t original_w = 0, original_h = 0;  // the texture it replaces, in texels
    ImageRef image;
    uint64_t last_use = 0;
    bool preloaded = false;
};

struct Worker {
    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_map<uint64_t, Decode> decodes;
    std::deque<uint64_t> decode_queue;
    std::deque<Dump> dump_queue;
    std::thread thread;
    bool started = false;
    uint64_t decode_budget = 67108864;
    uint64_t decoded_bytes = 0;
    uint64_t queued_dump_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    uint64_t pinned = 0;
    bool stop = false;
    bool busy = false;
    std::string error;
    // The entries whose image was named for a size off the original's
    // whole multiples (once each, however often it is decoded again).
    std::unordered_set<uint64_t> odd_sizes_named;
};

// Names an image whose size is not one whole multiple of the texture it
// replaces (it is drawn stretched over it), once per entry; under the
// worker's mutex.
void name_odd_size_locked(Worker& w, uint64_t entry, const std::string& path, uint32_t original_w,
                          uint32_t original_h, const Image& image);

struct PageGroup {
    uint32_t offset_x = 0, offset_y = 0, region_width = 0, region_height = 0;
    std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

struct Entry {
    DuckTextureKey key{};
    std::string path;
    bool duplicate_seen = false;
};

// Starts the worker thread (under the worker's mutex) when it is not running.
void start_worker_locked(Worker& w);
// The worker's loop: dump jobs first, then decode requests.
void worker_main(Worker* w);
// Writes one dump job; returns an error text or empty.
std::string write_dump(const Dump& job);

}  // namespace duck_pack

struct DuckTexturePack {
    std::string root;
    std::string notes;
    std::string info_message;
    std::string replacements_dir;
    std::string dumps_dir;
    std::vector<duck_pack::Entry> entries;
    std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];
    std::unordered_map<uint64_t, duck_pack::PageGroup> page_index[3];
    std::unordered_map<std::string, uint64_t> entry_by_name;
    std::vector<duck_pack::Upload> uploads;
    std::vector<duck_pack::PageSource> page_sources;
    std::deque<duck_pack::SourceRef> pending_sources;
    std::vector<duck_pack::CopyWrite> copy_writes;
    duck_pack::Rect copy_dest;
    bool copy_active = false;
    std::deque<duck_pack::RectHash> rect_hashes;
    std::deque<duck_pack::MatchCache> match_cache;
    std::shared_ptr<duck_pack::DumpHistory> dump_history = std::make_shared<duck_pack::DumpHistory>();
    DuckTexturePackConfig config;
    uint64_t snapshot_bytes = 0;
    uint64_t palette_record_count = 0;
    uint64_t dumps_queued = 0;
    uint64_t snapshot_budget = 67108864;
    uint64_t hash_cache_limit = 256;
    uint64_t revision = 1;
    std::string dump_error;
    uint64_t warnings = 0;
    uint64_t duplicates = 0;
    bool page_budget_noted = false;
    uint32_t dump_draw_calls = 0;
    std::chrono::steady_clock::time_point next_checkpoint;
    duck_pack::Worker worker;

    ~DuckTexturePack();

    void note(const std::string& text);
    void add_entry(const DuckTextureKey& key, const std::string& path);
    // Tracking internals.
    duck_pack::SourceRef capture_source(const duck_pack::Rect& r, const uint16_t* vram, uint8_t page);
    bool finalize_source(duck_pack::Source& s, bool keep);
    void retire_unused();
    void invalidate_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    int32_t record_usage(duck_pack::Source& s, const duck_pack::Rect& rel, const HdTextureDrawQuery& q,
                         int32_t semi);
};

namespace duck_pack {
// The canonical name of a key, or empty when the key is invalid.
std::string stem(const DuckTextureKey& key);
void error_text(char* buffer, size_t size, const std::string& text);
// XXH3-64 of a VRAM rectangle's words (inside VRAM), low byte first.
uint64_t hash_rect_words(const uint16_t* vram, const Rect& r);
// The same over a region of a source's snapshot (relative to the source).
uint64_t hash_snapshot_region(const Source& s, const Rect& region);
}  // namespace duck_pack
