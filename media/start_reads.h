// The reads a start makes of the chosen disc's files. Setting a run up asks
// for the same cue sheet, the same disc identity and the same image at
// several stages (the launch checks, the mod commit, the region lookup, the
// game-entry probe): while the start-up window is open on a thread, each is
// read once and served again to the later stages while the file on disk
// keeps its stamp (device, inode, size, modification and change times). The
// window closes when the start is set up and every reader of a kept answer
// forgets it then, so a file changed between two runs (a renamed track, an
// edited sheet) is read afresh at the next one; other threads (the
// background digest) never see the window.
#pragma once

#include <cstdint>
#include <string>

namespace FennrelV4 {

struct DiscFileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const DiscFileStamp&) const = default;
};

// The stamp of a regular file at `path` (links followed); false for anything
// else (missing, a folder, a FIFO or a device: those are never served again).
bool regular_file_stamp(const std::string& path, DiscFileStamp& out);

// Opens and closes the window on the calling thread. Nested opens count;
// closing more often than opening leaves it shut.
void start_reads_begin();
void start_reads_end();
bool start_reads_open();

// What keeps answers for the window registers how to forget them; each is
// called once when the window closes (registering twice in one window
// counts once).
void start_reads_forget_at_close(void (*forget)());

// How many sheets, identities and image readers were made and served again
// since the window opened (what the tests look at).
struct StartReadsCounts {
    uint32_t cue_parsed = 0, cue_served = 0, identity_made = 0, identity_served = 0, reader_opened = 0,
             reader_served = 0;
};
StartReadsCounts start_reads_counts();
StartReadsCounts& start_reads_tally();

}  // namespace FennrelV4
