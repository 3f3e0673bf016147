// The program in its window on the built-in demo (default 1280 x 960), one
// renderer against another, as side-by-side ratios: the CPU time a frame
// costs (the whole process: emulation, the driver's threads, the present)
// and the frame rate, on
//   - OpenGL 1x against the software renderer (goal: 60 fps, no more CPU a
//     frame than software),
//   - OpenGL 4x internal resolution against Vulkan 4x (goal: >= 30 fps and at
//     most 2x Vulkan's CPU a frame),
//   - fast forward (Tab held, the default speed 4) on software, OpenGL and
//     Vulkan (goal: >= 4x the console's rate on each).
// The runs of a row are interleaved (A B A B ...), so a change of the
// machine's load falls on both sides. Each run samples the process's CPU
// time at two frame reports after a warm-up, so start-up is left out.
//
// Needs a display with software drivers (xvfb-run -a; Mesa llvmpipe and
// lavapipe), and xdotool for the fast-forward row. Pin it to two cores the
// way the figures are taken: `taskset -c 2,3 build/bench/bench_windowed_renderers`
// (the program inherits the affinity). A renderer that does not come up
// (a build without Vulkan) skips its row. FENNREL_BENCH_EXE runs another
// build's executable in place of this build's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What one windowed run measured between its two sample reports.
struct RunFigures {
    bool ok = false;
    std::string error;
    double cpu_ms_per_frame = 0.0;
    double fps = 0.0;  // guest frames a second (in fast forward, unshown ones too)
};

// The process's user + system CPU time, in milliseconds (every thread).
double process_cpu_ms(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Fields after the name: state is the 3rd of the line; utime, stime the 14th and 15th.
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Runs a command to its end (output dropped); its standard output when asked.
int run_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
    int fds[2] = {-1, -1};
    if (out && ::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) ::close(fds[1]);
    if (rc != 0) {
        if (out) ::close(fds[0]);
        return -1;
    }
    if (out) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, size_t(n));
        ::close(fds[0]);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tool(const char* name) {
    std::string out;
    return run_tool({"sh", "-c", std::string("command -v ") + name}, &out) == 0 && !out.empty();
}

// One run of the program: `renderer` at internal resolution `scale`, with
// the fast-forward key held from its first frame report when asked. The
// figures come from reports `kWarm` and `kWarm + kSpan` (one every 500 ms).
RunFigures run_window(const std::string& renderer, const std::string& scale, bool fast_forward) {
    constexpr int kWarm = 3, kSpan = 8;
    RunFigures r;
    // FENNREL_BENCH_EXE names another build's executable (an older one, to
    // set a change side by side against the build before it).
    const char* other = std::getenv("FENNREL_BENCH_EXE");
    const std::string exe = other && *other ? other : std::string(FENNREL_BINARY_DIR) + "/fennrel";
    int fds[2];
    if (::pipe(fds) != 0) {
        r.error = "pipe";
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text = {"PSX_FRAME_REPORT_MS=500", "PSX_EXIT_AFTER_MS=60000",
                                         "PSX_INTERNAL_RESOLUTION=" + scale};
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PSX_", 4) != 0) env.push_back(*e);
    env.push_back(nullptr);
    std::vector<std::string> arg_text = {exe, "--no-launcher", "--renderer", renderer};
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        r.error = "cannot start fennrel";
        return r;
    }
    std::string text, window;
    int reports = 0;
    double cpu0 = 0.0, frames0 = 0.0, ms0 = 0.0;
    bool key_down = false, renderer_checked = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        for (size_t eol; (eol = text.find('\n')) != std::string::npos; text.erase(0, eol + 1)) {
            const std::string line = text.substr(0, eol);
            if (!renderer_checked && line.rfind("fennrel: renderer = ", 0) == 0) {
                renderer_checked = true;
                if (line.find("(" + renderer + ")") == std::string::npos) r.error = "renderer fell back: " + line;
            }
            unsigned long long frames = 0, ms = 0;
            if (std::sscanf(line.c_str(), "fennrel: frames=%llu elapsed_ms=%llu", &frames, &ms) != 2) continue;
            ++reports;
            if (fast_forward && !key_down) {
                // The window as the session tests find it: the last one of the
                // process, focused, then the key held.
                std::string ids;
                run_tool({"xdotool", "search", "--sync", "--pid", std::to_string(pid)}, &ids);
                std::istringstream lines(ids);
                for (std::string id; std::getline(lines, id);)
                    if (!id.empty()) window = id;
                if (window.empty()) {
                    r.error = "no window found";
                    break;
                }
                run_tool({"xdotool", "windowfocus", "--sync", window});
                run_tool({"xdotool", "keydown", "--window", window, "Tab"});
                key_down = true;
            }
            if (reports == kWarm) {
                cpu0 = process_cpu_ms(pid);
                frames0 = double(frames);
                ms0 = double(ms);
            } else if (reports == kWarm + kSpan) {
                const double cpu1 = process_cpu_ms(pid);
                const double df = double(frames) - frames0, dms = double(ms) - ms0;
                if (df > 0 && dms > 0 && cpu0 >= 0 && cpu1 >= cpu0) {
                    r.cpu_ms_per_frame = (cpu1 - cpu0) / df;
                    r.fps = df * 1000.0 / dms;
                    r.ok = r.error.empty();
                }
                break;
            }
        }
        if (reports >= kWarm + kSpan || !r.error.empty()) break;
    }
    if (key_down) run_tool({"xdotool", "keyup", "--window", window, "Tab"});
    ::kill(pid, SIGTERM);
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (!r.ok && r.error.empty()) r.error = "no frame reports from " + renderer;
    return r;
}

