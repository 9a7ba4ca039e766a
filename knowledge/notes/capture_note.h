#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

// One screenshot or text capture as a note: its identity, folder and the
// whole note text with front matter.
struct CaptureNote {
    std::optional<QByteArray> png;
    QList<QByteArray> additionalImages; // "截图-2.png" onwards
    QDateTime capturedAt;
    QString title;
    QString text;
    QString source;
    std::optional<QUuid> assetID;
    QString intent;
    QString project;
    QString summary;
    bool authoredMarkdown = false;

    // The asset's upper-case UUID, else the SHA-256 of the image or text.
    QString id() const;
    QString relativeDirectory() const;
    QString relativeNotePath() const { return relativeDirectory() + QStringLiteral("/笔记.md"); }
    // Checks the title and images (VaultError::invalidTitle, invalidImage)
    // and writes the note with labels in the interface language.
    QString markdown() const;
};

} // namespace tessaron
