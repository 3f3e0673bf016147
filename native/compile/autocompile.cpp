// The background shard compiler: backend choice, the code provider, the
// child process and its watcher, collection, back-off and the status texts.
#include "native/compile/autocompile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/checked_file.h"
#include "core/env_switch.h"
#include "core/diag/host_span.h"
#include "native/overlay/overlay_abi.h"
#include "native/overlay/overlay_loader.h"


namespace {

constexpr size_t kCommandMax = 8191;
constexpr size_t kLineMax = 1023;
constexpr size_t kTailMax = 8192;
constexpr size_t kErrMax = 240;
constexpr int kClasses = 8;
constexpr uint32_t kSpanCompileStart = 9;

struct FailureClass {
    char name[32];
    uint32_t count;
    char first[kErrMax];
    char first_error[kErrMax];
};

uint64_t real_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

struct Compiler {
    // Configuration.
    std::string command;                 // text form, run by the shell
    std::vector<std::string> argv;       // vector form, no shell
    std::vector<std::string> env;        // the child's environment
    std::string cwd, cache_dir, captures;
    bool live = false;
    // Run state.
    std::atomic<int> state{0};
    pid_t child = 0;
    std::thread watcher;
    bool watcher_started = false;
    std::atomic<int> last_exit{0};
    // Per-run results (under the lock).
    bool result_seen = false;
    uint32_t ok = 0, failed = 0, skipped = 0;
    char line[kLineMax + 1] = {};
    size_t line_len = 0;
    bool overlong = false;
    uint32_t overlong_count = 0;
    bool error_seen = false;
    char pending_error[kErrMax] = {};
    char tail[kTailMax] = {};
    size_t tail_len = 0;
    FailureClass classes[kClasses] = {};
    int class_count = 0;
    uint32_t fail_lines = 0, unnamed = 0;
    bool overflow_printed = false;
    // Totals.
    uint32_t runs = 0, runs_failed = 0, rescans = 0, runs_with_result = 0;
    uint32_t total_ok = 0, total_failed = 0, total_skipped = 0, stopped_at_quit = 0, consecutive = 0;
    uint64_t retry_at = 0;
    bool warned = false;
    char degraded[600] = {};
    char backend_log[256] = {};
    int gcc_probe = -1;
    int backend = 0;
    uint64_t (*now)() = real_ms;
    std::mutex lock;
};

// Made on first use; until then a run has configured no compiler, and the
// per-frame poll looks no further (a headless run that never compiles
// does not make the compiler's state, some 12 KiB of fresh pages, just to
// find it idle).
std::atomic<Compiler*> s_made{nullptr};

Compiler& C() {
    static Compiler* c = [] {
        Compiler* made = new Compiler();  // the watcher may outlive any scope
        s_made.store(made, std::memory_order_release);
        return made;
    }();
    return *c;
}

void set_degraded(const char* text) {
    Compiler& c = C();
    if (!c.degraded[0]) std::snprintf(c.degraded, sizeof c.degraded, "%s", text);
}

void copy_trunc(char* dst, size_t cap, const char* src, size_t n) {
    n = std::min(n, cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" from the first character,
// then only blanks and KEY=DIGITS tokens.
bool parse_result(const char* s, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    static const char* const keys[] = {"PSX_SHARD_RESULT ok=", " failed=", " skipped="};
    uint32_t* outs[] = {ok, failed, skipped};
    uint32_t vals[3];
    for (int k = 0; k < 3; ++k) {
        const size_t n = std::strlen(keys[k]);
        if (std::strncmp(s, keys[k], n) != 0) return false;
        s += n;
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
        unsigned long long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*s))) {
            v = v * 10 + unsigned(*s++ - '0');
            if (v > 0xFFFFFFFFull) return false;
        }
        vals[k] = uint32_t(v);
    }
    for (;;) {
        while (*s == ' ' || *s == '\t' || *s == '\r') ++s;
        if (!*s) break;
        const char* k = s;
        while (std::isalnum(static_cast<unsigned char>(*s)) || *s == '_') ++s;
        if (s == k || *s != '=') return false;
        ++s;
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
        while (std::isdigit(static_cast<unsigned char>(*s))) ++s;
        if (*s && *s != ' ' && *s != '\t' && *s != '\r') return false;
    }
    for (int k = 0; k < 3; ++k) *outs[k] = vals[k];
    return true;
}