struct Spread {
    double median = 0.0, min = 0.0, max = 0.0;
};

Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return s;
}

struct Side {
    std::string renderer, scale;
    bool fast_forward;
    std::vector<double> cpu, fps;
};

// Runs the sides interleaved, `rounds` times; per-round ratios against the
// first side are what the row reports.
bool run_row(benchmark::State& state, std::vector<Side>& sides, int rounds) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run -a");
        return false;
    }
    for (int round = 0; round < rounds; ++round)
        for (Side& side : sides) {
            const RunFigures f = run_window(side.renderer, side.scale, side.fast_forward);
            if (!f.ok) {
                state.SkipWithError((side.renderer + " " + side.scale + ": " + f.error).c_str());
                return false;
            }
            side.cpu.push_back(f.cpu_ms_per_frame);
            side.fps.push_back(f.fps);
        }
    return true;
}

void put(benchmark::State& state, const std::string& name, const Spread& s) {
    state.counters[name] = s.median;
    state.counters[name + "_min"] = s.min;
    state.counters[name + "_max"] = s.max;
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return r;
}

int rounds_from_env() {
    const char* v = std::getenv("FENNREL_BENCH_ROUNDS");
    if (!v || !*v) return 3;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end == '\0' && n >= 1 && n <= 50) return int(n);
    std::fprintf(stderr, "FENNREL_BENCH_ROUNDS=\"%s\" is not a whole number 1..50; 3 rounds\n", v);
    return 3;
}

// OpenGL 1x against software: goal 60 fps and a CPU ratio <= 1.
void BM_Window1xOpenGLVsSoftware(benchmark::State& state) {
    std::vector<Side> sides = {{"software", "1x", false, {}, {}}, {"opengl", "1x", false, {}, {}}};
    for (auto _ : state)
        if (!run_row(state, sides, rounds_from_env())) return;
    put(state, "sw_cpu_ms", spread(sides[0].cpu));
    put(state, "gl_cpu_ms", spread(sides[1].cpu));
    put(state, "gl_fps", spread(sides[1].fps));
    put(state, "gl_over_sw_cpu", spread(ratios(sides[1].cpu, sides[0].cpu)));
    state.counters["goal_gl_fps"] = 60;
    state.counters["goal_gl_over_sw_cpu"] = 1;
}
BENCHMARK(BM_Window1xOpenGLVsSoftware)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenGL 4x against Vulkan 4x: goal >= 30 fps and a CPU ratio <= 2.
void BM_Window4xOpenGLVsVulkan(benchmark::State& state) {
    std::vector<Side> sides = {{"vulkan", "4x", false, {}, {}}, {"opengl", "4x", false, {}, {}}};
    for (auto _ : state)
        if (!run_row(state, sides, rounds_from_env())) return;
    put(state, "vk_cpu_ms", spread(sides[0].cpu));
    put(state, "gl_cpu_ms", spread(sides[1].cpu));
    put(state, "vk_fps", spread(sides[0].fps));
    put(state, "gl_fps", spread(sides[1].fps));
    put(state, "gl_over_vk_cpu", spread(ratios(sides[1].cpu, sides[0].cpu)));
    state.counters["goal_gl_fps"] = 30;
    state.counters["goal_gl_over_vk_cpu"] = 2;
}
BENCHMARK(BM_Window4xOpenGLVsVulkan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fast forward on each renderer: goal >= 4x the console's 60 frames a second.
void BM_WindowFastForward(benchmark::State& state) {
    if (!have_tool("xdotool")) {
        state.SkipWithError("xdotool is missing");
        return;
    }
    std::vector<Side> sides = {{"software", "1x", true, {}, {}},
                               {"opengl", "1x", true, {}, {}},
                               {"vulkan", "1x", true, {}, {}}};
    for (auto _ : state)
        if (!run_row(state, sides, rounds_from_env())) return;
    const char* names[] = {"sw", "gl", "vk"};
    for (size_t i = 0; i < sides.size(); ++i) {
        std::vector<double> speed;
        for (double f : sides[i].fps) speed.push_back(f / 60.0);
        put(state, std::string(names[i]) + "_speed", spread(speed));
        put(state, std::string(names[i]) + "_cpu_ms", spread(sides[i].cpu));
    }
    state.counters["goal_speed"] = 4;
}
BENCHMARK(BM_WindowFastForward)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
