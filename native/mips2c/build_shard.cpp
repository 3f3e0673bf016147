// Compiling a shard: the compiler run and the published files.
#include "native/mips2c/mips2c.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace fennrel::mips2c {

// Returns the child's exit code, or -1 when it cannot be started or ends by a signal, so only 0
// means success. The arguments go to the program as they are, with no shell between, so spaces in
// a path need no quoting.
int run_program(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child performs these actions in the order they were added: the write end must be copied
    // to stdout and stderr before its original descriptor is closed.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its own write end before it reads; while it held one, the loop below
    // would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (output) *output = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    // Reading goes on after the 1 MiB cap on kept text, since a child blocked on a full pipe would
    // never exit and the wait below would hang.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        if (output && output->size() < (1u << 20)) output->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Writes `data` to a fresh temporary file in `dir`; its path, or "".
std::string write_temp(const std::string& dir, const std::string& suffix, const std::string& data) {
    // The file is made in the target directory itself, so the later rename stays within one
    // filesystem and swaps the name in one step.
    std::string tmpl = dir + "/.mips2c-XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = mkstemps(buf.data(), int(suffix.size()));
    if (fd < 0) return {};
    size_t off = 0;
    while (off < data.size()) {
        // A write may take only part of the data, so the loop goes on from `off` until everything
        // is out.
        const ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) {
            close(fd);
            unlink(buf.data());
            return {};
        }
        off += size_t(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(buf.data());
        return {};
    }
    return buf.data();
}

}  // namespace

// Returns the path of the published ".so", or "" with a message in `error`. Everything is first
// written under temporary names and renamed only once the compiler and the manifest have
// succeeded, so a failed compile leaves an existing shard of that name as it was.
std::string build_shard(const Image& image, const std::vector<Function>& functions, const std::string& directory,
                        const BuildOptions& options, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return std::string();
    };
    if (functions.empty()) return fail("no function to compile");
    char name[32];
    std::snprintf(name, sizeof name, "%08x_%08x", shard_region(functions), shard_hash(functions));
    const std::string base = directory + "/" + name;
    const std::string c_tmp = write_temp(directory, ".c", shard_source(image, functions, options.interior));
    if (c_tmp.empty()) return fail("cannot write the C source in " + directory);
    // Swaps the two characters ".c" for ".so.tmp": ".mips2c-Ab12Cd.c" gives
    // ".mips2c-Ab12Cd.so.tmp", which inherits the unique part of the name.
    std::string so_tmp = c_tmp.substr(0, c_tmp.size() - 2) + ".so.tmp";
    std::string out;
    const int rc = run_program({options.compiler, options.opt_level, "-std=c11", "-fPIC", "-shared",
                                "-fvisibility=hidden", "-fno-strict-aliasing", "-w", "-o", so_tmp, c_tmp},
                               &out);
    unlink(c_tmp.c_str());
    if (rc != 0) {
        unlink(so_tmp.c_str());
        return fail("COMPILE ERROR\n" + out);
    }
    const std::string ranges_tmp = write_temp(directory, ".ranges", manifest_text(functions, options.interior));
    if (ranges_tmp.empty()) {
        unlink(so_tmp.c_str());
        return fail("cannot write the manifest in " + directory);
    }
    if (std::rename(so_tmp.c_str(), (base + ".so").c_str()) != 0 ||
        std::rename(ranges_tmp.c_str(), (base + ".ranges").c_str()) != 0) {
        unlink(so_tmp.c_str());
        unlink(ranges_tmp.c_str());
        return fail("cannot publish " + base + ".so");
    }
    // The marker comes last, so it appears only beside a library and manifest already in place.
    if (options.resident) {
        const std::string res_tmp = write_temp(directory, ".resident", "fennrel bios resident shard v1\n");
        if (res_tmp.empty() || std::rename(res_tmp.c_str(), (base + ".resident").c_str()) != 0)
            return fail("cannot write " + base + ".resident");
    }
    return base + ".so";
}

}  // namespace fennrel::mips2c
