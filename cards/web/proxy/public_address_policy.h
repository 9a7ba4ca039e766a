#pragma once

// Which hosts the web-article features may reach: public internet addresses
// and dotted names outside the local-network names. The quick host test runs
// before anything is fetched; the resolution is what the local proxy connects
// to, so a later DNS answer can never lead a connection elsewhere. Stateless,
// callable from any thread.

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace tessaron {

// An IPv4 (first 4 bytes used) or IPv6 address, bytes in network order.
struct PublicAddress {
    enum Family { ipv4, ipv6 };
    Family family = ipv4;
    std::array<unsigned char, 16> bytes{};

    static PublicAddress v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
    // The numeric text: dotted for IPv4, compressed for IPv6.
    QString text() const;
    bool operator==(const PublicAddress &other) const = default;
};

namespace PublicAddressPolicy {

// True when the host may be reached; never asks DNS.
bool allowsHost(const QString &host, bool allowLoopback);
// The address an address literal denotes: IPv4 as inet_aton reads it
// (127.1, 0x7f.1, 2130706433), else the IPv6 text forms.
std::optional<PublicAddress> parseAddress(const QString &text);
bool isPublicAddress(const PublicAddress &address);
// The addresses to connect to, in order, never empty. Blocks for DNS.
// Throws CaptureCardWebError: invalidURL for a refused host or any refused
// answer, network when the name does not resolve.
QList<PublicAddress> resolve(const QString &host, bool allowLoopback);

} // namespace PublicAddressPolicy

} // namespace tessaron
