#include "NetworkGuard.h"

#include "UniqueFd.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::atomic<bool> NetworkGuard::localNetworkAllowed_{false};

namespace {

// The IPv4 address in the last four bytes of an IPv6 address.
QHostAddress embeddedV4(const Q_IPV6ADDR &a)
{
    return QHostAddress((quint32(a[12]) << 24) | (quint32(a[13]) << 16) | (quint32(a[14]) << 8) | a[15]);
}

// The IPv4 address that a NAT64 translator connects to for an address of its well-known prefix
// (64:ff9b::/96) or of the prefix for local use (64:ff9b:1::/48): the last four bytes.
std::optional<QHostAddress> nat64Target(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR a = address.toIPv6Address();
    static const quint8 wellKnown[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    static const quint8 localUse[6] = {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01};
    if (!std::equal(wellKnown, wellKnown + 12, a.c) && !std::equal(localUse, localUse + 6, a.c))
        return std::nullopt;
    return embeddedV4(a);
}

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
    bool allZeroUpTo10 = true;
    for (int i = 0; i < 10; ++i)
        allZeroUpTo10 = allZeroUpTo10 && a[i] == 0;
    if (allZeroUpTo10 && ((a[10] == 0 && a[11] == 0) || (a[10] == 0xFF && a[11] == 0xFF))) {
        // ::, ::1, IPv4-compatible and IPv4-mapped addresses.
        return embeddedV4(a).toIPv4Address() <= 1 || isInLocalRange(embeddedV4(a));
    }
    if (const std::optional<QHostAddress> target = nat64Target(address))
        return isInLocalRange(*target);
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

// ---- Remote content refused for the rest of the process ----

struct Refusal
{
    std::mutex mutex;
    QString reason;
    std::function<void(const QString &)> report;
};

Refusal &refusal()
{
    static Refusal *r = new Refusal();
    return *r;
}

std::atomic<bool> gRefused{false};

void refuseRemoteContent(const QString &reason)
{
    Refusal &r = refusal();
    std::function<void(const QString &)> report;
    {
        const std::lock_guard<std::mutex> guard(r.mutex);
        if (gRefused.load())
            return;
        r.reason = reason;
        gRefused.store(true);
        report = r.report;
    }
    if (report)
        report(reason);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ---- This machine's own networks ----

// A network: the addresses that share their first prefixLength bits with address.
struct Network
{
    QHostAddress address;
    int prefixLength = 0;
};

// The number of bits an interface's netmask keeps (all of them without a netmask).
int prefixLengthOf(const sockaddr *netmask, int family)
{
    const int most = family == AF_INET ? 32 : 128;
    if (netmask == nullptr)
        return most;
    const auto *bytes = family == AF_INET
        ? reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(netmask)->sin_addr)
        : reinterpret_cast<const sockaddr_in6 *>(netmask)->sin6_addr.s6_addr;
    int bits = 0;
    for (int i = 0; i < most / 8; ++i)
        bits += std::popcount(bytes[i]);
    return bits;
}

// Appends the network of every address of this machine's interfaces, and the far end of each of
// its point-to-point links; false (errno) when they cannot be read.
bool appendInterfaceNetworks(QList<Network> &into)
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    for (const ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr)
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        into.append({plain(QHostAddress(i->ifa_addr)), prefixLengthOf(i->ifa_netmask, family)});
        if ((i->ifa_flags & IFF_POINTOPOINT) && i->ifa_dstaddr != nullptr && i->ifa_dstaddr->sa_family == family)
            into.append({plain(QHostAddress(i->ifa_dstaddr)), family == AF_INET ? 32 : 128});
    }
    ::freeifaddrs(list);
    return true;
}

enum class Answer { Read, Interrupted, Refused, Failed };

