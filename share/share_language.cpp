#include "share/share_language.h"

#include "localization/count_text.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"

#include <algorithm>

namespace tessaron {
namespace {

QString headerValue(const std::map<std::string, std::string> &headers, const char *name) {
    auto it = headers.find(name);
    return it == headers.end() ? QString() : QString::fromStdString(it->second);
}

InterfaceLanguage choose(const std::map<std::string, std::string> &headers, const std::optional<QString> &preferred,
                         const LanguageRegistry &registry) {
    const QList<InterfaceLanguage> released = registry.available(LanguageAvailability::released);
    std::optional<QString> cookieLanguage;
    const QString cookie = headerValue(headers, "cookie");
    const QString prefix = ShareLanguage::cookieName + QLatin1Char('=');
    for (const QString &raw : cookie.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString piece = raw.trimmed();
        if (!piece.startsWith(prefix)) continue;
        const QString id = piece.mid(prefix.size());
        for (const InterfaceLanguage &language : released) {
            if (language.id == id) cookieLanguage = id;
        }
        break; // only the first language piece counts
    }

    std::vector<AcceptLanguageEntry> entries;
    const QStringList items = headerValue(headers, "accept-language").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < items.size(); ++i) {
        if (auto entry = acceptLanguageEntry(items[i], i)) entries.push_back(*entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AcceptLanguageEntry &a, const AcceptLanguageEntry &b) { return a.quality > b.quality; });
    QStringList tags;
    for (const AcceptLanguageEntry &entry : entries) tags.append(entry.tag);
    return registry.resolve(cookieLanguage ? cookieLanguage : preferred, tags, LanguageAvailability::released);
}

} // namespace

std::optional<AcceptLanguageEntry> acceptLanguageEntry(const QString &item, int index) {
    QStringList pieces;
    for (const QString &piece : item.split(QLatin1Char(';'), Qt::SkipEmptyParts)) pieces.append(piece.trimmed());
    if (pieces.isEmpty() || pieces.front().isEmpty()) return std::nullopt;
    AcceptLanguageEntry entry{pieces.front(), 1.0, index};
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        if (!pieces[i].startsWith(QLatin1String("q="))) continue;
        bool ok = false;
        const double quality = pieces[i].mid(2).toDouble(&ok);
        if (!ok || !(quality > 0 && quality <= 1)) return std::nullopt;
        entry.quality = quality;
        break;
    }
    return entry;
}

ShareLanguage::ShareLanguage(const std::map<std::string, std::string> &headers,
                             const std::optional<QString> &preferredLanguage)
    : ShareLanguage(headers, preferredLanguage, L10n::registry()) {}

ShareLanguage::ShareLanguage(const std::map<std::string, std::string> &headers,
                             const std::optional<QString> &preferredLanguage, const LanguageRegistry &registry)
    : strings_(choose(headers, preferredLanguage, registry)) {}

QString ShareLanguage::text(SharingUIKey key, const QStringList &arguments) const {
    return formatLocalized(strings_.text(key), arguments);
}

QString ShareLanguage::count(SharingUIKey key, qint64 n) const {
    return CountText::format(strings_, rawValue(key), table<SharingUIKey>(), n);
}

} // namespace tessaron
