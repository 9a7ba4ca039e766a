#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessaron {

// One image reference in a note's Markdown: "![caption|width](path)" or the
// embed "![[path|width]]". Ranges are UTF-16 offsets into the whole text.
struct NoteImageReference {
    QString token;
    QString path;
    qsizetype location = 0;
    qsizetype length = 0;
    QString caption;
    std::optional<double> width; // only within 48...1600

    bool operator==(const NoteImageReference &) const = default;

    // A "tovik-asset:<UUID>" path names an image held by the studio.
    std::optional<QUuid> assetID() const;
    QString baseToken() const { return QStringLiteral("![配图](") + path + u')'; }

    // Every reference outside code fences and inline code, in text order.
    static QList<NoteImageReference> matches(const QString &text);
    // Replaces each reference for which `transform` gives a text.
    static QString replacing(const QString &text,
                             const std::function<std::optional<QString>(const NoteImageReference &)> &transform);
    // The canonical token; a caption is escaped so it scans back unchanged.
    static QString markdown(const QString &caption, std::optional<double> width, const QString &path);

    // Absent arguments keep the current caption or width.
    QString updating(const std::optional<QString> &caption, const std::optional<std::optional<double>> &width) const;
    QString replacingPath(const QString &newPath) const;

    static bool isDefaultCaption(const QString &caption);
};

namespace NoteImagePaths {
// Distinct local image targets as written, in order of first appearance.
QStringList local(const QString &text);
} // namespace NoteImagePaths

namespace markdown {
// Strict percent decoding: a "%" not followed by two hex digits, or bytes
// that are not UTF-8, fail.
std::optional<QString> percentDecoded(const QString &text);
} // namespace markdown

} // namespace tessaron