// Sends one request to the kernel's routing service (rtnetlink) and hands every message of its
// answer to `take`, until the answer is complete: its one message, or a dump's end. Refused
// (errno) when the kernel answered with an error, Interrupted when what a dump lists changed
// while it was read, Failed (errno) when the kernel could not be asked.
Answer askKernel(nlmsghdr &request, const std::function<void(const nlmsghdr &)> &take)
{
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return Answer::Failed;
    const timeval wait{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    request.nlmsg_flags |= NLM_F_REQUEST;
    request.nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, request.nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        return Answer::Failed;
    const bool dump = (request.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;

    std::vector<nlmsghdr> buffer(64 * 1024 / sizeof(nlmsghdr)); // aligned for the messages
    bool interrupted = false;
    for (;;) {
        iovec part{buffer.data(), buffer.size() * sizeof(nlmsghdr)};
        sockaddr_nl from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd.get(), &message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Answer::Failed;
        if (got == 0 || (message.msg_flags & MSG_TRUNC)) {
            errno = EMSGSIZE;
            return Answer::Failed;
        }
        if (from.nl_pid != 0) // not from the kernel
            continue;
        int left = int(got);
        for (const nlmsghdr *h = buffer.data(); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != request.nlmsg_seq)
                continue;
            interrupted = interrupted || (h->nlmsg_flags & NLM_F_DUMP_INTR);
            if (h->nlmsg_type == NLMSG_DONE) {
                const int status = h->nlmsg_len >= NLMSG_LENGTH(sizeof(int)) ? *static_cast<const int *>(NLMSG_DATA(h)) : 0;
                if (status < 0) {
                    errno = -status;
                    return Answer::Failed;
                }
                return interrupted ? Answer::Interrupted : Answer::Read;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                errno = error->error < 0 ? -error->error : EPROTO;
                return Answer::Refused;
            }
            take(*h);
            if (!dump)
                return Answer::Read;
        }
    }
}

// The destination of a route, IPv4 or IPv6 by its family; an empty one (a default route) is
// every address.
QHostAddress routeDestination(const nlmsghdr &h)
{
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(&h));
    quint8 destination[16] = {};
    int attributesLeft = int(RTM_PAYLOAD(&h));
    for (const rtattr *a = RTM_RTA(route); RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft))
        if (a->rta_type == RTA_DST)
            std::memcpy(destination, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof destination));
    return route->rtm_family == AF_INET ? QHostAddress((quint32(destination[0]) << 24) | (quint32(destination[1]) << 16)
                                                       | (quint32(destination[2]) << 8) | destination[3])
                                        : QHostAddress(destination);
}

// Whether the kernel delivers packets of a route's type to this machine itself.
bool isDeliveredHere(quint8 routeType)
{
    return routeType == RTN_LOCAL || routeType == RTN_ANYCAST || routeType == RTN_BROADCAST;
}

