// Cover art: serial normalisation, the file check, the curl download and
// the single background job.
#include "launcher/platform/cover_art.h"
#include "core/checked_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>


extern char** environ;
// The build's cover-art address (FENNREL_COVER_URL; a generated source).
extern "C" const char* const fennrel_cover_url_template;

namespace {

constexpr const char* kCurl = "/usr/bin/curl";

struct CoverJob {
    char serials[4][16] = {};
    int count = 0;
    char destination[1025] = {};
    CoverFetcher fetcher = nullptr;
    void* user = nullptr;
    char result_serial[16] = {};
    int result = 4;
    int state = 0;
    int finished = 0;
    int runs = 0;
};
CoverJob g_cover_job;
std::mutex g_cover_lock;

uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

bool url_text_ok(const char* url) {
    const size_t n = std::strlen(url);
    if (n < 9 || n > 159 || std::strncmp(url, "https://", 8) != 0) return false;
    // After the scheme: letters, digits, '-', '.', '/', '_', and a port
    // (':' and digits) right after the host. The port lets a packager's
    // mirror, and the tests' loopback server, sit off port 443.
    bool in_host = true, port = false;
    for (const char* p = url + 8; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/') {
            in_host = false;
            port = false;
            continue;
        }
        if (port) {
            if (!std::isdigit(c)) return false;
            continue;
        }
        if (c == ':' && in_host) {
            port = true;
            continue;
        }
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

bool curl_present() {
    struct stat st {};
    return ::stat(kCurl, &st) == 0 && S_ISREG(st.st_mode) && ::access(kCurl, X_OK) == 0;
}

void cover_thread_main(CoverJob* job) {
    const char* list[4];
    int n = 0;
    for (int i = 0; i < job->count && i < 4; ++i) list[n++] = job->serials[i];
    char serial[16] = {};
    const int r = launcher_cover_fetch_sync(n ? list : nullptr, n, job->destination, job->fetcher, job->user, serial);
    std::lock_guard<std::mutex> lock(g_cover_lock);
    job->result = r;
    std::memcpy(job->result_serial, serial, sizeof serial);
    job->state = 2;
    job->finished = 1;
}

}  // namespace

extern "C" {

int launcher_cover_serial(const char* s, char* out) {
    if (out) out[0] = '\0';
    if (!s || !out) return 0;
    char r[11];
    for (int i = 0; i < 4; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(s[i]))) return 0;
        r[i] = char(std::toupper(static_cast<unsigned char>(s[i])));
    }
    const char* p = s + 4;
    if (*p == '_' || *p == '-') ++p;
    r[4] = '-';
    int digits = 0;
    bool dot = false;
    for (; *p; ++p) {
        if (*p == '.' && !dot && digits == 3) {
            dot = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p)) || digits == 5) return 0;
        r[5 + digits++] = *p;
    }
    if (digits != 5) return 0;
    r[10] = '\0';
    std::memcpy(out, r, 11);
    return 1;
}

const char* launcher_cover_url_template(void) {
    const char* env = std::getenv("KTL_COVER_URL");
    if (env && *env) return env;
    return fennrel_cover_url_template;
}

int launcher_cover_url(const char* serial, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return 0;
    buffer[0] = '\0';
    char s[16];
    if (!launcher_cover_serial(serial, s)) return 0;
    const std::string t = launcher_cover_url_template();
    const size_t at = t.find("%s");
    // One %s, a .jpg at the end: anything else is not an address we use.
    if (at == std::string::npos || t.find('%', at + 2) != std::string::npos || t.find('%') != at ||
        t.size() < 4 || t.compare(t.size() - 4, 4, ".jpg") != 0)
        return 0;
    const std::string url = t.substr(0, at) + s + t.substr(at + 2);
    if (url.size() >= 160 || url.size() >= capacity) return 0;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    return 1;
}

