#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessaron {

// One private IPv4 address of this machine on which a share may be served.
struct ShareAddress {
    QString interface; // the interface name ("enp3s0", "wlan0")
    QString ip;        // dotted decimal, as the system prints it
    QString mask;      // dotted decimal

    QString id() const { return interface + QLatin1Char(':') + ip; }
    bool operator==(const ShareAddress &) const = default;

    // The qualifying addresses of this machine, ranked; empty when none.
    static QList<ShareAddress> available();
    static QList<ShareAddress> ranked(QList<ShareAddress> addresses, const std::optional<QString> &primaryInterface);
    static bool isPrivate(const QString &address);
    // Whether a connecting peer (its address text) may come in.
    bool accepts(const QString &peer) const;

    // One interface address as the system lists it; what available() filters.
    struct InterfaceEntry {
        QString name;
        bool up = false;
        bool loopback = false;
        bool ipv4 = false;
        QString ip;   // empty when it could not be printed
        QString mask; // empty when absent or not printable
    };
    static QList<ShareAddress> qualifying(const QList<InterfaceEntry> &entries);
    // The IPv4 addresses of adapters that are up but outside the private
    // ranges, so no share is offered on them (a public or a link-local one).
    static QList<ShareAddress> passedOver(const QList<InterfaceEntry> &entries);
    // The same for this machine, to say why nothing is offered.
    static QList<ShareAddress> unusable();
    // The interface of the IPv4 default route in /proc/net/route's format
    // (the lowest metric wins); none without a default route.
    static std::optional<QString> primaryInterface(const QByteArray &routeTable);
};

// The dotted-decimal IPv4 text form; none for anything else.
std::optional<std::uint32_t> parseIPv4(const QString &text);

} // namespace tessaron
