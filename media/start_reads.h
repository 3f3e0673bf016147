// The reads a start makes of the chosen disc's files. Setting a run up asks
// for the same cue sheet and the same disc identity at several stages (the
// launch checks, the mod commit, the region lookup, the drive's mount): while
// the start-up window is open on a thread, each is read and parsed once and
// served again to the later stages while the file on disk keeps its stamp
// (device, inode, size, modification and change times). The window closes
// when the start is set up, so a file changed between two runs (a renamed
// track, an edited sheet) is read afresh at the next one; other threads (the
// background digest) never see the window.
#pragma once

#include <cstdint>
#include <string>

namespace PS1 {
class ISOReader;
}

#include "media/cue_sheet.h"
#include "media/disc_identity.h"

namespace FennrelV4 {

struct DiscFileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const DiscFileStamp&) const = default;
};

// The stamp of a regular file at `path` (links followed); false for anything
// else (missing, a folder, a FIFO or a device: those are never served again).
bool regular_file_stamp(const std::string& path, DiscFileStamp& out);

// Opens and closes the window on the calling thread; closing forgets every
// kept sheet and identity. Nested opens count.
void start_reads_begin();
void start_reads_end();
bool start_reads_open();

// The sheet kept for `path` with this stamp, or null.
const CueSheet* start_reads_find_cue(const std::string& path, const DiscFileStamp& stamp);
void start_reads_keep_cue(const std::string& path, const DiscFileStamp& stamp, const CueSheet& sheet);

// A disc identity, keyed on the request and the stamps of the image mounted
// and of its payload file.
struct IdentityAsk {
    std::string path, expected_serial;
    uint32_t expected_crc = 0;
    bool check_crc = false, compute_crc = false;
    DiscFileStamp mount, payload;
    bool operator==(const IdentityAsk&) const = default;
};
const DiscIdentity* start_reads_find_identity(const IdentityAsk& ask);
void start_reads_keep_identity(const IdentityAsk& ask, const DiscIdentity& identity);

// A reader of the image at `mount_path`, opened once for the window while
// the image and its payload file keep their stamps; null outside the window
// or when the image does not open (the caller then opens its own, whose
// error it reports). The reader lives until the window closes.
PS1::ISOReader* start_reads_reader(const std::string& mount_path);

// How many sheets and identities were served again since the window opened
// (what the tests and the start-up trace look at).
struct StartReadsCounts {
    uint32_t cue_parsed = 0, cue_served = 0, identity_made = 0, identity_served = 0, reader_opened = 0, reader_served = 0;
};
StartReadsCounts start_reads_counts();

}  // namespace FennrelV4