// One finished output line (under the lock).
void handle_line(Compiler& c) {
    c.line[c.line_len] = '\0';
    if (c.overlong) {
        ++c.overlong_count;
        return;
    }
    const char* t = c.line;
    while (*t == ' ' || *t == '\t') ++t;
    if (std::strncmp(t, "SHARD FAIL [", 12) == 0) {
        const char* name = t + 12;
        const char* close = std::strchr(name, ']');
        if (close && close > name) {
            char cls[32];
            copy_trunc(cls, sizeof cls, name, size_t(close - name));
            ++c.fail_lines;
            FailureClass* found = nullptr;
            for (int i = 0; i < c.class_count; ++i)
                if (std::strcmp(c.classes[i].name, cls) == 0) found = &c.classes[i];
            if (found) {
                ++found->count;
            } else if (c.class_count < kClasses) {
                FailureClass& f = c.classes[c.class_count++];
                std::memcpy(f.name, cls, sizeof cls);
                f.count = 1;
                copy_trunc(f.first, sizeof f.first, t, std::strlen(t));
                copy_trunc(f.first_error, sizeof f.first_error, c.pending_error, std::strlen(c.pending_error));
                std::fprintf(stderr, "fennrel: overlay compile: a unit failed and runs interpreted: %s%s%s\n", f.first,
                             f.first_error[0] ? " | " : "", f.first_error);
            } else {
                ++c.unnamed;
                if (!c.overflow_printed) {
                    c.overflow_printed = true;
                    std::fprintf(stderr,
                                 "fennrel: overlay compile: more than %d failure classes; later classes are counted, "
                                 "not named\n",
                                 kClasses);
                }
            }
            c.pending_error[0] = '\0';
            c.error_seen = false;
        }
    } else if (std::strncmp(t, "COMPILE ERROR", 13) == 0 || std::strncmp(t, "TCC COMPILE ERROR", 17) == 0) {
        c.error_seen = true;
        c.pending_error[0] = '\0';
        if (const char* colon = std::strchr(t, ':')) {
            ++colon;
            while (*colon == ' ' || *colon == '\t') ++colon;
            if (*colon) copy_trunc(c.pending_error, sizeof c.pending_error, colon, std::strlen(colon));
        }
    } else if (*t && c.error_seen) {
        if (!c.pending_error[0] || (!std::strstr(c.pending_error, "error") && std::strstr(t, "error")))
            copy_trunc(c.pending_error, sizeof c.pending_error, t, std::strlen(t));
    }
    uint32_t ok, failed, skipped;
    if (parse_result(c.line, &ok, &failed, &skipped)) {
        c.ok = ok;
        c.failed = failed;
        c.skipped = skipped;
        c.result_seen = true;
    }
}

constexpr size_t kChunk = 1024;
static_assert(kChunk < kTailMax);

// Appends one chunk (at most kChunk bytes), dropping the oldest bytes.
void append_tail(Compiler& c, const char* data, size_t n) {
    if (c.tail_len + n > kTailMax) {
        const size_t drop = c.tail_len + n - kTailMax;
        std::memmove(c.tail, c.tail + drop, c.tail_len - drop);
        c.tail_len -= drop;
    }
    std::memcpy(c.tail + c.tail_len, data, n);
    c.tail_len += n;
}

// The compiler runs below the game. Its nice value alone does not do that
// where the kernel groups processes by session (autogroup): nice then only
// weighs a process against its own session's, and in a crowded session (a
// terminal running a test suite, say) a nice-10 compile got a percent or
// two of a processor and took ten times as long. So the compile has a session
// of its own (see the spawn), and that session's group is set to nice 10:
// against the game's session it weighs as a nice-10 process should, and the
// game's neighbours no longer starve it. Kernels without autogroup have no
// such file, and the plain nice value is what counts there. The kernel
// takes one such change per tenth of a second from the whole machine, so a
// refused write is tried again a few times.
void lower_session_weight(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/autogroup", int(pid));
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return;
        const ssize_t n = write(fd, "10", 2);
        const int err = errno;
        close(fd);
        if (n == 2 || err != EAGAIN) return;
        usleep(120000);
    }
}

