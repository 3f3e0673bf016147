/*
 * Replaces a file by filling a temporary neighbour and renaming it over the target. The overload
 * that reports a failure step does the work: it settles the real target and its mode, fills and
 * syncs the temporary file, renames it, then syncs the folder. The string overload calls it and
 * turns the failed step and errno into a message. A fault hook shared by the whole process is
 * consulted before the write and again before the rename.
 */
#include "config/settings/atomic_file.h"

#include "core/fd_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FennrelV4 {

namespace {

AtomicWriteFault g_fault = nullptr;

// Returns false in every case, so a caller can record the step and leave in one statement.
bool fail(AtomicWriteFailure* failure, AtomicWriteFailStep step, int err) {
    if (failure) *failure = AtomicWriteFailure{step, err};
    return false;
}

// Makes the rename itself durable, since syncing a file does not sync the folder entry that names
// it. A failure goes unreported because the new file is already in place. A bare name such as
// game.toml has an empty parent path, hence the ".".
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool write_all(int fd, std::string_view bytes, int& err) {
    const int e = psx_write_all(fd, bytes.data(), bytes.size());
    if (e != 0) err = e;
    return e == 0;
}

}  // namespace

void set_atomic_write_fault(AtomicWriteFault fault) { g_fault = fault; }

bool replace_file_atomically(const std::filesystem::path& given, std::string_view bytes, std::string* error) {
    AtomicWriteFailure failure;
    if (replace_file_atomically(given, bytes, &failure)) return true;
    if (error) {
        const std::string name = given.string();
        switch (failure.step) {
            case kAtomicFailNoName: *error = "no file name"; break;
            case kAtomicFailCreate:
                *error = "cannot create a temporary file beside " + name + ": " + std::strerror(failure.err);
                break;
            // A zero errno here comes from the rename-stage fault, which has no system error
            // behind it.
            case kAtomicFailTemporary:
                *error = failure.err == 0 ? std::string("stopped before the rename")
                                          : "cannot write " + name + ": " + std::strerror(failure.err);
                break;
            case kAtomicFailRename: *error = "cannot replace " + name + ": " + std::strerror(failure.err); break;
            case kAtomicFailNotRegular: *error = "cannot replace " + name + ": it is not a regular file"; break;
        }
    }
    return false;
}

bool replace_file_atomically(const std::filesystem::path& given, std::string_view bytes, AtomicWriteFailure* failure,
                             bool through_links) {
    if (given.empty() || !given.has_filename()) return fail(failure, kAtomicFailNoName, 0);
    // Through a symbolic link the file it names is replaced: renaming over
    // the link would leave the real file behind, no longer written.
    std::filesystem::path path = given;
    struct stat st {};
    if (through_links && ::lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // For a dangling link realpath fails and path stays the link itself; stat then fails too,
        // and the rename puts a regular file where the link was.
        if (char* real = ::realpath(given.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    mode_t mode = 0;
    const int found = through_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (found == 0 && !S_ISLNK(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return fail(failure, kAtomicFailCreate, EISDIR);
        // Renaming over a FIFO or a device would take it away (as root, a
        // link to /dev/zero in a kept file's place would cost the system its
        // device): only a regular file is replaced.
        if (!S_ISREG(st.st_mode)) return fail(failure, kAtomicFailNotRegular, 0);
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. fchmod ignores it,
        // so it is applied by hand: 0644 under a umask of 077 gives 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0644 & ~mask;
    }
    const std::filesystem::path folder = path.parent_path();
    const std::string templ = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp overwrites the six X characters in place, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(failure, kAtomicFailCreate, errno);
    const std::string temp(name.data());
    int err = 0;
    bool ok = true;
    if (g_fault) {
        if (const int e = g_fault(kAtomicStageWrite, temp.c_str())) ok = false, err = e;
    }
    ok = ok && write_all(fd, bytes, err);
    // mkstemp creates the file with mode 0600, so the wanted bits must be set before the rename
    // makes it visible under the real name.
    if (ok && ::fchmod(fd, mode) != 0) ok = false, err = errno;
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    // The descriptor is closed even after a failure, but a close error counts only when nothing
    // failed earlier, which keeps the first errno.
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(failure, kAtomicFailTemporary, err);
    }
    // A fault-injected kill leaves the temporary file, as a real one would.
    if (g_fault && g_fault(kAtomicStageRename, temp.c_str()) != 0) return fail(failure, kAtomicFailTemporary, 0);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may change errno.
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(failure, kAtomicFailRename, e);
    }
    sync_folder(folder);
    return true;
}

}  // namespace FennrelV4