int cover_jpeg_size(FILE* f, long size, int32_t* w, int32_t* h) {
    if (!f) return 0;
    long at = 2;
    for (int markers = 0; markers < 4096; ++markers) {
        unsigned char b[2];
        if (at + 2 > size || std::fseek(f, at, SEEK_SET) != 0 || std::fread(b, 1, 2, f) != 2) return 0;
        if (b[0] != 0xFF) return 0;
        const unsigned m = b[1];
        if (m == 0xFF) {
            at += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            at += 2;
            continue;
        }
        if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return 0;
        unsigned char l[2];
        if (std::fread(l, 1, 2, f) != 2) return 0;
        const long len = long(be16(l));
        if (len < 2 || at + 2 + len > size) return 0;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            unsigned char sof[6];
            if (std::fread(sof, 1, 6, f) != 6) return 0;
            const int comps = sof[5];
            if (comps < 1 || comps > 4 || len != 8 + 3 * comps) return 0;
            if (h) *h = int32_t(be16(sof + 1));
            if (w) *w = int32_t(be16(sof + 3));
            return 1;
        }
        if (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return 0;
        at += 2 + len;
    }
    return 0;
}

int launcher_cover_check_file(const char* path, int32_t* width, int32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!path || !*path) return 0;
    // Only a regular file: the open never waits on a pipe, and the size is
    // the opened file's.
    psx_file::Outcome kind;
    FILE* f = psx_file::fopen_regular(path, 8388608, kind);
    if (!f) return 0;
    if (kind.size < 1024) {
        std::fclose(f);
        return 0;
    }
    unsigned char head[24];
    const size_t got = std::fread(head, 1, sizeof head, f);
    int32_t w = 0, h = 0;
    bool ok = false;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 24 && std::memcmp(head, kPng, 8) == 0) {
        if (be32(head + 8) == 13 && std::memcmp(head + 12, "IHDR", 4) == 0) {
            w = int32_t(be32(head + 16) > 0x7FFFFFFF ? 0 : be32(head + 16));
            h = int32_t(be32(head + 20) > 0x7FFFFFFF ? 0 : be32(head + 20));
            ok = true;
        }
    } else if (got >= 4 && head[0] == 0xFF && head[1] == 0xD8) {
        ok = cover_jpeg_size(f, long(kind.size), &w, &h) != 0;
    }
    std::fclose(f);
    if (!ok || w < 64 || w > 4096 || h < 64 || h > 4096) return 0;
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}

int launcher_cover_tool_available(void) { return curl_present() ? 1 : 0; }

