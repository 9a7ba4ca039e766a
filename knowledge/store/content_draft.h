#pragma once

#include "core/content_attachment.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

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
