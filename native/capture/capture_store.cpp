// The overlay capture store: CD load table, snapshots, the latest file with
// its history and addendum, and the preserve writer.
#include "native/capture/capture_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/dirty_ram.h"
#include "core/bus/memory.h"
#include "core/cpu/interpreter.h"
#include "core/diag/fntrace.h"
#include "core/diag/host_span.h"
#include "core/checked_file.h"
#include "core/checksums.h"
#include "native/native_services.h"
#include "native/overlay/overlay_loader.h"

namespace {

// 65536 words of 32 bits, each bit standing for 4 bytes, make 8 MiB. Snapshot bitmaps have this
// size whatever the size of RAM.
constexpr uint32_t kWords = 65536;  // one bit per RAM word of 8 MiB
// One bitmap word covers 32 * 4 = 128 bytes, so a page takes 32 bitmap words. The factor 32 in the
// page loops below comes from this.
constexpr uint32_t kPage = 4096;
// Host span kinds of the store's work on the emulation thread.
constexpr uint32_t kSpanCaptureOnDma = 20, kSpanCaptureBeforeDma = 21;

// Owns a malloc'd copy of the latest bytes loaded at this address. Copying the struct copies only
// the pointer, so the bytes are freed by hand on replacement and on reset.
struct CdLoad {
    uint32_t address, length;
    uint8_t* bytes;
};

// Owns its snapshot from the moment it is queued; the writer frees both after a commit or when it
// gives up. attempts counts failed commits of this one snapshot.
struct QueueNode {
    OverlayCaptureSnapshot* snap;
    QueueNode* next;
    uint32_t attempts;
};

// Commits can come from the emulation thread, the autocapture writer and the preserve writer.
// latest_lock covers the latest file and the history folder, history_lock the addendum, qlock the
// queue and the writer's flags. commit releases latest_lock before record_history takes
// history_lock, and only set_error's error_lock is taken inside latest_lock.
struct Store {
    std::string path;
    bool enabled = false, armed = false;
    std::atomic<uint64_t> sequence{0};
    // Highest snapshot sequence that became the latest file. If snapshot 7 is committed directly
    // while 6 still waits in the queue, 6 later gets its history entry but leaves the latest file
    // alone.
    uint64_t last_committed = 0;
    bool have_lock = false;
    std::mutex latest_lock;
    // History.
    bool history = false;
    std::mutex history_lock;
    std::string persist_dir, game_id, session_id, addendum;
    uint32_t addendum_seq = 0;
    uint64_t last_appended = 0;
    bool appended_valid = false;
    char error[200] = {};
    std::mutex error_lock;
    std::vector<CdLoad> loads;
    // Preserve queue.
    std::mutex qlock;
    std::condition_variable qcond;
    std::thread writer;
    bool writer_running = false, stop = false;
    QueueNode *head = nullptr, *tail = nullptr;
    // held_now counts the snapshots in the list plus the one the writer has taken out, so it
    // measures memory in use rather than queue length. The other counters only rise until a reset.
    uint32_t queued = 0, held_now = 0, most_at_once = 0, committed_at_cap = 0, commit_at_cap_failed = 0,
             writer_failed = 0, dropped = 0, given_up = 0;
    bool loss_printed = false, giveup_printed = false;
};

Store& S() {
    static Store* s = new Store();  // outlives the writer thread
    return *s;
}

// Takes the error number as an argument because calls made between the failure and this point,
// such as unlink, may change errno.
void set_error(const char* step, int err) {
    Store& s = S();
    std::lock_guard<std::mutex> g(s.error_lock);
    std::snprintf(s.error, sizeof s.error, "%s: errno %d (%s)", step, err, std::strerror(err));
}

// Index 70, for example, is bit 6 of word 2.
bool bit(const uint32_t* words, uint32_t index) { return (words[index >> 5] >> (index & 31)) & 1u; }

// The executed-page set over [first, end), widened by a page on each side
// when asked.
void page_set(const uint32_t* executed, uint32_t* pages, uint32_t word_count, uint32_t first, uint32_t end,
              bool widen) {
    // The result has one bit per page, set when any of the page's 32 bitmap words is non-zero.
    // Widening extends the range that is searched; a neighbouring page without executed code stays
    // clear.
    std::memset(pages, 0, size_t(word_count) * 4);
    const uint32_t limit = std::min(end, g_psx_ram_size);
    if (first >= limit) return;
    uint32_t last = (limit - 1) / kPage;
    // For the range 0x5000 to 0x6000 the page is 5, and widening searches pages 4 to 6. The tests
    // here and below stop it at the end and the start of RAM.
    if (widen && (last + 1) * kPage < g_psx_ram_size) ++last;
    uint32_t p0 = first / kPage;
    if (widen && first >= kPage) --p0;
    for (uint32_t p = p0; p <= last && p < word_count * 32; ++p) {
        bool any = false;
        for (uint32_t w = 0; w < 32 && !any; ++w) any = executed[p * 32 + w] != 0;
        if (any) pages[p >> 5] |= 1u << (p & 31);
    }
}

// Offsets are bytes into RAM and step by one instruction word. With also given, an address is
// listed only when both bitmaps have its bit; segment supplies the upper address bits.
void append_list(std::string& out, const uint32_t* words, uint32_t start, uint32_t len, uint32_t segment,
                 const uint32_t* also = nullptr) {
    out += '[';
    bool first = true;
    char buf[16];
    for (uint32_t off = start; off < start + len; off += 4) {
        const uint32_t w = off >> 2;
        if (!bit(words, w) || (also && !bit(also, w))) continue;
        std::snprintf(buf, sizeof buf, "\"0x%08X\"", segment | off);
        if (!first) out += ", ";
        out += buf;
        first = false;
    }
    out += ']';
}

bool region_has_evidence(const OverlayCaptureSnapshot& s, uint32_t start, uint32_t len) {
    for (uint32_t off = start; off < start + len; off += 4)
        if (bit(s.executed, off >> 2) || bit(s.dispatch, off >> 2)) return true;
    return false;
}

// Skips a run without evidence and leaves first untouched, so the comma is placed correctly
// whichever record turns out to be the first written.
void append_record(std::string& out, const OverlayCaptureSnapshot& s, uint32_t start, uint32_t len, bool& first) {
    if (!region_has_evidence(s, start, len)) return;
    // One extra word after the run is stored when RAM has room for it. The address lists below
    // still cover only len, so no listed address lies in the guard word.
    const uint32_t guard = uint64_t(start) + len + 4 <= s.ram_size ? 4u : 0u;
    const uint32_t size = len + guard;
    char buf[64];
    out += first ? "  {\n" : ",\n  {\n";
    first = false;
    out += "    \"schema\": \"fennrel overlay capture v3\",\n";
    // A run at RAM offset 0x10000 is written as 0x80010000, whichever segment the code ran
    // through; the segment lists below keep that distinction.
    std::snprintf(buf, sizeof buf, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (start & g_psx_ram_mask & 0x7FF000u));
    out += buf;
    std::snprintf(buf, sizeof buf, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, guard);
    out += buf;
    out += "    \"bytes_b64\": \"";
    const size_t at = out.size();
    // Every started group of 3 bytes becomes 4 characters. A page with its guard word is 4100
    // bytes, so 1367 groups and 5468 characters. The space is reserved first and encoded in place.
    out.resize(at + (size_t(size) + 2) / 3 * 4);
    overlay_base64_encode(s.ram + start, size, &out[at]);
    out += "\",\n    \"executed_pcs\": ";
    append_list(out, s.executed, start, len, 0x80000000u);
    out += ",\n    \"dispatch_entry_pcs\": ";
    append_list(out, s.dispatch, start, len, 0x80000000u);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    append_list(out, s.dispatch, start, len, 0, s.segments);
    // The three segment bitmaps lie one after another in a single allocation, kWords apart, in the
    // order kuseg, kseg0, kseg1.
    out += ", \"kseg0\": ";
    append_list(out, s.dispatch, start, len, 0x80000000u, s.segments + kWords);
    out += ", \"kseg1\": ";
    append_list(out, s.dispatch, start, len, 0xA0000000u, s.segments + 2 * kWords);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    append_list(out, s.dispatch, start, len, 0x80000000u);
    out += "\n  }";
}

// Turns each unbroken run of marked pages into one record. With no evidence the text is still a
// valid empty array.
std::string latest_text(const OverlayCaptureSnapshot& s) {
    std::string out = "[\n";
    bool first = true;
    const uint32_t total = s.word_count * 32;
    const uint32_t floor_page = std::min(g_overlay_region_floor / kPage, total);
    // Runs are cut at page 16 and at the overlay floor, so no record crosses either. With the
    // floor above page 18, marked pages 14 to 17 give two records, at 0xE000 and at 0x10000. A
    // floor below page 16 is raised to 16, which leaves the middle window empty.
    const uint32_t windows[4] = {0, std::min(16u, total), std::max(std::min(16u, total), floor_page), total};
    for (int w = 0; w < 3; ++w) {
        uint32_t p = windows[w];
        while (p < windows[w + 1]) {
            if (!bit(s.pages, p)) {
                ++p;
                continue;
            }
            const uint32_t run = p;
            while (p < windows[w + 1] && bit(s.pages, p)) ++p;
            append_record(out, s, run * kPage, (p - run) * kPage, first);
        }
    }
    out += "\n]\n";
    return out;
}

// Writes `data` to a fresh temporary file beside `target` and syncs it: its
// name, or "" (errno kept).
std::string write_temp(const std::string& target, const void* data, size_t size) {
    // The temporary file lies in the target's own folder, so the caller's rename stays within one
    // file system and replaces the target in a single step.
    std::string tmpl = target + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A short write just moves on through the buffer. A return of zero counts as failure,
        // since retrying it could loop forever.
        if (n <= 0) {
            // close and unlink may overwrite errno, which the callers report.
            const int e = errno;
            close(fd);
            unlink(tmpl.c_str());
            errno = e;
            return {};
        }
        p += n;
        left -= size_t(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int e = errno;
        unlink(tmpl.c_str());
        errno = e;
        return {};
    }
    // mkstemp creates the file readable by its owner only; this gives the final file ordinary read
    // permissions.
    chmod(tmpl.c_str(), 0644);
    return tmpl;
}

bool read_file(const std::string& path, std::string* out) { return psx_file::read_capped(path, 0, *out).ok(); }

// "a/b/x.json" gives "a/b", "x.json" gives "." and "/x.json" gives "/".
std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, std::min<size_t>(slash, 511));
}

