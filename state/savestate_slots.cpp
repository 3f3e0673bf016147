/*
 * Turns a slot number into file names and does the reading, writing and checking of those files.
 * Configuration and scope calls fill one shared record, and savestate_slot_file builds each slot
 * name from it, so a change of folder, entry, disc or content moves later calls to other files.
 * State reads and writes use the present disc, while lookups and companion reads may follow a slot
 * to another disc of the roster. Configuration has to come first, because until then no slot name
 * can be built.
 */
#include "state/savestate_slots.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/checked_file.h"
#include "config/settings/atomic_file.h"
#include "core/le_bytes.h"
#include "gpu/gpu_device.h"
#include "mods/netplay/netplay_interface.h"
#include "replace/gpu_hd_textures.h"
#include "state/boot_state.h"
#include "state/savestate_cancel.h"

namespace {

// The one record behind the functions below. The disc scope is not part of it; it is kept
// elsewhere and reached through savestate_disc_scope and savestate_set_disc_scope.
struct Config {
    bool configured = false;
    uint32_t bios = 0, entry = 0;
    char root[512] = {0};
    char token[32] = {0};
    uint32_t wordsum = 0;
    char dir[512] = {0};
    // Disc numbers above zero, in the order given; only the first roster_count entries count.
    int32_t roster[8] = {0};
    int32_t roster_count = 0;
    char content[72] = {0};  // "_mods_" + 64 digits, or empty
    // Tells "no scope" (empty content, true) from "refused scope" (empty content, false). In the
    // second case savestate_slot_file fails, so no slot falls back to the unscoped names.
    bool content_valid = true;
    bool title_blocked = false;
} g;

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also serves as the test for an existing regular file when both outputs are null. Outputs are
// left untouched when it returns false.
bool file_size(const std::string& p, int64_t* size, int64_t* mtime) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    if (mtime) *mtime = st.st_mtime;
    return true;
}

