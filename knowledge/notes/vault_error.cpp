#include "knowledge/notes/vault_error.h"

#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/failure_sentence.h"
#include "knowledge/notes/note_file_store.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <cerrno>

namespace tessaron {

namespace {

const char *vaultCaseName(VaultError::Case c) {
    switch (c) {
    case VaultError::io:
        return "io";
    case VaultError::invalidTitle:
        return "invalidTitle";
    case VaultError::invalidImage:
        return "invalidImage";
    case VaultError::unavailable:
        return "unavailable";
    case VaultError::unsafePath:
        return "unsafePath";
    case VaultError::conflict:
        return "conflict";
    }
    return "unknown";
}

const char *noteCaseName(NoteDocumentError::Case c) {
    switch (c) {
    case NoteDocumentError::unavailable:
        return "unavailable";
    case NoteDocumentError::tooLarge:
        return "tooLarge";
    case NoteDocumentError::invalidText:
        return "invalidText";
    case NoteDocumentError::conflict:
        return "conflict";
    case NoteDocumentError::outsideLibrary:
        return "outsideLibrary";
    }
    return "unknown";
}

} // namespace

VaultError::VaultError(Case c, int errorNumber)
    : Error(QStringLiteral("vault"), c,
            c == io ? QStringLiteral("io %1").arg(errorNumber) : QString::fromLatin1(vaultCaseName(c))),
      errorNumber_(c == io || c == unavailable ? errorNumber : 0) {}

QString describeFileErrorNumber(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return L10n::feedback(FeedbackUIKey::system_permission);
    case EROFS:
        // A library on a read-only disk can be read: "no permission" would be untrue.
        return L10n::feedback(FeedbackUIKey::system_readOnly);
    case ENOENT:
        return L10n::feedback(FeedbackUIKey::system_missing);
    case ENOSPC:
    case EDQUOT:
        return L10n::feedback(FeedbackUIKey::system_diskFull);
    case EEXIST:
        return L10n::feedback(FeedbackUIKey::system_exists);
    case ENAMETOOLONG:
        return L10n::knowledge(KnowledgeUIKey::error_nameTooLong);
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case EHOSTDOWN:
    case ESTALE:
        // A network share or FUSE folder whose server went away, a removed disk.
        return L10n::knowledge(KnowledgeUIKey::error_disconnected);
    default:
        return L10n::knowledge(KnowledgeUIKey::error_io, {QString::number(errorNumber)});
    }
}

std::optional<QString> OperationCancelled::errorDescription() const {
    return L10n::feedback(FeedbackUIKey::system_cancelled);
}

std::optional<QString> VaultError::errorDescription() const {
    switch (errorCase()) {
    case io:
        return describeFileErrorNumber(errorNumber_);
    case invalidTitle:
        return L10n::knowledge(KnowledgeUIKey::error_invalidTitle);
    case invalidImage:
        return L10n::knowledge(KnowledgeUIKey::error_invalidImage);
    case unavailable:
        if (errorNumber_ == 0) return L10n::knowledge(KnowledgeUIKey::error_unavailable);
        // The knowledge folder itself replaced by a link or a file.
        if (errorNumber_ == ELOOP || errorNumber_ == ENOTDIR)
            return LocalizedFailure::joined(L10n::knowledge(KnowledgeUIKey::error_unavailable),
                                            L10n::knowledge(errorNumber_ == ELOOP ? KnowledgeUIKey::error_isLink
                                                                                  : KnowledgeUIKey::error_notFolder));
        return LocalizedFailure::joined(L10n::knowledge(KnowledgeUIKey::error_unavailable),
                                        describeFileErrorNumber(errorNumber_));
    case unsafePath:
        return L10n::knowledge(KnowledgeUIKey::error_unsafePath);
    case conflict:
        return L10n::knowledge(KnowledgeUIKey::error_conflict);
    }
    return std::nullopt;
}

NoteDocumentError::NoteDocumentError(Case c) : Error(QStringLiteral("note"), c, QString::fromLatin1(noteCaseName(c))) {}

std::optional<QString> NoteDocumentError::errorDescription() const {
    switch (errorCase()) {
    case unavailable:
        return L10n::knowledge(KnowledgeUIKey::note_unavailable);
    case tooLarge:
        // The limit every note file is held to, as the reader sees it ("2 MB").
        return L10n::knowledge(KnowledgeUIKey::note_tooLarge, {L10n::bytes(NoteFileStore::markdownLimit)});
    case invalidText:
        return L10n::knowledge(KnowledgeUIKey::note_invalidText);
    case conflict:
        return L10n::knowledge(KnowledgeUIKey::note_conflict);
    case outsideLibrary:
        return L10n::knowledge(KnowledgeUIKey::note_outsideLibrary);
    }
    return std::nullopt;
}

} // namespace tessaron
