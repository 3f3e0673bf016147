// The shard cache: its scan (folders checked before anything in them is
// read or loaded), the index of its manifests, and the loader's start.
#include "native/overlay/overlay_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/clock/clock.h"
#include "core/cpu/interpreter.h"
#include "core/dispatch/dirty_dispatch.h"
#include "core/env_switch.h"
#include "core/irq/interrupts.h"
#include "core/diag/host_span.h"
#include "core/checksums.h"
#include "mods/netplay/netplay_interface.h"
#include "native/native_services.h"
#include "native/datashard/data_shards.h"
#include "native/overlay/shadow_diff.h"

#include "native/overlay/loader_state.h"

using namespace overlay_internal;

namespace overlay_internal {

// ---- Cache scan ----

std::string manifest_path_of(const std::string& so) { return so.substr(0, so.size() - 3) + ".ranges"; }

// The cache holds code this process loads, so nobody but this user (or
// root) may be able to change any folder from the cache root down to a
// shard, nor the shard and its manifest. Folders are opened one below the
// other without following links, each checked on the open descriptor, and
// files are opened relative to the checked folder and read (or loaded)
// from that open file: nothing can be swapped between the check and the use.

bool dir_fd_safe(int fd, const std::string& dir) {
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
    // Either write bit refuses the folder: mode 0755 passes, 0775 does not, even if the group has
    // no other members.
    if (sb.st_mode & (S_IWGRP | S_IWOTH)) {
        loader_log("cache directory %s is writable by other users -- left to the interpreter", dir.c_str());
        return false;
    }
    // The effective user id is compared, since that is the identity this process opens files with.
    // Folders owned by root pass, so a system-wide cache can be used.
    if (sb.st_uid != geteuid() && sb.st_uid != 0) {
        loader_log("cache directory %s belongs to another user -- left to the interpreter", dir.c_str());
        return false;
    }
    return true;
}

// An open descriptor of `dir` after every folder from the cache root down to
// it passed the check (-1 when one did not, or one is missing or a link).
// A folder outside the cache root (a path handed in by a caller) is opened
// and checked on its own.
int open_cache_dir(const std::string& dir) {
    const std::string& root = L().root;
    std::string base = dir, rest;
    // The character after the prefix must be a slash, or the root must end in one. With root
    // "/a/cache", "/a/cache/x" is walked from the root with rest "/x", while "/a/cache2/x" merely
    // shares the prefix and is opened as a base of its own.
    if (!root.empty() && dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
        (dir[root.size()] == '/' || root.back() == '/')) {
        base = root;
        rest = dir.substr(root.size());
    }
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string walked = base;
    if (!dir_fd_safe(fd, walked)) {
        close(fd);
        return -1;
    }
    // Walks `rest` one component at a time. "/game//gcc" gives an empty component, "game", another
    // empty one and "gcc"; the empty ones are skipped, so doubled or leading slashes do no harm.
    size_t b = 0;
    while (b < rest.size()) {
        size_t e = rest.find('/', b);
        if (e == std::string::npos) e = rest.size();
        const std::string comp = rest.substr(b, e - b);
        b = e + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {  // never climb out of a checked folder
            close(fd);
            return -1;
        }
        const int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent can go as soon as the child is open, so the walk holds one descriptor between
        // steps whatever the depth. This also runs when openat failed, which is why the failure
        // return below closes nothing.
        close(fd);
        if (next < 0) return -1;
        fd = next;
        // The name is kept up for the log messages of dir_fd_safe; the walk itself goes through
        // descriptors alone.
        walked += (walked.empty() || walked.back() == '/' ? "" : "/") + comp;
        if (!dir_fd_safe(fd, walked)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Opens the file `path` for reading below its checked folder: a regular
// file of this user (or root) that nobody else may write, reached without
// following a link.
FileOpen open_cache_file(const std::string& path, int* out_fd) {
    *out_fd = -1;
    const size_t slash = path.rfind('/');
    // "x/y/a.so" splits into "x/y" and "a.so", "/a.so" into "/" and "a.so", and a bare "a.so" is
    // looked up in ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dfd = open_cache_dir(dir);
    // A missing folder also ends here as refused; `missing` is reported only for a file absent
    // from a folder that passed.
    if (dfd < 0) return FileOpen::refused;
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file test below
    // then turns such a file away.
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved before close(dfd), which may overwrite errno.
    const int err = errno;
    close(dfd);
    if (fd < 0) {
        // An absent file is not logged: shards without a ".resident" file beside them are
        // ordinary, and a message would push out the last useful one.
        if (err == ENOENT) return FileOpen::missing;
        loader_log("shard file %s is a link or cannot be opened -- left to the interpreter", path.c_str());
        return FileOpen::refused;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        loader_log("shard file %s is a link or cannot be opened -- left to the interpreter", path.c_str());
        return FileOpen::refused;
    }
    if ((sb.st_mode & (S_IWGRP | S_IWOTH)) || (sb.st_uid != geteuid() && sb.st_uid != 0)) {
        close(fd);
        loader_log("shard file %s is writable by or belongs to another user -- left to the interpreter", path.c_str());
        return FileOpen::refused;
    }
    *out_fd = fd;
    // The descriptor now belongs to the caller, who must close it. On the other returns *out_fd
    // stays -1 and nothing is left open.
    return FileOpen::opened;
}

// The whole of a checked file (at most `limit` bytes); false when it is
// missing, refused, unreadable or larger.
bool read_cache_file(const std::string& path, std::string* out, size_t limit, FileOpen* how) {
    // `how` may be null; when given, it lets the caller tell a missing file from a refused one. It
    // says `opened` even if reading fails afterwards, so the returned bool still has to be
    // checked.
    int fd = -1;
    const FileOpen r = open_cache_file(path, &fd);
    if (how) *how = r;
    if (r != FileOpen::opened) return false;
    // Cleared only once the file is open: a missing or refused file leaves the caller's string as
    // it was, while a read error or an oversized file leaves a partial text in it.
    out->clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->append(buf, size_t(n));
        // Tested after the append, so the string can exceed the limit by at most one buffer (64
        // KiB) before reading stops. A file of exactly `limit` bytes is accepted.
        if (out->size() > limit) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// A manifest read through the checked open (null when missing, refused or
// unreadable).
OverlayManifestFunction* parse_cache_manifest(const std::string& mpath, int* count, uint64_t* pair, int* has_pair,
                                              int* prov, uint32_t* seg) {
    std::string text;
    *count = 0;
    *pair = 0;
    *has_pair = 0;
    *prov = 0;
    *seg = 0;
    // The cap is 64 MiB (64 << 20). The outputs were zeroed above, so a caller that gets null
    // still finds defined values in them.
    if (!read_cache_file(mpath, &text, size_t(64) << 20)) return nullptr;
    return parse_manifest_text(text.data(), text.size(), count, pair, has_pair, prov, seg);
}

// Loads a shard from the file opened below its checked folder, through
// /proc/self/fd, so the library loaded is the file that was checked.
void* open_cache_library(const std::string& path, char* err, size_t err_size) {
    int fd = -1;
    if (open_cache_file(path, &fd) != FileOpen::opened) {
        std::snprintf(err, err_size, "%s", L().last_msg[0] ? L().last_msg : "missing");
        return nullptr;
    }
#if defined(__linux__)
    // The loader knows an object it already holds by the name it was opened
    // with, and a descriptor's number is reused once it is closed: every
    // load spells its descriptor's path differently (empty and "." steps
    // that encode a count), so a second shard opened under the same number
    // is never taken for the first one.
    static uint32_t loads = 0;
    // With k = 5 (binary 101, lowest bit first) the name is "/proc/self/fd" + "/." + "/" + "/." +
    // 21 more slashes + "/" + the number. The 24 steps give 16,777,216 different spellings before
    // one comes round again.
    uint32_t k = loads++;
    std::string via = "/proc/self/fd";
    for (int bit = 0; bit < 24; ++bit, k >>= 1) via += (k & 1) ? "/." : "/";
    via += "/" + std::to_string(fd);
#else
    // No descriptor path to load from here: the checked path itself.
    const std::string via = path;
#endif
    void* h = psx_overlay_posix_library_open(via.c_str(), err, err_size);
    // Closed whether or not the load worked; a library's mappings outlive the descriptor they were
    // made from.
    close(fd);
    return h;
}

// Derives the guest segment from the name of the folder that directly holds the shard, ignoring
// case: ".../seg-kseg1/a.so" gives 0xA0000000 and ".../seg-kuseg/a.so" gives 0. A path without
// such a folder falls back to 0x80000000, the same value scan_cache gives a tier's main folder.
uint32_t dir_segment(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return 0x80000000u;
    const size_t prev = path.rfind('/', slash - 1);
    const std::string dir = path.substr(prev == std::string::npos ? 0 : prev + 1,
                                        slash - (prev == std::string::npos ? 0 : prev + 1));
    if (strcasecmp(dir.c_str(), "seg-kuseg") == 0) return 0;
    if (strcasecmp(dir.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
    return 0x80000000u;
}

// A shard counts as resident when the ".resident" file beside it carries the marker text within
// its first 255 bytes. The file passes the same ownership and link checks as the shard, and a
// refused or missing one means not resident. `so` must end in a three-character suffix, which is
// cut off as in manifest_path_of.
bool is_resident(const std::string& so) {
    int fd = -1;
    if (open_cache_file(so.substr(0, so.size() - 3) + ".resident", &fd) != FileOpen::opened) return false;
    char buf[256] = {};
    ssize_t n;
    // At most 255 of the 256 bytes are filled, which leaves room for the terminator written at
    // buf[n].
    do n = read(fd, buf, 255);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) n = 0;
    // Zero bytes become spaces so that strstr does not stop at one that precedes the marker.
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\0') buf[i] = ' ';
    buf[n] = '\0';
    return std::strstr(buf, "fennrel bios resident shard v1") != nullptr;
}

// What scan_dir hands to add_to_index through the scan's untyped user pointer. Tier and segment
// are fixed for a whole folder, so they come from here and not from the file.
struct AddCtx {
    uint8_t tier;
    uint32_t segment;
    bool full;
};

// Scan callback that adds one shard to the index. It returns 1 to stop the folder scan when the
// index is full, and 0 to go on, also when this file was skipped.
int add_to_index(const PsxOverlayCacheFile* file, void* user) {
    AddCtx* ctx = static_cast<AddCtx*>(user);
    Loader& l = L();
    if (l.index.size() >= OVERLAY_CACHE_INDEX_CAP) {
        loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
                   "interpreted. Raise CACHE_IDX_CAP.",
                   int(OVERLAY_CACHE_INDEX_CAP), file->path);
        ctx->full = true;
        return 1;
    }
    // The index is kept across rescans, so a known path must not be added again. Its existing
    // entry, with the stored time and flags, stays as it is.
    for (const CacheEntry& e : l.index)
        if (e.path == file->path) return 0;
    int fd = -1;
    // Opened just to learn whether the file passes the checks. The descriptor is not kept, because
    // open_cache_library opens and checks the file again when the shard is loaded.
    if (open_cache_file(file->path, &fd) != FileOpen::opened) return 0;
    close(fd);
    CacheEntry e;
    e.region = file->region;
    e.hash = file->hash;
    e.segment = ctx->segment;
    e.mtime = file->mtime;
    // Counts stay 0 until index_manifests has read the manifest; load_residents and
    // overlay_loader_has_cached_crc skip an entry in that state.
    e.fn_count = e.indexed = 0;
    e.tier = ctx->tier;
    e.manifest_ok = e.load_failed = 0;
    e.resident = is_resident(file->path) ? 1 : 0;
    e.suppressed = 0;
    e.path = file->path;
    l.index.push_back(std::move(e));
    return 0;
}

// Loads each indexed shard lying directly in `dir` once and asks for its ABI number; those that
// fail leave the index, but their files stay on disk. A marker file named after the ABI (37 gives
// ".abi_00000025.ok") lets later scans of the folder skip the loading.
void abi_preflight(const std::string& dir) {
    char marker[1024];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), OVERLAY_SHARD_ABI);
    if (access(marker, F_OK) == 0) return;
    Loader& l = L();
    int rejected = 0, kept = 0;
    for (size_t i = 0; i < l.index.size();) {
        const std::string path = l.index[i].path;
        // For dir "/c/x" this takes "/c/x/a.so" and passes over "/c/x/seg-kuseg/a.so", whose
        // folder gets its own scan_dir call.
        if (path.compare(0, dir.size() + 1, dir + "/") != 0 || path.find('/', dir.size() + 1) != std::string::npos) {
            ++i;
            continue;
        }
        char err[256];
        void* h = open_cache_library(path, err, sizeof err);
        bool ok = false;
        if (h) {
            auto abi = reinterpret_cast<OverlayAbiFn>(psx_overlay_posix_library_symbol(h, "overlay_abi"));
            // A library without the export yields 0, which cannot equal the ABI number and is
            // rejected like a stale one.
            const int v = abi ? abi() : 0;
            ok = v == int(OVERLAY_SHARD_ABI);
            if (!ok) {
                loader_log("ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname "
                           "deletion: %s",
                           OVERLAY_SHARD_ABI, unsigned(v), OVERLAY_SHARD_ABI, path.c_str());
                ++l.st.abi_rejections;
                // Keeps the first mismatch text. It must follow loader_log directly, because it
                // copies last_msg, which the next message overwrites.
                if (!l.stale_msg[0]) std::snprintf(l.stale_msg, sizeof l.stale_msg, "%s", l.last_msg);
            }
            psx_overlay_posix_library_close(h);
        } else {
            loader_log("ABI preflight rejecting unloadable %s: %s", path.c_str(), err);
        }
        if (ok) {
            ++kept;
            ++i;
        } else {
            ++rejected;
            // Removal by moving the last entry into the gap. `i` stays put so that the moved entry
            // is examined next. Positions in the index change here, so this has to run before
            // index_manifests stores them in the lazy records and bundles.
            l.index[i] = std::move(l.index.back());
            l.index.pop_back();
        }
    }
    if (rejected) {
        // No marker is written after a rejection, so the next scan indexes and tests the folder
        // again.
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    } else if (FILE* f = std::fopen(marker, "wb")) {
        std::fclose(f);
    }
}

// The loader's shard folder of a tier; none for a loader without a cache
// root (a product's: its code is linked in), whose folders would otherwise
// be taken from the file system's root.
std::string tier_dir(int tier) {
    char buf[1024];
    // The empty string tells scan_dir and scan_cache to leave this tier out. It is also returned
    // below when the path does not fit the buffer.
    if (L().root.empty()) return {};
    if (!overlay_cache_tier_dir(L().root.c_str(), L().serial.c_str(), L().config_hash, tier, buf, sizeof buf))
        return {};
    return buf;
}

void scan_dir(const std::string& dir, uint8_t tier, uint32_t segment) {
    if (dir.empty()) return;
    // Checks every folder down to `dir` before its names are listed; a missing or refused folder
    // simply adds nothing.
    const int fd = open_cache_dir(dir);
    if (fd < 0) return;
    close(fd);
    AddCtx ctx{tier, segment, false};
    psx_overlay_posix_scan_cache_dir(dir.c_str(), add_to_index, &ctx);
    abi_preflight(dir);
}

// Rebuilds the lazy tables from the manifests of all indexed shards: the records themselves, their
// lookup by entry address, by shard and by 4 KiB page of guest RAM. No library is loaded here. The
// tables refer to shards by index position, so they are valid only until the index is reordered.
void index_manifests() {
    Loader& l = L();
    // (Clearing a table never written would only touch its fresh pages.)
    if (l.exact_bits_set) std::fill(l.exact_bits.begin(), l.exact_bits.end(), 0u);
    l.exact_bits_set = false;
    l.lazy.clear();
    l.lazy_by_entry.clear();
    l.lazy_pages.clear();
    // One list per index entry, at the same position as its shard.
    l.bundles.assign(l.index.size(), {});
    l.lazy_links = 0;
    l.lazy_overflow = false;
    // Every entry starts over here, not only those the loop below reaches: a
    // full lazy index ends the loop, and an entry past that point would keep
    // the counts of the scan before and pass for fully indexed (and, having
    // no records to check, for matching RAM).
    for (CacheEntry& e : l.index) {
        e.fn_count = e.indexed = 0;
        e.manifest_ok = 0;
        e.resident = is_resident(e.path) ? 1 : 0;
    }
    for (size_t i = 0; i < l.index.size() && !l.lazy_overflow; ++i) {
        CacheEntry& e = l.index[i];
        int count = 0, prov = 0, has_pair = 0;
        uint64_t pair = 0;
        uint32_t seg = 0;
        const std::string mpath = manifest_path_of(e.path);
        OverlayManifestFunction* recs = parse_cache_manifest(mpath, &count, &pair, &has_pair, &prov, &seg);
        if (!recs) continue;
        // The segment is stated twice, by the manifest and by the folder, and the two must agree.
        // A shard dropped here keeps manifest_ok and both counts at 0.
        if (seg != e.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                       mpath.c_str(), seg, e.segment);
            std::free(recs);
            continue;
        }
        e.manifest_ok = 1;
        // fn_count takes in every record, `indexed` only those stored below. Five records with one
        // unusable leave 5 against 4, and such a shard is neither preloaded nor reported as
        // cached.
        e.fn_count = count;
        for (int k = 0; k < count && !l.lazy_overflow; ++k) {
            const OverlayManifestFunction& f = recs[k];
            if (!f.valid || f.range_count < 1) continue;
            set_exact_bit(f.entry);
            if (l.lazy.size() >= OVERLAY_LAZY_CAP) {
                l.lazy_overflow = true;
                break;
            }
            const int ri = int(l.lazy.size());
            l.lazy.push_back({int32_t(i), f, 0, 255});
            l.lazy_by_entry[f.entry].push_back(ri);
            l.bundles[i].push_back(ri);
            ++e.indexed;
            for (int r = 0; r < f.range_count; ++r) {
                // Segment bits are masked off, so mirrors of one RAM address land on the same page
                // lists.
                const uint32_t s = f.range_start[r] & kPhysMask;
                if (s >= kRamTop || f.range_len[r] == 0) continue;
                // The sum is made in 64 bits so that a large length cannot wrap past zero and pass
                // for a range inside RAM.
                if (uint64_t(s) + f.range_len[r] <= g_psx_ram_size) overlay_watch_set_range(s, f.range_len[r]);
                const uint32_t first = s >> 12;
                // The -1 names the last byte, not the one after it: start 0x12000 with length
                // 0x1000 stays on page 0x12, while start 0x12FF0 with length 0x20 covers pages
                // 0x12 and 0x13.
                uint32_t last = uint32_t((uint64_t(s) + f.range_len[r] - 1) >> 12);
                if (last >= kPages) last = kPages - 1;
                for (uint32_t pg = first; pg <= last; ++pg) {
                    std::vector<int>& v = l.lazy_pages.slot(pg);
                    // Two ranges of one record can share a page. Records are linked in rising
                    // order, so a duplicate can only be the last item and no search is needed.
                    if (!v.empty() && v.back() == ri) continue;
                    // Caps the links over all pages together. The flag set here is what each
                    // enclosing loop tests, so the whole indexing ends, not just this record.
                    if (l.lazy_links >= kLazyLinkCap) {
                        l.lazy_overflow = true;
                        break;
                    }
                    v.push_back(ri);
                    ++l.lazy_links;
                }
                if (l.lazy_overflow) break;
            }
        }
        std::free(recs);
    }
    // The clear at the top also dropped the bits of candidates already loaded, so they are set
    // again from the candidate list.
    for (const OverlayCandidate& c : l.cands) set_exact_bit(c.entry);
    l.st.index_entries = uint32_t(l.index.size());
    l.st.lazy_records = uint32_t(l.lazy.size());
}

bool path_loaded(const std::string& p) {
    for (const std::string& s : L().loaded_paths)
        if (s == p) return true;
    return false;
}

// Loads the BIOS-resident shards ahead of use. It relies on the counts index_manifests has just
// written, so it has to run after scan_cache. Shards already loaded are passed over, which makes
// it repeatable on a rescan.
void load_residents() {
    Loader& l = L();
    int shards = 0, cands = 0;
    for (size_t i = 0; i < l.index.size(); ++i) {
        // A copy, not a reference, so the path passed to load_one_dll stays valid even if the
        // index changes during the load.
        const CacheEntry e = l.index[i];
        if (!e.resident || e.fn_count <= 0 || e.fn_count != e.indexed || e.suppressed || path_loaded(e.path))
            continue;
        const int n = load_one_dll(e.path.c_str(), nullptr);
        if (n > 0) {
            ++shards;
            cands += n;
        }
    }
    if (shards) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

// Scans both tiers, each with its three segment folders, and then builds the manifest index once
// for all of them. Tier 2 goes first, so its shards are added ahead of tier 1's.
void scan_cache() {
    for (int tier : {2, 1}) {
        const std::string d = tier_dir(tier);
        if (d.empty()) continue;
        scan_dir(d, uint8_t(tier), 0x80000000u);
        scan_dir(d + "/seg-kuseg", uint8_t(tier), 0);
        scan_dir(d + "/seg-kseg1", uint8_t(tier), 0xA0000000u);
    }
    // Must come after the last scan_dir, since the ABI check in there can still remove and move
    // entries.
    index_manifests();
    // With nothing indexed, a look at the neighbouring tag folders tells an empty cache from one
    // built under other hashes. It only produces a message; shards found there are not used.
    if (L().index.empty()) {
        for (int tier : {2, 1}) {
            const std::string d = tier_dir(tier);
            const size_t slash = d.rfind('/');
            // Also covers an empty tier path, which has no slash.
            if (slash == std::string::npos) continue;
            char other[256];
            const std::string tag = d.substr(slash + 1);
            if (psx_overlay_posix_find_other_cache_tag(d.substr(0, slash).c_str(), tag.c_str(), other,
                                                       sizeof other)) {
                const char* name = tier == 2 ? "gcc" : "tcc";
                loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. "
                           "The autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads "
                           "-> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
                           "--recompiler/--runtime-include to match THIS build's framework.",
                           name, tag.c_str(), name, other);
                if (!L().stale_msg[0]) std::snprintf(L().stale_msg, sizeof L().stale_msg, "%s", L().last_msg);
                break;
            }
        }
    }
    // The listing goes to stderr because loader_log holds a single message. "functions" is the
    // number of records indexed, which may be lower than the number in the manifest.
    if (psx_env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        const Loader& l = L();
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n",
                     int(l.index.size()), OVERLAY_ARCH_ABI);
        for (size_t i = 0; i < l.index.size(); ++i) {
            const std::string& p = l.index[i].path;
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", int(i),
                         p.substr(p.rfind('/') + 1).c_str(), l.index[i].region, l.index[i].indexed,
                         l.index[i].resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}

void raise_load_gen() {
    Loader& l = L();
    // When the counter wraps to 0, the numbers that follow repeat ones already used, so the miss
    // cache is emptied and counting restarts at 1. After a call the generation is therefore never
    // 0.
    if (++l.load_gen == 0) {
        std::fill(l.miss_cache.begin(), l.miss_cache.end(), MissSlot{});
        l.load_gen = 1;
    }
}

}  // namespace overlay_internal

extern "C" {

uint32_t g_psx_cps_mode = 0;

// Prints nothing: the text replaces the one message overlay_loader_last_msg returns, cut to the
// buffer's size. Callers that need it longer copy it at once. No argument may point into last_msg,
// since vsnprintf must not read from the buffer it writes.
void loader_log(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(L().last_msg, sizeof L().last_msg, format, ap);
    va_end(ap);
}

const char* overlay_loader_last_msg(void) { return L().last_msg; }
const char* overlay_loader_stale_cache_msg(void) { return L().stale_msg; }
int overlay_loader_is_initialised(void) { return L().init ? 1 : 0; }

int overlay_cache_tier_dir(const char* root, const char* serial, uint32_t config_hash, int tier, char* out,
                           size_t size) {
    if (!root || !*root || !serial || !out || (tier != 1 && tier != 2)) return 0;
    // With root "/c", serial "S", tier 2 and config hash 0x1234 on 64-bit x86 Linux this gives
    // "/c/S/gcc/linux-x86_64/cg30_5e1d43a9_gc00001234_f0". A change of generator version,
    // generator hash or config hash therefore leads to a different folder.
    const int n = std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", root, serial, tier == 2 ? "gcc" : "tcc",
                                OVERLAY_ARCH_ABI, int(OVERLAY_CODEGEN_VERSION), OVERLAY_CODEGEN_HASH, config_hash, 0u);
    // snprintf returns the length it needed, so n equal to size already means the end was cut off;
    // a shortened path is reported as failure.
    return n > 0 && size_t(n) < size ? 1 : 0;
}

// Reports the files in one folder whose names parse as shard names, without descending into
// subfolders. With a null callback it just counts them, which is how
// psx_overlay_posix_find_other_cache_tag uses it. The order is that of readdir, so it is not
// sorted.
int psx_overlay_posix_scan_cache_dir(const char* directory, PsxOverlayScanFn callback, void* user) {
    if (!directory) return 0;
    DIR* d = opendir(directory);
    if (!d) return 0;
    int accepted = 0;
    while (dirent* de = readdir(d)) {
        uint32_t region = 0, hash = 0;
        if (!psx_overlay_cache_name_parse(de->d_name, &region, &hash)) continue;
        std::string path = std::string(directory) + "/" + de->d_name;
        if (path.size() > OVERLAY_PATH_MAX) continue;
        struct stat sb;
        // lstat looks at the link itself, so a symbolic link is passed over even when it points to
        // a regular file.
        if (lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        // Counted before the callback runs: the result includes files the callback turned down.
        ++accepted;
        if (callback) {
            // The name and path pointers hold only during the callback, which has to copy what it
            // keeps, as add_to_index does.
            const PsxOverlayCacheFile f{de->d_name, path.c_str(), region, hash, int64_t(sb.st_mtime)};
            if (callback(&f, user)) break;
        }
    }
    closedir(d);
    return accepted;
}

int psx_overlay_posix_find_other_cache_tag(const char* directory, const char* current_tag, char* out, size_t size) {
    if (!directory || !current_tag) return 0;
    DIR* d = opendir(directory);
    if (!d) return 0;
    int found = 0;
    while (dirent* de = readdir(d)) {
        // Tag folders start with "cg", as overlay_cache_tier_dir writes them; the current one is
        // left out because it has already been scanned.
        if (std::strncmp(de->d_name, "cg", 2) != 0 || std::strcmp(de->d_name, current_tag) == 0) continue;
        const std::string sub = std::string(directory) + "/" + de->d_name;
        if (psx_overlay_posix_scan_cache_dir(sub.c_str(), nullptr, nullptr) > 0) {
            if (out && size) std::snprintf(out, size, "%s", de->d_name);
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

// Sets up the loader for one game: identity and page links first, then the callback table, the
// cache scan, the resident shards and finally the environment switches. A null root leaves the
// cache off, because tier_dir then yields no folder.
void overlay_loader_init(const char* cache_root, const char* serial, uint32_t config_hash) {
    native_register_core_hooks();
    Loader& l = L();
    l.root = cache_root ? std::string(cache_root).substr(0, 511) : std::string();
    l.serial = serial ? std::string(serial).substr(0, 63) : std::string();
    l.config_hash = config_hash;
    l.canon_root.clear();
    l.canon_tried = false;
    l.perf_diag = psx_env_on("PSX_RUNTIME_PERF_DIAG");
    l.range_pages.clear();
    // Candidates can already exist at this point, so their page links are rebuilt from the list.
    // The pointer difference gives each candidate's position in it.
    for (const OverlayCandidate& c : l.cands) link_ranges(int(&c - l.cands.data()), c);
    if (l.query_written) std::fill(l.query.begin(), l.query.end(), QuerySlot{});
    l.query_written = false;
    overlay_loader_callbacks();
    overlay_shadow_init_from_env();
    ds_init(cache_root, serial);
    scan_cache();
    // Needs the index scan_cache has just built; in the other order there would be no entries to
    // preload.
    load_residents();
    // Takes a list of addresses parted by spaces, tabs or commas. Base 0 lets strtoul accept 0x,
    // octal and decimal forms. "0x80012340,zz 4096" yields 0x80012340, steps over "zz" a character
    // at a time and then yields 0x1000.
    if (const char* v = psx_getenv("PSX_NATIVE_BLOCK"); v && *v) {
        std::string s(v);
        int n = 0;
        for (char& ch : s)
            if (ch == '\t' || ch == ',') ch = ' ';
        const char* p = s.c_str();
        while (*p) {
            char* end = nullptr;
            const unsigned long a = std::strtoul(p, &end, 0);
            if (end == p) {
                ++p;
                continue;
            }
            p = end;
            // Zero is not taken as an address.
            if (a == 0) continue;
            const int before = l.block_count;
            // Only an add that returns more than the earlier block count is counted, so the
            // message gives new entries, not numbers read.
            if (overlay_loader_native_block_add(uint32_t(a)) > before) ++n;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", v);
    }
    if (psx_env_on("PSX_OVERLAY_NATIVE_OFF")) {
        l.native_exec = false;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Full suppression wins: the rate limit is read only when this switch is off. Second argument
    // 0 means no periodic check, while n asks for one every n calls.
    if (psx_env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = psx_getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        uint32_t n = uint32_t(std::strtoul(v, nullptr, 0));
        // A value of 0, or text without a number, becomes 1, because 0 would select full
        // suppression.
        if (n < 1) n = 1;
        overlay_loader_set_irq_suppress(1, n);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char* v = psx_getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        const uint32_t b = uint32_t(std::strtoul(v, nullptr, 0));
        overlay_loader_set_irq_budget(b);
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", b);
    }
    const bool no_cdrom = psx_env_on("PSX_OVERLAY_IRQ_NO_CDROM");
    const bool defer_cdrom = psx_env_on("PSX_OVERLAY_IRQ_DEFER_CDROM");
    // Called even with both switches off, so a repeated init also clears what an earlier one had
    // set.
    overlay_loader_set_irq_cdrom(no_cdrom, defer_cdrom);
    if (no_cdrom) loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    if (defer_cdrom) loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    if (psx_env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        overlay_loader_set_irq_post_pump(1);
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (psx_env_on("PSX_OVERLAY_DIFF")) loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    if (const char* v = psx_getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v)
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", overlay_shadow_diff_addr());
    // Set last, so overlay_loader_rescan does nothing until the setup is complete.
    l.init = true;
}

// Picks up shards added since the last scan. The index, its records and the residents are renewed
// first; only then are the remembered regions dropped and the generation raised, so that earlier
// misses are looked up again against the new index.
void overlay_loader_rescan(void) {
    if (!L().init || !overlay_loads_allowed()) return;
    const uint64_t t0 = host_span_begin();
    scan_cache();
    load_residents();
    L().lazy_regions.clear();
    raise_load_gen();
    host_span_end(4, t0, uint32_t(L().index.size()));
}

// Answers 1 when an indexed shard with this region and hash is complete and all its records match
// at present. Several shards may share the pair, for instance one in each tier, so a failed one
// does not end the search.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t hash) {
    Loader& l = L();
    for (size_t i = 0; i < l.index.size(); ++i) {
        const CacheEntry& e = l.index[i];
        if (e.region != region || e.hash != hash || !e.manifest_ok || e.load_failed) continue;
        if (e.fn_count <= 0 || e.indexed != e.fn_count) continue;
        bool all = true;
        // Records carry the index position of their shard, so i selects those of this entry.
        for (LazyRecord& r : l.lazy)
            if (r.cache == int(i) && !lazy_matches(r)) all = false;
        if (all) return 1;
    }
    return 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t) {}

// More than a query: while a hold is active, each call adds to the witness counters, so ask once
// per load attempt.
int overlay_loads_allowed(void) {
    Loader& l = L();
    if (hold_active()) {
        sat_inc(l.w.admission_checks);
        sat_inc(l.w.blocked_admissions);
        witness_update(0);
        return 0;
    }
    // Without a hold, loads are still refused while the loader is frozen or netplay is running
    // frames again.
    return l.freeze || psx_netplay_is_resimulating() ? 0 : 1;
}

}  // extern "C"
