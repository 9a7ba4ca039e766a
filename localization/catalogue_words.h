#pragma once

// What every shipped text must not contain: words of another desktop (a Linux
// user reads Trash, panel, Ctrl, the Privacy tab) and, in Chinese sentences,
// half-width punctuation where the language uses full-width marks.

#include <QList>
#include <QString>

namespace tessaron {

struct CatalogueWordFault {
    QString language; // "en" or "zh-Hans"
    QString key;
    QString text;
    QString rule; // what to say instead
};

namespace CatalogueWords {
// The faults of one text of the given language ("en" or "zh-Hans").
QList<CatalogueWordFault> check(const QString &language, const QString &key, const QString &text);
// The faults of every table of a bundle folder (holding en/ and zh-Hans/).
QList<CatalogueWordFault> checkBundle(const QString &bundleFolder);
} // namespace CatalogueWords

} // namespace tessaron
