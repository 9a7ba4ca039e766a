#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

// A picture placed in a studio draft; the body refers to it as
// "tovik-asset:<id>".
struct ContentAttachment {
    enum class Kind { image, sticker };

    static constexpr qsizetype maxTitleLength = 80;

    QUuid id;
    QString title;
    Kind kind = Kind::image;
    QByteArray png;
    std::optional<QString> blobHash;
    std::optional<QUuid> sourceID;

    // A fresh id, the title cut to its first 80 characters, no blob or source.
    static ContentAttachment make(const QString &title, Kind kind, const QByteArray &png);
    // At most 2,000,000 bytes of PNG (signature checked) and a title of at
    // most 80 characters (grapheme clusters).
    bool valid() const;
    bool operator==(const ContentAttachment &) const = default;
};

// One piece of material a draft was written from.
struct ContentSource {
    QUuid id; // the knowledge item it came from
    QString title;
    QString text;
    QString origin;
    QString fingerprint;
    std::optional<QList<QUuid>> imageIDs;
    std::optional<bool> textTruncated;
    bool operator==(const ContentSource &) const = default;
};

// The part of a studio draft that the knowledge side reads and writes.
struct ContentDraft {
    QUuid id;
    QString title;
    QString body; // Markdown
    QList<ContentSource> sources;
    std::optional<QList<ContentAttachment>> attachments;
    bool operator==(const ContentDraft &) const = default;
};

namespace ContentExport {

// "# title", a blank line and the body, each "tovik-asset:" reference to a
// valid attachment pointing at `imagePaths[id]` (a PNG data address when the
// map has none), then the sources when asked for. Never fails.
QString markdown(const ContentDraft &draft, bool includeSources, const QHash<QUuid, QString> &imagePaths = {});

} // namespace ContentExport

} // namespace tessaron
