#pragma once

// The studio's part in saving a selected passage. The studio comes later in
// the build: the application builds this table and the selection assistant
// and its capture models are made with it.

#include "knowledge_pages/browser/knowledge_library_catalog.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>

namespace tessaron {

struct SelectionStudioHooks {
    // Every stored studio draft version.
    std::function<QFuture<QList<LibraryDraftVersion>>()> listDrafts;
    // Saves a new work of the knowledge-card template with that title and
    // body, and returns it as stored.
    std::function<QFuture<LibraryDraftVersion>(const QString &title, const QString &body)> saveNewWork;
    // Appends the Markdown to the work's newest version after a separator;
    // refuses with SelectionCaptureError while the studio edits it and with
    // ContentDraftError::conflict when the stored newest version is another.
    std::function<QFuture<LibraryDraftVersion>(const QString &markdown, const LibraryDraftVersion &latest)> append;
    std::function<void()> reload;
    // Opens a saved work in the studio page.
    std::function<void(const LibraryDraftVersion &version)> openWork;
};

} // namespace tessaron
