// Replay slots beside the save states, the replays folder's boot recordings
// and exports, renaming a slot's replay, partial copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/checked_file.h"
#include "input/memcard/memcard.h"
#include "state/replay_host.h"
#include "state/replay_session.h"

namespace {

// stat follows a symbolic link, so this answers for the link's target; replay_session_slot_exists
// uses lstat and answers for the link itself.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A slot's file is opened only when it is a regular file: a FIFO in its
// place would hold the game up at the open (the save-state panel lists the
// slots while the game waits for it), and a device or a folder holds no
// replay.
FILE* open_slot_file(const char* path) {
    psx_file::Outcome kind;
    return psx_file::fopen_regular(path, 0, kind);
}

// The reader's work tables, held on the heap because they are sized for the format's maximum
// counts. The nothrow allocations turn a lack of memory into a null pointer, which ok() reports,
// so a failed read comes back as false and not as an exception.
struct Tables {
    std::unique_ptr<RouteMeta> meta{new (std::nothrow) RouteMeta};
    std::unique_ptr<RouteStep[]> steps{new (std::nothrow) RouteStep[ROUTE_MAX_STEPS]};
    std::unique_ptr<RouteMarker[]> markers{new (std::nothrow) RouteMarker[ROUTE_MAX_MARKERS]};
    std::unique_ptr<RouteCheckpoint[]> checkpoints{new (std::nothrow) RouteCheckpoint[ROUTE_MAX_CHECKPOINTS]};
    bool ok() const { return meta && steps && markers && checkpoints; }
};

// Reads a replay file; true when it reads without error.
bool read_replay(const char* path, ReplayFileInfo* info) {
    FILE* f = open_slot_file(path);
    if (!f) return false;
    Tables t;
    // ok() stands first so that the reader is not handed a null table. The reader returns nonzero
    // for an error, hence the negation.
    const bool ok =
        t.ok() && !input_route_v3_read_ex(f, t.meta.get(), t.steps.get(), t.markers.get(), t.checkpoints.get(), info);
    std::fclose(f);
    return ok;
}

// Leaves the slot's path in the caller's buffer, so that the caller can open the same file again
// after the check.
bool read_slot_replay(int slot, ReplayFileInfo* info, char* path, size_t size) {
    return replay_session_slot_path(slot, path, size) && read_replay(path, info);
}

// Copies `n` bytes (all that is left when n is ~0) in 64 KiB blocks.
bool copy_bytes(FILE* in, FILE* out, uint64_t n) {
    std::vector<uint8_t> buf(65536);
    while (n > 0) {
        const size_t want = n < buf.size() ? size_t(n) : buf.size();
        const size_t got = std::fread(buf.data(), 1, want, in);
        if (got && std::fwrite(buf.data(), 1, got, out) != got) return false;
        // A short read is a success only for the copy to the end of the file, and only without a
        // stream error. A counted copy that runs out of input early has failed.
        if (got < want) return n == ~0ull && !std::ferror(in);
        // The ~0 marker is not counted down, or the test above would no longer recognise it. A
        // counted copy of 100000 bytes goes as 65536 and then 34464.
        if (n != ~0ull) n -= got;
    }
    return true;
}

// Reads a little-endian word byte by byte, whatever the host's byte order or the alignment of p:
// the bytes 78 56 34 12 give 0x12345678.
uint32_t slots_rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Accepts 1 to REPLAY_NAME_MAX bytes (bytes, not characters) without control codes; null counts as
// empty. The casts to unsigned let UTF-8 bytes from 0x80 up pass, which would compare as negative
// where char is signed.
bool name_ok(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n < 1 || n > REPLAY_NAME_MAX) return false;
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(name[i]) < 0x20 || uint8_t(name[i]) == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" {

// Slots count from 0 here and from 1 in the file name: slot 0 ends in _slot01, slot 11 in _slot12.
// On a return of 0 the buffer is left as it was.
int replay_session_slot_path(int slot, char* buffer, size_t size) {
    if (slot < 0 || slot > 11 || !buffer) return 0;
    char folder[1024], base[1024];
    if (!replay_host_slot_base(folder, sizeof folder, base, sizeof base)) return 0;
    char path[1100];
    const int n = std::snprintf(path, sizeof path, "%s/%s_slot%02d.psxrpl", folder, base, slot + 1);
    // snprintf returns the full length even when it had to cut the text, so this also catches a
    // path longer than the local array. The limit of 1023 keeps every accepted path within the
    // 1024-byte buffers used by the callers here.
    if (n < 0 || n > 1023 || size_t(n) >= size) return 0;
    std::memcpy(buffer, path, size_t(n) + 1);
    return 1;
}

int replay_session_slot_exists(int slot) {
    // Whatever stands in the slot file's place takes the slot, without being
    // opened: a recording goes to the next free slot and never replaces a
    // folder, a FIFO or a link the player put there.
    char path[1024];
    if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
    struct stat st {};
    return ::lstat(path, &st) == 0 ? 1 : 0;
}

int replay_session_next_free_slot(void) {
    for (int slot = 0; slot < 12; ++slot) {
        char path[1024];
        // A slot whose path cannot be built is handed back as well, so -1 means only that all
        // twelve slots are taken.
        if (!replay_session_slot_path(slot, path, sizeof path)) return slot;
        if (!replay_session_slot_exists(slot)) return slot;
    }
    return -1;
}

int replay_session_delete_slot(int slot) {
    char path[1024];
    // unlink takes away a symbolic link itself and not its target, and it fails on a folder.
    return replay_session_slot_path(slot, path, sizeof path) && ::unlink(path) == 0 ? 1 : 0;
}

// Returns 1 once the replay reads without error, even when the pixels could not be filled: with no
// thumbnail of the expected size, or a failed read of it, the caller's pixels stay untouched.
int replay_session_slot_info(int slot, char* name, size_t size, uint32_t* pixels) {
    auto info = std::make_unique<ReplayFileInfo>();
    char path[1024];
    if (!read_slot_replay(slot, info.get(), path, sizeof path)) return 0;
    if (name && size) std::snprintf(name, size, "%s", info->name);
    if (pixels && info->thumb_width == REPLAY_THUMB_W && info->thumb_height == REPLAY_THUMB_H) {
        if (FILE* f = open_slot_file(path)) {
            // The whole thumbnail is read into this buffer before the first pixel is stored, so a
            // short read cannot leave a half-filled picture.
            std::vector<uint8_t> raw(4 * REPLAY_THUMB_W * REPLAY_THUMB_H);
            if (fseeko(f, off_t(info->thumb_offset), SEEK_SET) == 0 &&
                std::fread(raw.data(), 1, raw.size(), f) == raw.size())
                for (uint32_t i = 0; i < REPLAY_THUMB_W * REPLAY_THUMB_H; ++i) pixels[i] = slots_rd32(raw.data() + 4 * i);
            std::fclose(f);
        }
    }
    return 1;
}

// Works only while the session is idle. The name sits in an extension block of variable length, so
// the file is written anew beside the old one with the name entry exchanged, sealed, read back and
// then moved over the slot file.
int replay_session_rename_slot(int slot, const char* name) {
    if (replay_session_state() != 0 || !name_ok(name)) return 0;
    auto info = std::make_unique<ReplayFileInfo>();
    char path[1024];
    if (!read_slot_replay(slot, info.get(), path, sizeof path)) return 0;
    // The copy lies in the same folder as the slot file, because rename cannot cross file systems.
    // A leftover of the same name is removed first, since the O_EXCL open below would refuse it.
    const std::string tmp = std::string(path) + ".rename";
    ::unlink(tmp.c_str());
    FILE* in = open_slot_file(path);
    if (!in) return 0;
    bool ok = true;
    uint8_t header[ROUTE_HEADER_BYTES];
    ok = std::fread(header, 1, sizeof header, in) == sizeof header;
    // Bytes 24 to 27 of the header hold the extension block's length in bytes, low byte first.
    const uint32_t ext = ok ? slots_rd32(header + 24) : 0;
    // First pass: the block without its name entries, plus the new one.
    uint64_t kept = 0;
    for (uint64_t used = 0; ok && used < ext;) {
        uint8_t head[8];
        ok = std::fread(head, 1, 8, in) == 8;
        const uint32_t tag = slots_rd32(head), length = slots_rd32(head + 4);
        // An entry is an 8-byte head (tag, length) and its data padded to a multiple of 4. A
        // length of 5 pads to 8, so the entry takes 16 bytes. The sum is done in 64 bits so that a
        // length near the 32-bit limit cannot wrap.
        const uint64_t padded = (uint64_t(length) + 3) & ~3ull;
        if (tag != REPLAY_TAG_NAME) kept += 8 + padded;
        ok = ok && fseeko(in, off_t(padded), SEEK_CUR) == 0;
        used += 8 + padded;
    }
    const size_t name_len = std::strlen(name);
    // The size has to be known before the header is written, which is why the entries are walked
    // twice. The limit is checked before the temporary file is created, so a refusal here leaves
    // nothing to clean up.
    const uint64_t new_ext = kept + 8 + ((name_len + 3) & ~size_t(3));
    if (!ok || new_ext > ROUTE_MAX_EXTENSION) {
        std::fclose(in);
        return 0;
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) ::close(fd);
        std::fclose(in);
        return 0;
    }
    for (int i = 0; i < 4; ++i) header[24 + i] = uint8_t(new_ext >> (8 * i));
    ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    // The second pass starts again behind the header, copies the entries that are kept byte for
    // byte with their padding, and skips the old name.
    ok = ok && fseeko(in, ROUTE_HEADER_BYTES, SEEK_SET) == 0;
    for (uint64_t used = 0; ok && used < ext;) {
        uint8_t head[8];
        ok = std::fread(head, 1, 8, in) == 8;
        const uint32_t tag = slots_rd32(head), length = slots_rd32(head + 4);
        const uint64_t padded = (uint64_t(length) + 3) & ~3ull;
        if (ok && tag != REPLAY_TAG_NAME) {
            ok = std::fwrite(head, 1, 8, out) == 8 && copy_bytes(in, out, padded);
        } else if (ok) {
            ok = fseeko(in, off_t(padded), SEEK_CUR) == 0;
        }
        used += 8 + padded;
    }
    ok = ok && input_route_v3_put_entry(out, REPLAY_TAG_NAME, name, uint32_t(name_len));
    // The input now stands at the end of the extension block, so this carries over the rest of the
    // file unchanged.
    ok = ok && copy_bytes(in, out, ~0ull);
    std::fclose(in);
    // The call stands before "&& ok" in these three lines so that it runs after an earlier failure
    // too; the other way round, a failed copy would leave the stream open.
    ok = std::fflush(out) == 0 && ok;
    ok = ::fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    ok = ok && replay_file_seal(tmp.c_str());  // the digest of the renamed file
    auto check = std::make_unique<ReplayFileInfo>();
    // The finished copy must read back without error and give exactly the new name before it may
    // replace the slot's file.
    ok = ok && read_replay(tmp.c_str(), check.get()) && std::strcmp(check->name, name) == 0;
    // The renamed copy replaces the slot file by a rename over it: the slot
    // keeps its old file until then.
    ok = ok && std::rename(tmp.c_str(), path) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok ? 1 : 0;
}

