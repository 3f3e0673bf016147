// Opening a DuckStation-layout pack: the folder, the replacement scan, the
// entries with their indexes and aliases, the warning notes, and the small
// accessors.
#include "replace/hd/duck_pack_internal.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace duck_pack {

// An empty a yields b, so a running union can start from an empty rectangle. {0, 0, 4, 4} and {8,
// 2, 4, 4} give {0, 0, 12, 6}.
Rect united(const Rect& a, const Rect& b) {
    if (!a.w || !a.h) return b;
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The canonical name is also the identity used in entry_by_name, so files that differ only in
// folder or extension meet under one name.
std::string stem(const DuckTextureKey& key) {
    char name[192];
    if (!duck_texture_format_name(&key, name, sizeof name)) return {};
    return name;
}

void error_text(char* buffer, size_t size, const std::string& text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text.c_str());
}

namespace {

// Counts everything the walk visits, while kMaxFiles counts only the files accepted, so a huge
// tree of unrelated files also stops the scan.
constexpr uint64_t kMaxScanEntries = 1048576;
constexpr size_t kMaxFiles = 262144;
constexpr size_t kMaxEntries = 262144;
constexpr int kMaxDepth = 16;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A file of the replacement folder as a note names it: its path inside the
// folder.
std::string shown_path(const DuckTexturePack& pack, const fs::path& file) {
    return duck_config::shown(file.lexically_relative(pack.replacements_dir).string(), 255);
}

// The pack's folder and its replacement folder, each with its links
// followed (the replacement folder may itself be a link to images kept
// elsewhere).
struct PackFolders {
    fs::path root, replacements;
};

// The relative path starts with ".." when real lies outside folder. An empty folder, left when its
// links could not be resolved, contains nothing.
bool below(const fs::path& folder, const fs::path& real) {
    if (folder.empty()) return false;
    const fs::path rel = real.lexically_relative(folder);
    return !rel.empty() && !rel.has_root_directory() && *rel.begin() != "..";
}

// True when `file`, its links followed, lies inside the pack: an image of
// the pack never reads a file outside it through a link.
bool stays_in_pack(const PackFolders& folders, const fs::path& file) {
    std::error_code ec;
    // Fails for a broken link, which therefore counts as outside.
    const fs::path real = fs::canonical(file, ec);
    return !ec && (below(folders.root, real) || below(folders.replacements, real));
}

// The replacement folder's candidate files; throws on the scan's limits and
// errors.
std::vector<fs::path> scan(DuckTexturePack& pack, const PackFolders& real_root) {
    std::vector<fs::path> paths;
    std::error_code ec;
    const fs::file_status st = fs::status(pack.replacements_dir, ec);
    // A missing replacement folder is an ordinary pack with no images and gives an empty list;
    // other errors throw.
    if (!fs::is_directory(st)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
        return paths;
    }
    fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    uint64_t visited = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (++visited > kMaxScanEntries) throw std::runtime_error("texture replacement directory scan limit exceeded");
        const fs::directory_entry& e = *it;
        // Direct children have depth 0. A folder found at depth 16 is not entered, while a file at
        // that depth is still considered.
        if (it.depth() >= kMaxDepth) {
            pack.note("replacement nesting exceeds 16 levels");
            std::error_code dec;
            if (e.is_directory(dec) && !e.is_symlink(dec)) it.disable_recursion_pending();
        }
        std::error_code fec;
        const std::string name = e.path().filename().string();
        // Other names are skipped without a note. The vram-write- names pass here, but the name
        // parser knows only texupload and texpage, so open_pack notes them as unsupported.
        if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
            continue;
        if (!e.is_regular_file(fec)) {
            // A FIFO or device under a replacement's name is never opened
            // (a read would wait on it); a folder is looked into as any.
            if (!e.is_directory(fec))
                pack.note("replacement is not a regular file: " + shown_path(pack, e.path()));
            continue;
        }
        if (!duck_names::image_extension(name)) {
            pack.note("unsupported replacement image format: " + shown_path(pack, e.path()));
            continue;
        }
        // is_regular_file follows links, so a link to an ordinary file gets this far and has its
        // real location checked here.
        if (e.is_symlink(fec) && !stays_in_pack(real_root, e.path())) {
            pack.note("replacement file links outside the pack: " + shown_path(pack, e.path()));
            continue;
        }
        if (paths.size() >= kMaxFiles) throw std::runtime_error("texture replacement file limit (262144) exceeded");
        paths.push_back(e.path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop can finish without
    // reaching its own test of ec.
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    return paths;
}

// Fills the pack; throws on failure.
void open_pack(DuckTexturePack& pack, const char* root_text) {
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    root = root.lexically_normal();
    // A path given with a trailing slash has an empty last component; dropping it lets the
    // folder's name be compared below.
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
    const fs::file_status st = fs::status(root, ec);
    // A root that does not exist is accepted and opens as a pack without images; only an existing
    // non-folder is refused.
    if (fs::exists(st) && !fs::is_directory(st)) throw std::runtime_error("texture pack root is not a directory");
    std::string last = root.filename().string();
    for (char& c : last)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // The caller may name the replacement folder itself, in any ASCII letter case; the pack root
    // is then its parent.
    if (last == "replacements") {
        pack.replacements_dir = root.string();
        root = root.parent_path();
    } else {
        pack.replacements_dir = (root / "replacements").string();
    }
    pack.root = root.string();
    pack.dumps_dir = (root / "dumps").string();

    std::error_code rec;
    PackFolders real_root;
    // Errors are left in rec on purpose of the empty path canonical returns, which below treats as
    // containing nothing.
    real_root.root = fs::canonical(root, rec);
    real_root.replacements = fs::canonical(pack.replacements_dir, rec);
    std::vector<fs::path> paths = scan(pack, real_root);
    // Directory order varies between systems. Sorting fixes the entry numbers and which of several
    // duplicates is kept.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        DuckTextureKey key{};
        if (duck_texture_parse_name(p.filename().string().c_str(), &key)) pack.add_entry(key, p.string());
        else pack.note("invalid or unsupported replacement filename: " + shown_path(pack, p));
    }

    // config.yaml (its size limit and notes are the reader's).
    DuckConfigRead read;
    // Read after the image files are entered, so that the alias loop below can see which names
    // already have one.
    duck_config_read_file(pack.root, pack.replacements_dir, &read);
    pack.config = read.config;
    pack.hash_cache_limit = read.hash_cache_limit;
    pack.snapshot_budget = read.snapshot_budget;
    pack.worker.decode_budget = read.decode_budget;
    for (const std::string& n : read.notes) pack.note(n);
    for (const DuckConfigAlias& a : read.aliases) {
        if (!stays_in_pack(real_root, a.target)) {
            pack.note("alias target links outside the pack: " + shown_path(pack, a.target));
            continue;
        }
        // A file, or an earlier alias, keeps its name. The check also stops add_entry from marking
        // that entry as a duplicate, which would make matches on it return 2.
        if (!pack.entry_by_name.count(stem(a.key))) pack.add_entry(a.key, a.target);
    }
}

}  // namespace
}  // namespace duck_pack

