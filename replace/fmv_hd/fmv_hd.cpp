// HD movie frames: the index of each HD movie, the match of a presented
// 24-bit picture against it, and the decode cache filled by six workers.
#include "replace/fmv_hd/fmv_hd.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/checked_file.h"
#include "replace/hd/texture_image.h"

namespace {

// Applies to each file on its own: the movie list, an index or one frame's image. A larger file is
// refused.
constexpr uint64_t kMaxFileBytes = uint64_t(64) << 20;
constexpr uint64_t kMaxIndexData = uint64_t(64) << 20;
// Bounds the decoded pixels held by the slots together, and is also the limit given to each probe
// and decode. A 1920x1080 frame takes 8294400 bytes, so all 32 slots fit; at 3840x2160 (33177600
// bytes) only 8 do. The delivered copy is not counted.
constexpr uint64_t kDecodeBudget = uint64_t(256) << 20;
constexpr size_t kMaxMovies = 16;
constexpr int kSlots = 32;
constexpr int kWorkers = 6;
// Kept below kSlots: a lookup asks for up to 28 frames from the current one on, which leaves four
// slots for frames just behind it that can still be shown.
constexpr int kAhead = 28;
constexpr uint32_t kMaxSide = 8192;
constexpr uint64_t kCyclesPerSecond = 33868800;

// A slot goes from kQueued (slot_for) to kDecoding (a worker) and ends as kReady or kFailed.
// fmv_hd_frame_state returns these numbers as they stand, so their order is visible outside.
enum SlotState : int { kEmpty, kQueued, kDecoding, kReady, kFailed };

// The header stays as raw bytes and is read by offset. A version-2 header ends at byte 56, so
// fields 56 and 60 mean something only when v3 is set.
struct Movie {
    std::string path;
    uint8_t header[64] = {};
    // One brightness byte per grid cell, row by row, frame after frame: frame f starts at f *
    // cells().
    std::vector<uint8_t> signatures;
    // One disc sector per source frame, strictly rising, filled for version 3 only. Frame f is the
    // current one from its own stamp up to the sector before the next frame's stamp.
    std::vector<uint32_t> stamps;
    // The vertical shift, in lines of the reference picture, that matched last; the next search
    // starts from it.
    int32_t dy = 0;
    bool v3 = false;

    uint32_t field(int offset) const {
        return uint32_t(header[offset]) | uint32_t(header[offset + 1]) << 8 | uint32_t(header[offset + 2]) << 16 |
               uint32_t(header[offset + 3]) << 24;
    }
    uint32_t frames() const { return field(8); }
    uint32_t columns() const { return field(12); }
    uint32_t rows() const { return field(16); }
    uint32_t per_source() const { return field(20); }
    uint32_t cells() const { return columns() * rows(); }
};

struct Slot {
    int32_t movie = -1, frame = -1;
    SlotState state = kEmpty;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    uint64_t used = 0;
    // What this slot holds of budget_used. It is set only together with kReady, so evicting a
    // failed slot gives back 0.
    uint64_t bytes = 0;
};

// Two locks split the state: track_mu covers matching, mu covers slots, budget and copy. Where
// both are held, track_mu is taken first; workers take mu alone. Workers read the movies' paths
// without a lock, which holds because the list is filled before they start and cleared only after
// they are joined.
struct Module {
    // Tracking (the presenting thread) and loading.
    std::mutex track_mu;
    std::string base_folder;
    bool init = false, enabled = false;
    std::vector<Movie> movies;
    int32_t cur_movie = -1, cur_src = -1;
    // Names the frame now in `copy`; -1 makes the next delivery copy again under a new serial.
    int32_t last_movie = -1, last_frame = -1;  // the slot delivered last
    // The guest time at which the current source frame was first matched; the HD frame within it
    // is counted from here.
    uint64_t match_cycle = 0;
    bool have_query = false;
    FmvHdQuery last_query{};
    int32_t last_w = 0, last_h = 0;
    uint32_t last_best_dist = 0xFFFFFFFFu;
    int32_t last_best_frame = -1;
    // Slots, budget and copy buffer (shared with the workers).
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    Slot slots[kSlots];
    uint64_t budget_used = 0;
    uint64_t use_clock = 0;
    // Callers get a pointer into this buffer and not into a slot, so a slot can be evicted while
    // its picture is still on show.
    std::vector<uint8_t> copy;
    uint32_t copy_w = 0, copy_h = 0;
    // Goes up with each new copy and is not reset by a shutdown, so a caller can tell a changed
    // picture by comparing it.
    uint64_t serial = 0;
    bool last_delivered = false;  // the last lookup handed out the copy
    std::vector<std::thread> workers;
    // Counters that survive a shutdown.
    std::atomic<uint64_t> queries{0}, misses{0}, delivered{0};
    uint64_t slot_uses = 0, copies = 0;

