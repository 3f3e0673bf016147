// The real program's window as a test sees it: the program and a private
// Xvfb server (its screen kept as an XWD file) started as children, and the
// screen read back as 0xRRGGBB pixels.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_place.h"

namespace screen_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error, so callers can poll for one
// that is not there yet; read_screen turns it down as too short.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns one process. A pid of -1 means there is nothing left to signal or wait for; copying is
// deleted because two owners would both stop the same pid.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
               const fs::path& cwd) {
        // Overwrites pid, so an earlier child must be stopped first, as VirtualDisplay does
        // between tries.
        pid = fennrel_test::spawn_to_file(argv, {env, cwd.string()}, out.string());
        return pid >= 0;
    }
    // Also reaps a child that has ended. The pid is then forgotten at once, since the system may
    // give the number to another process.
    bool running() {
        if (pid < 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (pid < 0) return;
        ::kill(pid, SIGTERM);
        // Up to 500 waits of 20 ms, about 10 seconds, to end on SIGTERM. running() sets pid to -1
        // once the child is reaped, so SIGKILL goes only to one that is still there.
        for (int i = 0; i < 500 && running(); ++i) std::this_thread::sleep_for(20ms);
        if (pid >= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// Xvfb on a free display number, its screen kept as an XWD file in `dir`.
struct VirtualDisplay {
    Child server;
    std::string name;
    fs::path screen_file;
    bool start(const fs::path& dir) {
        // The process id spreads the first number, so that tests run in parallel seldom collide:
        // pid 12345 starts at 700 + 145 = 845 and tries up to 884.
        for (int n = 700 + int(::getpid() % 200), tries = 0; tries < 40; ++n, ++tries) {
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            struct stat st;
            if (::stat(sock.c_str(), &st) == 0 || ::stat(lock.c_str(), &st) == 0) continue;
            name = ":" + std::to_string(n);
            if (!server.start({"Xvfb", name, "-screen", "0", "1600x1200x24", "-fbdir", dir.string(), "-nolisten",
                               "tcp"},
                              {}, dir / ("xvfb" + std::to_string(n) + ".log"), {}))
                return false;
            // The socket's appearance shows that the server is up; it gets about 5 seconds (250 x
            // 20 ms) before the next number is tried.
            for (int i = 0; i < 250; ++i) {
                if (::stat(sock.c_str(), &st) == 0) {
                    screen_file = dir / "Xvfb_screen0";
                    return true;
                }
                if (!server.running()) break;  // the display was taken
                std::this_thread::sleep_for(20ms);
            }
            server.stop();
        }
        return false;
    }
};

struct Screen {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t at(int x, int y) const {
        // Outside the screen the answer has its top byte set, which no pixel stored by read_screen
        // has, so it never equals a colour and a run of equal pixels ends at the edge.
        return x < 0 || y < 0 || x >= w || y >= h ? 0xFFFFFFFFu : rgb[size_t(y) * size_t(w) + size_t(x)];
    }
};

// Writes to out only after every check has passed; on false it is left as it was.
inline bool read_screen(const fs::path& file, Screen* out) {
    const std::string d = read_file(file);
    // XWD header fields are big-endian 32-bit words on any host; i counts words, not bytes.
    auto be32 = [&](size_t i) {
        const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + 4 * i;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    if (d.size() < 100) return false;
    const uint32_t header = be32(0), width = be32(4), height = be32(5), byte_order = be32(7), bpp = be32(11),
                   line = be32(12), ncolors = be32(19);
    // The pixels follow the header and a colour map of 12-byte entries: a 160-byte header with 256
    // colours puts them at 160 + 3072 = 3232.
    const size_t start = size_t(header) + size_t(ncolors) * 12;
    if (bpp != 32 || width == 0 || height == 0 || start + size_t(line) * height > d.size()) return false;
    out->w = int(width);
    out->h = int(height);
    out->rgb.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are stepped by the file's own line length, which may include padding.
            const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + start + size_t(y) * line + 4 * x;
            const uint32_t v = byte_order == 0 ? (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0])
                                               : (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
            // Drops the unused top byte, which keeps black equal to 0 for lit_pixels.
            out->rgb[size_t(y) * width + x] = v & 0xFFFFFFu;
        }
    return true;
}

// How many pixels of the screen are not black.
inline long lit_pixels(const Screen& s) {
    long n = 0;
    for (uint32_t p : s.rgb) n += p != 0;
    return n;
}

// Waits until the display's screen has at least `want` lit pixels, the
// program has ended or `limit` has passed; answers the last count.
inline long wait_for_lit(const VirtualDisplay& display, Child& program, long want,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    long lit = 0;
    for (auto end = std::chrono::steady_clock::now() + limit;
         lit < want && program.running() && std::chrono::steady_clock::now() < end;) {
        Screen s;
        // A failed read keeps the previous count, and the loop tries again.
        if (read_screen(display.screen_file, &s)) lit = lit_pixels(s);
        if (lit < want) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lit;
}

}  // namespace screen_test
