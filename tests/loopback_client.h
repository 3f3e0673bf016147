// One-line requests to the program's debug server on the loopback interface,
// as the tests and benches that drive a running program send them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace fennrel_test {

// A connected socket to 127.0.0.1:`port` whose reads give up after
// `timeout_s` seconds of silence; -1 when nothing answers.
inline int loopback_connect(int port, long timeout_s = 45) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Everything the peer sends until it closes (or goes silent past the timeout).
inline std::string loopback_read_all(int fd) {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    return out;
}

// One request line, the whole reply; "" when nothing answers.
inline std::string loopback_ask(int port, const std::string& line, long timeout_s = 45) {
    const int fd = loopback_connect(port, timeout_s);
    if (fd < 0) return "";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string out = loopback_read_all(fd);
    close(fd);
    return out;
}

}  // namespace fennrel_test