    // The process ends (std::exit from any road): workers still running
    // are stopped and joined here, never left to std::thread's destructor,
    // which would end the process with std::terminate.
    ~Module();
};

void stop_workers(Module& m);

Module::~Module() { stop_workers(*this); }

Module& M() {
    static Module m;
    return m;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A regular file's bytes, at most `limit`, opened without waiting (a FIFO
// in its place never holds a worker or the first lookup up); the outcome
// says why anything else (a folder, a device, a missing or larger file) was
// not read.
psx_file::Outcome read_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path, limit, text);
    out->assign(text.begin(), text.end());
    return got;
}

// One movie's index; `data_left` is what may still be loaded of the 64 MiB.
// `why` says what kept an index out.
bool load_movie(const std::string& path, uint64_t* data_left, Movie* m, std::string* why) {
    std::vector<uint8_t> f;
    if (const psx_file::Outcome got = read_file(path + "/index.bin", kMaxFileBytes, &f); !got.ok()) {
        *why = got.reason();
        return false;
    }
    auto refuse = [why](const char* reason) {
        *why = reason;
        return false;
    };
    // 56 bytes is the shorter, version-2 header; the test also covers the eight bytes compared
    // below. Version 3 is checked again for its 64.
    if (f.size() < 56) return refuse("it is shorter than its header");
    const char* legacy = std::getenv("PSX_FMV_HD_LEGACY");
    if (std::memcmp(f.data(), "FMVHD003", 8) == 0) m->v3 = true;
    else if (std::memcmp(f.data(), "FMVHD002", 8) == 0 && legacy && std::strcmp(legacy, "1") == 0) m->v3 = false;
    else if (std::memcmp(f.data(), "FMVHD002", 8) == 0)
        return refuse("a version-2 index; PSX_FMV_HD_LEGACY=1 loads it");
    else return refuse("it does not start with FMVHD003");
    const size_t head = m->v3 ? 64 : 56;
    if (f.size() < head) return refuse("it is shorter than its header");
    std::memcpy(m->header, f.data(), head);
    // Widened to 64 bits so that the products below cannot wrap. The bound on n * r keeps every HD
    // frame number within int32_t, the type the slots use.
    const uint64_t n = m->frames(), cols = m->columns(), rows = m->rows(), r = m->per_source();
    if (n < 1 || cols < 1 || cols > 64 || rows < 1 || rows > 64 || r < 1 || r > 0x3FFFFFFFu ||
        n * r > 0x7FFFFFDFull)
        return refuse("its frame count, grid or HD frames per source frame are out of range");
    for (int off : {32, 36, 40, 44})
        if (m->field(off) > kMaxSide) return refuse("a crop or reference side is above 8192");
    // -1 stands for a centred crop; other negative positions are refused.
    for (int off : {48, 52}) {
        const int32_t v = int32_t(m->field(off));
        if (v < -1 || v > int32_t(kMaxSide)) return refuse("a crop position is out of range");
    }
    if (m->v3) {
        const int32_t first = int32_t(m->field(56)), last = int32_t(m->field(60));
        if (first < 0 || last < first) return refuse("its sector range is out of order");
    }
    // For example 1000 frames on a 16x12 grid take 192000 signature bytes, and in version 3
    // another 4000 for the stamps.
    const uint64_t sig_bytes = n * rows * cols, stamp_bytes = m->v3 ? n * 4 : 0;
    if (f.size() < head + sig_bytes + stamp_bytes) return refuse("it is shorter than its signatures and stamps");
    if (sig_bytes + stamp_bytes > *data_left) return refuse("the indexes listed before it take the 64 MiB");
    m->signatures.assign(f.begin() + long(head), f.begin() + long(head + sig_bytes));
    if (m->v3) {
        m->stamps.resize(size_t(n));
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t v = le32(f.data() + head + sig_bytes + 4 * i);
            // Strictly rising stamps give every frame at least one sector of its own; the upper
            // bound keeps them positive as signed numbers.
            if (v > 0x40000000u || (i > 0 && v <= m->stamps[size_t(i - 1)]))
                return refuse("its sector stamps do not rise or pass 0x40000000");
            m->stamps[size_t(i)] = v;
        }
    }
    *data_left -= sig_bytes + stamp_bytes;
    m->path = path;
    return true;
}

