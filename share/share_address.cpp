#include "share/share_address.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace tessaron {
namespace {

// Interfaces of containers, virtual machines and tunnels: never a way to a
// phone on the same network.
bool isVirtualInterface(const QString &name) {
    static const char *const prefixes[] = {"docker", "veth", "virbr", "br-", "tun", "wg"};
    for (const char *prefix : prefixes) {
        if (name.startsWith(QLatin1String(prefix))) return true;
    }
    return false;
}

// Wired and wireless adapters, which rank before every other interface.
bool isNetworkAdapter(const QString &name) {
    return name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth")) ||
           name.startsWith(QLatin1String("wl"));
}

// The order of file browsers: letter case ignored, runs of digits by value.
int naturalCompare(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Compare the runs by value: without leading zeros, longer is larger.
            QStringView ra = QStringView(a).mid(i, ei - i);
            QStringView rb = QStringView(b).mid(j, ej - j);
            while (ra.size() > 1 && ra.front() == QLatin1Char('0')) ra = ra.mid(1);
            while (rb.size() > 1 && rb.front() == QLatin1Char('0')) rb = rb.mid(1);
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (const int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

QString numericHost(const sockaddr *address) {
    if (!address) return {};
    char host[1025];
    if (getnameinfo(address, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return QString::fromLatin1(host);
}

} // namespace

std::optional<std::uint32_t> parseIPv4(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (const QString &part : parts) {
        if (part.isEmpty()) return std::nullopt;
        std::uint32_t number = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
            number = number * 10 + static_cast<std::uint32_t>(c.unicode() - '0');
            if (number > 255) return std::nullopt;
        }
        value = (value << 8) | number;
    }
    return value;
}

bool ShareAddress::isPrivate(const QString &address) {
    const auto value = parseIPv4(address);
    if (!value) return false;
    return (*value >> 24) == 10 || (*value >> 20) == ((172u << 4) | 1u) || (*value >> 16) == ((192u << 8) | 168u);
}

bool ShareAddress::accepts(const QString &peer) const {
    const auto own = parseIPv4(ip);
    const auto netmask = parseIPv4(mask);
    const auto other = parseIPv4(peer);
    if (!own || !netmask || !other || *netmask == 0) return false;
    if ((*own & *netmask) != (*other & *netmask)) return false;
    if (isPrivate(peer)) return true;
    return ip == QLatin1String("127.0.0.1") && peer == ip;
}

QList<ShareAddress> ShareAddress::qualifying(const QList<InterfaceEntry> &entries) {
    QList<ShareAddress> result;
    for (const InterfaceEntry &entry : entries) {
        if (!entry.up || entry.loopback || isVirtualInterface(entry.name)) continue;
        if (!entry.ipv4 || entry.ip.isEmpty() || entry.mask.isEmpty()) continue;
        if (!isPrivate(entry.ip)) continue;
        result.append({entry.name, entry.ip, entry.mask});
    }
    return result;
}

QList<ShareAddress> ShareAddress::passedOver(const QList<InterfaceEntry> &entries) {
    QList<ShareAddress> result;
    for (const InterfaceEntry &entry : entries) {
        if (!entry.up || entry.loopback || isVirtualInterface(entry.name)) continue;
        if (!entry.ipv4 || entry.ip.isEmpty() || !parseIPv4(entry.ip) || isPrivate(entry.ip)) continue;
        result.append({entry.name, entry.ip, entry.mask});
    }
    return result;
}

QList<ShareAddress> ShareAddress::ranked(QList<ShareAddress> addresses,
                                         const std::optional<QString> &primaryInterface) {
    auto rank = [&](const ShareAddress &a) {
        if (!isNetworkAdapter(a.interface)) return 2;
        return primaryInterface && a.interface == *primaryInterface ? 0 : 1;
    };
    std::stable_sort(addresses.begin(), addresses.end(), [&](const ShareAddress &a, const ShareAddress &b) {
        const int ra = rank(a);
        const int rb = rank(b);
        if (ra != rb) return ra < rb;
        return naturalCompare(a.id(), b.id()) < 0;
    });
    return addresses;
}

std::optional<QString> ShareAddress::primaryInterface(const QByteArray &routeTable) {
    std::optional<QString> best;
    long bestMetric = 0;
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (fields.size() < 8 || fields[1] != "00000000" || fields[7] != "00000000") continue;
        bool ok = false;
        const long flags = fields[3].toLong(&ok, 16);
        if (!ok || !(flags & 0x1)) continue; // RTF_UP
        const long metric = fields[6].toLong(&ok);
        if (!ok) continue;
        if (!best || metric < bestMetric) {
            best = QString::fromLatin1(fields[0]);
            bestMetric = metric;
        }
    }
    return best;
}

namespace {

QList<ShareAddress::InterfaceEntry> interfaceEntries() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    QList<ShareAddress::InterfaceEntry> entries;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        ShareAddress::InterfaceEntry entry;
        entry.name = QString::fromLocal8Bit(it->ifa_name);
        entry.up = it->ifa_flags & IFF_UP;
        entry.loopback = it->ifa_flags & IFF_LOOPBACK;
        entry.ipv4 = it->ifa_addr && it->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4) {
            entry.ip = numericHost(it->ifa_addr);
            if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) entry.mask = numericHost(it->ifa_netmask);
        }
        entries.append(entry);
    }
    freeifaddrs(list);
    return entries;
}

} // namespace

QList<ShareAddress> ShareAddress::unusable() {
    return passedOver(interfaceEntries());
}

QList<ShareAddress> ShareAddress::available() {
    const QList<InterfaceEntry> entries = interfaceEntries();
    QFile routes(QStringLiteral("/proc/net/route"));
    const QByteArray table = routes.open(QIODevice::ReadOnly) ? routes.read(1 << 20) : QByteArray();
    return ranked(qualifying(entries), primaryInterface(table));
}

} // namespace tessaron