// mkdir -p.
void make_dirs(const std::string& path) {
    // Grows the path one character at a time and creates what has been gathered at each slash and
    // at the end: "/s/a" tries "/s", then "/s/a". A failed mkdir is not reported here; it shows
    // when a file is later written into the folder.
    if (path.empty()) return;
    std::string part;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!part.empty() && !is_dir(part)) ::mkdir(part.c_str(), 0755);
        }
        if (i < path.size()) part += path[i];
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst"
bool legacy_name(const char* n) {
    // The whole name has to match, with "_slot" directly after the digits. So
    // state_80010000_slot03.pst qualifies, while state_80010000_disc2_slot03.pst does not, and
    // files with a disc or content token stay where they are.
    if (std::strncmp(n, "state_", 6) != 0) return false;
    const char* p = n + 6;
    int digits = 0;
    while (is_hex(p[digits])) ++digits;
    if (digits < 1 || digits > 8) return false;
    p += digits;
    if (std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    // p[1] is read only when p[0] is a digit, so a name that ends early is not read past its
    // terminator.
    if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

// Legacy slot files lying in the root go once into the folder of the BIOS
// they were taken with.
void move_legacy(const std::string& root) {
    const std::string marker = root + "/.pst_bios_isolated";
    // A regular marker file means the move was already done for this root.
    if (file_size(marker, nullptr, nullptr)) return;
    // Something other than a regular file in the marker's place (a FIFO, a
    // folder) could never be replaced by the marker, so the move would run
    // again at every start. It is named once and the old files stay put.
    const psx_file::Outcome seen = psx_file::classify(marker);
    if (seen.refusal != psx_file::Refusal::missing && !seen.ok()) {
        // Holds the last marker path complained about, so repeated configuration with the same
        // root prints the message once.
        static std::string named;
        if (named != marker) {
            named = marker;
            std::fprintf(stderr, "fennrel: savestate marker %s is not a file (%s); old slot files are not moved\n",
                         marker.c_str(), seen.reason().c_str());
        }
        return;
    }
    make_dirs(root);
    int moved = 0, skipped = 0;
    if (DIR* d = ::opendir(root.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (!legacy_name(e->d_name)) continue;
            const std::string from = root + "/" + e->d_name;
            // Only regular files are moved; a folder or special file with a matching name stays.
            if (!file_size(from, nullptr, nullptr)) continue;
            uint8_t head[12] = {0};
            bool openbios = false;
            // Opened without waiting: an entry swapped for a FIFO or a
            // device since the check above is left where it is.
            psx_file::Outcome kind;
            if (FILE* f = psx_file::fopen_regular(from.c_str(), 0, kind)) {
                // A file shorter than 12 bytes leaves openbios false and so goes to the scph1001
                // folder.
                if (std::fread(head, 1, 12, f) == 12) {
                    const uint32_t v = psx_le::get32(head + 4);
                    // The header holds the magic at byte 0, the version at 4 and the word sum at
                    // 8. A configured word sum of zero matches nothing, so every file then goes to
                    // scph1001. savestate_configure must therefore set g.wordsum before it calls
                    // this function.
                    openbios = psx_le::get32(head) == BOOT_STATE_MAGIC && (v == 17 || v == 18) && g.wordsum != 0 &&
                               psx_le::get32(head + 8) == g.wordsum;
                }
                std::fclose(f);
            } else if (kind.refusal == psx_file::Refusal::folder || kind.refusal == psx_file::Refusal::not_regular) {
                // Other failures to open do not stop the move: the file is then treated as not
                // being from OpenBIOS.
                continue;
            }
            const std::string folder = root + (openbios ? "/openbios" : "/scph1001");
            make_dirs(folder);
            const std::string to = folder + "/" + e->d_name;
            // rename would replace an existing target, so a state already in the folder wins and
            // the old file stays in the root, counted as skipped.
            if (file_size(to, nullptr, nullptr) || std::rename(from.c_str(), to.c_str()) != 0)
                ++skipped;
            else
                ++moved;
        }
        ::closedir(d);
    }
    char text[96];
    std::snprintf(text, sizeof text, "fennrel-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written even when files were skipped, so later starts do not try those again. If this write
    // fails, the next start repeats the scan, which finds only what is still in the root.
    boot_state_write_file_atomic(marker.c_str(), reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    if (moved > 0 || skipped > 0)
        std::fprintf(stderr, "fennrel: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                     skipped, root.c_str());
}

// Only counts and reports; no file is renamed or removed. It looks in g.dir, so it has to run
// after the folder is chosen.
void warn_predisc_files() {
    int n = 0;
    if (DIR* d = ::opendir(g.dir)) {
        while (dirent* e = ::readdir(d)) {
            const size_t len = std::strlen(e->d_name);
            if (std::strncmp(e->d_name, "state_", 6) == 0 && len > 4 && std::strcmp(e->d_name + len - 4, ".pst") == 0 &&
                !std::strstr(e->d_name, "_disc"))
                ++n;
        }
        ::closedir(d);
    }
    if (n > 0)
        std::fprintf(stderr,
                     "fennrel: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                     "which disc they were taken on, so rename with the disc token to use one.\n",
                     n, g.dir);
}

// A zero-length file counts as no state. The time may be filled in even then, so callers use it
// only after a true result.
bool slot_nonempty(int32_t slot, int32_t disc, int64_t* mtime) {
    char path[SAVESTATE_PATH_MAX];
    int64_t size = 0;
    return savestate_slot_file(slot, disc, "pst", path, sizeof path) && file_size(path, &size, mtime) && size > 0;
}

// The disc whose file the slot's companion reads use.
int32_t read_disc(int32_t slot) {
    // savestate_slot_disc gives 0 both for a game without disc scope and for a slot with no state.
    // Falling back to the present scope still yields a path to look at, which lets
    // savestate_slot_taken notice an empty or odd file there.
    const int32_t d = savestate_slot_disc(slot);
    return d ? d : savestate_disc_scope();
}

// 64 MiB, the read limit for a slot's "hdres" file.
constexpr size_t kMaxHdResidencyBytes = 67108864;

// The whole file, at most `max` bytes, opened as a regular file only (a FIFO
// put in its place is never waited on); `why` (when given) says why a file
// that is there was not read.
bool read_whole(const char* path, size_t max, uint8_t** out, size_t* length, std::string* why = nullptr) {
    *out = nullptr;
    *length = 0;
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(path, max, got);
    if (!f) {
        // A missing file leaves `why` as it was, so a caller can stay silent about a file that was
        // never written and report only one that could not be read.
        if (why && got.refusal != psx_file::Refusal::missing) *why = got.reason();
        return false;
    }
    const uint64_t size = got.size;
    if (size < 1) {
        std::fclose(f);
        if (why) *why = "the file is empty";
        return false;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    // A short read counts as failure. The outputs are set only after this check, so on failure the
    // caller still has null and 0 and nothing to free.
    const bool ok = buf && std::fread(buf, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(buf);
        if (why) *why = buf ? "it was cut short while read" : "out of memory";
        return false;
    }
    *out = buf;
    *length = size_t(size);
    return true;
}

// Removes a file saved beside a slot's state: only a regular file goes,
// a folder or a FIFO in its place is left alone.
bool drop_slot_side_file(const std::string& path) {
    return psx_file::classify(path).ok() && ::unlink(path.c_str()) == 0;
}

// A file saved beside a slot's state (its picture, its HD texture tracking):
// written whole through a temporary file. When that fails, the old one
// belongs to the state just replaced and goes (only a regular file: anything
// else in its place is left alone); `error` says why, `dropped` whether an
// old one went.
bool write_slot_side_file(const std::string& path, const uint8_t* data, size_t length, std::string* error,
                          bool* dropped) {
    *dropped = false;
    if (FennrelV4::replace_file_atomically(path, std::string_view(reinterpret_cast<const char*>(data), length),
                                           error))
        return true;
    // Gives the caller's message a reason even when the writer supplied none.
    if (error->empty()) *error = "the file could not be written";
    *dropped = drop_slot_side_file(path);
    return false;
}

}  // namespace

extern "C" {

void savestate_configure(const char* root, uint32_t bios, uint32_t entry, const char* bios_token,
                         uint32_t openbios_wordsum) {
    // Set before the root is looked at: with a null or empty root, save states still count as
    // configured and slot names have no folder, so they are relative to the working directory. The
    // disc roster, content scope and title block survive a new configuration.
    g.configured = true;
    g.bios = bios;
    g.entry = entry;
    g.wordsum = openbios_wordsum;
    g.root[0] = g.token[0] = g.dir[0] = '\0';
    if (bios_token) std::snprintf(g.token, sizeof g.token, "%s", bios_token);
    if (!root || !*root) return;
    std::snprintf(g.root, sizeof g.root, "%s", root);
    // Trailing separators are cut so that joined paths have a single one: "/saves//" becomes
    // "/saves". The first character always stays, so a root of "/" is kept.
    size_t n = std::strlen(g.root);
    while (n > 1 && (g.root[n - 1] == '/' || g.root[n - 1] == '\\')) g.root[--n] = '\0';
    // Without a BIOS token the states lie directly in the root, and no legacy files are sorted
    // into BIOS folders.
    if (!g.token[0]) {
        std::snprintf(g.dir, sizeof g.dir, "%s", g.root);
        make_dirs(g.dir);
        return;
    }
    move_legacy(g.root);
    const std::string joined = std::string(g.root) + "/" + g.token;
    // A joined path of 512 characters or more does not fit. The root is then used as it stands,
    // rather than a folder name cut off in the middle.
    std::snprintf(g.dir, sizeof g.dir, "%s", joined.size() < sizeof g.dir ? joined.c_str() : g.root);
    make_dirs(g.dir);
    // The disc scope must already be set when configuration runs, otherwise this notice is not
    // given.
    if (savestate_disc_scope() > 0) warn_predisc_files();
}

void savestate_unconfigure(void) {
    // Clears the roster, content scope and title block too. The disc scope lives outside the
    // record and needs its own reset.
    g = Config{};
    savestate_set_disc_scope(0);
}
int savestate_configured(void) { return g.configured ? 1 : 0; }
// This and the two getters below return pointers into the shared record, so the text changes with
// the next configuration. A caller that keeps it needs a copy.
const char* savestate_dir(void) { return g.dir; }
const char* savestate_root_dir(void) { return g.root; }
const char* savestate_bios_token(void) { return g.token; }
uint32_t savestate_openbios_wordsum(void) { return g.wordsum; }

void savestate_get_integrity(uint32_t* bios, uint32_t* entry) {
    if (bios) *bios = g.bios;
    if (entry) *entry = g.entry;
}

void savestate_set_disc_roster(const int32_t* numbers, int32_t count) {
    g.roster_count = 0;
    // The limit of 8 applies to accepted numbers, not to those looked at: {0, 1, 2} stores 1 and
    // 2. Further discs are dropped, and a null list leaves the roster empty.
    for (int32_t i = 0; numbers && i < count && g.roster_count < 8; ++i)
        if (numbers[i] > 0) g.roster[g.roster_count++] = numbers[i];
}

// The rewind unit already uses this one; its one call back is declared here
// (it was reached only through whichever file the unity build put first).
extern "C" int32_t psx_rewind_discard_history(void);

int32_t savestate_note_disc_mounted(int32_t disc) {
    // A scope of 0 stays 0, so a game without per-disc names does not gain them by a mount. The
    // rewind history goes in either case.
    if (disc > 0 && savestate_disc_scope() > 0) savestate_set_disc_scope(disc);
    return psx_rewind_discard_history();
}

int savestate_set_content_scope(const char* text) {
    char scope[72] = {0};
    bool valid = true;
    if (text && *text) {
        const size_t n = std::strlen(text);
        // The length is checked first and uppercase digits are refused, so one content has one
        // spelling in file names. "_mods_" plus 64 digits and the terminator takes 71 of the 72
        // bytes.
        valid = n == 64;
        for (size_t i = 0; valid && i < n; ++i)
            valid = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        if (valid) std::snprintf(scope, sizeof scope, "_mods_%s", text);
    }
    // Compared before the new values are stored. A queued request carried out after a real change
    // would name another file, so it is cancelled; setting the same scope again leaves the queue
    // alone.
    if (valid != g.content_valid || std::strcmp(scope, g.content) != 0) savestate_cancel_requests();
    g.content_valid = valid;
    std::memcpy(g.content, scope, sizeof scope);
    return valid ? 1 : 0;
}

int savestate_content_scope_valid(void) { return g.content_valid ? 1 : 0; }

void savestate_set_title_blocked(int flag) {
    g.title_blocked = flag != 0;
    // Only setting the block cancels requests; lifting it leaves the queue as it is.
    if (flag) savestate_cancel_requests();
}
int savestate_title_blocked(void) { return g.title_blocked ? 1 : 0; }

// Every slot path comes from here. With folder "/s", entry 80010000, disc 2, no content and
// extension "pst", slot 3 gives "/s/state_80010000_disc2_slot03.pst" and slot 12 gives
// "/s/state_80010000_disc2_quick.pst". Disc 0 leaves the disc token out. Changing the format
// orphans existing files.
int savestate_slot_file(int32_t slot, int32_t disc, const char* ext, char* out, size_t size) {
    // Emptied before the checks, so a caller that ignores the result finds no stale path.
    if (out && size) out[0] = '\0';
    if (!out || !size || !ext || slot < 0 || slot > SAVESTATE_QUICK_SLOT || !g.configured || !g.content_valid)
        return 0;
    char disc_token[24] = {0};
    if (disc > 0) std::snprintf(disc_token, sizeof disc_token, "_disc%d", int(disc));
    const char* sep = g.dir[0] ? "/" : "";
    int n;
    if (slot == SAVESTATE_QUICK_SLOT)
        n = std::snprintf(out, size, "%s%sstate_%08X%s%s_quick.%s", g.dir, sep, g.entry, disc_token, g.content, ext);
    else
        n = std::snprintf(out, size, "%s%sstate_%08X%s%s_slot%02d.%s", g.dir, sep, g.entry, disc_token, g.content,
                          int(slot), ext);
    // snprintf returns the length it needed. A name that was cut off could point to a different
    // file, so it is refused as a whole.
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int savestate_slot_path(int32_t slot, char* out, size_t size) {
    return savestate_slot_file(slot, savestate_disc_scope(), "pst", out, size);
}

// Finds the disc whose state a slot shows. The present disc wins even if another disc's file is
// newer; otherwise the newest file among the roster's other discs is taken. 0 means no disc scope
// or no state found.
int32_t savestate_slot_disc(int32_t slot) {
    if (savestate_disc_scope() == 0) return 0;
    if (slot_nonempty(slot, savestate_disc_scope(), nullptr)) return savestate_disc_scope();
    // During netplay the states of other discs are not offered.
    if (psx_netplay_active()) return 0;
    int32_t best = 0;
    int64_t best_time = 0;
    for (int32_t i = 0; i < g.roster_count; ++i) {
        const int32_t d = g.roster[i];
        if (d == savestate_disc_scope()) continue;
        int64_t t = 0;
        // The best == 0 test accepts the first find whatever its time. With times 50, 70 and 70
        // the second disc is chosen, since an equal time does not replace an earlier roster entry.
        if (slot_nonempty(slot, d, &t) && (best == 0 || t > best_time)) {
            best = d;
            best_time = t;
        }
    }
    return best;
}

int savestate_slot_exists(int32_t slot) { return slot_nonempty(slot, read_disc(slot), nullptr) ? 1 : 0; }

int savestate_slot_taken(int32_t slot) {
    char path[SAVESTATE_PATH_MAX];
    struct stat st;
    // lstat does not follow links, so a link whose target is gone also counts as taken.
    return savestate_slot_file(slot, read_disc(slot), "pst", path, sizeof path) && ::lstat(path, &st) == 0 ? 1 : 0;
}

int savestate_slot_mtime(int32_t slot, int64_t* out) {
    int64_t t = 0;
    if (!slot_nonempty(slot, read_disc(slot), &t)) return 0;
    if (out) *out = t;
    return 1;
}

int savestate_read_slot(int32_t slot, uint8_t** out, size_t* length) {
    if (!out || !length) return 0;
    *out = nullptr;
    *length = 0;
    char path[SAVESTATE_PATH_MAX];
    // Uses the present disc only. A slot that savestate_slot_exists reports because of another
    // disc cannot be read here until the scope has moved to that disc.
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    return read_whole(path, SAVESTATE_MAX_PST_BYTES, out, length) ? 1 : 0;
}

int savestate_write_slot(int32_t slot, const uint8_t* data, size_t length) {
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     int(slot), g.dir, g.configured ? 1 : 0);
        return 0;
    }
    // Repeated at each write because the folder may have been removed since configuration.
    make_dirs(g.dir);
    // Through a temporary file renamed over the slot, so that a failed write
    // keeps the slot's previous state.
    if (!boot_state_write_file_atomic(path, data, length)) {
        std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int32_t slot, char* reason, size_t size) {
    if (reason && size) reason[0] = '\0';
    // Checked separately because savestate_slot_file would fail here too, and the reason would
    // then read "missing".
    if (!g.configured) {
        if (reason && size) std::snprintf(reason, size, "not_configured");
        return 0;
    }
    char path[SAVESTATE_PATH_MAX];
    uint8_t* data = nullptr;
    size_t length = 0;
    // A bad slot number, an empty file and one over the size limit all end as "missing" too, since
    // read_whole is not asked why.
    if (!savestate_slot_file(slot, read_disc(slot), "pst", path, sizeof path) ||
        !read_whole(path, SAVESTATE_MAX_PST_BYTES, &data, &length)) {
        if (reason && size) std::snprintf(reason, size, "missing");
        return 0;
    }
    const bool ok = boot_state_check_buffer(data, length, g.bios, g.entry, reason, size);
    std::free(data);
    return ok ? 1 : 0;
}

void savestate_render_thumb(uint32_t* pixels) {
    if (!pixels) return;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display size of zero falls back to 320 x 240, so there is always an area to sample.
    const int32_t w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    // Each thumbnail pixel takes one source pixel, without blending. At 320 x 240, x = 64 reads
    // column 160 and the last pixel (127, 95) reads (317, 237), so the source position stays
    // inside the picture. A disabled display gives black, and alpha is forced to opaque
    // throughout.
    for (int32_t y = 0; y < STATE_THUMB_H; ++y)
        for (int32_t x = 0; x < STATE_THUMB_W; ++x)
            pixels[y * STATE_THUMB_W + x] =
                info.disabled ? 0xFF000000u
                              : (gpu_display_pixel_argb(&info, (x * w) / STATE_THUMB_W, (h * y) / STATE_THUMB_H) |
                                 0xFF000000u);
}

int savestate_capture_thumb(int32_t slot) {
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    std::string thumb(path);
    // The path just built ends in "pst"; replacing these three letters gives the name
    // savestate_read_thumb asks for with the extension "thumb".
    thumb.replace(thumb.size() - 3, 3, "thumb");
    std::vector<uint8_t> file(STATE_THUMB_FILE_BYTES);
    psx_le::put32(file.data(), STATE_THUMB_MAGIC);
    psx_le::put32(file.data() + 4, STATE_THUMB_W);
    psx_le::put32(file.data() + 8, STATE_THUMB_H);
    std::vector<uint32_t> px(STATE_THUMB_W * STATE_THUMB_H);
    // The picture shows the display at the time of this call, not the contents of the saved state,
    // so it must be taken close to the save.
    savestate_render_thumb(px.data());
    // Pixels are stored row by row in little-endian order after the 12-byte header. The last one,
    // index 12287, starts at byte 49160 and ends the file at 49164 bytes.
    for (size_t i = 0; i < px.size(); ++i) psx_le::put32(file.data() + 12 + 4 * i, px[i]);
    // A panel with no picture rather than the wrong one.
    std::string error;
    bool dropped = false;
    if (write_slot_side_file(thumb, file.data(), file.size(), &error, &dropped)) return 1;
    std::fprintf(stderr, "savestate: the slot's picture was not written: %s%s\n", error.c_str(),
                 dropped ? "; its old picture is removed" : "");
    return 0;
}

int savestate_read_thumb(int32_t slot, uint32_t* pixels, int32_t width, int32_t height) {
    // The size is fixed because the loop below writes 12288 values into the caller's buffer.
    if (!pixels || width != STATE_THUMB_W || height != STATE_THUMB_H) return 0;
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_file(slot, read_disc(slot), "thumb", path, sizeof path)) return 0;
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!read_whole(path, STATE_THUMB_FILE_BYTES, &data, &length)) return 0;
    // The length is tested first, so the header is not read from a file that is too short. If any
    // test fails, the caller's pixels stay unchanged.
    const bool ok = length == STATE_THUMB_FILE_BYTES && psx_le::get32(data) == STATE_THUMB_MAGIC &&
                    psx_le::get32(data + 4) == STATE_THUMB_W && psx_le::get32(data + 8) == STATE_THUMB_H;
    if (ok)
        for (int32_t i = 0; i < STATE_THUMB_W * STATE_THUMB_H; ++i) pixels[i] = psx_le::get32(data + 12 + 4 * i);
    std::free(data);
    return ok ? 1 : 0;
}

// The HD texture pack's upload tracking beside the slot ("hdres"): written
// whole through a temporary file, removed when the session keeps none.
int savestate_write_hd_residency(int32_t slot) {
    char path[SAVESTATE_PATH_MAX];
    // Written for the present disc, as the state is, whereas the reader below follows the slot to
    // another disc.
    if (!savestate_slot_file(slot, savestate_disc_scope(), "hdres", path, sizeof path)) return 0;
    uint8_t* record = nullptr;
    size_t length = 0;
    // No tracking to save counts as success. The old file has to go, or a later load would pair
    // the new state with tracking from an earlier one.
    if (!gpu_hd_textures_residency_save(&record, &length)) {
        drop_slot_side_file(path);
        return 1;
    }
    // The state itself is saved: without its tracking a load resumes
    // replacements on new uploads.
    std::string error;
    bool dropped = false;
    const bool ok = write_slot_side_file(path, record, length, &error, &dropped);
    std::free(record);
    if (ok) return 1;
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not saved (%s: %s)%s; a load of this slot resumes "
                 "replacements on new uploads\n",
                 int(slot), path, error.c_str(), dropped ? "; its old one is removed" : "");
    return 0;
}

int savestate_read_hd_residency(int32_t slot) {
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_file(slot, read_disc(slot), "hdres", path, sizeof path)) return 0;
    uint8_t* data = nullptr;
    size_t length = 0;
    std::string why;
    if (!read_whole(path, kMaxHdResidencyBytes, &data, &length, &why)) {
        // An empty reason means the file is missing, which is normal for a slot saved without
        // tracking, so nothing is printed.
        if (!why.empty())
            std::fprintf(stderr,
                         "savestate: slot %d HD texture residency not restored (%s: %s); replacements resume on new "
                         "uploads\n",
                         int(slot), path, why.c_str());
        return 0;
    }
    const bool ok = gpu_hd_textures_residency_load(data, length);
    std::free(data);
    if (!ok)
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (%s); replacements resume on new uploads\n",
                     int(slot), gpu_hd_textures_residency_refusal());
    return ok ? 1 : 0;
}

const char* savestate_slot_words(int32_t slot, char* buf, size_t size) {
    // Returns text in every case, so the result can go straight into a message.
    if (!buf || size == 0) return "";
    if (slot == SAVESTATE_QUICK_SLOT) std::snprintf(buf, size, "the quick slot");
    else std::snprintf(buf, size, "slot %d", int(slot) + 1);
    return buf;
}

}  // extern "C"
