#pragma once

// The one error of reading a web page for a card: address checks, the local
// proxy, the direct fetch. Cancellation and conversion failures keep their
// own types.

#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

class CaptureCardWebError : public Error, public LocalizedError {
  public:
    enum Kind {
        http = 1,
        invalidURL,
        unsupported,
        tooLarge,
        unreadable,
        authentication,
        timeout,
        network,
        redirects,
        privateAddress // a host on a private or local network, which web cards never read
    };
    explicit CaptureCardWebError(Kind kind, int status = 0);
    Kind kind() const { return Kind(code()); }
    // The HTTP status of `http`; 0 otherwise.
    int status() const { return status_; }
    std::optional<QString> errorDescription() const override;
    bool operator==(const CaptureCardWebError &other) const {
        return kind() == other.kind() && status_ == other.status_;
    }

  private:
    int status_;
};

} // namespace tessaron