// Appends what the kernel delivers to this machine itself, by the routes of one address family
// in every routing table: local routes (those of its own addresses, and any added as
// "ip route add local …"), anycast and broadcast routes.
Answer appendDeliveredHere(int family, QList<Network> &into)
{
    struct
    {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_DUMP;
    request.route.rtm_family = quint8(family);
    return askKernel(request.header, [&into](const nlmsghdr &h) {
        if (h.nlmsg_type != RTM_NEWROUTE || h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(&h));
        if (isDeliveredHere(route->rtm_type) && (route->rtm_family == AF_INET || route->rtm_family == AF_INET6))
            into.append({routeDestination(h), route->rtm_dst_len});
    });
}

// This machine's own networks: the network of every address of its interfaces and every
// destination it delivers to itself. None (errno) when they cannot be read.
std::optional<QList<Network>> ownNetworks()
{
    QList<Network> networks;
    if (!appendInterfaceNetworks(networks))
        return std::nullopt;
    for (const int family : {AF_INET, AF_INET6}) {
        Answer answer = Answer::Interrupted;
        const qsizetype before = networks.size();
        for (int attempt = 0; attempt < 3 && answer == Answer::Interrupted; ++attempt) {
            networks.resize(before);
            answer = appendDeliveredHere(family, networks);
        }
        if (answer == Answer::Interrupted)
            errno = EAGAIN;
        if (answer != Answer::Read)
            return std::nullopt;
    }
    return networks;
}

// The interface flags (IFF_…) of this machine's interface with the index; none when it has none.
std::optional<unsigned> interfaceFlags(int index)
{
    struct
    {
        nlmsghdr header;
        ifinfomsg link;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.link.ifi_index = index;
    std::optional<unsigned> flags;
    if (askKernel(request.header, [&flags](const nlmsghdr &h) {
            if (h.nlmsg_type == RTM_NEWLINK && h.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
                flags = static_cast<const ifinfomsg *>(NLMSG_DATA(&h))->ifi_flags;
        }) != Answer::Read)
        return std::nullopt;
    return flags;
}

// Where the kernel would send a packet for an address.
enum class Reach {
    Router,        // to a router, or into a tunnel whose far end routes it on
    HereOrOnLink,  // to this machine itself, or straight to a host on one of its links
    Nowhere,       // no route: a connection fails on its own
};

// How the kernel would reach the address, by its route for exactly that destination, whatever
// made the route (an address of this machine, "ip route add … dev …", a router's
// advertisement). A route without a gateway reaches a host on the link, except over a link
// without neighbours (point-to-point, no address resolution: a tunnel), where everything goes to
// its far end. None (errno) when the kernel cannot be asked.
std::optional<Reach> reachOf(const QHostAddress &address)
{
    struct
    {
        nlmsghdr header;
        rtmsg route;
        rtattr destination;
        quint8 bytes[16];
    } request{};
    static_assert(offsetof(decltype(request), destination) == NLMSG_LENGTH(sizeof(rtmsg)));
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        const quint32 big = htonl(v4);
        std::memcpy(request.bytes, &big, 4);
    } else {
        std::memcpy(request.bytes, address.toIPv6Address().c, 16);
    }
    const int length = isV4 ? 4 : 16;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(length);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.route.rtm_family = isV4 ? AF_INET : AF_INET6;
    request.route.rtm_dst_len = quint8(length * 8);
    request.destination.rta_type = RTA_DST;
    request.destination.rta_len = RTA_LENGTH(length);

    std::optional<quint8> type;
    bool viaGateway = false;
    int outputInterface = 0;
    const Answer answer = askKernel(request.header, [&](const nlmsghdr &h) {
        if (h.nlmsg_type != RTM_NEWROUTE || h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(&h));
        type = route->rtm_type;
        int attributesLeft = int(RTM_PAYLOAD(&h));
        for (const rtattr *a = RTM_RTA(route); RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
            viaGateway = viaGateway || a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA;
            if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int))
                std::memcpy(&outputInterface, RTA_DATA(a), sizeof(int));
        }
    });
    if (answer == Answer::Failed)
        return std::nullopt;
    if (answer == Answer::Refused || !type) // no route, or one that refuses (unreachable, prohibit)
        return Reach::Nowhere;
    if (isDeliveredHere(*type) || *type == RTN_MULTICAST)
        return Reach::HereOrOnLink;
    if (*type != RTN_UNICAST)
        return Reach::Nowhere; // blackhole, unreachable, prohibit, throw
    if (viaGateway)
        return Reach::Router;
    const std::optional<unsigned> flags = interfaceFlags(outputInterface);
    const bool tunnel = flags && !(*flags & IFF_LOOPBACK) && (*flags & (IFF_POINTOPOINT | IFF_NOARP));
    return tunnel ? Reach::Router : Reach::HereOrOnLink;
}

// Whether the address leads to this machine's own networks: inside the network of one of its
// interfaces, delivered to itself, or reached on one of its links without a router; a NAT64
// address by the IPv4 address inside it too. Every address counts when they cannot be read, and
// remote content is refused from then on.
bool isInOwnNetworks(const QHostAddress &address)
{
    const auto unreadable = [] {
        refuseRemoteContent(QStringLiteral("this machine's network addresses cannot be read (%1)").arg(errorText(errno)));
        return true;
    };
    const std::optional<QList<Network>> networks = ownNetworks();
    if (!networks)
        return unreadable();
    QList<QHostAddress> wanted{plain(address)};
    if (const std::optional<QHostAddress> target = nat64Target(wanted.first()))
        wanted.append(*target);
    for (const QHostAddress &a : std::as_const(wanted)) {
        for (const Network &network : *networks)
            if (a.isInSubnet(network.address, network.prefixLength))
                return true;
        const std::optional<Reach> reach = reachOf(a);
        if (!reach)
            return unreadable();
        if (*reach == Reach::HereOrOnLink)
            return true;
    }
    return false;
}