void worker_loop(Module* mod);

// Stops and joins the workers and frees the decoded frames (mu not held).
void stop_workers(Module& m) {
    {
        // Set under mu so that a worker between its test of `stop` and its wait cannot miss the
        // wake-up. mu is released before the joins, since a worker needs it to finish.
        std::lock_guard<std::mutex> lock(m.mu);
        m.stop = true;
    }
    m.cv.notify_all();
    for (std::thread& t : m.workers)
        if (t.joinable()) t.join();
    m.workers.clear();
    std::lock_guard<std::mutex> lock(m.mu);
    for (Slot& s : m.slots) s = Slot{};
    m.budget_used = 0;
    m.copy.clear();
    m.copy.shrink_to_fit();
    m.copy_w = m.copy_h = 0;
    m.last_delivered = false;
    // Cleared again so that workers started by a later start_up do not leave at once.
    m.stop = false;
}

// The first lookup: the folder, its list and movies, then the workers.
void start_up(Module& m) {
    // Set before anything can fail: a missing folder or list is then not looked for again at each
    // lookup, until a shutdown clears the flag.
    m.init = true;
    std::string folder;
    const char* env = std::getenv("PSX_FMV_HD_DIR");
    // An empty variable counts as unset, and "0" turns HD movies off.
    if (env && *env) {
        if (std::strcmp(env, "0") == 0) return;
        folder = env;
    } else {
        // No separator is added, so the base folder has to end with one: "/data/" gives
        // "/data/fmv_hd".
        folder = m.base_folder + "fmv_hd";
    }
    if (folder.size() > 1023) return;
    // The folder is read once a run: a list or an index that cannot be used
    // is named here, with why, and the game's own pictures stand for it.
    std::vector<uint8_t> list;
    const std::string list_path = folder + "/liste.txt";
    if (const psx_file::Outcome got = read_file(list_path, kMaxFileBytes, &list); !got.ok()) {
        // No list at all is the ordinary case of a player without HD movies and stays silent;
        // other refusals are reported.
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "fennrel: HD movie list %s is not read (%s); no HD movie frames\n",
                         list_path.c_str(), got.reason().c_str());
        return;
    }
    if (list.empty()) return;
    uint64_t data_left = kMaxIndexData;
    size_t pos = 0;
    while (pos < list.size() && m.movies.size() < kMaxMovies) {
        // A CR LF pair ends two lines, the second of them empty and skipped below.
        size_t end = pos;
        while (end < list.size() && list[end] != '\r' && list[end] != '\n') ++end;
        const std::string name(reinterpret_cast<const char*>(list.data() + pos), end - pos);
        pos = end + 1;
        // Each line must name one folder directly inside the movie folder, so separators, drive
        // colons and dot names are passed over, as are lines starting with '#'.
        if (name.empty() || name[0] == '#' || name.find_first_of("/\\:") != std::string::npos || name == "." ||
            name == ".." || name.find('\0') != std::string::npos)
            continue;
        const std::string path = folder + "/" + name;
        if (path.size() >= 1024) continue;
        Movie movie;
        std::string why;
        // A refused index uses up neither data_left nor one of the kMaxMovies places.
        if (load_movie(path, &data_left, &movie, &why))
            m.movies.push_back(std::move(movie));
        else
            std::fprintf(stderr, "fennrel: HD movie index %s/index.bin is not used (%s)\n", path.c_str(), why.c_str());
    }
    if (m.movies.empty()) return;
    // Starting a thread can throw. Those already running are joined before the movies they read
    // are cleared, and `enabled` stays false.
    try {
        for (int i = 0; i < kWorkers; ++i) m.workers.emplace_back(worker_loop, &m);
    } catch (const std::exception&) {
        stop_workers(m);
        m.movies.clear();
        return;
    }
    m.enabled = true;
}

