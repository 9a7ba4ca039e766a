#pragma once

#include <QList>
#include <QString>

namespace tessaron {

// One file of a store folder whose reading failed, with a user-facing reason.
struct KnowledgeStorageIssue {
    QString path;
    QString reason;
    const QString &id() const { return path; }
    bool operator==(const KnowledgeStorageIssue &) const = default;
};

// What a store's scan read, with one issue per file it could not read.
template <typename T> struct KnowledgeStorageListing {
    QList<T> values;
    QList<KnowledgeStorageIssue> issues;
};

} // namespace tessaron