void watch(int fd, pid_t pid) {
    Compiler& c = C();
    lower_session_weight(pid);
    char buf[kChunk];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(c.lock);
        for (ssize_t i = 0; i < n; ++i) {
            const char ch = buf[i];
            if (ch == '\r') continue;
            if (ch == '\n') {
                handle_line(c);
                c.line_len = 0;
                c.overlong = false;
            } else if (c.line_len < kLineMax - 1) {
                c.line[c.line_len++] = ch;
            } else {
                c.overlong = true;
            }
        }
        append_tail(c, buf, size_t(n));
    }
    close(fd);
    int status = 0, code = -1;
    pid_t r;
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r == pid) {
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
    }
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.line_len > 0 || c.overlong) ++c.overlong_count;
        c.line_len = 0;
        c.overlong = false;
        if (c.child == pid) c.child = 0;
    }
    c.last_exit.store(code, std::memory_order_release);
    c.state.store(2, std::memory_order_release);
}

void note_failure() {
    Compiler& c = C();
    ++c.runs_failed;
    if (c.consecutive <= 30) ++c.consecutive;
    const uint32_t shift = std::min<uint32_t>(c.consecutive - 1, 18);
    const uint64_t delay = std::min<uint64_t>(1000ull << shift, 300000);
    c.retry_at = c.now() + delay;
    if (c.consecutive >= 3 && !c.warned) {
        c.warned = true;
        const int last = c.last_exit.load(std::memory_order_acquire);
        char reason[600];
        std::snprintf(reason, sizeof reason,
                      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                      "native code, so overlay execution stays in the interpreter. Check [runtime] "
                      "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
                      "directory.",
                      c.consecutive, last);
        set_degraded(reason);
        std::string tail;
        if (c.live) {
            std::lock_guard<std::mutex> g(c.lock);
            const size_t n = std::min(c.tail_len, kTailMax - 1);
            tail.assign(c.tail + c.tail_len - n, n);
        }
        if (tail.empty()) tail = "    (no output captured)\n";
        std::printf("fennrel: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                    "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                    "  frame times will be far worse than this build is capable of.\n"
                    "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                    "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                    "exist.\n"
                    "  Last compiler output:\n%s%s",
                    c.consecutive, last, tail.c_str(), tail.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }
}

const char* state_name(int s) {
    switch (s) {
        case 0: return "idle";
        case 1: return "running";
        case 2: return "done";
        default: return "?";
    }
}

void build_env() {
    Compiler& c = C();
    std::vector<std::pair<std::string, std::string>> add;
    if (!c.cache_dir.empty()) add.emplace_back("PSX_OVERLAY_CACHE_DIR", c.cache_dir);
    if (!c.captures.empty()) add.emplace_back("PSX_OVERLAY_CAPTURES", c.captures);
    add.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    add.emplace_back("PSX_OVERLAY_FLAVOR", "0");
    add.emplace_back("PSX_OVERLAY_ARCH_ABI", OVERLAY_ARCH_ABI);
    c.env.clear();
    for (const std::string& e : psx_env_entries()) {
        const std::string key = e.substr(0, e.find('='));
        bool replaced = false;
        for (const auto& kv : add) replaced = replaced || kv.first == key;
        if (!replaced) c.env.push_back(e);
    }
    for (const auto& kv : add) c.env.push_back(kv.first + "=" + kv.second);
}

void check_interpreter(const std::string& word) {
    if (word.empty() || word.find('/') == std::string::npos) return;  // looked up on PATH at start
    if (access(word.c_str(), X_OK) != 0) {
        char reason[600];
        std::snprintf(reason, sizeof reason,
                      "overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will "
                      "fail and overlay execution will stay in the interpreter.",
                      word.c_str());
        set_degraded(reason);
        std::printf("fennrel: overlay autocompile interpreter '%s' is missing or not executable — every compile run "
                    "will fail.\n",
                    word.c_str());
        std::fflush(stdout);
    } else {
        std::printf("fennrel: overlay autocompile interpreter: %s\n", word.c_str());
    }
}

void fold_unpolled_results() {
    Compiler& c = C();
    c.total_ok += c.ok;
    c.total_failed += c.failed;
    c.total_skipped += c.skipped;
    ++c.runs_with_result;
}

void signal_child(int sig) {
    Compiler& c = C();
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(c.lock);
        pid = c.child;
    }
    if (pid > 0 && kill(-pid, sig) != 0) kill(pid, sig);
}

