#pragma once
// A small network of a test's own (as root), in two network namespaces joined by a link:
//
// - this machine: 198.51.100.2/24 and 2001:db8:1::2/64 on its link, 192.0.2.9 held by its
//   loopback interface, 192.0.2.128/25 delivered to itself by a local route ("ip route add
//   local"), and everything else through its router;
// - its router: 198.51.100.1/24 and 2001:db8:1::1/64 on the link, and 203.0.113.7, an address of
//   the internet's documentation ranges that is public as far as any check can tell, held by
//   the router itself: a server listening on all addresses in the router's namespace stands for
//   a server on the internet at 203.0.113.7.
//
// Its links get no addresses of their own making (no link-local address, no duplicate address
// detection), and it is ready once this machine's link is up with its carrier: from then on
// nothing in it changes unless a test changes it (a program that watches the network, as the
// web engine does, sees a settled one).
//
// Servers of the test listen in either namespace (TestHttpServer's networkNamespace), and
// programs run inside this machine's.

#include "VantorelJob.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

class NetworkNamespaces
{
public:
    NetworkNamespaces()
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        ip_ = QStandardPaths::findExecutable(QStringLiteral("ip"));
        nsenter_ = QStandardPaths::findExecutable(QStringLiteral("nsenter"));
        if (::geteuid() != 0 || unshare.isEmpty() || ip_.isEmpty() || nsenter_.isEmpty())
            return;
        if (!startHolder(router_, unshare) || !startHolder(machine_, unshare))
            return;
        const QString routerPid = QString::number(router_.processId());
        const bool made =
            // The router: its own address beyond the link, then its end of the link.
            inRouter({"link", "set", "lo", "up"}) && inRouter({"addr", "add", "203.0.113.7/32", "dev", "lo"})
            && inMachine({"link", "set", "lo", "up"})
            && inMachine({"link", "add", "m0", "type", "veth", "peer", "name", "r0", "netns", routerPid})
            && inMachine({"link", "set", "m0", "addrgenmode", "none"}) && inRouter({"link", "set", "r0", "addrgenmode", "none"})
            && inRouter({"addr", "add", "198.51.100.1/24", "dev", "r0"})
            && inRouter({"-6", "addr", "add", "2001:db8:1::1/64", "dev", "r0", "nodad"})
            && inRouter({"link", "set", "r0", "up"})
            // This machine.
            && inMachine({"addr", "add", "198.51.100.2/24", "dev", "m0"})
            && inMachine({"-6", "addr", "add", "2001:db8:1::2/64", "dev", "m0", "nodad"})
            && inMachine({"link", "set", "m0", "up"}) && inMachine({"addr", "add", "192.0.2.9/32", "dev", "lo"})
            && inMachine({"route", "add", "local", "192.0.2.128/25", "dev", "lo"})
            && inMachine({"route", "add", "default", "via", "198.51.100.1"})
            && inMachine({"-6", "route", "add", "default", "via", "2001:db8:1::1"});
        ready_ = made && waitUntilSettled();
    }
    ~NetworkNamespaces()
    {
        for (QProcess *holder : {&machine_, &router_}) {
            if (holder->state() != QProcess::NotRunning) {
                holder->kill();
                holder->waitForFinished(30000);
            }
        }
    }
    NetworkNamespaces(const NetworkNamespaces &) = delete;
    NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

    // What a test that needs the namespaces says when they cannot be made.
    static constexpr const char *kWhatItNeeds =
        "needs root, unshare, nsenter, ip and veth links to make network namespaces of the test's own";

    bool ready() const { return ready_; }
    // "/proc/<pid>/ns/net" of this machine's namespace and of the router's.
    QString machine() const { return namespaceOf(machine_); }
    QString router() const { return namespaceOf(router_); }

    // The program and arguments that run `program` with `arguments` inside this machine's
    // namespace.
    std::pair<QString, QStringList> inThisMachine(const QString &program, const QStringList &arguments) const
    {
        return {nsenter_, QStringList{"--net=" + machine(), program} + arguments};
    }

    // Starts a program inside this machine's namespace; `inChild`, when given, runs in the new
    // process before anything else.
    void start(QProcess &process, const QProcessEnvironment &env, const QString &program, const QStringList &arguments,
               const std::function<void()> &inChild = {}) const
    {
        process.setProcessEnvironment(env);
        if (inChild)
            process.setChildProcessModifier(inChild);
        const auto [launcher, launcherArguments] = inThisMachine(program, arguments);
        process.start(launcher, launcherArguments);
    }

    // Runs a program inside this machine's namespace to its end.
    VantorelRun run(const QProcessEnvironment &env, const QString &program, const QStringList &arguments,
                    const std::function<void()> &inChild = {}) const
    {
        QProcess process;
        start(process, env, program, arguments, inChild);
        return finishRun(process, 180000);
    }

    // Runs "ip" with the arguments in this machine's namespace, or the router's (to change the
    // network while a program runs, say); true when it succeeded.
    bool inMachine(const QStringList &arguments) const { return ipIn(machine_, arguments).has_value(); }
    bool inRouter(const QStringList &arguments) const { return ipIn(router_, arguments).has_value(); }

    // Adds a tunnel to `prefix` (IPv4) from this machine to the router: a link without
    // neighbours (no address resolution, as a VPN's or a point-to-point link is) and a route into
    // it without a gateway. True once it is there and the network has settled again.
    bool addTunnel(const QString &prefix) const
    {
        if (!inMachine({"link", "add", "t0", "type", "veth", "peer", "name", "t1", "netns", router()}))
            return false;
        // Without address resolution a frame goes to its sender's own hardware address: the
        // router's end takes that address too.
        const std::optional<QByteArray> link = ipIn(machine_, {"-o", "link", "show", "dev", "t0"});
        const qsizetype ether = link ? link->indexOf("link/ether ") : -1;
        if (ether < 0)
            return false;
        const QString hardwareAddress = QString::fromLatin1(link->mid(ether + 11, 17));
        return inRouter({"link", "set", "t1", "address", hardwareAddress, "arp", "off", "addrgenmode", "none"})
            && inMachine({"link", "set", "t0", "arp", "off", "addrgenmode", "none"}) && inRouter({"link", "set", "t1", "up"})
            && inMachine({"link", "set", "t0", "up"}) && inMachine({"route", "add", prefix, "dev", "t0", "src", "198.51.100.2"})
            && waitUntilSettled();
    }

    // The states of a TCP connection that tests wait for.
    enum class Tcp { Connecting, Connected };
    // Whether this machine has a TCP connection to address:port (an IPv4 address) in the state:
    // one being made (its first packet sent, no answer yet), or one made and not ended.
    bool hasConnection(const QByteArray &address, int port, Tcp state) const
    {
        in_addr a{};
        if (::inet_pton(AF_INET, address.constData(), &a) != 1)
            return false;
        // "/proc/net/tcp" of the namespace: remote address and port in hexadecimal, the address
        // in the order of its bytes in memory; state 02 is SYN-SENT, 01 ESTABLISHED.
        const QByteArray remote = QByteArray::number(quint32(a.s_addr), 16).rightJustified(8, '0').toUpper() + ":"
            + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
        QFile table(QStringLiteral("/proc/%1/net/tcp").arg(machine_.processId()));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields.at(2) == remote && fields.at(3) == (state == Tcp::Connecting ? "02" : "01"))
                return true;
        }
        return false;
    }

    // Waits until this machine's network has settled: every link that is up has its carrier
    // (which the kernel reports up to a second after the link was set up) and no address is
    // tentative. True once it has.
    bool waitUntilSettled() const
    {
        const QDeadlineTimer deadline(30000);
        for (;;) {
            const std::optional<QByteArray> links = ipIn(machine_, {"-o", "link", "show", "up"});
            const std::optional<QByteArray> tentative = ipIn(machine_, {"-o", "addr", "show", "tentative"});
            if (!links || !tentative)
                return false;
            if (!links->contains("NO-CARRIER") && tentative->trimmed().isEmpty())
                return true;
            if (deadline.hasExpired())
                return false;
            ::poll(nullptr, 0, 20);
        }
    }

private:
    // A process that keeps a network namespace of its own alive until it is killed.
    static bool startHolder(QProcess &holder, const QString &unshare)
    {
        holder.start(unshare, {"--net", "sh", "-c", "echo ready && exec sleep 3600"});
        if (!holder.waitForStarted(30000))
            return false;
        while (!holder.canReadLine() && holder.waitForReadyRead(30000)) {
        }
        return holder.readLine().trimmed() == "ready";
    }
    static QString namespaceOf(const QProcess &holder)
    {
        return QStringLiteral("/proc/%1/ns/net").arg(holder.processId());
    }
    // What "ip" with the arguments prints in a namespace; none when it fails.
    std::optional<QByteArray> ipIn(const QProcess &holder, const QStringList &arguments) const
    {
        QProcess ip;
        ip.start(nsenter_, QStringList{"--net=" + namespaceOf(holder), ip_} + arguments);
        if (!ip.waitForFinished(30000) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
            return std::nullopt;
        return ip.readAllStandardOutput();
    }

    QProcess router_;
    QProcess machine_;
    QString ip_;
    QString nsenter_;
    bool ready_ = false;
};

} // namespace testsupport
