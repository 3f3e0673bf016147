// Replacing a file the program writes in the working folder (the last-run
// report, the crash text, the exit trace): the bytes go to a temporary file
// beside it, named after the target with a dot, the process id and ".tmp"
// appended, which is synced, closed and renamed over the target; the folder
// holding the target is synced last, so the rename survives a power cut. A
// symbolic link at the target is replaced itself, never written through, and
// the temporary file is never opened through a link or over an existing file.
// No allocation, no stdio, no lock: a crash handler may call it.
#pragma once

#include <cstddef>

extern "C" {

// 0 when `path` holds the bytes; else the failure's errno, with the old
// file untouched and no temporary file left behind. Paths longer than 4000
// bytes answer ENAMETOOLONG.
int psx_replace_file(const char* path, const void* data, size_t length);

// The same replacement without the two syncs, for reports written at every
// run that only say what the last run did: a reader still sees the old
// file or the new one whole, never a torn one, but a power cut may lose the
// newest (or leave it empty). (The syncs cost more than the rest of a short
// run's exit.) The new file takes the old one's place by an exchange of the
// two names, the old file then removed, rather than by a rename over it,
// which makes ext4 start writing the new data back at once. A target that
// already holds exactly these bytes (a regular file of one name, not a
// link) is left as it is.
int psx_replace_file_unsynced(const char* path, const void* data, size_t length);

}
