#pragma once

// Writing a Mermaid diagram from a description with AI: the request the
// diagram sheet sends, and the checks that turn the answer into one diagram.

#include "core/error.h"
#include "localization/localized_failure.h"
#include "knowledge/ui/blocks/diagram_composer.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessaron {

class DiagramDraftError : public Error, public LocalizedError {
  public:
    enum Case { response = 1, input };
    explicit DiagramDraftError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

namespace DiagramGeneration {

// Requirements longer than this many characters are refused.
inline constexpr int requirementLimit = 8000;

// The diagram type as sent to the AI; the same in every language.
QString rawValue(MermaidTemplate kind);
// The instructions, ending in the interface language.
QString systemPrompt(const QString &languageID);
// The request: the trimmed requirement, the type (or "choose one") and, when
// refining, the current source exactly as it stands. Compact JSON.
QByteArray payload(const QString &requirement, std::optional<MermaidTemplate> kind, bool refine, const QString &source);
// The one diagram of an answer: a single mermaid block, or a bare diagram of a
// known kind. Throws DiagramDraftError::response, or MermaidError when the
// renderer would refuse it.
QString extractSource(const QString &reply);
// Whether the source's first meaningful line names a known diagram kind.
bool hasKnownKind(const QString &source);
// Throws DiagramDraftError::input for an empty or too long requirement.
QString checkedRequirement(const QString &requirement);

} // namespace DiagramGeneration

} // namespace tessaron
