// DuckStation-layout texture dumping: the drawing-thread side that records
// which part of which source was drawn with which palette, the checkpoints
// and flushes that turn records into jobs, and the PNG writer of the worker.
#include "replace/hd/duck_pack_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace fs = std::filesystem;
using namespace duck_pack;

namespace {

// Counted over the whole pack, not per source; record_usage finalises pending sources when it is
// reached.
constexpr uint64_t kMaxPaletteRecords = 8192;

// Starting from the clock makes it unlikely that a temporary name left behind by an earlier run is
// met again.
std::atomic<uint64_t> dump_sequence{uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};

// Serialises PNG encoding of this module's dump files (local, so that its
// lifetime never ends before a late writer's).
std::mutex& png_writer_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The length field counts the data alone, while the CRC covers the type and the data but not the
// length, so `start` is taken after the length. IEND passes n = 0 with null data.
void png_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t n) {
    put_be32(out, uint32_t(n));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (n) out.insert(out.end(), data, data + n);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, uInt(4 + n));
    put_be32(out, uint32_t(crc));
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        // A write may take fewer bytes than asked or be interrupted by a signal; the loop carries
        // on from where it stopped.
        const ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Publishes the finished temporary file under its final name, never
// replacing a file that exists there. Hard links first; file systems that
// have none (FAT, exFAT, some network shares) take an exclusive rename.
bool publish(const std::string& tmp, const std::string& dest) {
    // An existing file counts as success and is kept. After a link the temporary name still exists
    // as a second name, which write_dump removes; after a rename there is nothing left to remove.
    if (::link(tmp.c_str(), dest.c_str()) == 0 || errno == EEXIST) return true;
    const int err = errno;
    // These errors mean that the link cannot be made here, so the rename is tried. Any other, such
    // as a full disk, fails at once.
    if (err != EPERM && err != EXDEV && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS)
        return false;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST)
        return true;
    return false;
}

}  // namespace