// ---- The relay ----

constexpr int kMostConnections = 256;
constexpr int kConnectTimeoutMs = 20000;
constexpr int kHandshakeTimeoutMs = 10000;

using Clock = std::chrono::steady_clock;
std::atomic<std::int64_t> gConnectionTimeLimitMs{60000};

// SOCKS5 replies.
constexpr quint8 kSucceeded = 0x00;
constexpr quint8 kGeneralFailure = 0x01;
constexpr quint8 kNotAllowed = 0x02;
constexpr quint8 kHostUnreachable = 0x04;
constexpr quint8 kRefused = 0x05;
constexpr quint8 kCommandNotSupported = 0x07;
constexpr quint8 kAddressTypeNotSupported = 0x08;

// A relayed connection: its sockets and how long it may last. Its sockets are closed only once
// it has left the open connections, so that ending them never touches a descriptor that has
// been reused meanwhile.
struct Connection
{
    int client = -1;
    int server = -1; // from the moment it is being connected
    Clock::time_point deadline;
    bool ended = false; // by the relay (endConnections, its time)

    // How far the engine got with it, guarded by the open connections' mutex like the rest.
    QString place;          // "host:port", once the engine has named them
    bool answered = false;  // the relay has answered the engine's request
    bool relaying = false;  // ... by connecting it
    bool engineSpoke = false; // the engine has sent bytes through it
    bool encrypted = false;   // ... and they began a TLS handshake
    bool serverEnded = false; // the server has ended its side
    bool givenUp = false;     // counted among the connections the engine gave up on

    // Whether the engine letting go of it now loses what it was for: it was still being made
    // (the engine had not had its answer, or had not used it yet), or it carries encrypted
    // exchanges (HTTP/2 streams among them) that the server had not finished.
    bool lostIfLetGo() const { return !answered || (relaying && !serverEnded && (!engineSpoke || encrypted)); }
};

// A connection the engine gave up on: when (by its number among them) and where it led.
struct GivenUp
{
    quint64 number = 0;
    QString place;
};

struct OpenConnections
{
    std::mutex mutex;
    std::list<Connection *> open;
    quint64 givenUpCount = 0;
    std::deque<GivenUp> givenUp; // the latest of them
};

OpenConnections &openConnections()
{
    static OpenConnections *connections = new OpenConnections();
    return *connections;
}

// Milliseconds left until the deadline, at most `most`; 0 once it has passed.
int msLeft(Clock::time_point deadline, int most)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<std::int64_t>(left, 0, most));
}

