#pragma once
// What a rendered message may reach on the network: the internet, never this machine nor its
// local network.
//
// Every connection of the web engine goes through a SOCKS5 relay of ours on the loopback
// address (the engine is started with it as its proxy, loopback included). The relay resolves
// each name itself, refuses the connection when the name or any of its addresses leads to this
// machine or its local network, and otherwise connects to exactly the address it checked. So
// every hop of a redirect is checked like the first request, and a name cannot resolve one way
// for the check and another for the connection.

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <cstdint>

namespace platform {

class NetworkGuard
{
public:
    // Addresses that lead to this machine or its local network rather than to the internet:
    // unspecified, loopback, private, shared (carrier-grade NAT), link-local, unique-local,
    // multicast and reserved ranges, and every address that an interface of this machine holds
    // (getifaddrs); IPv4 addresses inside IPv6 ones count by their IPv4 value.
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

    // The web engine's switches that send all of its connections through the relay, or an
    // empty text when the relay could not start.
    static QString engineSwitches();

private:
    static std::atomic<bool> localNetworkAllowed_;
};

} // namespace platform
