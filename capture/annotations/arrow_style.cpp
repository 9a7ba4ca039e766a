#include "capture/annotations/arrow_style.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

namespace ArrowStyles {
const std::vector<ArrowStyle> &allCases() {
    static const std::vector<ArrowStyle> all{ArrowStyle::filled,        ArrowStyle::open,     ArrowStyle::curveLeft,
                                             ArrowStyle::curveRight,    ArrowStyle::triangle, ArrowStyle::hollow,
                                             ArrowStyle::taperedOutline};
    return all;
}

QString rawValue(ArrowStyle style) {
    switch (style) {
    case ArrowStyle::filled:
        return QStringLiteral("实心");
    case ArrowStyle::open:
        return QStringLiteral("简洁");
    case ArrowStyle::curveLeft:
        return QStringLiteral("右弯");
    case ArrowStyle::curveRight:
        return QStringLiteral("左弯");
    case ArrowStyle::triangle:
        return QStringLiteral("triangle");
    case ArrowStyle::hollow:
        return QStringLiteral("hollow");
    case ArrowStyle::taperedOutline:
        return QStringLiteral("taperedOutline");
    }
    return {};
}

std::optional<ArrowStyle> fromRawValue(const QString &raw) {
    for (auto style : allCases())
        if (rawValue(style) == raw) return style;
    return std::nullopt;
}

QString title(ArrowStyle style) {
    switch (style) {
    case ArrowStyle::filled:
        return L10n::capture(CaptureUIKey::arrow_filled);
    case ArrowStyle::open:
        return L10n::capture(CaptureUIKey::arrow_simple);
    case ArrowStyle::curveLeft:
        return L10n::capture(CaptureUIKey::arrow_curveLeft);
    case ArrowStyle::curveRight:
        return L10n::capture(CaptureUIKey::arrow_curveRight);
    case ArrowStyle::triangle:
        return L10n::capture(CaptureUIKey::arrow_triangle);
    case ArrowStyle::hollow:
        return L10n::capture(CaptureUIKey::arrow_hollow);
    case ArrowStyle::taperedOutline:
        return L10n::capture(CaptureUIKey::arrow_taperedOutline);
    }
    return {};
}
} // namespace ArrowStyles

} // namespace tessaron
