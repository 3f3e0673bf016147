/*
 * Runs a program on a background thread and lets the test's thread watch and question it. The
 * reader callback appends each output line and picks up the debug port, and the thread stores the
 * result once the program ends. One mutex guards the output, port, result and done flag, and every
 * change wakes the waiting calls. Requests go over the loopback port, and destruction uses the
 * same port to ask for a quit before joining the thread.
 */
#include "running_program.h"

#include <cstdlib>

#include "loopback_client.h"
#include "program_place.h"

namespace fennrel_test {

namespace {

// The port of a "LISTENING on 127.0.0.1:<port>" line; 0 for any other line.
int listening_port(std::string_view line) {
    static constexpr std::string_view kTag = "LISTENING on 127.0.0.1:";
    const size_t at = line.find(kTag);
    if (at == std::string_view::npos) return 0;
    int port = 0;
    // Stopping once the value reaches 65536 keeps a long run of digits from overflowing:
    // "99999999" stops at 99999, which then gives 0.
    for (size_t i = at + kTag.size(); i < line.size() && line[i] >= '0' && line[i] <= '9' && port < 65536; ++i)
        port = port * 10 + (line[i] - '0');
    return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

RunningProgram::RunningProgram(std::vector<std::string> argv, const std::filesystem::path& folder,
                               std::vector<std::string> env) {
    fennrel::platform::SpawnOptions options;
    options.cwd = folder.string();
    options.env = std::move(env);
    // Has to come before the thread starts, since argv and options are moved into it.
    place_run(argv, options);  // here, where a failure to place it is the test's
    thread_ = std::thread([this, argv = std::move(argv), o = std::move(options)] {
        const fennrel::platform::SpawnResult r =
            fennrel::platform::spawn_and_read(argv, o, [this](std::string_view line) {
                std::lock_guard<std::mutex> lock(mu_);
                out_.append(line);
                out_ += '\n';
                // The first port found is kept; later lines are not searched.
                if (port_ == 0) port_ = listening_port(line);
                cv_.notify_all();
            });
        std::lock_guard<std::mutex> lock(mu_);
        // Result and flag change under one lock, so whoever sees done_ set also sees the final
        // result.
        result_ = r;
        done_ = true;
        cv_.notify_all();
    });
}

RunningProgram::~RunningProgram() {
    int port = 0;
    {
        // The lock is dropped before asking, because the reader callback needs it for lines the
        // program prints while it quits.
        std::lock_guard<std::mutex> lock(mu_);
        if (!done_) port = port_;
    }
    if (port > 0) loopback_ask(port, "{\"cmd\":\"quit\"}\n");
    thread_.join();
}

int RunningProgram::port(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    // Also wakes when the program ends, so an early exit does not use up the whole limit.
    cv_.wait_for(lock, limit, [&] { return port_ > 0 || done_; });
    return port_;
}

bool RunningProgram::wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    // The wait also succeeds when the program ends, so the text is looked for again; text printed
    // just before the end still counts.
    return cv_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos || done_; }) &&
           out_.find(text) != std::string::npos;
}

bool RunningProgram::finished(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return done_; });
}

std::string RunningProgram::ask(const std::string& line) {
    // Waits for the port with port()'s default limit, and holds no lock during the exchange.
    const int p = port();
    return p > 0 ? loopback_ask(p, line) : std::string();
}

fennrel::platform::SpawnResult RunningProgram::result() {
    std::lock_guard<std::mutex> lock(mu_);
    return result_;
}

std::string RunningProgram::output() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
}

}  // namespace fennrel_test