// Turns a replay name into a file name. No step writes more bytes than it reads, and dots and
// spaces at the end are cut, so a name made only of those comes out empty and the caller must have
// a substitute.
void replay_export_file_name(const char* name, char* out, size_t size) {
    std::string r;
    const auto* p = reinterpret_cast<const unsigned char*>(name ? name : "");
    while (*p && r.size() < REPLAY_NAME_MAX) {
        // C2 B7 is the UTF-8 form of the middle dot, which becomes a hyphen.
        if (p[0] == 0xC2 && p[1] == 0xB7) {
            r += '-';
            p += 2;
        } else if (*p >= 0x80) {
            // A whole multi-byte character becomes one underscore: the lead byte is replaced and
            // its continuation bytes are skipped, so C3 A9 gives a single "_".
            r += '_';
            ++p;
            while ((*p & 0xC0) == 0x80) ++p;
        } else if (*p < 0x20 || std::strchr("<>:\"/\\|?*", *p)) {
            r += '_';
            ++p;
        } else {
            r += char(*p++);
        }
    }
    while (!r.empty() && (r.back() == '.' || r.back() == ' ')) r.pop_back();
    std::snprintf(out, size, "%s", r.c_str());
}

int replay_session_export_slot(int slot, char* out, size_t size) {
    auto info = std::make_unique<ReplayFileInfo>();
    char path[1024];
    if (!read_slot_replay(slot, info.get(), path, sizeof path)) return 0;
    char stem[REPLAY_NAME_MAX + 1] = {};
    if (info->name[0]) replay_export_file_name(info->name, stem, sizeof stem);
    const std::string folder = replay_host_export_dir();
    if (folder.empty()) return 0;
    ensure_dir(folder.c_str());
    // A name that comes out empty takes the serial-and-time form.
    std::string base;
    if (stem[0]) {
        base = stem;
    } else {
        char when[32];
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
        base = std::string(replay_host_disc_serial()) + "-" + when;
    }
    std::string target;
    int fd = -1;
    // Tries the plain name and then -1 to -99. O_EXCL checks and creates in one step, so an
    // existing export is not overwritten.
    for (int n = 0; n < 100 && fd < 0; ++n) {
        target = folder + "/" + base + (n ? "-" + std::to_string(n) : "") + ".psxrpl";
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) return 0;
    FILE* dst = ::fdopen(fd, "wb");
    FILE* src = open_slot_file(path);
    bool ok = dst && src && copy_bytes(src, dst, ~0ull);
    if (src) std::fclose(src);
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes it; only when fdopen
    // failed must the descriptor be closed directly.
    if (dst) {
        ok = std::fflush(dst) == 0 && ok;
        ok = ::fsync(fileno(dst)) == 0 && ok;
        ok = std::fclose(dst) == 0 && ok;
    } else {
        ::close(fd);
        ok = false;
    }
    // A path that does not fit the caller's buffer counts as a failure too, and the new file is
    // removed, so that no export is left whose name the caller never learned.
    if (!ok || target.size() >= size) {
        ::unlink(target.c_str());
        return 0;
    }
    std::snprintf(out, size, "%s", target.c_str());
    return 1;
}