// The history entry for the file's text: its path, "" when one identical
// exists already (*identical set).
std::string history_name(const std::string& dir, uint64_t hash, const std::string& text, bool* identical) {
    char name[64];
    *identical = false;
    // Tries the plain hash name, then -1, -2 and so on. Two different texts with the same hash
    // therefore both survive, while an identical text reuses its entry.
    for (unsigned k = 0;; ++k) {
        if (k == 0)
            std::snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)hash);
        else
            std::snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)hash, k);
        const std::string p = dir + name;
        struct stat st;
        if (stat(p.c_str(), &st) != 0) return p;
        // Only a regular file of the text's size can hold it; anything else
        // under the name (a FIFO, a folder, a link to a device) is never
        // opened or waited on: it is named and the next name is taken.
        std::string have;
        const psx_file::Outcome got = psx_file::read_capped(p, std::max<uint64_t>(text.size(), 1), have);
        if (got.ok() && have == text) {
            *identical = true;
            return p;
        }
        // The entry and its reason last named: a commit of the same text
        // again passes it quietly.
        static std::string named;
        // The static string has no lock of its own; commit calls this function with latest_lock
        // held. An entry larger than the text is passed over without a message, as it is simply a
        // different capture.
        if (!got.ok() && got.refusal != psx_file::Refusal::too_large && named != p + '\n' + got.reason()) {
            named = p + '\n' + got.reason();
            std::fprintf(stderr, "fennrel: overlay capture history entry %s is passed over (%s)\n", p.c_str(),
                         got.reason().c_str());
        }
    }
}

