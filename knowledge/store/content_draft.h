#pragma once

#include "core/content_attachment.h"
#include "appearance/note_typography_cases.h"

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

// The note templates a studio draft is written in (raw value = case name).
enum class NoteTemplate {
    xiaohongshu,
    wechat,
    feishu,
    xArticle,
    knowledgeCard,
    cornell,
    meeting,
    sop,
    decision,
    weekly
};

// Where a draft was last published as a note: the knowledge folder, the note
// file and the SHA-256 of the note's bytes as last written or confirmed.
struct ContentPublication {
    QString rootPath;
    QString notePath;
    QString fingerprint;
    bool operator==(const ContentPublication &) const = default;
};

// One version of a studio draft. The knowledge side reads only the text,
// sources and pictures; the studio keeps the rest. Dates are seconds since
// 2001-01-01 UTC, kept as stored so a file reads back to the same value.
struct ContentDraft {
    QUuid id;
    double createdAt = 0;
    double updatedAt = 0;
    qint64 revision = 0;
    NoteTemplate noteTemplate = NoteTemplate::knowledgeCard;
    QList<ContentSource> sources;
    QString title;
    QString body; // Markdown
    std::optional<QString> generatedBy;
    std::optional<QUuid> workID;
    std::optional<QUuid> parentDraftID;
    std::optional<QList<ContentAttachment>> attachments;
    std::optional<NoteTypeface> typeface;
    std::optional<double> fontSize;
    std::optional<NoteInk> textInk;
    std::optional<ContentPublication> publication;
    std::optional<QString> writingBrief;

    // Field by field; a font size that is not a number equals only itself
    // being absent-equal (compared by bits), so a stored copy equals its source.
    bool operator==(const ContentDraft &other) const;

    QUuid resolvedWorkID() const { return workID.value_or(id); }
    NoteInk resolvedInk() const { return textInk.value_or(NoteInk::automatic); }
    NoteTypeface resolvedTypeface() const { return typeface.value_or(NoteTypeface::song); }
    double resolvedFontSize() const;
    QList<ContentAttachment> media() const { return attachments.value_or(QList<ContentAttachment>{}); }
};

namespace ContentExport {

// "# title", a blank line and the body, each "tovik-asset:" reference to a
// valid attachment pointing at `imagePaths[id]` (a PNG data address when the
// map has none), then the sources when asked for. Never fails.
QString markdown(const ContentDraft &draft, bool includeSources, const QHash<QUuid, QString> &imagePaths = {});
// The sources heading text followed by one "- title — origin" line per
// source; empty when not asked for.
QString sourcesSection(const ContentDraft &draft, bool includeSources);

} // namespace ContentExport

} // namespace tessaron
