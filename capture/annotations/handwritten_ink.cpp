#include "capture/annotations/handwritten_ink.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

const std::vector<HandwrittenInk> &HandwrittenInk::palette() {
    static const std::vector<HandwrittenInk> inks{
        {QStringLiteral("鼠尾草"), QColor::fromRgbF(0.25f, 0.48f, 0.39f)},
        {QStringLiteral("天青"), QColor::fromRgbF(0.22f, 0.48f, 0.71f)},
        {QStringLiteral("柔紫"), QColor::fromRgbF(0.52f, 0.39f, 0.68f)},
        {QStringLiteral("玫瑰"), QColor::fromRgbF(0.75f, 0.35f, 0.43f)},
        {QStringLiteral("麦芽黄"), QColor::fromRgbF(0.84f, 0.61f, 0.16f)},
        {QStringLiteral("石墨"), QColor::fromRgbF(0.23f, 0.25f, 0.27f)},
    };
    return inks;
}

QString colorPresetName(const QString &inkID) {
    static const CaptureUIKey keys[] = {CaptureUIKey::ink_sage, CaptureUIKey::ink_sky,   CaptureUIKey::ink_lavender,
                                        CaptureUIKey::ink_rose, CaptureUIKey::ink_amber, CaptureUIKey::ink_graphite};
    const auto &inks = HandwrittenInk::palette();
    for (size_t i = 0; i < inks.size(); ++i)
        if (inks[i].id == inkID) return L10n::capture(keys[i]);
    return inkID;
}

} // namespace tessaron
