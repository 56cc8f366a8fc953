#include "NetworkGuard.h"

#include "UniqueFd.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::atomic<bool> NetworkGuard::localNetworkAllowed_{false};

namespace {

// The fixed ranges of this machine, its networks and reserved uses.
bool isInLocalRange(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8)
            || in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0A80000, 16)
            || in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4);
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true; // no address at all
    const Q_IPV6ADDR a = address.toIPv6Address();
    const auto embeddedV4 = [&a] {
        return QHostAddress((quint32(a[12]) << 24) | (quint32(a[13]) << 16) | (quint32(a[14]) << 8) | a[15]);
    };
    bool allZeroUpTo10 = true;
    for (int i = 0; i < 10; ++i)
        allZeroUpTo10 = allZeroUpTo10 && a[i] == 0;
    if (allZeroUpTo10 && ((a[10] == 0 && a[11] == 0) || (a[10] == 0xFF && a[11] == 0xFF))) {
        // ::, ::1, IPv4-compatible and IPv4-mapped addresses.
        return embeddedV4().toIPv4Address() <= 1 || isInLocalRange(embeddedV4());
    }
    static const quint8 nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::equal(nat64, nat64 + 12, a.c))
        return isInLocalRange(embeddedV4());
    return (a[0] & 0xFE) == 0xFC                   // fc00::/7 unique local
        || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) // fe80::/10 link-local
        || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) // fec0::/10 site-local
        || a[0] == 0xFF;                           // multicast
}

// The address without a scope, IPv4 inside IPv6 as IPv4.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4);
    return QHostAddress(address.toIPv6Address());
}

// Whether an interface of this machine holds the address (its own addresses on eth0, wlan0 and
// the like are outside the fixed ranges, but lead here all the same).
bool isHeldByAnInterface(const QHostAddress &address)
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    const QHostAddress wanted = plain(address);
    bool held = false;
    for (const ifaddrs *i = list; i != nullptr && !held; i = i->ifa_next) {
        if (i->ifa_addr == nullptr)
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        held = plain(QHostAddress(i->ifa_addr)) == wanted;
    }
    ::freeifaddrs(list);
    return held;
}

// ---- The relay ----

constexpr int kMostConnections = 256;
constexpr int kConnectTimeoutMs = 20000;
constexpr int kHandshakeTimeoutMs = 10000;

// SOCKS5 replies.
constexpr quint8 kSucceeded = 0x00;
constexpr quint8 kGeneralFailure = 0x01;
constexpr quint8 kNotAllowed = 0x02;
constexpr quint8 kHostUnreachable = 0x04;
constexpr quint8 kRefused = 0x05;
constexpr quint8 kCommandNotSupported = 0x07;
constexpr quint8 kAddressTypeNotSupported = 0x08;

std::atomic<int> gConnections{0};


