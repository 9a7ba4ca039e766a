#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

// The error of the whole local share; its description is a sharing text.
class ShareError : public Error, public LocalizedError {
  public:
    enum Case { invalidFile = 1, changedFile, tooLarge, unavailable, invalidRequest, noNetwork, cancelled };

    explicit ShareError(Case which);
    Case which() const noexcept { return which_; }
    std::optional<QString> errorDescription() const override;
    bool operator==(const ShareError &other) const noexcept { return which_ == other.which_; }

  private:
    Case which_;
};

} // namespace tessaron