// Reads exactly n bytes, waiting at most the handshake time for each part and never past the
// connection's time.
bool readExactly(const Connection &c, void *into, size_t n)
{
    auto *p = static_cast<char *>(into);
    while (n > 0) {
        pollfd w{c.client, POLLIN, 0};
        if (::poll(&w, 1, msLeft(c.deadline, kHandshakeTimeoutMs)) <= 0)
            return false;
        const ssize_t got = ::recv(c.client, p, n, 0);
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

// Answers the engine's request.
void reply(Connection &c, quint8 code)
{
    {
        const std::lock_guard<std::mutex> guard(openConnections().mutex);
        c.answered = true;
        c.relaying = code == kSucceeded;
    }
    const char answer[10] = {0x05, char(code), 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    sendAll(c.client, answer, sizeof answer);
}

// Notes how far the connection got.
void note(Connection &c, bool Connection::*what)
{
    const std::lock_guard<std::mutex> guard(openConnections().mutex);
    c.*what = true;
}

// Whether the other end of an accepted connection has let go of it (closed or reset it).
bool letGo(int accepted)
{
    pollfd w{accepted, POLLRDHUP, 0};
    return ::poll(&w, 1, 0) > 0 && (w.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Counts a connection to `place` among those the engine gave up on. The open connections'
// mutex is held.
void countGivenUp(OpenConnections &connections, const QString &place)
{
    connections.givenUp.push_back({++connections.givenUpCount, place});
    if (connections.givenUp.size() > 1024)
        connections.givenUp.pop_front();
}

// Counts the connection among those the engine gave up on when it has let go of one whose
// loss costs its page something (once). The open connections' mutex is held.
void noteWhetherGivenUp(OpenConnections &connections, Connection &c)
{
    if (c.ended || c.givenUp || !c.lostIfLetGo() || !letGo(c.client))
        return;
    c.givenUp = true;
    countGivenUp(connections, c.place);
}

// Makes fd the connection's server socket (-1: none); false when the connection has been ended.
bool setServer(Connection &c, int fd)
{
    OpenConnections &connections = openConnections();
    const std::lock_guard<std::mutex> guard(connections.mutex);
    c.server = fd;
    return !c.ended;
}

// Connects the connection to one address within the connect time (and its own); true when it
// did, else errno tells why. The engine giving up on the connection meanwhile ends the wait.
bool connectTo(Connection &c, const sockaddr *address, socklen_t length)
{
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int error = 0;
    if (!setServer(c, fd)) {
        error = ECANCELED;
    } else if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) {
        error = errno;
    } else {
        pollfd w[2] = {{fd, POLLOUT, 0}, {c.client, POLLRDHUP, 0}};
        socklen_t errorLength = sizeof error;
        const int ready = ::poll(w, 2, msLeft(c.deadline, kConnectTimeoutMs));
        if (ready < 0)
            error = errno;
        else if (ready == 0)
            error = ETIMEDOUT;
        else if (w[1].revents != 0)
            error = ECANCELED;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0)
            error = errno;
    }
    if (error == 0 && !setServer(c, fd))
        error = ECANCELED;
    if (error != 0) {
        setServer(c, -1);
        ::close(fd);
        errno = error;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

// Copies bytes both ways until the engine's side ends, an error comes or the connection's time
// is up. The end of the server's bytes is passed on to the engine; the end of the engine's side
// ends the connection (the engine never half-closes a connection: it closes one it has given up
// on, and a server that never answers must not keep the relay's place).
void relayBytes(Connection &c)
{
    std::array<char, 64 * 1024> buffer{};
    const int fds[2] = {c.client, c.server};
    bool serverOpen = true;
    for (;;) {
        // A server that has finished is left out (poll skips a negative descriptor).
        pollfd w[2] = {{fds[0], POLLIN, 0}, {serverOpen ? fds[1] : -1, POLLIN, 0}};
        const int ready = ::poll(w, 2, msLeft(c.deadline, INT_MAX));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(w[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::recv(fds[i], buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || (got == 0 && i == 0))
                return;
            if (got == 0) {
                note(c, &Connection::serverEnded);
                ::shutdown(fds[0], SHUT_WR);
                serverOpen = false;
                continue;
            }
            if (i == 0 && !c.engineSpoke) {
                note(c, &Connection::engineSpoke);
                if (buffer[0] == 0x16) // a TLS handshake record
                    note(c, &Connection::encrypted);
            }
            if (!sendAll(fds[1 - i], buffer.data(), size_t(got)))
                return;
        }
    }
}

// One client connection of the engine: the SOCKS5 greeting, the request, the check, the
// connection and then the bytes.
void serveClient(Connection &c)
{
    quint8 greeting[2];
    if (!readExactly(c, greeting, 2) || greeting[0] != 0x05)
        return;
    quint8 methods[255];
    if (!readExactly(c, methods, greeting[1]))
        return;
    const bool noAuthentication = std::find(methods, methods + greeting[1], 0x00) != methods + greeting[1];
    const char choice[2] = {0x05, char(noAuthentication ? 0x00 : 0xFF)};
    if (!sendAll(c.client, choice, 2) || !noAuthentication)
        return;

    quint8 request[4];
    if (!readExactly(c, request, 4) || request[0] != 0x05)
        return;
    if (request[1] != 0x01) { // CONNECT only
        reply(c, kCommandNotSupported);
        return;
    }
    QByteArray host;
    QList<QHostAddress> addresses;
    switch (request[3]) {
    case 0x01: {
        quint8 v4[4];
        if (!readExactly(c, v4, 4))
            return;
        addresses.append(QHostAddress((quint32(v4[0]) << 24) | (quint32(v4[1]) << 16) | (quint32(v4[2]) << 8) | v4[3]));
        break;
    }
    case 0x04: {
        quint8 v6[16];
        if (!readExactly(c, v6, 16))
            return;
        addresses.append(QHostAddress(v6));
        break;
    }
    case 0x03: {
        quint8 length = 0;
        if (!readExactly(c, &length, 1))
            return;
        host.resize(length);
        if (!readExactly(c, host.data(), length))
            return;
        break;
    }
    default:
        reply(c, kAddressTypeNotSupported);
        return;
    }
    quint8 portBytes[2];
    if (!readExactly(c, portBytes, 2))
        return;
    const quint16 port = quint16((portBytes[0] << 8) | portBytes[1]);
    {
        const QString named = host.isEmpty() ? addresses.first().toString() : QString::fromLatin1(host);
        const std::lock_guard<std::mutex> guard(openConnections().mutex);
        c.place = (named.contains(QLatin1Char(':')) ? QLatin1Char('[') + named + QLatin1Char(']') : named)
            + QLatin1Char(':') + QString::number(port);
    }

    if (!NetworkGuard::remoteContentAllowed()) {
        reply(c, kNotAllowed);
        return;
    }
    const bool allowLocal = NetworkGuard::localNetworkAllowed();
    if (!host.isEmpty()) {
        const QString name = QString::fromLatin1(host);
        QHostAddress literal;
        if (literal.setAddress(name)) {
            addresses.append(literal);
        } else {
            if (!allowLocal && NetworkGuard::isLocalNetworkHost(name)) {
                reply(c, kNotAllowed);
                return;
            }
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *found = nullptr;
            if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || found == nullptr) {
                reply(c, kHostUnreachable);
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
                reply(c, kNotAllowed);
                return;
            }

    bool connected = false;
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
        connected = connectTo(c, reinterpret_cast<const sockaddr *>(&storage), length);
        if (connected)
            break;
        if (errno == ECANCELED) // the engine let go of it, or the relay ended it: nobody to answer
            return;
        lastError = errno;
    }
    if (!connected) {
        const bool unreachable = lastError == ETIMEDOUT || lastError == EHOSTUNREACH || lastError == ENETUNREACH;
        reply(c, lastError == ECONNREFUSED ? kRefused : unreachable ? kHostUnreachable : kGeneralFailure);
        return;
    }
    reply(c, kSucceeded);
    relayBytes(c);
}

// Serves one accepted connection on a thread of its own; it holds one of the relay's places
// until it has ended.
void startServing(int client)
{
    auto *c = new Connection();
    c->client = client;
    c->deadline = Clock::now() + std::chrono::milliseconds(gConnectionTimeLimitMs.load());
    OpenConnections &connections = openConnections();
    {
        const std::lock_guard<std::mutex> guard(connections.mutex);
        if (connections.open.size() >= size_t(kMostConnections)) {
            ::close(client);
            delete c;
            return;
        }
        connections.open.push_back(c);
    }
    std::thread([c] {
        serveClient(*c);
        OpenConnections &connections = openConnections();
        {
            const std::lock_guard<std::mutex> guard(connections.mutex);
            noteWhetherGivenUp(connections, *c);
            connections.open.remove(c);
        }
        if (c->server >= 0)
            ::close(c->server);
        ::close(c->client);
        delete c;
    }).detach();
}

// Whether the other end of an accepted connection is a socket of this process (the web engine's
// network service runs in it): one whose own address is the peer's and whose peer is the relay.
// Any other process, of this user or another, gets no place in the relay.
bool comesFromThisProcess(int accepted)
{
    sockaddr_storage peer{};
    sockaddr_storage relay{};
    socklen_t peerLength = sizeof peer;
    socklen_t relayLength = sizeof relay;
    if (::getpeername(accepted, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0
        || ::getsockname(accepted, reinterpret_cast<sockaddr *>(&relay), &relayLength) != 0)
        return false;
    DIR *descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        refuseRemoteContent(QStringLiteral("the relay cannot tell which process a connection comes from (%1)")
                                .arg(errorText(errno)));
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent *entry = ::readdir(descriptors);
        if (entry == nullptr)
            break;
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == accepted || fd == ::dirfd(descriptors))
            continue;
        sockaddr_storage own{};
        sockaddr_storage ownPeer{};
        socklen_t ownLength = sizeof own;
        socklen_t ownPeerLength = sizeof ownPeer;
        found = ::getsockname(int(fd), reinterpret_cast<sockaddr *>(&own), &ownLength) == 0 && ownLength == peerLength
            && std::memcmp(&own, &peer, peerLength) == 0
            && ::getpeername(int(fd), reinterpret_cast<sockaddr *>(&ownPeer), &ownPeerLength) == 0
            && ownPeerLength == relayLength && std::memcmp(&ownPeer, &relay, relayLength) == 0;
    }
    ::closedir(descriptors);
    return found;
}

// The listening socket and the thread that accepts on it; made once, kept for the process.
struct Relay
{
    quint16 port = 0;

    Relay()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            refuseRemoteContent(QStringLiteral("the relay that checks where connections lead could not start (%1)")
                                    .arg(errorText(errno)));
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            refuseRemoteContent(QStringLiteral("the relay that checks where connections lead could not start (%1)")
                                    .arg(errorText(errno)));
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
                if (!comesFromThisProcess(client)) {
                    // Whose a connection was cannot be told once its other end has let go of it:
                    // the engine gives up on connections that early too, and one that it did
                    // counts like the others.
                    if (letGo(client)) {
                        OpenConnections &connections = openConnections();
                        const std::lock_guard<std::mutex> guard(connections.mutex);
                        countGivenUp(connections, QString());
                    }
                    ::close(client);
                    continue;
                }
                startServing(client);
            }
        }).detach();
    }
};

// An argument of the engine's flags as the engine reads it: without the blanks (ASCII white
// space: space, tab, line feed, vertical tab, form feed, carriage return) at either end.
QString trimmedAsTheEngineReadsIt(const QString &argument)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r')); };
    qsizetype begin = 0;
    qsizetype end = argument.size();
    while (begin < end && blank(argument.at(begin)))
        ++begin;
    while (end > begin && blank(argument.at(end - 1)))
        --end;
    return argument.mid(begin, end - begin);
}

