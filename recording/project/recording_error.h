#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <QString>

#include <optional>

namespace tessaron {

// The one error of recording and video export. Its sentence is looked up each
// time it is asked for, so it follows the interface language.
class RecordingError : public Error, public LocalizedError {
  public:
    enum class Case { unavailable, invalidEdit, invalidFile, noVideo, lowDisk };

    static RecordingError unavailable(const QString &text) { return RecordingError(Case::unavailable, text); }
    static RecordingError invalidEdit() { return RecordingError(Case::invalidEdit); }
    static RecordingError invalidFile() { return RecordingError(Case::invalidFile); }
    static RecordingError noVideo() { return RecordingError(Case::noVideo); }
    static RecordingError lowDisk() { return RecordingError(Case::lowDisk); }

    Case kind() const noexcept { return kind_; }
    // The carried text of `unavailable`; empty for the other cases.
    const QString &text() const noexcept { return text_; }
    std::optional<QString> errorDescription() const override;

  private:
    explicit RecordingError(Case kind, QString text = {});
    Case kind_;
    QString text_;
};

} // namespace tessaron