using namespace duck_pack;

DuckTexturePack::~DuckTexturePack() {
    {
        // stop is set under the mutex so that the worker cannot miss it between testing the flag
        // and going to sleep. The lock is released before the join, since the worker may need the
        // mutex to finish.
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.stop = true;
    }
    worker.cv.notify_all();
    if (worker.thread.joinable()) worker.thread.join();
}

void DuckTexturePack::note(const std::string& text) {
    ++warnings;
    // Notes beyond this length are still counted in warnings but their text is dropped. The test
    // comes before appending, so the last note may run past 2048.
    if (notes.size() >= 2048) return;
    if (!notes.empty()) notes += "; ";
    notes += text;
}

// Files each entry under its canonical name and in one index, by page placement or by upload hash.
// Throws at the entry limit, which makes opening the pack fail.
void DuckTexturePack::add_entry(const DuckTextureKey& key, const std::string& path) {
    const std::string name = stem(key);
    if (auto it = entry_by_name.find(name); it != entry_by_name.end()) {
        Entry& first = entries[it->second];
        // duplicates counts names and not files: three files with one name add 1. The first file
        // keeps the entry.
        if (!first.duplicate_seen) {
            first.duplicate_seen = true;
            ++duplicates;
        }
        return;
    }
    if (entries.size() >= kMaxEntries) throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    // The position the entry will take in the push_back at the end; nothing in between may add to
    // entries.
    const uint64_t index = entries.size();
    entry_by_name.emplace(name, index);
    const int mode = key.mode < 3 ? key.mode : 2;
    if (key.texpage) {
        // The four 16-bit fields fill the 64 bits without overlapping, so equal values mean equal
        // placements. Grouping this way lets a draw hash each page region once and look up all its
        // images by that hash.
        const uint64_t placement = (uint64_t(key.offset_x) << 48) | (uint64_t(key.offset_y) << 32) |
                                   (uint64_t(key.region_width) << 16) | uint64_t(key.region_height);
        auto [git, fresh] = page_index[mode].try_emplace(placement);
        if (fresh) {
            git->second.offset_x = key.offset_x;
            git->second.offset_y = key.offset_y;
            git->second.region_width = key.region_width;
            git->second.region_height = key.region_height;
        }
        git->second.by_hash[key.texture_hash].push_back(index);
    } else {
        upload_index[mode][key.texture_hash].push_back(index);
    }
    entries.push_back(Entry{key, path, false});
}

