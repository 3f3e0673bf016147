/*
 * Counts nested openings of a per-thread start-up window and, when the outermost one closes, calls
 * the registered functions that drop what was kept for it; the file stamps that reveal a changed
 * image are made here too.
 */
#include "media/start_reads.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace FennrelV4 {

namespace {

struct Window {
    int depth = 0;
    std::vector<void (*)()> forgets;
    StartReadsCounts counts;
};

thread_local Window t_window;

}  // namespace

bool regular_file_stamp(const std::string& path, DiscFileStamp& out) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.dev = uint64_t(st.st_dev);
    out.ino = uint64_t(st.st_ino);
    out.size = uint64_t(st.st_size);
    out.mtime_s = int64_t(st.st_mtim.tv_sec);
    out.mtime_ns = int64_t(st.st_mtim.tv_nsec);
    out.ctime_s = int64_t(st.st_ctim.tv_sec);
    out.ctime_ns = int64_t(st.st_ctim.tv_nsec);
    return true;
}

void start_reads_begin() {
    // Only the outermost begin clears the counts, which stay readable after the window has closed.
    if (t_window.depth++ == 0) t_window.counts = StartReadsCounts{};
}

void start_reads_end() {
    if (t_window.depth == 0) return;
    if (--t_window.depth > 0) return;
    std::vector<void (*)()> forgets;
    // The window is closed and its list empty before the functions run, so one that tries to
    // register again is turned away.
    forgets.swap(t_window.forgets);
    for (void (*forget)() : forgets) forget();
}

bool start_reads_open() { return t_window.depth > 0; }

void start_reads_forget_at_close(void (*forget)()) {
    if (!start_reads_open() || !forget) return;
    if (std::find(t_window.forgets.begin(), t_window.forgets.end(), forget) == t_window.forgets.end())
        t_window.forgets.push_back(forget);
}

StartReadsCounts start_reads_counts() { return t_window.counts; }

StartReadsCounts& start_reads_tally() { return t_window.counts; }

}  // namespace FennrelV4
