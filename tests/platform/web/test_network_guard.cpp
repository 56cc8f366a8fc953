// The relay that every connection of the web engine goes through: whom it serves, how long a
// connection through it lasts, and the engine's flags that keep it in the engine's path.

#include "NetworkGuard.h"
#include "RelayClient.h"
#include "TestHttpServer.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>

namespace {

using platform::NetworkGuard;
using testsupport::connectToRelay;
using testsupport::kNothingCame;
using testsupport::receive;
using testsupport::relayTo;
using testsupport::TestHttpServer;

// Lets the relay reach the test's own servers on this machine, for one test.
class LocalNetworkAllowed
{
public:
    LocalNetworkAllowed() { NetworkGuard::setLocalNetworkAllowed(true); }
    ~LocalNetworkAllowed() { NetworkGuard::setLocalNetworkAllowed(false); }
};

// A server on loopback that accepts connections and never answers.
TestHttpServer::Options silent()
{
    TestHttpServer::Options options = TestHttpServer::Options::on("127.0.0.1");
    options.delayMs = -1;
    return options;
}

TEST(NetworkGuardRelay, ServesThisProcessAlone)
{
    ASSERT_NE(NetworkGuard::relayPort(), 0);
    const char greeting[] = {5, 1, 0};
    // Another process greets the relay: it gets no answer, its connection is ended at once.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = connectToRelay();
        char answer[2];
        const ssize_t got = fd < 0 || ::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != ssize_t(sizeof greeting)
            ? kNothingCame
            : receive(fd, answer, sizeof answer, 30000);
        ::_exit(got == 0 || got == -1 ? 0 : got > 0 ? 1 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "another process was answered"
                                                                    : "another process's connection was kept");

    // This process is answered.
    const int fd = connectToRelay();
    ASSERT_GE(fd, 0);
    char answer[2] = {};
    EXPECT_EQ(::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL), ssize_t(sizeof greeting));
    EXPECT_EQ(receive(fd, answer, sizeof answer, 30000), 2);
    EXPECT_EQ(answer[0], 5);
    EXPECT_EQ(answer[1], 0);
    ::close(fd);
}

TEST(NetworkGuardRelay, AConnectionToAServerThatNeverAnswersEndsAtItsTimeLimit)
{
    LocalNetworkAllowed allowed;
    const TestHttpServer never(silent());
    ASSERT_TRUE(never.listening());
    NetworkGuard::setConnectionTimeLimit(std::chrono::milliseconds(3000));
    const int fd = connectToRelay();
    const bool relayed = fd >= 0 && relayTo(fd, never.port());
    NetworkGuard::setConnectionTimeLimit(std::chrono::milliseconds(60000));
    ASSERT_TRUE(relayed);
    const char request[] = "GET /never HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL), ssize_t(sizeof request - 1));
    char byte = 0;
    EXPECT_EQ(receive(fd, &byte, 1, 50000), 0) << "the connection was not ended";
    ::close(fd);
}

TEST(NetworkGuardRelay, EndingConnectionsEndsEveryOneThatIsOpen)
{
    LocalNetworkAllowed allowed;
    const TestHttpServer never(silent());
    ASSERT_TRUE(never.listening());
    int fds[3];
    for (int &fd : fds) {
        fd = connectToRelay();
        ASSERT_TRUE(fd >= 0 && relayTo(fd, never.port()));
    }
    NetworkGuard::endConnections();
    for (const int fd : fds) {
        char byte = 0;
        EXPECT_EQ(receive(fd, &byte, 1, 30000), 0) << "a connection was not ended";
        ::close(fd);
    }
    // The relay serves the next connection as before.
    const int next = connectToRelay();
    EXPECT_TRUE(next >= 0 && relayTo(next, never.port()));
    ::close(next);
}

TEST(NetworkGuardRelay, AConnectionItsClientLetsGoOfFreesItsPlaceAtOnce)
{
    // More connections than the relay has places, each let go of by its client while the server
    // has not answered: none of them keeps its place.
    LocalNetworkAllowed allowed;
    const TestHttpServer never(silent());
    ASSERT_TRUE(never.listening());
    const char request[] = "GET /never HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (int i = 0; i < 300; ++i) {
        const int fd = connectToRelay();
        ASSERT_TRUE(fd >= 0 && relayTo(fd, never.port())) << "connection " << i;
        ASSERT_EQ(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL), ssize_t(sizeof request - 1));
        ::close(fd);
    }
}

