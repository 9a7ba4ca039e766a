#pragma once

#include "localization/interface_language.h"
#include "localization/localized_text_key.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tessaron {

// A string table stored as a stored text of a key, or marked as missing.
inline constexpr const char *kMissingTextMarker = "__TESSARON_MISSING__";

// The localization resource bundle folder "Tessaron_LocalizationCore.bundle":
// first in the application's resource folder, else beside the executable,
// else in the build output. Fatal when none exists.
QString localizationBundle();
// The bundle in the application's resource folder only (empty when absent).
QString packagedLocalizationBundle(const QString &resourcesDirectory);

// The texts of one language, with "en" as fallback. Copyable, immutable,
// usable from any thread.
class LocalizedText {
  public:
    // Opens the language's folder and the "en" folder of the bundle; throws
    // LocalizationError::missingResource("<id>") when either is absent.
    explicit LocalizedText(const InterfaceLanguage &language);
    LocalizedText(const InterfaceLanguage &language, const QString &bundlePath);

    const InterfaceLanguage &language() const { return language_; }
    const QString &folder() const { return folder_; }

    // Strict lookup in the language's own folder; throws LocalizationError::missingKey.
    QString require(const QString &rawKey, const QString &table) const;

    // Lookup with fallback: the language, then "en", then the raw key. Unformatted.
    QString text(const QString &rawKey, const QString &table) const;
    template <typename Key> QString text(Key key) const { return text(rawValue(key), tessaron::table<Key>()); }

    // Reads the language's tables now (on a worker, say), so that the first
    // lookups in them find them read.
    void prefetch(const QStringList &tables) const;

    // The two dedicated formatted texts.
    QString selectionSize(qint64 width, qint64 height) const;
    QString selectedImages(qint64 count) const;

    // Opens the folder of an id inside the bundle (letter case ignored, first
    // entry in listing order wins); empty when there is none.
    static QString languageBundle(const QString &id, const QString &bundlePath);

  private:
    QString lookup(const QString &folder, const QString &rawKey, const QString &table,
                   const QString &defaultValue) const;
    InterfaceLanguage language_;
    QString folder_;
    QString fallback_;
};

// Fills a stored text with arguments: "%@" takes the next argument, "%n$@"
// the n-th, "%%" is a percent sign. Every other percent sequence is left as
// written: stored texts never reach printf-style C formatting.
QString formatLocalized(const QString &format, const QStringList &arguments);

} // namespace tessaron
