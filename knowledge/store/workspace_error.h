#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

// Failures of the workspace records and store. The description is the text
// of the "knowledge.workspace." key of the case.
class WorkspaceError : public Error, public LocalizedError {
  public:
    enum Case { invalidSuggestion = 1, missing, conflict, corrupt, readOnly, invalidText };
    explicit WorkspaceError(Case c, const QString &detail = {});
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

// Failures of file access below a store folder: the folder cannot be opened
// (`unavailable`), a level is a link or not a folder (`unsafePath`), a file is
// missing, a link, not regular or too large (`conflict`), an image is refused
// (`invalidImage`), or a system call failed (`io`, with `errorNumber`).
class StoreFileError : public Error, public LocalizedError {
  public:
    enum Case { io = 1, invalidImage, unavailable, unsafePath, conflict };
    StoreFileError(Case c, int errorNumber = 0, const QString &detail = {});
    Case errorCase() const { return static_cast<Case>(code()); }
    int errorNumber() const { return errorNumber_; }
    std::optional<QString> errorDescription() const override;

  private:
    int errorNumber_;
};

} // namespace tessaron