TEST(NetworkGuardRelay, ConnectionsLetGoOfUnfinishedAreCountedAsGivenUp)
{
    // What the engine lets go of when the network changes: connections it is still making, and
    // encrypted ones (whatever they carry) that the server has not finished. An exchange in the
    // clear that it has started is its own to finish, and what the relay ends is not given up.
    LocalNetworkAllowed allowed;
    TestHttpServer never(silent());
    ASSERT_TRUE(never.listening());
    // Sends bytes through a relayed connection and waits until the server has them.
    const auto send = [&never](int fd, const QByteArray &bytes) {
        const int before = never.requests();
        ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), ssize_t(bytes.size()));
        const QDeadlineTimer deadline(30000);
        while (never.requests() == before && !deadline.hasExpired())
            ::poll(nullptr, 0, 5);
        ASSERT_GT(never.requests(), before);
    };
    const struct
    {
        const char *what;
        std::function<void(int fd)> before; // what happens on the connection before it is let go of
        bool givenUp;
    } cases[] = {
        {"greeted, not answered yet",
         [](int fd) {
             const char greeting[] = {5, 1, 0};
             char choice[2] = {};
             ASSERT_EQ(::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL), ssize_t(sizeof greeting));
             ASSERT_EQ(receive(fd, choice, sizeof choice, 30000), ssize_t(sizeof choice));
         },
         true},
        {"answered, never used", [&](int fd) { ASSERT_TRUE(relayTo(fd, never.port())); }, true},
        {"a request in the clear sent",
         [&](int fd) {
             ASSERT_TRUE(relayTo(fd, never.port()));
             send(fd, "GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n");
         },
         false},
        {"an encrypted exchange begun",
         [&](int fd) {
             ASSERT_TRUE(relayTo(fd, never.port()));
             send(fd, QByteArray("\x16\x03\x01\x00\x05hello\r\n\r\n", 14));
         },
         true},
        {"ended by the relay",
         [&](int fd) {
             ASSERT_TRUE(relayTo(fd, never.port()));
             NetworkGuard::endConnections();
             char byte = 0;
             ASSERT_EQ(receive(fd, &byte, 1, 30000), 0);
         },
         false},
    };
    for (const auto &c : cases) {
        const quint64 before = NetworkGuard::mark().givenUp;
        const int fd = connectToRelay();
        ASSERT_GE(fd, 0);
        c.before(fd);
        ::close(fd);
        // Counted once the relay sees it let go of (a look at the relay's connections sees that).
        quint64 counted = NetworkGuard::mark().givenUp - before;
        const QDeadlineTimer deadline(30000);
        while (c.givenUp && counted == 0 && !deadline.hasExpired()) {
            ::poll(nullptr, 0, 5);
            counted = NetworkGuard::mark().givenUp - before;
        }
        EXPECT_EQ(counted, c.givenUp ? 1u : 0u) << c.what;
    }
}

TEST(NetworkGuardRelay, EngineFlagsKeepTheirOtherSwitchesAndLoseEveryProxySwitch)
{
    const quint16 port = NetworkGuard::relayPort();
    ASSERT_NE(port, 0);
    const QByteArray ours = "--proxy-server=socks5://127.0.0.1:" + QByteArray::number(port) + " --proxy-bypass-list=<-loopback>";
    const struct
    {
        const char *inherited;
        QByteArray made;
    } cases[] = {
        {"", ours},
        {"--disable-gpu --no-proxy-server", "--disable-gpu " + ours},
        {"-no-proxy-server --proxy-auto-detect --proxy-pac-url=http://x/p.pac --winhttp-proxy-resolver", ours},
        {"--proxy-server=direct:// --proxy-bypass-list=* --lang=de", "--lang=de " + ours},
        {"\"--no-proxy-server\" \"--user-agent=Mail reader\"", "\"--user-agent=Mail reader\" " + ours},
        // After "--" nothing is a switch: it goes, and everything after it.
        {"--enable-logging -- --lang=de", "--enable-logging " + ours},
        // Arguments that are no switches go.
        {"page.html - --log-level=0", "--log-level=0 " + ours},
        // The engine trims blanks (space, tab, line feed, vertical tab, form feed, carriage
        // return) from both ends of an argument before it reads it, and so does the guard.
        {"--no-proxy-server\t", ours},
        {"--no-proxy-server\n --lang=de\r", "--lang=de " + ours},
        {"--no-proxy-server\v", ours},
        {"--no-proxy-server\f", ours},
        {"\t--proxy-auto-detect\r", ours},
        {"\"--proxy-server=direct:// \" --proxy-bypass-list=*\n", ours},
        {"--enable-logging --\t --lang=de", "--enable-logging " + ours},
        {"--lang=de \t\"\"", "--lang=de " + ours},
        // The engine reads a switch's name as it is written, after one "--" or "-": these name
        // no switch of its proxy, and stay.
        {"--No-Proxy-Server ---no-proxy-server --no-proxy-server\tx",
         "--No-Proxy-Server ---no-proxy-server --no-proxy-server\tx " + ours},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NetworkGuard::engineFlags(c.inherited).toStdString(), c.made.toStdString()) << c.inherited;
}

} // namespace
