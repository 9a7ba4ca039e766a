#include "import/local_document_converter.h"

#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

LocalDocumentConverter::Failure::Failure(Case c)
    : Error(QStringLiteral("converter"), c,
            c == unavailable ? QStringLiteral("unavailable")
                             : (c == timeout ? QStringLiteral("timeout") : QStringLiteral("failed"))) {}

QString LocalDocumentConverter::Failure::errorDescription() const {
    switch (errorCase()) {
    case unavailable:
        return L10n::knowledge(KnowledgeUIKey::import_engineMissing);
    case timeout:
        return L10n::knowledge(KnowledgeUIKey::import_timeout);
    case failed:
        break;
    }
    return L10n::knowledge(KnowledgeUIKey::import_conversionFailed);
}

} // namespace tessaron
