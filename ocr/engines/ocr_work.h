#pragma once

#include "core/error.h"

#include <QString>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaron {

// The error every OCR step throws when its work was cancelled. Callers never
// show it as a failure.
class CancellationError : public Error {
  public:
    CancellationError() : Error(QStringLiteral("cancelled"), 0, QStringLiteral("cancelled")) {}
};

// A cancellation flag shared by one piece of work and everything it starts.
// Work polls it; a source may be linked to outside flags (a QPromise, a parent
// source) that are polled too.
class CancellationSource {
  public:
    CancellationSource() = default;
    explicit CancellationSource(std::shared_ptr<CancellationSource> parent) : parent_(std::move(parent)) {}

    void cancel();
    bool isCancelled() const;
    void addCheck(std::function<bool()> check);

  private:
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<CancellationSource> parent_;
    mutable std::mutex mutex_;
    std::vector<std::function<bool()>> checks_;
};

struct OCRProgress {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    bool tableVerification = false;

    bool operator==(const OCRProgress &) const = default;
    // The percentage the progress text shows (capped at 99).
    int percent() const;
    QString text() const;
};

using OCRProgressHandler = std::function<void(const OCRProgress &)>;

// Limits and the task-scoped values of OCR work. The values are bound per
// thread with a Scope; work that moves to another thread carries a copy of
// the Context and binds it there, which is how a child task inherits them.
struct OCRWork {
    struct Limits {
        double tileTimeout = 20;
        double maximumTotal = 600;
        double terminationGrace = 0.25;
    };

    struct Context {
        double deadline = std::numeric_limits<double>::infinity();
        bool isBackground = false;
        OCRProgressHandler progress;
        std::shared_ptr<CancellationSource> cancellation;
        // Called once (any thread) when a tracked run gets its budget slot
        // and starts; a window's time-out counts from there.
        std::function<void()> started;
        // The image comes from a document of unknown origin (a page rendered
        // from an imported PDF): OCR programs read it inside the sandbox.
        bool untrustedSource = false;
        // The image is a scanned page of a document: Tesseract finds its
        // script first and loads only the language models of that script.
        bool documentPage = false;
        // The language models to read with where the caller knows the
        // script (Tesseract's "eng" for Latin text); empty: the engine's own choice.
        QString languages;
    };

    class Scope {
      public:
        explicit Scope(Context context);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        Context previous_;
    };

    static const Context &current();
    static double deadline() { return current().deadline; }
    static bool isBackground() { return current().isBackground; }
    static const OCRProgressHandler &progress() { return current().progress; }
    static void report(const OCRProgress &progress);

    static bool isCancelled();
    static void checkCancellation(); // throws CancellationError

    // Seconds of a monotonic clock, the clock of every deadline.
    static double uptime();
};

// Is this exception a cancellation?
bool isCancellation(const std::exception_ptr &error);

} // namespace tessaron