// Strips white space outside strings (the inline form of the addendum).
bool squeeze_json(const std::string& text, std::string* out) {
    // The addendum holds one JSON object per line, so the line breaks of the capture text must go
    // before it is embedded. Ending inside a string means the text was cut short, and false is
    // returned.
    bool in_string = false, escaped = false;
    out->clear();
    for (char c : text) {
        if (in_string) {
            *out += c;
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the string and the spaces behind it survive.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '"') in_string = true;
        *out += c;
    }
    return !in_string;
}

void json_string(std::string& out, const std::string& s) {
    out += '"';
    char buf[8];
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

bool append_addendum(const std::string& line) {
    Store& s = S();
    const int fd = open(s.addendum.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    // If an earlier append stopped partway, the file does not end in a newline. One is added
    // first, so that the broken line does not swallow the new one.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end > 0) {
        char last = 0;
        if (pread(fd, &last, 1, end - 1) == 1 && last != '\n') ok = write(fd, "\n", 1) == 1;
    }
    if (ok) ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

// Step 5 of a commit: durable copy and addendum line.
void record_history(const std::string& entry, uint64_t hash, const char* reason) {
    Store& s = S();
    std::lock_guard<std::mutex> g(s.history_lock);
    // Committing the same text twice in a row adds one addendum line only. Just the latest hash is
    // remembered, so a text that returns after a different one is recorded again.
    if (!s.history || (s.appended_valid && s.last_appended == hash)) return;
    // Raised before anything is written, so a failed append leaves a gap in the numbers rather
    // than a number used twice.
    ++s.addendum_seq;
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llX", (unsigned long long)hash);
    std::string durable;
    bool v2 = false;
    if (!s.persist_dir.empty()) {
        char name[128];
        std::snprintf(name, sizeof name, "_%04u_%s.json", s.addendum_seq, hex);
        durable = s.persist_dir + "/" + s.game_id + "_" + s.session_id + name;
        std::string text;
        std::string tmp;
        // The durable copy is made from the history entry and also goes through a temporary file
        // and a rename, so a partial copy never appears under the final name.
        if (read_file(entry, &text)) tmp = write_temp(durable, text.data(), text.size());
        if (!tmp.empty() && rename(tmp.c_str(), durable.c_str()) == 0) {
            v2 = true;
        } else {
            if (!tmp.empty()) unlink(tmp.c_str());
            std::printf("fennrel: failed to persist overlay capture snapshot %s\n", durable.c_str());
        }
    }
    std::string line = "{\"schema\":";
    json_string(line, v2 ? "fennrel overlay capture addendum v2" : "fennrel overlay capture addendum v1");
    line += ",\"game\":";
    json_string(line, s.game_id);
    line += ",\"session\":";
    json_string(line, s.session_id);
    line += ",\"sequence\":" + std::to_string(s.addendum_seq) + ",\"reason\":";
    json_string(line, reason);
    line += ",\"fnv64\":";
    json_string(line, hex);
    bool ok = true;
    // A v2 line names the durable copy. Without one, the v1 line carries the whole capture inline,
    // so a failed copy still leaves the evidence in the addendum.
    if (v2) {
        line += ",\"snapshot\":";
        json_string(line, durable);
    } else {
        std::string text, inl;
        ok = read_file(entry, &text) && squeeze_json(text, &inl);
        line += ",\"captures\":" + inl;
    }
    line += "}\n";
    if (ok) ok = append_addendum(line);
    if (!ok) {
        std::printf("fennrel: failed to append overlay capture history %s\n", s.addendum.c_str());
        return;
    }
    // When a persist folder is set but the copy failed, the hash is not remembered. The next
    // commit of the same text then tries the durable copy again.
    if (v2 || s.persist_dir.empty()) {
        s.last_appended = hash;
        s.appended_valid = true;
    }
}

// Writes the text to a temporary file, hashes what can be read back, stores the history entry,
// then replaces the latest file and records the addendum. The result depends on the history entry
// alone: a failure of the latest file or the addendum is reported but still returns the hash.
uint64_t commit(const OverlayCaptureSnapshot& snap, const char* reason) {
    Store& s = S();
    if (s.path.empty()) return 0;
    const std::string text = latest_text(snap);
    const std::string tmp = write_temp(s.path, text.data(), text.size());
    if (tmp.empty()) {
        set_error("write the latest temp file", errno);
        return 0;
    }
    std::string back;
    // Hashing the bytes read back, not those in memory, ties the hash to what the file holds. Zero
    // is the failure value for all callers, so a hash of 0 is treated as a failed read.
    const uint64_t hash = read_file(tmp, &back) ? overlay_capture_hash(back.data(), back.size(), OVERLAY_CAPTURE_HASH_SEED) : 0;
    if (hash == 0) {
        unlink(tmp.c_str());
        return 0;
    }
    bool history_ok = true;
    std::string entry;
    {
        // The text is built and its temporary file written before the lock is taken, so the large
        // write does not hold up another thread's commit.
        std::lock_guard<std::mutex> g(s.latest_lock);
        const std::string hdir = s.path + ".d";
        const char* step = nullptr;
        int err = 0;
        if (mkdir(hdir.c_str(), 0755) != 0 && errno != EEXIST) {
            step = "create the history temp file";
            err = errno;
        } else {
            bool identical = false;
            entry = history_name(hdir, hash, back, &identical);
            if (!identical) {
                const std::string htmp = write_temp(entry, back.data(), back.size());
                if (htmp.empty()) {
                    step = "write the history temp file";
                    err = errno;
                } else if (rename(htmp.c_str(), entry.c_str()) != 0) {
                    step = "rename the history temp file into place";
                    err = errno;
                    unlink(htmp.c_str());
                }
            }
        }
        if (step) {
            set_error(step, err);
            history_ok = false;
            std::printf("fennrel: ERROR: additive capture history write failed: %s [%s]\n", entry.c_str(), s.error);
        }
        // Equal sequences pass, which lets a retry of the same snapshot replace the latest file
        // again after its history entry had failed.
        if (snap.sequence < s.last_committed) {
            unlink(tmp.c_str());  // an older snapshot never replaces a newer one
        } else if (rename(tmp.c_str(), s.path.c_str()) != 0) {
            set_error("replace the latest file", errno);
            unlink(tmp.c_str());
            std::printf("fennrel: ERROR: latest capture write failed: %s [%s]\n", s.path.c_str(), s.error);
        } else {
            s.last_committed = snap.sequence;
        }
    }
    if (!history_ok) return 0;
    record_history(entry, hash, reason ? reason : "snapshot");
    return hash;
}

// Takes one snapshot at a time and commits it outside qlock, so the emulation thread can queue
// more meanwhile. A failed one goes to the tail, letting the others have their turn. The thread
// ends only when it is told to stop and the queue is empty.
void writer_main() {
    Store& s = S();
    pthread_setname_np(pthread_self(), "overlay-preserve");
    setpriority(PRIO_PROCESS, 0, 10);
    // Failed commits since the last success, over all snapshots. Giving up does not reset it, so
    // once five have failed in a row at quit, each later snapshot is dropped after one failed
    // attempt.
    uint32_t in_a_row = 0;
    for (;;) {
        QueueNode* n = nullptr;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> g(s.qlock);
            s.qcond.wait(g, [&] { return s.head || s.stop; });
            if (!s.head) return;
            n = s.head;
            s.head = n->next;
            if (!s.head) s.tail = nullptr;
            stopping = s.stop;
        }
        if (commit(*n->snap, "preserve-outgoing")) {
            overlay_capture_snapshot_free(n->snap);
            delete n;
            in_a_row = 0;
            std::lock_guard<std::mutex> g(s.qlock);
            --s.held_now;
            continue;
        }
        ++n->attempts;
        ++in_a_row;
        ++s.writer_failed;
        // While the program runs a snapshot is retried without limit; only a stop allows giving
        // up. attempts also counts failures from before the stop, so an old snapshot may go at its
        // first failure after it.
        if (stopping && (n->attempts > 4 || in_a_row > 4)) {
            ++s.given_up;
            if (!s.giveup_printed) {
                s.giveup_printed = true;
                std::fprintf(stderr,
                             "fennrel: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                             "(further ones are counted, not printed)\n");
            }
            overlay_capture_snapshot_free(n->snap);
            delete n;
            std::lock_guard<std::mutex> g(s.qlock);
            --s.held_now;
            continue;
        }
        const uint32_t attempts = n->attempts;
        {
            std::lock_guard<std::mutex> g(s.qlock);
            n->next = nullptr;
            if (s.tail)
                s.tail->next = n;
            else
                s.head = n;
            s.tail = n;
        }
        // Waits 0.1, 0.2 and 0.3 seconds after the first three failures and one second after each
        // later one. A request to stop does not shorten the wait.
        usleep(attempts >= 4 ? 1000000u : attempts * 100000u);
    }
}

// Harmless to call repeatedly. Clearing stop allows a new writer after
// overlay_capture_wait_pending has ended the previous one.
bool start_writer() {
    Store& s = S();
    std::lock_guard<std::mutex> g(s.qlock);
    if (s.writer_running) return true;
    s.stop = false;
    try {
        s.writer = std::thread(writer_main);
    } catch (...) {
        return false;
    }
    s.writer_running = true;
    return true;
}

void note_loss() {
    Store& s = S();
    ++s.dropped;
    if (!s.loss_printed) {
        s.loss_printed = true;
        std::fprintf(stderr,
                     "fennrel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
                     "losses are counted, not printed)\n");
    }
}

}  // namespace

extern "C" {

// This is 64-bit FNV-1a: xor the byte, then multiply. Passing an earlier result as the seed
// continues the hash over further data.
uint64_t overlay_capture_hash(const void* data, size_t length, uint64_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = seed;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Writes no terminating zero and returns the character count; out needs (length + 2) / 3 * 4
// bytes. The single byte 0x4D becomes "TQ==".
size_t overlay_base64_encode(const uint8_t* data, size_t length, char* out) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t a = data[i], b = i + 1 < length ? data[i + 1] : 0, c = i + 2 < length ? data[i + 2] : 0;
        const uint32_t v = (a << 16) | (b << 8) | c;
        out[o++] = k[(v >> 18) & 63];
        out[o++] = k[(v >> 12) & 63];
        out[o++] = i + 1 < length ? k[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? k[v & 63] : '=';
    }
    return o;
}

// Accepts strict input only: no white space, and a length divisible by 4. On -1, groups decoded
// before the error have already been written to out.
long overlay_base64_decode(const char* text, size_t length, uint8_t* out, size_t capacity) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (length % 4) return -1;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group, and once seen nothing
            // but padding may follow. "TQ==" has two pads, so n is 1 and the output is the byte
            // 0x4D.
            if (c == '=' && i + 4 == length && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad || (v[k] = val(c)) < 0) {
                return -1;
            }
        }
        const uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        const int n = 3 - pad;
        if (o + size_t(n) > capacity) return -1;
        for (int k = 0; k < n; ++k) out[o++] = uint8_t(w >> (16 - 8 * k));
    }
    return long(o);
}

