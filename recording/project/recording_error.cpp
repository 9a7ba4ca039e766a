#include "recording/project/recording_error.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

namespace {
QString describeCase(RecordingError::Case kind, const QString &text) {
    switch (kind) {
    case RecordingError::Case::unavailable:
        return text;
    case RecordingError::Case::invalidEdit:
        return L10n::video(VideoUIKey::error_invalidEdit);
    case RecordingError::Case::invalidFile:
        return L10n::video(VideoUIKey::error_invalidFile);
    case RecordingError::Case::noVideo:
        return L10n::video(VideoUIKey::error_noVideo);
    case RecordingError::Case::lowDisk:
        return L10n::video(VideoUIKey::error_lowDisk);
    }
    return text;
}
} // namespace

RecordingError::RecordingError(Case kind, QString text)
    : Error(QStringLiteral("recording"), static_cast<int>(kind), describeCase(kind, text)), kind_(kind),
      text_(std::move(text)) {}

std::optional<QString> RecordingError::errorDescription() const {
    return describeCase(kind_, text_);
}

} // namespace tessaron
