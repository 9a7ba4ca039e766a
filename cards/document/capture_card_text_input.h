#pragma once

// A card made from text: a library note, a selection from another
// application or the first-run practice text, turned into a new knowledge
// card ready for the AI summary.

#include "cards/document/capture_card_document.h"
#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

struct CaptureCardTextInput {
    QString text;
    QString title;
    QString source;
    CaptureCardInputKind kind = CaptureCardInputKind::selection;
    bool markdown = false;
    std::optional<QString> sourceURL;

    class InputError : public Error, public LocalizedError {
      public:
        enum Kind { empty = 1, tooLong };
        explicit InputError(Kind kind);
        Kind kind() const { return Kind(code()); }
        std::optional<QString> errorDescription() const override;
    };
};

// Throws CaptureCardTextInput::InputError or CaptureCardError::invalid.
CaptureCardDocument captureCardDocument(const CaptureCardTextInput &input);

} // namespace tessaron