// A path that is too long is refused and the earlier one kept, whereas overlay_capture_init cuts
// it to fit.
int overlay_capture_set_path(const char* path) {
    const std::string p = path && *path ? path : "overlay_captures.json";
    if (p.size() >= OVERLAY_CAPTURE_PATH_MAX) {
        std::fprintf(stderr, "fennrel: overlay capture path is too long (%zu bytes)\n", p.size());
        return 0;
    }
    S().path = p;
    S().have_lock = true;
    start_writer();
    return 1;
}

// Does not start the writer; the first queued snapshot does that. The result therefore tells
// whether a writer already runs, not whether the path was accepted.
int overlay_capture_init(const char* directory) {
    std::string p = std::string(directory ? directory : ".") + "/overlay_captures.json";
    if (p.size() > OVERLAY_CAPTURE_PATH_MAX - 1) p.resize(OVERLAY_CAPTURE_PATH_MAX - 1);
    S().path = p;
    S().have_lock = true;
    std::lock_guard<std::mutex> g(S().qlock);
    return S().writer_running ? 1 : 0;
}

int overlay_capture_set_out_dir(const char* directory) { return overlay_capture_init(directory); }
const char* overlay_capture_path(void) { return S().path.c_str(); }
void overlay_capture_set_enabled(int on) { S().enabled = on != 0; }
int overlay_capture_enabled(void) { return S().enabled ? 1 : 0; }
int overlay_capture_armed(void) { return S().armed ? 1 : 0; }

