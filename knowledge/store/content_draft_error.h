#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

// Failures of content drafts and their stored images: a draft or image
// that may not be stored (`invalid`), a file changed by someone else
// (`conflict`), stored data that does not read back (`corrupt`). Defined
// here, below the studio, because the knowledge stores raise it too.
class ContentDraftError : public Error, public LocalizedError {
  public:
    enum Case { invalid = 1, conflict, corrupt };
    explicit ContentDraftError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

} // namespace tessaron
