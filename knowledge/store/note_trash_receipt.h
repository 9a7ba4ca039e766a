#pragma once

#include "core/exact_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tessaron {

// One file beside a trashed note that the note referenced.
struct NoteTrashAttachment {
    QString name;
    QString fingerprint;
    bool operator==(const NoteTrashAttachment &) const = default;
};

// How a note file was moved aside to ".tovik-deleted-<entry id>" in its own
// folder, so it can be checked, restored or purged later. Paths are local
// absolute paths, stored as file URL strings.
struct NoteTrashReceipt {
    QString root;
    QString original;
    QString hiddenName;
    QString fingerprint;
    std::optional<QList<NoteTrashAttachment>> attachments;

    bool operator==(const NoteTrashReceipt &) const = default;

    core::ExactJson toJson() const;
    // Every key but "attachments" is required (JsonError otherwise).
    static NoteTrashReceipt fromJson(const QJsonObject &object);
};

} // namespace tessaron