const char* overlay_capture_last_error(void) { return S().error; }

// Starts a new history session. The addendum is placed beside the current capture path, so the
// path must be set before this call.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_serial) {
    Store& s = S();
    {
        std::lock_guard<std::mutex> g(s.history_lock);
        s.persist_dir.clear();
        s.history = enabled != 0;
        s.addendum_seq = 0;
        s.last_appended = 0;
        s.appended_valid = false;
        s.game_id.clear();
        if (!game_serial || !*game_serial) {
            s.game_id = "UNKNOWN";
        } else {
            // The serial becomes part of a file name, so anything but ASCII letters, digits and
            // '-' turns into '_', and it is cut at 63 characters. "ABCD 12.3" becomes "ABCD_12_3".
            for (const char* c = game_serial; *c && s.game_id.size() < 63; ++c) {
                const unsigned char u = static_cast<unsigned char>(*c);
                s.game_id += (std::isalnum(u) && u < 0x80) || u == '-' ? char(u) : '_';
            }
        }
        if (persist_dir && *persist_dir) s.persist_dir = std::string(persist_dir).substr(0, 599);
        s.addendum = dir_of(s.path) + "/overlay_captures.addendum.jsonl";
        char when[32];
        const time_t now = time(nullptr);
        struct tm tmv;
        gmtime_r(&now, &tmv);
        std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tmv);
        // Sequence numbers restart at 1 in each session; start time and process id together keep
        // the durable file names of different runs apart.
        s.session_id = std::string(when) + "-p" + std::to_string(getpid());
    }
    if (s.history)
        std::printf("fennrel: durable overlay capture history enabled (%s%s%s)\n", s.addendum.c_str(),
                    s.persist_dir.empty() ? "" : "; immutable dir=", s.persist_dir.c_str());
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    Store& s = S();
    if (!length || !s.enabled || !bytes) return;
    // Arming happens once, at the first load seen after the game has started. Until then loads are
    // not recorded and overlay_capture_before_dma does nothing.
    if (!s.armed) {
        if (!fntrace_is_game_started()) return;
        s.armed = true;
    }
    const uint64_t t0 = host_span_begin();
    for (CdLoad& e : s.loads) {
        if (e.address != address) continue;
        // The same bytes loaded again at the same address need no new copy and no new cache check.
        if (e.length == length && std::memcmp(e.bytes, bytes, length) == 0) return;
        // If the copy cannot be allocated, the old entry stays whole and the cache check still
        // runs for the new load.
        if (uint8_t* copy = static_cast<uint8_t*>(std::malloc(length))) {
            std::memcpy(copy, bytes, length);
            std::free(e.bytes);
            e.bytes = copy;
            e.length = length;
        }
        overlay_loader_check_cache(address, length);
        host_span_end(kSpanCaptureOnDma, t0, length);
        return;
    }
    // Once the table is full, loads at new addresses are neither recorded nor checked against the
    // cache; known addresses are still updated above.
    if (s.loads.size() < OVERLAY_CAPTURE_LOAD_CAP) {
        if (uint8_t* copy = static_cast<uint8_t*>(std::malloc(length))) {
            std::memcpy(copy, bytes, length);
            s.loads.push_back({address, length, copy});
            overlay_loader_check_cache(address, length);
        }
    }
    host_span_end(kSpanCaptureOnDma, t0, length);
}

