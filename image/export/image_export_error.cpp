#include "image/export/image_export_error.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

ImageExportError::ImageExportError(Kind kind)
    : Error(QStringLiteral("image-export"), int(kind),
            kind == dimensions ? QStringLiteral("output size outside the limits") : QStringLiteral("encoding failed")) {
}

std::optional<QString> ImageExportError::errorDescription() const {
    return kind() == dimensions ? L10n::image(ImageUIKey::export_invalidSize)
                                : L10n::image(ImageUIKey::export_unsupported);
}

ImageNativeExportError::ImageNativeExportError(qint64 width, qint64 height)
    : Error(QStringLiteral("image-native-export"), 1, QStringLiteral("%1 x %2 pixels").arg(width).arg(height)),
      width_(width), height_(height) {}

std::optional<QString> ImageNativeExportError::errorDescription() const {
    return L10n::image(ImageUIKey::export_nativeLimit, {QString::number(width_), QString::number(height_)});
}

} // namespace tessaron
