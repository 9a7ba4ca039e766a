#pragma once

// A new draft's material brought up to date: each picked source refreshed
// from its knowledge item, and the item's pictures (those its note
// references, else the captured ones) made into attachments linked to their
// source. The whole gathering succeeds or fails; nothing partial comes back.

#include "knowledge/store/content_draft.h"

#include <QByteArray>
#include <QFuture>
#include <QList>

namespace tessaron {

class KnowledgeWorkspaceModel;
struct KnowledgeDraft;

struct StudioMaterial {
    QList<ContentSource> sources;
    QList<ContentAttachment> attachments;
};

namespace StudioMaterialLimits {
constexpr int attachments = 16;
constexpr qint64 pngBytes = 64'000'000;
constexpr int noteImages = 16;
} // namespace StudioMaterialLimits

// Called on the main thread, which reads the snapshot and the folder; the
// reading and conversion run off it, one picture at a time.
QFuture<StudioMaterial> loadStudioMaterial(const QList<ContentSource> &sources, KnowledgeWorkspaceModel &workspace);

// The local pictures a note references, in order; throws on a note changed
// since the item recorded it, on more than 16 pictures, or on a failed read.
QList<QByteArray> readNoteImages(const QString &root, const QString &notePath, const KnowledgeDraft &draft);

} // namespace tessaron