int provider_request() { return autocompile_request(); }

const CodeProvider kProvider = {"gcc", autocompile_configured, provider_request, autocompile_busy,
                                autocompile_poll_main};

}  // namespace

extern "C" {

const char* overlay_backend_name(int id) {
    switch (id) {
        case OVERLAY_BACKEND_GCC: return "gcc";
        case OVERLAY_BACKEND_TCC: return "tcc";
        case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
        default: return "auto";
    }
}

int overlay_backend_resolve(const char* requested, int gcc_toolchain) {
    int want = 0;
    if (requested) {
        if (!std::strcmp(requested, "gcc")) want = OVERLAY_BACKEND_GCC;
        else if (!std::strcmp(requested, "tcc")) want = OVERLAY_BACKEND_TCC;
        else if (!std::strcmp(requested, "auto-no-gcc")) want = OVERLAY_BACKEND_AUTO_NO_GCC;
    }
    int eff = 0;
    if (const char* env = psx_getenv("PSX_OVERLAY_BACKEND"); env && *env) {
        if (!std::strcmp(env, "gcc")) eff = OVERLAY_BACKEND_GCC;
        else if (!std::strcmp(env, "tcc") || !std::strcmp(env, "auto-no-gcc")) eff = OVERLAY_BACKEND_TCC;
        else if (!std::strcmp(env, "auto")) eff = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    }
    if (!eff) {
        if (want == OVERLAY_BACKEND_AUTO_NO_GCC || want == OVERLAY_BACKEND_TCC) eff = OVERLAY_BACKEND_TCC;
        else if (want == OVERLAY_BACKEND_GCC) eff = OVERLAY_BACKEND_GCC;
        else eff = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    }
    Compiler& c = C();
    c.backend = eff;
    std::snprintf(c.backend_log, sizeof c.backend_log, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  want == OVERLAY_BACKEND_AUTO_NO_GCC ? "auto-no-gcc" : overlay_backend_name(want ? want : 2),
                  overlay_backend_name(eff), gcc_toolchain);
    return eff;
}

int overlay_backend_active(void) { return C().backend; }
const char* overlay_backend_log(void) { return C().backend_log; }
int code_provider_init(const char* requested, int gcc_toolchain) {
    return overlay_backend_resolve(requested, gcc_toolchain);
}
const CodeProvider* code_provider_active(void) { return &kProvider; }

int autocompile_check_toolchain_hash(const char* include_dir, uint32_t runtime_hash) {
    if (!include_dir || !*include_dir || runtime_hash == 0) return 1;
    const std::string path = std::string(include_dir) + "/overlay_codegen_hash.h";
    // The header is opened without waiting and only as a regular file: a
    // FIFO or a folder in its place is named, not waited on or read as empty.
    psx_file::Outcome got;
    FILE* f = psx_file::fopen_regular(path.c_str(), 0, got);
    if (!f) {
        if (got.refusal == psx_file::Refusal::missing) return 1;
        char reason[600];
        std::snprintf(reason, sizeof reason,
                      "unusable overlay toolchain: %s cannot be read (%s), so overlays stay interpreted. Restage "
                      "overlay_toolchain/ from the framework this runtime was built against.",
                      path.c_str(), got.reason().c_str());
        set_degraded(reason);
        return 0;
    }
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* at = std::strstr(buf, "PSX_OVERLAY_CODEGEN_HASH");
    if (!at) return 1;
    at += 24;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(at, &end, 0);
    if (end == at) return 1;
    if (uint32_t(v) == runtime_hash) return 1;
    char reason[600];
    std::snprintf(reason, sizeof reason,
                  "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
                  "compiled shards would land in a cache directory the runtime never reads and every overlay would "
                  "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
                  "(fennrel_cli.py rebuild, or tools/release_stage.py).",
                  path.c_str(), v, runtime_hash);
    set_degraded(reason);
    return 0;
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path) {
    C().cache_dir = std::string(cache_dir ? cache_dir : "").substr(0, 511);
    C().captures = std::string(captures_path ? captures_path : "").substr(0, 511);
}

void autocompile_configure(const char* command, const char* working_dir) {
    Compiler& c = C();
    const std::string cmd = command ? command : "";
    c.cwd = std::string(working_dir ? working_dir : "").substr(0, 511);
    c.argv.clear();
    if (cmd.size() > kCommandMax) {
        std::fprintf(stderr,
                     "fennrel: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     cmd.size(), kCommandMax);
        c.command.clear();
        return;
    }
    c.command = cmd;
    c.live = true;
    build_env();
    // The first word: what the shell will start.
    std::string word;
    if (!cmd.empty() && (cmd[0] == '"' || cmd[0] == '\'')) {
        const size_t close = cmd.find(cmd[0], 1);
        word = cmd.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        word = cmd.substr(0, cmd.find_first_of(" \t"));
    }
    if (word.size() > 1023) word.resize(1023);
    check_interpreter(word);
}

void autocompile_configure_argv(const char* const* argv, int argc, const char* working_dir) {
    Compiler& c = C();
    c.cwd = std::string(working_dir ? working_dir : "").substr(0, 511);
    c.command.clear();
    c.argv.clear();
    size_t total = 0;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        c.argv.emplace_back(argv[i]);
        total += c.argv.back().size() + 1;
    }
    if (c.argv.empty()) return;
    if (total > kCommandMax) {
        std::fprintf(stderr,
                     "fennrel: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     total, kCommandMax);
        c.argv.clear();
        return;
    }
    // The text form is what the status reports and what "configured" tests.
    for (const std::string& a : c.argv) c.command += (c.command.empty() ? "" : " ") + a;
    c.live = true;
    build_env();
    check_interpreter(c.argv[0]);
}

int autocompile_configured(void) { return C().command.empty() ? 0 : 1; }
int autocompile_busy(void) { return C().state.load(std::memory_order_acquire) != 0 ? 1 : 0; }

int autocompile_toolchain_available(void) {
    Compiler& c = C();
    if (c.gcc_probe >= 0) return c.gcc_probe;
    c.gcc_probe = 0;
    const char* path = psx_getenv("PATH");
    if (!path || !*path) return 0;
    const std::string p = path;
    size_t start = 0;
    while (start <= p.size() && !c.gcc_probe) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string dir = p.substr(start, end - start);
        if (!dir.empty() && dir.size() < 480) {
            // A compiler is a regular file that may be run: a folder of the
            // name is none, and a FIFO of the name is never opened (the probe
            // would wait on it).
            for (const char* cc : {"gcc", "cc", "clang"}) {
                const std::string file = dir + "/" + cc;
                if (psx_file::classify(file).ok() && access(file.c_str(), X_OK) == 0) {
                    c.gcc_probe = 1;
                    break;
                }
            }
        }
        start = end + 1;
    }
    return c.gcc_probe;
}

int autocompile_request(void) {
    Compiler& c = C();
    const uint64_t t0 = host_span_begin();
    if (c.command.empty() || c.state.load(std::memory_order_acquire) != 0) return 0;
    if (c.retry_at && c.now() < c.retry_at) return 0;
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.overlong_count = 0;
        c.tail_len = 0;
        c.line_len = 0;
        c.overlong = false;
        c.ok = c.failed = c.skipped = 0;
        c.result_seen = false;
    }
    c.last_exit.store(-1, std::memory_order_release);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        note_failure();
        return 0;
    }
    std::vector<std::string> args = c.argv;
    if (args.empty()) args = {"sh", "-c", c.command};  // the user's own command
    std::vector<char*> av, ev;
    for (std::string& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    for (std::string& e : c.env) ev.push_back(e.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    if (!c.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, c.cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &defaults);
    // A session of its own, whose process group is the child's pid: the
    // signals at shutdown reach the whole compile (see lower_session_weight).
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const char* prog = c.argv.empty() ? "/bin/sh" : args[0].c_str();
    const int rc = c.argv.empty() || args[0].find('/') != std::string::npos
                       ? posix_spawn(&pid, prog, &fa, &at, av.data(), ev.data())
                       : posix_spawnp(&pid, prog, &fa, &at, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(fds[1]);
    if (rc != 0) {
        // No such program, or the working directory cannot be entered: an
        // ordinary failed run.
        close(fds[0]);
        c.last_exit.store(rc == ENOENT || rc == EACCES ? 127 : 126, std::memory_order_release);
        note_failure();
        return 0;
    }
    setpriority(PRIO_PROCESS, id_t(pid), 10);  // the compiler runs below the game
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.child = pid;
    }
    c.state.store(1, std::memory_order_release);
    ++c.runs;
    try {
        c.watcher = std::thread(watch, fds[0], pid);
    } catch (...) {
        kill(-pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        close(fds[0]);
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.child = 0;
        }
        c.state.store(0, std::memory_order_release);
        note_failure();
        return 0;
    }
    c.watcher_started = true;
    host_span_end(kSpanCompileStart, t0, 0);
    return 1;
}

void autocompile_poll_main(void) {
    if (!s_made.load(std::memory_order_acquire)) return;
    Compiler& c = C();
    if (!c.live || c.state.load(std::memory_order_acquire) != 2) return;
    if (c.watcher_started) {
        c.watcher.join();
        c.watcher_started = false;
    }
    if (!c.result_seen) {
        std::string tail;
        {
            std::lock_guard<std::mutex> g(c.lock);
            tail.assign(c.tail, c.tail_len);
        }
        const size_t at = tail.rfind("PSX_SHARD_RESULT");
        if (at != std::string::npos) {
            std::string line = tail.substr(at, std::min<size_t>(tail.find('\n', at) - at, 255));
            uint32_t ok, failed, skipped;
            if (parse_result(line.c_str(), &ok, &failed, &skipped)) {
                c.ok = ok;
                c.failed = failed;
                c.skipped = skipped;
                c.result_seen = true;
            }
        }
    }
    if (c.result_seen) fold_unpolled_results();
    c.state.store(0, std::memory_order_release);
    overlay_loader_rescan();
    ++c.rescans;
    const bool bad = c.last_exit.load(std::memory_order_acquire) != 0 || !c.result_seen || c.failed != 0 ||
                     c.overlong_count != 0;
    if (bad) {
        note_failure();
    } else {
        c.consecutive = 0;
        c.retry_at = 0;
    }
}

void autocompile_shutdown(void) {
    if (!s_made.load(std::memory_order_acquire)) return;  // nothing was ever started
    Compiler& c = C();
    if (!c.live) return;
    const int was = c.state.load(std::memory_order_acquire);
    signal_child(SIGTERM);
    for (int i = 0; i < 30 && c.state.load(std::memory_order_acquire) == 1; ++i) usleep(100000);
    if (c.state.load(std::memory_order_acquire) == 1) signal_child(SIGKILL);
    if (c.watcher_started) {
        c.watcher.join();
        c.watcher_started = false;
    }
    c.state.store(0, std::memory_order_release);
    if (was == 1) ++c.stopped_at_quit;
    if (c.result_seen && was != 0) {
        fold_unpolled_results();
        c.result_seen = false;
    }
}

const char* autocompile_degraded_reason(void) { return C().degraded[0] ? C().degraded : nullptr; }

void json_escape_into(char* dst, size_t capacity, const char* src, long length) {
    if (!dst || capacity == 0) return;
    dst[0] = '\0';
    if (length < 1 || capacity < 9 || !src) return;
    size_t o = 0;
    for (long i = 0; i < length && o < capacity - 8; ++i) {
        const unsigned char ch = static_cast<unsigned char>(src[i]);
        if (ch == '\r') continue;
        if (ch == '"' || ch == '\\') {
            dst[o++] = '\\';
            dst[o++] = char(ch);
        } else if (ch == '\t') {
            dst[o++] = '\\';
            dst[o++] = 't';
        } else if (ch == '\n') {
            dst[o++] = '\\';
            dst[o++] = 'n';
        } else if (ch < 0x20 || ch >= 0x80) {
            o += size_t(std::snprintf(dst + o, capacity - o, "\\u%04x", ch));
        } else {
            dst[o++] = char(ch);
        }
    }
    dst[o] = '\0';
}

int autocompile_status_json(char* buffer, size_t size) {
    Compiler& c = C();
    if (!buffer || size == 0) return 0;
    static char reason[720];
    static char tail[2048];
    json_escape_into(reason, sizeof reason, c.degraded, long(std::strlen(c.degraded)));
    tail[0] = '\0';
    if (c.live) {
        std::lock_guard<std::mutex> g(c.lock);
        const size_t n = std::min<size_t>(c.tail_len, 900);
        json_escape_into(tail, sizeof tail, c.tail + c.tail_len - n, long(n));
    }
    const uint64_t now = c.now();
    const uint64_t retry = c.retry_at > now ? c.retry_at - now : 0;
    const int st = c.state.load(std::memory_order_acquire);
    const int n = std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":0,"
        "\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,\"publish_prepare_fail\":0,"
        "\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,\"publish_prepare_total_us\":0,"
        "\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,\"output_tail\":\"%s\"}",
        c.degraded[0] ? 1 : 0, reason, autocompile_configured(), state_name(st), c.runs, c.runs_failed, c.rescans,
        c.last_exit.load(std::memory_order_acquire), c.consecutive, (unsigned long long)retry, c.ok, c.failed,
        c.skipped, c.total_failed, c.result_seen ? 1 : 0, tail);
    return n;
}

