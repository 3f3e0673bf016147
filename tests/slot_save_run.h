// A run of the program with its debug server on a free loopback port that
// saves slot 0 over the port once it has printed a given line, as a player's
// tool would ask for a state in the middle of a run.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_client.h"
#include "platform/process.h"
#include "program_place.h"

namespace fennrel_test {

// Runs `argv` with "--debug-port 0" added; after the first line holding `cue`
// asks for a save to slot 0. Gives the whole output, the server's reply
// following the cue's line; `asked` tells whether the cue came.
inline std::string run_saving_slot_on(std::vector<std::string> argv, const fennrel::platform::SpawnOptions& options,
                                      const std::string& cue, bool* asked) {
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
            out += loopback_ask(port, "{\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":0}\n");
        }
    });
    return out;
}

}  // namespace fennrel_test