// The slot holding (movie, frame), or with `create` a slot taken for it
// (the least recently used one that is not being decoded). mu held.
Slot* slot_for(Module& m, int32_t movie, int32_t frame, bool create) {
    // A failed slot is found here too, so a frame that could not be decoded is not queued again
    // until its slot has been evicted.
    for (Slot& s : m.slots)
        if (s.movie == movie && s.frame == frame && s.state != kEmpty) {
            s.used = ++m.use_clock;
            return &s;
        }
    if (!create) return nullptr;
    Slot* victim = nullptr;
    for (Slot& s : m.slots) {
        // Queued and decoding slots are owed to a worker and stay. When all 32 are in that state
        // the result is null, and a later lookup asks again.
        if (s.state == kQueued || s.state == kDecoding) continue;
        // A slot never filled has `used` 0 while use_clock hands out numbers from 1, so empty
        // slots go first.
        if (!victim || s.used < victim->used) victim = &s;
    }
    if (!victim) return nullptr;
    m.budget_used -= victim->bytes;
    *victim = Slot{};
    victim->movie = movie;
    victim->frame = frame;
    victim->state = kQueued;
    victim->used = ++m.use_clock;
    ++m.slot_uses;
    m.cv.notify_one();
    return victim;
}

void worker_loop(Module* mod) {
    Module& m = *mod;
    pthread_setname_np(pthread_self(), "psx-fmv-hd");
    for (;;) {
        int index = -1;
        int32_t movie = -1, frame = -1;
        {
            std::unique_lock<std::mutex> lock(m.mu);
            for (;;) {
                if (m.stop) return;
                // Takes the queued slot with the lowest index, which need not be the oldest
                // request.
                for (int i = 0; i < kSlots && index < 0; ++i)
                    if (m.slots[i].state == kQueued) index = i;
                if (index >= 0) break;
                m.cv.wait(lock);
            }
            Slot& s = m.slots[index];
            // From here slot_for does not evict the slot and no other worker picks it, so the file
            // can be read and decoded without mu.
            s.state = kDecoding;
            movie = s.movie;
            frame = s.frame;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/frames/%06d", frame);
        const std::string base = m.movies[size_t(movie)].path + name;
        std::vector<uint8_t> file;
        // The .png is tried only when the .jpg cannot be read; a .jpg that is read but does not
        // decode makes the frame fail.
        bool ok =
            read_file(base + ".jpg", kMaxFileBytes, &file).ok() || read_file(base + ".png", kMaxFileBytes, &file).ok();
        TextureImageProbe probe{};
        std::string error;
        ok = ok && texture_image_probe(file.data(), file.size(), kDecodeBudget, &probe, &error) && probe.width >= 1 &&
             probe.height >= 1 && probe.width <= kMaxSide && probe.height <= kMaxSide;
        const uint64_t need = ok ? uint64_t(probe.width) * probe.height * 4 : 0;
        {
            std::lock_guard<std::mutex> lock(m.mu);
            // A frame that does not fit the budget is marked failed instead of waiting for room.
            if (!ok || m.stop || m.budget_used + need > kDecodeBudget) {
                Slot& s = m.slots[index];
                if (s.movie == movie && s.frame == frame && s.state == kDecoding) s.state = kFailed;
                continue;
            }
            // Reserved before decoding, so that workers decoding at the same time cannot pass the
            // budget together.
            m.budget_used += need;
        }
        DecodedTextureImage image;
        // The reservation was worked out from the probed size, so a decode of another size is
        // refused.
        ok = texture_image_decode(file.data(), file.size(), kDecodeBudget, &image, &error) &&
             image.width == probe.width && image.height == probe.height;
        std::lock_guard<std::mutex> lock(m.mu);
        Slot& s = m.slots[index];
        if (s.movie == movie && s.frame == frame && s.state == kDecoding) {
            if (ok) {
                s.pixels = std::move(image.pixels);
                s.width = image.width;
                s.height = image.height;
                // The reservation now belongs to the slot and comes back on eviction; the
                // `continue` below skips the release at the loop's end.
                s.bytes = need;
                s.state = kReady;
                continue;
            }
            s.state = kFailed;
        }
        m.budget_used -= need;  // dropped or failed: the reservation goes back
    }
}

// The next lookup then searches all movies. Decoded slots and each movie's dy are kept.
void forget_match(Module& m) {
    m.cur_movie = m.cur_src = -1;
    m.last_movie = m.last_frame = -1;
    m.match_cycle = 0;
}

}  // namespace