namespace duck_pack {

// Builds the whole PNG in memory from tightly packed RGBA rows and writes it in one go. The pixel
// data goes into stored deflate blocks, without compression, so the file is slightly larger than
// the raw pixels.
bool write_png_fd(int fd, const uint8_t* rgba, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out, filtered, z;
    try {
        const size_t row = size_t(width) * 4;
        // PNG puts a filter type byte before each row, here 0 for none. A 16 x 16 image takes (64
        // + 1) * 16 = 1040 bytes.
        filtered.resize((row + 1) * height);
        for (uint32_t r = 0; r < height; ++r) {
            filtered[r * (row + 1)] = 0;
            std::memcpy(&filtered[r * (row + 1) + 1], rgba + r * row, row);
        }
        // Each stored block adds 5 bytes of header; the final 16 cover the zlib header, the
        // checksum and the last partial block.
        z.reserve(filtered.size() + filtered.size() / 65535 * 5 + 16);
        z.push_back(0x78);
        z.push_back(0x01);
        size_t pos = 0;
        do {
            // The block length is a 16-bit field, so 70000 bytes become blocks of 65535 and 4465.
            // The length is stored low byte first, followed by its complement, and the first byte
            // marks the last block.
            const size_t n = std::min<size_t>(65535, filtered.size() - pos);
            const bool last = pos + n == filtered.size();
            z.push_back(last ? 1 : 0);
            z.push_back(uint8_t(n));
            z.push_back(uint8_t(n >> 8));
            z.push_back(uint8_t(~n));
            z.push_back(uint8_t(~n >> 8));
            z.insert(z.end(), filtered.begin() + long(pos), filtered.begin() + long(pos + n));
            pos += n;
        } while (pos < filtered.size());
        // The zlib checksum covers the data before the block headers are added. It is taken in
        // pieces because the zlib length argument is a uInt.
        uLong a = adler32(0L, Z_NULL, 0);
        for (size_t off = 0; off < filtered.size();) {
            const size_t n = std::min<size_t>(filtered.size() - off, 1u << 30);
            a = adler32(a, filtered.data() + off, uInt(n));
            off += n;
        }
        put_be32(z, uint32_t(a));
        static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        out.insert(out.end(), sig, sig + 8);
        uint8_t ihdr[13];
        const uint32_t wh[2] = {width, height};
        for (int i = 0; i < 2; ++i)
            for (int b = 0; b < 4; ++b) ihdr[i * 4 + b] = uint8_t(wh[i] >> (24 - 8 * b));
        // 8 bits per channel and colour type 6, RGBA; the three zeros are the standard compression
        // and filter methods and no interlacing.
        ihdr[8] = 8;
        ihdr[9] = 6;
        ihdr[10] = ihdr[11] = ihdr[12] = 0;
        png_chunk(out, "IHDR", ihdr, sizeof ihdr);
        png_chunk(out, "IDAT", z.data(), z.size());
        png_chunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return write_all(fd, out.data(), out.size());
}

// Returns an empty string on success, and also when the file already exists. The image is written
// under a temporary name in the same folder, so a half-written file does not show up under the
// final name.
std::string write_dump(const Dump& job) {
    const std::string tmp = job.path + ".partial-" + std::to_string(++dump_sequence);
    std::error_code ec;
    const fs::path folder = fs::path(job.path).parent_path();
    fs::create_directories(folder, ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    // Dumps stay inside the pack: a "dumps" folder that is a link would
    // send them wherever it points.
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
        return "texture dump folder is a link; dumps are written only inside the pack: " + folder.string();
    // lstat does not follow links, so even a dangling link at this path counts as an existing file
    // and is left alone.
    struct stat st {};
    if (::lstat(job.path.c_str(), &st) == 0) return {};
    // O_EXCL demands a new file, so a leftover of the same name gives an error and is not
    // overwritten.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return "cannot create temporary texture dump PNG";
    bool ok;
    {
        std::lock_guard<std::mutex> lock(png_writer_mutex());
        ok = job.image && write_png_fd(fd, job.image->pixels.data(), job.image->width, job.image->height);
    }
    // Some file systems report a failed write only on close, so its result decides too.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return "cannot write texture dump PNG";
    }
    const bool published = publish(tmp, job.path);
    ::unlink(tmp.c_str());
    if (!published) return "cannot publish texture dump PNG";
    return {};
}

}  // namespace duck_pack

// Notes that a palette was used on the part `rel` of a source, given relative to the source's
// corner. Returns 1 when this adds a record or widens one, and 0 when nothing changed or the use
// cannot be recorded.
int32_t DuckTexturePack::record_usage(Source& s, const Rect& rel, const HdTextureDrawQuery& q, int32_t semi) {
    s.sampled = true;
    PaletteRecord rec;
    rec.mode = q.mode;
    if (q.mode <= 1) {
        // A palette starts on a multiple of 16 words and must lie within VRAM; other positions are
        // not recorded.
        if (q.clut_x % 16 || q.clut_x >= 1024 || q.clut_y >= 512) return 0;
        // Clipped at the right edge of VRAM: a 256-colour palette at x = 896 gives 128 words. A
        // 16-colour one always fits, since the last aligned start is 1008.
        const uint32_t n = std::min<uint32_t>(q.mode == 0 ? 16 : 256, 1024 - q.clut_x);
        std::copy_n(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, n, rec.palette);
        rec.palette_count = uint16_t(n);
        rec.palette_hash = duck_texture_hash_words_le(rec.palette, n);
        rec.palette_x = q.clut_x;
        rec.palette_y = q.clut_y;
    }
    for (PaletteRecord& r : s.palette_records) {
        // The hash rejects most mismatches cheaply, and the comparison of the words settles two
        // palettes with the same hash.
        if (r.mode != rec.mode || r.palette_hash != rec.palette_hash ||
            std::memcmp(r.palette, rec.palette, sizeof rec.palette) != 0)
            continue;
        // Equal colours at another place in VRAM get a record of their own.
        if (rec.mode <= 1 && (r.palette_x != rec.palette_x || r.palette_y != rec.palette_y)) continue;
        const Rect old{uint32_t(r.x), uint32_t(r.y), r.w, r.h};
        // An area of 16 x 16 at 0,0 joined by its right-hand neighbour of the same size becomes 32
        // x 16 and gives 1; drawing either part again gives 0.
        const Rect merged = united(old, rel);
        int32_t result = (merged.x != old.x || merged.y != old.y || merged.w != old.w || merged.h != old.h) ? 1 : 0;
        r.x = int32_t(merged.x), r.y = int32_t(merged.y), r.w = merged.w, r.h = merged.h;
        if (semi && !r.semi_transparent) result = 1;
        if (semi) r.semi_transparent = 1;
        // Only a changed record asks for another dump, so a scene drawn the same way each frame
        // does not add work at every checkpoint.
        if (result) s.dump_pending = true;
        return result;
    }
    if (palette_record_count >= kMaxPaletteRecords) {
        // Finalises sources from the front of the list until there is room, testing the count
        // before each one. If that does not help, dump_error is set, which
        // duck_texture_pack_dump_draw turns into -1.
        for (size_t i = 0; i < pending_sources.size() && palette_record_count >= kMaxPaletteRecords; ++i) {
            Source& old = *pending_sources[i];
            if (old.owner != this || old.palette_records.empty()) continue;
            if (!finalize_source(old, false)) return 0;
        }
        if (palette_record_count >= kMaxPaletteRecords) {
            dump_error = "palette record budget exhausted";
            return 0;
        }
    }
    rec.x = int32_t(rel.x), rec.y = int32_t(rel.y), rec.w = rel.w, rec.h = rel.h;
    rec.semi_transparent = semi ? 1 : 0;
    s.palette_records.push_back(rec);
    ++palette_record_count;
    s.dump_pending = true;
    return 1;
}

extern "C" {

// Returns 1 when the draw added something to dump, 0 when it did not, and -1 with a text in msg on
// an error.
int32_t duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int32_t semi, char* msg,
                                    size_t size) {
    if (!pack || !query) return -1;
    try {
        Rect sampled;
        if (!query_rect(*query, &sampled.x, &sampled.y, &sampled.w, &sampled.h)) return 0;
        {
            // Dumps are written later on the worker thread, so an error from an earlier one comes
            // to light here, under the worker's lock.
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            if (!pack->worker.error.empty()) {
                error_text(msg, size, pack->worker.error);
                return -1;
            }
        }
        // Done before the check for 16-bit draws, so their uploads are marked as sampled even when
        // DumpC16Textures is off.
        for (Upload& u : pack->uploads)
            if (overlaps(u.rect, sampled)) u.source->sampled = true;
        const HdTextureDrawQuery& q = *query;
        if (q.mode == 2 && !pack->config.DumpC16Textures) return 0;
        int32_t result = 0;
        if (pack->config.DumpTexturePages) {
            SourceRef src;
            // A page is known by its mode, its position and its palette position; mode 2 has no
            // palette, so there the last is ignored.
            for (const PageSource& ps : pack->page_sources)
                if (ps.mode == q.mode && ps.source->rect.x == q.page_x && ps.source->rect.y == q.page_y &&
                    (q.mode == 2 || (ps.palette_x == q.clut_x && ps.palette_y == q.clut_y))) {
                    src = ps.source;
                    break;
                }
            if (!src) {
                // Widths are in 16-bit VRAM words: 256 texels take 64 words at 4 bits, 128 at 8
                // bits and 256 at 16 bits.
                const Rect page{q.page_x, q.page_y, q.mode == 0 ? 64u : q.mode == 1 ? 128u : 256u, 256};
                // The page is captured at its first draw, and later draws with the same key add to
                // that snapshot.
                src = pack->capture_source(page, q.vram, 1);
                if (!src) return 0;
                pack->page_sources.push_back(
                    PageSource{src, q.mode, uint16_t(q.mode == 2 ? 0 : q.clut_x), uint16_t(q.mode == 2 ? 0 : q.clut_y)});
            }
            const Rect rel{sampled.x - src->rect.x, sampled.y - src->rect.y, sampled.w, sampled.h};
            result = pack->record_usage(*src, rel, q, semi);
        } else {
            for (size_t i = 0; i < pack->uploads.size(); ++i) {
                Upload& u = pack->uploads[i];
                const Rect I = intersect(u.rect, sampled);
                if (!I.w) continue;
                // A reference of its own keeps the source alive while record_usage runs, which may
                // finalise sources.
                const SourceRef src = u.source;
                // Relative to the source and not the upload, because the two rectangles can
                // differ.
                const Rect rel{I.x - src->rect.x, I.y - src->rect.y, I.w, I.h};
                if (pack->record_usage(*src, rel, q, semi) == 1) result = 1;
            }
        }
        if (!pack->dump_error.empty()) {
            error_text(msg, size, pack->dump_error);
            return -1;
        }
        // The clock is read on every 256th draw only, and after a checkpoint the next one waits at
        // least a second.
        if (++pack->dump_draw_calls % 256 == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= pack->next_checkpoint) {
                if (duck_texture_pack_checkpoint_dumps(pack, msg, size) != 1) return -1;
                pack->next_checkpoint = now + std::chrono::seconds(1);
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        error_text(msg, size, "texture dump allocation failed");
        return -1;
    } catch (const std::exception& e) {
        error_text(msg, size, e.what());
        return -1;
    }
}

// Queues dumps for sources with new records, without waiting for the worker. One failure does not
// stop the rest; it is reported after the loop.
int32_t duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* msg, size_t size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        // Iterates over a copy, which holds its own references, so finalising may change
        // pending_sources during the loop.
        const std::deque<SourceRef> list = pack->pending_sources;
        for (const SourceRef& s : list)
            if (s->dump_pending && !pack->finalize_source(*s, true)) ok = false;
        if (!ok) {
            error_text(msg, size, pack->dump_error);
            return -1;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        error_text(msg, size, "texture dump checkpoint allocation failed");
        return -1;
    } catch (const std::exception& e) {
        error_text(msg, size, e.what());
        return -1;
    }
}

// Unlike a checkpoint, this finalises every listed source and then waits until the worker has
// written the dumps. copy_tracking relies on that before it replaces the sources of a pack.
int32_t duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* msg, size_t size) {
    if (!pack) return -1;
    bool ok = true;
    try {
        const std::deque<SourceRef> list = pack->pending_sources;
        for (const SourceRef& s : list)
            if (!pack->finalize_source(*s, false)) ok = false;
    } catch (const std::bad_alloc&) {
        error_text(msg, size, "texture dump finalization allocation failed");
        return -1;
    } catch (const std::exception& e) {
        error_text(msg, size, e.what());
        return -1;
    }
    Worker& w = pack->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    // An empty queue is not enough, because the last job may still be in the worker's hands.
    // Pending decodes are not waited for.
    w.cv.wait(lock, [&] { return w.dump_queue.empty() && !w.busy; });
    if (!w.error.empty()) {
        error_text(msg, size, w.error);
        return -1;
    }
    if (!ok) {
        error_text(msg, size, pack->dump_error);
        return -1;
    }
    return 1;
}

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
    if (!pack) return;
    // Its result is ignored, since the errors it could report are cleared below.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    // A new object instead of an emptied one: copy_tracking can make two packs share a history,
    // and the other pack keeps its own view.
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->dump_error.clear();
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
}

}  // extern "C"