int overlay_capture_count(void) { return int(S().loads.size()); }

// Builds the region from the load table, not from RAM. Gaps count as zero bytes, and where loads
// overlap the later table entry wins. Returns 0 when the buffer cannot be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size) {
    uint8_t* buf = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!buf) return 0;
    for (const CdLoad& e : S().loads) {
        // Only loads that begin inside the region count. The 64-bit sum keeps a region at the top
        // of the address space from wrapping.
        if (e.address < start || e.address >= uint64_t(start) + size) continue;
        const uint32_t at = e.address - start;
        std::memcpy(buf + at, e.bytes, std::min(e.length, size - at));
    }
    const uint32_t crc = crc32_compute(buf, size);
    std::free(buf);
    return crc;
}

// Copies all of RAM and every bitmap; first and end only choose which pages are marked for output.
// calloc leaves the pointers null, so a partly built snapshot can go straight to the free
// function.
OverlayCaptureSnapshot* overlay_capture_snapshot_create(uint32_t first, uint32_t end) {
    auto* s = static_cast<OverlayCaptureSnapshot*>(std::calloc(1, sizeof(OverlayCaptureSnapshot)));
    if (!s) return nullptr;
    s->ram_size = g_psx_ram_size;
    s->word_count = dirty_ram_get_bitmap_word_count();
    s->ram = static_cast<uint8_t*>(std::malloc(s->ram_size));
    s->dispatch = static_cast<uint32_t*>(std::malloc(kWords * 4));
    s->segments = static_cast<uint32_t*>(std::malloc(3 * kWords * 4));
    s->executed = static_cast<uint32_t*>(std::malloc(kWords * 4));
    s->pages = static_cast<uint32_t*>(std::calloc(s->word_count ? s->word_count : 1, 4));
    if (!s->ram || !s->dispatch || !s->segments || !s->executed || !s->pages) {
        overlay_capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, g_psx_ram, s->ram_size);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kWords * 4);
    for (int k = 0; k < 3; ++k) std::memcpy(s->segments + k * kWords, g_dirty_ram_dispatch_seg_bitmap[k], kWords * 4);
    std::memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kWords * 4);
    page_set(s->executed, s->pages, s->word_count, first, end, true);
    // Numbers snapshots by the time they were taken, which commit uses to tell old from new when
    // they are written out of order.
    s->sequence = ++S().sequence;
    return s;
}

