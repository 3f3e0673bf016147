#include "launcher/model/sidecar.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/settings/atomic_file.h"

bool launcher_sidecar_read(const char* path, std::string& line) {
    line.clear();
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n' && line.size() < 4096) line.push_back(char(c));
    std::fclose(f);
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