// The name of a switch as the engine reads it (a trimmed argument): what follows its one "--" or
// "-", up to the first "=", compared as it is written. None for an argument that is no switch.
std::optional<QString> switchName(const QString &argument)
{
    const qsizetype prefix = argument.startsWith(QLatin1String("--")) ? 2 : argument.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (prefix == 0 || prefix == argument.size())
        return std::nullopt;
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    return argument.mid(prefix, equals < 0 ? -1 : equals - prefix);
}

// The switches of the engine that choose its proxy or let connections bypass one.
bool isProxySwitch(const QString &name)
{
    static const char *const kProxySwitches[] = {"proxy-server",      "no-proxy-server",   "proxy-bypass-list",
                                                 "proxy-pac-url",     "proxy-auto-detect", "winhttp-proxy-resolver"};
    return std::any_of(std::begin(kProxySwitches), std::end(kProxySwitches),
                       [&name](const char *proxySwitch) { return name == QLatin1String(proxySwitch); });
}

// The arguments of the engine's flags as the web engine reads them: separated by blanks; double
// quotes are dropped and make blanks part of an argument.
QStringList splitFlags(const QString &flags)
{
    QStringList arguments;
    QString argument;
    bool inArgument = false;
    bool quoted = false;
    for (const QChar c : flags) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inArgument = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (inArgument)
                arguments.append(argument);
            argument.clear();
            inArgument = false;
        } else {
            argument += c;
            inArgument = true;
        }
    }
    if (!argument.isEmpty())
        arguments.append(argument);
    return arguments;
}