void overlay_capture_snapshot_free(OverlayCaptureSnapshot* s) {
    if (!s) return;
    std::free(s->ram);
    std::free(s->dispatch);
    std::free(s->segments);
    std::free(s->executed);
    std::free(s->pages);
    std::free(s);
}

// The text is zero-terminated and allocated with malloc, so the caller releases it with free.
char* overlay_capture_snapshot_json(const OverlayCaptureSnapshot* snapshot, size_t* length) {
    if (!snapshot) return nullptr;
    const std::string t = latest_text(*snapshot);
    char* out = static_cast<char*>(std::malloc(t.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, t.c_str(), t.size() + 1);
    if (length) *length = t.size();
    return out;
}

uint64_t overlay_capture_snapshot_commit(const OverlayCaptureSnapshot* snapshot, const char* reason) {
    return snapshot ? commit(*snapshot, reason) : 0;
}

// On 1 the queue owns the snapshot and the caller must not touch it again. On 0 ownership stays
// with the caller.
int overlay_capture_snapshot_queue(OverlayCaptureSnapshot* snapshot) {
    Store& s = S();
    if (!snapshot || !start_writer()) return 0;
    QueueNode* n = new (std::nothrow) QueueNode{snapshot, nullptr, 0};
    if (!n) return 0;
    {
        std::lock_guard<std::mutex> g(s.qlock);
        if (s.tail)
            s.tail->next = n;
        else
            s.head = n;
        s.tail = n;
        ++s.queued;
        ++s.held_now;
        s.most_at_once = std::max(s.most_at_once, s.held_now);
    }
    s.qcond.notify_one();
    return 1;
}

// Must run before the transfer overwrites RAM, because the snapshot copies the outgoing code from
// there. Evidence of execution in the touched pages is what triggers it.
void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    Store& s = S();
    if (!length || !s.enabled || !s.armed) return;
    const uint32_t off = address & g_psx_ram_mask & 0x7FFFFFu;
    if (off >= g_psx_ram_size) return;
    // The range grows to whole pages. Offset 0x10100 with length 0x1000 gives first 0x10000 and
    // end 0x12000, so two pages. The 64-bit sum cannot wrap, and the end is cut at the size of
    // RAM.
    const uint32_t first = off & ~(kPage - 1);
    const uint64_t last_end = ((uint64_t(off) + length + kPage - 1) / kPage) * kPage;
    const uint32_t end = uint32_t(std::min<uint64_t>(last_end, g_psx_ram_size));
    bool any = false;
    // Shifting by 7 divides by the 128 bytes one bitmap word covers: the range 0x10000 to 0x12000
    // is words 0x200 to 0x23F.
    for (uint32_t w = first >> 7; w < end >> 7 && !any; ++w) any = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!any) return;
    const uint64_t t0 = host_span_begin();
    uint32_t held;
    {
        std::lock_guard<std::mutex> g(s.qlock);
        held = s.held_now;
    }
    // Writes on the calling thread, so the guest waits for the disk. It takes a fresh snapshot,
    // which still holds the outgoing code because the transfer has not begun.
    auto sync_commit = [&](bool at_cap) {
        OverlayCaptureSnapshot* snap = overlay_capture_snapshot_create(first, end);
        const uint64_t h = snap ? commit(*snap, "preserve-sync-fallback") : 0;
        overlay_capture_snapshot_free(snap);
        if (at_cap) ++(h ? s.committed_at_cap : s.commit_at_cap_failed);
        if (!h) note_loss();
    };
    // Each held snapshot contains a full copy of RAM, so the cap bounds memory when the disk falls
    // behind.
    if (held >= OVERLAY_CAPTURE_QUEUE_CAP) {
        sync_commit(true);
    } else {
        OverlayCaptureSnapshot* snap = start_writer() ? overlay_capture_snapshot_create(first, end) : nullptr;
        if (!snap || !overlay_capture_snapshot_queue(snap)) {
            overlay_capture_snapshot_free(snap);
            sync_commit(false);
        }
    }
    // The evidence of the range goes either way: the next load starts a new epoch.
    for (uint32_t p = first / kPage; p < end / kPage; ++p) {
        // Left in place, these bits would credit the old code's addresses to the bytes about to
        // arrive. Neighbouring pages that the snapshot included through widening keep theirs.
        std::memset(&g_dirty_ram_exec_pc_bitmap[p * 32], 0, 32 * 4);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[p * 32], 0, 32 * 4);
        for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) std::memset(&plane[p * 32], 0, 32 * 4);
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    }
    psx_interp_forget_marks();
    host_span_end(kSpanCaptureBeforeDma, t0, length);
}