namespace FennrelV4 {

// Scales the crop from the reference picture to this one, cuts it into the grid and averages the
// brightness of each cell. `w` is the row pitch and `g` the visible width. False means that
// nothing can be compared, and `sig` is then left as it was.
bool fmv_hd_signature(const uint32_t* pixels, int32_t w, int32_t h, int32_t g, const uint8_t header[64],
                      int32_t shift, std::vector<uint8_t>* sig) {
    const int64_t cols = le32(header + 12), rows = le32(header + 16);
    const int64_t crop_w = le32(header + 32), crop_h = le32(header + 36);
    // A reference side of 0 stands for the presented picture's own size.
    const int64_t ref_w = le32(header + 40) ? le32(header + 40) : g, ref_h = le32(header + 44) ? le32(header + 44) : h;
    const int64_t crop_x = int32_t(le32(header + 48)), crop_y = int32_t(le32(header + 52));
    if (cols < 1 || rows < 1 || ref_w < 1 || ref_h < 1 || g < 1 || h < 1 || g > w) return false;
    // With g 320, a reference width of 640 and a crop width of 600, K is 300, and a centred crop
    // starts at X = 10. A crop that is zero or not smaller than the picture becomes the full side.
    int64_t K = g * crop_w / ref_w, Mh = int64_t(h) * crop_h / ref_h;
    if (!(K > 0 && K < g)) K = g;
    if (!(Mh > 0 && Mh < h)) Mh = h;
    int64_t X = crop_x == -1 ? (g - K) / 2 : g * crop_x / ref_w;
    if (X + K > g) X = g - K;
    // The shift is applied in reference lines before scaling. With h and ref_h 240, a centred crop
    // of 208 lines and a shift of -8, Y is 16 - 8 = 8. A shift that pushes the crop off the
    // picture is refused below.
    const int64_t Y = int64_t(h) * ((crop_y == -1 ? (ref_h - crop_h) / 2 : crop_y) + shift) / ref_h;
    if (Y < 0 || Y + Mh > h) return false;
    sig->assign(size_t(cols * rows), 0);
    for (int64_t j = 0; j < rows; ++j) {
        // Each cell ends where the next begins, so rounding leaves no gap: 100 lines in 16 rows
        // give 0-6, 6-12 and so on to 93-100.
        const int64_t y0 = Y + j * Mh / rows, y1 = Y + (j + 1) * Mh / rows;
        for (int64_t k = 0; k < cols; ++k) {
            const int64_t x0 = X + k * K / cols;
            // Keeps a cell at least one pixel wide when the crop has fewer pixels than columns.
            const int64_t x1 = std::max(X + (k + 1) * K / cols, x0 + 1);
            uint64_t sum = 0, count = 0;
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = x0; x < x1 && x < w; ++x) {
                    const uint32_t p = pixels[size_t(y) * size_t(w) + size_t(x)];
                    // The weights add up to 256, so white stays 255 after the shift and the cell's
                    // mean fits a byte.
                    sum += (77u * ((p >> 16) & 0xFF) + 150u * ((p >> 8) & 0xFF) + 29u * (p & 0xFF)) >> 8;
                    ++count;
                }
            (*sig)[size_t(j * cols + k)] = count ? uint8_t(sum / count) : 0;
        }
    }
    return true;
}