// ---- Changes of this machine's network ----

// The changes of this machine's addresses and links as the kernel announces them; the engine
// drops the connections it is still making when they come. Counted when looked at.
struct NetworkChanges
{
    std::mutex mutex;
    int fd = -1; // -1: they cannot be followed, and every look counts as a change
    quint64 count = 0;

    NetworkChanges()
    {
        fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl groups{};
        groups.nl_family = AF_NETLINK;
        groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&groups), sizeof groups) != 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // The changes announced so far.
    quint64 soFar()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (fd < 0)
            return ++count;
        std::vector<nlmsghdr> buffer(64 * 1024 / sizeof(nlmsghdr));
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size() * sizeof(nlmsghdr), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == ENOBUFS) { // more came than were kept: changes all the same
                ++count;
                continue;
            }
            if (got <= 0)
                return count;
            int left = int(got);
            for (const nlmsghdr *h = buffer.data(); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
                if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR || h->nlmsg_type == RTM_NEWLINK
                    || h->nlmsg_type == RTM_DELLINK)
                    ++count;
        }
    }
};

NetworkChanges &networkChanges()
{
    static NetworkChanges *changes = new NetworkChanges();
    return *changes;
}

} // namespace

bool NetworkGuard::isLocalNetworkAddress(const QHostAddress &address)
{
    return isInLocalRange(address) || isInOwnNetworks(address);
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

QByteArray NetworkGuard::engineFlags(const QByteArray &inherited)
{
    QStringList kept;
    for (const QString &written : splitFlags(QString::fromLocal8Bit(inherited))) {
        const QString argument = trimmedAsTheEngineReadsIt(written);
        // After "--" nothing is a switch any more, ours neither.
        if (argument == QLatin1String("--"))
            break;
        const std::optional<QString> name = switchName(argument);
        if (name && !isProxySwitch(*name))
            kept.append(argument.contains(QLatin1Char(' ')) ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
    }
    // The addresses of this machine are read now, so that a machine whose addresses cannot be
    // read is told at once.
    isInOwnNetworks(QHostAddress(QHostAddress::LocalHost));
    if (const quint16 port = relayPort(); port != 0) {
        // Loopback too: without "<-loopback>" the engine would connect to it directly.
        kept.append(QStringLiteral("--proxy-server=socks5://127.0.0.1:%1").arg(port));
        kept.append(QStringLiteral("--proxy-bypass-list=<-loopback>"));
    }
    return kept.join(QLatin1Char(' ')).toLocal8Bit();
}

bool NetworkGuard::remoteContentAllowed()
{
    return !gRefused.load();
}

void NetworkGuard::onRemoteContentRefused(std::function<void(const QString &reason)> report)
{
    Refusal &r = refusal();
    QString reason;
    {
        const std::lock_guard<std::mutex> guard(r.mutex);
        r.report = report;
        reason = r.reason;
    }
    if (!reason.isEmpty() && report)
        report(reason);
}

void NetworkGuard::endConnections()
{
    OpenConnections &connections = openConnections();
    const std::lock_guard<std::mutex> guard(connections.mutex);
    for (Connection *c : connections.open) {
        c->ended = true;
        ::shutdown(c->client, SHUT_RDWR);
        if (c->server >= 0)
            ::shutdown(c->server, SHUT_RDWR);
    }
}

NetworkGuard::Mark NetworkGuard::mark()
{
    Mark now;
    now.networkChanges = networkChanges().soFar();
    OpenConnections &connections = openConnections();
    const std::lock_guard<std::mutex> guard(connections.mutex);
    for (Connection *c : connections.open)
        noteWhetherGivenUp(connections, *c);
    now.givenUp = connections.givenUpCount;
    return now;
}

QStringList NetworkGuard::lostToNetworkChanges(const Mark &since)
{
    const Mark now = mark();
    if (now.networkChanges == since.networkChanges || now.givenUp == since.givenUp)
        return {};
    QStringList places;
    OpenConnections &connections = openConnections();
    const std::lock_guard<std::mutex> guard(connections.mutex);
    for (const GivenUp &g : connections.givenUp)
        if (g.number > since.givenUp && !places.contains(g.place))
            places.append(g.place);
    return places;
}

void NetworkGuard::setConnectionTimeLimit(std::chrono::milliseconds limit)
{
    gConnectionTimeLimitMs.store(limit.count());
}

} // namespace platform
