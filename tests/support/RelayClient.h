#pragma once
// A client of the relay every connection of the web engine goes through (NetworkGuard), as the
// engine talks to it: tests open connections through it themselves.

#include "NetworkGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A connection to the relay; -1 when there is none. Async-signal-safe once the relay runs.
inline int connectToRelay()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    relay.sin_port = htons(platform::NetworkGuard::relayPort());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&relay), sizeof relay) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline constexpr ssize_t kNothingCame = -2;

// What one read of fd gives within timeoutMs: the number of bytes, 0 at the connection's end,
// -1 when it failed, kNothingCame when nothing happened in that time. Async-signal-safe.
inline ssize_t receive(int fd, char *into, size_t size, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return kNothingCame;
    return ::recv(fd, into, size, 0);
}

// Has the relay connect fd to 127.0.0.1:port (SOCKS5 without authentication, as the engine
// asks); true when it did.
inline bool relayTo(int fd, int port)
{
    const char greeting[] = {5, 1, 0};
    const char request[] = {5, 1, 0, 1, 127, 0, 0, 1, char(port >> 8), char(port & 0xFF)};
    char choice[2] = {};
    char answer[10] = {};
    return ::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) == ssize_t(sizeof greeting)
        && receive(fd, choice, sizeof choice, 30000) == ssize_t(sizeof choice) && choice[1] == 0
        && ::send(fd, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request)
        && receive(fd, answer, sizeof answer, 30000) == ssize_t(sizeof answer) && answer[1] == 0;
}

} // namespace testsupport
