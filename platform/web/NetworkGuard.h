#pragma once
// What a rendered message may reach on the network: the internet, never this machine nor its
// local network.
//
// Every connection of the web engine goes through a SOCKS5 relay of ours on the loopback
// address (the engine is started with it as its proxy, loopback included, and with no other
// proxy switch it inherited). The relay serves this process alone, resolves each name itself,
// refuses the connection when the name or any of its addresses leads to this machine or its
// local network, and otherwise connects to exactly the address it checked. So every hop of a
// redirect is checked like the first request, and a name cannot resolve one way for the check
// and another for the connection. A relayed connection lasts at most a time limit, and
// endConnections() ends all of them at once (a page's connections end with its print). It keeps
// count of the connections the engine lets go of unfinished, and of the changes of this
// machine's network: the engine drops what it is connecting when the network changes, and a page
// that lost remote content that way can be told.
//
// When the guard cannot do its work (the relay does not start, this machine's addresses cannot
// be read), remote content is refused for the rest of the process, and said so once.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class NetworkGuard
{
public:
    // Addresses that lead to this machine or its local network rather than to the internet:
    // unspecified, loopback, private, shared (carrier-grade NAT), link-local, unique-local,
    // multicast and reserved ranges; every address inside the network of an interface of this
    // machine (its address and netmask, IPv4 and IPv6); and every address the kernel delivers
    // to this machine itself (its local routes, "ip route add local …" included). IPv4 addresses
    // inside IPv6 ones count by their IPv4 value. When this machine's addresses cannot be read,
    // every address counts, and remote content is refused from then on.
    static bool isLocalNetworkAddress(const QHostAddress &address);

    // Whether a host of a URL names this machine or its local network by itself: an address
    // isLocalNetworkAddress refuses, "localhost" and names below it, or no host. Other names are
    // looked up by the relay when they are connected to.
    static bool isLocalNetworkHost(const QString &host);

    // Lets connections reach this machine and its local network too (tests that serve pages
    // from this machine); off at start.
    static void setLocalNetworkAllowed(bool allowed);
    static bool localNetworkAllowed();

    // The relay's port on 127.0.0.1, starting it on the first call; 0 when it could not start.
    static quint16 relayPort();

    // The web engine's flags (QTWEBENGINE_CHROMIUM_FLAGS) made from the ones the process
    // inherited, each read as the engine reads it (without the blanks at either end; a switch's
    // name is what follows its one "--" or "-", as written): their switches without any that
    // chooses a proxy or lets connections bypass one, nor the end-of-switches mark and what
    // follows it, then the switches that send every connection through the relay. Without the
    // relay, the inherited switches alone (and remote content is refused).
    static QByteArray engineFlags(const QByteArray &inherited);

    // Whether remote content may load: false once the guard could not do its work.
    static bool remoteContentAllowed();
    // Told once, on any thread, why remote content is refused from now on (at once when it
    // already is).
    static void onRemoteContentRefused(std::function<void(const QString &reason)> report);

    // Ends every relayed connection open now.
    static void endConnections();

    // A point in the history of the relay's connections and of this machine's network.
    struct Mark
    {
        quint64 networkChanges = 0;
        quint64 givenUp = 0;
    };
    static Mark mark();
    // What changes of this machine's network cost the pages loading since `since`: when its
    // addresses or links changed meanwhile, the places ("host:port"; "" when the engine had not
    // named one yet) of the connections the engine let go of unfinished since then: ones it was
    // still making, and encrypted ones whose server had not finished. (The engine drops the
    // connections it is making when the network changes, and does not ask for what they were for
    // again.) Empty when nothing was lost that way.
    static QStringList lostToNetworkChanges(const Mark &since);
    // How long one relayed connection may last, from its arrival at the relay; 60 s at start.
    static void setConnectionTimeLimit(std::chrono::milliseconds limit);

private:
    static std::atomic<bool> localNetworkAllowed_;
};

} // namespace platform