// Reads exactly n bytes, waiting at most the handshake time for each part.
bool readExactly(int fd, void *into, size_t n)
{
    auto *p = static_cast<char *>(into);
    while (n > 0) {
        pollfd w{fd, POLLIN, 0};
        if (::poll(&w, 1, kHandshakeTimeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool sendAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

void reply(int fd, quint8 code)
{
    const char answer[10] = {0x05, char(code), 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    sendAll(fd, answer, sizeof answer);
}

// Connects to one address within the connect time; the socket, or -1 with errno.
int connectTo(const sockaddr *address, socklen_t length)
{
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    pollfd w{fd, POLLOUT, 0};
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (::poll(&w, 1, kConnectTimeoutMs) <= 0) {
        error = ETIMEDOUT;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Copies bytes both ways until both sides have finished: the end of one side's bytes is passed
// on to the other, an error ends both.
void relayBytes(int a, int b)
{
    std::array<char, 64 * 1024> buffer{};
    bool open[2] = {true, true};
    const int fds[2] = {a, b};
    while (open[0] || open[1]) {
        // A side that has finished is left out (poll skips a negative descriptor).
        pollfd w[2] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}};
        if (::poll(w, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(w[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(fds[i], buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return;
            if (got == 0) {
                ::shutdown(fds[1 - i], SHUT_WR);
                open[i] = false;
            } else if (!sendAll(fds[1 - i], buffer.data(), size_t(got))) {
                return;
            }
        }
    }
}

// One client connection of the engine: the SOCKS5 greeting, the request, the check, the
// connection and then the bytes.
void serveClient(int clientFd)
{
    const UniqueFd client(clientFd);
    quint8 greeting[2];
    if (!readExactly(client.get(), greeting, 2) || greeting[0] != 0x05)
        return;
    quint8 methods[255];
    if (!readExactly(client.get(), methods, greeting[1]))
        return;
    const bool noAuthentication = std::find(methods, methods + greeting[1], 0x00) != methods + greeting[1];
    const char choice[2] = {0x05, char(noAuthentication ? 0x00 : 0xFF)};
    if (!sendAll(client.get(), choice, 2) || !noAuthentication)
        return;

    quint8 request[4];
    if (!readExactly(client.get(), request, 4) || request[0] != 0x05)
        return;
    if (request[1] != 0x01) { // CONNECT only
        reply(client.get(), kCommandNotSupported);
        return;
    }
    QByteArray host;
    QList<QHostAddress> addresses;
    switch (request[3]) {
    case 0x01: {
        quint8 v4[4];
        if (!readExactly(client.get(), v4, 4))
            return;
        addresses.append(QHostAddress((quint32(v4[0]) << 24) | (quint32(v4[1]) << 16) | (quint32(v4[2]) << 8) | v4[3]));
        break;
    }
    case 0x04: {
        quint8 v6[16];
        if (!readExactly(client.get(), v6, 16))
            return;
        addresses.append(QHostAddress(v6));
        break;
    }
    case 0x03: {
        quint8 length = 0;
        if (!readExactly(client.get(), &length, 1))
            return;
        host.resize(length);
        if (!readExactly(client.get(), host.data(), length))
            return;
        break;
    }
    default:
        reply(client.get(), kAddressTypeNotSupported);
        return;
    }
    quint8 portBytes[2];
    if (!readExactly(client.get(), portBytes, 2))
        return;
    const quint16 port = quint16((portBytes[0] << 8) | portBytes[1]);

    const bool allowLocal = NetworkGuard::localNetworkAllowed();
    if (!host.isEmpty()) {
        const QString name = QString::fromLatin1(host);
        QHostAddress literal;
        if (literal.setAddress(name)) {
            addresses.append(literal);
        } else {
            if (!allowLocal && NetworkGuard::isLocalNetworkHost(name)) {
                reply(client.get(), kNotAllowed);
                return;
            }
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *found = nullptr;
            if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || found == nullptr) {
                reply(client.get(), kHostUnreachable);
                return;
            }
            for (const addrinfo *i = found; i != nullptr; i = i->ai_next)
                addresses.append(QHostAddress(i->ai_addr));
            ::freeaddrinfo(found);
        }
    }
    // A name of which any address leads here is refused as a whole.
    if (!allowLocal)
        for (const QHostAddress &address : std::as_const(addresses))
            if (NetworkGuard::isLocalNetworkAddress(address)) {
                reply(client.get(), kNotAllowed);
                return;
            }

    int upstream = -1;
    int lastError = EHOSTUNREACH;
    for (const QHostAddress &address : std::as_const(addresses)) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) {
            auto *in = reinterpret_cast<sockaddr_in *>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(v4);
            length = sizeof(sockaddr_in);
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(in6->sin6_addr.s6_addr, bytes.c, 16);
            length = sizeof(sockaddr_in6);
        }
        upstream = connectTo(reinterpret_cast<const sockaddr *>(&storage), length);
        if (upstream >= 0)
            break;
        lastError = errno;
    }
    if (upstream < 0) {
        reply(client.get(), lastError == ECONNREFUSED ? kRefused : lastError == ETIMEDOUT || lastError == EHOSTUNREACH
                                                                       || lastError == ENETUNREACH
                                                               ? kHostUnreachable
                                                               : kGeneralFailure);
        return;
    }
    const UniqueFd server(upstream);
    reply(client.get(), kSucceeded);
    relayBytes(client.get(), server.get());
}

// The listening socket and the thread that accepts on it; made once, kept for the process.
struct Relay
{
    quint16 port = 0;

    Relay()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(fd);
            return;
        }
        port = ntohs(address.sin_port);
        std::thread([fd] {
            for (;;) {
                const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE
                        || errno == ENOBUFS || errno == ENOMEM)
                        continue;
                    return;
                }
                if (gConnections.fetch_add(1) >= kMostConnections) {
                    gConnections.fetch_sub(1);
                    ::close(client);
                    continue;
                }
                std::thread([client] {
                    serveClient(client);
                    gConnections.fetch_sub(1);
                }).detach();
            }
        }).detach();
    }
};

} // namespace

bool NetworkGuard::isLocalNetworkAddress(const QHostAddress &address)
{
    return isInLocalRange(address) || isHeldByAnInterface(address);
}

bool NetworkGuard::isLocalNetworkHost(const QString &host)
{
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return true;
    QHostAddress literal;
    if (literal.setAddress(name))
        return isLocalNetworkAddress(literal);
    return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"));
}

void NetworkGuard::setLocalNetworkAllowed(bool allowed)
{
    localNetworkAllowed_.store(allowed);
}

bool NetworkGuard::localNetworkAllowed()
{
    return localNetworkAllowed_.load();
}

quint16 NetworkGuard::relayPort()
{
    static const Relay *relay = new Relay();
    return relay->port;
}

QString NetworkGuard::engineSwitches()
{
    const quint16 port = relayPort();
    if (port == 0)
        return {};
    // Loopback too: without "<-loopback>" the engine would connect to it directly.
    return QStringLiteral("--proxy-server=socks5://127.0.0.1:%1 --proxy-bypass-list=<-loopback>").arg(port);
}

} // namespace platform