// Commits on the calling thread and leaves the live evidence in place. Calling it again with
// nothing changed finds the identical history entry.
uint64_t overlay_capture_write_json(void) {
    Store& s = S();
    if (!s.armed || s.path.empty()) return 0;
    OverlayCaptureSnapshot* snap = overlay_capture_snapshot_create(0, g_psx_ram_size);
    if (!snap) return 0;
    page_set(snap->executed, snap->pages, snap->word_count, 0, g_psx_ram_size, false);
    const uint64_t h = commit(*snap, "shutdown-or-manual");
    overlay_capture_snapshot_free(snap);
    return h;
}

void overlay_capture_wait_pending(void) {
    Store& s = S();
    bool running;
    {
        std::lock_guard<std::mutex> g(s.qlock);
        running = s.writer_running;
        // Set under the lock, so the writer cannot check its wait condition, miss the flag and
        // then sleep through the notification.
        s.stop = true;
    }
    if (running) {
        s.qcond.notify_all();
        // The join returns after the writer has emptied the queue, either committing or giving up
        // each snapshot. A snapshot queued later starts a new writer.
        s.writer.join();
        std::lock_guard<std::mutex> g(s.qlock);
        s.writer_running = false;
    }
    if (s.queued || s.committed_at_cap || s.dropped)
        std::printf("fennrel: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on "
                    "the emulation thread at the cap, %u dropped and %u given up at quit because the store could not "
                    "be written\n",
                    s.queued, s.most_at_once, unsigned(OVERLAY_CAPTURE_QUEUE_CAP), s.committed_at_cap, s.dropped,
                    s.given_up);
}

int overlay_capture_queue_report_json(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    const Store& s = S();
    const int n = std::snprintf(buffer, size_t(size),
                                "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                                "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, \"writer_failed_attempts\": "
                                "%u, \"dropped\": %u, \"given_up_at_quit\": %u}",
                                unsigned(OVERLAY_CAPTURE_QUEUE_CAP), s.queued, s.held_now, s.most_at_once,
                                s.committed_at_cap, s.commit_at_cap_failed, s.writer_failed, s.dropped, s.given_up);
    // snprintf returns the length it would have needed. A report that does not fit is replaced by
    // an empty string, so the caller never sees cut-off JSON.
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

// Ends the writer first, so nothing else uses the queue while the state is cleared. The snapshot
// sequence keeps rising; with last_committed back at 0, new snapshots are still accepted as
// latest.
void overlay_capture_reset(void) {
    overlay_capture_wait_pending();
    Store& s = S();
    for (CdLoad& e : s.loads) std::free(e.bytes);
    s.loads.clear();
    s.path.clear();
    s.enabled = s.armed = false;
    s.last_committed = 0;
    s.history = false;
    s.appended_valid = false;
    s.addendum_seq = 0;
    s.error[0] = '\0';
    s.queued = s.held_now = s.most_at_once = s.committed_at_cap = s.commit_at_cap_failed = s.writer_failed =
        s.dropped = s.given_up = 0;
    s.loss_printed = s.giveup_printed = false;
    s.stop = false;
}

}  // extern "C"