int autocompile_report_json(char* buffer, size_t size) {
    if (!buffer || size < 3) return 0;
    Compiler& c = C();
    std::unique_lock<std::mutex> g(c.lock, std::defer_lock);
    const bool consistent = !c.live || g.try_lock();
    std::string tail(c.tail + c.tail_len - std::min<size_t>(c.tail_len, 2000), std::min<size_t>(c.tail_len, 2000));
    FailureClass classes[kClasses];
    std::memcpy(classes, c.classes, sizeof classes);
    const int nclasses = c.class_count;
    const int st = c.state.load(std::memory_order_acquire);
    uint32_t ok = c.total_ok, failed = c.total_failed, skipped = c.total_skipped, with = c.runs_with_result;
    if (st == 2 && c.result_seen) {
        ok += c.ok;
        failed += c.failed;
        skipped += c.skipped;
        ++with;
    }
    const uint32_t fail_lines = c.fail_lines, unnamed = c.unnamed;
    if (g.owns_lock()) g.unlock();
    std::string out;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
                  "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
                  "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
                  "\"failure_text_max\":%d,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
                  autocompile_configured(), consistent ? 1 : 0, state_name(st), c.runs, c.runs_failed, with,
                  ok + failed, ok, failed, skipped, fail_lines, c.stopped_at_quit, kClasses, int(kErrMax - 1), unnamed);
    out += buf;
    static char e1[1456], e2[1456], e3[1456];
    for (int i = 0; i < nclasses; ++i) {
        json_escape_into(e1, sizeof e1, classes[i].name, long(std::strlen(classes[i].name)));
        json_escape_into(e2, sizeof e2, classes[i].first, long(std::strlen(classes[i].first)));
        json_escape_into(e3, sizeof e3, classes[i].first_error, long(std::strlen(classes[i].first_error)));
        out += i ? "," : "";
        out += std::string("{\"class\":\"") + e1 + "\",\"count\":" + std::to_string(classes[i].count) +
               ",\"first\":\"" + e2 + "\",\"first_error\":\"" + e3 + "\"}";
    }
    static char t[8192];
    json_escape_into(t, sizeof t, tail.data(), long(tail.size()));
    out += std::string("],\"output_tail_max\":2000,\"output_tail\":\"") + t + "\"}";
    if (out.size() + 1 > size) {
        std::memcpy(buffer, "{}", 3);
        return 2;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return int(out.size());
}

