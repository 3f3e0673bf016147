// Running a program from tests and keeping all it printed: an argument
// vector started without a shell, so paths go through as they stand; the
// built program runs from its link in the run's folder (program_place.h).
#pragma once

#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "program_place.h"

namespace fennrel_test {

// Runs `argv` (argv[0] searched on PATH when it holds no "/") with its error
// output joined to its output; returns all it printed, line by line. `status`
// (may be null) gets the wait status, -1 when the program could not be
// started. `setup` gives its environment entries and folder (empty: the
// test's own).
inline std::string program_output(const std::vector<std::string>& argv, int* status = nullptr,
                                  const fennrel::platform::SpawnOptions& setup = {}) {
    fennrel::platform::SpawnOptions options = setup;
    options.max_line = size_t(1) << 24;
    std::string out;
    const fennrel::platform::SpawnResult r =
        fennrel_test::spawn_and_read(argv, options, [&](std::string_view line) {
            out.append(line);
            out += '\n';
        });
    if (status) {
        if (r.spawn_error != 0) *status = -1;
        else if (r.signal != 0) *status = W_EXITCODE(0, r.signal);
        else *status = W_EXITCODE(r.exit_code, 0);
    }
    return out;
}

}  // namespace fennrel_test
