/*
 * Starts child programs with posix_spawnp, and finds or opens regular files. Both spawn calls
 * first queue their redirections of standard output and error, then use a shared helper that adds
 * the folder, input file and environment, spawns, and frees the queued actions. One of them then
 * reads a pipe to its end and reaps the child; the other returns the process id at once and leaves
 * the reaping to its caller. Start failures are reported as errno values.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace fennrel::platform {

// Copies the host entries whose name is not in extra, then appends extra. With HOME=/a and LANG=C
// in the host and HOME=/b in extra, the result is LANG=C, HOME=/b.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        // Without an '=', find gives npos and the whole entry counts as the name.
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const std::string& x : extra) {
            const size_t xeq = x.find('=');
            if (std::string_view(x).substr(0, xeq) == name) replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const std::string& x : extra) env.push_back(x);
    return env;
}

namespace {

// Starts argv[0] (searched on PATH) with the file actions given, in the
// options' folder and environment; destroys the file actions. Returns
// posix_spawnp's result.
int spawn_with(const std::vector<std::string>& argv, const SpawnOptions& options, posix_spawn_file_actions_t* fa,
               pid_t* pid) {
    // File actions run in the order they were added, so a relative stdin_path is looked up in cwd,
    // while a relative log path, queued earlier by spawn_to_file, is looked up in the host's
    // folder.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, options.cwd.c_str());
    if (!options.stdin_path.empty()) posix_spawn_file_actions_addopen(fa, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Owns the text that envp points at, so it is declared outside the block below to live until
    // the spawn.
    std::vector<std::string> env_store;
    std::vector<char*> envp;
    char** env = environ;
    if (!options.env.empty()) {
        env_store = child_environment(options.env);
        for (std::string& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }
    const int rc = posix_spawnp(pid, args[0], fa, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(fa);
    return rc;
}

}  // namespace

SpawnResult spawn_and_read(const std::vector<std::string>& argv, const SpawnOptions& options,
                           const std::function<void(std::string_view line)>& on_line) {
    SpawnResult r;
    if (argv.empty() || argv[0].empty()) {
        r.spawn_error = ENOENT;
        return r;
    }
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own ends out of the child; the copies that dup2 makes as 1
    // and 2 do not carry the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.spawn_error = errno;
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A quiet child keeps no write end after its exec, so the read loop below meets end of file
    // and the call then just waits for the exit.
    if (options.quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    }
    pid_t pid = 0;
    const int rc = spawn_with(argv, options, &fa, &pid);
    // The parent's copy must go before reading: while it is open the pipe has a writer, and read
    // would never report the end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        r.spawn_error = rc;
        return r;
    }
    std::string line;
    bool dropping = false;
    auto flush = [&]() {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // The view points into line, which is cleared next, so the callback must copy what it
        // keeps. Empty lines are passed on too.
        if (on_line) on_line(line);
        line.clear();
        dropping = false;
    };
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                flush();
                continue;
            }
            if (dropping) continue;
            // With max_line 3, "abcde" arrives as "abc" and sets overlong; the next newline ends
            // the dropping.
            if (line.size() >= options.max_line) {
                r.overlong = true;
                dropping = true;
                continue;
            }
            line.push_back(c);
        }
    }
    // Output may stop without a newline; the last piece still counts as a line.
    if (!line.empty()) flush();
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays behind, and waits again when a signal interrupts.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            r.spawn_error = errno;
            return r;
        }
    }
    // A child that exited leaves signal at 0; a killed one leaves exit_code at -1.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

int spawn_to_file(const std::vector<std::string>& argv, const SpawnOptions& options, const std::string& log,
                  int* error) {
    if (argv.empty() || argv[0].empty() || log.empty()) {
        if (error) *error = ENOENT;
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = spawn_with(argv, options, &fa, &pid);
    if (rc != 0) {
        if (error) *error = rc;
        return -1;
    }
    return int(pid);
}

bool is_regular_file(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* fopen_regular(const std::string& path, const char* mode) {
    // O_NONBLOCK lets the open of a FIFO return without a writer. The type is then read from the
    // open descriptor, so it describes the file that will be read even if the path changes
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EINVAL;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

bool is_directory(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string find_in_path(const std::string& name) {
    if (name.empty()) return {};
    // A name with a slash is tested as given, and PATH is not searched.
    if (name.find('/') != std::string::npos) return is_regular_file(name) && access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    if (!path || !*path) return {};
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Empty entries are skipped: "/a::/b" tries /a and then /b, not the current folder.
        if (!dir.empty()) {
            std::string candidate(dir);
            candidate += '/';
            candidate += name;
            if (is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace fennrel::platform
