#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron::ImportedImageReferences {

// One image of a Markdown text as the CommonMark parser sees it, or a
// "![[…]]" embed. The range counts UTF-16 units of the whole text.
struct Reference {
    qsizetype location = 0;
    qsizetype length = 0;
    QString path;
    QString caption;
    std::optional<QString> title;

    // The reference written anew as a standard inline image.
    QString replacingPath(const QString &newPath) const;
};

// By location; images inside a leading front matter block are left out.
QList<Reference> matches(const QString &markdown);
// Distinct link destinations that are neither anchors, "//" nor URLs with a
// scheme, in code-point order.
QStringList localLinks(const QString &markdown);
// Rewrites every reference whose path is a key of `paths`.
QString replacing(const QString &markdown, const QHash<QString, QString> &paths);

} // namespace tessaron::ImportedImageReferences
