#pragma once

#include "core/error.h"

namespace tessaron {

// The application's client of the document converter program.
class LocalDocumentConverter {
  public:
    // Failures of running a converting child: missing program, deadline
    // passed, or a run that gave no usable result.
    class Failure : public Error {
      public:
        enum Case { unavailable = 1, timeout, failed };
        explicit Failure(Case c);
        Case errorCase() const { return static_cast<Case>(code()); }
        QString errorDescription() const;
    };
};

} // namespace tessaron
