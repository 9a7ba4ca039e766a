#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QList>
#include <QString>

// The deterministic halves of an AI reflow of a note: cutting it into parts
// of bounded size (protected parts pass through untouched) and proving that
// a reformatted answer kept the text, numbers, targets and protected blocks.
namespace tessaron::NoteMarkdownReflow {

struct Part {
    QString text;
    bool protectedPart = false;
    bool operator==(const Part &) const = default;
};

class Failure : public Error, public LocalizedError {
  public:
    enum Case { changedContent = 1, invalidOutput };
    explicit Failure(Case c)
        : Error(QStringLiteral("reflow"), c,
                c == changedContent ? QStringLiteral("changedContent") : QStringLiteral("invalidOutput")) {}
    Case failureCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

// Concatenating the parts gives the text back exactly.
QList<Part> parts(const QString &text, int limit);
// The accepted candidate (trimmed, a ```markdown wrapper removed).
QString validate(const QString &candidate, const QString &source);

} // namespace tessaron::NoteMarkdownReflow
