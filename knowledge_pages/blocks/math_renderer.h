#pragma once

// TeX formulas of a Markdown text to markup with KaTeX, in a script engine
// of its own on a queue of its own. Each formula becomes KaTeX's HTML with
// MathML beside it: the web engine here does not draw MathML by itself, so
// pages embed KaTeX's style sheet and fonts (mathStyleSheet()) instead.

#include "core/error.h"
#include "core/on_demand_libraries.h"
#include "localization/localized_failure.h"

#include <QFuture>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace tessaron {

struct MathRenderResult {
    QHash<QString, QString> markup; // "block:"/"inline:" + TeX source -> KaTeX markup
    int failures = 0;
};

class MathRenderer {
  public:
    class MathError : public Error, public LocalizedError {
      public:
        enum Case { unavailable = 1 };
        // `library`: the script engine's library that could not be loaded.
        explicit MathError(std::optional<LibraryLoadFailure> library = std::nullopt);
        std::optional<QString> errorDescription() const override;

      private:
        std::optional<LibraryLoadFailure> library_;
    };

    explicit MathRenderer(QString scriptFolder = {}); // default: "Math" of the resources
    ~MathRenderer();

    static constexpr int expressionLimit = 100;
    static constexpr int sourceByteLimit = 8000;
    static constexpr int resultByteLimit = 250'000;
    static constexpr int cacheLimit = 128;

    // Fails with MathError, a file Error when the script cannot be read, or
    // QUnhandledException-free cancellation: a cancelled future stops between
    // formulas and delivers nothing.
    QFuture<MathRenderResult> renderMath(const QString &markdown);

    // KaTeX's style sheet with its fonts inlined as data URLs (empty when the
    // files are missing); read once.
    QString mathStyleSheet();

    bool engineLoaded() const;
    int cacheSize() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tessaron
