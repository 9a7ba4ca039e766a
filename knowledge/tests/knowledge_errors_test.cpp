// Every knowledge error as the user reads it: rendered by L10n::describe, the
// one function the pages call, and compared with the catalogue's sentence.
#include "knowledge/html/html_document.h"
#include "knowledge/markdown/note_markdown_reflow.h"
#include "knowledge/notes/directory.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "knowledge/store/content_draft_error.h"
#include "knowledge/store/workspace_error.h"
#include "localization/l10n.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace tessaron;

namespace {

struct Case {
    const char *name;
    std::function<void()> raise;
    const char *english;
};

QString rendered(const std::function<void()> &raise) {
    try {
        raise();
    } catch (const std::exception &e) {
        return L10n::describe(e);
    }
    return QStringLiteral("<nothing thrown>");
}

} // namespace

TEST(KnowledgeErrors, EveryCaseReadsAsItsCatalogueSentence) {
    ASSERT_EQ(L10n::languageID(), QStringLiteral("en"));
    const Case cases[] = {
        {"vault io EACCES", [] { throw VaultError::fromErrno(EACCES); },
         "Tessaron doesn't have permission to access this item."},
        {"vault io EROFS", [] { throw VaultError::fromErrno(EROFS); }, "The disk or folder is read-only."},
        {"vault io ENOSPC", [] { throw VaultError::fromErrno(ENOSPC); }, "There isn't enough free disk space."},
        {"vault io ENOENT", [] { throw VaultError::fromErrno(ENOENT); }, "The file or folder couldn't be found."},
        {"vault io EEXIST", [] { throw VaultError::fromErrno(EEXIST); }, "An item with this name already exists."},
        {"vault io ENAMETOOLONG", [] { throw VaultError::fromErrno(ENAMETOOLONG); },
         "The file name is too long for the file system."},
        {"vault io EIO", [] { throw VaultError::fromErrno(EIO); },
         "The file couldn't be read or written (system error 5)."},
        {"vault invalidTitle", [] { throw VaultError(VaultError::invalidTitle); },
         "The title can't be empty or contain “/” or “:”."},
        {"vault invalidImage", [] { throw VaultError(VaultError::invalidImage); }, "The image couldn't be read."},
        {"vault unavailable", [] { throw VaultError(VaultError::unavailable); },
         "The knowledge library isn't available."},
        {"vault unsafePath", [] { throw VaultError(VaultError::unsafePath); },
         "This location is outside the knowledge library and can't be used."},
        {"vault conflict", [] { throw VaultError(VaultError::conflict); },
         "The note was changed by another program. Reload it before saving."},
        {"note unavailable", [] { throw NoteDocumentError(NoteDocumentError::unavailable); },
         "The note is no longer available."},
        {"note tooLarge", [] { throw NoteDocumentError(NoteDocumentError::tooLarge); },
         "The note is too large to open."},
        {"note invalidText", [] { throw NoteDocumentError(NoteDocumentError::invalidText); },
         "The note contains text that can't be saved."},
        {"note conflict", [] { throw NoteDocumentError(NoteDocumentError::conflict); },
         "This note was changed elsewhere."},
        {"note outsideLibrary", [] { throw NoteDocumentError(NoteDocumentError::outsideLibrary); },
         "This note is outside the knowledge library."},
        {"workspace invalidSuggestion", [] { throw WorkspaceError(WorkspaceError::invalidSuggestion); },
         "The suggestion is no longer valid."},
        {"workspace missing", [] { throw WorkspaceError(WorkspaceError::missing); },
         "The knowledge folder is missing."},
        {"workspace conflict", [] { throw WorkspaceError(WorkspaceError::conflict, QStringLiteral("stale")); },
         "The knowledge library was changed by another program."},
        {"workspace corrupt", [] { throw WorkspaceError(WorkspaceError::corrupt); },
         "The knowledge library index is damaged and will be rebuilt."},
        {"workspace readOnly", [] { throw WorkspaceError(WorkspaceError::readOnly); },
         "The knowledge folder is read-only."},
        {"workspace invalidText", [] { throw WorkspaceError(WorkspaceError::invalidText); },
         "The text couldn't be saved."},
        {"store file io", [] { throw StoreFileError(StoreFileError::io, ENOSPC); },
         "There isn't enough free disk space."},
        {"store file invalidImage", [] { throw StoreFileError(StoreFileError::invalidImage); },
         "The image couldn't be read."},
        {"store file unavailable", [] { throw StoreFileError(StoreFileError::unavailable); },
         "The knowledge library isn't available."},
        {"store file unsafePath", [] { throw StoreFileError(StoreFileError::unsafePath); },
         "This location is outside the knowledge library and can't be used."},
        {"store file conflict", [] { throw StoreFileError(StoreFileError::conflict); },
         "A file in the knowledge library is missing, is a link or is too large, so it wasn't used."},
        {"draft invalid", [] { throw ContentDraftError(ContentDraftError::invalid); },
         "The draft is over one of its limits and wasn't saved."},
        {"draft conflict", [] { throw ContentDraftError(ContentDraftError::conflict); },
         "The draft was changed elsewhere."},
        {"draft corrupt", [] { throw ContentDraftError(ContentDraftError::corrupt); }, "The draft file is damaged."},
        {"import unsupported", [] { throw NoteImportError(NoteImportError::unsupported); },
         "This file type isn't supported."},
        {"import unreadable", [] { throw NoteImportError(NoteImportError::unreadable); }, "The file couldn't be read."},
        {"import locked", [] { throw NoteImportError(NoteImportError::locked); }, "The PDF is password-protected."},
        {"html", [] { throw HtmlError(QStringLiteral("the HTML could not be parsed")); }, "The file couldn't be read."},
        {"reflow changedContent",
         [] { throw NoteMarkdownReflow::Failure(NoteMarkdownReflow::Failure::changedContent); },
         "The result changed the content, so it wasn't applied."},
        {"cancelled", [] { throw OperationCancelled(); }, "The operation was cancelled."},
    };
    for (const Case &c : cases) EXPECT_EQ(rendered(c.raise), QString::fromUtf8(c.english)) << c.name;
}

// A real failing call, not a constructed error: a name longer than the file
// system allows is refused in words.
TEST(KnowledgeErrors, OverlongFileNameFromTheSystemReadsInWords) {
    QTemporaryDir temp;
    const Directory folder(temp.path());
    const QString name = QString(300, QLatin1Char('n')) + QStringLiteral(".md");
    EXPECT_EQ(rendered([&] { folder.writeNew("text", name); }),
              QStringLiteral("The file name is too long for the file system."));
}
