#include "launcher/model/sidecar.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/settings/atomic_file.h"
#include "core/checked_file.h"

bool launcher_sidecar_read(const char* path, std::string& line) {
    line.clear();
    if (!path || !*path) return false;
    // One line of a path, as the run reads it: only a regular file of at
    // most 64 KiB (a FIFO in its place would hold the window up before its
    // first frame); any other entry is named and remembers nothing.
    std::string text;
    const psx_file::Outcome got = psx_file::read_capped(path, 64u << 10, text);
    if (!got.ok()) {
        if (got.refusal != psx_file::Refusal::missing)
            std::fprintf(stderr, "[launcher] could not read %s (%s); no remembered path\n", path, got.reason().c_str());
        return false;
    }
    line = text.substr(0, std::min(text.find('\n'), size_t(4096)));
    const char* ws = " \t\r\n";
    const size_t a = line.find_first_not_of(ws);
    if (a == std::string::npos) {
        line.clear();
        return true;
    }
    line = line.substr(a, line.find_last_not_of(ws) - a + 1);
    return true;
}

bool launcher_sidecar_write(const char* path, const char* value) {
    if (!path || !*path) return false;
    if (!value || !*value) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return !ec;
    }
    std::string error;
    if (FennrelV4::replace_file_atomically(path, std::string(value) + "\n", &error)) return true;
    std::fprintf(stderr, "[launcher] cannot write %s: %s\n", path, error.c_str());
    return false;
}
