// A run of the program with its debug server on a free loopback port that
// asks it something over the port once it has printed a given line, as a
// player's tool would ask for a state in the middle of a run.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_client.h"
#include "platform/process.h"
#include "program_place.h"

namespace fennrel_test {

// Runs `argv` with "--debug-port 0" added; after the first line holding `cue`
// sends each of `requests` (one JSON line each) over the port. Gives the
// whole output, the server's replies following the cue's line; `asked`
// tells whether the cue came.
inline std::string run_asking_on(std::vector<std::string> argv, const fennrel::platform::SpawnOptions& options,
                                 const std::string& cue, const std::vector<std::string>& requests, bool* asked) {
    std::string out;
    int port = -1;
    *asked = false;
    argv.insert(argv.end(), {"--debug-port", "0"});
    fennrel_test::spawn_and_read(argv, options, [&](std::string_view line) {
        out.append(line);
        out += '\n';
        const std::string text(line);
        if (const size_t at = text.find("debug server LISTENING on 127.0.0.1:"); at != std::string::npos)
            port = std::atoi(text.c_str() + at + 36);
        if (!*asked && port > 0 && text.find(cue) != std::string::npos) {
            *asked = true;
            for (const std::string& request : requests) out += loopback_ask(port, request);
        }
    });
    return out;
}

// The same, asking for a save to slot 0.
inline std::string run_saving_slot_on(std::vector<std::string> argv, const fennrel::platform::SpawnOptions& options,
                                      const std::string& cue, bool* asked) {
    return run_asking_on(std::move(argv), options, cue, {"{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":0}\n"},
                         asked);
}

}  // namespace fennrel_test
