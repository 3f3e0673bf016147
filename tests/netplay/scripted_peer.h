// The other player of a test match: a UDP socket on 127.0.0.1 that welcomes
// the program, records the input word it sends for every tick and answers
// with its own, until its script says to fall silent or to leave.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "fake_wire.h"

namespace fennrel_test {

class ScriptedPeer {
public:
    struct Script {
        int64_t answer_ticks = -1;  // ticks answered, then silence (-1: all)
        int64_t leave_at = -1;      // the tick at which it says goodbye (-1: never)
        // Called on the peer's thread with each tick's input, before the
        // answer: the program is then waiting for that answer.
        std::function<void(uint32_t tick)> on_input;
    };

    explicit ScriptedPeer(Script script) : script_(script) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    // The words received, by tick.
    std::map<uint32_t, uint32_t> words() {
        std::lock_guard<std::mutex> lock(mu_);
        return words_;
    }
    // Waits until `n` ticks arrived (false when `limit` passed first).
    bool wait_ticks(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return words_.size() >= n; });
    }
    bool said_goodbye() const { return bye_seen_; }

private:
    void run() {
        namespace fw = fennrel_fake_net;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            unsigned char buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const long got = long(::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len));
            fw::Packet in{};
            if (!fw::read_packet(buf, got, &in)) continue;
            auto reply = [&](fw::Kind k, uint32_t tick, uint32_t word) {
                const fw::Packet out = fw::make_packet(k, tick, word);
                (void)::sendto(fd_, &out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), len);
            };
            if (in.kind == fw::kHello) {
                reply(fw::kWelcome, 0, 0);
            } else if (in.kind == fw::kBye) {
                bye_seen_ = true;
            } else if (in.kind == fw::kInput) {
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    words_[in.tick] = in.word;
                }
                cv_.notify_all();
                if (script_.on_input) script_.on_input(in.tick);
                if (script_.leave_at >= 0 && int64_t(in.tick) >= script_.leave_at) reply(fw::kBye, in.tick, 0);
                else if (script_.answer_ticks < 0 || int64_t(in.tick) < script_.answer_ticks)
                    reply(fw::kInput, in.tick, 0xFFFF);
            }
        }
    }

    Script script_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> bye_seen_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<uint32_t, uint32_t> words_;
    std::thread thread_;
};

}  // namespace fennrel_test
