// The real program run by a test with its debug server on a free loopback
// port: started on a thread of its own, its output collected line by line
// as it comes, the port read from its "LISTENING" line, and asked to quit
// when the test is done with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace fennrel_test {

class RunningProgram {
public:
    // `argv` whole: the program first (a path, or a link to it), then its
    // arguments, "--debug-port" "0" among them. Runs in `folder` with the
    // `env` entries ("NAME=VALUE") added to the environment; the built
    // program runs from its link in `folder` (program_place.h).
    RunningProgram(std::vector<std::string> argv, const std::filesystem::path& folder,
                   std::vector<std::string> env = {});
    // A program still running is sent "quit"; then waits for it to end.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The debug server's port once it listens; 0 when the program ended
    // first or `limit` passed.
    int port(std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits until the output holds `text`; false when the program ended or
    // `limit` passed first.
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(90));
    // Waits up to `wait` for the program to end; true once it has.
    bool finished(std::chrono::milliseconds wait);
    // One request line to the debug server, the whole reply ("" when
    // nothing answers or there is no port).
    std::string ask(const std::string& line);
    // How the program ended (meaningful once finished).
    fennrel::platform::SpawnResult result();
    // Everything the program wrote so far.
    std::string output();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    int port_ = 0;
    bool done_ = false;
    fennrel::platform::SpawnResult result_;
    std::thread thread_;
};

}  // namespace fennrel_test