extern "C" {

// Returns 1 with a pack the caller must destroy, or 0 with *out null and the reason in msg.
int32_t duck_texture_pack_create(const char* root, DuckTexturePack** out, char* msg, size_t size) {
    if (out) *out = nullptr;
    if (msg && size) msg[0] = '\0';
    if (!out || !root || !*root) {
        error_text(msg, size, "texture pack root is unset");
        return 0;
    }
    std::unique_ptr<DuckTexturePack> pack;
    try {
        pack = std::make_unique<DuckTexturePack>();
        pack->next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (auto& m : pack->upload_index) m.max_load_factor(1.0f);
        for (auto& m : pack->page_index) m.max_load_factor(1.0f);
        pack->entry_by_name.max_load_factor(1.0f);
        open_pack(*pack, root);
    } catch (const std::bad_alloc&) {
        error_text(msg, size, "texture pack allocation failed");
        return 0;
    } catch (const std::exception& e) {
        error_text(msg, size, e.what());
        return 0;
    }
    *out = pack.release();
    return 1;
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
    if (!pack) return;
    // Queued dumps are flushed while the pack still exists; the destructor then stops the worker
    // thread.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

// The root and message pointers in *out belong to the pack. The message text is rebuilt on each
// call, so a pointer from an earlier call should not be kept.
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out) {
    if (!out) return;
    *out = DuckTexturePackInfo{};
    if (!pack) return;
    pack->info_message = pack->notes;
    if (!pack->dump_error.empty()) pack->info_message += "; " + pack->dump_error;
    {
        // The worker thread shares these counters and its error text, so they are read under its
        // mutex.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        out->decoded_images = pack->worker.decoded_images;
        out->decode_evictions = pack->worker.decode_evictions;
        out->decoded_bytes = pack->worker.decoded_bytes;
        if (!pack->worker.error.empty()) pack->info_message += "; " + pack->worker.error;
    }
    out->root = pack->root.c_str();
    out->message = pack->info_message.c_str();
    out->entries = pack->entries.size();
    out->duplicates = pack->duplicates;
    out->warnings = pack->warnings;
    out->dumps_queued = pack->dumps_queued;
    out->snapshot_bytes = pack->snapshot_bytes;
    for (const SourceRef& s : pack->pending_sources) {
        // Counts only sources this pack owns that still wait for a dump and have a palette
        // recorded.
        if (s->owner != pack || !s->dump_pending || s->palette_records.empty()) continue;
        ++out->pending_dump_sources;
        out->pending_palette_records += s->palette_records.size();
    }
}

void duck_texture_pack_get_config(DuckTexturePack* pack, DuckTexturePackConfig* out) {
    if (!out) return;
    // Without a pack the caller gets an all-zero configuration and not leftover memory.
    if (!pack) {
        std::memset(static_cast<void*>(out), 0, sizeof *out);
        return;
    }
    *out = pack->config;
}

bool duck_texture_pack_linear_filter(DuckTexturePack* pack) {
    return pack && pack->config.ReplacementScaleLinearFilter != 0;
}

uint64_t duck_texture_pack_revision(DuckTexturePack* pack) { return pack ? pack->revision : 0; }

}  // extern "C"
