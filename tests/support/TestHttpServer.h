/*
 * Serves one connection at a time on a thread of its own. The constructor starts the thread, which
 * opens the listening socket (entering the network namespace first when one is given) and then
 * signals the constructor through a promise, so listening(), port() and url() are settled once
 * construction returns. The thread then loops in serve() until the destructor sets stop_ and joins
 * it. Meanwhile the test reads requests_, answered_ and paths_, the last under mutex_. Held
 * connections are closed only after the join.
 */
#pragma once
// A small HTTP server of the tests on an address of this machine (or of a network namespace):
// it records the path of every request and answers each with one fixed reply, after a delay or
// never; paths below "/r/" are redirected elsewhere. It runs on a thread of its own until the
// test is done with it.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

inline constexpr char kHttpNotFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class TestHttpServer
{
public:
    struct Options
    {
        QByteArray address = "127.0.0.1"; // an address to listen on, IPv4 or IPv6
        QString networkNamespace;         // "/proc/<pid>/ns/net" to listen inside it, or empty
        // Copied into the reply for each connection, so the text pointed to must stay valid while
        // the server runs; it is sent exactly as it stands.
        const char *reply = kHttpNotFound;
        int delayMs = 0;                  // negative: never answered
        bool holdOpen = false;            // the connection stays open after the reply
        QByteArray redirectTo;            // "/r/<x>" answers 302 to redirectTo + "/secret/<x>"

        // Listening on address (inside the network namespace, when given).
        static Options on(const QByteArray &address, const QString &networkNamespace = {})
        {
            Options options;
            options.address = address;
            options.networkNamespace = networkNamespace;
            return options;
        }
    };

    explicit TestHttpServer(Options options) : options_(std::move(options))
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        // The thread uses ready only up to set_value, and listen() writes fd_ and port_ before
        // that, so what the test reads after started.wait() is final. set_value runs even when
        // listen() failed, leaving fd_ at -1 and no serve loop.
        thread_ = std::thread([this, &ready] {
            listen();
            ready.set_value();
            if (fd_ >= 0)
                serve();
        });
        started.wait();
    }
    ~TestHttpServer()
    {
        // serve() sees the flag within one 20 ms poll or one delay step; a client that connects
        // and sends nothing can hold up the join for the 2 s read wait.
        stop_ = true;
        thread_.join();
        for (int c : held_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    bool listening() const { return fd_ >= 0; }
    int port() const { return port_; }
    QByteArray base() const
    {
        const QByteArray host = options_.address.contains(':') ? "[" + options_.address + "]" : options_.address;
        return "http://" + host + ":" + QByteArray::number(port_);
    }
    QByteArray url(const char *name) const { return base() + "/" + name; }
    int requests() const { return requests_.load(); }
    int answered() const { return answered_.load(); }
    // The paths asked for, in order.
    QStringList paths() const
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return paths_;
    }

private:
    void listen()
    {
        if (!options_.networkNamespace.isEmpty()) {
            // This thread only: the socket made here lives in that namespace.
            const int ns = ::open(QFile::encodeName(options_.networkNamespace).constData(), O_RDONLY | O_CLOEXEC);
            // Failing to open or enter the namespace returns with fd_ still -1, so listening()
            // answers false and nothing is bound in the test's own namespace.
            const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
            if (ns >= 0)
                ::close(ns);
            if (!entered)
                return;
        }
        const bool v6 = options_.address.contains(':');
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-filled, so the port bound is 0 and the kernel picks a free one; getsockname reads
        // it back into this same storage.
        sockaddr_storage a{};
        auto *in = reinterpret_cast<sockaddr_in *>(&a);
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&a);
        a.ss_family = v6 ? AF_INET6 : AF_INET;
        socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        const int v6Only = 1;
        // Any failed step closes the socket and leaves fd_ at -1; inet_pton answers 1 only for a
        // well-formed address of the chosen family.
        if (fd < 0 || ::inet_pton(a.ss_family, options_.address.constData(), v6 ? static_cast<void *>(&in6->sin6_addr) : &in->sin_addr) != 1
            || (v6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0)
            || ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(fd, 16) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        port_ = ntohs(v6 ? in6->sin6_port : in->sin_port);
        fd_ = fd;
    }

    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            pollfd q{c, POLLIN, 0};
            // Reads until the blank line that ends the headers, or until the client closes or
            // stays silent for 2 s; no body is waited for.
            while (!request.contains("\r\n\r\n") && ::poll(&q, 1, 2000) > 0) {
                const ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            // The path is the second word of the request line: "GET /r/abc HTTP/1.1" gives
            // "/r/abc"; a request line with fewer words records an empty path.
            const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
            const QString path = words.size() >= 2 ? QString::fromLatin1(words.at(1)) : QString();
            // A connection closed without sending anything is neither counted nor recorded, but it
            // still gets the reply below.
            if (!request.isEmpty()) {
                const std::lock_guard<std::mutex> guard(mutex_);
                paths_ << path;
                ++requests_;
            }
            QByteArray reply = options_.reply;
            if (!options_.redirectTo.isEmpty() && path.startsWith(QLatin1String("/r/")))
                reply = "HTTP/1.1 302 Found\r\nLocation: " + options_.redirectTo + "/secret/" + path.mid(3).toLatin1()
                    + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (options_.delayMs < 0) {
                // The connection is kept open until the destructor, and answered_ does not rise.
                held_.push_back(c);
                continue;
            }
            // The delay runs in 20 ms steps and is cut short by stop_; 50 ms waits 60 ms. New
            // connections wait in the backlog of 16 meanwhile.
            for (int waited = 0; waited < options_.delayMs && !stop_; waited += 20)
                ::poll(nullptr, 0, 20);
            // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test
            // process.
            [[maybe_unused]] auto n = ::send(c, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            ++answered_;
            if (options_.holdOpen)
                held_.push_back(c);
            else
                ::close(c);
        }
    }

    Options options_;
    int fd_ = -1;
    int port_ = 0;
    // Touched by the server thread alone until the destructor closes them after the join.
    std::vector<int> held_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> answered_{0};
    // Mutable so the const paths() can lock it while serve() appends.
    mutable std::mutex mutex_;
    QStringList paths_;
    std::thread thread_;
};

} // namespace testsupport
