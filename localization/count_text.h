#pragma once

#include "localization/localized_text_key.h"

#include <QString>
#include <QStringList>

namespace tessaron {

class LocalizedText;

// Texts with a count. A count key "x.y" may have a singular form "x.y.one"
// beside it in the same table; exactly one takes that form, every other count
// the key's own text. Both are looked up in the language first, so a language
// whose plural never differs simply repeats the text.
namespace CountText {
// `arguments` fills the text; when empty, the count alone is its argument.
QString format(const LocalizedText &strings, const QString &rawKey, const QString &table, qint64 count,
               const QStringList &arguments = {});
// A count as the language writes it: "1,890,026".
QString groupedNumber(const LocalizedText &strings, qint64 count);
// The length of a text as a count of the language's own unit: characters
// (user-perceived) in English, 字 in Chinese (a Chinese character or a Latin
// word each).
qint64 textLength(const QString &languageID, const QString &text);
} // namespace CountText

namespace L10n {
// CountText::textLength in the launch language.
qint64 textLength(const QString &text);
QString countText(const QString &rawKey, const QString &table, qint64 count, const QStringList &arguments = {});
// The count key's text in the launch language, e.g. L10n::count(ImageUIKey::library_imageCount, n).
template <typename Key> QString count(Key key, qint64 n, const QStringList &arguments = {}) {
    return countText(rawValue(key), table<Key>(), n, arguments);
}
} // namespace L10n

} // namespace tessaron
