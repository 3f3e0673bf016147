// Running a shell command from tests and keeping all it printed.
#pragma once

#include <cstdio>
#include <string>

namespace fennrel_test {

// Runs `cmd` through the shell with its error output joined to its output;
// returns all it printed. `status` (may be null) gets the wait status, -1
// when the command could not be started.
inline std::string command_output(const std::string& cmd, int* status = nullptr) {
    std::string out;
    int st = -1;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        st = pclose(p);
    }
    if (status) *status = st;
    return out;
}

}  // namespace fennrel_test
