#pragma once

#include "localization/interface_language.h"
#include "localization/localized_text.h"

#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace tessaron {

enum class SharingUIKey : std::uint16_t;

// One Accept-Language item: tag as sent, quality in (0, 1], position.
struct AcceptLanguageEntry {
    QString tag;
    double quality = 1;
    int index = 0;
};
std::optional<AcceptLanguageEntry> acceptLanguageEntry(const QString &item, int index);

// The page language of one share response: the language cookie, else the
// language the share was started with, else the browser's Accept-Language.
class ShareLanguage {
  public:
    ShareLanguage(const std::map<std::string, std::string> &headers, const std::optional<QString> &preferredLanguage);
    ShareLanguage(const std::map<std::string, std::string> &headers, const std::optional<QString> &preferredLanguage,
                  const LanguageRegistry &registry);

    const InterfaceLanguage &language() const { return strings_.language(); }
    QString text(SharingUIKey key, const QStringList &arguments = {}) const;
    // A count key's text: its singular form for exactly one.
    QString count(SharingUIKey key, qint64 n) const;

    static inline const QString cookieName = QStringLiteral("tessaron_lang");

  private:
    LocalizedText strings_;
};

} // namespace tessaron
