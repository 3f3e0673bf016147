// A windowed run under xvfb-run (a private X server) that is asked for its
// last picture: once the guest program has ended and its picture stays,
// the debug server's screenshot of it, then the server's quit.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "platform/process.h"
#include "program_place.h"
#include "temp_folder.h"

namespace fennrel_test {

inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct EndedPicture {
    bool ended = false;  // the program ended while the server listened
    std::string reply;   // the screenshot request's reply
    std::string quit;    // the quit request's reply
    int status = -1;     // the run's wait status
    std::string log;     // all the run printed
};

// Runs `program` with `args` (the picture's options; --debug-port 0 is
// added) in `folder` with `env` beside SDL_AUDIODRIVER=dummy, printing into
// `log`; once the program has ended, the screenshot `name` is written to
// the folder's debug-out/ by `command` (the screenshot commands).
inline EndedPicture ended_picture_shot(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::filesystem::path& folder,
                                       const std::filesystem::path& log, const std::string& name,
                                       const std::string& command = "screenshot") {
    EndedPicture r;
    const TempFolder auth("fennrel-xauth-");
    std::vector<std::string> argv = {"timeout", "120", "xvfb-run", "-a", "-f", (auth.path() / "Xauthority").string(),
                                     "-s", "-screen 0 1280x1024x24", program, "--debug-port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment{"SDL_AUDIODRIVER=dummy"};
    environment.insert(environment.end(), env.begin(), env.end());
    const int pid = fennrel_test::spawn_to_file(argv, {environment, folder.string()}, log.string());
    if (pid <= 0) {
        r.log = "spawn failed";
        return r;
    }
    int port = 0;
    using namespace std::chrono_literals;
    for (auto end = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < end;) {
        const std::string out = file_text(log);
        const std::string key = "LISTENING on 127.0.0.1:";
        if (const size_t at = out.find(key); at != std::string::npos) port = std::atoi(out.c_str() + at + key.size());
        if (port > 0 && out.find("fennrel: the program has ended") != std::string::npos) {
            r.ended = true;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(50ms);
    }
    if (r.ended) {
        r.reply = loopback_ask(port, "{\"cmd\":\"" + command + "\",\"path\":\"" + name + "\"}\n");
        r.quit = loopback_ask(port, "quit\n");
    }
    if (!r.ended || r.quit.find("\"ok\":true") == std::string::npos) kill(pid, SIGTERM);
    waitpid(pid, &r.status, 0);
    r.log = file_text(log);
    return r;
}

}  // namespace fennrel_test
