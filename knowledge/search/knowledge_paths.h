#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {

// Where capture notes live in the knowledge folder: namespace, "收件箱",
// capture folder, "笔记.md". New notes go under "Tessaron"; notes under the
// legacy "Ravoth" are still found.
namespace KnowledgePaths {

inline const QString namespaceName = QStringLiteral("Tessaron");
inline const QStringList readableNamespaces = {QStringLiteral("Tessaron"), QStringLiteral("Ravoth")};

QString noteURL(const QString &knowledgeFolder, const QString &namespaceName, const QString &folder);

// The note of a capture folder when a non-empty regular note file exists
// under a readable namespace; nothing when no namespace has the folder.
// Never follows a symbolic link. Throws StoreFileError: unsafePath for a
// folder name of another form or a level that is a link or no folder,
// unavailable when the knowledge folder cannot be opened, io for a failed
// status, conflict for a missing, linked or empty note file.
std::optional<QString> existingNote(const QString &knowledgeFolder, const QString &folder);

} // namespace KnowledgePaths

} // namespace tessaron
