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
} // namespace CountText

namespace L10n {
QString countText(const QString &rawKey, const QString &table, qint64 count, const QStringList &arguments = {});
// The count key's text in the launch language, e.g. L10n::count(ImageUIKey::library_imageCount, n).
template <typename Key> QString count(Key key, qint64 n, const QStringList &arguments = {}) {
    return countText(rawValue(key), table<Key>(), n, arguments);
}
} // namespace L10n

} // namespace tessaron
