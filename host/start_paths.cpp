#include "host/start_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/start_refusal.h"

namespace {

// Why `path` cannot be read as the file an option names, or empty. Opened
// without waiting, so a FIFO given by mistake does not hold up the start.
std::string unusable_file(const std::string& path, bool missing_ok) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT && missing_ok) return "";
        return std::string("cannot be opened (") + std::strerror(errno) + ")";
    }
    struct stat st {};
    const bool got = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!got) return "cannot be read";
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    return "";
}

bool refuse(const char* kind, const char* option, const std::string& path, const std::string& why, const char* what) {
    std::fprintf(stderr, "fennrel: %s %s %s\n", option, path.c_str(), why.c_str());
    const std::string message = std::string(what) + "\n\n" + path + " " + why + ".";
    refuse_start(kind, std::string(option) + " cannot be used", message, host_start_warning_count());
    return false;
}

}  // namespace

bool host_check_start_paths(const HostCommandLine& cl) {
    // The BIOS named on the command line. A missing file keeps its own
    // notice and the bundled ROM (a path kept from an older setup); a folder
    // or special file is a mistake in the command.
    if (cl.bios_explicit && !cl.bios.empty()) {
        const std::string why = unusable_file(cl.bios, true);
        if (!why.empty()) return refuse("bios_unusable", "--bios", cl.bios, why, "The BIOS image given cannot be read.");
    }
    // With a verdict asked for, the replay's own road refuses it: the verdict
    // file says "failed" with the reason and the run ends with the replay's
    // status, which the tools that ask for a verdict read.
    if (!cl.replay_file.empty() && cl.replay_verdict_file.empty()) {
        const std::string why = unusable_file(cl.replay_file, false);
        if (!why.empty())
            return refuse("replay_unusable", "--replay", cl.replay_file, why, "The replay given cannot be read.");
    }
    return true;
}
