// Replacing a file the player keeps. The new contents go to a temporary file
// in the same folder, which is synced and then renamed over the old file, so
// a crash, a kill or a full disk at any moment leaves either the old file or
// the new one whole, never a mixture or an empty file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace FennrelV4 {

// Writes `bytes` to `path` as above. A path reached through a symbolic link is
// replaced where the link points. The new file keeps the old file's
// permission bits (a new file gets 0644 less the umask). Returns false and
// sets `error` (when given) on any failure; the old file is then untouched
// and no temporary file is left behind.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

// The same write for callers that word their own messages: on failure
// `failure` (when given) says where it stopped and with which errno. With
// `through_links` false a symbolic link at the path is itself replaced and
// its target left alone (for files written to a path the player did not
// choose as a kept file, such as screenshots).
// A FIFO, device or socket at the path (or where its link leads) is never
// replaced: kAtomicFailNotRegular.
enum AtomicWriteFailStep {
    kAtomicFailNoName = 0,
    kAtomicFailCreate = 1,
    kAtomicFailTemporary = 2,
    kAtomicFailRename = 3,
    kAtomicFailNotRegular = 4
};
struct AtomicWriteFailure {
    AtomicWriteFailStep step = kAtomicFailNoName;
    int err = 0;
};
bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, AtomicWriteFailure* failure,
                             bool through_links = true);

// Fault injection for the loss tests. Called with the temporary file's path
// at two points: kAtomicStageWrite before the bytes are written (a non-zero
// result makes the write fail with that errno, as a full disk would) and
// kAtomicStageRename after the file is written and synced, just before the
// rename (a non-zero result ends the write there as if the process had been
// killed: the temporary file stays and nothing is renamed).
enum AtomicWriteStage { kAtomicStageWrite = 0, kAtomicStageRename = 1 };
using AtomicWriteFault = int (*)(AtomicWriteStage stage, const char* temp_path);
void set_atomic_write_fault(AtomicWriteFault fault);

}  // namespace FennrelV4