// Returns a SlotState number, 0 also when no slot holds the frame. It does not mark the slot as
// used.
int fmv_hd_frame_state(int32_t movie, int32_t frame) {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    for (const Slot& s : m.slots)
        if (s.movie == movie && s.frame == frame) return int(s.state);
    return 0;
}

}  // namespace FennrelV4

extern "C" {

void gpu_fmv_hd_set_base_folder(const char* folder) {
    Module& m = M();
    std::lock_guard<std::mutex> lock(m.track_mu);
    // Read only by start_up, so a change after the first lookup waits for a shutdown.
    m.base_folder = folder ? folder : "";
}

int gpu_fmv_hd_lookup(const uint32_t* pixels, int32_t w, int32_t h, int32_t display_width, const FmvHdQuery* q,
                      FmvHdFrame* result) {
    Module& m = M();
    std::lock_guard<std::mutex> track(m.track_mu);
    if (!m.init) start_up(m);
    if (!m.enabled || !pixels || !result || !q || w < 1 || w > 16384 || h < 1 || h > 16384) return 0;
    // A new epoch or stream, or a clock or frame count that went back, breaks the tracked
    // position. This also keeps match_cycle at or below guest_cycle, which the unsigned
    // subtraction further down needs.
    if (m.have_query && (q->epoch != m.last_query.epoch || q->stream_generation != m.last_query.stream_generation ||
                         q->guest_cycle < m.last_query.guest_cycle || q->frame_count < m.last_query.frame_count))
        forget_match(m);
    const bool decoded_anew = m.have_query && q->decode_serial != m.last_query.decode_serial;
    m.last_query = *q;
    m.have_query = true;
    m.last_delivered = false;
    ++m.queries;
    m.last_w = w, m.last_h = h;
    m.last_best_dist = 0xFFFFFFFFu;
    m.last_best_frame = -1;
    const int32_t g = (display_width > 0 && display_width < w) ? display_width : w;

    // A movie the game shows without a disc read stream (frames it holds in
    // memory, a program without a disc): there are no sectors to place it
    // by, so an index's sector range and stamps are not looked at and its
    // signatures alone decide.
    const bool streamed = q->stream_lba >= 0;
    int32_t match_movie = -1, match_frame = -1, match_dy = 0;
    uint32_t match_dist = 0xFFFFFFFFu;
    std::vector<uint8_t> sig;
    // One pass over `movie_list`: frames [lo, hi] (clipped per movie), the
    // shifts to try and the acceptance threshold.
    auto pass = [&](bool tracking) {
        // Tracking accepts a looser match because the movie and the neighbourhood are already
        // known; a search through everything must be closer.
        const uint32_t threshold = tracking ? 14 : 9;
        for (size_t mi = 0; mi < m.movies.size(); ++mi) {
            Movie& mv = m.movies[mi];
            if (tracking && int32_t(mi) != m.cur_movie) continue;
            if (mv.v3 && streamed && (q->stream_lba < int32_t(mv.field(56)) || q->stream_lba > int32_t(mv.field(60))))
                continue;
            const int32_t n = int32_t(mv.frames());
            // With cur_src 100, tracking looks at frames 97 to 116.
            const int32_t lo = tracking ? std::max(m.cur_src - 3, 0) : 0;
            const int32_t hi = tracking ? std::min(m.cur_src + 16, n - 1) : n - 1;
            static const int32_t kShifts[] = {0, -8, 8, -16, 16, -4, 4};
            const int shifts = tracking ? 1 : 7;
            uint32_t best = 0xFFFFFFFFu;
            int32_t best_frame = -1, best_dy = mv.dy;
            for (int si = 0; si < shifts; ++si) {
                // If the last good shift gives nothing near, or no frame could be compared, the
                // other shifts are not tried. A distance of 4 or less ends the search as good
                // enough.
                if (si > 0 && best > 27) break;
                if (best <= 4) break;
                const int32_t dy = mv.dy + kShifts[si];
                if (!FennrelV4::fmv_hd_signature(pixels, w, h, g, mv.header, dy, &sig)) continue;
                const uint32_t cells = mv.cells();
                for (int32_t f = lo; f <= hi; ++f) {
                    if (mv.v3 && streamed) {
                        // With stamps 1000, 1010 and 1020 and delivered_lba 1012, only the second
                        // frame is compared. The last frame has no upper end.
                        if (int64_t(mv.stamps[size_t(f)]) > q->delivered_lba) continue;
                        if (f + 1 < n && int64_t(mv.stamps[size_t(f + 1)]) <= q->delivered_lba) continue;
                    }
                    const uint8_t* ref = mv.signatures.data() + size_t(f) * cells;
                    uint64_t sum = 0;
                    for (uint32_t c = 0; c < cells; ++c) sum += uint32_t(std::abs(int(sig[c]) - int(ref[c])));
                    // The mean difference per cell, rounded down: 1900 over 192 cells gives 9 and
                    // passes the full search, 1920 gives 10 and does not.
                    const uint32_t d = uint32_t(sum / cells);
                    // Equal distances keep the earlier shift and frame, and among movies the one
                    // listed first.
                    if (d < best) best = d, best_frame = f, best_dy = dy;
                    // Recorded even when no match is accepted; gpu_fmv_hd_debug_json shows it.
                    if (d < m.last_best_dist) m.last_best_dist = d, m.last_best_frame = f;
                }
            }
            if (best_frame >= 0 && best <= threshold && best < match_dist) {
                match_movie = int32_t(mi), match_frame = best_frame, match_dist = best, match_dy = best_dy;
            }
        }
    };
    if (m.cur_movie >= 0 && m.cur_src >= 0) pass(true);
    if (match_movie < 0) pass(false);
    if (match_movie < 0) {
        ++m.misses;
        forget_match(m);
        return 0;
    }
    Movie& mv = m.movies[size_t(match_movie)];
    mv.dy = match_dy;
    // The same source frame presented again keeps its start time, so the HD frames within it
    // advance. A new decode restarts the count even when the picture matches the same frame.
    if (match_movie != m.cur_movie || match_frame != m.cur_src || decoded_anew) {
        m.cur_movie = match_movie, m.cur_src = match_frame;
        m.match_cycle = q->guest_cycle;
        m.last_movie = m.last_frame = -1;
    }
    const uint64_t r = mv.per_source(), num = mv.field(24), den = std::max<uint32_t>(mv.field(28), 1);
    uint64_t sub = 0;
    if (r > 1 && num != 0) {
        // At 15 source frames a second (num 15, den 1) and r 4, 1200000 elapsed cycles give
        // 1200000 * 60 / 33868800 = 2. The result stops at r - 1, and 128 bits keep the product
        // from wrapping.
        const unsigned __int128 elapsed = q->guest_cycle - m.match_cycle;
        const unsigned __int128 s = elapsed * num * r / (unsigned __int128)(kCyclesPerSecond * den);
        sub = s > r - 1 ? r - 1 : uint64_t(s);
    }
    const int64_t total = int64_t(mv.frames()) * int64_t(r);
    const int64_t hd = int64_t(match_frame) * int64_t(r) + int64_t(sub);

    std::lock_guard<std::mutex> lock(m.mu);
    // Queues the frames ahead, or marks them used if already held, so that evictions fall on older
    // ones. A null result is ignored; the next lookup asks again.
    for (int64_t k = 0; k < kAhead && hd + k <= total - 1; ++k) slot_for(m, match_movie, int32_t(hd + k), true);
    // The newest ready frame at or below hd, at most two source frames back.
    // The slots held are looked through, newest frame first, each marked
    // used as a lookup of its frame marks it: a walk frame by frame over the
    // range never ended for an index of a billion HD frames per source frame.
    Slot* ready = nullptr;
    {
        // With hd 402 and r 4 the oldest frame accepted is 394.
        const int64_t low = std::max<int64_t>(0, hd - 2 * int64_t(r));
        Slot* near[kSlots];
        int count = 0;
        for (Slot& s : m.slots)
            if (s.movie == match_movie && s.state != kEmpty && s.frame >= low && s.frame <= hd) near[count++] = &s;
        std::sort(near, near + count, [](const Slot* a, const Slot* b) { return a->frame > b->frame; });
        for (int i = 0; i < count; ++i) {
            near[i]->used = ++m.use_clock;
            if (near[i]->state == kReady) {
                ready = near[i];
                break;
            }
        }
    }
    // The match stands while its frames are still being decoded; this counts as neither a miss nor
    // a delivery.
    if (!ready) {
        m.last_delivered = false;
        return 0;
    }
    if (!(ready->movie == m.last_movie && ready->frame == m.last_frame && !m.copy.empty())) {
        m.copy = ready->pixels;
        m.copy_w = ready->width, m.copy_h = ready->height;
        m.last_movie = ready->movie, m.last_frame = ready->frame;
        ++m.serial;
        ++m.copies;
    }
    // Points into `copy`, so it holds until a later lookup copies another frame or a shutdown
    // frees the buffer.
    result->rgba = m.copy.data();
    result->width = m.copy_w;
    result->height = m.copy_h;
    result->serial = m.serial;
    m.last_delivered = true;
    ++m.delivered;
    return 1;
}

void gpu_fmv_hd_reset_tracking(void) {
    Module& m = M();
    std::lock_guard<std::mutex> track(m.track_mu);
    forget_match(m);
}

void gpu_fmv_hd_shutdown(void) {
    Module& m = M();
    std::lock_guard<std::mutex> track(m.track_mu);
    // The workers are joined before the movies go, since they read the paths. With init false, the
    // next lookup reads the folder again.
    stop_workers(m);
    m.movies.clear();
    m.init = m.enabled = false;
    forget_match(m);
    m.have_query = false;
    m.last_query = FmvHdQuery{};
    m.last_w = m.last_h = 0;
    m.last_best_dist = 0xFFFFFFFFu;
    m.last_best_frame = -1;
    m.slot_uses = m.copies = 0;
}

int gpu_fmv_hd_last_frame(FmvHdFrame* frame) {
    Module& m = M();
    std::lock_guard<std::mutex> track(m.track_mu);
    std::lock_guard<std::mutex> lock(m.mu);
    // Hands out the last picture again without matching; after a lookup that delivered nothing the
    // answer is 0.
    if (!frame || !m.last_delivered || m.copy.empty()) return 0;
    *frame = FmvHdFrame{m.copy.data(), m.copy_w, m.copy_h, m.serial};
    return 1;
}

void gpu_fmv_hd_stats(uint64_t* delivered, uint64_t* queries, uint64_t* misses) {
    Module& m = M();
    // Atomic counters, read without track_mu; the three values need not come from the same moment.
    if (delivered) *delivered = m.delivered.load();
    if (queries) *queries = m.queries.load();
    if (misses) *misses = m.misses.load();
}

int gpu_fmv_hd_debug_json(char* buffer, size_t size) {
    Module& m = M();
    std::lock_guard<std::mutex> track(m.track_mu);
    const FmvHdQuery& q = m.last_query;
    char tmp[1024];
    // Writes the members without enclosing braces, for the caller to place inside an object.
    const int n = std::snprintf(
        tmp, sizeof tmp,
        "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
        "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
        "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,\"delivered_lba\":%d,"
        "\"decode_serial\":%u",
        m.init ? 1 : 0, m.enabled ? 1 : 0, int(m.movies.size()), (unsigned long long)m.queries.load(),
        (unsigned long long)m.delivered.load(), (unsigned long long)m.misses.load(), m.last_w, m.last_h,
        m.last_best_dist, m.last_best_frame, m.cur_src,
        m.cur_movie >= 0 ? m.movies[size_t(m.cur_movie)].dy : 0, (unsigned long long)q.guest_cycle,
        (unsigned long long)q.epoch, (unsigned long long)q.stream_generation, q.stream_lba, q.delivered_lba,
        unsigned(q.decode_serial));
    if (buffer && size > 0) {
        // The text is cut to fit and always terminated, while the return value is the full length,
        // so a result of `size` or more tells the caller that it was cut.
        const size_t k = std::min(size - 1, size_t(std::max(n, 0)));
        std::memcpy(buffer, tmp, k);
        buffer[k] = '\0';
    }
    return n;
}

}  // extern "C"