int launcher_cover_fetch_curl(void*, const char* url, const char* destination) {
    if (!curl_present()) return 3;
    if (!url || !url_text_ok(url) || !destination || !*destination || std::strlen(destination) > 1039) return 2;
    const std::string code = std::string(destination) + ".code";
    std::remove(destination);
    // The status note is made afresh: a FIFO left in its place would hold
    // curl's start and then the read below.
    std::remove(code.c_str());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, code.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"curl", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https", "--proto-redir", "=https",
                          "-o", destination, "-w", "%{http_code}", url, nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, kCurl, &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    bool clean = false;
    if (err == 0) {
        int status = 0;
        bool done = false;
        for (int i = 0; i <= 600 && !done; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pid_t r;
            do r = ::waitpid(pid, &status, WNOHANG);
            while (r < 0 && errno == EINTR);
            if (r == pid) done = true;
            else if (r < 0) break;
        }
        if (!done) {
            ::kill(pid, SIGKILL);
            pid_t r;
            do r = ::waitpid(pid, &status, 0);
            while (r < 0 && errno == EINTR);
        } else {
            clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    char text[9] = {};
    size_t got = 0;
    psx_file::Outcome kind;
    if (FILE* f = psx_file::fopen_regular(code.c_str(), 0, kind)) {
        got = std::fread(text, 1, 8, f);
        std::fclose(f);
    }
    const bool present = got >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                         std::isdigit(static_cast<unsigned char>(text[1])) &&
                         std::isdigit(static_cast<unsigned char>(text[2])) &&
                         (got == 3 || !std::isdigit(static_cast<unsigned char>(text[3])));
    std::remove(code.c_str());
    if (!present) {
        std::remove(destination);
        return 2;
    }
    const int status = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    if (clean && status == 200) return 0;
    std::remove(destination);
    return clean && status == 404 ? 1 : 2;
}

int launcher_cover_fetch_sync(const char* const* serials, int32_t count, const char* destination,
                              CoverFetcher fetcher, void* user, char* result_serial) {
    if (result_serial) result_serial[0] = '\0';
    if (!destination || !*destination || std::strlen(destination) > 1024) return 8;
    if (!serials || count < 1) return 6;
    if (!fetcher) fetcher = launcher_cover_fetch_curl;
    const std::string part = std::string(destination) + ".part";
    char seen[4][16] = {};
    int seen_n = 0, attempts = 0;
    bool not_picture = false, failed = false, no_tool = false;
    for (int32_t i = 0; i < count && !no_tool; ++i) {
        char s[16];
        if (!serials[i] || !launcher_cover_serial(serials[i], s)) continue;
        bool dup = false;
        for (int k = 0; k < seen_n; ++k) dup = dup || std::strcmp(seen[k], s) == 0;
        if (dup) continue;
        if (seen_n < 4) std::memcpy(seen[seen_n++], s, sizeof s);
        char url[160];
        if (!launcher_cover_url(s, url, sizeof url)) continue;
        std::remove(part.c_str());
        ++attempts;
        const int a = fetcher(user, url, part.c_str());
        if (a == 0) {
            if (launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
                // One rename replaces the old cover; it stays when that fails.
                if (std::rename(part.c_str(), destination) != 0) {
                    std::remove(part.c_str());
                    return 8;
                }
                if (result_serial) std::memcpy(result_serial, s, 11);
                return 2;
            }
            not_picture = true;
        } else if (a == 3) {
            no_tool = true;
        } else if (a != 1) {
            failed = true;
        }
        std::remove(part.c_str());
    }
    if (!attempts) return 6;
    if (not_picture) return 5;
    if (failed) return 4;
    if (no_tool) return 7;
    return 3;
}

int launcher_cover_job_start(const char* const* serials, int32_t count, const char* destination,
                             CoverFetcher fetcher, void* user) {
    if (!destination || !*destination || std::strlen(destination) > 1024) return 0;
    {
        std::lock_guard<std::mutex> lock(g_cover_lock);
        CoverJob& j = g_cover_job;
        if (j.state == 1) return 0;
        j.count = 0;
        for (int32_t i = 0; serials && i < count && j.count < 4; ++i) {
            char s[16];
            if (!serials[i] || !launcher_cover_serial(serials[i], s)) continue;
            bool dup = false;
            for (int k = 0; k < j.count; ++k) dup = dup || std::strcmp(j.serials[k], s) == 0;
            if (!dup) std::memcpy(j.serials[j.count++], s, sizeof s);
        }
        std::snprintf(j.destination, sizeof j.destination, "%s", destination);
        j.fetcher = fetcher ? fetcher : launcher_cover_fetch_curl;
        j.user = user;
        j.result_serial[0] = '\0';
        j.finished = 0;
        j.result = 4;
        j.state = 1;
        ++j.runs;
    }
    try {
        std::thread(cover_thread_main, &g_cover_job).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(g_cover_lock);
        g_cover_job.state = 0;
        return 0;
    }
    return 1;
}

int launcher_cover_job_poll(char* result_serial) {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    if (result_serial) result_serial[0] = '\0';
    if (g_cover_job.state != 2) return g_cover_job.state;
    if (result_serial) std::memcpy(result_serial, g_cover_job.result_serial, 16);
    return g_cover_job.result;
}

int launcher_cover_job_take_finished(void) {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    if (!g_cover_job.finished) return 0;
    g_cover_job.finished = 0;
    return 1;
}

int launcher_cover_job_busy(int* runs) {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    if (runs) *runs = g_cover_job.runs;
    return g_cover_job.state == 1 || g_cover_job.finished;
}

const char* launcher_cover_state_text(int state) {
    switch (state) {
        case 1: return "Fetching the cover...";
        case 2: return "Cover saved.";
        case 3: return "No cover for this disc at the source.";
        case 4: return "The cover could not be fetched (no network?).";
        case 5: return "The file that came back is not a picture.";
        case 6: return "This disc has no serial to look up.";
        case 7: return "This system has no curl to fetch the cover with.";
        case 8: return "The cover could not be saved in the game folder.";
        default: return "";
    }
}

}  // extern "C"
