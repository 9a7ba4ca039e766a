#include "core/content_attachment.h"
#include "core/text.h"

namespace tessaron {

ContentAttachment ContentAttachment::make(const QString &title, Kind kind, const QByteArray &png) {
    ContentAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.title = title.left(maxTitleLength);
    attachment.kind = kind;
    attachment.png = png;
    return attachment;
}

bool ContentAttachment::acceptable(const QString &title, const QByteArray &png) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() > maxPNGBytes || !png.startsWith(signature)) return false;
    bool tooLong = false;
    core::leadingGraphemes(title, maxTitleLength, &tooLong);
    return !tooLong;
}

QString ContentAttachment::token() const {
    // The alternative text is always the same word, so every token is 55 characters.
    return QStringLiteral("![配图](tovik-asset:") + id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char(')');
}

} // namespace tessaron