// Puts ".partial" before the extension: "a.psxrpl" gives "a.partial.psxrpl". A path without that
// extension just gets the whole ending appended.
int replay_session_partial_path(const char* path, char* buffer, size_t size) {
    if (!path || !buffer) return 0;
    std::string p = path;
    const std::string ext = ".psxrpl";
    if (p.size() >= ext.size() && p.compare(p.size() - ext.size(), ext.size(), ext) == 0) p.resize(p.size() - ext.size());
    p += ".partial.psxrpl";
    if (p.size() >= size) return 0;
    std::memcpy(buffer, p.c_str(), p.size() + 1);
    return 1;
}

// Builds folder/title-boot-stamp.psxrpl with the time in UTC. It only finds a free name and
// creates nothing.
int replay_session_boot_path(const char* folder, const char* title, time_t when, char* out, size_t size) {
    if (!folder || !*folder || !out) return 0;
    std::string clean;
    // A run of dropped characters is remembered here and written as one underscore when the next
    // kept character comes, so none appears at the start: "Foo: Bar 2" gives "Foo_Bar_2".
    bool pending = false;
    for (const char* p = title ? title : ""; *p && clean.size() < 48; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          (c == '.' && !clean.empty());
        if (keep) {
            if (pending && !clean.empty()) {
                clean += '_';
                // The underscore may have been the 48th character; the trimming after the loop
                // then takes it off again.
                if (clean.size() >= 48) break;
            }
            pending = false;
            clean += c;
        } else {
            pending = true;
        }
    }
    while (!clean.empty() && (clean.back() == '_' || clean.back() == '.')) clean.pop_back();
    if (clean.empty()) clean = "replay";
    char stamp[32];
    struct tm utc {};
    gmtime_r(&when, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // The first try has no suffix, the next ones carry -2 to -99.
    for (int n = 1; n < 100; ++n) {
        const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
        const std::string path = std::string(folder) + "/" + clean + "-boot-" + stamp + suffix + ".psxrpl";
        if (path.size() >= size) return 0;
        char partial[2048];
        if (!replay_session_partial_path(path.c_str(), partial, sizeof partial)) return 0;
        // The partial copy's name must be free as well, or a recording under this name would share
        // it with an earlier one's partial copy.
        if (!exists(path) && !exists(partial)) {
            std::memcpy(out, path.c_str(), path.size() + 1);
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