void autocompile_set_clock(uint64_t (*now_ms)(void)) { C().now = now_ms ? now_ms : real_ms; }

void autocompile_reset(void) {
    Compiler& c = C();
    autocompile_shutdown();
    std::lock_guard<std::mutex> g(c.lock);
    c.command.clear();
    c.argv.clear();
    c.env.clear();
    c.cwd.clear();
    c.cache_dir.clear();
    c.captures.clear();
    c.live = false;
    c.state.store(0);
    c.child = 0;
    c.result_seen = false;
    c.ok = c.failed = c.skipped = 0;
    c.line_len = 0;
    c.overlong = false;
    c.overlong_count = 0;
    c.error_seen = false;
    c.pending_error[0] = '\0';
    c.tail_len = 0;
    std::memset(c.classes, 0, sizeof c.classes);
    c.class_count = 0;
    c.fail_lines = c.unnamed = 0;
    c.overflow_printed = false;
    c.runs = c.runs_failed = c.rescans = c.runs_with_result = 0;
    c.total_ok = c.total_failed = c.total_skipped = c.stopped_at_quit = c.consecutive = 0;
    c.retry_at = 0;
    c.warned = false;
    c.degraded[0] = '\0';
    c.gcc_probe = -1;
    c.backend = 0;
}

}  // extern "C"
