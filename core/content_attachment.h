#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

// A picture placed in a text: a studio draft, a note written from one, or a
// question about pictures. The text refers to it as "tovik-asset:<id>".
struct ContentAttachment {
    enum class Kind { image, sticker };

    static constexpr qsizetype maxTitleLength = 80;
    static constexpr qint64 maxPNGBytes = 2'000'000;

    QUuid id;
    QString title;
    Kind kind = Kind::image;
    QByteArray png;
    std::optional<QString> blobHash;
    std::optional<QUuid> sourceID;

    // A fresh id, the title cut to its first 80 characters, no blob or source.
    static ContentAttachment make(const QString &title, Kind kind, const QByteArray &png);
    // A PNG (signature checked) of at most 2,000,000 bytes with a title of at
    // most 80 characters (grapheme clusters).
    static bool acceptable(const QString &title, const QByteArray &png);
    bool valid() const { return acceptable(title, png); }
    // The Markdown token that places the attachment in a text.
    QString token() const;
    bool operator==(const ContentAttachment &) const = default;
};

} // namespace tessaron
