#pragma once

#include <QDateTime>
#include <QString>

namespace tessaron {

enum class ByteCountStyle { file, memory, decimal, binary };
enum class DateStyle { none, shortStyle, medium, longStyle, full };

// A complete date format: an ICU skeleton (e.g. "yMMMdjmm") with an optional
// time zone id (empty: the current one). The locale it was made for is ignored.
struct DateFormatStyle {
    QString skeleton;
    QString timeZone;
    QString locale;
};

// Locales are ICU locale identifiers ("en_DE", "zh_Hans_US@calendar=gregorian").
namespace PresentationFormatting {
// The regional locale's components with the language and script of the tag.
QString locale(const QString &languageID, const QString &regionalLocale);
// The user's current regional locale (LC_ALL, LC_TIME, LANG), read at each call.
QString currentRegionalLocale();
QString bytes(qint64 count, ByteCountStyle style, const QString &languageID);
QString date(const QDateTime &date, DateStyle dateStyle, DateStyle timeStyle, const QString &languageID);
QString date(const QDateTime &date, const DateFormatStyle &style, const QString &languageID);
} // namespace PresentationFormatting

namespace L10n {
QString locale();
QString bytes(qint64 count, ByteCountStyle style = ByteCountStyle::file);
// Date.interfaceFormatted(date:time:) and Date.interfaceFormatted(_:)
QString interfaceFormatted(const QDateTime &date, DateStyle dateStyle, DateStyle timeStyle);
QString interfaceFormatted(const QDateTime &date, const DateFormatStyle &style);
} // namespace L10n

} // namespace tessaron
